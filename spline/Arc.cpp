#include "spline/Arc.h"
#include "spline/CurveIntersection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kTwoPi = 6.283185307179586;
// Dot products of unit vectors that rounding pushed past +-1 still name an angle.
inline double safeAcos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }
using wq_curve::roundingSlack;
}  // namespace

Arc::Arc(const Point3d& a, const Point3d& b, const Point3d& c) {
  radius = 10000000.0;
  // The centre is found relative to the middle point: at map offsets the
  // chords' midpoints would otherwise round to units near 1e-9 m.
  const Point3d ab = a - b, cb = c - b;
  const Point3d u1 = ab.normalized();
  const Point3d u2 = cb.normalized();
  const Point3d m1 = ab / 2;
  const Point3d m2 = cb / 2;
  Point3d n = u2.cross(u1);
  if (!(n.length() > 1e-10)) return;
  n = n.normalized();
  const Point3d d1 = n.cross(u1).normalized();
  const Point3d d2 = n.cross(u2).normalized();
  Point3d z;
  double t = std::numeric_limits<double>::quiet_NaN(), u = 0.0;
  // The bisectors are unbounded lines: a centre that happens to lie near the
  // "end" of either (a unit away from a chord midpoint, or on it) is still a
  // crossing. Only parallel bisectors, which leave t unwritten, give no centre.
  if (!intersectLines(m1, m1 + d1, m2, m2 + d2, z, t, u, false, false, 0.001, false) && std::isnan(t)) return;
  radius = z.length();
  frame.Row0 = (ab - z).normalized();
  z += b;
  frame.Row1 = n.cross(frame.Row0).normalized();
  frame.Row2 = n;
  frame.Row3 = z;
  sweep = angleOf(c);
#if WQ_NEWER_BUILD
  valid = sweep > 0.008726646259971648;
#else
  valid = true;
#endif
}

void Arc::clear() { *this = Arc(); }

bool Arc::sharesIndex(const Arc& other) const {
  return hasIndex(other.index[0]) || hasIndex(other.index[1]) || hasIndex(other.index[2]);
}

bool Arc::coversIndex(int key, int count) const {
  // An empty knot sequence, or indices outside it, cover nothing.
  if (count <= 0) return false;
  const int first = index[0], last = index[2];
  if (first < 0 || first >= count || last < 0 || last >= count) return false;
  for (int i = first; i != last; i = (i + 1) % count)
    if (i == key) return true;
  return false;
}

bool Arc::overlapsRange(const Arc& other, int count) const {
  return coversIndex(other.index[0], count) || coversIndex(other.index[1], count) ||
         coversIndex(other.index[2], count);
}

Point3d Arc::pointAtAngle(double angle, Point3d* tangent) const {
  Transform f = frame;
  f.rotateZ(angle, true);
  if (tangent) *tangent = f.Row1;
  return f.Row3 + f.Row0 * radius;
}

double Arc::lengthAtAngle(double angle) const {
  if (angle < 0.0 || angle > sweep) angle = sweep;
  return radius * angle;
}

double Arc::angleOf(const Point3d& point) const {
  const Point3d v = frame.inverse().map(point).normalized();
  double a = std::atan2(v.y, v.x);
  if (a < 0.0) a += kTwoPi;
  return a;
}

bool Arc::contains(const Point3d& point) const {
  const double a = angleOf(point);
  if (a >= 0.0 && a <= sweep) return true;
  // A point at either end that rounding put just outside (the start then
  // comes out near two pi): a few units of the coordinates' rounding.
  if (!(radius > 0.0)) return false;
  const double slack = roundingSlack(frame.Row3, radius) / radius;
  return a - sweep <= slack || kTwoPi - a <= slack;
}

double Arc::distanceTo(const Point3d& point, double* angle) const {
  const double a = angleOf(point);
  if (angle) *angle = a;
  if (a >= 0.0 && a <= sweep) return std::fabs((point - centre()).length() - radius);
  const double dS = (point - startPoint()).length();
  const double dE = (point - endPoint()).length();
  if (dE > dS) {
    if (angle) *angle = 0.0;
    return dS;
  }
  if (angle) *angle = sweep;
  return dE;
}

bool Arc::intersect(const Arc& other, QList<Intersection*>& crossings) const {
  Point3d v = other.centre() - centre();
  const double d = v.length();
  v = v.normalized();
  if (d > radius + other.radius) return false;
  // Concentric circles, and a circle inside the other, do not meet.
  if (wq_curve::isSamePlace(centre(), other.centre()) || d < std::fabs(radius - other.radius)) return false;
  const double a = (d * d + radius * radius - other.radius * other.radius) / (2 * d);
  const Point3d p = centre() + v * a;
  const double h2 = radius * radius - a * a;
  // Touching circles meet in one point.  h2 carries the rounding of the
  // squares and of d (the centres' difference is exact): within it the
  // circles touch, and h itself would be rounding noise.
  const double r = std::max(radius, other.radius);
  const bool touching = h2 <= 3.0 * r * roundingSlack(Point3d(), r + d);
  const double h = touching ? 0.0 : std::sqrt(h2);
  const Point3d w(-v.y, v.x, v.z);
  Point3d candidates[2] = {p + w * h, p - w * h};
  const int n = touching ? 1 : 2;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    const Point3d& c = candidates[i];
    if (!contains(c) || !other.contains(c)) continue;
    const double alpha = safeAcos((c - centre()).normalized().dot(frame.Row0));
    const double beta = safeAcos((c - other.centre()).normalized().dot(other.frame.Row0));
    crossings.append(new Intersection(alpha / sweep, beta / other.sweep, c, radius * alpha, other.radius * beta));
    found = true;
  }
  return found;
}

bool Arc::intersectLine(const Point3d& p0, const Point3d& p1, QList<Intersection*>& crossings) const {
  // Worked relative to the centre: the candidates then lie on the line up to
  // rounding of the arc's own size, not of the map coordinates.
  const Point3d o = centre();
  const Point3d a = p0 - o, b = p1 - o;
  const Point3d d = (b - a).normalized();
  const Point3d w(-d.y, d.x, d.z);
  Point3d f;
  double t = 0.0, u = 0.0;
  intersectLines(a, b, Point3d(), w, f, t, u, false, false, 0.001, false);
  const double e = f.length();
  if (e > radius) return false;
  const double h = std::sqrt(radius * radius - e * e);
  const Point3d candidates[2] = {f + d * h, f - d * h};
  const double slack = 1e-10 + std::fmax(roundingSlack(a, radius), roundingSlack(b));
  const int before = crossings.size();
  for (const Point3d& local : candidates) {
    double s = 0.0;
    const Point3d c = o + local;
    if (!local.isNearSegment(a, b, s, slack) || !contains(c)) continue;
    const double alpha = safeAcos(local.normalized().dot(frame.Row0));
    crossings.append(new Intersection(alpha / sweep, s, c, lengthAtAngle(angleOf(c)), (local - a).length()));
  }
  return crossings.size() > before;
}

void Arc::alignTo(const Transform& reference) {
  if (!valid) return;
  if (frame.Row2.dot(reference.Row2) < 0.0) {
    frame.Row1 = reference.Row1;
    frame.Row2 = reference.Row2;
    sweep = kTwoPi - sweep;
  }
}

Arc Arc::join(const Arc& other, double eps) const {
  Arc result;
  if (centre().isEqual(other.centre(), eps, false) && std::fabs(radius - other.radius) < eps) {
    if (endPoint().isEqual(other.startPoint(), eps, false)) {
      result = *this;
      result.sweep = sweep + other.sweep;
      result.setIndices(firstIndex(), lastIndex(), other.lastIndex());
    } else if (other.endPoint().isEqual(startPoint(), eps, false)) {
      result = other;
      result.sweep = other.sweep + sweep;
      result.setIndices(other.firstIndex(), other.lastIndex(), lastIndex());
    }
  }
  return result;
}
