#include "spline/Arc.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kTwoPi = 6.283185307179586;
// Dot products of unit vectors that rounding pushed past +-1 still name an angle.
inline double safeAcos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }
}  // namespace

Arc::Arc(const Point3d& a, const Point3d& b, const Point3d& c) {
  radius = 10000000.0;
  const Point3d u1 = (a - b).normalized();
  const Point3d u2 = (c - b).normalized();
  const Point3d m1 = (a + b) / 2;
  const Point3d m2 = (c + b) / 2;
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
  radius = (b - z).length();
  frame.Row0 = (a - z).normalized();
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
  return a >= 0.0 && a <= sweep;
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
  if (d <= 1e-10 || d < std::fabs(radius - other.radius)) return false;
  const double a = (d * d + radius * radius - other.radius * other.radius) / (2 * d);
  const Point3d p = centre() + v * a;
  const double h2 = radius * radius - a * a;
  const double h = h2 > 0.0 ? std::sqrt(h2) : 0.0;
  const Point3d w(-v.y, v.x, v.z);
  Point3d candidates[2] = {p + w * h, p - w * h};
  // Touching circles meet in one point.
  const int n = h < 1e-10 ? 1 : 2;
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
  const Point3d d = (p1 - p0).normalized();
  const Point3d w(-d.y, d.x, d.z);
  Point3d f;
  double t = 0.0, u = 0.0;
  intersectLines(p0, p1, centre(), centre() + w, f, t, u, false, false, 0.001, false);
  const double e = (f - centre()).length();
  if (e > radius) return false;
  const double h = std::sqrt(radius * radius - e * e);
  const Point3d candidates[2] = {f + d * h, f - d * h};
  const int before = crossings.size();
  for (const Point3d& c : candidates) {
    double s = 0.0;
    if (!c.isNearSegment(p0, p1, s, 1e-10) || !contains(c)) continue;
    const double alpha = safeAcos((c - centre()).normalized().dot(frame.Row0));
    crossings.append(new Intersection(alpha / sweep, s, c, lengthAtAngle(angleOf(c)), (c - p0).length()));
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
