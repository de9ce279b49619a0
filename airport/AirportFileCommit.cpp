#include "airport/AirportFileCommit.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "airport/AirportPath.h"
#include "spline/PlainTree.h"
#include "spline/RegularFile.h"
#include "spline/SplineXml.h"
#include "spline/XmlChildren.h"

namespace wq {
namespace airport {

namespace {

const QString kSideFolder = QStringLiteral("AirData");
const QString kLights = QStringLiteral("lights");
const QString kSaving = QStringLiteral(".saving-");
const int kRandomPart = 6;
const QString kFiles = QStringLiteral("files");
const QString kJournal = QStringLiteral("save");
const QString kJournalNew = QStringLiteral("save.new");
// The journal's place beside its staging folder while the folder is made
// and removed: "<staging folder>.save".
const QString kBeside = QStringLiteral(".save");
const QString kBackup = QStringLiteral("old-");
const QByteArray kJournalHead = "wq airport save 2";
// Some 100 bytes a side file: room for a hundred thousand of them.
constexpr qint64 kMaxJournalBytes = qint64(16) << 20;

// ---- the journal ------------------------------------------------------------------

QByteArray encoded(const QString& name) { return name.toUtf8().toPercentEncoding(); }

QByteArray fileText(const SaveJournal::File& f) { return QByteArray::number(f.size) + ' ' + f.hash; }

bool parseSize(const QByteArray& text, qint64& size) {
  // Written as the plain decimal: "07" is no size of a journal's.
  if (text.isEmpty() || text.size() > 18 || (text.size() > 1 && text.startsWith('0'))) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  size = text.toLongLong();
  return true;
}

bool parseHash(const QByteArray& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name as journalText encodes it, and only so.
bool parseName(const QByteArray& text, QString& name) {
  const QByteArray bytes = QByteArray::fromPercentEncoding(text);
  name = QString::fromUtf8(bytes);
  return !name.isEmpty() && !name.contains(QChar(0)) && name.toUtf8() == bytes && encoded(name) == text;
}

// "<size> <hash>" and, when named, " <name>".
bool parseFile(const QByteArray& value, SaveJournal::File& f, bool named) {
  const QList<QByteArray> parts = value.split(' ');
  if (parts.size() != (named ? 3 : 2) || !parseSize(parts[0], f.size) || !parseHash(parts[1])) return false;
  f.hash = parts[1];
  return !named || parseName(parts[2], f.path);
}

// ---- names ------------------------------------------------------------------------

// The main file's name of a staging folder's name, or empty when the name
// is no staging folder's.
QString stagingOwner(const QString& entry) {
  const int at = entry.size() - kRandomPart - kSaving.size();
  if (!entry.startsWith(QLatin1Char('.')) || at < 2 || entry.mid(at, kSaving.size()) != kSaving) return QString();
  return entry.mid(1, at - 1);
}

QString dirOf(const QString& relative) {
  const int slash = relative.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : relative.left(slash);
}
QString leafOf(const QString& relative) { return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1); }

// A side file that a save writes, as relative names it: "AirData/<name>.xml"
// directly in the side folder and inside the folder; else null.
QString saveSideFile(const QString& folder, const QString& relative) {
  QString rel = relative;
  rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
  rel = QDir::cleanPath(rel);
  if (!rel.startsWith(kSideFolder + QLatin1Char('/')) || rel.indexOf(QLatin1Char('/'), kSideFolder.size() + 1) >= 0)
    return QString();
  return sideFilePath(folder, rel, {QStringLiteral("xml")}).isNull() ? QString() : rel;
}

// ---- the side files main files name ---------------------------------------------------

const QString kFilename = QStringLiteral("filename");

// The "filename" texts that the reader follows from the root: sections
// and routes, objects, runways' strips and lights.
template <class Node>
void namedFiles(const Node& root, QStringList& out) {
  const auto take = [&](const Node& e) {
    if (!e.isNull() && e.hasAttribute(kFilename)) out << e.attribute(kFilename);
  };
  for (const char* tag : {"Parkings", "Airplane_rout", "Car_rout", "Lights", "Tracks", "PortPoints", "Labels",
                          "Airfields", "BPWs"})
    take(root.firstChildElement(QLatin1String(tag)));
  wq::xml::forEachChildElement(root.firstChildElement(QStringLiteral("Objects")), take);
  wq::xml::forEachChildElement(root.firstChildElement(QStringLiteral("Runways")), [&](const Node& runway) {
    take(runway.firstChildElement(QStringLiteral("Strip")));
    take(runway.firstChildElement(QStringLiteral("Lights")));
  });
}

// The side files that an airport main file of these bytes names, as its
// "filename" texts; none when the bytes are no airport file.
QStringList sideFilesNamedIn(const QByteArray& bytes) {
  QStringList out;
  // A main file of one piece names none (its overlays' pictures aside): no
  // need to parse it.
  if (!bytes.contains(QFile::encodeName(kFilename)) || !bytes.contains(QFile::encodeName(kSideFolder))) return out;
  wq::xml::PlainTree tree;
  if (tree.parse(bytes)) {
    const wq::xml::PlainNode root = tree.firstElementNamed(QStringLiteral("Airport"));
    if (!root.isNull()) namedFiles(root, out);
    return out;
  }
  QDomDocument doc;
  if (!wq::xml::parseDocument(doc, bytes)) return out;
  const QDomElement root = doc.elementsByTagName(QStringLiteral("Airport")).item(0).toElement();
  if (!root.isNull()) namedFiles(root, out);
  return out;
}

QString placeIn(const CheckedFolder& folder, const QString& relative) {
  QString rel = relative;
  rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return placeOf(folder.path() + QLatin1Char('/') + rel);
}

// The places that the airport main files of the folder name (XML files of
// the folder itself whose root is an airport), but for the main file of
// that name.  Links are left out: they lead to a file of the folder, or
// to none of its airports.
QSet<QString> namedByMainFiles(const CheckedFolder& folder, const QString& except) {
  QSet<QString> named;
  for (const QString& entry : folder.entries()) {
    if (entry == except || !entry.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) || !folder.isRegular(entry))
      continue;
    QByteArray bytes;
    if (folder.read(entry, bytes) != FileRead::Ok) continue;
    for (const QString& rel : sideFilesNamedIn(bytes)) named.insert(placeIn(folder, rel));
  }
  return named;
}

// The size and SHA-256 of the main file of that name (through a link).
bool mainIdentity(const CheckedFolder& folder, const QString& name, SaveJournal::File& f) {
  return folder.measure(name, f.size, f.hash, true);
}

// The folders below the airport's folder that side files go into, each
// opened once.
class Folders {
 public:
  explicit Folders(const CheckedFolder& root) : m_root(root) {}
  const CheckedFolder& at(const QString& relative, bool make = false, QStringList* made = nullptr) {
    auto it = m_open.find(relative);
    if (it == m_open.end() || (!it->second.isOpen() && make))
      it = m_open.insert_or_assign(relative, m_root.folderInside(relative, nullptr, make, made)).first;
    return it->second;
  }

 private:
  const CheckedFolder& m_root;
  std::map<QString, CheckedFolder> m_open;
};

// Removes the side file a journal names while it holds the bytes the
// journal recorded and nothing named names it.
void removeRecordedSideFile(const CheckedFolder& folder, Folders& folders, const SaveJournal::File& f,
                            const QSet<QString>& named) {
  const QString rel = saveSideFile(folder.path(), f.path);
  if (rel.isNull() || named.contains(placeIn(folder, rel))) return;
  folders.at(dirOf(rel)).removeRecorded(leafOf(rel), f.size, f.hash);
}

// Removes a staging folder of a save (one that is gone already when
// staging is not open): what it holds, then the folder, then its journal,
// which waits beside the folder meanwhile, so that a removal stopped half
// way never leaves the folder without a journal that proves it a save's.
void removeStaging(const CheckedFolder& folder, const QString& name, const CheckedFolder& staging) {
  for (const QString& entry : staging.entries())
    if (entry != kJournal) staging.removeTree(entry);
  if (staging.exists(kJournal) && !staging.renameNoReplace(kJournal, folder, name + kBeside)) return;
  if (!staging.isOpen() || folder.removeFolder(name)) folder.remove(name + kBeside);
}

// What saves stopped before their end left in the folder.  Only staging
// folders whose lock is free are looked at, and of them only those with a
// whole journal of a main file that is there as the journal names it (the
// one the save replaced or the one it committed) are removed, with the
// side files their journals prove the saves put there and no airport of
// the folder names.  A journal beside a staging folder, or beside the
// place of one (a save stopped while making or removing it), speaks for it
// as one inside it does; an empty folder without one stays.  The staging
// folders of committed saves whose light-type file is still staged are
// kept, locked, in pending.
void removeStoppedSaves(const CheckedFolder& folder, std::vector<CheckedFolder>& pending, QStringList& pendingNames) {
  Folders sides(folder);
  QSet<QString> named;
  bool namedKnown = false;
  QSet<QString> seen;
  for (const QString& found : folder.entries()) {
    const QString entry = found.endsWith(kBeside) ? found.chopped(kBeside.size()) : found;
    const QString owner = stagingOwner(entry);
    if (owner.isEmpty() || seen.contains(entry)) continue;
    seen.insert(entry);
    struct stat st;
    const bool there = folder.entry(entry, st);
    if (there && !S_ISDIR(st.st_mode)) continue;
    CheckedFolder staging = there ? folder.folder(entry) : CheckedFolder();
    if (there && (!staging.isOpen() || !staging.lock(CheckedFolder::Lock::Exclusive, false))) continue;
    QByteArray bytes;
    FileRead read = there ? staging.read(kJournal, bytes, kMaxJournalBytes) : FileRead::Missing;
    if (read == FileRead::Missing) read = folder.read(entry + kBeside, bytes, kMaxJournalBytes);
    SaveJournal j;
    if (read != FileRead::Ok || !parseJournal(bytes, j) || j.main != owner) continue;
    SaveJournal::File now;
    const bool mainThere = mainIdentity(folder, owner, now);
    const bool isNew = j.hasNew && mainThere && now == j.fresh;
    const bool isOld = j.hasOld ? mainThere && now == j.old : !folder.exists(owner);
    if (!isNew && !isOld) continue;
    if (!namedKnown) named = namedByMainFiles(folder, QString());
    namedKnown = true;
    for (const SaveJournal::File& f : j.placed + j.removed) removeRecordedSideFile(folder, sides, f, named);
    const CheckedFolder files = staging.folder(kFiles);
    const bool committed = isNew && !(files.isOpen() && files.exists(owner));
    if (committed && files.isOpen() && files.isRegular(kLights)) {
      pending.push_back(std::move(staging));
      pendingNames << entry;
      continue;
    }
    removeStaging(folder, entry, staging);
  }
}

// The staged tree below folder: its folders and files, relative.
void stagedTree(const CheckedFolder& folder, const QString& prefix, QStringList& folders, QStringList& files,
                int depth = 0) {
  for (const QString& entry : folder.entries()) {
    const QString rel = prefix.isEmpty() ? entry : prefix + QLatin1Char('/') + entry;
    struct stat st;
    if (!folder.entry(entry, st)) continue;
    if (S_ISDIR(st.st_mode) && depth < 8) {
      folders << rel;
      stagedTree(folder.folder(entry), rel, folders, files, depth + 1);
    } else {
      files << rel;
    }
  }
}

bool sameFolder(const CheckedFolder& a, const CheckedFolder& b) {
  struct stat sa, sb;
  return a.isOpen() && b.isOpen() && ::fstat(a.descriptor(), &sa) == 0 && ::fstat(b.descriptor(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// ---- the journal ------------------------------------------------------------------

QByteArray journalText(const SaveJournal& j) {
  QByteArray text = kJournalHead + '\n';
  text += "main " + encoded(j.main) + '\n';
  text += "old " + (j.hasOld ? fileText(j.old) : QByteArray("none")) + '\n';
  if (j.hasNew) text += "new " + fileText(j.fresh) + '\n';
  for (const SaveJournal::File& f : j.placed) text += "placed " + fileText(f) + ' ' + encoded(f.path) + '\n';
  for (const SaveJournal::File& f : j.removed) text += "removed " + fileText(f) + ' ' + encoded(f.path) + '\n';
  return text + "end\n";
}

bool parseJournal(const QByteArray& bytes, SaveJournal& j) {
  j = SaveJournal();
  const QList<QByteArray> lines = bytes.split('\n');
  // The head, "main", "old", the other lines, "end" and nothing after its
  // line end.
  const int n = lines.size();
  if (n < 5 || lines.first() != kJournalHead || lines.at(n - 2) != "end" || !lines.last().isEmpty()) return false;
  for (int i = 1; i + 2 < n; ++i) {
    const QByteArray& line = lines[i];
    const int space = line.indexOf(' ');
    if (space < 0) return false;
    const QByteArray key = line.left(space), value = line.mid(space + 1);
    if (i == 1) {
      if (key != "main" || !parseName(value, j.main) || j.main.contains(QLatin1Char('/')) ||
          j.main == QLatin1String(".") || j.main == QLatin1String(".."))
        return false;
    } else if (i == 2) {
      if (key != "old") return false;
      j.hasOld = value != "none";
      if (j.hasOld && !parseFile(value, j.old, false)) return false;
    } else if (i == 3 && key == "new") {
      if (!parseFile(value, j.fresh, false)) return false;
      j.hasNew = true;
    } else if (key == "placed" || key == "removed") {
      SaveJournal::File f;
      if (!parseFile(value, f, true)) return false;
      (key == "placed" ? j.placed : j.removed) << f;
    } else {
      return false;
    }
  }
  return true;
}

// ---- places -----------------------------------------------------------------------

QString placeOf(const QString& path) {
  const QFileInfo info(path);
  const QString real = QFileInfo(info.absolutePath()).canonicalFilePath();
  return (real.isEmpty() ? QDir::cleanPath(info.absolutePath()) : real) + QLatin1Char('/') + info.fileName();
}

// ---- a save -----------------------------------------------------------------------

SaveFolder::~SaveFolder() {
  if (!m_done && m_staging.isOpen()) removeOwnStaging();
}

void SaveFolder::removeOwnStaging() {
  m_files = CheckedFolder();
  removeStaging(m_folder, m_stagingName, m_staging);
  m_staging = CheckedFolder();
}

bool SaveFolder::begin(const QString& folder, const QString& mainName, QString& error) {
  m_mainName = mainName;
  m_folder = CheckedFolder::open(folder);
  const auto fail = [&](const char* why) {
    error = folder + QStringLiteral(": ") + QLatin1String(why);
    return false;
  };
  if (!m_folder.isOpen()) return fail("cannot write in the folder");
  // Another save of the folder runs to its end first.
  if (!m_folder.lock(CheckedFolder::Lock::Exclusive, true)) return fail("cannot be locked for the save");
  removeStoppedSaves(m_folder, m_pending, m_pendingNames);

  // The journal comes first, beside the staging folder, and then moves into
  // it: the folder is never there without a journal that proves it a save's.
  m_journal.main = mainName;
  m_journal.hasOld = mainIdentity(m_folder, mainName, m_journal.old);
  m_stagingName = m_folder.makeTemporaryFolder(QLatin1Char('.') + mainName + kSaving, kBeside, journalText(m_journal));
  if (m_stagingName.isEmpty()) return fail("cannot write in the folder");
  m_staging = m_folder.folder(m_stagingName);
  m_staging.lock(CheckedFolder::Lock::Exclusive, false);
  if (!m_staging.isOpen() || !m_folder.renameNoReplace(m_stagingName + kBeside, m_staging, kJournal) ||
      !m_staging.sync())
    return fail("cannot write in the folder");
  m_files = m_staging.folder(kFiles, true);
  if (!m_files.isOpen()) return fail("cannot write in the folder");
  return true;
}

QString SaveFolder::staged() const { return m_files.reach(); }

bool SaveFolder::commit(const QStringList& kept, QString& error) {
  const QString folderPath = m_folder.path();
  const auto at = [&](const QString& rel) { return folderPath + QLatin1Char('/') + rel; };
  const auto refuse = [&](const QString& path, const QString& why) {
    error = path + QStringLiteral(": ") + why;
    return false;
  };

  // What there is to put in place: folders, side files, the main file and
  // the light-type file.  In a fixed order, so that the same save always
  // names the same refusal.
  QStringList folders, sides;
  stagedTree(m_files, QString(), folders, sides);
  sides.removeAll(m_mainName);
  sides.removeAll(kLights);
  folders.sort();
  sides.sort();

  // Every place is checked before anything changes.
  QString why;
  for (const QString& f : folders)
    // A folder is checked as the place of a file in it.
    if (writeTarget(folderPath, at(f) + QStringLiteral("/x"), &why).isNull()) return refuse(at(f), why);
  QSet<QString> named;
  for (const QString& s : sides) {
    if (writeTarget(folderPath, at(s), &why).isNull()) return refuse(at(s), why);
    const QFileInfo there(at(s));
    if (there.exists() || there.isSymLink()) return refuse(at(s), QStringLiteral("taken by another file since the save began"));
    named.insert(placeOf(at(s)));
  }
  struct Target {
    QString name;
    CheckedFolder parent;
    QString leaf;
    bool hadOld = false;
    mode_t mode = 0;
    QString backup;
  };
  std::vector<Target> targets;
  QSet<QString> places;
  for (const QString& name : {m_mainName, kLights}) {
    if (!m_files.exists(name)) continue;
    const QString real = writeTarget(folderPath, at(name), &why);
    if (real.isNull()) return refuse(at(name), why);
    // Two links to one file would have the later file win silently.
    if (places.contains(placeOf(real)))
      return refuse(at(name), QStringLiteral("another file of the save leads to the same file"));
    places.insert(placeOf(real));
    Target t;
    t.name = name;
    t.leaf = QFileInfo(real).fileName();
    const QString parentReal = QFileInfo(QFileInfo(real).absolutePath()).canonicalFilePath();
    if (!isInsideFolder(m_folder.realPath(), parentReal)) return refuse(at(name), QStringLiteral("leads out of the folder"));
    const QString& root = m_folder.realPath();
    t.parent = m_folder.folder(parentReal == root ? QString() : parentReal.mid(root == QLatin1String("/") ? 1 : root.size() + 1));
    if (!t.parent.isOpen()) return refuse(at(name), QStringLiteral("cannot be reached"));
    const QString refusal = t.parent.refusalToReplace(t.leaf);
    if (!refusal.isEmpty()) return refuse(at(name), refusal);
    struct stat st;
    t.hadOld = t.parent.entry(t.leaf, st);
    t.mode = st.st_mode & 07777;
    targets.push_back(std::move(t));
  }
  for (const QString& k : kept) named.insert(placeOf(k));
  // A copy of the main file beside it names the same side files.
  named.unite(namedByMainFiles(m_folder, m_mainName));

  // The old side files the replaced main file names; read before anything
  // changes.
  Folders targetFolders(m_folder);
  QByteArray old;
  if (!targets.empty() && targets.front().name == m_mainName && targets.front().hadOld)
    targets.front().parent.read(targets.front().leaf, old);
  m_journal.removed.clear();
  QSet<QString> removing;
  for (const QString& relative : sideFilesNamedIn(old)) {
    const QString rel = saveSideFile(folderPath, relative);
    if (rel.isNull() || named.contains(placeIn(m_folder, rel)) || removing.contains(rel)) continue;
    const CheckedFolder& parent = targetFolders.at(dirOf(rel));
    if (!parent.isRegular(leafOf(rel))) continue;
    if (parent.isWriteProtected(leafOf(rel))) return refuse(at(rel), QStringLiteral("write-protected"));
    SaveJournal::File f;
    f.path = rel;
    if (!parent.measure(leafOf(rel), f.size, f.hash)) return refuse(at(rel), QStringLiteral("cannot be read"));
    removing.insert(rel);
    m_journal.removed << f;
  }

  // The staged files and the journal reach the disk before anything names
  // them.
  Folders stagedFolders(m_files);
  m_journal.placed.clear();
  for (const QString& s : sides + QStringList{m_mainName, kLights}) {
    const CheckedFolder& parent = stagedFolders.at(dirOf(s));
    if (!parent.exists(leafOf(s))) continue;
    SaveJournal::File f;
    f.path = s;
    if (!parent.syncFile(leafOf(s)) || !parent.measure(leafOf(s), f.size, f.hash))
      return refuse(at(s), QStringLiteral("cannot be written to the disk"));
    if (s == m_mainName)
      m_journal.fresh = f;
    else if (s != kLights)
      m_journal.placed << f;
  }
  m_journal.fresh.path.clear();
  m_journal.hasNew = true;
  m_staging.remove(kJournalNew);
  if (!m_staging.write(kJournalNew, journalText(m_journal)) || !m_staging.renameOver(kJournalNew, m_staging, kJournal) ||
      !m_staging.sync())
    return refuse(folderPath, QStringLiteral("cannot write in the folder"));

  // The side files take their places, which nothing names yet.
  QStringList made, placed, used;
  const auto undo = [&] {
    for (const QString& p : placed) targetFolders.at(dirOf(p)).remove(leafOf(p));
    for (int i = made.size() - 1; i >= 0; --i) m_folder.folder(dirOf(made[i])).removeFolder(leafOf(made[i]));
  };
  for (const QString& f : folders) {
    if (!targetFolders.at(f, true, &made).isOpen()) {
      undo();
      return refuse(at(f), QStringLiteral("cannot be made"));
    }
  }
  for (const QString& s : sides) {
    if (!stagedFolders.at(dirOf(s)).renameNoReplace(leafOf(s), targetFolders.at(dirOf(s)), leafOf(s))) {
      undo();
      return refuse(at(s), QStringLiteral("cannot be put in place"));
    }
    placed << s;
    if (!used.contains(dirOf(s))) used << dirOf(s);
  }
  // Their names reach the disk before the main file names them; the
  // folders they went into are still where the main file finds them.
  QStringList synced = used;
  for (const QString& m : made)
    if (!synced.contains(dirOf(m))) synced << dirOf(m);
  for (const QString& f : synced) {
    if (!targetFolders.at(f).sync()) {
      undo();
      return refuse(f.isEmpty() ? folderPath : at(f), QStringLiteral("cannot be written to the disk"));
    }
  }
  for (const QString& f : used) {
    if (!sameFolder(targetFolders.at(f), m_folder.folderInside(f))) {
      undo();
      return refuse(at(f), QStringLiteral("changed while the save ran"));
    }
  }

  // The commit: the main file, then the light-type file.  Each old one
  // keeps a second name in the staging folder until the new ones stand,
  // so that a failure puts it back.
  const auto undoCommit = [&](size_t count) {
    bool restored = true;
    for (size_t i = count; i-- > 0;) {
      const Target& t = targets[i];
      if (!t.backup.isEmpty())
        restored = m_staging.renameOver(t.backup, t.parent, t.leaf) && restored;
      else if (!t.hadOld)
        restored = t.parent.remove(t.leaf) && restored;
      else
        restored = false;
    }
    return restored;
  };
  for (size_t i = 0; i < targets.size(); ++i) {
    Target& t = targets[i];
    if (t.hadOld && t.parent.link(t.leaf, m_staging, kBackup + t.name)) t.backup = kBackup + t.name;
    // A replaced file's permissions carry over.
    if (t.hadOld) ::fchmodat(m_files.descriptor(), QFile::encodeName(t.name).constData(), t.mode, 0);
    if (!m_files.renameOver(t.name, t.parent, t.leaf)) {
      // A main file in place that cannot be taken back is the new
      // airport's, with its light-type file still staged: the staging
      // folder stays for the open to find it.
      if (!undoCommit(i)) m_done = true;
      undo();
      return refuse(at(t.name), QStringLiteral("cannot be replaced"));
    }
  }
  for (const Target& t : targets) {
    if (!t.parent.sync()) {
      if (!undoCommit(targets.size())) m_done = true;
      undo();
      return refuse(t.parent.path(), QStringLiteral("cannot be written to the disk"));
    }
  }
  m_done = true;

  // The old side files are no longer named.
  for (const SaveJournal::File& f : m_journal.removed)
    targetFolders.at(dirOf(f.path)).removeRecorded(leafOf(f.path), f.size, f.hash);
  // The light-type files that stopped saves left staged yield to this
  // save's, and so do those of the main file this save replaced.
  const bool lights = std::any_of(targets.begin(), targets.end(), [](const Target& t) { return t.name == kLights; });
  for (size_t i = 0; i < m_pending.size(); ++i)
    if (lights || stagingOwner(m_pendingNames[i]) == m_mainName) removeStaging(m_folder, m_pendingNames[i], m_pending[i]);
  m_pending.clear();
  m_pendingNames.clear();
  removeOwnStaging();
  return true;
}

// ---- reading ----------------------------------------------------------------------

QString lightTypeFileFor(const QString& mainPath) {
  const QFileInfo info(mainPath);
  const QString beside = info.path() + QLatin1Char('/') + kLights;
  const CheckedFolder folder = CheckedFolder::open(info.path());
  SaveJournal::File main;
  bool measured = false;
  for (const QString& entry : folder.entries()) {
    if (stagingOwner(entry) != info.fileName()) continue;
    const CheckedFolder staging = folder.folder(entry);
    QByteArray bytes;
    SaveJournal j;
    if (staging.read(kJournal, bytes, kMaxJournalBytes) != FileRead::Ok || !parseJournal(bytes, j) ||
        j.main != info.fileName() || !j.hasNew)
      continue;
    // This save's main file is the one there, by its bytes, and its
    // light-type file is still staged.
    if (!measured && !mainIdentity(folder, info.fileName(), main)) return beside;
    measured = true;
    const CheckedFolder files = staging.folder(kFiles);
    if (main == j.fresh && !files.exists(info.fileName()) && files.isRegular(kLights))
      return folder.filePath(entry + QLatin1Char('/') + kFiles + QLatin1Char('/') + kLights);
  }
  return beside;
}

bool isStagedLightTypeFile(const QString& folder, const QString& path) {
  const QFileInfo info(path);
  const QFileInfo files(info.path());
  const QFileInfo staging(files.path());
  return info.fileName() == kLights && files.fileName() == kFiles && !stagingOwner(staging.fileName()).isEmpty() &&
         placeOf(staging.filePath()) == placeOf(folder + QLatin1Char('/') + staging.fileName());
}

ReadLock::ReadLock(const QString& folder) : m_folder(CheckedFolder::open(folder)) {
  m_folder.lock(CheckedFolder::Lock::Shared, true);
}

}  // namespace airport
}  // namespace wq
