#pragma once
// Paths of the airport file's side files.  "filename" attributes come from
// the file and are outside input: they may only name a file of an expected
// kind inside the airport's folder.  Names made from item names become
// plain file names.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace wq {
namespace airport {

// folder + "/" + the attribute's relative path, or a null text when the
// attribute is absolute, leads out of the folder (through ".." or a
// symbolic link), names the folder itself or lacks one of the suffixes
// (compared without case, e.g. "xml").  Backslashes count as separators.
QString sideFilePath(const QString& folder, const QString& relative, const QStringList& suffixes);

// The name with every character other than letters, digits, "-", "_" and
// "." replaced by "_", no leading ".", at most 80 characters; "_" for an
// empty name.  Names of ASCII letters, digits and dashes stay as they are.
QString safeFileName(const QString& name);

// Replaces the file as one step (a temporary beside it, renamed when every
// byte is written).  False, the old file kept, on any failure and for a
// path that names something other than a regular file.
bool writeFileSafely(const QString& path, const QByteArray& bytes);

}  // namespace airport
}  // namespace wq
