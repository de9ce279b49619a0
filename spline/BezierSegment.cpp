#include "spline/BezierSegment.h"

#include "spline/BezierGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Halving depth at which flattening takes a piece as done whatever its bend.
constexpr int kMaxDepth = 20;

inline bool finite(const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

unsigned long long halvings = 0;

// ---- arc length ---------------------------------------------------------------
//
// A segment's length is the sum of the lengths of the leaves of its halving,
// in curve order.  A piece is a leaf when its control polygon exceeds its
// chord by at most kLeafGap of the chord: its arc lies between the two, so
// its length is its chord's within that tolerance whatever its shape, and a
// piece that turns back on itself (a cusp, a loop whose ends nearly meet, a
// handle reaching past the chord's end) is never one, however straight its
// control points stand.  A leaf is measured by Lobatto's four-point rule on
// its speed, which is smooth along a piece that straight unless the curve
// nearly stops in it (beside a cusp): there Simpson's rule disagrees, and
// the piece is halved on.
//
// The length up to a parameter runs along the same leaves: those before it
// in full, and a share of the leaf that holds it which grows with the
// parameter (below), so that the length grows with the parameter, keeps
// within the leaves' accuracy of the curve's, and the parameter at a length
// is its exact inverse.
//
// The curve is measured relative to its start and scaled by powers of two
// (both exact at map offsets): a curve measures alike at any offset and
// size, and no coordinate a double holds overflows the measure.
constexpr double kLeafGap = 1e-2;
// Lobatto's and Simpson's rules on a leaf agree within this part of it.
constexpr double kRuleGap = 1e-6;
// A leaf's share of the length up to a parameter is taken over its eighths
// (kShareLevels halvings).
constexpr int kShareLevels = 3;
constexpr int kShares = 1 << kShareLevels;

// The copy of a segment that is measured: relative to its start, scaled by
// 2^-exponent.  Lengths of the copy times 2^exponent are the segment's.
struct UnitCurve {
  Point3d q0, q1, q2, q3;
  int exponent = 0;
};

inline double largest(const Point3d& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }

inline Point3d scaled(const Point3d& p, int e) {
  return Point3d(std::scalbn(p.x, e), std::scalbn(p.y, e), std::scalbn(p.z, e));
}

// False when a control point is not finite.  flat measures the curve as seen
// from above.
bool unitCurve(const BezierSegment& s, bool flat, UnitCurve& u) {
  if (!finite(s.P0) || !finite(s.P1) || !finite(s.P2) || !finite(s.P3)) return false;
  Point3d p[4] = {s.P0, s.P1, s.P2, s.P3};
  if (flat)
    for (Point3d& q : p) q.z = 0.0;
  int exponent = 0;
  // Differences of coordinates beyond 2^500 could overflow: such a curve is
  // brought near 1 first.
  const double m = std::max({largest(p[0]), largest(p[1]), largest(p[2]), largest(p[3])});
  if (m > 0x1p500 || (m > 0.0 && m < 0x1p-500)) {
    exponent = std::ilogb(m);
    for (Point3d& q : p) q = scaled(q, -exponent);
  }
  const Point3d o = p[0];
  for (Point3d& q : p) q = q - o;
  const double r = std::max({largest(p[1]), largest(p[2]), largest(p[3])});
  if (r > 0.0) {
    const int e = std::ilogb(r);
    const double f = std::scalbn(1.0, -e);
    for (Point3d& q : p) q = q * f;
    exponent += e;
  }
  u.q0 = p[0], u.q1 = p[1], u.q2 = p[2], u.q3 = p[3];
  u.exponent = exponent;
  return true;
}

inline double norm(const Point3d& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

// The copy's chord, whose squares would underflow where the curve reaches
// far beyond its ends.
inline double chordOf(const UnitCurve& u) {
  const double m = largest(u.q3);
  if (m == 0.0 || m > 0x1p-500) return norm(u.q3);
  return m * norm(u.q3 / m);
}

// A piece of the halving, with the lengths of the first and last legs of
// its control polygon (a half's outer leg is half its parent's, and its
// inner legs meet at the halving point: half the line between the two
// handles that point lies between).
struct Piece {
  Point3d q0, q1, q2, q3;
  double n0 = 0.0, n2 = 0.0;  // |q1 - q0|, |q3 - q2|
};

Piece rootOf(const UnitCurve& u) { return Piece{u.q0, u.q1, u.q2, u.q3, norm(u.q1 - u.q0), norm(u.q3 - u.q2)}; }

inline Point3d half(const Point3d& a, const Point3d& b) {
  return Point3d((a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5);
}

// de Casteljau at 1/2; the halving point is the middle of the line between
// the two handles beside it.
inline void halvePiece(const Piece& p, Piece& left, Piece& right) {
  ++halvings;
  const Point3d m01 = half(p.q0, p.q1), m12 = half(p.q1, p.q2), m23 = half(p.q2, p.q3);
  const Point3d l2 = half(m01, m12), r1 = half(m12, m23), m = half(l2, r1);
  const double inner = 0.5 * norm(r1 - l2);
  left = Piece{p.q0, m01, l2, m, 0.5 * p.n0, inner};
  right = Piece{m, r1, m23, p.q3, inner, 0.5 * p.n2};
}

// Pieces whose control polygon is this short (in the scaled copy, whose
// extent is near 1) lie at the rounding of its coordinates, around a cusp:
// leaves whatever their shape.
constexpr double kTiny = 0x1p-40;

// The speed of a piece's own parameter at x, over 3: the length of the
// quadratic through its legs.
inline double legSpeed(const Point3d& d0, const Point3d& d1, const Point3d& d2, double x) {
  const double y = 1.0 - x;
  return norm(d0 * (y * y) + d1 * (2.0 * x * y) + d2 * (x * x));
}

// Lobatto's four-point rule (exact to degree five) at 1/2 -+ 1/(2 sqrt 5).
constexpr double kLobatto = 0.27639320225002103;

// A piece's length by Lobatto's rule on its speed, whose values at the
// ends are three times n0 and n2.
inline double lobatto(const Piece& p) {
  const Point3d d0 = p.q1 - p.q0, d1 = p.q2 - p.q1, d2 = p.q3 - p.q2;
  return 0.25 * (p.n0 + p.n2) + 1.25 * (legSpeed(d0, d1, d2, kLobatto) + legSpeed(d0, d1, d2, 1.0 - kLobatto));
}

// Whether the piece is a leaf, its control polygon a + |d1| (a the outer
// legs) within kLeafGap of its chord |c|; its length when it is.  Decided
// without a root: (a + |d1|)^2 <= r |c|^2 holds exactly when
// e = r |c|^2 - a^2 - |d1|^2 is not negative and 4 a^2 |d1|^2 <= e^2.
inline bool leafLength(const Piece& p, double& length) {
  constexpr double kReach = (1.0 + kLeafGap) * (1.0 + kLeafGap);
  const Point3d d1 = p.q2 - p.q1, c = p.q3 - p.q0;
  const double a = p.n0 + p.n2, dd = d1.dot(d1);
  if (a <= kTiny && dd <= kTiny * kTiny) {
    length = lobatto(p);
    return true;
  }
  const double e = kReach * c.dot(c) - a * a - dd;
  if (!(e >= 0.0 && 4.0 * a * a * dd <= e * e)) return false;
  // A straight piece along which the curve nearly stops (beside a cusp)
  // has a speed that no polynomial follows: Lobatto's rule is trusted where
  // Simpson's, of lower order, agrees with it.
  length = lobatto(p);
  const Point3d d0 = p.q1 - p.q0, d2 = p.q3 - p.q2;
  const double simpson = 0.5 * a + 2.0 * legSpeed(d0, d1, d2, 0.5);
  return std::fabs(simpson - length) <= kRuleGap * length;
}

// The length of every leaf of the piece added to sum, in curve order.
void sumLeaves(const Piece& p, double& sum) {
  double length = 0.0;
  if (leafLength(p, length)) {
    sum += length;
    return;
  }
  Piece l, r;
  halvePiece(p, l, r);
  sumLeaves(l, sum);
  sumLeaves(r, sum);
}

// The share of a leaf's length up to its own parameter x: over each eighth of
// the leaf its length by the same rule, and inside the eighth that holds x
// the part of that length in which the eighth's point runs along the
// eighth's chord (a cubic in x whose control values, clamped to the chord,
// rise from 0 to 1: it never falls).  The shares sum to the leaf's length
// exactly at x = 1.
struct LeafShares {
  double length = 0.0;
  double eighth[kShares] = {};      // lengths of the eighths
  double before[kShares + 1] = {};  // and their running sums
  double a1[kShares] = {}, a2[kShares] = {};

  LeafShares(const Piece& p, double leafLength) : length(leafLength) {
    const Point3d d0 = p.q1 - p.q0, d1 = p.q2 - p.q1, d2 = p.q3 - p.q2;
    BezierSegment eighths[kShares];
    eighths[0] = BezierSegment(p.q0, p.q1, p.q2, p.q3);
    for (int level = 0, n = 1; level < kShareLevels; ++level, n *= 2)
      for (int k = n - 1; k >= 0; --k) wq_bezier::halve(eighths[k], eighths[2 * k], eighths[2 * k + 1]);
    double start = legSpeed(d0, d1, d2, 0.0);
    for (int k = 0; k < kShares; ++k) {
      const double a = double(k) / kShares, w = 1.0 / kShares;
      const double end = legSpeed(d0, d1, d2, a + w);
      const double inner = legSpeed(d0, d1, d2, a + w * kLobatto) + legSpeed(d0, d1, d2, a + w - w * kLobatto);
      eighth[k] = w * (0.25 * (start + end) + 1.25 * inner);
      before[k + 1] = before[k] + eighth[k];
      start = end;
      const BezierSegment& e = eighths[k];
      const Point3d c = e.P3 - e.P0;
      const double cc = c.dot(c);
      if (cc > 0.0) {
        a1[k] = std::max(0.0, std::min(1.0, (e.P1 - e.P0).dot(c) / cc));
        a2[k] = std::max(0.0, std::min(1.0, (e.P2 - e.P0).dot(c) / cc));
      } else {
        a1[k] = 1.0 / 3.0, a2[k] = 2.0 / 3.0;
      }
    }
  }

  double along(int k, double x) const {
    const double y = 1.0 - x;
    return x * (3.0 * y * y * a1[k] + x * (3.0 * y * a2[k] + x));
  }

  // The length of the leaf up to its parameter x in [0, 1].
  double upTo(double x) const {
    const double total = before[kShares];
    if (!(total > 0.0)) return length * x;
    const double scaledX = x * kShares;
    const int k = std::min(kShares - 1, int(scaledX));
    // At the eighth's end the same sum as the next one's start.
    const double part = before[k] + eighth[k] * along(k, scaledX - k);
    return length * (part / total);
  }

  // The leaf's parameter at the length s in [0, length]: the inverse of
  // upTo.  The eighth comes from the sums; inside it Newton's steps on its
  // rise along the chord, kept within a bracket that halves where they
  // would leave it.
  double at(double s) const {
    const double total = before[kShares];
    if (!(s > 0.0)) return 0.0;
    if (!(s < length)) return 1.0;
    if (!(total > 0.0)) return s / length;
    int k = 0;
    while (k + 1 < kShares && length * (before[k + 1] / total) <= s) ++k;
    const double share = eighth[k];
    if (!(share > 0.0)) return double(k) / kShares;
    const double goal = std::max(0.0, std::min(1.0, (s / length * total - before[k]) / share));
    double lo = 0.0, hi = 1.0, x = goal;
    for (int step = 0; step < 100; ++step) {
      const double f = along(k, x) - goal;
      if (f == 0.0) break;
      (f < 0.0 ? lo : hi) = x;
      const double y = 1.0 - x;
      const double slope = 3.0 * (a1[k] * y * y + 2.0 * (a2[k] - a1[k]) * x * y + (1.0 - a2[k]) * x * x);
      double next = slope > 0.0 ? x - f / slope : lo + (hi - lo) * 0.5;
      if (!(next > lo && next < hi)) next = lo + (hi - lo) * 0.5;
      if (next == x || !(hi - lo > 0.0)) break;
      x = next;
    }
    return (k + x) / kShares;
  }
};

// The length of the curve up to its parameter t, inside the piece's span
// [t0, t1], added to sum: the leaves before t in full, then the share of
// the leaf that holds it.
void sumTo(const Piece& p, double t0, double t1, double t, double& sum) {
  double length = 0.0;
  if (leafLength(p, length)) {
    sum += LeafShares(p, length).upTo((t - t0) / (t1 - t0));
    return;
  }
  Piece l, r;
  halvePiece(p, l, r);
  const double tm = t0 + (t1 - t0) * 0.5;
  if (t <= tm) {
    sumTo(l, t0, tm, t, sum);
  } else {
    sumLeaves(l, sum);
    sumTo(r, tm, t1, t, sum);
  }
}

// Every leaf added to sum, and to upTo (while negative) the sum up to t as
// sumTo gives it, in one walk: the first leaf that reaches t holds it.
void sumWithPart(const Piece& p, double t0, double t1, double t, double& sum, double& upTo) {
  double length = 0.0;
  if (leafLength(p, length)) {
    if (upTo < 0.0 && t <= t1) upTo = sum + LeafShares(p, length).upTo((t - t0) / (t1 - t0));
    sum += length;
    return;
  }
  Piece l, r;
  halvePiece(p, l, r);
  const double tm = t0 + (t1 - t0) * 0.5;
  sumWithPart(l, t0, tm, t, sum, upTo);
  sumWithPart(r, tm, t1, t, sum, upTo);
}

// The parameter at which the length along the leaves, added to sum in
// curve order, reaches s: false while it lies beyond this piece.
bool findLength(const Piece& p, double t0, double t1, double s, double& sum, double& t) {
  double length = 0.0;
  if (leafLength(p, length)) {
    const double end = sum + length;
    if (end < s) {
      sum = end;
      return false;
    }
    // At the leaf's end exactly (the whole length among them) its end.
    t = end == s ? t1 : t0 + (t1 - t0) * LeafShares(p, length).at(s - sum);
    return true;
  }
  Piece l, r;
  halvePiece(p, l, r);
  const double tm = t0 + (t1 - t0) * 0.5;
  return findLength(l, t0, tm, s, sum, t) || findLength(r, tm, t1, s, sum, t);
}

// params, when given, receives the parameter of each point appended: the
// end of the piece [t0, t1].
void flattenRec(const BezierSegment& s, Polyline& out, double angle, int depth, std::vector<double>* params = nullptr,
                double t0 = 0.0, double t1 = 1.0) {
  if (depth >= kMaxDepth || !s.bendExceeds(angle)) {
    out.append(s.P3);
    if (params) params->push_back(t1);
    return;
  }
  BezierSegment left, right;
  ++halvings;
  s.split(left, right, 0.5);
  const double tm = t0 + (t1 - t0) * 0.5;
  flattenRec(left, out, angle, depth + 1, params, t0, tm);
  flattenRec(right, out, angle, depth + 1, params, tm, t1);
}

// The point nearest p of the curve c (as evaluated), by halving: pieces
// whose chord, less their flatness, lies farther than the best distance so
// far cannot come closer and are dropped, the nearer half is searched
// first, and a piece flat beside its distance from p is settled by
// Newton's steps from its chord's nearest point (one within the rounding of
// its chord by that point).
struct NearestSearch {
  // Visits a search may make: a point on the curve takes some hundreds;
  // coordinates that overflow could otherwise halve for long.
  static constexpr int kVisits = 1 << 12;
  static constexpr int kDeepest = 60;

  const BezierSegment& curve;
  const Point3d& point;
  double slack;
  double best;
  double at;
  int visits = 0;

  void consider(double t) {
    const double d = (wq_bezier::cubicPoint(curve, t) - point).length();
    if (d < best) {
      best = d;
      at = t;
    }
  }

  double bound(const BezierSegment& piece) const {
    return wq_bezier::chordDistance(point, piece.P0, piece.P3, false) - wq_bezier::flatness(piece, false);
  }

  void search(const BezierSegment& piece, double t0, double t1, int depth) {
    if (++visits > kVisits) return;
    const double f = wq_bezier::flatness(piece, false);
    double along = 0.0;
    const double c = wq_bezier::chordDistance(point, piece.P0, piece.P3, false, &along);
    if (!(c - f - slack < best)) return;
    const double t = t0 + (t1 - t0) * along, w = t1 - t0;
    if (depth >= kDeepest || f <= slack) {
      consider(t);
      return;
    }
    // Where Newton's steps settle, the piece is done; they do not (the
    // distance bends the wrong way, as about a centre of the curve's
    // bend) until the piece is small beside its distance.
    double n = t;
    if (f <= 1e-3 * (c - f) &&
        wq_bezier::footParam(curve, point, n, false, std::max(0.0, t0 - w), std::min(1.0, t1 + w))) {
      consider(t);
      consider(n);
      return;
    }
    BezierSegment left, right;
    ++halvings;
    wq_bezier::halve(piece, left, right);
    const double tm = t0 + (t1 - t0) * 0.5;
    if (bound(right) < bound(left)) {
      search(right, tm, t1, depth + 1);
      search(left, t0, tm, depth + 1);
    } else {
      search(left, t0, tm, depth + 1);
      search(right, tm, t1, depth + 1);
    }
  }
};

// The point of s (as pointAt evaluates it: along the chord at an even pace
// for a segment that counts as a line) nearest p, when it lies inside the
// segment strictly closer than limit: its parameter and distance.
bool interiorNearest(const BezierSegment& s, const Point3d& p, double limit, double& at, double& distance) {
  if (!s.isFinite() || !finite(p)) return false;
  // Worked relative to the segment's start, so that map coordinates round
  // no more than the figure's own size.
  const Point3d o = s.P0;
  BezierSegment curve(s.P0 - o, s.P1 - o, s.P2 - o, s.P3 - o);
  if (s.isLine(false)) {
    const Point3d d = s.P3 - s.P0;
    curve = BezierSegment(Point3d(), d / 3.0, d * (2.0 / 3.0), s.P3 - o);
  }
  const Point3d q = p - o;
  double shift = wq_bezier::shiftRounding(p, o);
  for (const Point3d* c : {&s.P1, &s.P2, &s.P3}) shift = std::max(shift, wq_bezier::shiftRounding(*c, o));
  const double slack = wq_bezier::rounding(std::max(wq_bezier::scaleOf(curve), wq_bezier::scaleOf(q)), 64.0) + shift;
  NearestSearch n{curve, q, slack, limit, -1.0};
  n.search(curve, 0.0, 1.0, 0);
  if (!(n.at > 0.0 && n.at < 1.0 && n.best < limit)) return false;
  at = n.at;
  distance = n.best;
  return true;
}

}  // namespace

BezierSegment::BezierSegment(const BezierSegment& first, const BezierSegment& second, double minHandle) {
  const double l1 = first.length(false);
  const double l2 = second.length(false);
  const double l = l1 + l2;
  // Two pieces of no length share the handle length evenly.
  const double f = l > 0.0 ? l1 / l : 0.5;
  P0 = first.P0;
  P3 = second.P3;
  Point3d p = first.P1 - first.P0;
  if (p.length() < minHandle) p = first.P3 - first.P0;
  Point3d q = second.P2 - second.P3;
  if (q.length() < minHandle) q = second.P0 - second.P3;
  P1 = P0 + p.normalized() * (l * f * 0.5517861843);
  P2 = P3 + q.normalized() * (l * (1 - f) * 0.5517861843);
}

bool BezierSegment::isFinite() const { return finite(P0) && finite(P1) && finite(P2) && finite(P3); }

bool BezierSegment::isStraight() const {
  double scale = 0.0;
  for (const Point3d* p : {&P0, &P1, &P2, &P3}) scale = std::max({scale, std::fabs(p->x), std::fabs(p->y), std::fabs(p->z)});
  const double rounding = 1e-12 * scale;
  return wq_bezier::flatness(*this, false) <= rounding;
}

bool BezierSegment::isLine(bool flat) const {
  Point3d a = P1 - P0;
  Point3d b = P2 - P3;
  Point3d c = P3 - P0;
  // Flat: the handles and the chord are measured as seen from above.
  if (flat) a.z = b.z = c.z = 0.0;
  // |v| < .001 from the squares, the root taken only next to the bound: the
  // answer the root would give, at a fraction of the cost (every
  // evaluation asks).
  auto belowMilli = [](const Point3d& v) {
    const double sq = v.x * v.x + v.y * v.y + v.z * v.z;
    if (sq < 0.999999e-6) return true;
    if (sq > 1.000001e-6) return false;
    return std::sqrt(sq) < .001;
  };
  if ((belowMilli(a) && belowMilli(b)) || belowMilli(c)) return true;
  return belowMilli(a.cross(c)) && belowMilli(b.cross(c));
}

Point3d BezierSegment::pointAt(double t) const {
  if (std::fabs(t) < 1e-10) return P0;
  if (std::fabs(1.0 - t) < 1e-10) return P3;
  if (isLine(false)) return P0 + (P3 - P0) * t;
  return wq_bezier::cubicPoint(*this, t);
}

void BezierSegment::split(BezierSegment& left, BezierSegment& right, double t) const {
  const BezierSegment s = *this;  // left or right may be this segment
  left.P0 = s.P0;
  right.P3 = s.P3;
  // Only a straight segment takes the straight road: a short curve, a line
  // to the .001 tests, would be flattened by it by up to millimetres.
  if (s.isLine(false) && s.isStraight()) {
    const Point3d S = s.P0 + (s.P3 - s.P0) * t;
    left.P3 = right.P0 = S;
#if WQ_NEWER_BUILD
    left.P1 = s.P0 + (S - s.P0) * 0.3;
    left.P2 = S + (s.P0 - S) * 0.3;
    right.P1 = S + (s.P3 - S) * 0.3;
    right.P2 = s.P3 + (S - s.P3) * 0.3;
#else
    const Point3d u = (s.P3 - s.P0).normalized();
    const double L = (s.P3 - s.P0).length();
    left.P1 = s.P0 + u * (L * t) / 3;
    left.P2 = S - u * (L * t) / 3;
    right.P1 = S + u * (L * (1 - t)) / 3;
    right.P2 = s.P3 - u * (L * (1 - t)) / 3;
#endif
    return;
  }
  const Point3d m01 = lerp(s.P0, s.P1, t);
  const Point3d m12 = lerp(s.P1, s.P2, t);
  const Point3d m23 = lerp(s.P2, s.P3, t);
  left.P1 = m01;
  right.P2 = m23;
  left.P2 = lerp(m01, m12, t);
  right.P1 = lerp(m12, m23, t);
  const Point3d S = (std::fabs(t) < 1e-10) ? s.P0 : (std::fabs(1.0 - t) < 1e-10) ? s.P3 : wq_bezier::cubicPoint(s, t);
  left.P3 = right.P0 = S;
}

double BezierSegment::length(bool flat) const {
  UnitCurve u;
  if (!unitCurve(*this, flat, u)) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  if (isLine(flat))
    sum = chordOf(u);  // |P3 - P0|, also where that would overflow
  else
    sumLeaves(rootOf(u), sum);
  return std::scalbn(sum, u.exponent);
}

double BezierSegment::lengthTo(double t, bool flat) const {
  if (std::fabs(t) < 1e-10) return 0.0;
  if (std::fabs(1.0 - t) < 1e-10) return length(flat);
  UnitCurve u;
  if (!unitCurve(*this, flat, u) || std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
  // Lengths run from the start to the end: none before it, all beyond it.
  if (t < 0.0) return 0.0;
  if (t > 1.0) return length(flat);
  double sum = 0.0;
  if (isLine(flat))
    sum = chordOf(u) * t;
  else
    sumTo(rootOf(u), 0.0, 1.0, t, sum);
  return std::scalbn(sum, u.exponent);
}

double BezierSegment::sampledLength(int n) const {
  if (n <= 0) return (P3 - P0).length();
  const double s = 1.0 / n;
  double t = 0.0, sum = 0.0;
  for (int i = 0; i < n; ++i) {
    sum += (pointAt(t + s) - pointAt(t)).length();
    t += s;
  }
  return sum;
}

double BezierSegment::paramAtLength(double length, double eps) const {
  if (length < eps) return 0.0;
  return paramAtLengthSearch(length, eps);
}

double BezierSegment::paramAtLengthSearch(double length, double) const {
  UnitCurve u;
  // A segment without a valid length has no parameter for a length: its start.
  if (!unitCurve(*this, false, u)) return 0.0;
  if (std::isnan(length)) return length;
  const double chord = chordOf(u);
  if (chord == 0.0) return 0.0;
  const double s = std::scalbn(length, -u.exponent);
  if (isLine(false)) return clamp01(s / chord);
  if (!(s > 0.0)) return 0.0;
  double sum = 0.0, t = 1.0;
  findLength(rootOf(u), 0.0, 1.0, s, sum, t);
  return t;
}

Point3d BezierSegment::inHandleAt(double t) const {
  BezierSegment l, r;
  split(l, r, t);
  return l.P2;
}

Point3d BezierSegment::outHandleAt(double t) const {
  BezierSegment l, r;
  split(l, r, t);
  return r.P1;
}

Line3d BezierSegment::tangentAt(double t) const {
  if (isLine(false)) return Line3d(P0 + (P3 - P0) * t, (P3 - P0).normalized());
  if (std::fabs(t) < 1e-10) return Line3d(P0, (P1 - P0).normalized());
  if (std::fabs(1.0 - t) < 1e-10) return Line3d(P3, (P3 - P2).normalized());
  BezierSegment l, r;
  split(l, r, t);
  return Line3d(r.P0, (r.P1 - r.P0).normalized());
}

void BezierSegment::frameAt(double t, Transform& frame) const {
  Point3d z0 = frame.Row2;
  BezierSegment l, r;
  split(l, r, t);
  const Point3d S = l.P3;
  Point3d x;
  if (isLine(false)) {
    x = (P3 - P0).normalized();
  } else if (std::fabs(t) < 1e-10) {
    x = (P1 - P0).normalized();
  } else if (std::fabs(1.0 - t) < 1e-10) {
    x = (P3 - P2).normalized();
  } else {
    x = (r.P1 - S).normalized();
    const Point3d n = (l.P0 - S).normalized().cross((r.P3 - S).normalized()).normalized();
    // Ends and point in one line give no plane: the caller's up stays.
    if (n.x != 0.0 || n.y != 0.0 || n.z != 0.0) z0 = n;
  }
  const Point3d y = z0.cross(x).normalized();
  const Point3d z = x.cross(y).normalized();
  frame = Transform(x, y, z, S);
}

void BezierSegment::transform(const Transform& m) {
  P0 = m.map(P0);
  P1 = m.map(P1);
  P2 = m.map(P2);
  P3 = m.map(P3);
}

bool BezierSegment::bendExceeds(double angle) const {
  Point3d p = P1 - P0;
  Point3d q = P2 - P3;
  const bool pShort = p.length() < .001;
  const bool qShort = q.length() < .001;
  if (pShort && qShort) return false;
  if (pShort) p = P3 - P0;
  if (qShort) q = P0 - P3;
  p = p.normalized();
  q = q.normalized();
  if (p.cross(q).length() < 1e-10) return false;
  return std::acos(std::fabs(p.dot(q))) > angle;
}

void BezierSegment::flatten(Polyline& out, double angle) const {
  if (out.isEmpty()) out.append(P0);
  flattenRec(*this, out, angle, 0);
}

void BezierSegment::flatten(Polyline& out, double angle, std::vector<double>& params) const {
  if (out.isEmpty()) {
    out.append(P0);
    params.push_back(0.0);
  }
  flattenRec(*this, out, angle, 0, &params);
}

bool BezierSegment::closestOnSegment(const Point3d& point, double& distance, Point3d& foot,
                                     double& lengthToFoot) const {
  // The segment's ends are the caller's to weigh (closestParam): only a foot
  // closer than both is one.
  double limit = std::min((point - P0).length(), (point - P3).length());
  if (distance >= 0.0) limit = std::min(limit, distance);
  double at = 0.0, d = 0.0;
  if (!interiorNearest(*this, point, limit, at, d)) return false;
  distance = d;
  foot = pointAt(at);
  lengthToFoot = lengthTo(at);
  return true;
}

unsigned long long wq_bezier::takeHalvings() {
  const unsigned long long n = halvings;
  halvings = 0;
  return n;
}

double BezierSegment::nearestParam(const Point3d& point, double& distance) const {
  const double d0 = (point - P0).length();
  const double d3 = (point - P3).length();
  double at = 0.0, d = 0.0;
  if (interiorNearest(*this, point, std::min(d0, d3), at, d)) {
    distance = d;
    return at;
  }
  distance = std::min(d0, d3);
  return d3 > d0 ? 0.0 : 1.0;
}

double BezierSegment::lengthFraction(double t) const {
  if (t == 0.0 || t == 1.0) return t;
  // lengthTo (t) / length (), both from one walk of the leaves.
  UnitCurve u;
  if (std::fabs(t) < 1e-10 || std::fabs(1.0 - t) < 1e-10 || !(t > 0.0 && t < 1.0) || isLine(false) ||
      !unitCurve(*this, false, u))
    return clamp01(lengthTo(t) / length(false));
  double sum = 0.0, upTo = -1.0;
  sumWithPart(rootOf(u), 0.0, 1.0, t, sum, upTo);
  return clamp01(upTo / sum);
}

double wq_bezier::closestParam(const BezierSegment& s, const Point3d& point, double& distance, double& at) {
  at = s.nearestParam(point, distance);
  return s.lengthFraction(at);
}

double BezierSegment::closestParam(const Point3d& point, double& distance, Transform* frame) const {
  double at = 0.0;
  const double t = wq_bezier::closestParam(*this, point, distance, at);
  // The frame at the point found (at the cubic's own parameter there).
  if (frame) frameAt(at, *frame);
  return t;
}

bool BezierSegment::isCollapsed() const {
  BezierSegment l, r;
  split(l, r, 0.5);
  const Point3d S = l.P3;
  return (P0 - S).length() < .001 || (S - P3).length() < .001;
}

void BezierSegment::offset(double distance, BezierSegment& out, const Point3d& prevDir, const Point3d& nextDir,
                           const Point3d& up) const {
  BezierSegment L, R;
  split(L, R, 0.5);
  const Point3d s = (L.P1 - L.P0).normalized();
  const Point3d e = (R.P2 - R.P3).normalized();
  const Point3d q0 = offsetCorner(distance, P0, prevDir, s, up);
  const Point3d q3 = offsetCorner(distance, P3, e, nextDir, up);
  const Point3d mBack = (L.P2 - L.P3).normalized();
  const Point3d mFwd = (R.P1 - R.P0).normalized();
  const double rL = L.offsetLength(distance, prevDir, mFwd, up, 6) / L.length(false);
  const double rR = R.offsetLength(distance, mBack, nextDir, up, 6) / R.length(false);
  const BezierSegment self = *this;  // out may be this segment
  out = BezierSegment(q0, q0 + (self.P1 - self.P0) * rL, q3 + (self.P2 - self.P3) * rR, q3);
}

double BezierSegment::offsetLength(double distance, const Point3d& startBack, const Point3d& endForward,
                                   const Point3d& up, int n) const {
  if (n <= 0) return 0.0;
  const double s = 1.0 / n;
  double t = 0.0, sum = 0.0;
  for (int q = 0; q < n; ++q) {
    const Point3d A = pointAt(t);
    const Point3d a = (pointAt(t + .001) - A).normalized();
    const Point3d B = pointAt(t + s);
    const Point3d b = (pointAt(t + s - .001) - B).normalized();
    const Point3d a2 = offsetCorner(distance, A, q == 0 ? startBack : -a, a, up);
    const Point3d b2 = offsetCorner(distance, B, b, q == n - 1 ? endForward : -b, up);
    sum += (b2 - a2).length();
    t += s;
  }
  return sum;
}
