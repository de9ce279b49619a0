// Replacing a set of files together: every old target is kept under a
// backup name (a second link, or a copy where the file system gives no
// second names, so the target never goes missing) until every new file has
// taken its place.
#include "spline/ReplaceFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spline/CheckedFolder.h"
#include "spline/RegularFile.h"

namespace wq {

namespace {

struct Step {
  QByteArray from;    // the staged file; empty for a removal
  QByteArray target;
  QByteArray backup;  // the old target while the set is replaced
  bool hadOld = false;
  bool done = false;  // the new file took the target's place, or the target went
  mode_t mode = 0;
};

QByteArray folderOf(const QByteArray& path) {
  const int slash = path.lastIndexOf('/');
  return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QString nameOf(const QByteArray& path) { return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1)); }

// Keeps the old target under a second name beside it, or, where the file
// system gives no second names, a copy: the target itself stays until its
// new file takes its place.
bool keepOld(Step& s) {
  CheckedFolder folder;
  for (int attempt = 0; attempt < 100; ++attempt) {
    s.backup = QFile::encodeName(temporaryNameBeside(QFile::decodeName(s.target), "old"));
    if (::link(s.target.constData(), s.backup.constData()) == 0) return true;
    if (errno == EEXIST) continue;
    if (!folder.isOpen()) folder = CheckedFolder::open(QFile::decodeName(folderOf(s.target)));
    const FileRead copied =
        folder.copyFile(nameOf(s.target), folder, nameOf(s.backup), CheckedFolder::CopyAs::Kept, false,
                        std::numeric_limits<qint64>::max());
    if (copied == FileRead::Ok) return true;
    if (copied != FileRead::Failed) errno = copied == FileRead::Missing ? ENOENT : EINVAL;
    if (errno != EEXIST) break;
  }
  s.backup.clear();
  return false;
}

// Takes the step back: the old target back in its place (the backup only
// removed when the target never changed), the new file that took an empty
// place removed.  What cannot be taken back goes to left.
void undo(const Step& s, LeftBehind& left) {
  if (!s.done) {
    if (!s.backup.isEmpty()) ::unlink(s.backup.constData());
    return;
  }
  const QString name = QFile::decodeName(s.target);
  if (!s.backup.isEmpty()) {
    if (std::rename(s.backup.constData(), s.target.constData()) == 0) return;
    left.keptError = errno;
    left.kept << name;
    left.keptAt << QFile::decodeName(s.backup);
  } else {
    if (::unlink(s.target.constData()) == 0) return;
    left.stuckError = errno;
    left.stuck << name;
  }
}

// Takes back the steps up to last, the last first, and tells what is left.
QString takeBack(const QList<Step>& steps, int last) {
  LeftBehind left;
  for (int j = last; j >= 0; --j) undo(steps[j], left);
  for (const Step& s : steps) {
    const QString name = QFile::decodeName(s.target);
    (left.kept.contains(name) || left.stuck.contains(name) ? left.fresh : left.before) << name;
  }
  return left.text();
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

bool refuse(QString* error, const QByteArray& path, const char* why, int system = 0, const QString& left = QString()) {
  if (error)
    *error = withSystemReason(QFile::decodeName(path) + QStringLiteral(": ") + QLatin1String(why), system) +
             (left.isEmpty() ? QString() : QStringLiteral("; ") + left);
  return false;
}

}  // namespace

QString LeftBehind::text() const {
  if (fresh.isEmpty()) return QString();
  QStringList parts;
  if (!kept.isEmpty())
    parts << withSystemReason(QStringLiteral("the old %1 cannot be put back").arg(kept.join(QStringLiteral(", "))),
                              keptError) +
                 QStringLiteral("; %1 %2").arg(kept.size() == 1 ? QStringLiteral("it stays as") : QStringLiteral("they stay as"),
                                               keptAt.join(QStringLiteral(", ")));
  if (!stuck.isEmpty())
    parts << withSystemReason(QStringLiteral("the new %1 cannot be removed").arg(stuck.join(QStringLiteral(", "))),
                              stuckError);
  if (!before.isEmpty())
    parts << QStringLiteral("the files are left mixed: %1 new, %2 as before")
                 .arg(fresh.join(QStringLiteral(", ")), before.join(QStringLiteral(", ")));
  return parts.join(QStringLiteral("; "));
}

QString createTemporaryBeside(const QString& target) {
  const QString final = finalTarget(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = temporaryNameBeside(final, "part");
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
      // The target's own bytes: a name that is not UTF-8 would not come
      // back from a decoding, and another name judged in its place.
      int undecided = 0;
      if (wq::isWriteProtected(s.target, &undecided))
        return undecided ? refuse(error, s.target, "cannot be reached", undecided)
                         : refuse(error, s.target, "write-protected");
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
    } else if (ok) {
      ok = ::unlink(s.target.constData()) == 0;
    }
    if (!ok) {
      const int system = errno;
      return refuse(error, s.target, "cannot be replaced", system, takeBack(steps, i));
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
      return refuse(error, folder, "cannot be written to the disk", system, takeBack(steps, steps.size() - 1));
    }
  }
  bool backups = false;
  for (const Step& s : steps) {
    if (s.backup.isEmpty()) continue;
    ::unlink(s.backup.constData());
    backups = true;
  }
  // The new set stands whatever this gives; a failure keeps the backup
  // names from going for good, and tells of a disk that fails.
  if (backups)
    for (const QByteArray& folder : folders)
      if (!syncFile(folder, true))
        return refuse(error, folder, "cannot be written to the disk", errno, QStringLiteral("the new files stand"));
  return true;
}

}  // namespace wq
