#include "airport/AirportFileCommit.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "airport/AirportPath.h"
#include "spline/PlainTree.h"
#include "spline/RegularFile.h"
#include "spline/ReplaceFiles.h"
#include "spline/XmlChildren.h"
#include "spline/SplineXml.h"

namespace wq {
namespace airport {

namespace {

const QString kSideFolder = QStringLiteral("AirData");
const QString kLights = QStringLiteral("lights");
const QString kSaving = QStringLiteral(".saving-");
const int kRandomPart = 6;  // QTemporaryDir's XXXXXX

QByteArray nameOf(const QString& path) { return QFile::encodeName(path); }

// What lies at the path itself (a link is not followed).
bool statOf(const QString& path, struct stat& st) { return ::lstat(nameOf(path).constData(), &st) == 0; }
bool present(const QString& path) {
  struct stat st;
  return statOf(path, st);
}
bool regularFile(const QString& path) {
  struct stat st;
  return statOf(path, st) && S_ISREG(st.st_mode);
}
bool realFolder(const QString& path) {
  struct stat st;
  return statOf(path, st) && S_ISDIR(st.st_mode);
}

// ---- the journal ------------------------------------------------------------------

const QString kJournal = QStringLiteral("save");
const QByteArray kJournalHead = "wq airport save";

// What a save writes before it puts anything in place.
struct Journal {
  quint64 device = 0, inode = 0;  // the staged main file: its rename keeps them
  QStringList placed;             // the side files it puts in place, relative to the folder
  QStringList removed;            // the old side files it removes after the commit
};

QByteArray journalText(const Journal& j) {
  QByteArray text = kJournalHead + '\n';
  text += "main " + QByteArray::number(j.device) + ' ' + QByteArray::number(j.inode) + '\n';
  for (const QString& p : j.placed) text += "placed " + p.toUtf8().toPercentEncoding() + '\n';
  for (const QString& r : j.removed) text += "removed " + r.toUtf8().toPercentEncoding() + '\n';
  return text + "end\n";
}

// False unless the staging folder holds a whole journal.
bool readJournal(const QString& staging, Journal& j) {
  QByteArray bytes;
  if (readRegularFile(staging + QLatin1Char('/') + kJournal, bytes) != FileRead::Ok) return false;
  const QList<QByteArray> lines = bytes.split('\n');
  // The head, the lines, "end" and nothing after its line end.
  if (lines.size() < 3 || lines.first() != kJournalHead || lines.at(lines.size() - 2) != "end" || !lines.last().isEmpty())
    return false;
  bool main = false;
  for (int i = 1; i + 2 < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const int space = line.indexOf(' ');
    if (space < 0) return false;
    const QByteArray key = line.left(space), value = line.mid(space + 1);
    if (key == "main" && !main) {
      const QList<QByteArray> numbers = value.split(' ');
      bool okDevice = false, okInode = false;
      if (numbers.size() != 2) return false;
      j.device = numbers[0].toULongLong(&okDevice);
      j.inode = numbers[1].toULongLong(&okInode);
      if (!okDevice || !okInode) return false;
      main = true;
    } else if (key == "placed" || key == "removed") {
      (key == "placed" ? j.placed : j.removed) << QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    } else {
      return false;
    }
  }
  return main;
}

bool writeJournal(const QString& staging, const Journal& j) {
  const QString path = staging + QLatin1Char('/') + kJournal;
  QFile file(path);
  const QByteArray text = journalText(j);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()) return false;
  file.close();
  return file.error() == QFileDevice::NoError && syncToDisk(path) && syncToDisk(staging);
}

// ---- names ------------------------------------------------------------------------

// The main file's name of a staging folder's name, or empty when the name
// is no staging folder's.
QString stagingOwner(const QString& entry) {
  const int at = entry.size() - kRandomPart - kSaving.size();
  if (!entry.startsWith(QLatin1Char('.')) || at < 2 || entry.mid(at, kSaving.size()) != kSaving) return QString();
  return entry.mid(1, at - 1);
}

// The target of a backup name ".<target>.old<8 hex digits>" that an
// interrupted replacement left, or empty.
QString backupTarget(const QString& entry) {
  static const QString old = QStringLiteral(".old");
  const int at = entry.size() - 8 - old.size();
  if (!entry.startsWith(QLatin1Char('.')) || at < 2 || entry.mid(at, old.size()) != old) return QString();
  for (const QChar c : entry.mid(at + old.size()))
    if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f'))) return QString();
  return entry.mid(1, at - 1);
}

// The path of a side file that a save writes, relative names it: an ".xml"
// file directly in the side folder, inside the folder; else null.
QString saveSideFile(const QString& folder, const QString& relative) {
  QString rel = relative;
  rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
  rel = QDir::cleanPath(rel);
  if (!rel.startsWith(kSideFolder + QLatin1Char('/')) || rel.indexOf(QLatin1Char('/'), kSideFolder.size() + 1) >= 0)
    return QString();
  return sideFilePath(folder, rel, {QStringLiteral("xml")});
}

// ---- the side files a main file names ----------------------------------------------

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

// The side files that the main file at path names, as its "filename"
// texts; none when it is no airport file that can be read.
QStringList sideFilesNamedBy(const QString& path) {
  QByteArray bytes;
  QStringList out;
  // A main file of one piece names none (its overlays' pictures aside): no
  // need to parse it.
  if (readRegularFile(path, bytes) != FileRead::Ok || !bytes.contains(nameOf(kFilename)) ||
      !bytes.contains(nameOf(kSideFolder)))
    return out;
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

// ---- leftovers ----------------------------------------------------------------------

// An old file that a replacement kept under a backup name goes once its
// target is there again, or once no main file names the target any more
// (a backup of a file still named but gone may be the only copy left);
// named: the places named now, none to go by the target alone.
void removeBackup(const QString& folder, const QString& entry, const QSet<QString>* named) {
  const QString path = folder + QLatin1Char('/') + entry;
  const QString target = folder + QLatin1Char('/') + backupTarget(entry);
  if (regularFile(path) && (present(target) || (named && !named->contains(placeOf(target)))))
    ::unlink(nameOf(path).constData());
}

// What saves stopped before their end left in the folder: their staging
// folders, the side files they put in place that no main file names, the
// old side files they did not remove, backups of the main file, the
// light-type file and side files.  keep: places never removed, besides
// those each staging folder's main file names now.
void removeLeftovers(const QString& folder, const QString& mainName, const QString& ownStaging,
                     const QSet<QString>& keep) {
  const QString own = placeOf(ownStaging);
  const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
  for (const QString& entry : QDir(folder).entryList(all)) {
    const QString path = folder + QLatin1Char('/') + entry;
    const QString owner = stagingOwner(entry);
    if (!owner.isEmpty() && realFolder(path) && placeOf(path) != own) {
      Journal j;
      if (readJournal(path, j)) {
        QSet<QString> named = keep;
        if (owner != mainName)
          for (const QString& rel : sideFilesNamedBy(folder + QLatin1Char('/') + owner))
            named.insert(placeOf(folder + QLatin1Char('/') + rel));
        // A side file put in place has left the staging folder.
        QStringList candidates;
        for (const QString& rel : j.placed) {
          const QString staged = saveSideFile(stagedFiles(path), rel);
          if (!staged.isNull() && !present(staged)) candidates << rel;
        }
        candidates << j.removed;
        for (const QString& rel : candidates) {
          const QString side = saveSideFile(folder, rel);
          if (!side.isNull() && !named.contains(placeOf(side)) && regularFile(side)) ::unlink(nameOf(side).constData());
        }
      }
      QDir(path).removeRecursively();
    } else {
      const QString target = backupTarget(entry);
      if (target == mainName || target == kLights) removeBackup(folder, entry, nullptr);
    }
  }
  const QString side = folder + QLatin1Char('/') + kSideFolder;
  if (!QFileInfo(side).isDir()) return;
  for (const QString& entry : QDir(side).entryList(all))
    if (backupTarget(entry).endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)) removeBackup(side, entry, &keep);
}

// Renames from to to unless something is at to already.
bool renameNoReplace(const QString& from, const QString& to) {
  const QByteArray f = nameOf(from), t = nameOf(to);
  if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: a second name, then the staged one goes.
  if (::link(f.constData(), t.constData()) != 0) return false;
  ::unlink(f.constData());
  return true;
}

}  // namespace

QString placeOf(const QString& path) {
  const QFileInfo info(path);
  const QString real = QFileInfo(info.absolutePath()).canonicalFilePath();
  return (real.isEmpty() ? QDir::cleanPath(info.absolutePath()) : real) + QLatin1Char('/') + info.fileName();
}

QString stagingTemplate(const QString& folder, const QString& mainName) {
  return folder + QStringLiteral("/.") + mainName + kSaving + QString(kRandomPart, QLatin1Char('X'));
}

QString stagedFiles(const QString& staging) { return staging + QStringLiteral("/files"); }

bool commitSave(const SaveCommit& c, QString& error) {
  const QString staged = stagedFiles(c.staging);
  const QString lightsStaged = staged + QLatin1Char('/') + kLights;
  const QString mainStaged = staged + QLatin1Char('/') + c.mainName;
  const auto at = [&](const QString& rel) { return c.folder + QLatin1Char('/') + rel; };
  const auto refuse = [&](const QString& path, const QString& why) {
    error = path + QStringLiteral(": ") + why;
    return false;
  };

  // What there is to put in place: folders, side files, the main file and
  // the light-type file.  In a fixed order, so that the same save always
  // names the same refusal.
  QStringList folders, sides;
  QDirIterator it(staged, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString rel = QDir(staged).relativeFilePath(it.next());
    if (it.fileInfo().isDir())
      folders << rel;
    else if (rel != c.mainName && rel != kLights)
      sides << rel;
  }
  folders.sort();
  sides.sort();

  // Every place is checked before anything changes.
  QString why;
  for (const QString& f : folders)
    // A folder is checked as the place of a file in it.
    if (writeTarget(c.folder, at(f) + QStringLiteral("/x"), &why).isNull()) return refuse(at(f), why);
  QSet<QString> named;
  for (const QString& s : sides) {
    if (writeTarget(c.folder, at(s), &why).isNull()) return refuse(at(s), why);
    if (present(at(s))) return refuse(at(s), QStringLiteral("taken by another file since the save began"));
    named.insert(placeOf(at(s)));
  }
  QList<QPair<QString, QString>> replaced;
  QSet<QString> places;
  for (const QString& name : {c.mainName, kLights}) {
    const QString from = staged + QLatin1Char('/') + name;
    if (!present(from)) continue;
    const QString target = writeTarget(c.folder, at(name), &why);
    if (target.isNull()) return refuse(at(name), why);
    // Two links to one file would have the later file win silently.
    if (places.contains(placeOf(target)))
      return refuse(at(name), QStringLiteral("another file of the save leads to the same file"));
    places.insert(placeOf(target));
    replaced.append({from, target});
  }
  for (const QString& k : c.kept) named.insert(placeOf(k));
  QStringList removals, removed;
  // The files the old main file names; read before anything changes.
  for (const QString& rel : sideFilesNamedBy(at(c.mainName))) {
    const QString path = saveSideFile(c.folder, rel);
    if (path.isNull() || named.contains(placeOf(path)) || !regularFile(path) || removals.contains(path)) continue;
    if (wq::isWriteProtected(path)) return refuse(path, QStringLiteral("write-protected"));
    removals << path;
    removed << QDir::cleanPath(QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/')));
  }

  // The side files and the journal reach the disk before anything names
  // them.
  for (const QString& s : sides)
    if (!syncToDisk(staged + QLatin1Char('/') + s)) return refuse(at(s), QStringLiteral("cannot be written to the disk"));
  Journal journal;
  struct stat st;
  if (!statOf(mainStaged, st)) return refuse(at(c.mainName), QStringLiteral("cannot be written"));
  journal.device = st.st_dev;
  journal.inode = st.st_ino;
  journal.placed = sides;
  journal.removed = removed;
  if (!writeJournal(c.staging, journal)) return refuse(c.folder, QStringLiteral("cannot write in the folder"));

  // The side files take their places, which nothing names yet.
  QStringList made, placed;
  const auto undo = [&] {
    for (const QString& p : placed) ::unlink(nameOf(p).constData());
    for (int i = made.size() - 1; i >= 0; --i) QDir().rmdir(made[i]);
  };
  for (const QString& f : folders) {
    if (present(at(f))) continue;
    if (!QDir().mkdir(at(f))) {
      undo();
      return refuse(at(f), QStringLiteral("cannot be made"));
    }
    made << at(f);
  }
  QStringList synced;
  for (const QString& s : sides) {
    if (!renameNoReplace(staged + QLatin1Char('/') + s, at(s))) {
      undo();
      return refuse(at(s), QStringLiteral("cannot be put in place"));
    }
    placed << at(s);
    const QString folder = QFileInfo(at(s)).path();
    if (!synced.contains(folder)) synced << folder;
  }
  // Their names reach the disk before the main file names them.
  if (!made.isEmpty()) synced << c.folder;
  for (const QString& f : synced) {
    if (!syncToDisk(f)) {
      undo();
      return refuse(f, QStringLiteral("cannot be written to the disk"));
    }
  }

  // The commit: the main file, then the light-type file.
  if (!replaced.isEmpty() && !replaceTogether(replaced, {}, &error)) {
    undo();
    if (error.isEmpty()) error = c.folder + QStringLiteral(": the saved files cannot be put in place");
    return false;
  }

  // The old side files are no longer named.
  for (const QString& p : removals)
    if (regularFile(p)) ::unlink(nameOf(p).constData());
  removeLeftovers(c.folder, c.mainName, c.staging, named);
  return true;
}

QString lightTypeFileFor(const QString& mainPath) {
  const QFileInfo info(mainPath);
  const QString folder = info.path();
  const QString beside = folder + QLatin1Char('/') + kLights;
  struct stat main;
  if (::stat(nameOf(mainPath).constData(), &main) != 0) return beside;
  for (const QString& entry : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    const QString staging = folder + QLatin1Char('/') + entry;
    Journal j;
    if (stagingOwner(entry) != info.fileName() || !realFolder(staging) || !readJournal(staging, j)) continue;
    // This save's main file is the one there, and its light-type file is
    // still staged.
    const QString lights = stagedFiles(staging) + QLatin1Char('/') + kLights;
    if (j.device == quint64(main.st_dev) && j.inode == quint64(main.st_ino) &&
        !present(stagedFiles(staging) + QLatin1Char('/') + info.fileName()) && regularFile(lights))
      return lights;
  }
  return beside;
}

}  // namespace airport
}  // namespace wq
