/*
 * Acts on a folder's entries only through a directory descriptor opened once, resolving each name
 * with the *at calls relative to it, after plainEntry has confirmed the name is a single entry.
 * Readers go through openRegular, which checks the type with fstat on the opened descriptor, so
 * the file that is read is the file that was checked. Subfolders are opened one step at a time
 * from a fresh descriptor; folderInside first resolves links by path, then hands the real steps to
 * folder. Staging folders combine write, sync, mkdirat, flock and renameNoReplace so that a proof
 * lies inside or beside the folder. Locks are flock locks on each object's own descriptor, and
 * lockInOrder takes them sorted by device and inode.
 */
#include "spline/CheckedFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace wq {

namespace {

// Names reach the system in the local file-name encoding; entries() decodes them back and drops
// any that do not round-trip.
QByteArray nameOf(const QString& name) { return QFile::encodeName(name); }

// A name of an entry of the folder itself: no separator, not "." or "..".
bool plainEntry(const QByteArray& name) {
  // Keeps every *at call inside this folder: a '/' would walk into another folder, ".." into the
  // parent, and an embedded NUL would cut the name short at constData(). So "a/b" fails and "a.b"
  // passes.
  return !name.isEmpty() && !name.contains('/') && name != "." && name != ".." && !name.contains('\0');
}

// Linux's /proc path of the open descriptor itself; opening it reaches the folder the descriptor
// refers to.
QString procPath(int fd) { return QStringLiteral("/proc/self/fd/%1").arg(fd); }

// The folder's real path as the system knows the descriptor, or empty.
QString realPathOf(int fd) {
  char buffer[4096];
  // readlink does not terminate the buffer, so only n bytes are taken. A failure, or a target that
  // is not absolute, gives an empty string so that callers fall back.
  const ssize_t n = ::readlink(QFile::encodeName(procPath(fd)).constData(), buffer, sizeof buffer - 1);
  if (n <= 0 || buffer[0] != '/') return QString();
  return QFile::decodeName(QByteArray(buffer, static_cast<int>(n)));
}

// O_NONBLOCK keeps the open from hanging on a FIFO or device put at the name; callers clear it
// once fstat shows a regular file. Without follow, O_NOFOLLOW makes a link fail with ELOOP.
int openFlags(bool follow) { return O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW); }

bool syncDescriptor(int fd, bool folder) {
  // Folders get fsync, for their entries; files get fdatasync, for their data. EINVAL (syncing not
  // supported) and EROFS count as success.
  const int r = folder ? ::fsync(fd) : ::fdatasync(fd);
  return r == 0 || errno == EINVAL || errno == EROFS;
}

QString randomPart(int length) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString out;
  // bounded(62) covers exactly the 62 letters and digits and never reaches kChars' terminating
  // NUL.
  for (int i = 0; i < length; ++i) out += QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]);
  return out;
}

// A regular file opened from the folder, and what it was when opened.
struct OpenedFile {
  int fd = -1;
  struct stat st;
  ~OpenedFile() {
    if (fd >= 0) ::close(fd);
  }
};

// A closed folder (-1) fails with EBADF and gives Failed. Without follow, a link gives ELOOP and
// is reported as NotRegular, not Missing.
FileRead openRegular(int folder, const QByteArray& n, bool follow, OpenedFile& f) {
  if (!plainEntry(n)) return FileRead::Missing;
  f.fd = ::openat(folder, n.constData(), openFlags(follow));
  if (f.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileRead::Missing;
    return errno == ELOOP ? FileRead::NotRegular : FileRead::Failed;
  }
  if (::fstat(f.fd, &f.st) != 0) return FileRead::Failed;
  if (!S_ISREG(f.st.st_mode)) return FileRead::NotRegular;
  return FileRead::Ok;
}

FileRead openRegular(int folder, const QString& name, bool follow, OpenedFile& f) {
  return openRegular(folder, nameOf(name), follow, f);
}

// Reads to the end in 64 KiB pieces and restarts on EINTR. size counts the bytes actually hashed
// rather than st_size, so removeRecorded can compare the two.
bool hashOf(int fd, qint64& size, QByteArray& hash) {
  QCryptographicHash sha(QCryptographicHash::Sha256);
  char buffer[1 << 16];
  size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    sha.addData(buffer, static_cast<int>(n));
    size += n;
  }
  hash = sha.result().toHex();
  return true;
}

// Bounds the recursion of removeTree. Each level keeps its CheckedFolder's descriptor open while
// its children go, so the depth bounds both the stack and the open descriptors.
constexpr int kMaxDepth = 64;

bool removeBelow(const CheckedFolder& folder, int depth);

bool removeEntry(const CheckedFolder& parent, const QString& name, int depth) {
  struct stat st;
  // Links are not followed, so a link to a folder is unlinked as a file and its target is left
  // alone. An entry already gone counts as removed.
  if (!parent.entry(name, st)) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return parent.remove(name);
  if (depth >= kMaxDepth) return false;
  // folder() refuses a link swapped in after the look. The folder is emptied first, since
  // AT_REMOVEDIR removes only empty folders.
  const CheckedFolder below = parent.folder(name);
  return below.isOpen() && removeBelow(below, depth + 1) && parent.removeFolder(name);
}

// Removes what it can; a failure's reason (errno) is the first one's.
bool removeBelow(const CheckedFolder& folder, int depth) {
  // errno is taken right after each failing removal, before later calls overwrite it. A failure
  // that left errno at 0 is recorded as EIO so that error stays nonzero. Names dropped by
  // entries() stay, and the parent's removeFolder then fails.
  int error = 0;
  for (const QString& name : folder.entries())
    if (!removeEntry(folder, name, depth) && error == 0) error = errno != 0 ? errno : EIO;
  errno = error;
  return error == 0;
}

}  // namespace

// Lower-case hex, the same form hashOf gives, so a hash of bytes in memory compares equal with
// measure's.
QByteArray sha256Hex(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

CheckedFolder::CheckedFolder(int fd, const QString& path) : m_fd(fd), m_path(path) {
  // The descriptor's own path names the folder that was actually opened. The fallback resolves the
  // path again, and an empty result makes folderInside refuse.
  m_real = realPathOf(fd);
  if (m_real.isEmpty()) m_real = QFileInfo(path).canonicalFilePath();
}

CheckedFolder::~CheckedFolder() {
  if (m_fd >= 0) ::close(m_fd);
}

// The moved-from object gets -1, so its destructor closes nothing. The lock belongs to the
// descriptor and moves with it, as does m_exclusive.
CheckedFolder::CheckedFolder(CheckedFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_real(std::move(other.m_real)),
      m_exclusive(std::exchange(other.m_exclusive, false)) {}

CheckedFolder& CheckedFolder::operator=(CheckedFolder&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor also lets go of any lock this object held through it.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
    m_real = std::move(other.m_real);
    m_exclusive = std::exchange(other.m_exclusive, false);
  }
  return *this;
}

CheckedFolder CheckedFolder::open(const QString& path) {
  // An empty path means the current folder. Unlike folder(), links on the way are followed;
  // O_DIRECTORY makes a non-folder fail, leaving errno from open.
  const QString p = path.isEmpty() ? QStringLiteral(".") : path;
  const int fd = ::open(nameOf(p).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return CheckedFolder();
  return CheckedFolder(fd, p);
}

QString CheckedFolder::filePath(const QString& relative) const {
  // A path for messages only, built from m_path; nothing is reached through it.
  return relative.isEmpty() ? m_path : m_path + QLatin1Char('/') + relative;
}

QString CheckedFolder::reach() const {
  if (m_fd < 0) return m_path;
  // Wherever the folder has moved since: the descriptor leads to it.
  return realPathOf(m_fd).isEmpty() ? m_real : procPath(m_fd);
}

CheckedFolder CheckedFolder::folder(const QString& relative, bool make, QStringList* made) const {
  if (m_fd < 0) return CheckedFolder();
  // A descriptor of its own, so that a lock on it is its own too.
  int current = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return CheckedFolder();
  QString walked;
  // Empty steps and "." are skipped, so "a//./b" walks a then b. ".." fails plainEntry and ends
  // the walk.
  for (const QString& step : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (step == QLatin1String(".")) continue;
    const QByteArray n = nameOf(step);
    if (!plainEntry(n)) {
      ::close(current);
      return CheckedFolder();
    }
    // walked is the relative path up to this step; making "a/b" where only a exists appends "a/b"
    // to made.
    walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + step;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(current, n.constData(), flags);
    if (next < 0 && errno == ENOENT && make) {
      // mkdirat's 0777 is reduced by the umask. The new folder is opened again by name with
      // O_NOFOLLOW, so a link swapped in meanwhile still fails.
      if (::mkdirat(current, n.constData(), 0777) == 0) {
        if (made) made->append(walked);
        next = ::openat(current, n.constData(), flags);
      } else if (errno == EEXIST) {
        // Made meanwhile by another process (two runs making one output
        // folder): taken as found, and not listed as made.
        next = ::openat(current, n.constData(), flags);
      }
    }
    ::close(current);
    if (next < 0) return CheckedFolder();
    current = next;
  }
  // The path keeps relative as given, skipped "." steps included.
  return CheckedFolder(current, relative.isEmpty() ? m_path : m_path + QLatin1Char('/') + relative);
}

CheckedFolder CheckedFolder::folderInside(const QString& relative, QString* why, bool make, QStringList* made) const {
  const auto refuse = [&](const char* reason) {
    if (why) *why = QLatin1String(reason);
    return CheckedFolder();
  };
  // m_real is needed because links are resolved by path and compared with it.
  if (m_fd < 0 || m_real.isEmpty()) return refuse("the folder cannot be reached");
  // cleanPath folds "a/../b" to "b" and "a/.." to ".", so ".." can remain only at the start, where
  // it is refused.
  const QString cleaned = QDir::cleanPath(relative);
  // "." or an empty path gives a new descriptor of this folder itself.
  if (cleaned == QLatin1String(".") || cleaned.isEmpty()) return folder(QString());
  if (cleaned.startsWith(QLatin1Char('/')) || cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")))
    return refuse("leads out of the folder");
  // The real path of the nearest step that exists; what lies below it is
  // missing and opened as it is named.
  const QStringList steps = cleaned.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  int existing = steps.size();
  QString resolved = m_real;
  // Walks back from the full path to the longest prefix that exists, following links. For "x/y/z"
  // with only x present, existing ends at 1 and resolved is x's canonical path.
  for (; existing > 0; --existing) {
    const QFileInfo info(m_real + QLatin1Char('/') + steps.mid(0, existing).join(QLatin1Char('/')));
    if (info.exists()) {
      resolved = info.canonicalFilePath();
      break;
    }
    // exists() follows a link and finds nothing, while isSymLink still sees the link, so a
    // dangling link is refused instead of being made through.
    if (info.isSymLink()) return refuse("a link to nothing");
  }
  // Only the resolved prefix can contain links; the missing steps below it are plain names that
  // folder() opens or makes without following links.
  if (!isInsideFolder(m_real, resolved)) return refuse("a link that leads out of the folder");
  QStringList real;
  // The prefix becomes relative by cutting m_real plus the separator: m_real "/data" and resolved
  // "/data/real/x" give "real/x". A root folder has no separator to cut.
  if (resolved != m_real) real << resolved.mid(m_real == QLatin1String("/") ? 1 : m_real.size() + 1);
  real << steps.mid(existing);
  CheckedFolder out = folder(real.join(QLatin1Char('/')), make, made);
  // When every step existed, failure means the path was no folder.
  if (!out.isOpen()) return refuse(existing == steps.size() ? "not a folder" : make ? "cannot be made" : "missing");
  // Messages show the path as asked, not the resolved one.
  out.m_path = m_path + QLatin1Char('/') + cleaned;
  return out;
}

bool CheckedFolder::entry(const QString& name, struct stat& st, bool follow) const {
  return entryNamed(nameOf(name), st, follow);
}

bool CheckedFolder::entryNamed(const QByteArray& n, struct stat& st, bool follow) const {
  // A closed folder or a name that is not a single entry reports ENOENT, so callers treat it as
  // nothing there.
  if (m_fd < 0 || !plainEntry(n)) {
    errno = ENOENT;
    return false;
  }
  return ::fstatat(m_fd, n.constData(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool CheckedFolder::exists(const QString& name) const {
  struct stat st;
  return entry(name, st);
}

bool CheckedFolder::isRegular(const QString& name) const {
  struct stat st;
  return entry(name, st) && S_ISREG(st.st_mode);
}

QStringList CheckedFolder::entries() const {
  QStringList out;
  QList<QByteArray> names;
  entryNames(names);
  for (const QByteArray& name : names) {
    const QString decoded = QFile::decodeName(name);
    // A name whose decoding does not encode back to the same bytes is dropped, since a QString of
    // it could not reach the entry again.
    if (QFile::encodeName(decoded) == name) out << decoded;
  }
  return out;
}

bool CheckedFolder::entryNames(QList<QByteArray>& names) const {
  names.clear();
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  // A descriptor of its own: the listing's position is not shared.
  const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // fdopendir takes ownership of fd, and closedir closes it; only when fdopendir fails does the
  // code close fd itself, keeping the earlier errno.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on error; only an errno still 0 means the end was
    // reached.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      error = errno;
      break;
    }
    const QByteArray name(e->d_name);
    if (plainEntry(name)) names << name;
  }
  ::closedir(dir);
  errno = error;
  return error == 0;
}

bool CheckedFolder::isWriteProtected(const QString& name) const {
  struct stat st;
  // Nothing there is not protected; a look that fails otherwise cannot tell.
  if (!entry(name, st)) return errno != ENOENT;
  // No write bit for anyone (mask 0222) counts as protection even for a process that faccessat
  // would let write. faccessat with flags 0 checks the real user and group ids.
  return (st.st_mode & 0222) == 0 || ::faccessat(m_fd, nameOf(name).constData(), W_OK, 0) != 0;
}

QString CheckedFolder::refusalToReplace(const QString& name) const {
  struct stat st;
  if (!entry(name, st)) return errno == ENOENT ? QString() : withSystemReason(QStringLiteral("cannot be reached"), errno);
  if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
  if ((st.st_mode & 0222) == 0) return QStringLiteral("write-protected");
  if (::faccessat(m_fd, nameOf(name).constData(), W_OK, 0) != 0)
    return errno == EACCES || errno == EPERM ? QStringLiteral("write-protected") : systemReason(errno);
  return QString();
}

FileRead CheckedFolder::read(const QString& name, QByteArray& bytes, qint64 limit, bool follow) const {
  bytes.clear();
  OpenedFile f;
  const FileRead opened = openRegular(m_fd, name, follow, f);
  if (opened != FileRead::Ok) return opened;
  // The limit is checked against fstat's size before anything is allocated.
  if (f.st.st_size > limit) return FileRead::TooLarge;
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  // The size it had when it was opened: what it gains meanwhile is not
  // taken.
  QByteArray out(static_cast<int>(f.st.st_size), Qt::Uninitialized);
  qint64 at = 0;
  while (at < out.size()) {
    const ssize_t n = ::read(f.fd, out.data() + at, static_cast<size_t>(out.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileRead::Failed;
    if (n == 0) break;
    at += n;
  }
  // A file that shrank meanwhile yields fewer bytes; truncate keeps only what was read.
  out.truncate(static_cast<int>(at));
  bytes = out;
  return FileRead::Ok;
}

FileRead CheckedFolder::readThrough(const QByteArray& name, const std::function<bool(const QByteArray&)>& take,
                                   bool follow) const {
  OpenedFile f;
  const FileRead opened = openRegular(m_fd, name, follow, f);
  if (opened != FileRead::Ok) return opened;
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  // One 64 KiB buffer is reused for every piece. fromRawData views it without copying, so each
  // piece is overwritten by the next read. No size limit applies.
  QByteArray piece(1 << 16, Qt::Uninitialized);
  for (;;) {
    const ssize_t n = ::read(f.fd, piece.data(), static_cast<size_t>(piece.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileRead::Failed;
    // take returning false ends early and still gives Ok.
    if (n == 0 || !take(QByteArray::fromRawData(piece.constData(), static_cast<int>(n)))) return FileRead::Ok;
  }
}

QByteArray CheckedFolder::head(const QString& name, int n, bool follow) const {
  OpenedFile f;
  // n <= 0 gives empty too, but only after the open.
  if (openRegular(m_fd, name, follow, f) != FileRead::Ok || n <= 0) return QByteArray();
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  QByteArray out(n, Qt::Uninitialized);
  int at = 0;
  while (at < n) {
    const ssize_t got = ::read(f.fd, out.data() + at, static_cast<size_t>(n - at));
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the loop with what was read so far, just as the end of a short file does.
    if (got <= 0) break;
    at += static_cast<int>(got);
  }
  out.truncate(at);
  return out;
}

bool CheckedFolder::measure(const QString& name, qint64& size, QByteArray& hash, bool follow) const {
  OpenedFile f;
  if (openRegular(m_fd, name, follow, f) != FileRead::Ok) return false;
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  // Size and hash come from one pass, so they describe the same content.
  return hashOf(f.fd, size, hash);
}

int CheckedFolder::create(const QString& name, mode_t mode) const {
  const QByteArray n = nameOf(name);
  if (m_fd < 0 || !plainEntry(n)) {
    errno = m_fd < 0 ? EBADF : EINVAL;
    return -1;
  }
  // O_CREAT with O_EXCL fails with EEXIST on any existing entry, including a link. mode is reduced
  // by the umask.
  return ::openat(m_fd, n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool writeAll(int fd, const char* data, qint64 size) {
  for (qint64 at = 0; at < size;) {
    const ssize_t n = ::write(fd, data + at, static_cast<size_t>(size - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that took nothing makes no progress, so it ends the loop as EIO.
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
  }
  return true;
}

bool CheckedFolder::write(const QString& name, const QByteArray& bytes) const {
  const int fd = create(name);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes.constData(), bytes.size());
  // fdatasync comes before close, so a true result means the data reached the disk.
  ok = ok && syncDescriptor(fd, false);
  // errno is saved before close and remove can change it. A close failure counts only when
  // everything before it succeeded.
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    remove(name);
    // The write's reason, not the removal's.
    errno = error;
  }
  return ok;
}

FileRead CheckedFolder::copyFile(const QString& name, const CheckedFolder& to, const QString& toName, CopyAs as,
                                 bool follow, qint64 limit) const {
  OpenedFile f;
  const FileRead opened = openRegular(m_fd, name, follow, f);
  if (opened != FileRead::Ok) return opened;
  if (f.st.st_size > limit) return FileRead::TooLarge;
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  // Kept takes the source's bits, 07777 including setuid, setgid and sticky. New uses 0666,
  // reduced by the umask at create.
  const mode_t mode = as == CopyAs::Kept ? f.st.st_mode & 07777 : 0666;
  const int out = to.create(toName, mode);
  int error = out < 0 ? errno : 0;
  // The umask left out of the kept file's bits is put back.
  if (error == 0 && as == CopyAs::Kept && ::fchmod(out, mode) != 0) error = errno;
  char buffer[1 << 16];
  // What the file held when it was opened: what it gains meanwhile is not
  // taken.
  for (qint64 left = f.st.st_size; error == 0 && left > 0;) {
    const ssize_t n = ::read(f.fd, buffer, static_cast<size_t>(std::min<qint64>(left, sizeof buffer)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    // A source that shrank (n == 0) ends a shorter copy that still counts as Ok.
    if (n <= 0) break;
    // left shrinks even after a failed write; the loop then ends through error.
    if (!writeAll(out, buffer, n)) error = errno;
    left -= n;
  }
  if (error == 0 && as == CopyAs::Kept && !syncDescriptor(out, false)) error = errno;
  if (out >= 0 && ::close(out) != 0 && error == 0) error = errno;
  // Any failure after create removes the partial copy. errno is set afterwards, so it tells the
  // copy's reason, not the removal's.
  if (error != 0 && out >= 0) to.remove(toName);
  errno = error;
  return error == 0 ? FileRead::Ok : FileRead::Failed;
}

int CheckedFolder::createTemporary(const QString& prefix, const QString& suffix, QString& name) const {
  // Up to 100 names are tried. Only EEXIST leads to another attempt; any other error ends at once
  // with create's errno.
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + randomPart(8) + suffix;
    const int fd = create(name);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
}

QString CheckedFolder::makeStaging(const StagingKind& kind, const QString& prefix, const QByteArray& proof,
                                  CheckedFolder& staging) const {
  staging = CheckedFolder();
  // EINVAL stands when the loop never runs because the folder is closed, or when the prefix makes
  // no plain name.
  errno = EINVAL;
  for (int attempt = 0; m_fd >= 0 && attempt < 100; ++attempt) {
    const QString name = prefix + randomPart(6);
    const QByteArray n = nameOf(name);
    if (!plainEntry(n)) break;
    const QString beside = name + kind.besideSuffix;
    if (exists(name)) continue;
    // The proof comes first, beside the folder's place; a file of someone
    // else's there is taken as a name in use.
    if (!write(beside, proof)) {
      if (errno == EEXIST) continue;
      break;
    }
    // The folder is synced before mkdirat, so the proof's entry reaches the disk before the
    // staging folder exists.
    if (!sync()) {
      const int error = errno;
      remove(beside);
      errno = error;
      break;
    }
    // 0700 keeps it to its owner. EEXIST means the name was taken after exists(); the proof is
    // removed and another name is tried.
    if (::mkdirat(m_fd, n.constData(), 0700) != 0) {
      const int error = errno;
      remove(beside);
      errno = error;
      if (error == EEXIST) continue;
      break;
    }
    // Locked from the moment it can be opened; the proof moves in.
    staging = folder(name);
    // The lock is taken without waiting, so a lock held elsewhere fails this attempt. The proof
    // moves inside, and staging.sync() puts that move on the disk.
    if (staging.isOpen() && staging.lock(Lock::Exclusive, false) && renameNoReplace(beside, staging, kind.proof) &&
        staging.sync())
      return name;
    // errno is captured before cleanup; a staging folder that could not be opened reports EIO.
    const int error = staging.isOpen() ? errno : EIO;
    if (staging.isOpen()) {
      removeStaging(kind, name, staging);
    } else {
      // Without an open staging folder, the empty folder and the proof beside it are removed by
      // name.
      removeFolder(name);
      remove(beside);
    }
    staging = CheckedFolder();
    errno = error;
    break;
  }
  return QString();
}

void CheckedFolder::removeStaging(const StagingKind& kind, const QString& name, const CheckedFolder& staging) const {
  const QString beside = name + kind.besideSuffix;
  // Everything but the proof goes first, so a removal stopped part way still leaves the proof
  // inside.
  for (const QString& entry : staging.entries())
    if (entry != kind.proof) staging.removeTree(entry);
  // The proof moves out beside the folder before the folder goes; when it cannot, the function
  // stops and the proof stays inside.
  if (staging.exists(kind.proof) && !staging.renameNoReplace(kind.proof, *this, beside)) return;
  // The proof beside the folder is removed only while it holds what it
  // held when the folder went: a file put there since stays.
  qint64 size = -1;
  QByteArray hash;
  // The proof beside is measured before the folder is removed. removeFolder fails while anything
  // is left inside, and the proof beside then stays too.
  const bool measured = measure(beside, size, hash);
  if ((!staging.isOpen() || removeFolder(name)) && measured) removeRecorded(beside, size, hash);
}

void CheckedFolder::forEachStoppedStaging(
    const StagingKind& kind, qint64 limit,
    const std::function<void(const QString&, CheckedFolder&, const QByteArray&)>& found) const {
  QSet<QString> seen;
  for (const QString& listed : entries()) {
    const QString name =
        !kind.besideSuffix.isEmpty() && listed.endsWith(kind.besideSuffix) ? listed.chopped(kind.besideSuffix.size()) : listed;
    if (!kind.named(name) || seen.contains(name)) continue;
    seen.insert(name);
    struct stat st;
    const bool there = entry(name, st);
    // A non-folder of a staging name is no staging folder.
    if (there && !S_ISDIR(st.st_mode)) continue;
    CheckedFolder staging = there ? folder(name) : CheckedFolder();
    // A writer that still runs holds its lock.
    if (there && (!staging.isOpen() || !staging.lock(Lock::Exclusive, false))) continue;
    QByteArray proof;
    FileRead read = there ? staging.read(kind.proof, proof, limit) : FileRead::Missing;
    // The proof inside is read first; when it is missing, or the folder is gone, the proof beside
    // it is read. A proof that is too large or not regular leads to no call.
    if (read == FileRead::Missing) read = this->read(name + kind.besideSuffix, proof, limit);
    // staging keeps its lock while found runs; the lock goes when staging is destroyed at the end
    // of the iteration.
    if (read == FileRead::Ok) found(name, staging, proof);
  }
}

bool CheckedFolder::renameNoReplace(const QString& from, const CheckedFolder& to, const QString& toName) const {
  const QByteArray f = nameOf(from), t = nameOf(toName);
  if (m_fd < 0 || to.m_fd < 0 || !plainEntry(f) || !plainEntry(t)) return false;
  // RENAME_NOREPLACE fails with EEXIST when toName exists. EINVAL or ENOSYS means the flag is not
  // supported, and linkat is used instead, which also refuses an existing toName.
  if (::renameat2(m_fd, f.constData(), to.m_fd, t.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: a second name, then the first one goes.
  if (::linkat(m_fd, f.constData(), to.m_fd, t.constData(), 0) != 0) return false;
  ::unlinkat(m_fd, f.constData(), 0);
  return true;
}

bool CheckedFolder::renameOver(const QString& from, const CheckedFolder& to, const QString& toName) const {
  const QByteArray f = nameOf(from), t = nameOf(toName);
  if (m_fd < 0 || to.m_fd < 0 || !plainEntry(f) || !plainEntry(t)) return false;
  // renameat replaces an existing toName in one step.
  return ::renameat(m_fd, f.constData(), to.m_fd, t.constData()) == 0;
}

bool CheckedFolder::link(const QString& from, const CheckedFolder& to, const QString& toName) const {
  const QByteArray f = nameOf(from), t = nameOf(toName);
  if (m_fd < 0 || to.m_fd < 0 || !plainEntry(f) || !plainEntry(t)) return false;
  // With flags 0, linkat does not follow a link at from: the new name is for the link itself.
  return ::linkat(m_fd, f.constData(), to.m_fd, t.constData(), 0) == 0;
}

bool CheckedFolder::remove(const QString& name) const {
  const QByteArray n = nameOf(name);
  // Flag 0 unlinks only non-folders; a folder fails with EISDIR.
  return m_fd >= 0 && plainEntry(n) && ::unlinkat(m_fd, n.constData(), 0) == 0;
}

bool CheckedFolder::removeFolder(const QString& name) const {
  const QByteArray n = nameOf(name);
  // AT_REMOVEDIR removes only an empty folder.
  return m_fd >= 0 && plainEntry(n) && ::unlinkat(m_fd, n.constData(), AT_REMOVEDIR) == 0;
}

bool CheckedFolder::removeTree(const QString& name) const { return removeEntry(*this, name, 0); }

bool CheckedFolder::removeRecorded(const QString& name, qint64 size, const QByteArray& hash) const {
  OpenedFile f;
  // Opened without following links. A size unlike the record is rejected before any hashing.
  if (openRegular(m_fd, name, false, f) != FileRead::Ok || f.st.st_size != size) return false;
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  qint64 measured = 0;
  QByteArray sum;
  // The hash is compared as well as the size, since bytes can change without changing st_size.
  if (!hashOf(f.fd, measured, sum) || measured != size || sum != hash) return false;
  // Still the file that was measured.
  struct stat now;
  // Matching device and inode show that the name still leads to the file that was hashed, not to
  // one put there meanwhile.
  if (!entry(name, now) || now.st_dev != f.st.st_dev || now.st_ino != f.st.st_ino) return false;
  return remove(name);
}

bool CheckedFolder::sync() const { return m_fd >= 0 && syncDescriptor(m_fd, true); }

bool CheckedFolder::syncFile(const QString& name) const {
  const QByteArray n = nameOf(name);
  if (m_fd < 0 || !plainEntry(n)) return false;
  // O_NONBLOCK keeps a FIFO at the name from hanging the open; O_NOFOLLOW makes a link fail.
  // Folders get fsync, everything else fdatasync.
  const int fd = ::openat(m_fd, n.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 && syncDescriptor(fd, S_ISDIR(st.st_mode));
  ::close(fd);
  return ok;
}

bool CheckedFolder::lock(Lock kind, bool wait) const {
  if (m_fd < 0) return false;
  // flock locks the open file description behind m_fd; because each object opens its own, two
  // objects of one folder contend even in one process. Asking for the other kind converts a lock
  // already held.
  const int operation = (kind == Lock::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  for (;;) {
    if (::flock(m_fd, operation) == 0) {
      // m_exclusive is mutable so that const objects can record the kind they hold.
      m_exclusive = kind == Lock::Exclusive;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

void CheckedFolder::unlock() const {
  if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
  m_exclusive = false;
}

bool CheckedFolder::lockInOrder(const QList<LockRequest>& requests, const CheckedFolder** failed) {
  struct Folder {
    dev_t dev;
    ino_t ino;
    LockRequest request;
  };
  std::vector<Folder> folders;
  for (const LockRequest& r : requests) {
    struct stat st;
    // fstat on -1 fails, so a closed folder counts as unusable. A required one fails the call
    // before any lock is taken; one that is not required is skipped.
    if (!r.folder || ::fstat(r.folder->m_fd, &st) != 0) {
      if (!r.required) continue;
      if (failed) *failed = r.folder;
      if (r.folder) errno = EBADF;
      return false;
    }
    // Objects of one folder (same device and inode) merge into a single request.
    const auto same = std::find_if(folders.begin(), folders.end(),
                                   [&](const Folder& f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
    if (same == folders.end()) {
      folders.push_back(Folder{st.st_dev, st.st_ino, r});
      continue;
    }
    // An upgrade switches to the object that asked exclusively, so that object's
    // holdsExclusiveLock becomes true.
    if (r.kind == Lock::Exclusive && same->request.kind == Lock::Shared) same->request.folder = r.folder;
    if (r.kind == Lock::Exclusive) same->request.kind = Lock::Exclusive;
    same->request.required = same->request.required || r.required;
  }
  // Sorting by (device, inode) gives every process the same order for the same folders.
  std::sort(folders.begin(), folders.end(),
            [](const Folder& a, const Folder& b) { return std::make_pair(a.dev, a.ino) < std::make_pair(b.dev, b.ino); });
  for (size_t i = 0; i < folders.size(); ++i) {
    const LockRequest& r = folders[i].request;
    // Each lock waits; a failed lock that is not required is passed over.
    if (r.folder->lock(r.kind, true) || !r.required) continue;
    const int error = errno;
    // The locks taken earlier in this call are released; errno is saved first because unlocking
    // may change it.
    for (size_t j = 0; j < i; ++j) folders[j].request.folder->unlock();
    if (failed) *failed = r.folder;
    errno = error;
    return false;
  }
  return true;
}

}  // namespace wq
