#include "spline/RegularFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wq {

namespace {

FileRead openThroughQt(QFile& file, const QString& path, qint64 limit, QIODevice::OpenMode mode) {
  const QFileInfo info(path);
  if (!info.exists()) return FileRead::Missing;
  if (!info.isFile()) return FileRead::NotRegular;
  if (info.size() > limit) return FileRead::TooLarge;
  file.setFileName(path);
  return file.open(mode) ? FileRead::Ok : FileRead::Failed;
}

}  // namespace

FileRead openRegularFile(QFile& file, const QString& path, qint64 limit, QIODevice::OpenMode mode) {
  if (file.isOpen()) file.close();
  if (path.isEmpty()) return FileRead::Missing;
  // Qt resources (":/...") live in the program, not on the file system.
  if (path.startsWith(QLatin1Char(':'))) return openThroughQt(file, path, limit, mode);
#ifdef Q_OS_UNIX
  const QByteArray name = QFile::encodeName(path);
  struct stat before;
  if (::stat(name.constData(), &before) != 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
  // Nothing but a regular file is opened at all: opening some devices has
  // effects of its own.
  if (!S_ISREG(before.st_mode)) return FileRead::NotRegular;
  // Without blocking, in case a pipe took the file's place since.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
  struct stat st;
  FileRead result = FileRead::Ok;
  if (::fstat(fd, &st) != 0)
    result = FileRead::Failed;
  else if (!S_ISREG(st.st_mode))
    result = FileRead::NotRegular;
  else if (st.st_size > limit)
    result = FileRead::TooLarge;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
           !file.open(fd, mode, QFileDevice::AutoCloseHandle))
    result = FileRead::Failed;
  if (result != FileRead::Ok) ::close(fd);
  return result;
#else
  return openThroughQt(file, path, limit, mode);
#endif
}

FileRead readRegularFile(const QString& path, QByteArray& bytes, qint64 limit) {
  bytes.clear();
  QFile file;
  const FileRead opened = openRegularFile(file, path, limit);
  if (opened != FileRead::Ok) return opened;
  // The size the file had when it was opened: what it gains while it is
  // read is not taken, so the memory stays within the limit.
  const qint64 size = file.size();
  if (size > 0) bytes = file.read(size);
  if (file.error() != QFileDevice::NoError) {
    bytes.clear();
    return FileRead::Failed;
  }
  return FileRead::Ok;
}

bool isRegularFile(const QString& path) {
  QFile file;
  // Only the file's kind is asked: no size limit.
  return openRegularFile(file, path, std::numeric_limits<qint64>::max()) == FileRead::Ok;
}

bool isInsideFolder(const QString& root, const QString& real) {
  if (real.isEmpty() || root.isEmpty()) return false;
  if (root == QLatin1String("/")) return real.startsWith(QLatin1Char('/'));
  return real == root || real.startsWith(root + QLatin1Char('/'));
}

namespace {

// The file system's bytes of path; false when they do not decode to path
// again (a lone surrogate, say), so that no other file is judged in its place.
bool fileSystemName(const QString& path, QByteArray& name) {
  name = QFile::encodeName(path);
  return QFile::decodeName(name) == path;
}

}  // namespace

bool isWriteProtected(const QByteArray& name, int* undecided) {
  if (undecided) *undecided = 0;
  const auto cannotDecide = [undecided](int error) {
    if (undecided) *undecided = error ? error : EIO;
    return true;
  };
#ifdef Q_OS_UNIX
  struct stat st;
  if (::stat(name.constData(), &st) != 0) return errno == ENOENT ? false : cannotDecide(errno);
  if ((st.st_mode & 0222) == 0) return true;
  if (::access(name.constData(), W_OK) == 0) return false;
  // Refused: the answer.  Anything else leaves it open.
  if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) return true;
  return cannotDecide(errno);
#else
  const QFileInfo info(QFile::decodeName(name));
  return info.exists() && !info.isWritable();
#endif
}

bool isWriteProtected(const QString& path, int* undecided) {
  QByteArray name;
  if (!fileSystemName(path, name)) {
    if (undecided) *undecided = EILSEQ;
    return true;
  }
  return isWriteProtected(name, undecided);
}

bool mayReplace(const QByteArray& name) {
#ifdef Q_OS_UNIX
  struct stat st;
  if (::stat(name.constData(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && !isWriteProtected(name);
#else
  const QFileInfo info(QFile::decodeName(name));
  return !info.exists() || (info.isFile() && !isWriteProtected(name));
#endif
}

bool mayReplace(const QString& path) {
  QByteArray name;
  return fileSystemName(path, name) && mayReplace(name);
}

QString fileReadText(FileRead result, qint64 limit) {
  switch (result) {
    case FileRead::Ok: return QStringLiteral("read");
    case FileRead::Missing: return QStringLiteral("missing");
    case FileRead::NotRegular: return QStringLiteral("not a regular file");
    case FileRead::TooLarge: return QStringLiteral("larger than %1 MiB").arg(limit >> 20);
    case FileRead::Failed: break;
  }
  return QStringLiteral("cannot be read");
}

QString systemReason(int error) { return error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error)); }

QString withSystemReason(const QString& what, int error) {
  const QString reason = systemReason(error);
  return reason.isEmpty() ? what : what + QStringLiteral(": ") + reason;
}

}  // namespace wq
