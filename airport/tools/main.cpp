// wq_airport_run <airport folder> <output folder>
//
// Works the airport model end to end on a copy of the airport folder (its
// main file "Airport.xml", side files, light types and overlay pictures):
// opens it, saves it in one file and with side files and reads that back,
// exports KML (with the images file and the overlays' JPEG copies) and
// shapefiles, and draws the airport with its overlays into a PNG.  Prints
// one line per step, each failure with its reason, and one "skip" line for
// each file it refused to copy or read and for each overlay it left out of
// the KML (its picture missing or unreadable); exits with 1 when a step
// fails.  Every step reads only what this run wrote: a step whose input
// could not be written is not run.  The input is copied under its folder's
// shared lock, as an open reads an airport: a save into it puts no file in
// place meanwhile.  A folder this tool wrote is an input like any other:
// its marks and records are not copied.
//
// Runs into one output folder take turns: a run holds the output folder's
// lock from before its first change there to its end (the exports of the
// library into that folder wait for it too), so that each run's output is
// whole from its own input.  An input that is no folder makes nothing; a
// run that fails before it took anything of its input removes the folders
// it made on the way to its output folder again, while they are empty.
//
// The run replaces the folders "source", "single" and "separate" under the
// output folder.  It builds each in a staging folder of its own there
// (".wq_airport_run.staging-XXXXXX", which the next run removes when a run
// was killed) and then empties and refills the old one under that
// folder's lock, the lock an open of the folder and a run that reads it
// wait for, taken when the run took its turn: a reader of any folder of
// the output sees the old content whole or the new one.  The run takes all
// its locks at once in the order of the folders' device and inode numbers,
// so that runs that read each other's output never wait for each other
// for ever.  A save that fails leaves the old folder as it was.
//
// It refuses, with exit code 2 and before anything is removed, an output
// folder where one of them is the input folder, lies inside it or holds
// it, or is a folder the run did not make (one with entries but without
// the mark the run leaves in its folders), an output folder on a file
// system that takes no writes, an input that a run killed while it
// emptied or refilled it (or a folder above it) left half replaced, and
// names that the local 8-bit encoding cannot carry both ways.  A run
// killed while it empties or refills one of the folders it replaces
// leaves both its marks there: no open and no run reads that folder, or a
// folder inside it, until the next run into the output folder fills it
// anew.
//
// The output folder is opened once and checked; from then on every file
// the run reads back, writes, saves or removes there goes through that
// folder's descriptor and those of the folders it makes in it (the steps
// that take paths are given paths that lead through the descriptors): a
// folder swapped for a link or for another folder meanwhile is not
// followed, and the run goes on in the folders it checked.  A system that
// offers no paths through descriptors (no /proc) is refused with exit 2.
//
// The files it writes straight into the output folder (the KML, shapefile
// and drawing files and the JPEG copies) it writes only where nothing is or
// where the file is one it wrote, as its record of them beside them shows
// (size and hash); a link, a write-protected file or a file of the user's
// there is refused the same way, and every other file is left as it is.
// Their temporaries lie in a staging folder of the record, which the next
// run removes when a run was killed.  A run whose every step did its part
// removes what the last run wrote there and it did not write again (the
// images file and JPEG copies of an airport that had overlays), so that the
// folder holds the output of one run, as the record of written files
// allows it (see WrittenFiles::endRun): one it keeps gets a "keep" line.
// Files larger than the side-file limit are not copied (a "skip" line).
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <limits>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/AirportFileCommit.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "airport/WrittenFiles.h"
#include "scenery/BPW.h"
#include "spline/CheckedFolder.h"
#include "spline/RegularFile.h"
#include "spline/Shape.h"

namespace {

int failures = 0;

using wq::CheckedFolder;

// The mark the run leaves in every folder it makes: such a folder is the
// run's to replace.
const QString kMark = QStringLiteral(".wq_airport_run");

// The mark the run keeps in a folder it replaces in place from before it
// empties it until it is filled anew: opens of the folder, and runs that
// read it or a folder inside it, refuse it while it is there.
const QString kHalfMark = QLatin1String(wq::airport::kHalfReplacedMark);

// The folders the run replaces in the output folder.
const char* const kReplaced[] = {"source", "single", "separate"};

// The run's staging folder in the output folder, where it builds the
// folders it puts in place (".wq_airport_run.staging-XXXXXX"): proved the
// run's by the file in it (or beside it while it is made and removed),
// locked while its run lasts.
const QString kStagingPrefix = QStringLiteral(".wq_airport_run.staging-");
const CheckedFolder::StagingKind kStaging{[](const QString& name) { return name.startsWith(kStagingPrefix); },
                                          QStringLiteral(".wq_airport_run.staging"), QStringLiteral(".mark")};
const QByteArray kStagingProof = "a staging folder of wq_airport_run\n";

// The record of the files the last run wrote into the output folder.
const QString kRunRecord = QStringLiteral(".wq_written.wq_airport_run");

// Whether the entry is one of the run's marks, records or staging folders
// (or one of its record of written files), which a copy of a folder the
// run wrote leaves out.
bool runsOwn(const QString& name) {
  return name == kMark || name.startsWith(kMark + QLatin1Char('.')) ||
         name.startsWith(QLatin1String(wq::airport::WrittenFiles::kRecord));
}

void step(bool ok, const QString& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", qPrintable(what));
  std::fflush(stdout);
  if (!ok) ++failures;
}

void skip(const QString& what, const QString& why) {
  std::printf("skip %s: %s\n", qPrintable(what), qPrintable(why));
  std::fflush(stdout);
}

// The name exactly as the file system has it, or false when the local
// 8-bit encoding cannot carry it there and back (a name that is not
// UTF-8 under a UTF-8 locale).
bool decodedExactly(const QByteArray& name, QString& decoded) {
  decoded = QFile::decodeName(name);
  return QFile::encodeName(decoded) == name;
}

// Reports the entries of the folder whose names the local encoding cannot
// carry: the folder listing passes them over, and they cannot be copied.
void reportUncarriedNames(const QString& folder, const QString& relative) {
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return;
  QStringList names;
  while (const dirent* entry = ::readdir(dir)) {
    QString name;
    if (!decodedExactly(QByteArray(entry->d_name), name))
      names << (relative.isEmpty() ? name : relative + QLatin1Char('/') + name);
  }
  ::closedir(dir);
  names.sort();
  for (const QString& name : names) skip(name, QStringLiteral("a name that the local encoding cannot carry"));
}

// The path with its folders' links resolved (its last part as it stands),
// also for a path whose last folders do not exist yet.
QString realPlace(const QString& path) {
  const QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
  const QString parent = info.absolutePath();
  if (parent == info.absoluteFilePath()) return parent;
  const QString real = QFileInfo(parent).canonicalFilePath();
  return (real.isEmpty() ? realPlace(parent) : real) + QLatin1Char('/') + info.fileName();
}

// The folders of the output folder that the run replaces, as it found
// them when it took its turn: each one there opened and locked (the run
// goes on in that very folder, never in one that takes its name later),
// and the names of those that were folders it could not open.
struct Replaced {
  std::map<QString, CheckedFolder> locked;
  QStringList unreadable;
};

// Why the run may not replace the folder of that name in out (not open
// while the output folder does not exist): empty when it may.
QString refusalToReplace(const CheckedFolder& out, const QString& outPath, const QString& name,
                         const QString& inputReal, const Replaced& replaced) {
  const QString place = out.isOpen() && !out.realPath().isEmpty() ? out.realPath() + QLatin1Char('/') + name
                                                                 : realPlace(outPath + QLatin1Char('/') + name);
  if (wq::isInsideFolder(inputReal, place) || wq::isInsideFolder(place, inputReal))
    return QStringLiteral("is, holds or lies inside the input folder");
  if (replaced.unreadable.contains(name)) return QStringLiteral("cannot be read");
  struct stat st;
  if (!out.isOpen() || !out.entry(name, st)) return QString();
  if (S_ISLNK(st.st_mode)) return QStringLiteral("a link, not a folder this tool made");
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("not a folder this tool made");
  const auto found = replaced.locked.find(name);
  if (found == replaced.locked.end()) return QStringLiteral("cannot be read");
  const CheckedFolder& folder = found->second;
  if (!folder.entries().isEmpty() && !folder.isRegular(kMark))
    return QStringLiteral("a folder this tool did not make (remove it or choose another output folder)");
  return QString();
}

// A path that leads to the folder through its descriptor, wherever its
// own path leads meanwhile; empty where the system offers none.
QString through(const CheckedFolder& folder) {
  const QString reach = folder.reach();
  return reach.startsWith(QLatin1String("/proc/self/fd/")) ? reach : QString();
}

// The folders reached through descriptors and the paths they are shown by:
// messages of the steps name the folders as the user gave them.
QList<QPair<QString, QString>> shownAs;

QString shown(QString text) {
  for (const auto& folder : shownAs)
    if (!folder.first.isEmpty())
      text.replace(QRegularExpression(QRegularExpression::escape(folder.first) + QStringLiteral("(?![0-9])")),
                   folder.second);
  return text;
}

// The path of a file below the folder reached by reach and shown as shown,
// relative to it.
QString relativeTo(const QString& reach, const QString& shownPath, const QString& path) {
  if (path.startsWith(reach + QLatin1Char('/'))) return path.mid(reach.size() + 1);
  return QDir(shownPath).relativeFilePath(shown(path));
}

// The files of fixed names the run writes straight into the output folder.
const char* const kOutputFiles[] = {"airport.kml",   "airport_images.kml", "airport.png",
                                    "airport_p.shp", "airport_p.shx",      "airport_p.dbf",
                                    "airport_l.shp", "airport_l.shx",      "airport_l.dbf"};

// Copies a regular file (a link to one too) within the side-file size
// limit to a new file of that name in the folder to: Ok, the reason the
// file was not taken, or Failed when the copy could not be made (nothing is
// left of it then; why tells the system's reason).
wq::FileRead copyFile(const QString& from, const CheckedFolder& to, const QString& name, QString* why = nullptr) {
  const QFileInfo info(from);
  const CheckedFolder folder = CheckedFolder::open(info.path());
  wq::FileRead r = wq::FileRead::Failed;
  if (folder.isOpen())
    r = folder.copyFile(info.fileName(), to, name, CheckedFolder::CopyAs::New, true);
  else if (errno == ENOENT || errno == ENOTDIR)
    r = wq::FileRead::Missing;
  if (r == wq::FileRead::Failed && why) *why = wq::systemReason(errno);
  return r;
}

// The folder of that name in parent, made now and empty: a folder of that
// name that was there already, or that took the new one's place before it
// was opened, is no folder the run made (not open, errno EEXIST).
CheckedFolder madeFolder(const CheckedFolder& parent, const QString& name) {
  QStringList made;
  CheckedFolder folder = parent.folder(name, true, &made);
  if (!folder.isOpen()) return folder;
  if (made.isEmpty() || !folder.entries().isEmpty()) {
    errno = EEXIST;
    return CheckedFolder();
  }
  return folder;
}

// The folders below a folder the run made, each made and opened once (as
// madeFolder) and then reached through its descriptor.
class MadeFolders {
 public:
  explicit MadeFolders(const CheckedFolder& root) : m_root(root) {}
  // The folder at the relative path ("a/b"; empty for the root), made when
  // missing; null (errno telling why) when it cannot be made.
  const CheckedFolder* at(const QString& relative) {
    if (relative.isEmpty() || relative == QLatin1String(".")) return &m_root;
    const auto found = m_made.find(relative);
    if (found != m_made.end()) return &found->second;
    const CheckedFolder* parent = at(relative.section(QLatin1Char('/'), 0, -2));
    if (!parent) return nullptr;
    CheckedFolder folder = madeFolder(*parent, relative.section(QLatin1Char('/'), -1));
    if (!folder.isOpen()) return nullptr;
    return &m_made.emplace(relative, std::move(folder)).first->second;
  }

 private:
  const CheckedFolder& m_root;
  std::map<QString, CheckedFolder> m_made;
};

const QByteArray kMarkText = "made by wq_airport_run\n";
const QByteArray kHalfMarkText = "being replaced by wq_airport_run\n";

// A new folder of that name in the run's staging folder, holding the
// run's mark (which it keeps where it is put in place); not open, errno
// telling why, when it cannot be made.
CheckedFolder stagedFolder(const CheckedFolder& staging, const QString& name) {
  CheckedFolder folder = madeFolder(staging, name);
  if (folder.isOpen() && !folder.write(kMark, kMarkText)) return CheckedFolder();
  return folder;
}

// Moves the entries of from (its mark left out) into to; with keep, they
// stay in from, and to gets folders of its own and second names of the
// files (copies where the file system gives none), each folder synced
// once filled.  False, errno telling why, on the first that cannot go.
bool fillFrom(const CheckedFolder& from, const CheckedFolder& to, bool keep, int depth = 0) {
  constexpr int kMaxDepth = 64;
  for (const QString& entry : from.entries()) {
    if (depth == 0 && entry == kMark) continue;
    if (!keep) {
      if (!from.renameNoReplace(entry, to, entry)) return false;
      continue;
    }
    struct stat st;
    if (!from.entry(entry, st)) return false;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxDepth) {
        errno = ELOOP;
        return false;
      }
      const CheckedFolder below = from.folder(entry);
      const CheckedFolder made = madeFolder(to, entry);
      if (!below.isOpen() || !made.isOpen() || !fillFrom(below, made, true, depth + 1)) return false;
    } else if (!from.link(entry, to, entry) &&
               from.copyFile(entry, to, entry, CheckedFolder::CopyAs::Kept, false,
                             std::numeric_limits<qint64>::max()) != wq::FileRead::Ok) {
      return false;
    }
  }
  return !keep || to.sync();
}

// Puts what the staged folder holds (a folder of the staging folder) in
// the place of the folder of that name in out, as one change to anyone
// who reads that folder under its lock, as an open and the run's copy of
// its input do: into the folder there, which the run locked when it took
// its turn (emptied through its descriptor but for its marks, links
// removed, never followed, then filled, then let go), or, where there was
// none, as a new folder that takes the name whole (in one rename: nothing
// of it is there before).  The staged folder's entries move; with keep,
// they stay for the run to read on.  The run's mark stays to the end, and
// the half-replaced mark lies there, on the disk, from before the first
// removal until the folder is whole and on the disk: a run killed half
// way leaves a folder that no reader takes for an airport and that the
// next run takes as its own and fills anew.  Empty, or why it failed.
QString place(const CheckedFolder& out, const CheckedFolder& staging, const QString& name, const CheckedFolder& there,
              const CheckedFolder& staged, bool keep) {
  const auto failed = [&](const char* why) {
    return wq::withSystemReason(out.path() + QLatin1Char('/') + name + QStringLiteral(": ") + QLatin1String(why), errno);
  };
  if (!there.isOpen()) {
    QString whole = name;
    if (keep) {
      whole = name + QStringLiteral(".placed");
      const CheckedFolder copy = stagedFolder(staging, whole);
      if (!copy.isOpen() || !fillFrom(staged, copy, true)) return failed("cannot be emptied or made");
    }
    if (!staging.renameNoReplace(whole, out, name) || !out.sync()) return failed("cannot be emptied or made");
    return QString();
  }
  // The run's mark first, so that a folder holding the half-replaced mark
  // is always one the next run takes as its own.
  if (!there.isRegular(kMark) && (!there.write(kMark, kMarkText) || !there.sync()))
    return failed("cannot be emptied or made");
  if (!there.isRegular(kHalfMark) && (!there.write(kHalfMark, kHalfMarkText) || !there.sync()))
    return failed("cannot be emptied or made");
  for (const QString& entry : there.entries())
    if (entry != kMark && entry != kHalfMark && !there.removeTree(entry)) return failed("cannot be emptied or made");
  if (!fillFrom(staged, there, keep) || !there.sync()) return failed("cannot be written");
  if (!there.remove(kHalfMark) || !there.sync()) return failed("cannot be written");
  there.unlock();
  return QString();
}

// A copy of the folder tree in the folder source (the run's staged
// "source", shown as to): only regular files within the side-file size
// limit that lie inside it (links to them included) and its folders.
// Links that lead out of it or to folders, pipes, devices, sockets, larger
// files and names the local encoding cannot carry are left out and
// reported; the run's own marks and records are left out.  The number of
// files copied goes to copied; the result is empty, or why the copy
// failed.  (The output folder never lies inside the input: main refuses
// that.)
QString copyTree(const QString& from, const CheckedFolder& source, const QString& to, int& copied) {
  copied = 0;
  const QString root = QFileInfo(from).canonicalFilePath();
  if (root.isEmpty() || !QFileInfo(root).isDir()) return from + QStringLiteral(": not a folder");
  reportUncarriedNames(from, QString());
  MadeFolders folders(source);
  QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString src = it.next();
    const QString rel = QDir(from).relativeFilePath(src);
    const QStringList parts = rel.split(QLatin1Char('/'));
    if (std::any_of(parts.begin(), parts.end(), runsOwn)) continue;
    const QFileInfo info = it.fileInfo();
    const QString real = info.canonicalFilePath();
    if (info.isSymLink()) {
      if (real.isEmpty()) {
        skip(rel, QStringLiteral("a link to nothing"));
        continue;
      }
      if (!wq::isInsideFolder(root, real)) {
        skip(rel, QStringLiteral("a link that leads out of the airport folder"));
        continue;
      }
      if (info.isDir()) {
        skip(rel, QStringLiteral("a link to a folder"));
        continue;
      }
    }
    // Written through the folders' descriptors, made step by step.
    if (info.isDir()) {
      reportUncarriedNames(src, rel);
      if (!folders.at(rel))
        return wq::withSystemReason(to + QLatin1Char('/') + rel + QStringLiteral(": cannot be made"), errno);
      continue;
    }
    QString trouble;
    const QString up = parts.size() > 1 ? parts.mid(0, parts.size() - 1).join(QLatin1Char('/')) : QString();
    const CheckedFolder* parent = folders.at(up);
    if (!parent) return wq::withSystemReason(to + QLatin1Char('/') + up + QStringLiteral(": cannot be made"), errno);
    const wq::FileRead r = info.isFile() ? copyFile(src, *parent, parts.last(), &trouble) : wq::FileRead::NotRegular;
    if (r == wq::FileRead::Ok)
      ++copied;
    else if (r == wq::FileRead::Failed)
      return rel + QStringLiteral(": cannot be copied") + (trouble.isEmpty() ? QString() : QStringLiteral(": ") + trouble);
    else
      skip(rel, wq::fileReadText(r));
  }
  return QString();
}

// The files the open could not read, leaving out the values of the main
// file itself that it refused (a save writes those back as they were) and
// a light-type file that the input's open could not take either (the
// saves carry it as it stands).
int unreadSideFiles(const Airport& a, const QString& main, const Airport& input) {
  const auto isLights = [](const wq::airport::UnreadableFile& f) { return QFileInfo(f.path).fileName() == "lights"; };
  const bool inputLights = std::any_of(input.unreadableFiles.begin(), input.unreadableFiles.end(), isLights);
  int n = 0;
  for (const auto& f : a.unreadableFiles) n += f.path != main && !(inputLights && isLights(f));
  return n;
}

QString counts(const Airport& a) {
  return QStringLiteral("%1 runways, %2 lights, %3 stands, %4 tracks, %5 port points, %6 labels, %7 objects, "
                        "%8 airfields, %9 overlays, %10 light types")
      .arg(a.runways.size())
      .arg(a.lights.size())
      .arg(a.parkings.size())
      .arg(a.tracks.size())
      .arg(a.portPoints.size())
      .arg(a.labels.size())
      .arg(a.objects.size())
      .arg(a.airfields.size())
      .arg(a.images.size())
      .arg(a.lightTypes.size());
}

// The airport (with its overlays under it) drawn north up into a picture
// of the given width, 40 pixels of margin around the airport's box, at
// most as tall as it is wide.
QImage drawing(Airport& a, int width) {
  Point3d lo(1e300, 1e300, 0), hi(-1e300, -1e300, 0);
  a.boundingBox(lo, hi);
  for (const Label* l : a.labels) extendBounds(l->transform().Row3, lo, hi);
  const double w = std::max(hi.x - lo.x, 1.0), h = std::max(hi.y - lo.y, 1.0);
  // The longer side sets the scale: an airport that is all north-south
  // (a row of lights) gives a picture no taller than it is wide.
  const double scale = (width - 80) / std::max(w, h);
  QImage image(width, static_cast<int>(h * scale) + 80, QImage::Format_ARGB32);
  image.fill(QColor(236, 240, 228));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(40, image.height() - 40);
  p.scale(scale, -scale);
  p.translate(-lo.x, -lo.y);
  for (const BPW* b : a.images) {
    // Rows bottom-up.
    const QImage picture = b->image();
    if (picture.isNull()) continue;
    const Point3d nw = a.geoToLocal(b->pixelToGeo(0, 0, -1, -1));
    const Point3d se = a.geoToLocal(b->pixelToGeo(b->px - 1, b->py - 1, 1, 1));
    // The painter's y axis points north: the picture is drawn upside down
    // into the flipped frame, which shows it the right way up.
    p.drawImage(QRectF(nw.x, se.y, se.x - nw.x, nw.y - se.y), picture);
  }
  a.draw(&p);
  return image;
}

// Why the run may not write into the output folder (its path out, open
// in outFolder once it exists, the folders it replaces as the run found
// them): the message, or empty.
QString refusalOfOutput(const CheckedFolder& outFolder, const QString& out, const QString& inputReal,
                        const Replaced& replaced) {
  for (const char* name : kReplaced) {
    const QString why = refusalToReplace(outFolder, out, QLatin1String(name), inputReal, replaced);
    if (!why.isEmpty()) return out + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(": ") + why;
  }
  // A file system that takes no writes: nothing of the run can be made.
  for (QString at = out;; at = QFileInfo(at).path()) {
    if (!QFileInfo::exists(at) && QFileInfo(at).path() != at) continue;
    if (::access(QFile::encodeName(at).constData(), W_OK) != 0 && errno == EROFS)
      return out + QStringLiteral(": ") + wq::systemReason(EROFS) + QStringLiteral(" (choose another output folder)");
    break;
  }
  // Only the files this tool wrote are written over.
  const auto written = outFolder.isOpen() ? std::make_unique<wq::airport::WrittenFiles>(outFolder)
                                          : std::make_unique<wq::airport::WrittenFiles>(out);
  QStringList names;
  for (const char* name : kOutputFiles) names << QLatin1String(name);
  QString why = written->refusalToWrite(names);
  if (why.isEmpty() && outFolder.isOpen()) why = written->runRecordRefusal(kRunRecord);
  return why.isEmpty() ? why : why + QStringLiteral(" (remove it or choose another output folder)");
}

// The folders a run made on the way to its output folder, each held with
// the folder it lies in: a run that fails before it wrote anything there
// removes them again, when they are empty, and only those (never a folder
// that has taken the place of one meanwhile).
class MadePath {
 public:
  // The folder at path, its missing folders made one by one, the outermost
  // first, without following a link put in the place of one; not open,
  // errno telling why, when one cannot be made or opened.
  CheckedFolder make(const QString& path) {
    QStringList names;
    QString base = QDir::cleanPath(path);
    while (!QFileInfo::exists(base) && !QFileInfo(base).isSymLink() && QFileInfo(base).path() != base) {
      names.prepend(QFileInfo(base).fileName());
      base = QFileInfo(base).path();
    }
    CheckedFolder at = CheckedFolder::open(base);
    for (const QString& name : names) {
      if (!at.isOpen()) break;
      QStringList made;
      CheckedFolder next = at.folder(name, true, &made);
      if (!next.isOpen()) return CheckedFolder();
      struct stat st;
      if (!made.isEmpty() && ::fstat(next.descriptor(), &st) == 0)
        m_made.push_back(Made{at.folder(QString()), name, st.st_dev, st.st_ino});
      at = std::move(next);
    }
    return at;
  }
  // Removes the folders made, the innermost first, each while it is empty
  // and still the one made.
  void removeEmpty() {
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
      struct stat st;
      if (it->parent.entry(it->name, st) && st.st_dev == it->dev && st.st_ino == it->ino)
        it->parent.removeFolder(it->name);
    }
    m_made.clear();
  }

 private:
  struct Made {
    CheckedFolder parent;
    QString name;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Made> m_made;
};

// Whether the entry of that name in parent is the folder itself.
bool isEntry(const CheckedFolder& parent, const QString& name, const CheckedFolder& folder) {
  struct stat there, st;
  return parent.entry(name, there) && ::fstat(folder.descriptor(), &st) == 0 && there.st_dev == st.st_dev &&
         there.st_ino == st.st_ino;
}

// Whether the folder was removed while the run waited for its lock (a run
// before it failed and removed the folders it had made).
bool removedMeanwhile(const CheckedFolder& folder) {
  struct stat st;
  return ::fstat(folder.descriptor(), &st) == 0 && st.st_nlink == 0;
}

// The folders above the one at path (its real path) that a run replaces
// whole: those that hold the run's mark.
std::vector<CheckedFolder> replacedAbove(const QString& path) {
  std::vector<CheckedFolder> above;
  for (QString at = path, up = QFileInfo(at).path(); up != at; at = up, up = QFileInfo(at).path()) {
    CheckedFolder folder = CheckedFolder::open(up);
    if (folder.isRegular(kMark)) above.push_back(std::move(folder));
  }
  return above;
}

// Runs into one output folder take turns, and a run that reads a folder
// another run replaces waits for it: a run holds the output folder's
// exclusive lock to its end, the exclusive lock of each folder there that
// it replaces until that folder holds its new content (the lock an open
// of that folder waits for), and the input folder's shared lock while it
// copies it (a save into the input, or a run that replaces it, puts
// nothing in place meanwhile), with that of each folder above the input
// that a run replaces (above: a run that empties one of them empties the
// input too).  All of them are taken at once, in the order of the
// folders' device and inode numbers, so that runs that read each other's
// output folders never wait for each other for ever; one folder asked for
// twice is locked once (the run is refused).  Then they
// are looked at again: when the output folder was removed meanwhile (a run
// before this one failed and removed the folders it had made), or the
// input or a folder the run replaces is no longer the one at its place,
// the locks are let go and the caller takes its turn again (Moved).
// Refused, with why, when a lock the run needs cannot be taken.
enum class Turn { Taken, Moved, Refused };
Turn takeTurns(const CheckedFolder& out, const CheckedFolder& input, const QString& inputPath,
               const std::vector<CheckedFolder>& above, Replaced& replaced, QString& why) {
  replaced = Replaced();
  QStringList missing;
  for (const char* n : kReplaced) {
    const QString name = QLatin1String(n);
    struct stat st;
    if (!out.entry(name, st)) {
      if (errno == ENOENT) missing << name;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    CheckedFolder folder = out.folder(name);
    if (folder.isOpen())
      replaced.locked.emplace(name, std::move(folder));
    else
      replaced.unreadable << name;
  }
  QList<CheckedFolder::LockRequest> locks = {{&input, CheckedFolder::Lock::Shared, false},
                                             {&out, CheckedFolder::Lock::Exclusive, true}};
  for (const CheckedFolder& folder : above) locks.append({&folder, CheckedFolder::Lock::Shared, false});
  for (const auto& folder : replaced.locked) locks.append({&folder.second, CheckedFolder::Lock::Exclusive, true});
  const CheckedFolder* failed = nullptr;
  if (!CheckedFolder::lockInOrder(locks, &failed)) {
    why = wq::withSystemReason((failed ? failed->path() : out.path()) + QStringLiteral(": cannot be locked"), errno);
    return Turn::Refused;
  }
  bool settled = !removedMeanwhile(out);
  struct stat there, held;
  if (input.isOpen())
    settled = settled && ::stat(QFile::encodeName(inputPath).constData(), &there) == 0 &&
              ::fstat(input.descriptor(), &held) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino;
  for (const auto& folder : replaced.locked) settled = settled && isEntry(out, folder.first, folder.second);
  for (const QString& name : missing) settled = settled && !out.entry(name, there) && errno == ENOENT;
  if (settled) return Turn::Taken;
  for (const auto& lock : locks) lock.folder->unlock();
  replaced = Replaced();
  return Turn::Moved;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: wq_airport_run <airport folder> <output folder>\n");
    return 2;
  }
  QString inputArg, outArg;
  for (const auto& arg : {std::make_pair(argv[1], &inputArg), std::make_pair(argv[2], &outArg)}) {
    if (!decodedExactly(QByteArray(arg.first), *arg.second)) {
      std::fprintf(stderr, "wq_airport_run: %s: a name that the local encoding cannot carry\n", arg.first);
      return 2;
    }
  }
  const QString out = QDir(outArg).absolutePath();
  const QString source = out + QStringLiteral("/source");
  const QString input = QDir(inputArg).absolutePath();
  const auto refuse = [](const QString& why) {
    std::fprintf(stderr, "wq_airport_run: %s\n", QFile::encodeName(why).constData());
    return 2;
  };
  // Everything the run replaces is checked before anything is removed,
  // under the output folder's lock; an output folder the run makes is
  // checked before it is made too.  An input that is no folder that can be
  // read makes nothing.
  QString inputReal = QFileInfo(input).canonicalFilePath();
  if (inputReal.isEmpty()) inputReal = realPlace(input);
  CheckedFolder inputFolder;
  QString inputTrouble;
  const auto openInput = [&] {
    inputFolder = CheckedFolder::open(input);
    inputTrouble = inputFolder.isOpen() ? QString()
                   : errno == ENOENT || errno == ENOTDIR
                       ? input + QStringLiteral(": not a folder")
                       : wq::withSystemReason(input + QStringLiteral(": cannot be read"), errno);
  };
  openInput();
  const auto copyFailed = [&](const QString& why) {
    step(false, "copy of the airport folder in " + source + ": " + why);
    return 1;
  };
  // The folders above the input that a run replaces, read under their
  // locks with the input.
  std::vector<CheckedFolder> inputAbove;
  CheckedFolder outFolder;
  MadePath made;
  Replaced replaced;
  QString refused;
  int madeError = 0;
  bool taken = false;
  for (int attempt = 0; attempt < 100 && !taken; ++attempt) {
    outFolder = CheckedFolder::open(out);
    if (!outFolder.isOpen()) {
      refused = refusalOfOutput(outFolder, out, inputReal, Replaced());
      if (!refused.isEmpty()) return refuse(refused);
      if (!inputTrouble.isEmpty()) return copyFailed(inputTrouble);
      outFolder = made.make(out);
      if (!outFolder.isOpen()) {
        madeError = errno;
        break;
      }
    }
    if (through(outFolder).isEmpty()) {
      made.removeEmpty();
      return refuse(out + QStringLiteral(": cannot be reached through its descriptor (no /proc)"));
    }
    QString why;
    inputAbove = replacedAbove(inputReal);
    switch (takeTurns(outFolder, inputFolder, input, inputAbove, replaced, why)) {
      case Turn::Refused:
        made.removeEmpty();
        return refuse(why);
      case Turn::Taken:
        taken = true;
        break;
      case Turn::Moved:
        if (removedMeanwhile(outFolder)) outFolder = CheckedFolder();
        openInput();
        break;
    }
  }
  if (!taken && outFolder.isOpen()) {
    made.removeEmpty();
    return refuse(out + QStringLiteral(": its folders keep changing while the run waits for them"));
  }
  if (outFolder.isOpen()) {
    refused = refusalOfOutput(outFolder, out, inputReal, replaced);
    if (!refused.isEmpty()) {
      made.removeEmpty();
      return refuse(refused);
    }
  }
  // An input that a stopped run left half replaced, or that lies inside
  // such a folder, holds no airport whole: looked at under the input's
  // lock and those of the folders above it that a run replaces.
  if (inputFolder.isOpen()) {
    refused = wq::airport::halfReplaced(inputFolder, input);
    if (!refused.isEmpty()) {
      made.removeEmpty();
      return refuse(refused);
    }
  }
  shownAs << qMakePair(through(outFolder), out);
  // The run builds the folders it replaces in a staging folder of its own
  // and puts each in place whole; staging folders of runs killed before
  // their end go first.
  QString why;
  int files = 0;
  CheckedFolder staging, sourceFolder;
  QString stagingName;
  std::unique_ptr<wq::airport::WrittenFiles> runFiles;
  if (!outFolder.isOpen()) {
    why = wq::withSystemReason(out + QStringLiteral(": cannot be made"), madeError);
  } else if (!inputTrouble.isEmpty()) {
    why = inputTrouble;
  } else {
    outFolder.forEachStoppedStaging(kStaging, kStagingProof.size(),
                                    [&](const QString& name, CheckedFolder& stopped, const QByteArray& proof) {
                                      if (proof == kStagingProof) outFolder.removeStaging(kStaging, name, stopped);
                                    });
    runFiles = std::make_unique<wq::airport::WrittenFiles>(outFolder);
    runFiles->beginRun();
    stagingName = outFolder.makeStaging(kStaging, kStagingPrefix, kStagingProof, staging);
    if (!stagingName.isEmpty()) sourceFolder = stagedFolder(staging, QStringLiteral("source"));
    if (!sourceFolder.isOpen())
      why = wq::withSystemReason(source + QStringLiteral(": cannot be emptied or made"), errno);
    else
      why = copyTree(input, sourceFolder, source, files);
  }
  inputFolder.unlock();
  inputAbove.clear();
  if (why.isEmpty() && files == 0) why = QStringLiteral("nothing copied");
  // The copy takes the place of the old one; the run reads on in its own.
  if (why.isEmpty())
    why = place(outFolder, staging, QStringLiteral("source"), replaced.locked[QStringLiteral("source")], sourceFolder,
                true);
  const auto removeStaging = [&] {
    if (!stagingName.isEmpty()) outFolder.removeStaging(kStaging, stagingName, staging);
    stagingName.clear();
  };
  if (!why.isEmpty()) {
    // The copy did not take its place: its staging folder goes, and the
    // folders this run made on the way to its output folder go again when
    // nothing is in them.
    removeStaging();
    made.removeEmpty();
    return copyFailed(why);
  }
  step(true, "copy of the airport folder in " + source);
  // The files the last run wrote into the output folder and this one does
  // not write again go once every step has done its part.
  const auto finish = [&] {
    const wq::airport::WrittenFiles::RunEnd end = runFiles->endRun(kRunRecord, failures == 0);
    for (const auto& kept : end.kept) {
      std::printf("keep %s (an earlier run's): %s\n", qPrintable(kept.first), qPrintable(shown(kept.second)));
      std::fflush(stdout);
    }
    if (!end.failure.isEmpty()) step(false, QStringLiteral("record of the run's files: ") + shown(end.failure));
    removeStaging();
    return failures ? 1 : 0;
  };

  // The copy is read back through its folder's descriptor.
  const QString sourceReach = through(sourceFolder);
  shownAs.prepend(qMakePair(sourceReach, source));
  shownAs.prepend(qMakePair(sourceFolder.realPath(), source));
  Airport a;
  const bool opened = a.open(sourceReach + QStringLiteral("/Airport.xml"));
  step(opened, "open: " + (opened ? counts(a) : shown(a.fileError)));
  if (!opened) return finish();
  for (const auto& f : a.unreadableFiles)
    skip(relativeTo(sourceReach, source, f.path), shown(f.reason) + QStringLiteral(" (not read)"));
  // The saves below go into folders of their own, where the files not
  // read have no place: they are left out, as reported.
  a.leaveOutUnreadableFiles();
  // Overlay pictures are named relative to the airport's folder; only
  // those of the copy are read.  An overlay whose picture cannot be read
  // is left out of the KML, which is written without it.
  const QString sourceReal = QFileInfo(sourceReach).canonicalFilePath();
  QList<BPW*> withPictures;
  // The picture names as the input gives them, which the saves keep.
  QHash<const BPW*, QString> givenNames;
  for (BPW* b : a.images) {
    const QString named = b->fileName;
    givenNames.insert(b, named);
    if (QFileInfo(b->fileName).isRelative()) b->fileName = sourceReach + QLatin1Char('/') + b->fileName;
    const QFileInfo picture(b->fileName);
    QString trouble;
    if (named.isEmpty())
      trouble = QStringLiteral("it names no picture");
    else if (!picture.exists())
      trouble = QStringLiteral("its picture %1 is %2").arg(named, picture.isSymLink() ? "a link to nothing" : "missing");
    else if (!wq::isInsideFolder(sourceReal, picture.canonicalFilePath()))
      trouble = QStringLiteral("its picture %1 lies outside the airport folder (not read)").arg(named);
    else if (!wq::isRegularFile(b->fileName))
      trouble = QStringLiteral("its picture %1 is not a regular file (not read)").arg(named);
    else if (QString why; b->jpegCopy(&why).isEmpty())
      trouble = QStringLiteral("its picture %1 cannot be read as a picture: %2").arg(named, why);
    if (trouble.isEmpty()) {
      withPictures << b;
      continue;
    }
    skip("overlay " + b->name, "left out of the KML: " + trouble);
    b->fileName.clear();
  }

  // A save is an airport whole, as the input was: its overlays name their
  // pictures as the input did, and the pictures the run read go beside
  // it, so that the folder is an input of its own.  The save goes into a
  // folder the run made in its staging folder, through that folder's
  // descriptor (kept open in folder), and a whole save then takes the place
  // of the old one (a failed one leaves the old one as it was).
  const auto save = [&](const QString& name, bool separateFiles, CheckedFolder& folder) {
    folder = stagedFolder(staging, name);
    const QString at = out + QLatin1Char('/') + name;
    if (!folder.isOpen()) return wq::withSystemReason(at + QStringLiteral(": cannot be emptied or made"), errno);
    shownAs.prepend(qMakePair(through(folder), at));
    shownAs.prepend(qMakePair(folder.realPath(), at));
    MadeFolders folders(folder);
    // The overlays whose pictures lie beside this save, under the names the
    // input gives them; the others name the input's pictures from here.
    QSet<const BPW*> beside;
    for (const BPW* b : withPictures) {
      const QString given = QDir::cleanPath(givenNames.value(b));
      // Only a picture of the airport's own folder, and never in the place
      // of a file the save writes.
      if (!QFileInfo(given).isRelative() || given.startsWith(QLatin1String("../")) ||
          given.compare(QLatin1String("Airport.xml"), Qt::CaseInsensitive) == 0 ||
          given.compare(QLatin1String("lights"), Qt::CaseInsensitive) == 0 ||
          given.startsWith(QLatin1String("AirData/"), Qt::CaseInsensitive) || runsOwn(given.section('/', 0, 0)))
        continue;
      const QString up = given.section('/', 0, -2);
      const QString leaf = given.section('/', -1);
      const CheckedFolder* parent = folders.at(up);
      QString trouble;
      if (!parent)
        trouble = wq::systemReason(errno);
      else if (parent->exists(leaf) || copyFile(b->fileName, *parent, leaf, &trouble) == wq::FileRead::Ok)
        beside.insert(b);  // copied now, or for another overlay of the picture
      if (beside.contains(b)) continue;
      return at + QLatin1Char('/') + given + QStringLiteral(": cannot be copied") +
             (trouble.isEmpty() ? QString() : QStringLiteral(": ") + trouble);
    }
    // The save is made in the staging folder and then takes the place of
    // out/<name>: the others are named from that place, one below the
    // output folder, and kept as they stand by the save.
    QHash<const BPW*, QString> readNames;
    for (BPW* b : a.images) {
      readNames.insert(b, b->fileName);
      b->fileName = givenNames.value(b);
      if (!beside.contains(b)) {
        b->folder = input;
        const QString fromOut = b->fileNameIn(outFolder.realPath());
        b->fileName = QDir::isRelativePath(fromOut) ? QStringLiteral("../") + fromOut : fromOut;
      }
      b->folder = through(folder);
    }
    const bool saved = a.save(through(folder) + QStringLiteral("/Airport.xml"), separateFiles);
    for (BPW* b : a.images) {
      b->fileName = readNames.value(b);
      b->folder = sourceReach;
    }
    return saved ? QString() : shown(a.fileError);
  };
  const auto placeSave = [&](const QString& name, const CheckedFolder& folder) {
    return place(outFolder, staging, name, replaced.locked[name], folder, false);
  };
  CheckedFolder singleFolder, separateFolder;
  why = save(QStringLiteral("single"), false, singleFolder);
  if (why.isEmpty()) why = placeSave(QStringLiteral("single"), singleFolder);
  replaced.locked[QStringLiteral("single")].unlock();
  step(why.isEmpty(), "save in one file: single/Airport.xml" + (why.isEmpty() ? QString() : ": " + why));
  why = save(QStringLiteral("separate"), true, separateFolder);
  const bool savedSeparate = why.isEmpty();
  // Read back where it was saved, before it takes its place.
  QString reopened = QStringLiteral("not run, the save failed");
  bool reopenedWhole = false;
  if (savedSeparate) {
    Airport back;
    QString trouble;
    const QString separateReach = through(separateFolder);
    const QString separate = separateReach + QStringLiteral("/Airport.xml");
    if (!back.open(separate))
      trouble = shown(back.fileError);
    else if (counts(back) != counts(a))
      trouble = counts(back) + QStringLiteral(", not what was saved");
    else if (const int unread = unreadSideFiles(back, separate, a))
      trouble = QStringLiteral("%1 side files cannot be read, the first: %2: %3")
                    .arg(unread)
                    .arg(shown(back.unreadableFiles.first().path), shown(back.unreadableFiles.first().reason));
    reopenedWhole = trouble.isEmpty();
    reopened = reopenedWhole ? counts(back) : trouble;
    why = placeSave(QStringLiteral("separate"), separateFolder);
  }
  replaced.locked[QStringLiteral("separate")].unlock();
  step(why.isEmpty(), "save with side files: separate/Airport.xml, AirData/" + (why.isEmpty() ? QString() : ": " + why));
  step(reopenedWhole, "reopen of the side-file save: " + reopened);

  // The exports go into the output folder through its descriptor.  The
  // overlays left out stay the airport's for the drawing.
  QList<BPW*> all = withPictures;
  std::swap(all, a.images);
  const bool kml = a.exportKml(outFolder, QStringLiteral("airport.kml"));
  std::swap(all, a.images);
  step(kml, "KML: airport.kml" +
                QString(withPictures.isEmpty() ? "" : ", airport_images.kml and the overlays' JPEG copies") +
                (kml ? QString() : ": " + shown(a.fileError)));
  const bool shapefiles = a.exportShapefiles(outFolder, QStringLiteral("airport.shp"));
  step(shapefiles, "shapefiles: airport_p.shp, airport_l.shp" + (shapefiles ? QString() : ": " + shown(a.fileError)));

  // Encoded whole, then put in place as one step: a write that fails
  // midway keeps the old picture.
  const QImage picture = drawing(a, 1200);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  wq::airport::WrittenFiles written(outFolder);
  QString failure;
  if (!QImageWriter(&buffer, "png").write(picture))
    failure = QStringLiteral("the picture cannot be encoded");
  else if (!written.stage(QStringLiteral("airport.png"), png))
    failure = written.failure();
  else
    written.commit(&failure);
  step(failure.isEmpty(), QStringLiteral("drawing: airport.png (%1 x %2)").arg(picture.width()).arg(picture.height()) +
                              (failure.isEmpty() ? QString() : ": " + shown(failure)));
  return finish();
}
