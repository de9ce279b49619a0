#include "airport/WrittenFiles.h"

#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "spline/RegularFile.h"
#include "spline/ReplaceFiles.h"

namespace wq {
namespace airport {

namespace {

const QByteArray kFirstLine = "wq written files 1";
// A line is some 100 bytes: room for tens of thousands of files.
constexpr qint64 kMaxRecordBytes = qint64(4) << 20;
// In a staging folder: its mark, the new files, the old ones they replace
// and the record's next text.
const QString kMark = QStringLiteral(".wq_written.staging");
const QByteArray kMarkText = "a staging folder of the files written here\n";
// The mark's place beside its staging folder while the folder is made and
// removed: "<staging folder>.mark".
const QString kBeside = QStringLiteral(".mark");
const QString kNew = QStringLiteral("new");
const QString kOld = QStringLiteral("old");
// The old files once the new ones stand.
const QString kReplaced = QStringLiteral("replaced");
const QString kRecordNew = QStringLiteral(".wq_written.new");
// Ends the error of a commit that failed once its new files stood.
const QString kNewStand = QStringLiteral("; the new files stand");

// A name of a file in the folder itself, not the record's or a staging
// folder's.
bool plainName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..") && !name.startsWith(QLatin1String(".wq_written"));
}

// The staging folders of these files, proved theirs by the mark.
CheckedFolder::StagingKind stagingKind(const QString& except = QString()) {
  return {[except](const QString& name) { return name.startsWith(QLatin1String(WrittenFiles::kStagingPrefix)) && name != except; },
          kMark, kBeside};
}

}  // namespace

const char* const WrittenFiles::kRecord = ".wq_written";
const char* const WrittenFiles::kStagingPrefix = ".wq_written.staging-";

WrittenFiles::WrittenFiles(const QString& folder)
    : m_path(QFileInfo(folder.isEmpty() ? QStringLiteral(".") : folder).absoluteFilePath()),
      m_folder(CheckedFolder::open(m_path)) {
  readRecord();
}

WrittenFiles::WrittenFiles(const CheckedFolder& folder)
    : m_path(folder.path()),
      m_byPath(false),
      m_folder(folder.folder(QString())),
      m_callerLocked(folder.holdsExclusiveLock()) {
  readRecord();
}

WrittenFiles::~WrittenFiles() { removeStaging(); }

QString WrittenFiles::path(const QString& name) const { return m_path + QLatin1Char('/') + name; }

void WrittenFiles::readRecord() {
  m_entries.clear();
  m_refusal.clear();
  const QString record = path(QLatin1String(kRecord));
  const auto refuse = [&](const QString& why) { m_refusal = record + QStringLiteral(": ") + why; };
  if (!m_folder.isOpen() && !m_byPath) {
    m_refusal = m_path + QStringLiteral(": not a folder that can be read");
    return;
  }
  if (!m_folder.isOpen()) {
    // No folder yet: nothing there to refuse.
    const QFileInfo info(m_path);
    if (info.exists() || info.isSymLink()) m_refusal = m_path + QStringLiteral(": not a folder that can be read");
    return;
  }
  struct stat st;
  if (!m_folder.entry(QLatin1String(kRecord), st)) {
    if (errno != ENOENT) refuse(QStringLiteral("cannot be reached"));
    return;
  }
  QByteArray bytes;
  if (S_ISLNK(st.st_mode)) {
    refuse(QStringLiteral("a link, not the record of the files written here"));
    return;
  }
  const FileRead read = m_folder.read(QLatin1String(kRecord), bytes, kMaxRecordBytes);
  if (read != FileRead::Ok) {
    refuse(fileReadText(read, kMaxRecordBytes));
    return;
  }
  const QString unwritable = m_folder.refusalToReplace(QLatin1String(kRecord));
  if (!unwritable.isEmpty()) {
    refuse(unwritable);
    return;
  }
  const QList<QByteArray> lines = bytes.split('\n');
  bool ok = !lines.isEmpty() && lines.first() == kFirstLine && lines.last().isEmpty();
  for (int i = 1; ok && i + 1 < lines.size(); ++i) {
    // "<size> <SHA-256 in hex> <percent-encoded file name>"
    const QList<QByteArray> fields = lines[i].split(' ');
    Entry e;
    bool number = false;
    if (fields.size() == 3) e.size = fields[0].toLongLong(&number);
    const QString name = fields.size() == 3 ? QUrl::fromPercentEncoding(fields[2]) : QString();
    ok = number && e.size >= 0 && fields[1].size() == 64 &&
         std::all_of(fields[1].begin(), fields[1].end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         plainName(name);
    e.hash = fields.value(1);
    if (ok) m_entries[name].append(e);
  }
  if (!ok) {
    m_entries.clear();
    refuse(QStringLiteral("not the record of the files written here"));
  }
}

bool WrittenFiles::ensureFolder() {
  if (m_folder.isOpen() || !m_byPath) return m_folder.isOpen();
  m_folder = CheckedFolder::open(m_path);
  if (m_folder.isOpen()) readRecord();
  return m_folder.isOpen();
}

// The folder's own descriptor has a lock of its own, which would wait for
// the caller's: under the caller's lock, there is nothing to take.
bool WrittenFiles::lockFolder(CheckedFolder::Lock kind) { return m_callerLocked || m_folder.lock(kind, true); }

void WrittenFiles::unlockFolder() {
  if (!m_callerLocked) m_folder.unlock();
}

QString WrittenFiles::refusalToWrite(const QString& name) { return refusalToWrite(QStringList{name}); }

QString WrittenFiles::refusalToWrite(const QStringList& names) {
  // Commits into the folder hold its lock: the record is read as the last
  // of them left it, and stays so while the lock is held.
  const bool locked = m_folder.isOpen() && lockFolder(CheckedFolder::Lock::Shared);
  if (m_folder.isOpen()) readRecord();
  QString why;
  for (const QString& name : names)
    if (!(why = refusal(name)).isEmpty()) break;
  if (locked) unlockFolder();
  return why;
}

QString WrittenFiles::refusal(const QString& name) {
  if (!m_refusal.isEmpty()) return m_refusal;
  const QString p = path(name);
  const auto refused = [&](const char* why) { return p + QStringLiteral(": ") + QLatin1String(why); };
  if (!plainName(name)) return refused("not a file these exports write");
  if (!m_folder.isOpen()) return QString();
  struct stat st;
  if (!m_folder.entry(name, st)) return errno == ENOENT ? QString() : refused("cannot be reached");
  if (S_ISLNK(st.st_mode)) return refused("a link, not a file these exports wrote");
  const QString unwritable = m_folder.refusalToReplace(name);
  if (!unwritable.isEmpty()) return p + QStringLiteral(": ") + unwritable;
  const QList<Entry> recorded = m_entries.value(name);
  Entry there;
  if (std::any_of(recorded.begin(), recorded.end(), [&](const Entry& e) { return e.size == st.st_size; }) &&
      m_folder.measure(name, there.size, there.hash) && recorded.contains(there))
    return QString();
  return refused("a file these exports did not write");
}

bool WrittenFiles::ensureStaging() {
  if (!m_stagingName.isEmpty()) return true;
  const auto failed = [&](const QString& why, int error) {
    m_failure = withSystemReason(m_path + QStringLiteral(": ") + why, error);
    return false;
  };
  if (!ensureFolder()) return failed(QStringLiteral("cannot write in the folder"), errno);
  // Made under the folder's lock, under which alone a commit clears the
  // staging folders of stopped runs: none of them meets this one's mark
  // beside a folder that is not locked yet.  Locked from the moment it is
  // there, the folder is this run's to its end.
  if (!lockFolder(CheckedFolder::Lock::Exclusive)) return failed(QStringLiteral("cannot be locked"), errno);
  m_stagingName = m_folder.makeStaging(stagingKind(), QLatin1String(kStagingPrefix), kMarkText, m_staging);
  int error = errno;
  if (!m_stagingName.isEmpty()) {
    m_new = m_staging.folder(kNew, true);
    error = errno;
    if (!m_new.isOpen()) removeStaging();
  }
  unlockFolder();
  return m_new.isOpen() || failed(QStringLiteral("cannot write in the folder"), error);
}

// The descriptors stay open to the end: paths handed out through them
// then lead nowhere instead of to another folder under a reused number.
void WrittenFiles::removeStaging() {
  if (!m_stagingName.isEmpty() && m_staging.isOpen() && !m_keepStaging)
    m_folder.removeStaging(stagingKind(), m_stagingName, m_staging);
  m_stagingName.clear();
}

// The staging folders that runs killed before their end, or commits whose
// old files could not be put back, left: those whose lock is free and that
// hold their mark (in them, or beside them or their place: a run killed
// while making or removing one); an empty folder without it stays.  The
// old files they kept go back first: such a folder goes only when none of
// them is left there.
void WrittenFiles::removeStoppedRuns() {
  bool putBackAny = false;
  m_folder.forEachStoppedStaging(stagingKind(m_stagingName), kMarkText.size(),
                                 [&](const QString& name, CheckedFolder& staging, const QByteArray& mark) {
                                   if (mark != kMarkText) return;
                                   bool left = false;
                                   const CheckedFolder old = staging.isOpen() ? staging.folder(kOld) : CheckedFolder();
                                   for (const QString& file : old.entries()) {
                                     const bool back = putBack(old, file);
                                     left = left || !back;
                                     putBackAny = putBackAny || back;
                                   }
                                   if (!left) m_folder.removeStaging(stagingKind(), name, staging);
                                 });
  if (putBackAny) m_folder.sync();
}

// Puts an old file that a stopped commit kept back in its place (the
// commit's new files did not all stand: its old files still lie in "old"),
// while the record still names the old bytes and its place is empty or
// holds another file the exports wrote (not write-protected since); whether
// it may go from the staging
// folder now (it is back, in its place already, or no longer needed).
bool WrittenFiles::putBack(const CheckedFolder& old, const QString& name) {
  Entry kept;
  if (!plainName(name) || !old.isRegular(name)) return true;
  if (!old.measure(name, kept.size, kept.hash)) return false;
  const QList<Entry> recorded = m_entries.value(name);
  if (!recorded.contains(kept)) return true;
  struct stat there, was;
  if (!m_folder.entry(name, there)) return errno == ENOENT && old.renameNoReplace(name, m_folder, name);
  if (!S_ISREG(there.st_mode) || (old.entry(name, was) && was.st_dev == there.st_dev && was.st_ino == there.st_ino))
    return true;
  Entry now;
  if (!m_folder.measure(name, now.size, now.hash)) return false;
  if (now == kept || !recorded.contains(now) || !m_folder.refusalToReplace(name).isEmpty()) return true;
  return old.renameOver(name, m_folder, name);
}

bool WrittenFiles::stage(const QString& name, const QByteArray& bytes) {
  if (!plainName(name)) {
    m_failure = path(name) + QStringLiteral(": not a file these exports write");
    return false;
  }
  if (!ensureStaging()) return false;
  for (int i = m_staged.size() - 1; i >= 0; --i)
    if (m_staged[i].staged == name) m_staged.removeAt(i);
  m_new.remove(name);
  if (!m_new.write(name, bytes)) {
    m_failure = withSystemReason(path(name) + QStringLiteral(": cannot be written"), errno);
    return false;
  }
  m_staged.append(Staged{name, name, Entry{bytes.size(), sha256Hex(bytes)}});
  return true;
}

QString WrittenFiles::stagingPath() { return ensureStaging() ? m_new.reach() : QString(); }

const QString& WrittenFiles::failure() const { return m_failure; }

void WrittenFiles::stageFile(const QString& temporary, const QString& name) {
  m_staged.append(Staged{QFileInfo(temporary).fileName(), name, Entry()});
}

bool WrittenFiles::saveRecord() {
  QStringList names = m_entries.keys();
  names.sort();
  QByteArray text = kFirstLine + '\n';
  for (const QString& name : names)
    for (const Entry& e : m_entries.value(name))
      text += QByteArray::number(e.size) + ' ' + e.hash + ' ' + QUrl::toPercentEncoding(name) + '\n';
  m_staging.remove(kRecordNew);
  return m_staging.write(kRecordNew, text) && m_staging.renameOver(kRecordNew, m_folder, QLatin1String(kRecord));
}

bool WrittenFiles::commit(QString* error) {
  const auto fail = [&](const QString& why, int system = 0) {
    if (error) *error = withSystemReason(why, system);
    m_staged.clear();
    removeStaging();
    unlockFolder();
    return false;
  };
  if (m_staged.isEmpty()) {
    removeStaging();
    return true;
  }
  if (!ensureStaging()) return fail(m_failure);
  // One commit into the folder at a time; the record as it is now.
  if (!lockFolder(CheckedFolder::Lock::Exclusive))
    return fail(m_path + QStringLiteral(": cannot be locked"), errno);
  readRecord();
  removeStoppedRuns();
  for (Staged& s : m_staged) {
    const QString why = refusal(s.name);
    if (!why.isEmpty()) return fail(why);
    if ((s.entry.size < 0 && !m_new.measure(s.staged, s.entry.size, s.entry.hash)) || !m_new.syncFile(s.staged))
      return fail(path(s.name) + QStringLiteral(": cannot be written"), errno);
  }
  // Entries of files gone or changed in size are of no use any more.
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    struct stat st;
    if (m_folder.entry(it.key(), st))
      it.value().erase(std::remove_if(it.value().begin(), it.value().end(),
                                      [&](const Entry& e) { return e.size != st.st_size; }),
                       it.value().end());
    else
      it.value().clear();
    if (it.value().isEmpty())
      it = m_entries.erase(it);
    else
      ++it;
  }
  // Old and new bytes alike while the files change: a stopped commit's old
  // files go back while the record names them.
  for (const Staged& s : m_staged)
    if (!m_entries[s.name].contains(s.entry)) m_entries[s.name].append(s.entry);
  if (!saveRecord()) return fail(path(QLatin1String(kRecord)) + QStringLiteral(": cannot be written"), errno);

  // Each old file keeps a second name in the staging folder, or a copy
  // there, until every new one stands: it is never gone before its new
  // file has taken its place, and a failure puts it back.
  const CheckedFolder old = m_staging.folder(kOld, true);
  QList<Placed> placed;
  const auto failPlacing = [&](const QString& why, int system) {
    QString message = withSystemReason(why, system);
    const QString left = takeBack(old, placed);
    if (!left.isEmpty()) message += QStringLiteral("; ") + left;
    return fail(message);
  };
  for (const Staged& s : m_staged) {
    struct stat st;
    Placed p{s.name, m_folder.entry(s.name, st)};
    if (p.hadOld) {
      if (!old.isOpen() ||
          (!m_folder.link(s.name, old, s.name) &&
           m_folder.copyFile(s.name, old, s.name, CheckedFolder::CopyAs::Kept, false,
                             std::numeric_limits<qint64>::max()) != FileRead::Ok))
        return failPlacing(path(s.name) + QStringLiteral(": cannot be replaced"), errno);
      // A replaced file's permissions carry over.
      ::fchmodat(m_new.descriptor(), QFile::encodeName(s.staged).constData(), st.st_mode & 07777, 0);
    }
    if (!m_new.renameOver(s.staged, m_folder, s.name))
      return failPlacing(path(s.name) + QStringLiteral(": cannot be replaced"), errno);
    placed.append(p);
  }
  // The renames last only once the folder is synced.
  if (!m_folder.sync()) return failPlacing(m_path + QStringLiteral(": cannot be written to the disk"), errno);
  // The new files stand: the old ones kept are no longer to be put back,
  // whatever of the rest fails or is stopped.
  if (std::any_of(placed.begin(), placed.end(), [](const Placed& p) { return p.hadOld; })) {
    if (!m_staging.renameNoReplace(kOld, m_staging, kReplaced))
      return failPlacing(path(m_stagingName) + QStringLiteral(": cannot be written"), errno);
    if (!m_staging.sync())
      return fail(withSystemReason(path(m_stagingName) + QStringLiteral(": cannot be written to the disk"), errno) +
                  kNewStand);
  }
  for (const Staged& s : m_staged) m_entries[s.name] = {s.entry};
  m_staged.clear();
  // The files stand; a record that keeps naming their old bytes as well
  // is still right, but a disk that failed to take the new one is told.
  if (!saveRecord())
    return fail(withSystemReason(path(QLatin1String(kRecord)) + QStringLiteral(": cannot be written"), errno) +
                kNewStand);
  removeStaging();
  unlockFolder();
  return true;
}

// Puts back the old files of the targets placed so far, the last first, and
// removes the new files that took an empty place; empty when all are as
// they were, else what is left and where each old file that could not go
// back stays (the staging folder is kept for it).
QString WrittenFiles::takeBack(const CheckedFolder& old, const QList<Placed>& placed) {
  LeftBehind left;
  for (int i = placed.size() - 1; i >= 0; --i) {
    const Placed& p = placed[i];
    if (p.hadOld ? old.renameOver(p.name, m_folder, p.name) : m_folder.remove(p.name)) continue;
    if (p.hadOld) {
      left.keptError = errno;
      left.kept.prepend(p.name);
      left.keptAt.prepend(path(m_stagingName + QLatin1Char('/') + kOld + QLatin1Char('/') + p.name));
    } else {
      left.stuckError = errno;
      left.stuck.prepend(p.name);
    }
  }
  for (const Staged& s : m_staged)
    (left.kept.contains(s.name) || left.stuck.contains(s.name) ? left.fresh : left.before) << s.name;
  if (left.isEmpty()) return QString();
  m_folder.sync();
  m_keepStaging = !left.kept.isEmpty();
  return left.text() +
         (m_keepStaging ? QStringLiteral("; the next export into the folder puts the old files back") : QString());
}

}  // namespace airport
}  // namespace wq
