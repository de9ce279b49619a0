#pragma once
// Exact rational arithmetic on doubles (Boost.Multiprecision) as the
// independent reference of the plane predicates in the mesh tests.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/multiprecision/cpp_int.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cmath>

#include "spline/Point3d.h"

namespace exact {

using Q = boost::multiprecision::cpp_rational;

inline int sign(const Q& v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Twice the signed area of a, b, c: > 0 when they turn counter-clockwise.
inline Q cross(const Point3d& a, const Point3d& b, const Point3d& c) {
  return (Q(b.x) - Q(a.x)) * (Q(c.y) - Q(a.y)) - (Q(b.y) - Q(a.y)) * (Q(c.x) - Q(a.x));
}

// > 0 when d lies inside the circle through the counter-clockwise a, b, c.
inline Q inCircle(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  const Q adx = Q(a.x) - Q(d.x), ady = Q(a.y) - Q(d.y);
  const Q bdx = Q(b.x) - Q(d.x), bdy = Q(b.y) - Q(d.y);
  const Q cdx = Q(c.x) - Q(d.x), cdy = Q(c.y) - Q(d.y);
  return (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) + (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
         (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
}

// Below this the rounding of products is no longer relative to them.
constexpr double kNormal = 1e-290;

// The sign of cross, taken from doubles when the estimate lies far beyond
// its rounding, else from the rationals.
inline int crossSign(const Point3d& a, const Point3d& b, const Point3d& c) {
  const double l = (b.x - a.x) * (c.y - a.y), r = (b.y - a.y) * (c.x - a.x);
  const double size = std::fabs(l) + std::fabs(r);
  if (size > kNormal && std::fabs(l - r) > 1e-9 * size) return l > r ? 1 : -1;
  return sign(cross(a, b, c));
}

// The sign of inCircle, taken from doubles when the estimate lies far
// beyond its rounding (a margin a million times the error bound), else
// from the rationals.
inline int inCircleSign(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  const double adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y, cdx = c.x - d.x, cdy = c.y - d.y;
  const double al = adx * adx + ady * ady, bl = bdx * bdx + bdy * bdy, cl = cdx * cdx + cdy * cdy;
  const double det = al * (bdx * cdy - cdx * bdy) + bl * (cdx * ady - adx * cdy) + cl * (adx * bdy - bdx * ady);
  const double permanent = al * (std::fabs(bdx * cdy) + std::fabs(cdx * bdy)) +
                           bl * (std::fabs(cdx * ady) + std::fabs(adx * cdy)) +
                           cl * (std::fabs(adx * bdy) + std::fabs(bdx * ady));
  if (permanent > kNormal && std::fabs(det) > 1e-9 * permanent) return det > 0 ? 1 : -1;
  return sign(inCircle(a, b, c, d));
}

}  // namespace exact
