/*
 * SaveFile writes into a temporary beside the final target of the name's links, which is an
 * unnamed O_TMPFILE file where the folder allows it and otherwise a named "part" file. commit
 * syncs that file through the descriptor that wrote it, names it through /proc/self/fd if it has
 * no name, renames it over the target and syncs the folder. The first failure's errno stays in
 * m_error, which makes later writes and commit fail. close, cancelWriting and the destructor all
 * go through discard, which closes the descriptor and unlinks the temporary.
 */
#include "spline/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wq {

namespace {

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
QByteArray folderOf(const QByteArray& path) {
  const int slash = path.lastIndexOf('/');
  return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// File systems that cannot sync (EINVAL) count as synced.
bool synced(int fd, bool folder) {
  // A folder needs fsync because its entries are metadata; for a file, fdatasync is enough for the
  // data.
  const int r = folder ? ::fsync(fd) : ::fdatasync(fd);
  return r == 0 || errno == EINVAL || errno == EROFS;
}

bool syncFolder(const QByteArray& folder) {
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = synced(fd, true);
  // close may overwrite errno, and callers read errno after a false result.
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

}  // namespace

QString finalTarget(const QString& path) {
  QFileInfo info(path);
  // A chain still a link after 128 steps (a loop, say) falls back to path itself, made absolute.
  for (int depth = 0; depth < 128 && info.isSymLink(); ++depth) info.setFile(info.symLinkTarget());
  return info.isSymLink() ? QFileInfo(path).absoluteFilePath() : info.absoluteFilePath();
}

QString temporaryNameBeside(const QString& target, const char* kind) {
  const QFileInfo info(target);
  // For target "/d/grid.asc", kind "part" and a generated 0xbeef, this gives
  // "/d/.grid.asc.part0000beef".
  return QDir(info.absolutePath())
      .filePath(QStringLiteral(".%1.%2%3")
                    .arg(info.fileName(), QLatin1String(kind))
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
}

SaveFile::SaveFile(const QString& name) : m_name(name) {}

SaveFile::~SaveFile() { discard(); }

void SaveFile::fail(int error) {
  // Only the first error is kept, and 0 becomes EIO so that a failure never reads as none.
  if (m_error == 0) m_error = error != 0 ? error : EIO;
}

void SaveFile::discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temporary.isEmpty()) ::unlink(m_temporary.constData());
  m_temporary.clear();
}

bool SaveFile::open(OpenMode mode) {
  if (isOpen() || (mode & ReadOnly) || !(mode & WriteOnly)) return false;
  m_error = 0;
  m_target = QFile::encodeName(finalTarget(m_name));
  const QByteArray folder = folderOf(m_target);
  struct stat st;
  // Over an existing target the file starts at 0600 until fchmod copies the target's bits.
  const bool existed = ::stat(m_target.constData(), &st) == 0;
  // A file without a name, which a kill leaves nowhere; where the file
  // system has none, one with a name of its own.
  m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, existed ? 0600 : 0666);
  for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
    m_temporary = QFile::encodeName(temporaryNameBeside(QFile::decodeName(m_target), "part"));
    m_fd = ::open(m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : 0666);
    // Only a taken name is retried, at most 100 times.
    if (m_fd < 0 && errno != EEXIST) break;
  }
  if (m_fd < 0) {
    m_temporary.clear();
    fail(errno);
    return false;
  }
  if (existed) ::fchmod(m_fd, st.st_mode & 07777);
  return QIODevice::open(mode | Unbuffered);
}

qint64 SaveFile::writeData(const char* data, qint64 size) {
  if (m_fd < 0 || m_error != 0) return -1;
  // Short writes and EINTR loop; a write of 0 bytes counts as EIO.
  for (qint64 at = 0; at < size;) {
    const ssize_t n = ::write(m_fd, data + at, static_cast<size_t>(size - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n == 0 ? EIO : errno);
      return -1;
    }
    at += n;
  }
  return size;
}

void SaveFile::close() { cancelWriting(); }

void SaveFile::cancelWriting() {
  discard();
  if (isOpen()) QIODevice::close();
}

bool SaveFile::commit() {
  if (!isOpen()) return false;
  const auto failed = [this](int error) {
    fail(error);
    cancelWriting();
    errno = m_error;
    return false;
  };
  if (m_error != 0) return failed(m_error);
  // Through the descriptor that wrote the data.
  if (!synced(m_fd, false)) return failed(errno);
  // A name for the file without one.
  if (m_temporary.isEmpty()) {
    // linkat with AT_SYMLINK_FOLLOW on this entry gives the unnamed file a name.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      m_temporary = QFile::encodeName(temporaryNameBeside(QFile::decodeName(m_target), "part"));
      if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, m_temporary.constData(), AT_SYMLINK_FOLLOW) == 0) break;
      const int error = errno;
      m_temporary.clear();
      if (error != EEXIST) return failed(error);
    }
    if (m_temporary.isEmpty()) return failed(EEXIST);
  }
  const int fd = m_fd;
  // Cleared first so that failed, through discard, does not close fd a second time.
  m_fd = -1;
  if (::close(fd) != 0) return failed(errno);
  if (std::rename(m_temporary.constData(), m_target.constData()) != 0) return failed(errno);
  m_temporary.clear();
  QIODevice::close();
  // The rename lasts only once the folder is synced.
  if (!syncFolder(folderOf(m_target))) {
    fail(errno);
    errno = m_error;
    return false;
  }
  return true;
}

}  // namespace wq
