// Airport file reader on arbitrary bytes: the bytes are the main file, every
// side file the sections may name ("AirData/side.xml"), the light-type file,
// the journal an earlier save stopped half way left (which the open and the
// save read) and the images file of an earlier export; the document is opened,
// measured, flattened and exported (the export reads the earlier images
// file), saved in the separate-files mode into its own folder (where the
// side files it could not read keep their names) and opened again.  The two
// roads of the file (the tree over the bytes and the DOM) must read the
// same document and write the same bytes: a difference ends the run.
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "airport/Airport.h"
#include "airport/Runway.h"
#include "scenery/BPW.h"
#include "spline/Shape.h"

namespace {

// One scratch folder per process, removed at exit.
struct ScratchDir {
  QString path = QDir::temp().filePath(QStringLiteral("airport_file_fuzz_%1").arg(getpid()));
  ScratchDir() {
    for (const char* sub : {"/in/AirData", "/export", "/any", "/dom"}) QDir().mkpath(path + QLatin1String(sub));
  }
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

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The main file as each road reads it and writes it again in one file.
void compareRoads(const QString& dir) {
  const QString in = dir + QStringLiteral("/in/Airport.xml");
  Airport any, dom;
  const bool anyRead = any.load(in, Airport::FileRoad::Any);
  const bool domRead = dom.load(in, Airport::FileRoad::Dom);
  if (anyRead != domRead) {
    std::fprintf(stderr, "the roads differ: read %d and %d\n", anyRead, domRead);
    std::abort();
  }
  if (!anyRead) return;
  const QString anyOut = dir + QStringLiteral("/any/Airport.xml"), domOut = dir + QStringLiteral("/dom/Airport.xml");
  const bool anySaved = any.save(anyOut, false, Airport::FileRoad::Any);
  const bool domSaved = dom.save(domOut, false, Airport::FileRoad::Dom);
  if (anySaved != domSaved || readFile(anyOut) != readFile(domOut)) {
    std::fprintf(stderr, "the roads differ:\n%s\n----\n%s\n", readFile(anyOut).constData(),
                 readFile(domOut).constData());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const QString dir = scratchDir();
  // What the last run's save left in the folder goes.
  QDir(dir + QStringLiteral("/in")).removeRecursively();
  QDir().mkpath(dir + QStringLiteral("/in/AirData"));
  writeFile(dir + QStringLiteral("/in/Airport.xml"), bytes);
  writeFile(dir + QStringLiteral("/in/AirData/side.xml"), bytes);
  writeFile(dir + QStringLiteral("/in/lights"), bytes);
  QDir().mkpath(dir + QStringLiteral("/in/.Airport.xml.saving-fuzz00/files"));
  writeFile(dir + QStringLiteral("/in/.Airport.xml.saving-fuzz00/save"), bytes);
  writeFile(dir + QStringLiteral("/export/site_images.kml"), bytes);

  compareRoads(dir);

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
    if (!a.images.isEmpty() && a.images.size() <= 8) {
      // Pictures named by the bytes could be any file of the machine: none
      // is read, and every JPEG copy fails.
      for (BPW* b : a.images) b->fileName.clear();
      a.exportKml(dir + QStringLiteral("/export/site.kml"));
    }
  }
  Airport copy(a);
  copy.moveReferencePoint(GeoPoint(a.referencePoint().Longitude + 0.01, a.referencePoint().Latitude, 0));
  if (a.save(dir + QStringLiteral("/in/Airport.xml"), true)) {
    Airport back;
    back.open(dir + QStringLiteral("/in/Airport.xml"));
  }
  return 0;
}
