#pragma once
// The small pieces of Bezier geometry that the segment's own operations,
// the crossing search and the area operations share: the cubic's point and
// direction, its halving, the distance from a chord, the flatness bound
// built on it, and the rounding that decisions at a coordinate's scale
// allow for.  Not part of the library's public face.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "spline/BezierSegment.h"

namespace wq_bezier {

// What rounding moves a coordinate of this size: ulps units in the last
// place of scale.  The default, a handful of operations' worth, is what
// points computed from such coordinates may stray (near 1e-9 at map
// offsets); decisions that must hold through longer chains of arithmetic
// ask for more.
inline double rounding(double scale, double ulps = 16.0) { return ulps * DBL_EPSILON * std::fabs(scale); }

// Whether v - o is exact: equal values, a zero, or the same sign within a
// factor two (Sterbenz).
inline bool exactDifference(double v, double o) {
  if (v == o || v == 0.0 || o == 0.0) return true;
  const double a = std::fabs(v), b = std::fabs(o);
  return (v > 0.0) == (o > 0.0) && a >= b * 0.5 && a <= b * 2.0;
}

// The rounding that moving p by -origin adds: none where each coordinate
// lies within a factor two of the origin's (as at map offsets, where a
// figure worked relative to one of its points keeps every bit).
inline double shiftRounding(const Point3d& p, const Point3d& origin) {
  if (exactDifference(p.x, origin.x) && exactDifference(p.y, origin.y) && exactDifference(p.z, origin.z)) return 0.0;
  return rounding(std::max(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}),
                           std::max({std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)})),
                  4.0);
}

// The same point (0 and -0 alike).
inline bool identical(const Point3d& a, const Point3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
// The same bits (so the same measured length).
inline bool sameBits(const Point3d& a, const Point3d& b) { return std::memcmp(&a, &b, sizeof(Point3d)) == 0; }

// The largest coordinate of a point, and of a segment's control points.
inline double scaleOf(const Point3d& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }
inline double scaleOf(const BezierSegment& s) {
  return std::max({scaleOf(s.P0), scaleOf(s.P1), scaleOf(s.P2), scaleOf(s.P3)});
}

// A box seen from above (x and y): the control points' box holds the curve.
struct Box {
  double loX = 0.0, loY = 0.0, hiX = 0.0, hiY = 0.0;
};

inline Box controlBox(const BezierSegment& s) {
  Box b{s.P0.x, s.P0.y, s.P0.x, s.P0.y};
  for (const Point3d* q : {&s.P1, &s.P2, &s.P3}) {
    b.loX = std::min(b.loX, q->x), b.loY = std::min(b.loY, q->y);
    b.hiX = std::max(b.hiX, q->x), b.hiY = std::max(b.hiY, q->y);
  }
  return b;
}

// The box that holds both.
inline Box merged(const Box& a, const Box& b) {
  return Box{std::min(a.loX, b.loX), std::min(a.loY, b.loY), std::max(a.hiX, b.hiX), std::max(a.hiY, b.hiY)};
}

// The cubic form at t, P0 (1 - t)^3 + P1 3t(1 - t)^2 + P2 3t^2(1 - t) + P3 t^3,
// summed in that order, whatever the handles.
inline Point3d cubicPoint(const BezierSegment& s, double t) {
  const double u = 1.0 - t;
  return s.P0 * (u * u * u) + s.P1 * (3.0 * t * u * u) + s.P2 * (3.0 * t * t * u) + s.P3 * (t * t * t);
}

// The cubic's derivative at t.
inline Point3d cubicTangent(const BezierSegment& s, double t) {
  const double u = 1.0 - t;
  return (s.P1 - s.P0) * (3.0 * u * u) + (s.P2 - s.P1) * (6.0 * t * u) + (s.P3 - s.P2) * (3.0 * t * t);
}

inline Point3d midpoint(const Point3d& a, const Point3d& b) {
  return {a.x + (b.x - a.x) * 0.5, a.y + (b.y - a.y) * 0.5, a.z + (b.z - a.z) * 0.5};
}

// The cubic's halves at its own parameter 0.5 (de Casteljau; the point
// where they meet is the cubic form, whose weights are exact there).
inline void halve(const BezierSegment& s, BezierSegment& left, BezierSegment& right) {
  const Point3d m01 = midpoint(s.P0, s.P1), m12 = midpoint(s.P1, s.P2), m23 = midpoint(s.P2, s.P3);
  const Point3d l2 = midpoint(m01, m12), r1 = midpoint(m12, m23);
  const Point3d m(s.P0.x * 0.125 + s.P1.x * 0.375 + s.P2.x * 0.375 + s.P3.x * 0.125,
                  s.P0.y * 0.125 + s.P1.y * 0.375 + s.P2.y * 0.375 + s.P3.y * 0.125,
                  s.P0.z * 0.125 + s.P1.z * 0.375 + s.P2.z * 0.375 + s.P3.z * 0.125);
  const Point3d p0 = s.P0, p3 = s.P3;  // left or right may be s
  left = BezierSegment(p0, m01, l2, m);
  right = BezierSegment(m, r1, m23, p3);
}

// Distance from p to the chord a-b (seen from above when flat); along, when
// asked for, tells where the nearest point of the chord lies (0 at a, 1 at b).
inline double chordDistance(const Point3d& p, const Point3d& a, const Point3d& b, bool flat, double* along = nullptr) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = flat ? 0.0 : b.z - a.z;
  const double px = p.x - a.x, py = p.y - a.y, pz = flat ? 0.0 : p.z - a.z;
  const double ll = dx * dx + dy * dy + dz * dz;
  double u = ll > 0.0 ? (px * dx + py * dy + pz * dz) / ll : 0.0;
  u = std::max(0.0, std::min(1.0, u));
  if (along) *along = u;
  const double ex = px - dx * u, ey = py - dy * u, ez = pz - dz * u;
  return std::sqrt(ex * ex + ey * ey + ez * ez);
}

// Newton's steps from t towards the parameter of the cubic's point nearest
// q (seen from above when flat), kept within [lo, hi]: false where they do
// not settle, t unchanged.
inline bool footParam(const BezierSegment& c, const Point3d& q, double& t, bool flat, double lo = 0.0, double hi = 1.0) {
  double v = std::max(lo, std::min(hi, t));
  // A step that moves the point by no more than rounding has settled too
  // (on a short curve rounding alone moves the parameter by more than a
  // fixed amount).
  const double noise = rounding(std::max(scaleOf(c), scaleOf(q)));
  for (int step = 0; step < 32; ++step) {
    Point3d e = cubicPoint(c, v) - q, d = cubicTangent(c, v);
    const double w = 1.0 - v;
    Point3d dd = (c.P2 - c.P1 * 2.0 + c.P0) * (6.0 * w) + (c.P3 - c.P2 * 2.0 + c.P1) * (6.0 * v);
    if (flat) e.z = d.z = dd.z = 0.0;
    const double g = d.dot(e);
    const double slope = dd.dot(e) + d.dot(d);
    if (!(slope > 0.0)) return false;
    const double next = std::max(lo, std::min(hi, v - g / slope));
    if (!std::isfinite(next)) return false;
    const bool settled = std::fabs(next - v) <= 1e-14 || std::fabs(next - v) * std::sqrt(d.dot(d)) <= noise;
    v = next;
    if (settled) {
      t = v;
      return true;
    }
  }
  return false;
}

// The handles' distance from the chord: the curve keeps within it of the
// chord (the points near a chord make a convex set that holds the control
// points, and so their hull), and the chord within it of the curve.
inline double flatness(const BezierSegment& s, bool flat) {
  return std::max(chordDistance(s.P1, s.P0, s.P3, flat), chordDistance(s.P2, s.P0, s.P3, flat));
}

// The halvings the segment's measuring, flattening and closest-point
// search have made since the count was last taken: their work, bounded by
// a count where time would depend on the machine.
unsigned long long takeHalvings();

// BezierSegment::closestParam, also giving the parameter at which pointAt
// evaluates the point found (0 or 1 at an end).
double closestParam(const BezierSegment& s, const Point3d& p, double& distance, double& at);

}  // namespace wq_bezier
