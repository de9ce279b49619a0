#pragma once
// Seven-parameter datum transformation between two ellipsoids, applied to
// earth-centred coordinates (Helmert, coordinate-frame rotations) or to
// latitude, longitude and height directly (abridged Molodensky).
#include "geomath/Ellipsoid.h"
#include "geomath/GeoPoint3D.h"

#include <iosfwd>

namespace GeoMath {

class CDatumTransform {
 public:
  // Translation in metres, small rotations in radians, scale difference.
  double dx = 0.0, dy = 0.0, dz = 0.0;
  double rx = 0.0, ry = 0.0, rz = 0.0;
  double m = 0.0;
  CEllipsoid source;
  CEllipsoid target;
  double avgA = 0.0;
  double avgEs = 0.0;
  double deltaA = 0.0;
  double deltaEs = 0.0;
  double scale = 1.0;

  // No shift between two WGS 84 ellipsoids.
  CDatumTransform();
  CDatumTransform(double dx, double dy, double dz, double rx, double ry, double rz, double m);

  // Keeps scale = 1 + m.
  void setParameters(double dx, double dy, double dz, double rx, double ry, double rz, double m);
  // False, with nothing changed, when either ellipsoid is not valid.
  bool setEllipsoids(const CEllipsoid& source, const CEllipsoid& target);
  // The reverse transformation: parameters negated, ellipsoids swapped.
  bool invert();

  CDecartPoint3D forward(const CDecartPoint3D& p) const;
  // First-order reverse of forward, with the same scale.
  CDecartPoint3D backward(const CDecartPoint3D& p) const;
  CGeoPoint3D molodensky(const CGeoPoint3D& p) const;
};

std::ostream& operator<<(std::ostream& os, const CDatumTransform& t);

}  // namespace GeoMath
