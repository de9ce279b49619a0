#pragma once
// Files that belong together (a grid's header and samples, a raster and its
// data file, a shapefile's geometry, index and table) are written under
// temporary names and then replace their targets as one set: all of them,
// or on any failure none.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace wq {

// The file a write to path ends in: the final target of a chain of links,
// else path itself.
QString finalTarget(const QString& path);

// A new empty file beside target (in the folder of its final target), with
// the permissions a new file gets; its path, or empty when it cannot be
// made.
QString createTemporaryBeside(const QString& target);

// Puts a file's data, or a folder's entries, on the disk; false when that
// fails.  File systems that cannot sync count as synced.
bool syncToDisk(const QString& path);

// Moves each staged file (first) over its target (second) and removes the
// regular files listed in removed.  The targets must lie on the staged
// files' file system and be absent or regular files that may be written
// (a write-protected target, wq::isWriteProtected, is refused before
// anything changes); a replaced target's permissions carry over.  Each
// staged file reaches the disk before it takes its target's place, and the
// folders whose entries changed are synced afterwards.  On any failure,
// a folder that cannot be synced included, every target is put back as it
// was, no backup name is left, the result is false and error (when given)
// names the target or folder with the reason (the system's too); the
// staged files left are the caller's.
bool replaceTogether(const QList<QPair<QString, QString>>& staged, const QStringList& removed = {},
                     QString* error = nullptr);

}  // namespace wq
