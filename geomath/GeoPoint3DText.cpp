// The text form of the 3D geographic point stands on that of the 2D point,
// which the coordinate formatter provides; kept apart so that users of the
// other 3D operations do not pull the formatter in.
#include "geomath/GeoPoint3D.h"

#include <istream>
#include <ostream>

namespace GeoMath {

std::ostream& operator<<(std::ostream& os, const CGeoPoint3D& p) { return os << p.toGeoPoint() << " h=" << p.h; }

std::istream& operator>>(std::istream& is, CGeoPoint3D& p) {
  CGeoPoint g;
  is >> g;
  char c[3];
  is.get(c[0]);
  is.get(c[1]);
  is.get(c[2]);
  double h = 0.0;
  is >> h;
  if (!is.fail()) p = CGeoPoint3D(g.lat(), g.lon(), h);
  return is;
}

}  // namespace GeoMath
