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
#include "spline/Text8.h"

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

QString WrittenFiles::readRecordFile(const CheckedFolder& folder, const QString& name, const QByteArray& firstLine,
                                    Entries& entries) {
  entries.clear();
  struct stat st;
  if (!folder.entry(name, st)) return errno == ENOENT ? QString() : QStringLiteral("cannot be reached");
  if (S_ISLNK(st.st_mode)) return QStringLiteral("a link, not the record of the files written here");
  QByteArray bytes;
  const FileRead read = folder.read(name, bytes, kMaxRecordBytes);
  if (read != FileRead::Ok) return fileReadText(read, kMaxRecordBytes);
  const QString unwritable = folder.refusalToReplace(name);
  if (!unwritable.isEmpty()) return unwritable;
  const QList<QByteArray> lines = bytes.split('\n');
  bool ok = !lines.isEmpty() && lines.first() == firstLine && lines.last().isEmpty();
  for (int i = 1; ok && i + 1 < lines.size(); ++i) {
    // "<size> <SHA-256 in hex> <percent-encoded file name>"
    const QList<QByteArray> fields = lines[i].split(' ');
    Entry e;
    bool number = false;
    if (fields.size() == 3) e.size = fields[0].toLongLong(&number);
    const QString file = fields.size() == 3 ? QUrl::fromPercentEncoding(fields[2]) : QString();
    ok = number && e.size >= 0 && fields[1].size() == 64 &&
         std::all_of(fields[1].begin(), fields[1].end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         plainName(file);
    e.hash = fields.value(1);
    if (ok) entries[file].append(e);
  }
  if (ok) return QString();
  entries.clear();
  return QStringLiteral("not the record of the files written here");
}

QByteArray WrittenFiles::recordText(const QByteArray& firstLine, const Entries& entries) {
  QStringList names = entries.keys();
  names.sort();
  QByteArray text = firstLine + '\n';
  for (const QString& name : names)
    for (const Entry& e : entries.value(name))
      text += QByteArray::number(e.size) + ' ' + e.hash + ' ' + QUrl::toPercentEncoding(name) + '\n';
  return text;
}

void WrittenFiles::readRecord() {
  m_entries.clear();
  m_refusal.clear();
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
  const QString why = readRecordFile(m_folder, QLatin1String(kRecord), kFirstLine, m_entries);
  if (!why.isEmpty()) m_refusal = path(QLatin1String(kRecord)) + QStringLiteral(": ") + why;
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
  const QByteArray text = recordText(kFirstLine, m_entries);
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

// ---- a writer's whole runs ----------------------------------------------------------

namespace {

const QByteArray kRunFirstLine = "wq written run 1";
const QString kRunRecordNew = QStringLiteral("run.new");

// The byte forms in which a file may name another: the name in UTF-8, in
// the local and the KML 8-bit encodings and in Latin-1 (where they hold
// it), percent-encoded as in a URL, and in UTF-16 and UTF-32 of both byte
// orders.
QList<QByteArray> namingForms(const QString& name) {
  QList<QByteArray> forms;
  const auto add = [&](const QByteArray& form) {
    if (!form.isEmpty() && !forms.contains(form)) forms << form;
  };
  add(name.toUtf8());
  const QByteArray local = QFile::encodeName(name);
  if (QFile::decodeName(local) == name) add(local);
  const QByteArray kml = toKmlEncoding(name);
  if (fromKmlEncoding(kml) == name) add(kml);
  if (QString::fromLatin1(name.toLatin1()) == name) add(name.toLatin1());
  add(QUrl::toPercentEncoding(name));
  QByteArray le16, be16, le32, be32;
  for (const QChar c : name) {
    const ushort u = c.unicode();
    le16 += char(u & 0xff), le16 += char(u >> 8);
    be16 += char(u >> 8), be16 += char(u & 0xff);
  }
  for (const uint u : name.toUcs4()) {
    for (int shift = 0; shift < 32; shift += 8) le32 += char((u >> shift) & 0xff);
    for (int shift = 24; shift >= 0; shift -= 8) be32 += char((u >> shift) & 0xff);
  }
  for (const QByteArray& form : {le16, be16, le32, be32}) add(form);
  return forms;
}

}  // namespace

void WrittenFiles::beginRun() {
  // The old files a stopped commit kept go back first: they are the last
  // run's, not this one's.
  readRecord();
  if (m_folder.isOpen() && m_refusal.isEmpty()) removeStoppedRuns();
  m_before.clear();
  QList<QByteArray> names;
  m_folder.entryNames(names);
  for (const QByteArray& n : names) {
    struct stat st;
    const QString name = QFile::decodeName(n);
    if (QFile::encodeName(name) == n && m_folder.entryNamed(n, st)) m_before.insert(name, qMakePair(st.st_dev, st.st_ino));
  }
}

bool WrittenFiles::namesHeld(const QStringList& names, QHash<QString, QStringList>& held, QString& unread) const {
  held.clear();
  struct Needle {
    QString name;
    QByteArray form;
  };
  QList<Needle> needles;
  int longest = 1;
  for (const QString& name : names)
    for (const QByteArray& form : namingForms(name)) {
      needles.append(Needle{name, form});
      longest = std::max(longest, form.size());
    }
  const auto cannot = [&](const QByteArray& n, const QString& why) {
    unread = path(QFile::decodeName(n)) + QStringLiteral(": ") + why;
    return false;
  };
  QList<QByteArray> entries;
  if (!m_folder.entryNames(entries)) {
    unread = withSystemReason(m_path + QStringLiteral(": cannot be listed"), errno);
    return false;
  }
  for (const QByteArray& n : entries) {
    // The records name files as such, not as documents do.
    if (n.startsWith(kRecord)) continue;
    struct stat st;
    if (!m_folder.entryNamed(n, st)) {
      if (errno == ENOENT) continue;
      return cannot(n, withSystemReason(QStringLiteral("cannot be reached"), errno));
    }
    // A link is read where it leads; one that leads nowhere names nothing.
    if (S_ISLNK(st.st_mode) && !m_folder.entryNamed(n, st, true)) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return cannot(n, withSystemReason(QStringLiteral("cannot be reached"), errno));
    }
    // Folders, pipes, devices and sockets hold no text.
    if (!S_ISREG(st.st_mode)) continue;
    QSet<QString> found;
    QByteArray carried;
    const FileRead read = m_folder.readThrough(
        n,
        [&](const QByteArray& piece) {
          // A name split between two pieces is found in the bytes carried over.
          const QByteArray window = carried + piece;
          for (const Needle& needle : needles)
            if (!found.contains(needle.name) && window.contains(needle.form)) found.insert(needle.name);
          carried = window.right(longest - 1);
          return found.size() < names.size();
        },
        true);
    if (read == FileRead::Missing) continue;
    if (read != FileRead::Ok)
      return cannot(n, read == FileRead::Failed ? withSystemReason(QStringLiteral("cannot be read"), errno)
                                                : fileReadText(read));
    if (!found.isEmpty()) held.insert(QFile::decodeName(n), found.values());
  }
  return true;
}

QString WrittenFiles::runRecordRefusal(const QString& runRecord) const {
  Entries last;
  const QString why = readRecordFile(m_folder, runRecord, kRunFirstLine, last);
  return why.isEmpty() ? why : path(runRecord) + QStringLiteral(": ") + why;
}

WrittenFiles::RunEnd WrittenFiles::endRun(const QString& runRecord, bool removeLast) {
  RunEnd end;
  const QString recordPath = path(runRecord);
  if (!m_folder.isOpen()) {
    end.failure = m_path + QStringLiteral(": not a folder that can be read");
    return end;
  }
  readRecord();
  Entries last;
  const QString damaged = readRecordFile(m_folder, runRecord, kRunFirstLine, last);
  if (!damaged.isEmpty()) {
    end.failure = recordPath + QStringLiteral(": ") + damaged;
    return end;
  }
  // This run's files: new ones (another file than the one there at the
  // start) that hold what the record of written files names.
  Entries run;
  QList<QByteArray> names;
  if (!m_folder.entryNames(names)) {
    end.failure = withSystemReason(m_path + QStringLiteral(": cannot be listed"), errno);
    return end;
  }
  for (const QByteArray& n : names) {
    const QString name = QFile::decodeName(n);
    struct stat st;
    Entry e;
    if (QFile::encodeName(name) != n || !plainName(name) || !m_folder.entryNamed(n, st) || !S_ISREG(st.st_mode) ||
        m_before.value(name, qMakePair(dev_t(), ino_t())) == qMakePair(st.st_dev, st.st_ino) ||
        !m_folder.measure(name, e.size, e.hash) || !m_entries.value(name).contains(e))
      continue;
    run[name] = {e};
  }
  // The last run's files that this one did not write, while they hold
  // the bytes both records name: the candidates to go.
  Entries kept;
  QStringList going;
  QHash<QString, Entry> holding;
  for (auto it = last.begin(); it != last.end(); ++it) {
    if (run.contains(it.key())) continue;
    Entry e;
    if (!m_folder.isRegular(it.key()) || !m_folder.measure(it.key(), e.size, e.hash) || !it.value().contains(e) ||
        !m_entries.value(it.key()).contains(e))
      continue;
    holding.insert(it.key(), e);
    kept[it.key()] = {e};
    if (!removeLast) continue;
    const QString unwritable = m_folder.refusalToReplace(it.key());
    if (unwritable.isEmpty())
      going << it.key();
    else
      end.kept.append({it.key(), unwritable});
  }
  going.sort();
  // Those that another file may still name stay, and what they name
  // stays with them.
  QHash<QString, QStringList> held;
  QString unread;
  if (!going.isEmpty() && !namesHeld(going, held, unread)) {
    for (const QString& name : going) end.kept.append({name, unread + QStringLiteral(" (it may name it)")});
    going.clear();
  }
  for (bool more = true; more;) {
    more = false;
    for (auto it = held.begin(); it != held.end(); ++it) {
      if (going.contains(it.key())) continue;
      for (const QString& name : it.value()) {
        if (!going.removeOne(name)) continue;
        end.kept.append({name, QStringLiteral("named by ") + it.key()});
        more = true;
      }
    }
  }
  for (const QString& name : going) {
    const Entry& e = holding[name];
    if (m_folder.removeRecorded(name, e.size, e.hash))
      kept.remove(name);
    else if (m_folder.exists(name)) {
      end.kept.append({name, withSystemReason(QStringLiteral("cannot be removed"), errno)});
    }
  }
  std::sort(end.kept.begin(), end.kept.end());
  for (auto it = kept.begin(); it != kept.end(); ++it) run.insert(it.key(), it.value());
  // The run's record, put in place as one step through the staging folder.
  const auto failed = [&](const QString& why) {
    end.failure = withSystemReason(recordPath + QStringLiteral(": ") + why, errno);
    return end;
  };
  if (!ensureStaging()) {
    end.failure = m_failure;
    return end;
  }
  m_staging.remove(kRunRecordNew);
  if (!m_staging.write(kRunRecordNew, recordText(kRunFirstLine, run)) ||
      !m_staging.renameOver(kRunRecordNew, m_folder, runRecord) || !m_folder.sync())
    return failed(QStringLiteral("cannot be written"));
  return end;
}

}  // namespace airport
}  // namespace wq
