#pragma once
// Geographic positions between geodetic datums by the Molodensky formulas of
// GOST R 51794 (latitude, longitude and height shifted directly).
#include "geomath/GeoPoint.h"

enum DatumType { DatumWGS84 = 0, DatumPZ90 = 1, DatumPZ90_02 = 2, DatumSK42 = 3 };

class DatumShift {
 public:
  // The pair last set by pairWith.
  double meanA = 0.0;
  double meanE2 = 0.0;
  double e2 = 0.0;
  double dA = 0.0;
  double dE2 = 0.0;
  double pairM = 0.0;
  double pairDx = 0.0, pairDy = 0.0, pairDz = 0.0;
  double pairWx = 0.0, pairWy = 0.0, pairWz = 0.0;
  // The datum itself; rotations in arc-seconds.
  double a = 0.0;
  double b = 0.0;
  double f = 0.0;
  double dx = 0.0, dy = 0.0, dz = 0.0;
  double wx = 0.0, wy = 0.0, wz = 0.0;
  double m = 0.0;

  // A DatumType; any other value gives the empty datum (all zero).
  explicit DatumShift(int type);
  DatumShift(double a, double b, double f, double dx, double dy, double dz, double wx, double wy, double wz, double m);

  DatumShift& pairWith(const DatumShift& other);

  // Increments of the current pair at a point, degrees and metres.
  double deltaB(const GeoPoint& p) const;
  double deltaL(const GeoPoint& p) const;
  double shiftedHeight(const GeoPoint& p) const;
  double latitudeMinus(const GeoPoint& p) const { return p.Latitude - deltaB(p); }
  double latitudePlus(const GeoPoint& p) const { return p.Latitude + deltaB(p); }
  double longitudeMinus(const GeoPoint& p) const { return p.Longitude - deltaL(p); }
  double longitudePlus(const GeoPoint& p) const { return p.Longitude + deltaL(p); }

  // From this datum to the other one, and back. The result carries all three
  // flags; a position that is not finite, or with a latitude beyond 90
  // degrees, gives infinite coordinates with lonLatValid and altValid false.
  // Within a degree of a pole the shift is added in the plane touching the
  // pole, so that the poles themselves have a finite, correct result.
  GeoPoint toDatum(const GeoPoint& p, const DatumShift& other);
  GeoPoint fromDatum(const GeoPoint& p, const DatumShift& other);

 private:
  double heightIncrement(const GeoPoint& p) const;
  // The point moved by the increments of the current pair, times sign.
  GeoPoint shift(const GeoPoint& p, double sign) const;
};
