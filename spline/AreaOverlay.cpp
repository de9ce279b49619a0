// The common area or the union of two closed splines that carry knots at
// their crossings: the stretches between the places where the outlines meet
// are sorted into inside, outside and shared ones, and the chosen stretches
// are linked into one outline where they make one.
//
// Where two stretches of the outlines lie on each other, and at points
// nearer the other outline than a few thousand units in the last place of
// the figures' coordinates, no side is decided: there the stretch is shared,
// or its other points decide.  The side of a point clear of an outline is
// the parity of the outline's crossings with a ray, found by halving each
// segment until the point lies outside the box of every piece the ray
// meets; the pieces' chords then cross the ray exactly as the curve does.
// A run of segments whose boxes keep clear of the other outline lies on one
// side of it, and one of its points answers for all; the other points are
// asked of an index of the other outline, so that the whole work takes
// some n log^2 n steps however the outlines wind.
#include "spline/AreaOverlay.h"

#include <QHash>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "spline/BezierGeometry.h"
#include "spline/BezierSegment.h"
#include "spline/Knot.h"
#include "spline/CurveIntersection.h"
#include "spline/Intersection.h"

namespace wq_curve {
namespace {

// Halvings of a segment before a point is taken as lying on it: a piece of
// 2^-64 of the segment lies far below the rounding of any coordinate.
constexpr int kDeepest = 64;
// Knot flag: the handles stand as they are.
constexpr int kHandlesFixed = 256;

using wq_bezier::Box;
using wq_bezier::controlBox;

using wq_bezier::identical;
using wq_bezier::sameBits;

using wq_bezier::cubicPoint;
using wq_bezier::halve;

// XY distance from p to the chord a-b; along tells where the nearest point
// of the chord lies (0 at a, 1 at b).
double chordDistance(const Point3d& p, const Point3d& a, const Point3d& b, double& along) {
  return wq_bezier::chordDistance(p, a, b, true, &along);
}

double flatness(const BezierSegment& s) { return wq_bezier::flatness(s, true); }

// The nearest point of the segments searched so far.
struct Hit {
  double distance = HUGE_VAL;
  int segment = -1;
  BezierSegment piece;        // the flat piece it lies on,
  double u0 = 0.0, u1 = 1.0;  // that piece's range of the segment's parameter
  double along = 0.0;         // and where on the piece's chord

  // The segment's parameter at the hit: the piece's parameter whose point
  // lies across the chord from it, by halving (the chord's shadow of the
  // flat piece runs from 0 to 1).
  double param() const {
    const double dx = piece.P3.x - piece.P0.x, dy = piece.P3.y - piece.P0.y;
    const double ll = dx * dx + dy * dy;
    double lo = 0.0, hi = 1.0;
    if (ll > 0.0) {
      for (int k = 0; k < 60; ++k) {
        const double mid = (lo + hi) / 2.0;
        const Point3d q = cubicPoint(piece, mid);
        if (((q.x - piece.P0.x) * dx + (q.y - piece.P0.y) * dy) / ll < along)
          lo = mid;
        else
          hi = mid;
      }
    }
    return u0 + (u1 - u0) * (lo + hi) / 2.0;
  }
};

// Looks for points of the piece within reach of p, measuring pieces that
// keep within flat of their chords on the chord.
void nearestOn(const BezierSegment& s, double u0, double u1, const Point3d& p, double reach, double flat, int depth,
               int segment, Hit& hit) {
  const Box b = controlBox(s);
  const double r = std::min(reach, hit.distance);
  if (p.x < b.loX - r || p.x > b.hiX + r || p.y < b.loY - r || p.y > b.hiY + r) return;
  if (depth >= kDeepest || flatness(s) <= flat) {
    double along = 0.0;
    const double d = chordDistance(p, s.P0, s.P3, along);
    if (d < hit.distance) hit = Hit{d, segment, s, u0, u1, along};
    return;
  }
  BezierSegment left, right;
  halve(s, left, right);
  const double um = (u0 + u1) / 2.0;
  nearestOn(left, u0, um, p, reach, flat, depth + 1, segment, hit);
  nearestOn(right, um, u1, p, reach, flat, depth + 1, segment, hit);
}

// Whether the ray from p towards +x crosses the piece an odd number of
// times (1) or not (0); -1 when p lies too near the piece to tell.  Where p
// lies outside a piece's box, the piece and its chord make a loop that does
// not go round p, so the chord's crossing, decided by comparisons alone,
// stands for the piece's.
int rayParity(const BezierSegment& s, const Point3d& p, int depth) {
  const Box b = controlBox(s);
  if (p.y < b.loY || p.y > b.hiY || p.x > b.hiX) return 0;
  if (p.x < b.loX) return (s.P0.y > p.y) != (s.P3.y > p.y) ? 1 : 0;
  if (depth >= kDeepest) return -1;
  BezierSegment left, right;
  halve(s, left, right);
  const int l = rayParity(left, p, depth + 1);
  if (l < 0) return -1;
  const int r = rayParity(right, p, depth + 1);
  if (r < 0) return -1;
  return l ^ r;
}

// The cubic's halves at its parameter t, by de Casteljau, which keeps the
// curve and its parameter: the halves run over [0, t] and [t, 1].
void splitAt(const BezierSegment& s, double t, BezierSegment& left, BezierSegment& right) {
  const Point3d a = s.P0 + (s.P1 - s.P0) * t, b = s.P1 + (s.P2 - s.P1) * t, c = s.P2 + (s.P3 - s.P2) * t;
  const Point3d d = a + (b - a) * t, e = b + (c - b) * t;
  const Point3d m = d + (e - d) * t;
  left = BezierSegment(s.P0, a, d, m);
  right = BezierSegment(m, e, c, s.P3);
}

// Twice the signed area of the closed outline, counter-clockwise positive:
// each cubic's share of the integral of x dy - y dx in closed form, about
// the first knot so that map offsets cancel first.
double signedArea(const Spline& s) {
  const int n = s.count();
  if (n == 0) return 0.0;
  const Point3d o = s.knots[0]->point;
  auto cross = [](const Point3d& u, const Point3d& v) { return u.x * v.y - u.y * v.x; };
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const Knot &k = *s.knots[i], &next = *s.knots[i + 1 < n ? i + 1 : 0];
    const Point3d p0 = k.point - o, p1 = k.outVec - o, p2 = next.inVec - o, p3 = next.point - o;
    sum += (6.0 * cross(p0, p1) + 3.0 * cross(p0, p2) + cross(p0, p3) + 3.0 * cross(p1, p2) + 3.0 * cross(p1, p3) +
            6.0 * cross(p2, p3)) /
           10.0;
  }
  return sum;
}

// Whether the closed outline, of twice the signed area area2, bounds no
// area: no more than a square of the tolerance's side, or than a band of
// the threshold's width along it holds (stretches that are one place,
// taken apart by rounding, enclose such slivers, of two knots or more).
// Measured along the control polygon, which is no shorter than the curve.
// Two knots may bound an area (an arc and its chord).
bool boundsNothing(const Spline& s, double area2, double threshold, double tolerance) {
  const int n = s.count();
  if (n < 2) return true;
  const double area = std::fabs(area2) / 2.0;
  if (area <= tolerance * tolerance) return true;
  // The sums of the steps' lengths, and first of their x and y parts, which
  // are no shorter: most areas exceed the band that these hold.
  auto around = [&s, n](auto&& step) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const Knot &k = *s.knots[i], &next = *s.knots[i + 1 < n ? i + 1 : 0];
      sum += step(k.point, k.outVec) + step(k.outVec, next.inVec) + step(next.inVec, next.point);
    }
    return sum;
  };
  if (area > threshold * around([](const Point3d& p, const Point3d& q) {
        return std::fabs(q.x - p.x) + std::fabs(q.y - p.y);
      }))
    return false;
  return !(area > threshold * around([](const Point3d& p, const Point3d& q) { return std::hypot(q.x - p.x, q.y - p.y); }));
}

// A closed outline's segments made ready for questions about points that
// many segments surround (stars, dense waves): the nearest point within
// reach, and the side a point lies on.
//
// The segments are cut at their turning points in y into pieces along
// which y only grows.  The pieces' ends cut the y range into slabs; a tree
// over the slabs holds each piece at the few nodes whose slabs it spans
// whole, and a node keeps its pieces in their left-to-right order across
// its slab, where pieces of an outline that does not cross itself cannot
// change places.  A point meets only the nodes above its slab: the pieces
// right of it there, found by halving each node's list, give the parity
// of a ray's crossings, and the pieces within reach lie next to where it
// falls in the lists (a piece beyond a neighbour that is out of reach
// would have to cross that neighbour).  So every answer takes some log^2 n
// steps, even where a horizontal line meets very many segments (stars,
// dense waves).  A node whose pieces are not in one order at the foot,
// the middle and the head of its slab (an outline that crosses itself) is
// asked piece by piece.
class SlabIndex {
 public:
  SlabIndex(const std::vector<BezierSegment>& segments, double reach) : m_reach(reach) {
    m_segments = int(segments.size());
    // Most segments give one piece, a few up to three.
    m_pieces.reserve(segments.size() + segments.size() / 2);
    for (int i = 0; i < m_segments; ++i) addPieces(segments[i], i);
    std::vector<int> rising;
    for (int i = 0; i < int(m_pieces.size()); ++i) {
      const Piece& q = m_pieces[i];
      if (q.seg.P0.y < q.seg.P3.y) {
        rising.push_back(i);
        m_ys.push_back(q.seg.P0.y);
        m_ys.push_back(q.seg.P3.y);
      } else {
        m_level.push_back(i);
      }
    }
    std::sort(m_level.begin(), m_level.end(), [this](int a, int b) {
      const Piece &p = m_pieces[a], &q = m_pieces[b];
      return p.seg.P0.y < q.seg.P0.y || (p.seg.P0.y == q.seg.P0.y && p.box.loX < q.box.loX);
    });
    std::sort(m_ys.begin(), m_ys.end());
    m_ys.erase(std::unique(m_ys.begin(), m_ys.end()), m_ys.end());
    const int slabs = int(m_ys.size()) - 1;
    if (slabs < 1) return;
    m_leaves = 1;
    while (m_leaves < slabs) m_leaves *= 2;
    // Each piece at the nodes that make up its run of slabs, counted first
    // and then placed, in one array.
    std::vector<int> count(2 * m_leaves + 1, 0);
    std::vector<std::pair<int, int>> runs(rising.size());
    for (size_t j = 0; j < rising.size(); ++j) {
      const Piece& q = m_pieces[rising[j]];
      runs[j] = {slab(q.seg.P0.y), slab(q.seg.P3.y)};
    }
    auto spans = [&](size_t j, auto&& at) {
      for (int l = runs[j].first + m_leaves, r = runs[j].second + m_leaves; l < r; l /= 2, r /= 2) {
        if (l & 1) at(l++);
        if (r & 1) at(--r);
      }
    };
    for (size_t j = 0; j < rising.size(); ++j) spans(j, [&](int v) { ++count[v]; });
    m_start.assign(2 * m_leaves + 1, 0);
    for (int v = 0; v < 2 * m_leaves; ++v) m_start[v + 1] = m_start[v] + count[v];
    m_entries.resize(m_start.back());
    std::vector<int> fill(m_start.begin(), m_start.end() - 1);
    for (size_t j = 0; j < rising.size(); ++j) spans(j, [&](int v) { m_entries[fill[v]++] = rising[j]; });
    m_order.assign(2 * m_leaves, kUnordered);
  }

  // The nearest point within reach (distance HUGE_VAL when none), curves
  // measured on chords within flat of them; only segments first .. last - 1
  // (cyclic, all of them when first = last) when first is not negative.
  Hit nearest(const Point3d& p, double flat, int first = -1, int last = -1) const {
    Hit best;
    const int n = m_segments;
    visitNear(p, flat, [&](int i, const Hit& hit) {
      if (first >= 0 && first != last && (m_pieces[i].segment - first + n) % n >= (last - first + n) % n) return;
      if (hit.distance < best.distance) best = hit;
    });
    // The search goes flat beyond reach so as to miss no piece measured
    // within it; a chord found out there is no answer, as its curve may lie
    // farther off still, beyond reach + flat.
    return best.distance <= m_reach ? best : Hit();
  }

  // The side of p (as side gives it) when no piece lies within limit of
  // it (measured on chords within flat), else -1.  Where no slab ends
  // within limit + 2 flat of p's height, one walk up the tree answers both.
  int sideIfClear(const Point3d& p, double flat, double limit) const {
    const double r = limit + 2.0 * flat;
    int k = -1;
    if (m_leaves > 0 && p.y - r >= m_ys.front() && p.y + r < m_ys.back()) {
      k = slab(p.y);
      if (p.y - r < m_ys[k] || p.y + r >= m_ys[k + 1]) k = -1;
    }
    if (k < 0 || nearLevel(p, flat, limit)) {
      if (nearest(p, flat).distance <= limit) return -1;
      return side(p);
    }
    return walk(k, p, flat, limit);
  }

  // 1 when p lies inside the outline (even-odd), 0 outside, -1 when it
  // lies too near to tell.
  int side(const Point3d& p) const {
    if (m_leaves == 0 || p.y < m_ys.front() || p.y >= m_ys.back()) return 0;
    return walk(slab(p.y), p, 0.0, -1.0);
  }

 private:
  struct Piece {
    BezierSegment seg;  // y does not fall from P0 to P3
    Box box;
    double u0, u1;  // the segment's parameter at P0 and at P3
    int segment;
    bool straight;  // its handles on its ends: the piece is its chord
    double flat;    // how far its curve keeps from its chord
  };

  void addPiece(const BezierSegment& s, double u0, double u1, int segment) {
    Piece q;
    q.seg = s;
    q.u0 = u0, q.u1 = u1;
    if (s.P3.y < s.P0.y) {
      q.seg = BezierSegment(s.P3, s.P2, s.P1, s.P0);
      std::swap(q.u0, q.u1);
    }
    q.box = controlBox(q.seg);
    q.segment = segment;
    q.straight = identical(q.seg.P1, q.seg.P0) && identical(q.seg.P2, q.seg.P3);
    q.flat = flatness(q.seg);
    m_pieces.push_back(q);
  }

  // The segment cut where its y turns (the roots of y' inside (0, 1)).
  void addPieces(const BezierSegment& s, int segment) {
    const double a = s.P1.y - s.P0.y, b = s.P2.y - s.P1.y, c = s.P3.y - s.P2.y;
    std::vector<double> cuts;
    if (!((a >= 0.0 && b >= 0.0 && c >= 0.0) || (a <= 0.0 && b <= 0.0 && c <= 0.0))) {
      // y'(t) / 3 = (a - 2b + c) t^2 + 2 (b - a) t + a
      const double qa = a - 2.0 * b + c, qb = 2.0 * (b - a), qc = a;
      if (qa == 0.0) {
        if (qb != 0.0) cuts.push_back(-qc / qb);
      } else {
        const double disc = qb * qb - 4.0 * qa * qc;
        if (disc >= 0.0) {
          const double q = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
          cuts.push_back(q / qa);
          if (q != 0.0) cuts.push_back(qc / q);
        }
      }
      cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [](double t) { return !(t > 0.0 && t < 1.0); }),
                 cuts.end());
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    }
    BezierSegment rest = s;
    double done = 0.0;
    for (double t : cuts) {
      BezierSegment left, right;
      splitAt(rest, (t - done) / (1.0 - done), left, right);
      addPiece(left, done, t, segment);
      rest = right;
      done = t;
    }
    addPiece(rest, done, 1.0, segment);
  }

  // Node v's pieces in their order across its slab, put so when it is
  // first asked: by their x at the slab's middle height, then checked at
  // its foot and head, where an outline that crosses itself shows.
  bool ordered(int v) const {
    if (m_order[v] != kUnordered) return m_order[v] == kOrdered;
    const int b = m_start[v], e = m_start[v + 1];
    m_order[v] = kOrdered;
    if (e - b < 2) return true;
    double foot = 0.0, head = 0.0;
    slabOf(v, foot, head);
    std::vector<std::pair<double, int>>& keyed = m_keyed;
    keyed.clear();
    for (int k = b; k < e; ++k) keyed.emplace_back(xAt(m_pieces[m_entries[k]], (foot + head) / 2.0), m_entries[k]);
    std::sort(keyed.begin(), keyed.end());
    for (int k = b; k < e; ++k) m_entries[k] = keyed[k - b].second;
    for (double y : {foot, head}) {
      double before = -HUGE_VAL;
      for (int k = b; k < e; ++k) {
        const double x = xAt(m_pieces[m_entries[k]], y);
        if (x < before - m_reach) {
          m_order[v] = kCrossing;
          return false;
        }
        before = std::max(before, x);
      }
    }
    return true;
  }

  // The walk up the tree from slab k: the parity of the pieces right of p,
  // -1 when p lies too near one to tell, and, for a limit that is not
  // negative, -1 too when a piece lies within limit of p (measured on
  // chords within flat; no slab may end within limit + 2 flat of p's
  // height).
  int walk(int k, const Point3d& p, double flat, double limit) const {
    const double r = limit + 2.0 * flat;
    auto near = [&](int j) { return limit >= 0.0 && measure(m_entries[j], p, r, flat) <= limit; };
    int parity = 0;
    for (int v = k + m_leaves; v >= 1; v /= 2) {
      const int b = m_start[v], e = m_start[v + 1];
      if (b == e) continue;
      if (!ordered(v)) {
        for (int j = b; j < e; ++j) {
          const int c = place(m_entries[j], p);
          if (c < 0 || near(j)) return -1;
          parity ^= c;
        }
        continue;
      }
      int lo = b, hi = e;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = place(m_entries[mid], p);
        if (c < 0) return -1;
        if (c)
          hi = mid;
        else
          lo = mid + 1;
      }
      parity ^= (e - lo) & 1;
      if (limit < 0.0) continue;
      // The pieces within limit lie next to p in the list; one beyond r of
      // it ends the search on its side.
      for (int j = lo - 1; j >= b; --j) {
        const double d = measure(m_entries[j], p, r, flat);
        if (d <= limit) return -1;
        if (d > r) break;
      }
      for (int j = lo; j < e; ++j) {
        const double d = measure(m_entries[j], p, r, flat);
        if (d <= limit) return -1;
        if (d > r) break;
      }
    }
    return parity;
  }

  // The slab that holds y (m_ys[k] <= y < m_ys[k + 1]).
  int slab(double y) const { return int(std::upper_bound(m_ys.begin(), m_ys.end(), y) - m_ys.begin()) - 1; }

  // Node v's slabs from foot to head.
  void slabOf(int v, double& foot, double& head) const {
    int depth = 0;
    while ((v >> depth) > 1) ++depth;
    const int span = m_leaves >> depth, lo = (v - (1 << depth)) * span, last = int(m_ys.size()) - 1;
    foot = m_ys[std::min(lo, last)];
    head = m_ys[std::min(lo + span, last)];
  }

  // The piece's x at height y (its ends beyond them): by its chord when it
  // is one, else by Newton's steps kept inside a halving bracket.
  static double xAt(const Piece& q, double y) {
    const BezierSegment& s = q.seg;
    if (!(y > s.P0.y)) return s.P0.x;
    if (!(y < s.P3.y)) return s.P3.x;
    if (q.straight) return s.P0.x + (y - s.P0.y) * (s.P3.x - s.P0.x) / (s.P3.y - s.P0.y);
    double lo = 0.0, hi = 1.0, t = (y - s.P0.y) / (s.P3.y - s.P0.y);
    const double small = wq_bezier::rounding(std::fabs(y) + (s.P3.y - s.P0.y), 4.0);
    for (int step = 0; step < 60; ++step) {
      const double f = cubicPoint(s, t).y - y;
      if (std::fabs(f) <= small) break;
      (f < 0.0 ? lo : hi) = t;
      double next = t - f / wq_bezier::cubicTangent(s, t).y;
      if (!(next > lo && next < hi)) next = (lo + hi) / 2.0;
      if (next == t || hi - lo <= 4.0 * DBL_EPSILON) break;
      t = next;
    }
    return cubicPoint(s, t).x;
  }

  // 1 when the piece lies right of p at p's height (which it spans), 0
  // when left, -1 when p lies too near to tell.  The control points' hull
  // meets p's height along a span that holds the piece there: where p lies
  // clear of that span, by more than the rounding of its ends, comparisons
  // decide; else halving does.
  int place(int i, const Point3d& p) const {
    const Piece& q = m_pieces[i];
    if (p.x < q.box.loX) return 1;
    if (p.x > q.box.hiX) return 0;
    const Point3d* c[4] = {&q.seg.P0, &q.seg.P1, &q.seg.P2, &q.seg.P3};
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int j = 0; j < 4; ++j)
      for (int k = j + 1; k < 4; ++k) {
        const Point3d &u = *c[j], &v = *c[k];
        if ((u.y > p.y) == (v.y > p.y) && u.y != p.y && v.y != p.y) continue;
        if (u.y == v.y) {
          lo = std::min({lo, u.x, v.x}), hi = std::max({hi, u.x, v.x});
        } else {
          const double x = u.x + (p.y - u.y) * (v.x - u.x) / (v.y - u.y);
          lo = std::min(lo, x), hi = std::max(hi, x);
        }
      }
    const double err = wq_bezier::rounding(std::max(std::fabs(q.box.loX), std::fabs(q.box.hiX)) + (q.box.hiX - q.box.loX));
    if (p.x < lo - err) return 1;
    if (p.x > hi + err) return 0;
    return rayParity(q.seg, p, 0);
  }

  // The piece's distance from p as nearestOn measures it, HUGE_VAL beyond
  // radius.
  double measure(int i, const Point3d& p, double radius, double flat) const {
    const Piece& q = m_pieces[i];
    if (p.x < q.box.loX - radius || p.x > q.box.hiX + radius || p.y < q.box.loY - radius || p.y > q.box.hiY + radius)
      return HUGE_VAL;
    double along = 0.0;
    double d = chordDistance(p, q.seg.P0, q.seg.P3, along);
    // The curve keeps within its flatness of the chord, and the halving
    // measures it within flat.
    if (d - q.flat - flat > radius) return HUGE_VAL;
    if (q.flat > flat) {
      Hit hit;
      nearestOn(q.seg, q.u0, q.u1, p, radius, flat, 0, q.segment, hit);
      d = hit.distance;
    }
    return d <= radius ? d : HUGE_VAL;
  }

  // Whether a level piece lies within limit of p.
  bool nearLevel(const Point3d& p, double flat, double limit) const {
    if (m_level.empty()) return false;
    bool found = false;
    visitLevel(p, limit + 2.0 * flat, [&](int i) { found = found || measure(i, p, limit, flat) <= limit; });
    return found;
  }

  // Calls visit (piece) for the level pieces whose boxes come within r of
  // p: those of the heights within r, from the one reaching farthest left
  // of p's right edge back while they reach p's left edge.
  template <typename Visit>
  void visitLevel(const Point3d& p, double r, Visit&& visit) const {
    auto below = std::lower_bound(m_level.begin(), m_level.end(), p.y - r,
                                  [this](int i, double y) { return m_pieces[i].seg.P0.y < y; });
    for (auto it = below; it != m_level.end() && m_pieces[*it].seg.P0.y <= p.y + r;) {
      const double y = m_pieces[*it].seg.P0.y;
      auto end = std::upper_bound(it, m_level.end(), y, [this](double h, int i) { return h < m_pieces[i].seg.P0.y; });
      auto right = std::upper_bound(it, end, p.x + r, [this](double x, int i) { return x < m_pieces[i].box.loX; });
      for (auto j = right; j != it;) {
        --j;
        if (m_pieces[*j].box.hiX < p.x - r) break;
        visit(*j);
      }
      it = end;
    }
  }

  // Calls visit (piece, hit) for every piece within reach of p (some
  // beyond it too), measured on chords within flat.  The pieces that span
  // p's height are found in p's slab; those that end within reach of it
  // above or below, in the slabs between (few, unless many pieces end at
  // nearly one height, as where a straight edge cuts many curves: then in
  // the boxes about the pieces' ends).
  template <typename Visit>
  void visitNear(const Point3d& p, double flat, Visit&& visit) const {
    const double reach = m_reach + flat;
    auto near = [&](int i, Hit& hit) {
      const Piece& q = m_pieces[i];
      hit = Hit();
      nearestOn(q.seg, q.u0, q.u1, p, reach, flat, 0, q.segment, hit);
      return hit.distance <= reach;
    };
    Hit hit;
    // The pieces that span slab k, found about c, the point of the slab
    // nearest p: a piece within reach of p that spans the slab is, or lies
    // beyond, a neighbour of that point that is within reach of p too.
    auto visitSlab = [&](int k, const Point3d& c) {
      for (int v = k + m_leaves; v >= 1; v /= 2) {
        const int b = m_start[v], e = m_start[v + 1];
        if (b == e) continue;
        if (!ordered(v)) {
          for (int j = b; j < e; ++j)
            if (near(m_entries[j], hit)) visit(m_entries[j], hit);
          continue;
        }
        int lo = b, hi = e;
        while (lo < hi) {
          const int mid = lo + (hi - lo) / 2;
          if (place(m_entries[mid], c) != 0)
            hi = mid;
          else
            lo = mid + 1;
        }
        for (int j = lo - 1; j >= b; --j) {
          if (near(m_entries[j], hit))
            visit(m_entries[j], hit);
          else if (place(m_entries[j], c) == 0)
            break;
        }
        for (int j = lo; j < e; ++j) {
          if (near(m_entries[j], hit))
            visit(m_entries[j], hit);
          else if (place(m_entries[j], c) == 1)
            break;
        }
      }
    };
    const double yl = p.y - reach, yh = p.y + reach;
    if (m_leaves > 0 && yh >= m_ys.front() && yl <= m_ys.back()) {
      const int slabs = int(m_ys.size()) - 1;
      const int k0 = std::max(0, int(std::lower_bound(m_ys.begin(), m_ys.end(), yl) - m_ys.begin()) - 1);
      const int k1 = std::min(slabs - 1, slab(yh));
      if (k1 - k0 < kFewSlabs || flat > m_reach) {
        for (int k = k0; k <= k1; ++k) {
          const double top = std::nextafter(m_ys[k + 1], -HUGE_VAL);
          visitSlab(k, Point3d(p.x, std::min(std::max(p.y, m_ys[k]), top), p.z));
        }
      } else {
        if (p.y >= m_ys.front() && p.y < m_ys.back()) visitSlab(slab(p.y), p);
        visitEnds(p, reach, [&](int i) {
          if (near(i, hit)) visit(i, hit);
        });
      }
    }
    visitLevel(p, reach, [&](int i) {
      if (near(i, hit)) visit(i, hit);
    });
  }

  // Slabs within reach of a point beyond which the pieces ending near it
  // are looked for by their ends' boxes.
  static constexpr int kFewSlabs = 8;

  // Calls visit (piece) for the rising pieces with an end within reach of
  // p (some others too), reach at most twice the index's own: each end has
  // the box of its piece as far as four reaches above or below it, and the
  // boxes, ordered by their middles across, sit in a tree of merged boxes
  // (made when first asked).
  template <typename Visit>
  void visitEnds(const Point3d& p, double reach, Visit&& visit) const {
    if (m_endBoxes.empty()) makeEnds();
    const int leaves = int(m_endBoxes.size()) / 2;
    std::vector<int>& open = m_open;
    open.assign(1, 1);
    while (!open.empty()) {
      const int v = open.back();
      open.pop_back();
      const Box& b = m_endBoxes[size_t(v)];
      if (p.x < b.loX - reach || p.x > b.hiX + reach || p.y < b.loY - reach || p.y > b.hiY + reach) continue;
      if (v >= leaves) {
        visit(m_endPieces[size_t(v - leaves)]);
      } else {
        open.push_back(2 * v + 1);
        open.push_back(2 * v);
      }
    }
  }

  void makeEnds() const {
    // Within four reaches of an end, measured along y, in which a piece
    // never falls: the parameter is halved towards the end, and every step
    // that keeps the height beyond the cut moves the bound.
    const double cut = 4.0 * m_reach;
    std::vector<std::pair<Box, int>> ends;
    for (int i = 0; i < int(m_pieces.size()); ++i) {
      const Piece& q = m_pieces[i];
      if (!(q.seg.P0.y < q.seg.P3.y)) continue;
      const double err = wq_bezier::rounding(wq_bezier::scaleOf(q.seg), 64.0);
      for (bool top : {false, true}) {
        const double y = top ? q.seg.P3.y - cut : q.seg.P0.y + cut;
        BezierSegment part = q.seg;
        if (top ? y > q.seg.P0.y : y < q.seg.P3.y) {
          double lo = 0.0, hi = 1.0;
          for (int step = 0; step < 40; ++step) {
            const double mid = (lo + hi) / 2.0;
            (cubicPoint(q.seg, mid).y < y ? lo : hi) = mid;
          }
          BezierSegment left, right;
          splitAt(q.seg, top ? lo : hi, left, right);
          part = top ? right : left;
        }
        Box b = controlBox(part);
        b.loX -= err, b.loY -= err, b.hiX += err, b.hiY += err;
        ends.emplace_back(b, i);
      }
    }
    std::sort(ends.begin(), ends.end(), [](const std::pair<Box, int>& a, const std::pair<Box, int>& b) {
      return a.first.loX + a.first.hiX < b.first.loX + b.first.hiX;
    });
    int leaves = 1;
    while (leaves < int(ends.size())) leaves *= 2;
    m_endBoxes.assign(2 * size_t(leaves), Box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL});
    m_endPieces.assign(size_t(leaves), -1);
    for (size_t k = 0; k < ends.size(); ++k) {
      m_endBoxes[size_t(leaves) + k] = ends[k].first;
      m_endPieces[k] = ends[k].second;
    }
    for (int v = leaves - 1; v >= 1; --v)
      m_endBoxes[size_t(v)] = wq_bezier::merged(m_endBoxes[size_t(2 * v)], m_endBoxes[size_t(2 * v + 1)]);
  }

  double m_reach;
  int m_segments = 0;
  std::vector<Piece> m_pieces;
  std::vector<int> m_level;  // pieces of one height, by height and left end
  std::vector<double> m_ys;  // the slabs' bounds
  int m_leaves = 0;          // the tree's leaves, a power of two, the slabs first
  std::vector<int> m_start;  // node v's pieces: m_entries[m_start[v] .. m_start[v + 1])
  // Node v's pieces, in their order once asked (mutable: put in order
  // when first needed).
  mutable std::vector<int> m_entries;
  enum Order : char { kUnordered, kOrdered, kCrossing };
  mutable std::vector<char> m_order;
  mutable std::vector<std::pair<double, int>> m_keyed;  // room for ordering a node
  // The boxes about the rising pieces' ends, a tree over them (node v
  // merges 2v and 2v + 1; the leaves last), and each leaf's piece.
  mutable std::vector<Box> m_endBoxes;
  mutable std::vector<int> m_endPieces;
  mutable std::vector<int> m_open;
};

// The segments of a closed outline in their order, boxed in runs: a tree
// over the segment indices whose nodes hold the control boxes of their
// runs.  Cheap to build, and quick where the outline keeps away from most
// of a point's surroundings: a run whose box lies right of a point crosses
// a ray from it as the line through its first and last knot does.  Every
// answer is given up (false) after a number of boxes, where many runs
// surround the point.
class OutlineRuns {
 public:
  OutlineRuns(const Spline& s, double reach) : m_spline(s), m_reach(reach) {
    m_count = s.count();
    m_leaves = 1;
    while (m_leaves < m_count) m_leaves *= 2;
    m_box.assign(2 * m_leaves, Box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL});
    for (int i = 0; i < m_count; ++i) m_box[m_leaves + i] = controlBox(segment(i));
    for (int v = m_leaves - 1; v >= 1; --v) m_box[v] = wq_bezier::merged(m_box[2 * v], m_box[2 * v + 1]);
  }

  // Whether no segment comes within reach of the box r.
  bool clearOf(const Box& r, int& budget) const { return m_count == 0 || clearOf(r, 1, budget); }

  const Box& box(int v) const { return m_box[v]; }

  // Node v's run of segments, first .. last - 1; false for none.
  bool run(int v, int& first, int& last) const {
    int depth = 0;
    while ((v >> depth) > 1) ++depth;
    const int span = m_leaves >> depth;
    first = (v - (1 << depth)) * span;
    last = std::min(first + span, m_count);
    return first < last;
  }

  // The nearest point within reach of p (as the slab index gives it).
  bool nearest(const Point3d& p, double flat, int first, int last, int& budget, Hit& hit) const {
    return m_count == 0 || nearest(p, flat, first, last, 1, budget, hit);
  }

  // The parity of a ray's crossings, -1 when p lies too near to tell.
  bool side(const Point3d& p, int& budget, int& parity) const {
    parity = 0;
    return m_count == 0 || side(p, 1, budget, parity);
  }

 private:
  bool clearOf(const Box& r, int v, int& budget) const {
    if (--budget < 0) return false;
    const Box& b = m_box[v];
    if (r.hiX < b.loX - m_reach || r.loX > b.hiX + m_reach || r.hiY < b.loY - m_reach || r.loY > b.hiY + m_reach)
      return true;
    if (v >= m_leaves) return false;
    return clearOf(r, 2 * v, budget) && clearOf(r, 2 * v + 1, budget);
  }

  bool nearest(const Point3d& p, double flat, int first, int last, int v, int& budget, Hit& hit) const {
    if (--budget < 0) return false;
    const Box& b = m_box[v];
    const double r = m_reach + flat;
    if (p.x < b.loX - r || p.x > b.hiX + r || p.y < b.loY - r || p.y > b.hiY + r) return true;
    if (v >= m_leaves) {
      const int i = v - m_leaves, n = m_count;
      if (first < 0 || first == last || (i - first + n) % n < (last - first + n) % n)
        nearestOn(segment(i), 0.0, 1.0, p, r, flat, 0, i, hit);
      return true;
    }
    return nearest(p, flat, first, last, 2 * v, budget, hit) && nearest(p, flat, first, last, 2 * v + 1, budget, hit);
  }

  bool side(const Point3d& p, int v, int& budget, int& parity) const {
    if (--budget < 0) return false;
    const Box& b = m_box[v];
    if (p.y < b.loY || p.y > b.hiY || p.x > b.hiX) return true;
    int lo = 0, hi = 0;
    run(v, lo, hi);
    if (p.x < b.loX) {
      // The knots' y: the first segment's start and the last one's end.
      parity ^= (m_spline.knots[lo]->point.y > p.y) != (m_spline.knots[hi % m_count]->point.y > p.y) ? 1 : 0;
      return true;
    }
    if (v >= m_leaves) {
      const int c = rayParity(segment(v - m_leaves), p, 0);
      if (c < 0) {
        parity = -1;
        return true;
      }
      parity ^= c;
      return true;
    }
    return side(p, 2 * v, budget, parity) && (parity < 0 || side(p, 2 * v + 1, budget, parity));
  }

  BezierSegment segment(int i) const { return m_spline.segment(i, i + 1 < m_count ? i + 1 : 0, true); }

  const Spline& m_spline;
  double m_reach;
  int m_count = 0, m_leaves = 1;
  std::vector<Box> m_box;
};

// A closed outline made ready for questions about points: runs answer
// where few segments are about, the slab index (made when first needed)
// everywhere else.  Both read the spline's knots: a spline that changes
// needs a new one.
class OutlineQuery {
 public:
  OutlineQuery(const Spline& s, double reach) : m_reach(reach), m_spline(s), m_runs(s, reach) {}

  int count() const { return m_spline.count(); }
  BezierSegment segment(int i) const { return m_spline.segment(i, i + 1 < m_spline.count() ? i + 1 : 0, true); }

  // For each segment, whether it keeps clear of the other outline (beyond
  // its reach); widest runs first, as a run clear of it is clear all along.
  std::vector<char> clearOf(const OutlineQuery& other) const {
    std::vector<char> clear(m_spline.count(), 0);
    mark(other, 1, clear);
    return clear;
  }

  // The nearest point within reach (distance HUGE_VAL when none), curves
  // measured on chords within flat of them; only segments first .. last - 1
  // (cyclic, all of them when first = last) when first is not negative.
  // The runs may answer with a chord up to flat beyond reach: the callers
  // ask about half the reach and pass it over.
  Hit nearest(const Point3d& p, double flat, int first = -1, int last = -1) const {
    if (useRuns()) {
      Hit hit;
      int budget = kBudget;
      if (m_runs.nearest(p, flat, first, last, budget, hit)) {
        ++m_runsAnswered;
        return hit;
      }
      ++m_runsGaveUp;
    }
    return slabs().nearest(p, flat, first, last);
  }

  // 1 when p lies inside the outline (even-odd), 0 outside, -1 when it
  // lies too near to tell or within limit of the outline (measured on
  // chords within flat).
  int sideIfClear(const Point3d& p, double flat, double limit) const {
    if (useRuns()) {
      int budget = kBudget, parity = 0;
      Hit hit;
      if (m_runs.nearest(p, flat, -1, -1, budget, hit) && (hit.distance <= limit || m_runs.side(p, budget, parity))) {
        ++m_runsAnswered;
        return hit.distance <= limit ? -1 : parity;
      }
      ++m_runsGaveUp;
    }
    return slabs().sideIfClear(p, flat, limit);
  }

 private:
  // Boxes a question may open before it goes to the slab index.
  static constexpr int kBudget = 192;

  // Whether to try the runs first: not once they have given up on most
  // questions (many segments surround the points asked about).
  bool useRuns() const { return m_runsGaveUp < 16 || 2 * m_runsGaveUp < m_runsAnswered; }

  void mark(const OutlineQuery& other, int v, std::vector<char>& clear) const {
    int first = 0, last = 0;
    if (!m_runs.run(v, first, last)) return;
    int budget = kBudget;
    if (other.m_runs.clearOf(m_runs.box(v), budget)) {
      std::fill(clear.begin() + first, clear.begin() + last, 1);
    } else if (last - first > 1) {
      mark(other, 2 * v, clear);
      mark(other, 2 * v + 1, clear);
    }
  }

  const SlabIndex& slabs() const {
    if (!m_slabs) {
      std::vector<BezierSegment> segments;
      segments.reserve(count());
      for (int i = 0; i < count(); ++i) segments.push_back(segment(i));
      m_slabs.reset(new SlabIndex(segments, m_reach));
    }
    return *m_slabs;
  }

  double m_reach;
  const Spline& m_spline;
  OutlineRuns m_runs;
  mutable std::unique_ptr<SlabIndex> m_slabs;
  mutable int m_runsAnswered = 0, m_runsGaveUp = 0;
};

// What a stretch between two nodes is to the other outline.
enum Side { kOutside = 0, kInside = 1, kSameWay = 2, kAgainst = 3, kUnknown = -1, kConflict = -2 };

struct Edge {
  bool onA = true;
  int first = 0, last = 0;  // its knots in the spline's own order
  int from = 0, to = 0;     // its nodes in the direction the boundary of the area takes
  bool backward = false;    // that direction runs against the knot order
  int side = kUnknown;
};

// An outline with what the area work asks of it: its questions and which
// of its segments keep clear of the other outline.
struct Outline {
  Spline& spline;
  std::unique_ptr<OutlineQuery> query;
  std::vector<char> clear;
};

// Calls take (point) for points along the stretch from knot first to knot
// last of the outline (all round when they are one): three of each segment
// and the knots between them, and one for each run of segments clear of
// the other outline, which lies on one side of it.  Stops at the first
// false take.
template <typename Take>
bool walkStretch(const Outline& o, int first, int last, Take&& take) {
  const int n = o.query->count();
  int k = first;
  bool inRun = false;
  do {
    const BezierSegment segment = o.query->segment(k);
    const int next = (k + 1) % n;
    if (!o.clear[k]) {
      for (double u : {0.25, 0.5, 0.75})
        if (!take(cubicPoint(segment, u))) return false;
    } else if (!inRun && !take(cubicPoint(segment, 0.5))) {
      return false;
    }
    inRun = o.clear[k] != 0;
    if (next != last && !(o.clear[k] && o.clear[next]) && !take(segment.P3)) return false;
    k = next;
  } while (k != last);
  return true;
}

// Near: within half the threshold, measured on chords within a quarter of it.
bool isNear(const Hit& hit, double threshold) { return hit.distance <= threshold / 2.0; }

// Whether every point of the stretch e lies near the stretch of the other
// outline from knot first to knot last.
bool allNear(const Outline& own, const Edge& e, const Outline& other, int first, int last, double threshold) {
  const int n = own.spline.count();
  for (int k = e.first;; k = (k + 1) % n) {
    if (own.clear[k]) return false;
    if ((k + 1) % n == e.last) break;
  }
  return walkStretch(own, e.first, e.last, [&](const Point3d& p) {
    return isNear(other.query->nearest(p, threshold / 4.0, first, last), threshold);
  });
}

// The side of the other outline every point of the stretch clear of it
// lies on; kUnknown without such a point, kConflict when they disagree.
// The knot first too when asked.
int sideOf(const Outline& own, int first, int last, const Outline& other, double threshold, bool withFirst = false) {
  int side = kUnknown;
  auto take = [&](const Point3d& p) {
    const int s = other.query->sideIfClear(p, threshold / 4.0, threshold / 2.0);
    if (s < 0) return true;
    if (side == kUnknown)
      side = s;
    else if (side != s)
      return false;
    return true;
  };
  if (withFirst && !take(own.spline.knots[first]->point)) return kConflict;
  return walkStretch(own, first, last, take) ? side : kConflict;
}

// A knot of one outline that lies on the other: the segment there and the
// segment's parameter.
struct Touch {
  Knot* own;
  int segment;
  double u;
};

class Nodes {
 public:
  explicit Nodes(std::vector<OutlineNode>& list) : m_list(list) {}
  bool onA(const Knot* k) const { return m_a.contains(k); }
  bool onB(const Knot* k) const { return m_b.contains(k); }
  // The node a knot of a or of b belongs to, -1 for none.
  int nodeOfA(const Knot* k) const { return m_a.value(k, -1); }
  int nodeOfB(const Knot* k) const { return m_b.value(k, -1); }
  // The knot of b met at a knot of a, and the other way; null for none.
  Knot* partnerOfA(const Knot* k) const { return m_a.contains(k) ? m_list[m_a.value(k)].b : nullptr; }
  Knot* partnerOfB(const Knot* k) const { return m_b.contains(k) ? m_list[m_b.value(k)].a : nullptr; }
  // False when either knot already belongs to another node.
  bool add(Knot* a, Knot* b) {
    const auto ia = m_a.constFind(a), ib = m_b.constFind(b);
    if (ia != m_a.constEnd() || ib != m_b.constEnd())
      return ia != m_a.constEnd() && ib != m_b.constEnd() && ia.value() == ib.value();
    m_a.insert(a, int(m_list.size()));
    m_b.insert(b, int(m_list.size()));
    m_list.push_back(OutlineNode{a, b});
    return true;
  }

 private:
  std::vector<OutlineNode>& m_list;
  QHash<const Knot*, int> m_a, m_b;
};

std::vector<Touch> touchesOf(const Outline& own, const Outline& other, bool ownIsA, const Nodes& nodes,
                             double threshold) {
  std::vector<Touch> out;
  const int n = own.spline.count();
  for (int i = 0; i < n; ++i) {
    Knot* k = own.spline.knots[i];
    // A knot between segments clear of the other outline lies clear of it.
    if ((own.clear[i] && own.clear[(i + n - 1) % n]) || (ownIsA ? nodes.onA(k) : nodes.onB(k))) continue;
    // The quicker question first: most knots are clear of the other outline.
    if (other.query->sideIfClear(k->point, threshold / 4.0, threshold / 2.0) >= 0) continue;
    const Hit hit = other.query->nearest(k->point, threshold / 4.0);
    if (isNear(hit, threshold)) out.push_back(Touch{k, hit.segment, hit.param()});
  }
  return out;
}

// A spline's knot list as it came and the values its knots had before the
// work changed them, put back when it ends; the knots it put in are
// deleted then.
class KnotJournal {
 public:
  explicit KnotJournal(Spline& s) : m_spline(s), m_list(s.knots) {}
  ~KnotJournal() {
    for (auto it = m_values.rbegin(); it != m_values.rend(); ++it) *it->first = it->second;
    for (Knot* k : m_added) delete k;
    m_spline.knots = m_list;
  }
  KnotJournal(const KnotJournal&) = delete;
  KnotJournal& operator=(const KnotJournal&) = delete;

  // Before k changes.
  void changing(Knot* k) { m_values.emplace_back(k, *k); }
  void added(Knot* k) { m_added.push_back(k); }

 private:
  Spline& m_spline;
  const QList<Knot*> m_list;
  std::vector<std::pair<Knot*, Knot>> m_values;
  std::vector<Knot*> m_added;
};

// Gives each touching knot a node: at the knot of the other outline it
// lies at, or at a knot inserted there (those of one segment all at once,
// in order along it).  False where the knot it meets is another node's
// already.  The changes to other go into its journal when it has one.
bool placeTouches(Spline& other, const std::vector<Touch>& touches, bool ownIsA, Nodes& nodes, double threshold,
                  KnotJournal* journal = nullptr) {
  const int n = other.count();
  std::vector<Knot*> at(touches.size(), nullptr);
  std::vector<int> inserted;
  for (size_t i = 0; i < touches.size(); ++i) {
    const Touch& t = touches[i];
    for (Knot* end : {other.knots[t.segment], other.knots[(t.segment + 1) % n]})
      if (!at[i] && std::hypot(t.own->point.x - end->point.x, t.own->point.y - end->point.y) <= threshold / 2.0)
        at[i] = end;
    if (!at[i]) inserted.push_back(int(i));
  }
  if (!inserted.empty()) {
    std::sort(inserted.begin(), inserted.end(), [&](int x, int y) {
      return touches[x].segment < touches[y].segment ||
             (touches[x].segment == touches[y].segment && touches[x].u < touches[y].u);
    });
    QList<Knot*> knots;
    knots.reserve(n + int(inserted.size()));
    size_t next = 0;
    for (int i = 0; i < n; ++i) {
      knots.append(other.knots[i]);
      if (next == inserted.size() || touches[inserted[next]].segment != i) continue;
      // The segment cut at each of its touches in turn, by de Casteljau;
      // the new knots move onto the touching knots once it is cut up.
      Knot* start = other.knots[i];
      Knot* end = other.knots[(i + 1) % n];
      BezierSegment rest = other.segment(i, (i + 1) % n, true);
      double done = 0.0;
      Knot* before = start;
      const size_t first = next;
      for (; next < inserted.size() && touches[inserted[next]].segment == i; ++next) {
        const Touch& t = touches[inserted[next]];
        const double u = done < 1.0 ? clamp01((t.u - done) / (1.0 - done)) : 0.0;
        BezierSegment left, right;
        splitAt(rest, u, left, right);
        if (journal) journal->changing(before);
        before->outVec = left.P1;
        Knot* k = new Knot(left.P3, left.P2, right.P1, KnotType::Smooth);
        if (journal) journal->added(k);
        k->flags.assign(8);
        k->speed = start->speed;
        knots.append(k);
        at[inserted[next]] = k;
        rest = right;
        done = std::max(done, t.u);
        before = k;
      }
      if (journal) journal->changing(end);
      end->inVec = rest.P2;
      for (size_t j = first; j < next; ++j) at[inserted[j]]->moveTo(touches[inserted[j]].own->point);
    }
    other.knots = knots;
  }
  for (size_t i = 0; i < touches.size(); ++i) {
    const Touch& t = touches[i];
    // A knot that repeats one of its own outline's nodes (a segment of no
    // length) is part of that node.
    const Knot* partner = ownIsA ? nodes.partnerOfB(at[i]) : nodes.partnerOfA(at[i]);
    if (partner && std::hypot(t.own->point.x - partner->point.x, t.own->point.y - partner->point.y) <= threshold)
      continue;
    if (!(ownIsA ? nodes.add(t.own, at[i]) : nodes.add(at[i], t.own))) return false;
  }
  return true;
}

}  // namespace

double areaThreshold(const Spline& a, const Spline& b, double scale) {
  // A few thousand units in the last place of the largest coordinate: far
  // above the rounding of crossings, handles and maps between frames, far
  // below any tolerance a drawing is made to.
  double largest = std::isfinite(scale) ? std::fabs(scale) : 0.0;
  for (const Spline* s : {&a, &b})
    for (const Knot* k : s->knots)
      for (const Point3d* q : {&k->point, &k->inVec, &k->outVec}) {
        if (!std::isfinite(q->x) || !std::isfinite(q->y)) return 0.0;
        largest = std::max({largest, std::fabs(q->x), std::fabs(q->y)});
      }
  return wq_bezier::rounding(largest, 4096.0);
}

AreaOutcome combineOutlines(Spline& a, Spline& b, std::vector<OutlineNode> nodes, bool unite, Spline& out,
                            double scale, double tolerance) {
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) tolerance = 0.0;
  if (a.count() < 3 || b.count() < 3) return AreaOutcome::Refused;
  const double threshold = areaThreshold(a, b, scale);
  if (!(threshold > 0.0)) return AreaOutcome::Refused;
  // An outline all of whose points and handles lie on one place bounds
  // nothing.
  for (const Spline* s : {&a, &b}) {
    const Point3d& o = s->knots[0]->point;
    if (std::all_of(s->knots.begin(), s->knots.end(), [&](const Knot* k) {
          return identical(k->point, o) && identical(k->inVec, o) && identical(k->outVec, o);
        }))
      return AreaOutcome::Refused;
  }

  // b is given back as it came.
  KnotJournal journalB(b);
  std::vector<OutlineNode> list;
  Nodes known(list);
  for (const OutlineNode& n : nodes)
    if (!known.add(n.a, n.b)) return AreaOutcome::Refused;
  // Knots that lie on the other outline (corners on corners, ends of
  // stretches that run along each other) meet it there.
  Outline oa{a, nullptr, {}}, ob{b, nullptr, {}};
  auto prepare = [&](Outline& o) { o.query.reset(new OutlineQuery(o.spline, threshold)); };
  auto compare = [&]() {
    oa.clear = oa.query->clearOf(*ob.query);
    ob.clear = ob.query->clearOf(*oa.query);
  };
  prepare(oa);
  prepare(ob);
  compare();
  const std::vector<Touch> aOnB = touchesOf(oa, ob, true, known, threshold);
  const std::vector<Touch> bOnA = touchesOf(ob, oa, false, known, threshold);
  if (!placeTouches(b, aOnB, true, known, threshold, &journalB) || !placeTouches(a, bOnA, false, known, threshold))
    return AreaOutcome::Refused;
  bool movedB = !aOnB.empty();
  for (const OutlineNode& n : list) {
    movedB = movedB || !identical(n.b->point, n.a->point);
    // Only knots whose bits change go into the journal (a zero move can
    // still turn a -0 into 0).
    const Point3d v = n.a->point - n.b->point;
    if (!sameBits(n.b->point + v, n.b->point) || !sameBits(n.b->inVec + v, n.b->inVec) ||
        !sameBits(n.b->outVec + v, n.b->outVec))
      journalB.changing(n.b);
    n.b->moveTo(n.a->point);
  }
  if (!bOnA.empty()) prepare(oa);
  if (movedB) prepare(ob);
  if (movedB || !bOnA.empty()) compare();
  const int c = int(list.size());

  if (c == 0) {
    // Apart or nested: every point of each outline lies on one side of
    // the other.
    const int aInB = sideOf(oa, 0, 0, ob, threshold, true);
    const int bInA = sideOf(ob, 0, 0, oa, threshold, true);
    if (aInB < 0 || bInA < 0 || (aInB == kInside && bInA == kInside)) return AreaOutcome::Refused;
    if (aInB == kInside) return unite ? AreaOutcome::TakeB : AreaOutcome::KeepA;
    if (bInA == kInside) return unite ? AreaOutcome::KeepA : AreaOutcome::TakeB;
    return AreaOutcome::Refused;
  }

  const double areaA = signedArea(a), areaB = signedArea(b);
  if (!(areaA != 0.0) || !(areaB != 0.0) || !std::isfinite(areaA) || !std::isfinite(areaB))
    return AreaOutcome::Refused;
  // b is walked the way round a runs.
  const bool sameWay = (areaA > 0.0) == (areaB > 0.0);

  // The nodes in the order of each outline, and their knots' indices.
  std::vector<int> alongA, alongB, knotA(c), knotB(c);
  for (int i = 0; i < a.count(); ++i) {
    const int node = known.nodeOfA(a.knots[i]);
    if (node >= 0) alongA.push_back(node), knotA[node] = i;
  }
  for (int i = 0; i < b.count(); ++i) {
    const int node = known.nodeOfB(b.knots[i]);
    if (node >= 0) alongB.push_back(node), knotB[node] = i;
  }
  if (int(alongA.size()) != c || int(alongB.size()) != c) return AreaOutcome::Refused;
  std::vector<Edge> edges(2 * c);
  for (int k = 0; k < c; ++k) {
    Edge& e = edges[k];
    e.onA = true;
    e.from = alongA[k];
    e.to = alongA[(k + 1) % c];
    e.first = knotA[e.from];
    e.last = knotA[e.to];
    Edge& f = edges[c + k];
    f.onA = false;
    const int x = alongB[k], y = alongB[(k + 1) % c];
    f.first = knotB[x];
    f.last = knotB[y];
    f.from = sameWay ? x : y;
    f.to = sameWay ? y : x;
    f.backward = !sameWay;
  }

  // Stretches that lie on each other join the same two nodes.
  std::map<std::pair<int, int>, std::vector<int>> byEnds;
  for (int k = c; k < 2 * c; ++k) byEnds[std::minmax(edges[k].from, edges[k].to)].push_back(k);
  for (int k = 0; k < c; ++k) {
    Edge& e = edges[k];
    const auto it = byEnds.find(std::minmax(e.from, e.to));
    if (it == byEnds.end()) continue;
    for (int j : it->second) {
      Edge& f = edges[j];
      if (f.side != kUnknown) continue;
      if (!allNear(oa, e, ob, f.first, f.last, threshold) || !allNear(ob, f, oa, e.first, e.last, threshold)) continue;
      e.side = f.side = (e.from == f.from && e.to == f.to) ? kSameWay : kAgainst;
      break;
    }
  }
  for (Edge& e : edges) {
    if (e.side != kUnknown) continue;
    e.side = e.onA ? sideOf(oa, e.first, e.last, ob, threshold) : sideOf(ob, e.first, e.last, oa, threshold);
    if (e.side < 0) return AreaOutcome::Refused;
  }

  // The stretches of the result, and whether they link into one loop.
  auto chosen = [unite](const Edge& e) {
    if (e.side == kSameWay) return e.onA;
    if (e.side == kAgainst) return false;
    return (e.side == kOutside) == unite;
  };
  std::vector<int> leaving(c, -1), arriving(c, -1);
  int count = 0;
  for (int k = 0; k < 2 * c; ++k) {
    if (!chosen(edges[k])) continue;
    if (leaving[edges[k].from] >= 0 || arriving[edges[k].to] >= 0) return AreaOutcome::Refused;
    leaving[edges[k].from] = k;
    arriving[edges[k].to] = k;
    ++count;
  }
  if (count == 0) return AreaOutcome::Refused;
  for (int n = 0; n < c; ++n)
    if ((leaving[n] < 0) != (arriving[n] < 0)) return AreaOutcome::Refused;
  // The result starts at the first node, leaving it along b where b takes
  // part there, as the walk from crossing to crossing does.
  int start = -1;
  bool reversed = false;
  if (leaving[0] >= 0 && !edges[leaving[0]].onA) {
    start = leaving[0];
  } else if (arriving[0] >= 0 && !edges[arriving[0]].onA) {
    start = arriving[0];
    reversed = true;
  } else if (leaving[0] >= 0) {
    start = leaving[0];
  } else {
    for (int k = 0; k < 2 * c && start < 0; ++k)
      if (chosen(edges[k])) start = k;
  }
  std::vector<int> loop;
  int k = start;
  do {
    loop.push_back(k);
    k = leaving[edges[k].to];
  } while (k != start && int(loop.size()) <= count);
  if (k != start || int(loop.size()) != count) return AreaOutcome::Refused;

  out.clear();
  out.copyAttributes(a);
  out.lengthMemo.clear();
  out.knots.reserve(a.count() + b.count());
  out.lengthMemo.reserve(a.count() + b.count());
  bool oneSide = int(loop.size()) == c;
  for (int e : loop) oneSide = oneSide && edges[e].onA == edges[loop[0]].onA;
  if (oneSide) {
    // All of one outline.
    copyKnotsExact(edges[loop[0]].onA ? a : b, out);
    return AreaOutcome::Outline;
  }
  if (reversed) std::reverse(loop.begin() + 1, loop.end());
  // Each stretch begins at the node the one before ended at.  The lengths
  // the outlines remember for their segments go with them (turned round
  // where a stretch runs backwards), so that the result is not measured
  // again where it keeps the outlines' curves.
  auto remembered = [](const Spline& s, int segment, bool forward) {
    Spline::SegmentLengthMemo m;
    if (segment < s.lengthMemo.size()) m = s.lengthMemo[segment];
    if (!forward) {
      std::swap(m.p0, m.p3);
      std::swap(m.p1, m.p2);
    }
    return m;
  };
  for (int e : loop) {
    const Edge& edge = edges[e];
    const Spline& s = edge.onA ? a : b;
    const int n = s.count();
    const bool knotOrder = reversed == edge.backward;
    const int from = knotOrder ? edge.first : edge.last, to = knotOrder ? edge.last : edge.first;
    auto copyOf = [&](int k) {
      Knot* copy = new Knot(*s.knots[k]);
      if (!knotOrder) copy->swapVectors();
      return copy;
    };
    auto next = [&](int k) { return knotOrder ? (k + 1 < n ? k + 1 : 0) : (k > 0 ? k - 1 : n - 1); };
    if (out.knots.isEmpty()) {
      out.insertKnot(copyOf(from), -1);
    } else {
      Knot start(*s.knots[from]);
      if (!knotOrder) start.swapVectors();
      joinPieces(*out.knots.last(), start);
    }
    for (int k = next(from);; k = next(k)) {
      out.insertKnot(copyOf(k), -1);
      // The segment from the knot before to k: s's segment k - 1, or k turned round.
      out.lengthMemo.append(remembered(s, knotOrder ? (k > 0 ? k - 1 : n - 1) : k, knotOrder));
      if (k == to) break;
    }
  }
  closePieces(out);
  // A loop that runs against the outlines is the rim of a hole, never an
  // area of its own.
  const double got = signedArea(out);
  if (!(got != 0.0) || (got > 0.0) != ((areaA > 0.0) != reversed)) return AreaOutcome::Refused;
  if (boundsNothing(out, got, threshold, tolerance)) return AreaOutcome::Refused;
  return AreaOutcome::Outline;
}

namespace {

// The angles a segment's control points span seen from its end at apex
// (the curve keeps inside them): from start, width wide, counter-clockwise.
// False when they span half a turn or more, or all lie on apex.
bool spanFrom(const Point3d& apex, std::initializer_list<const Point3d*> points, double& start, double& width) {
  double base = 0.0;
  bool any = false;
  double lo = 0.0, hi = 0.0;
  for (const Point3d* q : points) {
    const double dx = q->x - apex.x, dy = q->y - apex.y;
    if (dx == 0.0 && dy == 0.0) continue;
    const double angle = std::atan2(dy, dx);
    if (!any) {
      base = angle;
      any = true;
      continue;
    }
    double d = angle - base;
    if (d > M_PI) d -= 2.0 * M_PI;
    if (d < -M_PI) d += 2.0 * M_PI;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  if (!any || hi - lo >= M_PI) return false;
  start = base + lo;
  width = hi - lo;
  return true;
}

// Whether two segments that meet at a knot (a ends where b starts) keep
// apart everywhere else: the angles their control points span from the
// knot do not meet.
bool apartFromKnot(const BezierSegment& a, const BezierSegment& b) {
  if (!identical(a.P3, b.P0)) return false;
  double sa = 0.0, wa = 0.0, sb = 0.0, wb = 0.0;
  if (!spanFrom(a.P3, {&a.P2, &a.P1, &a.P0}, sa, wa) || !spanFrom(b.P0, {&b.P1, &b.P2, &b.P3}, sb, wb)) return false;
  // Far above the rounding of atan2 and of the differences it is given.
  constexpr double kGap = 1e-9;
  double d = std::fmod(sb - sa, 2.0 * M_PI);
  if (d < 0.0) d += 2.0 * M_PI;
  return d > wa + kGap && d + wb < 2.0 * M_PI - kGap;
}

// Whether the cubic runs through one point twice, at parameters farther
// apart along it than threshold: B(s) = B(t) with s != t gives, for
// sigma = s + t and pi = s t, a (sigma^2 - pi) + b sigma + c = 0 in both
// coordinates (B = a t^3 + b t^2 + c t + d).
bool loopsOverItself(const BezierSegment& s, double threshold) {
  // About the first point, so that map offsets cancel first.
  const Point3d p1 = s.P1 - s.P0, p2 = s.P2 - s.P0, p3 = s.P3 - s.P0;
  const Point3d c = p1 * 3.0, b = (p2 - p1 * 2.0) * 3.0, a = p3 - p2 * 3.0 + p1 * 3.0;
  auto cross = [](const Point3d& u, const Point3d& v) { return u.x * v.y - u.y * v.x; };
  auto dot = [](const Point3d& u, const Point3d& v) { return u.x * v.x + u.y * v.y; };
  const double ab = cross(a, b);
  auto apartAlong = [&](double u, double v) {
    if (!(u >= 0.0 && v <= 1.0 && u < v)) return false;
    // The loop reaches beyond its crossing by more than the threshold.
    const Point3d x = cubicPoint(s, u), m = cubicPoint(s, (u + v) / 2.0);
    return std::hypot(m.x - x.x, m.y - x.y) > threshold;
  };
  // Along the line to the control point farthest from the first.
  Point3d dir = p3;
  for (const Point3d* q : {&p1, &p2})
    if (q->x * q->x + q->y * q->y > dir.x * dir.x + dir.y * dir.y) dir = *q;
  const double unit = std::hypot(dir.x, dir.y);
  if (!(unit > 0.0)) return false;
  const bool onLine = std::fabs(cross(dir, p1)) <= threshold * unit && std::fabs(cross(dir, p2)) <= threshold * unit &&
                      std::fabs(cross(dir, p3)) <= threshold * unit;
  if (onLine || ab == 0.0) {
    // A cubic of no loop, or one drawn along a line (within the
    // threshold): there it runs back over itself where its speed along
    // the line turns.
    if (!onLine) return false;
    // Speed along the line: 3 a' t^2 + 2 b' t + c'.
    const double qa = 3.0 * dot(a, dir), qb = 2.0 * dot(b, dir), qc = dot(c, dir);
    const double disc = qb * qb - 4.0 * qa * qc;
    std::vector<double> turns;
    if (qa == 0.0) {
      if (qb != 0.0) turns.push_back(-qc / qb);
    } else if (disc >= 0.0) {
      turns.push_back((-qb - std::sqrt(disc)) / (2.0 * qa));
      turns.push_back((-qb + std::sqrt(disc)) / (2.0 * qa));
    }
    // Where it turns, it runs back over the stretch it came along, as far
    // as the nearer of the places where it turns again or ends.
    std::sort(turns.begin(), turns.end());
    std::vector<double> at{0.0};
    for (double t : turns)
      if (t > 0.0 && t < 1.0) at.push_back(t);
    at.push_back(1.0);
    auto along = [&](double t) { return dot(cubicPoint(s, t) - s.P0, dir) / unit; };
    for (size_t k = 1; k + 1 < at.size(); ++k) {
      const double x = along(at[k]);
      if (std::min(std::fabs(x - along(at[k - 1])), std::fabs(x - along(at[k + 1]))) > threshold) return true;
    }
    return false;
  }
  const double sigma = -cross(a, c) / ab;
  if (!std::isfinite(sigma) || !(sigma > 0.0 && sigma < 2.0)) return false;
  // pi from the coordinate of a that is larger.
  const bool useX = std::fabs(a.x) >= std::fabs(a.y);
  const double ac = useX ? a.x : a.y, bc = useX ? b.x : b.y, cc = useX ? c.x : c.y;
  if (ac == 0.0) return false;
  const double pi = sigma * sigma + (bc * sigma + cc) / ac;
  const double disc = sigma * sigma - 4.0 * pi;
  if (!(disc > 0.0)) return false;
  const double root = std::sqrt(disc);
  return apartAlong((sigma - root) / 2.0, (sigma + root) / 2.0);
}

// Whether the closed outline is seen to go once round its knots' centre,
// turning the same way all along: then it meets itself nowhere (a point
// of it is told by its angle about the centre).  A quick proof that most
// outlines (circles, stars, rings, blobs) pass; false says nothing.  Each
// segment must turn about the centre within an open half-plane, and every
// product of a control point (about the centre) with a control step of its
// segment must be 0 for a step of no length or clear of its rounding on
// the side of the turn: then cross(B - O, B') keeps that side all along.
bool turnsOnceAboutCentre(const Spline& s) {
  const int n = s.count();
  if (n < 3 || !s.isClosed()) return false;
  const Point3d& first = s.knots[0]->point;
  double mx = 0.0, my = 0.0;
  for (const Knot* k : s.knots) mx += k->point.x - first.x, my += k->point.y - first.y;
  const Point3d o(first.x + mx / n, first.y + my / n, 0.0);
  auto cross = [](double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; };
  int side = 0;
  double turned = 0.0;
  for (int i = 0; i < n; ++i) {
    const BezierSegment g = s.segment(i, i + 1 < n ? i + 1 : 0, true);
    const Point3d* p[4] = {&g.P0, &g.P1, &g.P2, &g.P3};
    double qx[4], qy[4], size = 0.0;
    for (int k = 0; k < 4; ++k) {
      qx[k] = p[k]->x - o.x, qy[k] = p[k]->y - o.y;
      size = std::max({size, std::fabs(qx[k]), std::fabs(qy[k])});
    }
    // The rounding of the differences and of the products.
    const double err = wq_bezier::rounding(wq_bezier::scaleOf(o) + size, 16.0) * size * 8.0;
    for (int j = 0; j < 3; ++j) {
      const double dx = p[j + 1]->x - p[j]->x, dy = p[j + 1]->y - p[j]->y;
      if (dx == 0.0 && dy == 0.0) continue;
      for (int k = 0; k < 4; ++k) {
        const double c = cross(qx[k], qy[k], dx, dy);
        const int sign = c > err ? 1 : (c < -err ? -1 : 0);
        if (sign == 0 || (side != 0 && sign != side)) return false;
        side = sign;
      }
    }
    // The segment turns less than half a turn: the products of its ends
    // with the whole step, which are among those above, give sin > 0, and
    // a cubic that turned a whole turn or more would meet a line through
    // the centre four times.
    turned += std::atan2(cross(qx[0], qy[0], qx[3], qy[3]), qx[0] * qx[3] + qy[0] * qy[3]);
  }
  // Once round: the angles add up to a whole turn.
  return side != 0 && std::fabs(std::fabs(turned) - 2.0 * M_PI) < 1.0;
}

}  // namespace

bool crossesItself(Spline& s, double threshold) {
  const int n = s.count();
  if (n < 2) return false;
  if (turnsOnceAboutCentre(s)) return false;
  s.updateLength();
  const double total = s.length;
  if (!std::isfinite(total)) return true;
  // Places along the outline no farther apart than the threshold are one
  // (the lengths are sums of measured pieces: allow for their rounding).
  const double same = 4.0 * threshold + wq_bezier::rounding(total, 64.0);
  auto samePlace = [&](double along) {
    along = std::fabs(along);
    return std::min(along, total - along) <= same;
  };
  const int segments = s.segmentCount();
  auto segmentAt = [&](int i) { return s.segment(i, i + 1 < n ? i + 1 : 0, true); };
  for (int i = 0; i < segments; ++i) {
    const BezierSegment g = segmentAt(i);
    if (loopsOverItself(g, threshold)) return true;
    const int j = i + 1 < segments ? i + 1 : (s.isClosed() ? 0 : -1);
    if (j < 0 || j == i) continue;
    const BezierSegment h = segmentAt(j);
    if (apartFromKnot(g, h)) continue;
    // Where they meet at their knot, both places lie on it.
    IntersectionList met;
    crossSegments(g, h, met, threshold);
    for (const Intersection* r : met)
      if (std::hypot(r->point.x - g.P3.x, r->point.y - g.P3.y) > same) return true;
  }
  // Knots at one place that the outline reaches twice (the crossing
  // search takes segments that meet end to end for no crossing).
  std::vector<int> order(size_t(n), 0);
  for (int i = 0; i < n; ++i) order[size_t(i)] = i;
  auto point = [&](int i) -> const Point3d& { return s.knots[i]->point; };
  std::sort(order.begin(), order.end(), [&](int i, int j) {
    return point(i).x < point(j).x || (point(i).x == point(j).x && point(i).y < point(j).y);
  });
  for (size_t k = 0; k < order.size(); ++k) {
    const Point3d& p = point(order[k]);
    for (size_t m = k + 1; m < order.size() && point(order[m]).x <= p.x + threshold; ++m) {
      const Point3d& q = point(order[m]);
      if (q.x == p.x && q.y > p.y + threshold) {
        // Past p's reach along its own x: on to the next x.
        m = size_t(std::upper_bound(order.begin() + m, order.end(), p.x,
                                    [&](double x, int i) { return x < point(i).x; }) -
                   order.begin()) - 1;
        continue;
      }
      if (std::fabs(q.y - p.y) <= threshold &&
          !samePlace(s.knots[order[m]]->distance - s.knots[order[k]]->distance))
        return true;
    }
  }
  // Segments that are not neighbours.
  const IntersectionList met = s.intersect(s, false, threshold);
  for (const Intersection* r : met)
    if (!samePlace((r->tB - r->tA) * total)) return true;
  return false;
}

void indexedAnswers(const Spline& s, double reach, const std::vector<Point3d>& points, std::vector<int>& sides,
                    std::vector<double>& distances, std::vector<int>& clearSides) {
  std::vector<BezierSegment> segments;
  for (int i = 0; i < s.count(); ++i) segments.push_back(s.segment(i, (i + 1) % s.count(), true));
  const SlabIndex index(segments, reach);
  sides.clear();
  distances.clear();
  clearSides.clear();
  for (const Point3d& p : points) {
    sides.push_back(index.side(p));
    distances.push_back(index.nearest(p, reach / 4.0, -1, -1).distance);
    clearSides.push_back(index.sideIfClear(p, reach / 4.0, reach / 2.0));
  }
}

void joinPieces(Knot& end, const Knot& start) {
  end.outVec = start.outVec;
  end.speed = start.speed;
  if (identical(end.inVec, end.point) && identical(end.outVec, end.point)) {
    end.type = KnotType::Corner;
  } else {
    end.type = KnotType::BezierCorner;
    end.flags.set(kHandlesFixed, true);
  }
}

void appendPiece(Spline& out, const Spline& piece) {
  for (int i = 0; i < piece.count(); ++i) {
    if (i == 0 && !out.knots.isEmpty())
      joinPieces(*out.knots.last(), *piece.knots[0]);
    else
      out.insertKnot(new Knot(*piece.knots[i]), -1);
  }
}

void closePieces(Spline& out) {
  out.closed = true;
  if (out.count() < 2 || !isSamePlace(out.knots.last()->point, out.knots.first()->point)) return;
  Knot* last = out.knots.takeLast();
  joinPieces(*last, *out.knots.first());
  delete out.knots.takeFirst();
  out.knots.prepend(last);
}

}  // namespace wq_curve
