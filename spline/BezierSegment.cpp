#include "spline/BezierSegment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Halving depth at which a piece is taken as straight whatever its shape.
// The lengths of map-size curves end by the .001 line tests before it, and
// those of larger ones by their own size (kOwnSize below); it stops the
// halving at cusps, and of segments whose differences overflow, which would
// otherwise go on for hundreds of levels.
constexpr int kMaxDepth = 20;

// Halving depth beyond which the search for the parameter of a length stops
// bisecting.  Each of the some 35 steps of the bisection measures a part of
// the segment in full, up to 2^18 pieces for a curve of some 1e6 units:
// tenths of a second for one point.  A curve that deep is searched along
// the pieces of its halving cut at this depth instead, in a time that does
// not grow with its size; inside a piece (a few metres of a curve 1e5 units
// across) it strays from the curve by well under a millimetre.  Curves of
// some 1e4 units and less, and those measured by their own size, are
// bisected.
constexpr int kSearchDepth = 14;

// Squared length: the same sum that Point3d::length takes the root of.
inline double sq3(const Point3d& p) { return p.x * p.x + p.y * p.y + p.z * p.z; }
inline double sq2(const Point3d& p) { return p.x * p.x + p.y * p.y; }

// sqrt(sq) < .001, decided without the root unless sq lies next to the bound,
// so the answer is the one the root would give.
inline bool belowMilli(double sq) {
  if (sq < 0.999999e-6) return true;
  if (sq > 1.000001e-6) return false;
  return std::sqrt(sq) < .001;
}

inline bool isLine3d(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3) {
  const Point3d a = p1 - p0;
  const Point3d b = p2 - p3;
  const Point3d c = p3 - p0;
  if ((belowMilli(sq3(a)) && belowMilli(sq3(b))) || belowMilli(sq3(c))) return true;
  return belowMilli(sq3(a.cross(c))) && belowMilli(sq3(b.cross(c)));
}

inline Point3d mid(const Point3d& a, const Point3d& b) {
  return {a.x + (b.x - a.x) * 0.5, a.y + (b.y - a.y) * 0.5, a.z + (b.z - a.z) * 0.5};
}

// The cubic form at t = 0.5 (the weights are exact there).
inline Point3d cubicHalf(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3) {
  return {p0.x * 0.125 + p1.x * 0.375 + p2.x * 0.375 + p3.x * 0.125,
          p0.y * 0.125 + p1.y * 0.375 + p2.y * 0.375 + p3.y * 0.125,
          p0.z * 0.125 + p1.z * 0.375 + p2.z * 0.375 + p3.z * 0.125};
}

// A piece halved at t = 0.5 as the halving takes it: the left half is p0,
// m01, l2, s and the right half s, r1, m23, p3.
struct Halves {
  Point3d m01, m12, m23, l2, r1, s;
  Halves(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3)
      : m01(mid(p0, p1)),
        m12(mid(p1, p2)),
        m23(mid(p2, p3)),
        l2(mid(m01, m12)),
        r1(mid(m12, m23)),
        s(cubicHalf(p0, p1, p2, p3)) {}
};

inline Point3d cubicAt(const BezierSegment& s, double t) {
  const double u = 1.0 - t;
  const double b0 = u * u * u;
  const double b1 = 3.0 * t * u * u;
  const double b2 = 3.0 * t * t * u;
  const double b3 = t * t * t;
  return s.P0 * b0 + s.P1 * b1 + s.P2 * b2 + s.P3 * b3;
}

inline bool finite(const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Control polygons longer than this lie beyond any map (the earth's
// circumference is 4e7 m, a UTM zone 7e5 m wide).  The .001 line tests
// would halve such curves to 2^kMaxDepth pieces (beyond some 1.7e7 units),
// at a cost that grows with their size; their lengths are measured to their
// own size instead: a piece whose control polygon exceeds its chord by no
// more than kStraightEnough of it is straight, which leaves some 2^14 pieces
// for a quarter turn whatever the size.  Every curve within the bound is
// halved by the line tests alone, as it always was.
constexpr double kOwnSize = 1e7;
constexpr double kStraightEnough = 1e-9;
// Polygons whose differences overflow have no size to measure by: they are
// halved to this depth.
constexpr int kOverflowDepth = 12;

// How a curve's length is halved; its parts are halved as the whole curve.
struct Halving {
  int cap = kMaxDepth;
  bool ownSize = false;  // pieces straight to kStraightEnough are leaves
};

double polygonLength(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3) {
  return std::sqrt(sq3(p1 - p0)) + std::sqrt(sq3(p2 - p1)) + std::sqrt(sq3(p3 - p2));
}

Halving halvingOf(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3) {
  const double polygon = polygonLength(p0, p1, p2, p3);
  Halving h;
  if (!std::isfinite(polygon))
    h.cap = kOverflowDepth;
  else
    h.ownSize = polygon > kOwnSize;
  return h;
}

Halving halvingOf(const BezierSegment& s) { return halvingOf(s.P0, s.P1, s.P2, s.P3); }

inline bool isLeaf(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3, int depth,
                   const Halving& h) {
  if (depth >= h.cap || isLine3d(p0, p1, p2, p3)) return true;
  if (!h.ownSize) return false;
  const double chord = std::sqrt(sq3(p3 - p0));
  return polygonLength(p0, p1, p2, p3) - chord <= kStraightEnough * chord;
}

// The arc length by halving until every piece is a leaf; the sum is taken in
// the tree order of the halving.
template <bool Flat>
double lengthRec(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3, int depth,
                 int* deepest, const Halving& rule) {
  if (isLeaf(p0, p1, p2, p3, depth, rule)) {
    if (deepest && depth > *deepest) *deepest = depth;
    const Point3d c = p3 - p0;
    return Flat ? std::sqrt(sq2(c)) : std::sqrt(sq3(c));
  }
  const Halves h(p0, p1, p2, p3);
  return lengthRec<Flat>(p0, h.m01, h.l2, h.s, depth + 1, deepest, rule) +
         lengthRec<Flat>(h.s, h.r1, h.m23, p3, depth + 1, deepest, rule);
}

// The parameter at the length along the pieces of the halving cut at
// kSearchDepth, in order, each taken as straight: t runs linearly with the
// chord inside the piece that holds the length.  sum is the length of the
// pieces before this one; false while the length lies beyond this piece.
bool paramInPieces(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3, int depth, double t0,
                   double t1, double length, double& sum, double& t) {
  if (depth >= kSearchDepth || isLine3d(p0, p1, p2, p3)) {
    const double c = std::sqrt(sq3(p3 - p0));
    if (sum + c < length) {
      sum += c;
      return false;
    }
    t = t0 + (c > 0.0 ? std::max(0.0, (length - sum) / c) : 0.0) * (t1 - t0);
    return true;
  }
  const Halves h(p0, p1, p2, p3);
  const double tm = t0 + (t1 - t0) * 0.5;
  return paramInPieces(p0, h.m01, h.l2, h.s, depth + 1, t0, tm, length, sum, t) ||
         paramInPieces(h.s, h.r1, h.m23, p3, depth + 1, tm, t1, length, sum, t);
}

// The length of s, a part of a curve halved by rule.
double measure(const BezierSegment& s, bool flat, const Halving& rule) {
  if (!s.isFinite()) return std::numeric_limits<double>::quiet_NaN();
  return flat ? lengthRec<true>(s.P0, s.P1, s.P2, s.P3, 0, nullptr, rule)
              : lengthRec<false>(s.P0, s.P1, s.P2, s.P3, 0, nullptr, rule);
}

double measure(const BezierSegment& s, bool flat) { return measure(s, flat, halvingOf(s)); }

// Bounds on the halving length of a segment, from its halving tree cut at
// depth cut: a cut node's chord is at most the sum of the chords of the
// leaves below it (they join its end points), and its control polygon is at
// least the arc length of its curve, which the leaf chords cannot exceed by
// more than their end points stray from the curve through rounding.
void boundLength(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3, int depth, int cut,
                 const Halving& rule, double& lo, double& hi) {
  if (isLeaf(p0, p1, p2, p3, depth, rule)) {
    const double c = std::sqrt(sq3(p3 - p0));
    lo += c;
    hi += c;
    return;
  }
  if (depth == cut) {
    lo += std::sqrt(sq3(p3 - p0));
    hi += std::sqrt(sq3(p1 - p0)) + std::sqrt(sq3(p2 - p1)) + std::sqrt(sq3(p3 - p2));
    return;
  }
  const Halves h(p0, p1, p2, p3);
  boundLength(p0, h.m01, h.l2, h.s, depth + 1, cut, rule, lo, hi);
  boundLength(h.s, h.r1, h.m23, p3, depth + 1, cut, rule, lo, hi);
}

// Whether the halving length of the finite, curved segment s exceeds length:
// decided from cheap bounds where they suffice, otherwise measured in full.
// deepest is the halving depth of the curve s is a part of: the cuts lie well
// above it, where bounding costs a fraction of the full measure.
bool lengthExceeds(const BezierSegment& s, double length, int deepest, const Halving& rule) {
  if (deepest < 7) return measure(s, false, rule) > length;
  double m = 0.0;
  for (const Point3d* p : {&s.P0, &s.P1, &s.P2, &s.P3})
    m = std::max({m, std::fabs(p->x), std::fabs(p->y), std::fabs(p->z)});
  // Rounding: 1e-12 of the sums, and at most 2^kMaxDepth leaves whose end
  // points stray from their cut node's curve by under 7 ulps of the largest
  // coordinate per halving below it (200 for the at most 20 levels).
  const double stray = 2.0 * double(1 << kMaxDepth) * 200.0 * m * std::numeric_limits<double>::epsilon();
  const int cuts[2] = {5, deepest - 3 > 6 ? deepest - 3 : 0};
  for (int cut : cuts) {
    if (cut == 0) break;
    double lo = 0.0, hi = 0.0;
    boundLength(s.P0, s.P1, s.P2, s.P3, 0, cut, rule, lo, hi);
    if (lo * (1 - 1e-12) > length) return true;
    if (hi * (1 + 1e-12) + stray <= length) return false;
  }
  return measure(s, false, rule) > length;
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
  s.split(left, right, 0.5);
  const double tm = t0 + (t1 - t0) * 0.5;
  flattenRec(left, out, angle, depth + 1, params, t0, tm);
  flattenRec(right, out, angle, depth + 1, params, tm, t1);
}

// Distance from q to the segment a-b.
double distanceToChord(const Point3d& q, const Point3d& a, const Point3d& b) {
  const Point3d ab = b - a;
  const double l2 = sq3(ab);
  double u = l2 > 0.0 ? (q - a).dot(ab) / l2 : 0.0;
  u = std::max(0.0, std::min(1.0, u));
  return std::sqrt(sq3(q - (a + ab * u)));
}

// A distance that no point of the piece's curve (nor of the chords of its
// halving) comes closer than: the control points lie within e of the chord,
// and so does their hull, which holds all of them.
double nearestPossible(const BezierSegment& s, const Point3d& point) {
  const double e = std::max(distanceToChord(s.P1, s.P0, s.P3), distanceToChord(s.P2, s.P0, s.P3));
  return distanceToChord(point, s.P0, s.P3) - e;
}

// The closest point of a segment's halving to a point: the pieces that are
// lines (as the lengths take them) stand for the curve, the point projects
// onto their chords or, beyond them, meets their ends.  Halves whose hull
// cannot beat the best distance so far are not searched; the nearer half is
// searched first.  A leaf is named by its depth and its path of halves
// (1: the right one), from which its length along the segment is found.
struct ClosestSearch {
  const Point3d& point;
  double limit;  // a foot must come strictly closer than this (< 0: none yet)
  double slack;  // rounding in the bounds
  bool found = false;
  double distance = 0.0;
  Point3d foot;
  double along = 0.0;  // from the leaf's start to the foot
  int depth = 0;
  unsigned path = 0;

  ClosestSearch(const Point3d& p, double l, double s) : point(p), limit(l), slack(s) {}

  bool worth(double bound) const { return limit < 0.0 || bound - slack < limit; }

  void search(const BezierSegment& s, int level, unsigned route) {
    if (level >= kMaxDepth || s.isLine(false)) {
      double x = 0.0, a = 0.0;
      Point3d f;
      if (point.projectOnSegment(s.P0, s.P3, x, f)) {
        a = (f - s.P0).length();
      } else {
        // Beyond the chord: the nearer end is the leaf's nearest point.
        const double x0 = (point - s.P0).length(), x3 = (point - s.P3).length();
        const bool end = x3 < x0;
        x = end ? x3 : x0;
        f = end ? s.P3 : s.P0;
        a = end ? (s.P3 - s.P0).length() : 0.0;
      }
      if (!(limit < 0.0 || limit > x)) return;
      limit = distance = x;
      foot = f;
      along = a;
      depth = level;
      path = route;
      found = true;
      return;
    }
    BezierSegment left, right;
    s.split(left, right, 0.5);
    const double l = nearestPossible(left, point), r = nearestPossible(right, point);
    if (r < l) {
      if (worth(r)) search(right, level + 1, route << 1 | 1u);
      if (worth(l)) search(left, level + 1, route << 1);
    } else {
      if (worth(l)) search(left, level + 1, route << 1);
      if (worth(r)) search(right, level + 1, route << 1 | 1u);
    }
  }
};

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
  return distanceToChord(P1, P0, P3) <= rounding && distanceToChord(P2, P0, P3) <= rounding;
}

bool BezierSegment::isLine(bool flat) const {
  Point3d a = P1 - P0;
  Point3d b = P2 - P3;
  Point3d c = P3 - P0;
  // Flat: the handles and the chord are measured as seen from above.
  if (flat) a.z = b.z = c.z = 0.0;
  if ((a.length() < .001 && b.length() < .001) || c.length() < .001) return true;
  return a.cross(c).length() < .001 && b.cross(c).length() < .001;
}

Point3d BezierSegment::pointAt(double t) const {
  if (std::fabs(t) < 1e-10) return P0;
  if (std::fabs(1.0 - t) < 1e-10) return P3;
  if (isLine(false)) return P0 + (P3 - P0) * t;
  return cubicAt(*this, t);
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
  const Point3d S = (std::fabs(t) < 1e-10) ? s.P0 : (std::fabs(1.0 - t) < 1e-10) ? s.P3 : cubicAt(s, t);
  left.P3 = right.P0 = S;
}

double BezierSegment::length(bool flat) const { return measure(*this, flat); }

double BezierSegment::lengthTo(double t, bool flat) const {
  if (std::fabs(t) < 1e-10) return 0.0;
  if (std::fabs(1.0 - t) < 1e-10) return length(flat);
  if (!isFinite()) return std::numeric_limits<double>::quiet_NaN();
  if (isLine(flat)) return (P3 - P0).length(flat) * t;
  BezierSegment left, right;
  split(left, right, t);
  return measure(left, flat, halvingOf(*this));
}

// lengthTo (t) > length, without measuring in full where bounds decide it.
bool BezierSegment::lengthToExceeds(double t, double length) const {
  if (std::fabs(t) < 1e-10 || std::fabs(1.0 - t) < 1e-10 || isLine(false) || !isFinite())
    return lengthTo(t, false) > length;
  int deepest = 0;
  lengthRec<false>(P0, P1, P2, P3, 0, &deepest, halvingOf(*this));
  return lengthToExceeds(t, length, deepest);
}

bool BezierSegment::lengthToExceeds(double t, double length, int deepest) const {
  if (std::fabs(t) < 1e-10 || std::fabs(1.0 - t) < 1e-10 || isLine(false)) return lengthTo(t, false) > length;
  BezierSegment left, right;
  split(left, right, t);
  return lengthExceeds(left, length, deepest, halvingOf(*this));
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
  const double c = (P3 - P0).length();
  if (c == 0.0) return 0.0;
  const double t = isLine(false) ? length / c : paramAtLengthSearch(length, eps);
  return clamp01(t);
}

double BezierSegment::paramAtLengthSearch(double length, double eps) const {
  // A segment without a valid length has no parameter for a length: its start.
  if (!isFinite()) return 0.0;
  int deepest = 0;
  // Halved to one level beyond kSearchDepth at most: a segment whose halving
  // ends within kSearchDepth levels is thus measured in full (the same sum),
  // one that goes deeper is searched along its pieces.
  Halving rule = halvingOf(*this);
  rule.cap = std::min(rule.cap, kSearchDepth + 1);
  const double total = lengthRec<false>(P0, P1, P2, P3, 0, &deepest, rule);
  if (deepest > kSearchDepth) {
    double sum = 0.0, t = 1.0;
    paramInPieces(P0, P1, P2, P3, 0, 0.0, 1.0, length, sum, t);
    return t;
  }
  if (length > total) return 1.0;
  double t = 0.5, step = 0.25;
  int direction = 1;
  // The step halves at each turn; beyond 4096 moves it has long run down.
  for (int moves = 0;; ++moves) {
    // The search ends on the step alone; the length at the last t is not needed.
    // A step that has run down to 0 (eps not positive) ends it too.
    if (eps > step || step == 0.0 || moves == 4096) return t;
    if (lengthToExceeds(t, length, deepest)) {
      if (direction == 1) {
        step *= 0.5;
        direction = -1;
      }
    } else if (direction == -1) {
      step *= 0.5;
      direction = 1;
    }
    t += step * direction;
  }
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
  if (!isFinite()) return false;
  // The segment's ends are the caller's to weigh (closestParam): only a foot
  // closer than both is one.
  double limit = std::min((point - P0).length(), (point - P3).length());
  if (distance >= 0.0) limit = std::min(limit, distance);
  double scale = 1.0;
  for (const Point3d* q : {&point, &P0, &P1, &P2, &P3})
    scale = std::max({scale, std::fabs(q->x), std::fabs(q->y), std::fabs(q->z)});
  ClosestSearch c(point, limit, 1e-12 * scale);
  if (!c.worth(nearestPossible(*this, point))) return false;
  c.search(*this, 0, 0u);
  if (!c.found) return false;
  // The length to the foot: the leaves before the foot's, each halving's
  // left half measured where the path turns right, summed from the leaf up.
  double before[kMaxDepth] = {};
  BezierSegment piece = *this, left, right;
  for (int level = 0; level < c.depth; ++level) {
    piece.split(left, right, 0.5);
    if (c.path >> (c.depth - 1 - level) & 1u) {
      before[level] = left.length(false);
      piece = right;
    } else {
      piece = left;
    }
  }
  double run = c.along;
  for (int level = c.depth - 1; level >= 0; --level) run += before[level];
  distance = c.distance;
  foot = c.foot;
  lengthToFoot = run;
  return true;
}

double BezierSegment::closestParam(const Point3d& point, double& distance, Transform* frame) const {
  distance = -1.0;
  Point3d foot;
  double lengthToFoot = 0.0;
  if (closestOnSegment(point, distance, foot, lengthToFoot)) {
    const double t = clamp01(lengthToFoot / length(false));
    if (frame) frameAt(t, *frame);
    return t;
  }
  const double d0 = (point - P0).length();
  const double d3 = (point - P3).length();
  distance = std::min(d0, d3);
  return d3 > d0 ? 0.0 : 1.0;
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
