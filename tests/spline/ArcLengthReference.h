#pragma once
// Independent reference for arc lengths of cubic Bezier curves: the speed
// from the cubic's derivative written out here, integrated by adaptive
// five-point Gauss-Legendre.
#include <cmath>

#include "spline/BezierSegment.h"

namespace arcref {

// The speed of the cubic at t.
inline double speedAt(const BezierSegment& s, double t) {
  const double u = 1 - t;
  const Point3d d = (s.P1 - s.P0) * (3 * u * u) + (s.P2 - s.P1) * (6 * t * u) + (s.P3 - s.P2) * (3 * t * t);
  return d.length();
}

inline double gauss5(const BezierSegment& s, double a, double b) {
  static const double x[5] = {0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640, 0.9061798459386640};
  static const double w[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665, 0.2369268850561891,
                              0.2369268850561891};
  const double m = (a + b) / 2, h = (b - a) / 2;
  double sum = 0;
  for (int i = 0; i < 5; ++i) sum += w[i] * speedAt(s, m + h * x[i]);
  return sum * h;
}

// Halved at least five times before the halves may stop it: a whole and
// its halves that agree by chance (beside a point where the curve nearly
// stops) once left the reference 1.4e-4 off on a curve of 1e7 units.
inline double integrate(const BezierSegment& s, double a, double b, double tol, int depth) {
  const double m = (a + b) / 2, whole = gauss5(s, a, b), halves = gauss5(s, a, m) + gauss5(s, m, b);
  if (depth > 40 || (depth >= 5 && std::fabs(halves - whole) < tol)) return halves;
  return integrate(s, a, m, tol / 2, depth + 1) + integrate(s, m, b, tol / 2, depth + 1);
}

// The arc length of the cubic from 0 to t, to 1e-12 of its control
// polygon; taken relative to P0 so that map coordinates round no more than
// the figure's size.
inline double length(const BezierSegment& c, double t = 1.0) {
  const BezierSegment s(Point3d(), c.P1 - c.P0, c.P2 - c.P0, c.P3 - c.P0);
  const double polygon = (s.P1 - s.P0).length() + (s.P2 - s.P1).length() + (s.P3 - s.P2).length();
  return integrate(s, 0, t, 1e-12 * polygon, 0);
}

}  // namespace arcref
