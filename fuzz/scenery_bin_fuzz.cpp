// Feeds arbitrary bytes to the scenery model reader, then converts what it
// read into an airport frame and asks both height queries.
#include "airport/Airport.h"
#include "scenery/SceneryModel.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  SceneryModel model;
  if (!model.readBinary(buffer, false)) return 0;
  Airport airport;
  airport.setReferencePoint(GeoPoint(30.0, 60.0, 0.0));
  model.toAirportFrame(&airport);
  const SceneryHeightIndex index(model);
  Point3d hit;
  for (const Point3d p : {Point3d(0, 0, 0), Point3d(1, -2, 0), Point3d(150, 75, 0)}) {
    model.heightAt(p, hit);
    index.heightAt(p, hit);
  }
  return 0;
}
