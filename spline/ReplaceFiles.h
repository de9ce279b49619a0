#pragma once
// Files that belong together (a grid's header and samples, a raster and its
// data file, a shapefile's geometry, index and table) are written under
// temporary names and then replace their targets as one set: all of them,
// or on any failure none.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "spline/SaveFile.h"

namespace wq {

// What a set's replacement left when it failed and could not be taken back
// whole, for the failure's message.
struct LeftBehind {
  QStringList kept;    // the targets whose old file could not be put back
  QStringList keptAt;  // where each of those old files stays
  int keptError = 0;
  QStringList stuck;  // new files that took an empty place and could not be removed
  int stuckError = 0;
  QStringList fresh;   // the set's files that hold their new bytes, in the set's order
  QStringList before;  // the set's files as they were
  bool isEmpty() const { return fresh.isEmpty(); }
  // "the old a cannot be put back: <reason>; it stays as <place>", the new
  // files that could not be removed, and "the files are left mixed: a new,
  // b, c as before" when some are as before; empty when nothing was left.
  QString text() const;
};

// A file a writer could not write, and the system's reason (an errno
// value; 0 when the library it went through gave none).
struct WriteFailure {
  QString file;
  int error = 0;
};
// The first file that the last shapefile export (Shape::exportShapefiles)
// on this thread could not write before it put its files in place, named
// as the target it was to replace, or none (an empty file) when the export
// did not fail so; clears it.
WriteFailure takeShapefileWriteFailure();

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
// folders whose entries changed are synced afterwards.  An old target keeps
// a second name beside it (a copy where the file system gives no second
// names) until the whole set stands: it is never gone before its new file
// is in its place.  On any failure, a folder that cannot be synced
// included, every target is put back as it was and no backup name is
// left, the result is false and error (when given) names the target or
// folder with the reason (the system's too); an old file that cannot be
// put back stays under its backup name, which the error gives with the
// files left new and, when others are as before, the set as mixed.  A
// folder that cannot be synced once the old files' backup names are gone
// fails the replacement too, the new set standing ("the new files stand"
// ends the error).  The staged files left are the caller's.
bool replaceTogether(const QList<QPair<QString, QString>>& staged, const QStringList& removed = {},
                     QString* error = nullptr);

}  // namespace wq
