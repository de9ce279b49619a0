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
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <limits>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "scenery/BPW.h"
#include "spline/RegularFile.h"
#include "spline/Shape.h"
#include "spline/SplineXml.h"

namespace {

int failures = 0;

void step(bool ok, const QString& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", qPrintable(what));
  std::fflush(stdout);
  if (!ok) ++failures;
}

void skip(const QString& what, const QString& why) {
  std::printf("skip %s: %s\n", qPrintable(what), qPrintable(why));
  std::fflush(stdout);
}

// Whether the real path lies in the real folder root (or is root).
bool inside(const QString& root, const QString& real) {
  return !real.isEmpty() && (real == root || real.startsWith(root + QLatin1Char('/')));
}

// Copies a regular file in pieces.
bool copyFile(const QString& from, const QString& to) {
  QFile in;
  if (wq::openRegularFile(in, from, std::numeric_limits<qint64>::max()) != wq::FileRead::Ok) return false;
  QFile out(to);
  if (!out.open(QIODevice::WriteOnly)) return false;
  char buffer[1 << 16];
  for (;;) {
    const qint64 n = in.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (out.write(buffer, n) != n) return false;
  }
  if (!out.flush()) return false;
  out.close();
  return out.error() == QFileDevice::NoError;
}

// A fresh copy of the folder tree: only regular files that lie inside it
// (links to them included) and its folders.  Links that lead out of it or
// to folders, pipes, devices and sockets are left out and reported; so is
// the output folder when it lies inside the input.
bool copyTree(const QString& from, const QString& to, const QString& output) {
  const QFileInfo target(to);
  // A link in place of the copy is removed, never what it leads to.
  if (target.isSymLink() ? !QFile::remove(to) : (target.exists() && !QDir(to).removeRecursively())) return false;
  if (!QDir().mkpath(to)) return false;
  const QString root = QFileInfo(from).canonicalFilePath();
  const QString outputReal = QFileInfo(output).canonicalFilePath();
  if (root.isEmpty()) return false;
  bool ok = true;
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
      if (!inside(root, real)) {
        skip(rel, QStringLiteral("a link that leads out of the airport folder"));
        continue;
      }
      if (info.isDir()) {
        skip(rel, QStringLiteral("a link to a folder"));
        continue;
      }
    }
    // The output folder inside the input is not copied into itself.
    if (inside(outputReal, real)) {
      if (real == outputReal) skip(rel, QStringLiteral("the output folder"));
      continue;
    }
    if (info.isDir()) {
      ok = QDir().mkpath(dst) && ok;
    } else if (!info.isFile()) {
      skip(rel, QStringLiteral("not a regular file"));
    } else {
      ok = copyFile(src, dst) && ok;
    }
  }
  return ok;
}

// A fresh empty folder.
bool freshFolder(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink() ? !QFile::remove(path) : (info.exists() && !QDir(path).removeRecursively())) return false;
  return QDir().mkpath(path);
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
  const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  const QString source = out + QStringLiteral("/source");
  const QString input = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const bool copied = QDir().mkpath(out) && copyTree(input, source, out);
  step(copied, "copy of the airport folder in " + source);
  if (!copied) return 1;

  Airport a;
  const bool opened = a.open(source + QStringLiteral("/Airport.xml"));
  step(opened, "open: " + (opened ? counts(a) : a.fileError));
  if (!opened) return 1;
  for (const auto& f : a.unreadableFiles)
    skip(QDir(source).relativeFilePath(f.path), f.reason + QStringLiteral(" (not read)"));
  // Overlay pictures are named relative to the airport's folder; only
  // those of the copy are read.
  const QString sourceReal = QFileInfo(source).canonicalFilePath();
  for (BPW* b : a.images) {
    if (QFileInfo(b->fileName).isRelative()) b->fileName = source + QLatin1Char('/') + b->fileName;
    if (!inside(sourceReal, QFileInfo(b->fileName).canonicalFilePath()) || !wq::isRegularFile(b->fileName)) {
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
    step(reopened && counts(back) == counts(a) && back.unreadableFiles.isEmpty(),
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
  const bool drawn = QImageWriter(&buffer, "png").write(picture) &&
                     wq::xml::writeFileAtomically(out + QStringLiteral("/airport.png"), png);
  step(drawn, QStringLiteral("drawing: airport.png (%1 x %2)").arg(picture.width()).arg(picture.height()));
  return failures ? 1 : 0;
}
