#include "spline/BezierSegment.h"

#include "spline/BezierGeometry.h"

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

unsigned long long halvings = 0;

// A piece halved at t = 0.5 as the halving takes it.
struct Halves {
  BezierSegment left, right;
  Halves(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3) {
    ++halvings;
    wq_bezier::halve(BezierSegment(p0, p1, p2, p3), left, right);
  }
};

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
  bool whole = true;     // depth 0 is the whole segment, measured as a line when it is one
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

// The halving of a part of s (split off it): measured as the pieces of s.
Halving partOf(const BezierSegment& s) {
  Halving h = halvingOf(s);
  h.whole = false;
  return h;
}

// Whether the handles' feet on the chord's line lie within .001 of the
// chord: a piece whose handle reaches beyond an end turns back on itself
// there (a cusp, or a loop whose ends nearly meet), however straight its
// control points stand.
inline bool withinSpan(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3) {
  const Point3d c = p3 - p0;
  const double cc = sq3(c), reach = .001 * std::sqrt(cc);
  for (const Point3d* q : {&p1, &p2}) {
    const double along = (*q - p0).dot(c);
    if (cc == 0.0 ? !belowMilli(sq3(*q - p0)) : (along < -reach || along > cc + reach)) return false;
  }
  return true;
}

// A leaf of the halving: a line by the .001 tests, which a piece inside a
// curve also has to be along its chord's span.
inline bool isLeaf(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3, int depth,
                   const Halving& h) {
  if (depth >= h.cap) return true;
  if (isLine3d(p0, p1, p2, p3) && ((depth == 0 && h.whole) || withinSpan(p0, p1, p2, p3))) return true;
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
  return lengthRec<Flat>(p0, h.left.P1, h.left.P2, h.left.P3, depth + 1, deepest, rule) +
         lengthRec<Flat>(h.right.P0, h.right.P1, h.right.P2, p3, depth + 1, deepest, rule);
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
  return paramInPieces(p0, h.left.P1, h.left.P2, h.left.P3, depth + 1, t0, tm, length, sum, t) ||
         paramInPieces(h.right.P0, h.right.P1, h.right.P2, p3, depth + 1, tm, t1, length, sum, t);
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
  boundLength(p0, h.left.P1, h.left.P2, h.left.P3, depth + 1, cut, rule, lo, hi);
  boundLength(h.right.P0, h.right.P1, h.right.P2, p3, depth + 1, cut, rule, lo, hi);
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
  if ((a.length() < .001 && b.length() < .001) || c.length() < .001) return true;
  return a.cross(c).length() < .001 && b.cross(c).length() < .001;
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

double BezierSegment::length(bool flat) const { return measure(*this, flat); }

double BezierSegment::lengthTo(double t, bool flat) const {
  if (std::fabs(t) < 1e-10) return 0.0;
  if (std::fabs(1.0 - t) < 1e-10) return length(flat);
  if (!isFinite()) return std::numeric_limits<double>::quiet_NaN();
  if (isLine(flat)) return (P3 - P0).length(flat) * t;
  BezierSegment left, right;
  split(left, right, t);
  return measure(left, flat, partOf(*this));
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
  return lengthExceeds(left, length, deepest, partOf(*this));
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

double wq_bezier::closestParam(const BezierSegment& s, const Point3d& point, double& distance, double& at) {
  const double d0 = (point - s.P0).length();
  const double d3 = (point - s.P3).length();
  double d = 0.0;
  if (interiorNearest(s, point, std::min(d0, d3), at, d)) {
    distance = d;
    // The fraction of the length, as the spline's parameters run.
    return clamp01(s.lengthTo(at) / s.length(false));
  }
  distance = std::min(d0, d3);
  at = d3 > d0 ? 0.0 : 1.0;
  return at;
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
