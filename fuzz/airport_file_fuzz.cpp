// Airport file reader on arbitrary bytes: the bytes are the main file, every
// side file the sections may name ("AirData/side.xml") and the light-type
// file; the document is opened, measured, flattened for export, saved in
// the separate-files mode and opened again.
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <unistd.h>

#include "airport/Airport.h"
#include "airport/Runway.h"
#include "spline/Shape.h"

namespace {

// One scratch folder per process, removed at exit.
struct ScratchDir {
  QString path = QDir::temp().filePath(QStringLiteral("airport_file_fuzz_%1").arg(getpid()));
  ScratchDir() { QDir().mkpath(path + QStringLiteral("/in/AirData")); QDir().mkpath(path + QStringLiteral("/out")); }
  ~ScratchDir() { QDir(path).removeRecursively(); }
};

const QString& scratchDir() {
  static const ScratchDir dir;
  return dir.path;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const QString dir = scratchDir();
  writeFile(dir + QStringLiteral("/in/Airport.xml"), bytes);
  writeFile(dir + QStringLiteral("/in/AirData/side.xml"), bytes);
  writeFile(dir + QStringLiteral("/in/lights"), bytes);

  Airport a;
  if (!a.open(dir + QStringLiteral("/in/Airport.xml"))) return 0;
  Point3d lo, hi;
  a.boundingBox(lo, hi);
  // The marks grow with the rows times their (capped) counts: a few only.
  int rows = 0;
  for (const Runway* r : a.runways) rows += r->runwayProp.LandBrakes.size();
  if (a.runways.size() <= 4 && rows <= 16) {
    Shape s = a.toShape();
    a.shapeLocalToGeo(s);
  }
  Airport copy(a);
  copy.moveReferencePoint(GeoPoint(a.referencePoint().Longitude + 0.01, a.referencePoint().Latitude, 0));
  if (a.save(dir + QStringLiteral("/out/Airport.xml"), true)) {
    Airport back;
    back.open(dir + QStringLiteral("/out/Airport.xml"));
  }
  return 0;
}
