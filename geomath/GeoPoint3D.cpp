/*
 * Distance and the cross, dot and triple products of Earth-centred points, plus their text form;
 * tripleProduct(p, q, r) is p · (q × r).
 */
#include "geomath/GeoPoint3D.h"

#include <cmath>
#include <istream>
#include <ostream>

namespace GeoMath {

double CDecartPoint3D::distance(const CDecartPoint3D& o) const {
  const double dx = X - o.X, dy = Y - o.Y, dz = Z - o.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Right-handed: cross((1,0,0), (0,1,0)) gives (0,0,1).
CDecartPoint3D cross(const CDecartPoint3D& p, const CDecartPoint3D& q) {
  return CDecartPoint3D(p.Y * q.Z - q.Y * p.Z, p.Z * q.X - q.Z * p.X, p.X * q.Y - q.X * p.Y);
}

double dot(const CDecartPoint3D& p, const CDecartPoint3D& q) { return p.X * q.X + p.Y * q.Y + p.Z * q.Z; }

double tripleProduct(const CDecartPoint3D& p, const CDecartPoint3D& q, const CDecartPoint3D& r) {
  return dot(p, cross(q, r));
}

std::ostream& operator<<(std::ostream& os, const CDecartPoint3D& p) {
  return os << "x=" << p.X << " y=" << p.Y << " z=" << p.Z;
}

}  // namespace GeoMath
