#pragma once
// Exact rational arithmetic on doubles (Boost.Multiprecision) as the
// independent reference of the plane predicates in the mesh tests.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/multiprecision/cpp_int.hpp>
#pragma GCC diagnostic pop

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

}  // namespace exact
