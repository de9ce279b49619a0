#pragma once
// Exact plane predicates of the bst package: the side of a point against a
// directed line and against a circle, decided on the coordinates as given
// (x and y; z plays no part).  Each is computed in floating point first and
// accepted when the result clears a bound on its rounding error; otherwise
// it is recomputed exactly in expansion arithmetic (sums of doubles that do
// not overlap), so that nearly collinear or nearly cocircular points are
// never decided by rounding.
//
// Coordinates must be finite and their fourth powers must not overflow
// (below about 1e75); beyond that, or for NaN, the predicates give 0.
#include <cmath>

#include "spline/Point3d.h"

namespace bst {

namespace detail {
int orientExact(const Point3d& a, const Point3d& b, const Point3d& c);
int inCircleExact(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d);
int inCircleTie(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d);
constexpr double kEpsilon = 1.1102230246251565e-16;  // half an ulp of 1
constexpr double kOrientBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;
constexpr double kInCircleBound = (10.0 + 96.0 * kEpsilon) * kEpsilon;
}  // namespace detail

// +1 when c lies left of the directed line a -> b (a, b, c turn
// counter-clockwise), -1 when right, 0 when the three are collinear.
inline int orient2d(const Point3d& a, const Point3d& b, const Point3d& c) {
  const double left = (a.x - c.x) * (b.y - c.y);
  const double right = (a.y - c.y) * (b.x - c.x);
  const double det = left - right;
  // Terms of opposite signs cannot cancel (unless one is not finite).
  if (left > 0.0 ? right <= 0.0 : (left < 0.0 ? right >= 0.0 : false)) {
    if (!(std::fabs(det) <= 1.7976931348623157e308)) return 0;
    return det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
  }
  const double bound = detail::kOrientBound * (std::fabs(left) + std::fabs(right));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  // Two of the points alike, or c level with a and b: both products are
  // exactly 0 (a difference of doubles is 0 only when they are equal).
  if ((a.x == c.x || b.y == c.y) && (a.y == c.y || b.x == c.x)) return 0;
  if (a.x == b.x && a.y == b.y) return 0;
  return detail::orientExact(a, b, c);
}

// +1 when d lies inside the circle through a, b, c (taken counter-clockwise;
// the sign flips for a clockwise a, b, c), -1 outside, 0 on it.
inline int inCircle(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  const double adx = a.x - d.x, ady = a.y - d.y;
  const double bdx = b.x - d.x, bdy = b.y - d.y;
  const double cdx = c.x - d.x, cdy = c.y - d.y;
  const double bc1 = bdx * cdy, bc2 = cdx * bdy;
  const double ca1 = cdx * ady, ca2 = adx * cdy;
  const double ab1 = adx * bdy, ab2 = bdx * ady;
  const double alift = adx * adx + ady * ady;
  const double blift = bdx * bdx + bdy * bdy;
  const double clift = cdx * cdx + cdy * cdy;
  const double det = alift * (bc1 - bc2) + blift * (ca1 - ca2) + clift * (ab1 - ab2);
  const double permanent = (std::fabs(bc1) + std::fabs(bc2)) * alift + (std::fabs(ca1) + std::fabs(ca2)) * blift +
                           (std::fabs(ab1) + std::fabs(ab2)) * clift;
  const double bound = detail::kInCircleBound * permanent;
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return detail::inCircleExact(a, b, c, d);
}

// inCircle for a counter-clockwise a, b, c, with a point on the circle
// decided as if each point's lift onto the paraboloid were raised by an
// infinitesimal amount that grows so fast with the point's place in the
// x-then-y order that the greatest of the four raised points decides.  The
// same perturbation holds for every call, so the decisions are those of one
// point set without four cocircular points: never 0 for four distinct
// points with a, b, c not collinear.
inline int inCirclePerturbed(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  const int s = inCircle(a, b, c, d);
  return s != 0 ? s : detail::inCircleTie(a, b, c, d);
}

// classify in the plane, exactly: LEFT or RIGHT by orient2d; a collinear
// point is BEHIND org, BEYOND dest, at ORIGIN or DESTINATION (equal x and
// y), else BETWEEN.  Against a zero-length edge a point is ORIGIN when it
// coincides with it, else BEYOND.
PointClass classifyInPlane(const Point3d& p, const Point3d& org, const Point3d& dest);

}  // namespace bst
