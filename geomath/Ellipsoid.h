#pragma once
// Reference ellipsoids taken by name from the built-in definition table, and
// the geodesic problems on them: spherical ones on a sphere of radius a, and
// Vincenty's formulas on the ellipsoid itself.
#include "geomath/GeoMath.h"
#include "geomath/GeoPoint3D.h"

#include <iosfwd>
#include <string>

namespace GeoMath {

// The definition table: identifier, "a=" axis, "rf=" inverse flattening or
// "b=" minor axis, then the description. Numbers use "." in every locale.
constexpr int ellipsoidTableSize = 43;
extern const char* const ellipsoidTable[ellipsoidTableSize];

class CEllipsoid {
 public:
  // The first table row that begins with the name; "WGS84" when none does.
  CEllipsoid(const std::string& name = "WGS84");
  // The undefined ellipsoid ("NOT SPECIFIED") when a and es make no ellipsoid.
  CEllipsoid(double a, double es, const std::string& name);

  // Fills a, es and the name from the table; false (and the undefined
  // ellipsoid) when no row begins with the name.
  bool lookup(const std::string& name);

  double a() const { return a_; }
  double es() const { return es_; }
  double b() const;
  double ep2() const { return ep2_; }
  double flattening() const;
  double e() const;
  bool isSphere() const { return es_ == 0.0; }
  bool isValid() const { return a_ > 0.0 && a_ != UNDEFINED && es_ >= 0.0 && es_ < 1.0; }
  std::string name() const { return name_; }

  // 1 same area, 2 same volume, 3 arithmetic, 4 geometric, 5 harmonic mean
  // of the axes; any other mode keeps a. A sphere stays as it is.
  void makeSphere(int mode);

  // Spherical geodesics on a sphere of radius a.
  CPolarVector geodesicInverse(const CGeoPoint& p1, const CGeoPoint& p2) const;
  CPolarVector geodesicInverseCosines(const CGeoPoint& p1, const CGeoPoint& p2) const;
  CGeoPoint geodesicDirect(const CGeoPoint& p, const CPolarVector& v) const;
  CGeoPoint geodesicDirectAtan(const CGeoPoint& p, const CPolarVector& v) const;
  double azimuth(const CGeoPoint& p1, const CGeoPoint& p2) const { return sphericalAzimuth(p1, p2); }
  double distance(const CGeoPoint& p1, const CGeoPoint& p2) const { return sphericalDistance(p1, p2); }
  double sphericalAzimuth(const CGeoPoint& p1, const CGeoPoint& p2) const;
  double sphericalDistance(const CGeoPoint& p1, const CGeoPoint& p2) const;
  CGeoPoint intermediatePoint(const CGeoPoint& p1, const CGeoPoint& p2, double fraction) const;
  CGeoPoint intersection(const CGeoPoint& p1, const CGeoPoint& p2, const CGeoPoint& p3, const CGeoPoint& p4) const;

  // Ellipsoidal geodesics (Vincenty).
  CGeoPoint vincentyDirect(const CGeoPoint& p, const CPolarVector& v) const;
  CPolarVector vincentyInverse(const CGeoPoint& p1, const CGeoPoint& p2) const;

  // Earth-centred coordinates on this ellipsoid.
  CDecartPoint3D toCartesian(const CGeoPoint3D& p) const;
  CGeoPoint3D toGeodetic(const CDecartPoint3D& p) const;

 private:
  void derive();
  void setUndefined();

  double a_ = UNDEFINED;
  double b_ = UNDEFINED;
  double es_ = UNDEFINED;
  double ep2_ = UNDEFINED;
  std::string name_;
};

std::ostream& operator<<(std::ostream& os, const CEllipsoid& e);

}  // namespace GeoMath
