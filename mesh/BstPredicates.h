#pragma once
// Exact plane predicates of the bst package: the side of a point against a
// directed line and against a circle, decided on the coordinates as given
// (x and y; z plays no part).  Each is computed in floating point first and
// accepted when the result clears a bound on its rounding error; otherwise
// it is recomputed exactly in expansion arithmetic (sums of doubles that do
// not overlap), so that nearly collinear or nearly cocircular points are
// never decided by rounding.
//
// The answers are exact for coordinates that are 0 or of a magnitude within
// [2^-160, 2^240), about 6.8e-49 to 1.8e72.  Outside that range the exact
// products of coordinate differences leave the range of doubles (they
// underflow for differences below about 1e-154 in orientation and 1e-77 in
// the in-circle test, and overflow near 1e154 and 1e77), and answers may be
// wrong; beyond about 1e75, or for coordinates that are not finite, the
// predicates give 0.  A set of points is brought into the range by one power
// of two, which changes no answer, as long as its largest and smallest
// non-zero coordinates lie within 2^400 of one another: ExactRange finds it.
#include <cfloat>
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

// The smallest and largest binary exponents of a non-zero coordinate on
// which the predicates are exact.
constexpr int kLowestExponent = -160;
constexpr int kHighestExponent = 239;

// The power of two that brings the x and y of a set of points into the
// range on which the predicates are exact.  Scaling by it is exact both
// ways for every finite coordinate of a set that fits, so a decision on the
// scaled points is the decision on the points as given.
class ExactRange {
 public:
  // Takes p's x and y into account; false, taking nothing, when either is
  // not finite (such a point has no side).
  bool add(const Point3d& p) {
    const double ax = std::fabs(p.x), ay = std::fabs(p.y);
    if (!(ax <= DBL_MAX && ay <= DBL_MAX)) return false;
    m_largest = std::fmax(m_largest, std::fmax(ax, ay));
    if (ax > 0.0 && ax < m_smallest) m_smallest = ax;
    if (ay > 0.0 && ay < m_smallest) m_smallest = ay;
    return true;
  }
  // Whether one power of two brings every coordinate taken into the range:
  // false when the non-zero ones span more than 2^400.
  bool fits() const { return m_largest == 0.0 || highest() - lowest() <= kHighestExponent - kLowestExponent; }
  // k such that every coordinate taken, times 2^k, lies in the range; 0
  // when they all lie there already (and for a set that does not fit).
  int exponent() const {
    if (m_largest == 0.0 || !fits()) return 0;
    if (highest() > kHighestExponent) return kHighestExponent - highest();
    if (lowest() < kLowestExponent) return kLowestExponent - lowest();
    return 0;
  }
  // The binary exponents of the smallest non-zero and of the largest
  // magnitude taken (only when some coordinate was not 0).
  int lowest() const { return std::ilogb(m_smallest); }
  int highest() const { return std::ilogb(m_largest); }

 private:
  double m_smallest = HUGE_VAL;
  double m_largest = 0.0;
};

// x and y times 2^k; the height stays.
inline void scaleInPlane(Point3d& p, int k) {
  p.x = std::ldexp(p.x, k);
  p.y = std::ldexp(p.y, k);
}

// The point where the segments a-b and c-d cross, each coordinate the
// nearest double to the exact one (so that segments crossing at one point
// give one point, whatever pair is asked), for segments whose ends lie
// strictly on either side of the other's line; the height is 0.  Exact on
// the predicates' range, as they are, except for a coordinate below about
// 1e-60 there, which is within a few units of its last place.
Point3d crossingPoint(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d);

// classify in the plane, exactly: LEFT or RIGHT by orient2d; a collinear
// point is BEHIND org, BEYOND dest, at ORIGIN or DESTINATION (equal x and
// y), else BETWEEN.  Against a zero-length edge a point is ORIGIN when it
// coincides with it, else BEYOND.
PointClass classifyInPlane(const Point3d& p, const Point3d& org, const Point3d& dest);

}  // namespace bst
