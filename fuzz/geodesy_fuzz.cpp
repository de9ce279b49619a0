// Arbitrary doubles (NaN, infinities, huge values included) through the
// geodesy conversions, the angle splits and the tile index: no undefined
// behaviour (float-to-int conversions above all) and no overrun of the tile
// name buffers. A last part of the input is read as a GeoPoint XML element.
#include "geomath/DatumShift.h"
#include "geomath/DatumTransform.h"
#include "geomath/Ellipsoid.h"
#include "geomath/GeoMath.h"
#include "geomath/GeoPoint.h"
#include "geomath/Geodesic.h"
#include "geomath/TileBucket.h"

#include <QDomDocument>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  double next() {
    double v = 0;
    if (pos + sizeof v <= size) {
      std::memcpy(&v, data + pos, sizeof v);
      pos += sizeof v;
    }
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const double a = r.next(), b = r.next(), c = r.next(), d = r.next(), e = r.next();

  TileBucket t;
  setTileBucket(a, b, t);
  t.index();
  char folder[8], tile[8];
  t.paths(folder, tile);
  t.pathsLatFirst(folder, tile);
  TileBucket raw;  // fields that no position gives
  if (size >= 2 * sizeof(int)) {
    std::memcpy(&raw.lon, data, sizeof(int));
    std::memcpy(&raw.lat, data + sizeof(int), sizeof(int));
    raw.index();
    raw.paths(folder, tile);
  }
  tileSpan(c);

  int sign, deg, min, sec;
  double m, s;
  GeoMath::splitDm(a, sign, deg, m);
  GeoMath::splitDms(b, sign, deg, min, s);
  GeoMath::CGeoPoint p(c, d);
  p.latitudeDmsRounded(sign, deg, min, sec);
  p.longitudeDmsRounded(sign, deg, min, sec);
  p.setLatitude(1, a, b, c);
  p.setLongitude(-1, c, d, e);
  angleToTimeSeconds(e);

  Point3d end;
  double az1, az2;
  geodesicDirect(Point3d(a, b, c), d, e, end, &az2);
  geodesicInverse(Point3d(a, b, 0), Point3d(c, d, 0), &az1, &az2);
  double x, y;
  geodeticToLocal(e, a, b, c, d, x, y);
  localToGeodetic(e, a, b, c, d, x, y);
  cartesianToGeodetic(geodeticToCartesian(Point3d(a, b, c)));
  cartesianToGeodetic(Point3d(c, d, e));

  const GeoMath::CEllipsoid wgs("WGS84");
  wgs.toGeodetic(wgs.toCartesian(GeoMath::CGeoPoint3D(a, b, c)));
  wgs.vincentyInverse(GeoMath::CGeoPoint(a, b), GeoMath::CGeoPoint(c, d));
  wgs.vincentyDirect(GeoMath::CGeoPoint(a, b), GeoMath::CPolarVector(c, d));
  wgs.intermediatePoint(GeoMath::CGeoPoint(a, b), GeoMath::CGeoPoint(c, d), e);

  DatumShift w(DatumWGS84);
  w.toDatum(GeoPoint(a, b, c), DatumShift(DatumSK42));

  if (r.pos < size) {
    const QByteArray xml(reinterpret_cast<const char*>(data + r.pos), static_cast<int>(size - r.pos));
    QDomDocument doc;
    if (doc.setContent(xml)) {
      GeoPoint g(doc.documentElement());
      QDomElement out = doc.createElement("p");
      g.writeXml(out);
    }
  }
  return 0;
}
