#pragma once
// Earth-centred Cartesian points and geodetic points with height.
#include "geomath/GeoMath.h"

#include <iosfwd>

namespace GeoMath {

// Earth-centred: X towards longitude 0 on the equator, Y towards longitude
// pi/2, Z towards the north pole; metres. The default point is undefined.
struct CDecartPoint3D {
  double X = UNDEFINED;
  double Y = UNDEFINED;
  double Z = UNDEFINED;

  CDecartPoint3D() = default;
  CDecartPoint3D(double x, double y, double z) : X(x), Y(y), Z(z) {}

  bool isValid() const { return X != UNDEFINED && Y != UNDEFINED && Z != UNDEFINED; }
  double distance(const CDecartPoint3D& o) const;
};

CDecartPoint3D cross(const CDecartPoint3D& p, const CDecartPoint3D& q);
double dot(const CDecartPoint3D& p, const CDecartPoint3D& q);
double tripleProduct(const CDecartPoint3D& p, const CDecartPoint3D& q, const CDecartPoint3D& r);

std::ostream& operator<<(std::ostream& os, const CDecartPoint3D& p);

// Geodetic latitude and longitude in radians, height above the ellipsoid in metres.
struct CGeoPoint3D {
  double lat = UNDEFINED;
  double lon = UNDEFINED;
  double h = UNDEFINED;

  CGeoPoint3D() = default;
  CGeoPoint3D(double lat_, double lon_, double h_) : lat(lat_), lon(lon_), h(h_) {}

  CGeoPoint toGeoPoint() const { return CGeoPoint(lat, lon); }
};

// The geographic point's text form, then " h=" and the height.
std::ostream& operator<<(std::ostream& os, const CGeoPoint3D& p);
std::istream& operator>>(std::istream& is, CGeoPoint3D& p);

}  // namespace GeoMath
