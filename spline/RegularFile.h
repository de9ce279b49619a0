#pragma once
// Opening files that outside input names.  Only regular files are opened
// (a link to one counts): a named pipe would block the reader for good and
// a device such as /dev/zero never ends.  Nothing beyond a size limit is
// read either, so that a reader's memory stays bounded by the limit.
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

namespace wq {

// Far above any real document of the toolkit, well below what the XML
// readers could hold in memory several times over.
constexpr qint64 kMaxInputFileBytes = qint64(512) << 20;  // 512 MiB

enum class FileRead {
  Ok,
  Missing,     // nothing at the path (a link to nothing included)
  NotRegular,  // a folder, pipe, device or socket
  TooLarge,    // beyond the limit
  Failed       // there, but it could not be opened or read
};

// Opens the file for reading (mode: ReadOnly, optionally with Text) when it
// is a regular file of at most limit bytes; the checks are made on the
// opened file itself, so a file swapped for a pipe in between is refused
// too.  On any other result the file stays closed.
FileRead openRegularFile(QFile& file, const QString& path, qint64 limit = kMaxInputFileBytes,
                         QIODevice::OpenMode mode = QIODevice::ReadOnly);
// The whole content of such a file; bytes is empty unless the result is Ok.
FileRead readRegularFile(const QString& path, QByteArray& bytes, qint64 limit = kMaxInputFileBytes);
// True when the path names a regular file (or a link to one).
bool isRegularFile(const QString& path);

// Whether the canonical path real lies in the canonical folder root or is
// root itself; "/" holds every absolute path.  False for an empty real.
bool isInsideFolder(const QString& root, const QString& real);

// Whether the file the name leads to (links followed) is one a writer must
// not replace: it has no write bit at all, or this process may not write it.
// The mode bits tell what the owner meant, so they hold for root too.  The
// name is the file system's own bytes, used as given (a name need not be
// UTF-8).  False when nothing is there.  A check that cannot decide (a stat
// or access that fails for another reason than the answer) fails closed:
// true, with the system's error number in *undecided when asked for (0 when
// the answer was decided).
bool isWriteProtected(const QByteArray& name, int* undecided = nullptr);
// The same for a path in Qt's form, encoded as QFile::encodeName does; a path
// that does not come back from the file system's bytes unchanged names no
// file that can be judged: true, with EILSEQ.
bool isWriteProtected(const QString& path, int* undecided = nullptr);
// Whether a writer may put a new file in the place of the name (bytes as
// given) or path: nothing is there, or a regular file (a link to one counts)
// that is not write-protected.  False when that cannot be decided.
bool mayReplace(const QByteArray& name);
bool mayReplace(const QString& path);

// "missing", "not a regular file", "larger than 512 MiB", "cannot be read".
QString fileReadText(FileRead result, qint64 limit = kMaxInputFileBytes);

// The system's words for the error number ("No space left on device",
// "Read-only file system"), empty for 0.
QString systemReason(int error);
// what, followed by ": " and the system's reason when there is one.
QString withSystemReason(const QString& what, int error);

}  // namespace wq
