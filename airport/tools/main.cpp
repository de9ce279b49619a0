// wq_airport_run <airport folder> <output folder>
//
// Works the airport model end to end on a copy of the airport folder (its
// main file "Airport.xml", side files, light types and overlay pictures):
// opens it, saves it in one file and with side files and reads that back,
// exports KML (with the images file and the overlays' JPEG copies) and
// shapefiles, and draws the airport with its overlays into a PNG.  Prints
// one line per step; exits with 1 when a step fails.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "scenery/BPW.h"
#include "spline/Shape.h"

namespace {

int failures = 0;

void step(bool ok, const QString& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", qPrintable(what));
  std::fflush(stdout);
  if (!ok) ++failures;
}

bool copyTree(const QString& from, const QString& to) {
  QDir(to).removeRecursively();
  if (!QDir().mkpath(to)) return false;
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString src = it.next();
    const QString dst = to + QLatin1Char('/') + QDir(from).relativeFilePath(src);
    if (it.fileInfo().isDir() ? !QDir().mkpath(dst) : !QFile::copy(src, dst)) return false;
  }
  return true;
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
// of the given width, 40 pixels of margin around the airport's box.
QImage drawing(Airport& a, int width) {
  Point3d lo(1e300, 1e300, 0), hi(-1e300, -1e300, 0);
  a.boundingBox(lo, hi);
  for (const Label* l : a.labels) extendBounds(l->transform().Row3, lo, hi);
  const double w = std::max(hi.x - lo.x, 1.0), h = std::max(hi.y - lo.y, 1.0);
  const double scale = (width - 80) / w;
  QImage image(width, static_cast<int>(h * scale) + 80, QImage::Format_ARGB32);
  image.fill(QColor(236, 240, 228));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(40, image.height() - 40);
  p.scale(scale, -scale);
  p.translate(-lo.x, -lo.y);
  for (const BPW* b : a.images) {
    const QImage picture(b->fileName);
    if (picture.isNull()) continue;
    const Point3d nw = a.geoToLocal(b->pixelToGeo(0, 0, -1, -1));
    const Point3d se = a.geoToLocal(b->pixelToGeo(b->px - 1, b->py - 1, 1, 1));
    // The painter's y axis points north: the picture is drawn upside down
    // into the flipped frame, which shows it the right way up.
    p.drawImage(QRectF(nw.x, se.y, se.x - nw.x, nw.y - se.y), picture.mirrored(false, true));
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
  step(copyTree(QDir(QString::fromLocal8Bit(argv[1])).absolutePath(), source), "copy of the airport folder in " + source);

  Airport a;
  const bool opened = a.open(source + QStringLiteral("/Airport.xml"));
  step(opened, "open: " + counts(a));
  // Overlay pictures are named relative to the airport's folder.
  for (BPW* b : a.images)
    if (QFileInfo(b->fileName).isRelative()) b->fileName = source + QLatin1Char('/') + b->fileName;

  QDir(out + QStringLiteral("/single")).removeRecursively();
  QDir(out + QStringLiteral("/separate")).removeRecursively();
  QDir().mkpath(out + QStringLiteral("/single"));
  QDir().mkpath(out + QStringLiteral("/separate"));
  step(a.save(out + QStringLiteral("/single/Airport.xml"), false), "save in one file: single/Airport.xml");
  step(a.save(out + QStringLiteral("/separate/Airport.xml"), true), "save with side files: separate/Airport.xml, AirData/");
  Airport back;
  const bool reopened = back.open(out + QStringLiteral("/separate/Airport.xml"));
  step(reopened && counts(back) == counts(a), "reopen of the side-file save: " + counts(back));

  step(a.exportKml(out + QStringLiteral("/airport.kml")),
       "KML: airport.kml" + QString(a.images.isEmpty() ? "" : ", airport_images.kml and the overlays' JPEG copies"));
  step(a.exportShapefiles(out + QStringLiteral("/airport.shp")), "shapefiles: airport_p.shp, airport_l.shp");

  const QImage picture = drawing(a, 1200);
  step(picture.save(out + QStringLiteral("/airport.png")),
       QStringLiteral("drawing: airport.png (%1 x %2)").arg(picture.width()).arg(picture.height()));
  return failures ? 1 : 0;
}
