// Replacing a set of files together: every old target is kept under a
// backup name (a second link where the file system allows it, so the
// target never goes missing) until every new file has taken its place.
#include "spline/ReplaceFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spline/RegularFile.h"

namespace wq {

namespace {

QString randomName(const QString& target, const char* kind) {
  const QFileInfo info(target);
  return QDir(info.absolutePath())
      .filePath(QStringLiteral(".%1.%2%3")
                    .arg(info.fileName(), QLatin1String(kind))
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
}

struct Step {
  QByteArray from;    // the staged file; empty for a removal
  QByteArray target;
  QByteArray backup;  // the old target while the set is replaced
  bool hadOld = false;
  bool movedAway = false;  // the old target left its name for the backup
  bool done = false;
  mode_t mode = 0;
};

// Keeps the old target under a new name beside it.
bool keepOld(Step& s) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    s.backup = QFile::encodeName(randomName(QFile::decodeName(s.target), "old"));
    if (::link(s.target.constData(), s.backup.constData()) == 0) return true;
    if (errno == EEXIST) continue;
    // No second links here: the old file moves aside instead.
    struct stat st;
    if (::lstat(s.backup.constData(), &st) == 0) continue;
    if (std::rename(s.target.constData(), s.backup.constData()) != 0) break;
    s.movedAway = true;
    return true;
  }
  s.backup.clear();
  return false;
}

// Puts the old target back.  A backup that is a second name of the target
// (its rename never happened) is only removed: renaming a file onto
// another name of itself changes nothing and would leave the backup.
void undo(const Step& s) {
  if (!s.backup.isEmpty()) {
    struct stat b, t;
    if (::lstat(s.backup.constData(), &b) == 0 && ::lstat(s.target.constData(), &t) == 0 && b.st_dev == t.st_dev &&
        b.st_ino == t.st_ino)
      ::unlink(s.backup.constData());
    else
      std::rename(s.backup.constData(), s.target.constData());
  } else if (s.done && !s.from.isEmpty()) {
    ::unlink(s.target.constData());
  }
}

// Puts the file's data on the disk.  File systems that cannot sync count
// as synced.
bool syncFile(const QByteArray& path, bool folder) {
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return ok;
}

QByteArray folderOf(const QByteArray& path) {
  const int slash = path.lastIndexOf('/');
  return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

bool refuse(QString* error, const QByteArray& path, const char* why, int system = 0) {
  if (error) *error = withSystemReason(QFile::decodeName(path) + QStringLiteral(": ") + QLatin1String(why), system);
  return false;
}

}  // namespace

QString finalTarget(const QString& path) {
  QFileInfo info(path);
  for (int depth = 0; depth < 128 && info.isSymLink(); ++depth) info.setFile(info.symLinkTarget());
  return info.isSymLink() ? QFileInfo(path).absoluteFilePath() : info.absoluteFilePath();
}

QString createTemporaryBeside(const QString& target) {
  const QString final = finalTarget(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = randomName(final, "part");
    const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) break;
  }
  return QString();
}

bool syncToDisk(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st;
  return ::stat(name.constData(), &st) == 0 && syncFile(name, S_ISDIR(st.st_mode));
}

bool replaceTogether(const QList<QPair<QString, QString>>& staged, const QStringList& removed, QString* error) {
  QList<Step> steps;
  for (const auto& pair : staged) {
    Step s;
    s.from = QFile::encodeName(pair.first);
    s.target = QFile::encodeName(finalTarget(pair.second));
    struct stat st;
    if (::lstat(s.target.constData(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return refuse(error, s.target, "not a regular file");
      if (wq::isWriteProtected(QFile::decodeName(s.target))) return refuse(error, s.target, "write-protected");
      s.hadOld = true;
      s.mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return refuse(error, s.target, "cannot be reached", errno);
    }
    steps.append(s);
  }
  for (const QString& path : removed) {
    Step s;
    s.target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    struct stat st;
    if (::lstat(s.target.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    s.hadOld = true;
    steps.append(s);
  }
  // The new data reaches the disk before any name leads to it: after a
  // power loss a target holds its old content or its whole new one.
  for (const Step& s : steps)
    if (!s.from.isEmpty() && !syncFile(s.from, false))
      return refuse(error, s.target, "cannot be written to the disk", errno);

  for (int i = 0; i < steps.size(); ++i) {
    Step& s = steps[i];
    bool ok = !s.hadOld || keepOld(s);
    if (ok && !s.from.isEmpty()) {
      if (s.hadOld) ::chmod(s.from.constData(), s.mode);
      ok = std::rename(s.from.constData(), s.target.constData()) == 0;
    } else if (ok && !s.movedAway) {
      ok = ::unlink(s.target.constData()) == 0;
    }
    if (!ok) {
      const int system = errno;
      for (int j = i; j >= 0; --j) undo(steps[j]);
      return refuse(error, s.target, "cannot be replaced", system);
    }
    s.done = true;
  }
  // The renames themselves last only once their folders are synced; the
  // old files stay under their backup names until then.
  QList<QByteArray> folders;
  for (const Step& s : steps) {
    const QByteArray folder = folderOf(s.target);
    if (!folders.contains(folder)) folders.append(folder);
  }
  for (const QByteArray& folder : folders) {
    if (!syncFile(folder, true)) {
      const int system = errno;
      for (int j = steps.size() - 1; j >= 0; --j) undo(steps[j]);
      return refuse(error, folder, "cannot be written to the disk", system);
    }
  }
  bool backups = false;
  for (const Step& s : steps) {
    if (s.backup.isEmpty()) continue;
    ::unlink(s.backup.constData());
    backups = true;
  }
  // The new set stands whatever this gives: it only keeps the backup names
  // from coming back after a power loss.
  if (backups)
    for (const QByteArray& folder : folders) syncFile(folder, true);
  return true;
}

}  // namespace wq
