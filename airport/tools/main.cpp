// wq_airport_run <airport folder> <output folder>
//
// Works the airport model end to end on a copy of the airport folder (its
// main file "Airport.xml", side files, light types and overlay pictures):
// opens it, saves it in one file and with side files and reads that back,
// exports KML (with the images file and the overlays' JPEG copies) and
// shapefiles, and draws the airport with its overlays into a PNG.  Prints
// one line per step, and one "skip" line for each file it refused to copy
// or read; exits with 1 when a step fails.  Every step reads only what this
// run wrote: a step whose input could not be written is not run.
//
// The run replaces the folders "source", "single" and "separate" under the
// output folder.  It refuses, with exit code 2 and before anything is
// removed, an output folder where one of them is the input folder, lies
// inside it or holds it, or is a folder the run did not make (one with
// entries but without the mark the run leaves in its folders), and names
// that the local 8-bit encoding cannot carry both ways.  A run killed while
// it empties such a folder leaves the mark there for the next run.
//
// The files it writes straight into the output folder (the KML, shapefile
// and drawing files and the JPEG copies) it writes only where nothing is or
// where the file is one it wrote, as its record of them beside them shows
// (size and hash); a link, a write-protected file or a file of the user's
// there is refused the same way, and every other file is left as it is.
// Files larger than the side-file limit are not copied (a "skip" line).
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <utility>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "airport/WrittenFiles.h"
#include "scenery/BPW.h"
#include "spline/RegularFile.h"
#include "spline/Shape.h"

namespace {

int failures = 0;

// The mark the run leaves in every folder it makes: such a folder is the
// run's to replace.
const QString kMark = QStringLiteral(".wq_airport_run");

bool hasMark(const QString& folder) {
  const QFileInfo mark(folder + QLatin1Char('/') + kMark);
  return mark.isFile() && !mark.isSymLink();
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

// Why the run may not replace the folder: empty when it may.
QString refusalToReplace(const QString& folder, const QString& inputReal) {
  const QString place = realPlace(folder);
  if (wq::isInsideFolder(inputReal, place) || wq::isInsideFolder(place, inputReal))
    return QStringLiteral("is, holds or lies inside the input folder");
  const QFileInfo info(folder);
  if (info.isSymLink()) return QStringLiteral("a link, not a folder this tool made");
  if (!info.exists()) return QString();
  if (!info.isDir()) return QStringLiteral("not a folder this tool made");
  const QDir dir(folder);
  if (dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) return QString();
  if (hasMark(folder)) return QString();
  return QStringLiteral("a folder this tool did not make (remove it or choose another output folder)");
}

// The files of fixed names the run writes straight into the output folder.
const char* const kOutputFiles[] = {"airport.kml",   "airport_images.kml", "airport.png",
                                    "airport_p.shp", "airport_p.shx",      "airport_p.dbf",
                                    "airport_l.shp", "airport_l.shx",      "airport_l.dbf"};

bool writeMark(const QString& folder) {
  if (hasMark(folder)) return true;
  QFile mark(folder + QLatin1Char('/') + kMark);
  return mark.open(QIODevice::WriteOnly | QIODevice::NewOnly) && mark.write("made by wq_airport_run\n") > 0 &&
         mark.flush();
}

// Copies a regular file within the side-file size limit, in pieces: Ok,
// the reason the file was not taken, or Failed when the copy could not be
// written (nothing is left of it then).
wq::FileRead copyFile(const QString& from, const QString& to) {
  QFile in;
  const wq::FileRead opened = wq::openRegularFile(in, from);
  if (opened != wq::FileRead::Ok) return opened;
  QFile out(to);
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return wq::FileRead::Failed;
  char buffer[1 << 16];
  bool ok = true;
  for (qint64 left = in.size(); ok && left > 0;) {
    const qint64 n = in.read(buffer, std::min<qint64>(left, sizeof buffer));
    ok = n > 0 && out.write(buffer, n) == n;
    left -= n;
  }
  ok = ok && out.flush();
  out.close();
  if (ok && out.error() == QFileDevice::NoError) return wq::FileRead::Ok;
  out.remove();
  return wq::FileRead::Failed;
}

bool freshFolder(const QString& path);

// A fresh copy of the folder tree: only regular files within the side-file
// size limit that lie inside it (links to them included) and its folders.
// Links that lead out of it or to folders, pipes, devices, sockets, larger
// files and names the local encoding cannot carry are left out and
// reported.  The number of files copied goes to copied; the result is
// empty, or why the copy failed.  (The output folder never lies inside the
// input: main refuses that.)
QString copyTree(const QString& from, const QString& to, int& copied) {
  copied = 0;
  const QString root = QFileInfo(from).canonicalFilePath();
  if (root.isEmpty() || !QFileInfo(root).isDir()) return from + QStringLiteral(": not a folder");
  if (!freshFolder(to)) return to + QStringLiteral(": cannot be emptied or made");
  reportUncarriedNames(from, QString());
  QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString src = it.next();
    const QString rel = QDir(from).relativeFilePath(src);
    const QString dst = to + QLatin1Char('/') + rel;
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
    if (info.isDir()) {
      reportUncarriedNames(src, rel);
      if (!QDir().mkpath(dst)) return dst + QStringLiteral(": cannot be made");
      continue;
    }
    const wq::FileRead r = info.isFile() ? copyFile(src, dst) : wq::FileRead::NotRegular;
    if (r == wq::FileRead::Ok)
      ++copied;
    else if (r == wq::FileRead::Failed)
      return rel + QStringLiteral(": cannot be copied");
    else
      skip(rel, wq::fileReadText(r));
  }
  return QString();
}

// A fresh empty folder with the run's mark, in place of the one an earlier
// run made (refusalToReplace has allowed it).  The mark stays to the end: a
// run killed half way leaves a folder that the next run takes as its own.
bool freshFolder(const QString& path) {
  const QFileInfo info(path);
  if (info.exists()) {
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      if (entry.fileName() == kMark) continue;
      const bool folder = entry.isDir() && !entry.isSymLink();
      if (!(folder ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath()))) return false;
    }
  }
  return QDir().mkpath(path) && writeMark(path);
}

// The files the open could not read, leaving out the values of the main
// file itself that it refused (a save writes those back as they were).
int unreadSideFiles(const Airport& a, const QString& main) {
  int n = 0;
  for (const auto& f : a.unreadableFiles) n += f.path != main;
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
  // Everything the run replaces is checked before anything is removed.
  const QString inputReal = QFileInfo(input).canonicalFilePath();
  for (const char* name : {"source", "single", "separate"}) {
    const QString folder = out + QLatin1Char('/') + QLatin1String(name);
    const QString why = refusalToReplace(folder, inputReal.isEmpty() ? realPlace(input) : inputReal);
    if (!why.isEmpty()) {
      std::fprintf(stderr, "wq_airport_run: %s: %s\n", QFile::encodeName(folder).constData(), qPrintable(why));
      return 2;
    }
  }
  {
    // Only the files this tool wrote are written over.
    wq::airport::WrittenFiles written(out);
    for (const char* name : kOutputFiles) {
      const QString why = written.refusalToWrite(QLatin1String(name));
      if (!why.isEmpty()) {
        std::fprintf(stderr, "wq_airport_run: %s (remove it or choose another output folder)\n",
                     QFile::encodeName(why).constData());
        return 2;
      }
    }
  }
  int files = 0;
  QString why = QDir().mkpath(out) ? copyTree(input, source, files) : out + QStringLiteral(": cannot be made");
  if (why.isEmpty() && files == 0) why = QStringLiteral("nothing copied");
  step(why.isEmpty(), "copy of the airport folder in " + source + (why.isEmpty() ? QString() : ": " + why));
  if (!why.isEmpty()) return 1;

  Airport a;
  const bool opened = a.open(source + QStringLiteral("/Airport.xml"));
  step(opened, "open: " + (opened ? counts(a) : a.fileError));
  if (!opened) return 1;
  for (const auto& f : a.unreadableFiles)
    skip(QDir(source).relativeFilePath(f.path), f.reason + QStringLiteral(" (not read)"));
  // The saves below go into folders of their own, where the files not
  // read have no place: they are left out, as reported.
  a.leaveOutUnreadableFiles();
  // Overlay pictures are named relative to the airport's folder; only
  // those of the copy are read.
  const QString sourceReal = QFileInfo(source).canonicalFilePath();
  for (BPW* b : a.images) {
    if (QFileInfo(b->fileName).isRelative()) b->fileName = source + QLatin1Char('/') + b->fileName;
    if (!wq::isInsideFolder(sourceReal, QFileInfo(b->fileName).canonicalFilePath()) || !wq::isRegularFile(b->fileName)) {
      skip(b->fileName, QStringLiteral("overlay picture outside the copy or not a regular file (not read)"));
      b->fileName.clear();
    }
  }

  const QString single = out + QStringLiteral("/single/Airport.xml");
  const QString separate = out + QStringLiteral("/separate/Airport.xml");
  const bool savedSingle = freshFolder(out + QStringLiteral("/single")) && a.save(single, false);
  step(savedSingle, "save in one file: single/Airport.xml" + QString(savedSingle ? "" : ": " + a.fileError));
  const bool savedSeparate = freshFolder(out + QStringLiteral("/separate")) && a.save(separate, true);
  step(savedSeparate,
       "save with side files: separate/Airport.xml, AirData/" + QString(savedSeparate ? "" : ": " + a.fileError));
  if (savedSeparate) {
    Airport back;
    const bool reopened = back.open(separate);
    step(reopened && counts(back) == counts(a) && unreadSideFiles(back, separate) == 0,
         "reopen of the side-file save: " + (reopened ? counts(back) : back.fileError));
  } else {
    step(false, QStringLiteral("reopen of the side-file save: not run, the save failed"));
  }

  step(a.exportKml(out + QStringLiteral("/airport.kml")),
       "KML: airport.kml" + QString(a.images.isEmpty() ? "" : ", airport_images.kml and the overlays' JPEG copies"));
  step(a.exportShapefiles(out + QStringLiteral("/airport.shp")), "shapefiles: airport_p.shp, airport_l.shp");

  // Encoded whole, then put in place as one step: a write that fails
  // midway keeps the old picture.
  const QImage picture = drawing(a, 1200);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  wq::airport::WrittenFiles written(out);
  QString failure;
  const bool drawn = QImageWriter(&buffer, "png").write(picture) &&
                     written.stage(QStringLiteral("airport.png"), png) && written.commit(&failure);
  step(drawn, QStringLiteral("drawing: airport.png (%1 x %2)").arg(picture.width()).arg(picture.height()) +
                  (failure.isEmpty() ? QString() : ": " + failure));
  return failures ? 1 : 0;
}
