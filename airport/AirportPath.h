#pragma once
// Paths of the airport file's side files.  "filename" attributes come from
// the file and are outside input: they may only name a file of an expected
// kind inside the airport's folder, and the same holds for every file a
// save or an export writes.  Names made from item names become plain file
// names.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Shape;

namespace wq {
namespace airport {

// folder + "/" + the attribute's relative path, or a null text when the
// attribute is absolute, leads out of the folder (through ".." or a
// symbolic link), names the folder itself or lacks one of the suffixes
// (compared without case, e.g. "xml"; no suffixes: any name); why then
// tells which.  Backslashes count as separators.
QString sideFilePath(const QString& folder, const QString& relative, const QStringList& suffixes,
                     QString* why = nullptr);

// The name with every character other than letters, digits, "-", "_" and
// "." replaced by "_", no leading ".", at most 80 characters; "_" for an
// empty name.  Names of ASCII letters, digits and dashes stay as they are.
QString safeFileName(const QString& name);

// ---- reading ---------------------------------------------------------------------

// A file that the reading of an airport met but could not take.
struct UnreadableFile {
  QString path;    // the folder joined with the name the airport gives, or the refused name itself
  QString reason;  // "not a regular file", "not well-formed", ...
};

// What one read of an airport met: the files it could not take, and the
// file being read at the moment (named by an allocation failure that ends
// the read).
struct ReadLog {
  QList<UnreadableFile> files;
  QString current;
  void add(const QString& path, const QString& reason);
};

enum class SideRead {
  Read,       // read and taken
  Missing,    // nothing there: noted in the log as missing
  Unreadable  // refused, not a regular file, too large, unreadable or not taken: noted in the log
};

// Checks the side file that relative names in folder (sideFilePath) without
// reading it: Read when it is a regular file within the size limit of
// wq::readRegularFile.  path receives the file's path.
SideRead checkSideFile(const QString& folder, const QString& relative, const QStringList& suffixes, ReadLog* log,
                       QString* path = nullptr);
// Reads that side file and hands its bytes to take, which tells whether it
// could take them (false is noted as "not well-formed").  The log names
// the file while it is read and taken.
SideRead readSideFile(const QString& folder, const QString& relative, const QStringList& suffixes, ReadLog* log,
                      const std::function<bool(const QByteArray&)>& take);

// Reads into shape the shape file that a "filename" attribute names, as the
// shape file constructor reads it: shape XML for a name ending in ".xml", a
// shapefile for one ending in ".shp", every spline of every record.  Every
// file that shapelib opens for the set (index, table, code page file, in
// each spelling it tries) must be a regular file inside the folder within
// the size limit.  A set's files whose names differ from those asked for in
// case alone are taken (the set's own, when nothing has the exact name).
// Nothing is read for a file that checkSideFile refuses or misses, nor for
// a shapefile set that is refused or cannot be read whole; what cannot be
// read is noted in the log.
void readShapeFile(Shape& shape, const QString& folder, const QString& relative, ReadLog* log);

// ---- writing ---------------------------------------------------------------------

// The file to write for path inside the folder root: path itself, or the
// real file of a link that leads to a regular file inside root.  A null
// text, with the reason in why, when the target or the folder it lies in
// leads out of root (through ".." or a link), is a link to nothing, or is
// something other than a regular file.
QString writeTarget(const QString& root, const QString& path, QString* why = nullptr);

// wq::xml::writeFileAtomically to writeTarget(root, path); false with the reason in why
// when the target is refused or the write fails.
bool writeContained(const QString& root, const QString& path, const QByteArray& bytes, QString* why = nullptr);

}  // namespace airport
}  // namespace wq
