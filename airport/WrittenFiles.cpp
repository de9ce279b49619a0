#include "airport/WrittenFiles.h"

#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "spline/RegularFile.h"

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
const QString kRecordNew = QStringLiteral(".wq_written.new");

// A name of a file in the folder itself, not the record's or a staging
// folder's.
bool plainName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..") && !name.startsWith(QLatin1String(".wq_written"));
}

// Removes a staging folder (one that is gone already when staging is not
// open): what it holds, then the folder, then its mark, which waits beside
// the folder meanwhile, so that a removal stopped half way never leaves the
// folder without a mark that proves it one of these.
void removeStagingFolder(const CheckedFolder& folder, const QString& name, const CheckedFolder& staging) {
  for (const QString& entry : staging.entries())
    if (entry != kMark) staging.removeTree(entry);
  if (staging.exists(kMark) && !staging.renameNoReplace(kMark, folder, name + kBeside)) return;
  if (!staging.isOpen() || folder.removeFolder(name))
    folder.removeRecorded(name + kBeside, kMarkText.size(), sha256Hex(kMarkText));
}

// Whether the file of that name holds the mark.
bool holdsMark(const CheckedFolder& folder, const QString& name) {
  QByteArray mark;
  return folder.read(name, mark, kMarkText.size()) == FileRead::Ok && mark == kMarkText;
}

}  // namespace

const char* const WrittenFiles::kRecord = ".wq_written";
const char* const WrittenFiles::kStagingPrefix = ".wq_written.staging-";

WrittenFiles::WrittenFiles(const QString& folder)
    : m_path(QFileInfo(folder.isEmpty() ? QStringLiteral(".") : folder).absoluteFilePath()),
      m_folder(CheckedFolder::open(m_path)) {
  readRecord();
}

WrittenFiles::~WrittenFiles() { removeStaging(); }

QString WrittenFiles::path(const QString& name) const { return m_path + QLatin1Char('/') + name; }

void WrittenFiles::readRecord() {
  m_entries.clear();
  m_refusal.clear();
  const QString record = path(QLatin1String(kRecord));
  const auto refuse = [&](const QString& why) { m_refusal = record + QStringLiteral(": ") + why; };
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
  if (m_folder.isWriteProtected(QLatin1String(kRecord))) {
    refuse(QStringLiteral("write-protected"));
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
  if (m_folder.isOpen()) return true;
  m_folder = CheckedFolder::open(m_path);
  if (m_folder.isOpen()) readRecord();
  return m_folder.isOpen();
}

QString WrittenFiles::refusalToWrite(const QString& name) {
  if (!m_refusal.isEmpty()) return m_refusal;
  const QString p = path(name);
  const auto refused = [&](const char* why) { return p + QStringLiteral(": ") + QLatin1String(why); };
  if (!plainName(name)) return refused("not a file these exports write");
  if (!m_folder.isOpen()) return QString();
  struct stat st;
  if (!m_folder.entry(name, st)) return errno == ENOENT ? QString() : refused("cannot be reached");
  if (S_ISLNK(st.st_mode)) return refused("a link, not a file these exports wrote");
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  if (m_folder.isWriteProtected(name)) return refused("write-protected");
  const QList<Entry> recorded = m_entries.value(name);
  Entry there;
  if (std::any_of(recorded.begin(), recorded.end(), [&](const Entry& e) { return e.size == st.st_size; }) &&
      m_folder.measure(name, there.size, there.hash) && recorded.contains(there))
    return QString();
  return refused("a file these exports did not write");
}

bool WrittenFiles::ensureStaging() {
  if (!m_stagingName.isEmpty()) return true;
  if (!ensureFolder()) return false;
  // The mark comes first, beside the folder, and then moves into it: the
  // folder is never there without a mark that proves it a staging folder
  // of these files, which the next commit removes when its run is gone.
  m_stagingName = m_folder.makeTemporaryFolder(QLatin1String(kStagingPrefix), kBeside, kMarkText);
  if (m_stagingName.isEmpty()) return false;
  m_staging = m_folder.folder(m_stagingName);
  if (!m_staging.isOpen() || !m_staging.lock(CheckedFolder::Lock::Exclusive, false) ||
      !m_folder.renameNoReplace(m_stagingName + kBeside, m_staging, kMark) || !m_staging.sync()) {
    removeStaging();
    return false;
  }
  m_new = m_staging.folder(kNew, true);
  if (!m_new.isOpen()) removeStaging();
  return m_new.isOpen();
}

// The descriptors stay open to the end: paths handed out through them
// then lead nowhere instead of to another folder under a reused number.
void WrittenFiles::removeStaging() {
  if (!m_stagingName.isEmpty() && m_staging.isOpen()) removeStagingFolder(m_folder, m_stagingName, m_staging);
  m_stagingName.clear();
}

// The staging folders that runs killed before their end left: those whose
// lock is free and that hold their mark.  A mark beside a staging folder,
// or beside the place of one (a run killed while making or removing it),
// speaks for it as one inside it does; an empty folder without one stays.
void WrittenFiles::removeStoppedRuns() {
  QSet<QString> seen;
  for (const QString& found : m_folder.entries()) {
    const QString entry = found.endsWith(kBeside) ? found.chopped(kBeside.size()) : found;
    if (!entry.startsWith(QLatin1String(kStagingPrefix)) || entry == m_stagingName || seen.contains(entry)) continue;
    seen.insert(entry);
    struct stat st;
    const bool there = m_folder.entry(entry, st);
    if (there && !S_ISDIR(st.st_mode)) continue;
    const CheckedFolder staging = there ? m_folder.folder(entry) : CheckedFolder();
    if (there && (!staging.isOpen() || !staging.lock(CheckedFolder::Lock::Exclusive, false))) continue;
    if ((there && holdsMark(staging, kMark)) || holdsMark(m_folder, entry + kBeside))
      removeStagingFolder(m_folder, entry, staging);
  }
}

bool WrittenFiles::stage(const QString& name, const QByteArray& bytes) {
  if (!plainName(name) || !ensureStaging()) return false;
  for (int i = m_staged.size() - 1; i >= 0; --i)
    if (m_staged[i].staged == name) m_staged.removeAt(i);
  m_new.remove(name);
  if (!m_new.write(name, bytes)) return false;
  m_staged.append(Staged{name, name, Entry{bytes.size(), sha256Hex(bytes)}});
  return true;
}

QString WrittenFiles::stagingPath() { return ensureStaging() ? m_new.reach() : QString(); }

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
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    m_folder.unlock();
    m_staged.clear();
    removeStaging();
    return false;
  };
  if (m_staged.isEmpty()) {
    removeStaging();
    return true;
  }
  if (!ensureStaging()) return fail(m_path + QStringLiteral(": cannot write in the folder"));
  // One commit into the folder at a time; the record as it is now.
  if (!m_folder.lock(CheckedFolder::Lock::Exclusive, true)) return fail(m_path + QStringLiteral(": cannot be locked"));
  readRecord();
  removeStoppedRuns();
  for (Staged& s : m_staged) {
    const QString why = refusalToWrite(s.name);
    if (!why.isEmpty()) return fail(why);
    if ((s.entry.size < 0 && !m_new.measure(s.staged, s.entry.size, s.entry.hash)) || !m_new.syncFile(s.staged))
      return fail(path(s.name) + QStringLiteral(": cannot be written"));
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
  // Old and new bytes alike while the files change.
  for (const Staged& s : m_staged)
    if (!m_entries[s.name].contains(s.entry)) m_entries[s.name].append(s.entry);
  if (!saveRecord()) return fail(path(QLatin1String(kRecord)) + QStringLiteral(": cannot be written"));

  // Each old file keeps a second name in the staging folder (or moves
  // there) until every new one stands, so that a failure puts it back.
  const CheckedFolder old = m_staging.folder(kOld, true);
  struct Done {
    QString name;
    bool hadOld = false;
    bool kept = false;
  };
  QList<Done> done;
  const auto undo = [&] {
    for (int i = done.size() - 1; i >= 0; --i) {
      if (done[i].kept)
        old.renameOver(done[i].name, m_folder, done[i].name);
      else if (!done[i].hadOld)
        m_folder.remove(done[i].name);
    }
  };
  for (const Staged& s : m_staged) {
    Done d;
    d.name = s.name;
    struct stat st;
    d.hadOld = m_folder.entry(s.name, st);
    if (d.hadOld) {
      d.kept = old.isOpen() &&
               (m_folder.link(s.name, old, s.name) || m_folder.renameOver(s.name, old, s.name));
      // A replaced file's permissions carry over.
      ::fchmodat(m_new.descriptor(), QFile::encodeName(s.staged).constData(), st.st_mode & 07777, 0);
    }
    if ((d.hadOld && !d.kept) || !m_new.renameOver(s.staged, m_folder, s.name)) {
      if (d.kept) done.append(d);
      undo();
      return fail(path(s.name) + QStringLiteral(": cannot be replaced"));
    }
    done.append(d);
  }
  // The renames last only once the folder is synced.
  if (!m_folder.sync()) {
    undo();
    return fail(m_path + QStringLiteral(": cannot be written to the disk"));
  }
  for (const Staged& s : m_staged) m_entries[s.name] = {s.entry};
  m_staged.clear();
  // The files stand; a record that keeps naming their old bytes as well
  // is still right.
  saveRecord();
  removeStaging();
  m_folder.unlock();
  return true;
}

}  // namespace airport
}  // namespace wq
