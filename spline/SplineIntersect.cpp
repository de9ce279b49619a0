// Where curves cross: Bezier segments against each other and against a
// plane, whole splines against each other or themselves.
//
// Two segments are searched by halving both, as long as the boxes of their
// control points meet, until the pieces keep close to their chords; where
// the chords cross cleanly, Newton's steps on the two cubics find the
// crossing itself.  Pieces whose chords cannot tell are halved further
// (the larger of the two), down to the rounding of the coordinates, unless
// they lie on each other (stretches that the two curves share give no
// crossings, their ends do) or run nearly one way (glancing crossings and
// touches), where the curves are followed side by side.  A segment's end
// that lies on the other curve, or stops short of it by no more than the
// tolerance heading for it, touches it there.  The figure is worked on
// moved to its first point and scaled by a power of two, both exactly
// where they can be, so that decisions come out alike at any offset and
// size.  The search has no budget: its work is bounded by the geometry.
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "spline/Arc.h"
#include "spline/BezierGeometry.h"
#include "spline/BezierSegment.h"
#include "spline/CurveIntersection.h"
#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"

namespace {

// The pairs of pieces the crossing searches of this thread have looked at
// since the count was last taken.
thread_local unsigned long long crossingVisits = 0;

using wq_bezier::chordDistance;
using wq_bezier::cubicPoint;
using wq_bezier::cubicTangent;
using wq_bezier::flatness;

using wq_bezier::Box;
using wq_bezier::controlBox;

// Boxes farther apart than margin hold no common point.  NaN coordinates
// never separate.
bool apart(const Box& a, const Box& b, double margin) {
  return a.hiX + margin < b.loX || b.hiX + margin < a.loX || a.hiY + margin < b.loY || b.hiY + margin < a.loY;
}

double cross2(const Point3d& a, const Point3d& b) { return a.x * b.y - a.y * b.x; }
double hypot2(const Point3d& a) { return std::hypot(a.x, a.y); }

// Whether every control point of b lies farther than fa and the margin on
// one side of a's chord's line (seen from above): a's curve keeps within
// fa of that line, b's within the hull of its control points, so they do
// not come within the margin of each other.
bool beside(const BezierSegment& a, double fa, const BezierSegment& b, double margin) {
  const Point3d d = a.P3 - a.P0;
  const double l = hypot2(d);
  if (!(l > 0.0)) return false;
  const double m = (fa + margin) * l;
  int above = 0, below = 0;
  for (const Point3d* q : {&b.P0, &b.P1, &b.P2, &b.P3}) {
    const double c = cross2(d, *q - a.P0);
    above += c > m;
    below += c < -m;
  }
  return above == 4 || below == 4;
}

// ---- the segments of a spline, grouped along it ---------------------------

// A rectangle turned to run along the unit vector u (v its normal, u turned
// a quarter left), holding every point whose projections from o fall within
// its extents on both.  A group of segments that follow each other along a
// curve lies in a narrow one: long thin segments side by side (the spokes
// of a star) meet few others' rectangles, where the boxes of the axes meet
// most of them.
struct Strip {
  Point3d o;
  double ux = 1.0, uy = 0.0;
  double lo[2] = {0.0, 0.0}, hi[2] = {0.0, 0.0};

  Strip() = default;
  // The rectangle along from -> to (along x where they coincide) around the points.
  Strip(const Point3d* points, int count, const Point3d& from, const Point3d& to) : o(from) {
    const double dx = to.x - from.x, dy = to.y - from.y, l = std::hypot(dx, dy);
    if (l > 0.0 && std::isfinite(l)) ux = dx / l, uy = dy / l;
    lo[0] = lo[1] = hi[0] = hi[1] = 0.0;
    for (int k = 0; k < count; ++k) {
      const double px = points[k].x - o.x, py = points[k].y - o.y;
      const double a = px * ux + py * uy, b = py * ux - px * uy;
      lo[0] = std::min(lo[0], a), hi[0] = std::max(hi[0], a);
      lo[1] = std::min(lo[1], b), hi[1] = std::max(hi[1], b);
    }
  }
  Point3d corner(int k) const {
    const double a = k & 1 ? hi[0] : lo[0], b = k & 2 ? hi[1] : lo[1];
    return Point3d(o.x + ux * a - uy * b, o.y + uy * a + ux * b, 0.0);
  }
  bool finite() const {
    return std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(lo[0]) && std::isfinite(lo[1]) &&
           std::isfinite(hi[0]) && std::isfinite(hi[1]);
  }
  // Whether the other rectangle lies farther than margin beyond one side
  // of this one.
  bool clearOf(const Strip& other, double margin) const {
    double a0 = INFINITY, a1 = -INFINITY, b0 = INFINITY, b1 = -INFINITY;
    for (int k = 0; k < 4; ++k) {
      const Point3d c = other.corner(k);
      const double px = c.x - o.x, py = c.y - o.y;
      const double a = px * ux + py * uy, b = py * ux - px * uy;
      a0 = std::min(a0, a), a1 = std::max(a1, a), b0 = std::min(b0, b), b1 = std::max(b1, b);
    }
    return a1 + margin < lo[0] || a0 - margin > hi[0] || b1 + margin < lo[1] || b0 - margin > hi[1];
  }
};

// Rectangles that cannot be placed (coordinates not finite) meet everything.
bool stripsMeet(const Strip& a, const Strip& b, double margin) {
  if (!a.finite() || !b.finite()) return true;
  return !a.clearOf(b, margin) && !b.clearOf(a, margin);
}

// The segments of a spline in a binary tree of runs along it, each run in
// the rectangle along its chord around its control points (a leaf's) or
// its halves' rectangles.  Two trees meet pair by pair of runs whose
// rectangles meet, down to the segments.
class ChainTree {
 public:
  // segments.segment(i) gives segment i of count.
  template <typename Segments>
  ChainTree(const Segments& segments, int count) {
    if (count <= 0) return;
    m_nodes.reserve(size_t(nodesFor(count)));
    Point3d from, to;
    build(segments, 0, count, from, to);
  }

  // The largest finite coordinate of the segments' control points (seen
  // from above).
  double scale() const { return m_scale; }

  // Every pair (i, j) of segments, i of a and j of b, whose runs' rectangles
  // meet within margin, in ascending order; of one tree with itself, those
  // with i < j.
  static void pairs(const ChainTree& a, const ChainTree& b, double margin, bool self,
                    std::vector<std::pair<int, int>>& out) {
    out.clear();
    if (a.m_nodes.empty() || b.m_nodes.empty()) return;
    std::vector<std::pair<int, int>> open{{0, 0}};
    while (!open.empty()) {
      const auto [x, y] = open.back();
      open.pop_back();
      const Node& p = a.m_nodes[size_t(x)];
      const Node& q = b.m_nodes[size_t(y)];
      if (self && q.hi <= p.lo) continue;  // every pair once, from its first segment
      if (!stripsMeet(p.strip, q.strip, margin)) continue;
      const bool leafP = p.left < 0, leafQ = q.left < 0;
      if (leafP && leafQ) {
        for (int i = p.lo; i < p.hi; ++i)
          for (int j = q.lo; j < q.hi; ++j)
            if (!self || i < j) out.push_back({i, j});
        continue;
      }
      if (self && x == y) {
        open.push_back({p.left, p.left});
        open.push_back({p.left, p.right});
        open.push_back({p.right, p.right});
      } else if (!leafP && (leafQ || p.hi - p.lo >= q.hi - q.lo)) {
        open.push_back({p.left, y});
        open.push_back({p.right, y});
      } else {
        open.push_back({x, q.left});
        open.push_back({x, q.right});
      }
    }
    std::sort(out.begin(), out.end());
  }

 private:
  static constexpr int kLeaf = 4;
  struct Node {
    int lo = 0, hi = 0;
    int left = -1, right = -1;
    Strip strip;
  };

  // The nodes of a tree of count segments, for one allocation.
  static int nodesFor(int count) { return count <= kLeaf ? 1 : 1 + nodesFor(count / 2) + nodesFor(count - count / 2); }

  // Builds the node of segments lo .. hi - 1; from and to are its first
  // and last points.
  template <typename Segments>
  int build(const Segments& segments, int lo, int hi, Point3d& from, Point3d& to) {
    const int index = int(m_nodes.size());
    Node node;
    node.lo = lo;
    node.hi = hi;
    m_nodes.push_back(node);
    Strip strip;
    if (hi - lo <= kLeaf) {
      Point3d points[4 * kLeaf];
      int count = 0;
      double scale = m_scale;
      for (int i = lo; i < hi; ++i) {
        const BezierSegment g = segments.segment(i);
        for (const Point3d* q : {&g.P0, &g.P1, &g.P2, &g.P3}) {
          for (double c : {q->x, q->y})
            if (std::isfinite(c)) scale = std::max(scale, std::fabs(c));
          points[count++] = *q;
        }
      }
      m_scale = scale;
      from = points[0];
      to = points[count - 1];
      strip = Strip(points, count, from, to);
    } else {
      const int mid = lo + (hi - lo) / 2;
      Point3d middle, again;
      const int left = build(segments, lo, mid, from, middle);
      const int right = build(segments, mid, hi, again, to);
      m_nodes[size_t(index)].left = left;
      m_nodes[size_t(index)].right = right;
      Point3d corners[8];
      for (int k = 0; k < 4; ++k) {
        corners[k] = m_nodes[size_t(left)].strip.corner(k);
        corners[k + 4] = m_nodes[size_t(right)].strip.corner(k);
      }
      strip = Strip(corners, 8, from, to);
    }
    m_nodes[size_t(index)].strip = strip;
    return index;
  }

  double m_scale = 0.0;
  std::vector<Node> m_nodes;
};

// ---- two segments -----------------------------------------------------------

// A segment as the crossing search takes it: the curve the library
// evaluates (a segment that counts as a line runs along its chord at an
// even pace, as pointAt and lengthTo take it), and the segment's length
// when its spline knows it.
struct Probe {
  BezierSegment seg;
  bool line = false;
  double length = -1.0;
  // The size of the coordinates its points were computed at, where that
  // is larger than their own (a segment mapped in from another frame).
  double source = 0.0;
};

void prepare(Probe& p, const BezierSegment& s, double length = -1.0) {
  p.seg = s;
  p.line = s.isLine(false);
  p.length = length;
}

// The cubic that stands for the probe's segment, relative to origin.
BezierSegment searchCubic(const Probe& p, const Point3d& origin) {
  const Point3d a = p.seg.P0 - origin, d = p.seg.P3 - p.seg.P0;
  if (p.line) return BezierSegment(a, a + d / 3.0, a + d * (2.0 / 3.0), p.seg.P3 - origin);
  return BezierSegment(a, p.seg.P1 - origin, p.seg.P2 - origin, p.seg.P3 - origin);
}

// A point both curves pass through: s on the first, u on the second, x
// relative to the search's origin (on the first curve).  An exact one lies
// on both curves up to rounding; another (where Newton's steps did not
// settle) within the flatness of the pieces it was found on.
struct Hit {
  double s = 0.0, u = 0.0;
  Point3d x;
  bool exact = true;
};

double diagonal(const Box& b) { return std::hypot(b.hiX - b.loX, b.hiY - b.loY); }

// The crossings of two cubics seen from above (both relative to one
// origin), found by halving them.  slack is the rounding of the figure's
// coordinates, same the distance within which two points count as one
// place, flat the flatness at which pieces are taken for their chords.
class CubicCrossings {
 public:
  CubicCrossings(const BezierSegment& a, const BezierSegment& b, double slack, double same, double flat)
      : m_a(a), m_b(b), m_slack(slack), m_same(same), m_flat(flat) {
    m_local = std::max(wq_bezier::scaleOf(a), wq_bezier::scaleOf(b));
  }

  std::vector<Hit> run() {
    search(m_a, 0.0, 1.0, m_b, 0.0, 1.0, 0);
    return std::move(m_hits);
  }

  static bool foot(const BezierSegment& c, const Point3d& q, double& t) { return wq_bezier::footParam(c, q, t, true); }

 private:
  // Halvings of a pair of pieces beyond which they are taken to meet where
  // they are.  There is no bound on the pieces visited: pieces that cannot
  // be told apart are halved only near the places where the curves meet
  // (at most nine for two cubics that do not lie on each other), and
  // stretches that lie on each other or run side by side end the halving.
  static constexpr int kDeepest = 120;
  static constexpr double kNarrowest = 1e-15;
  // Directions closer than this (the sine of the angle) run along each other.
  static constexpr double kParallel = 1e-9;
  // Chords closer than this to one direction are followed side by side, at
  // so many points.
  static constexpr double kGlancing = 0.1;
  static constexpr int kLooks = 16;
  // Pieces within this share of their chords' lengths of them are nearly
  // straight (their directions turn by well under a degree).
  static constexpr double kStraight = 1e-3;

  enum class Leaf { Done, Halve };

  void search(const BezierSegment& a, double s0, double s1, const BezierSegment& b, double u0, double u1, int depth) {
    ++crossingVisits;
    const Box ba = controlBox(a), bb = controlBox(b);
    if (apart(ba, bb, m_slack)) return;
    const double fa = flatness(a, true), fb = flatness(b, true);
    if (beside(a, fa, b, m_slack) || beside(b, fb, a, m_slack)) return;
    // Stretches the curves share have no crossing inside (their ends are
    // found as the pieces next to them), however far from flat.
    if ((diagonal(ba) > place() || diagonal(bb) > place()) && glancing(a, b) && nearLines(a, fa, b, fb) &&
        coincide(a, s0, s1, b, u0, u1))
      return;
    bool halveA = !(fa <= m_flat), halveB = !(fb <= m_flat);
    // Pieces that run side by side, nearly straight, are followed from
    // here: halving them until they pass for their chords would multiply
    // the pieces along the whole stretch where they run close.
    if ((halveA || halveB) && fa <= kStraight * hypot2(a.P3 - a.P0) && fb <= kStraight * hypot2(b.P3 - b.P0) &&
        followable(a, b)) {
      sideBySide(a, s0, s1, b, u0, u1);
      return;
    }
    if (!halveA && !halveB) {
      if (leaf(a, s0, s1, b, u0, u1, depth, fa, fb, ba, bb) == Leaf::Done) return;
      // The larger piece is halved (both where they are of a size): a
      // piece already within one place stays whole.
      const double da = diagonal(ba), db = diagonal(bb);
      halveA = da > place() && da >= 0.5 * db;
      halveB = db > place() && db >= 0.5 * da;
    }
    if (depth >= kDeepest) return;
    BezierSegment al, ar, bl, br;
    const double sm = s0 + (s1 - s0) * 0.5, um = u0 + (u1 - u0) * 0.5;
    if (halveA) wq_bezier::halve(a, al, ar);
    if (halveB) wq_bezier::halve(b, bl, br);
    if (halveA && halveB) {
      search(al, s0, sm, bl, u0, um, depth + 1);
      search(al, s0, sm, br, um, u1, depth + 1);
      search(ar, sm, s1, bl, u0, um, depth + 1);
      search(ar, sm, s1, br, um, u1, depth + 1);
    } else if (halveA) {
      search(al, s0, sm, b, u0, u1, depth + 1);
      search(ar, sm, s1, b, u0, u1, depth + 1);
    } else {
      search(a, s0, s1, bl, u0, um, depth + 1);
      search(a, s0, s1, br, um, u1, depth + 1);
    }
  }

  // Two pieces that keep within fa and fb of their chords.  Each curve lies
  // within its flatness of its chord's line: when the other chord's ends lie
  // beyond both flatnesses on one side of that line, the curves cannot
  // meet; when each chord's ends lie beyond them on either side of the other
  // line, the chords cross cleanly and so do the curves.
  Leaf leaf(const BezierSegment& a, double s0, double s1, const BezierSegment& b, double u0, double u1, int depth,
            double fa, double fb, const Box& ba, const Box& bb) {
    const Point3d da = a.P3 - a.P0, db = b.P3 - b.P0;
    const double la = hypot2(da), lb = hypot2(db);
    const double m = fa + fb + m_slack;
    if (la > m_slack && lb > m_slack) {
      const double b0 = cross2(da, b.P0 - a.P0) / la, b1 = cross2(da, b.P3 - a.P0) / la;
      if ((b0 > m && b1 > m) || (b0 < -m && b1 < -m)) return Leaf::Done;
      const double a0 = cross2(db, a.P0 - b.P0) / lb, a1 = cross2(db, a.P3 - b.P0) / lb;
      if ((a0 > m && a1 > m) || (a0 < -m && a1 < -m)) return Leaf::Done;
      if (((b0 > m && b1 < -m) || (b0 < -m && b1 > m)) && ((a0 > m && a1 < -m) || (a0 < -m && a1 > m))) {
        crossing(a, s0, s1, u0, u1, a0 / (a0 - a1), b0 / (b0 - b1));
        return Leaf::Done;
      }
      if (endOnLine(a, s0, s1, b, u0, u1, a0, a1, b0, b1, m)) return Leaf::Done;
    }
    // Pieces within one place (or too small to halve) meet where they are.
    const bool tiny = depth >= kDeepest || (diagonal(ba) <= place() && diagonal(bb) <= place()) ||
                      (s1 - s0 <= kNarrowest && u1 - u0 <= kNarrowest);
    if (tiny) {
      contact(s0, s1, u0, u1);
      return Leaf::Done;
    }
    if (followable(a, b)) {
      sideBySide(a, s0, s1, b, u0, u1);
      return Leaf::Done;
    }
    return Leaf::Halve;
  }

  // Flat pieces crossing at a clear angle where one end of one lies within
  // m of the other's chord's line (a crossing right at a point where a
  // piece was halved, as where a straight edge cuts a symmetric curve at
  // its middle): the chords cannot tell on which side that end lies, but
  // every meeting of the curves lies within m of both lines, so near that
  // end, and Newton's steps from there reach it.  Halving would go on down
  // to the rounding around that end.  Only one such end is taken: where
  // ends of both lie near the other's line, the pieces may meet at their
  // ends, which the halving decides.  False, nothing found, where the steps
  // settle outside the pieces (the crossing belongs to the one beside).
  bool endOnLine(const BezierSegment& a, double s0, double s1, const BezierSegment& b, double u0, double u1,
                 double a0, double a1, double b0, double b1, double m) {
    auto clean = [m](double p, double q) { return (p > m && q < -m) || (p < -m && q > m); };
    auto oneEnd = [m](double p, double q) {
      return (std::fabs(p) <= m && std::fabs(q) > m) || (std::fabs(q) <= m && std::fabs(p) > m);
    };
    const bool endOfB = oneEnd(b0, b1) && clean(a0, a1), endOfA = oneEnd(a0, a1) && clean(b0, b1);
    if (!(endOfA || endOfB) || glancing(a, b)) return false;
    const double t = endOfA ? (std::fabs(a0) <= m ? 0.0 : 1.0) : clamp01(a0 / (a0 - a1));
    const double v = endOfB ? (std::fabs(b0) <= m ? 0.0 : 1.0) : clamp01(b0 / (b0 - b1));
    double s = s0 + (s1 - s0) * t, u = u0 + (u1 - u0) * v;
    Point3d x;
    if (!polish(s, u, s1 - s0, u1 - u0, x)) return false;
    // A meeting just beyond the piece's end, within one place of it, is
    // the same place as the end.
    const Point3d end = endOfA ? cubicPoint(m_a, s0 + (s1 - s0) * t) : cubicPoint(m_b, u0 + (u1 - u0) * v);
    const bool within = s >= s0 && s <= s1 && u >= u0 && u <= u1;
    if (!within && !(hypot2(x - end) <= place())) return false;
    add(Hit{s, u, x, true});
    return true;
  }

  // A point of one curve seen from the other: its parameter x on the
  // curve followed, the foot y on the other, the side (signed distance) and
  // the sine of the angle between the two.  inside: the foot lies within
  // the other segment (not at an end) and near the piece looked at.
  struct Seen {
    double x = 0.0, y = 0.0, h = 0.0, g = 0.0;
    bool inside = false;
    bool end = false;  // at an end of either segment
  };

  static bool see(const BezierSegment& followed, const BezierSegment& other, double x, double y, double y0, double y1,
                  Seen& p) {
    const Point3d q = cubicPoint(followed, x);
    if (!foot(other, q, y)) return false;
    const double w = y1 - y0;
    p.x = x;
    p.y = y;
    p.inside = y > 0.0 && y < 1.0 && y >= y0 - w && y <= y1 + w;
    const Point3d ty = cubicTangent(other, y), tx = cubicTangent(followed, x);
    const double ly = hypot2(ty), lx = hypot2(tx);
    const Point3d e = q - cubicPoint(other, y);
    p.h = ly > 0.0 ? cross2(ty, e) / ly : hypot2(e);
    p.g = lx > 0.0 && ly > 0.0 ? cross2(tx, ty) / (lx * ly) : 0.0;
    return true;
  }

  // Pieces that run nearly side by side, where their chords cannot tell
  // whether the curves cross, touch or pass.  The curves are followed along
  // the longer piece, each point's foot on the other curve giving its side
  // and the angle between them: a change of side is a crossing; a change of
  // the angle where they come within the rounding is a touch, or, where
  // the side changes and changes back between two points looked at, a pair
  // of crossings beside it.  An end of either segment that lies on the other
  // curve meets it there.
  void sideBySide(const BezierSegment& a, double s0, double s1, const BezierSegment& b, double u0, double u1) {
    endOn(m_a, a, 0.0, s0, s1, m_b, b, u0, u1, true);
    endOn(m_a, a, 1.0, s0, s1, m_b, b, u0, u1, true);
    endOn(m_b, b, 0.0, u0, u1, m_a, a, s0, s1, false);
    endOn(m_b, b, 1.0, u0, u1, m_a, a, s0, s1, false);
    const bool onA = hypot2(a.P3 - a.P0) >= hypot2(b.P3 - b.P0);
    const BezierSegment& X = onA ? m_a : m_b;
    const BezierSegment& Y = onA ? m_b : m_a;
    const BezierSegment& yPiece = onA ? b : a;
    const double x0 = onA ? s0 : u0, x1 = onA ? s1 : u1, y0 = onA ? u0 : s0, y1 = onA ? u1 : s1;
    auto take = [&](const Seen& p) {
      // What lies beyond the piece is the next piece's to take.
      if (p.x < x0 || p.x > x1) return;
      const double s = onA ? p.x : p.y, u = onA ? p.y : p.x;
      Point3d x;
      double ss = s, uu = u;
      // Where Newton's steps settle nearby, they place the point on both
      // curves; a touch stays where the angle vanishes.
      if (std::fabs(p.g) > kParallel && polish(ss, uu, 1e-6, 1e-6, x)) {
        add(Hit{ss, uu, x, true});
        return;
      }
      const Point3d xa = cubicPoint(m_a, s);
      if (!atSharedEnd(xa)) add(Hit{s, u, xa, true});
    };
    // The sign of the side, 0 within one place; at an end of either
    // segment, where a crossing just before the end cannot show as a
    // change of side further on, 0 only within the search's own rounding.
    auto side = [&](const Seen& p) {
      const double within = p.end ? tight() : m_same;
      return p.h > within ? 1 : (p.h < -within ? -1 : 0);
    };
    // Bisection between two points looked at for where key changes sign.
    auto bisect = [&](Seen lo, Seen hi, auto key) {
      const double k0 = key(lo);
      for (int step = 0; step < 60 && hi.x - lo.x > 0.0; ++step) {
        Seen mid;
        const double xm = lo.x + (hi.x - lo.x) * 0.5;
        if (xm <= lo.x || xm >= hi.x) break;
        if (!see(X, Y, xm, lo.y + (hi.y - lo.y) * 0.5, y0, y1, mid)) break;
        if ((key(mid) > 0.0) == (k0 > 0.0))
          lo = mid;
        else
          hi = mid;
      }
      return std::fabs(key(lo)) <= std::fabs(key(hi)) ? lo : hi;
    };
    const auto sideKey = [](const Seen& p) { return p.h; };
    const auto angleKey = [](const Seen& p) { return p.g; };
    std::vector<Seen> seen;
    seen.reserve(kLooks + 5);
    double along = 0.0;
    chordDistance(cubicPoint(X, x0), yPiece.P0, yPiece.P3, true, &along);
    double y = y0 + (y1 - y0) * along;
    // One point beyond each end of the piece (within the segment): where
    // the curves come nearest right at the end of a piece, the angle turns
    // between points of either piece.
    for (int k = -1; k <= kLooks + 1; ++k) {
      const double x = clamp01(x0 + (x1 - x0) * k / kLooks);
      if (!seen.empty() && !(x > seen.back().x)) continue;
      Seen p;
      if (!see(X, Y, x, y, y0, y1, p)) continue;
      y = p.y;
      p.end = x == 0.0 || x == 1.0;
      if (p.inside) seen.push_back(p);
    }
    // Where the other segment ends beside the piece followed, the point
    // seen at its end tells on which side the curves part there: a crossing
    // just before that end (at a glancing angle, closer to it than the
    // points looked at) changes the side between them.
    const BezierSegment& xPiece = onA ? a : b;
    for (const double e : {0.0, 1.0}) {
      if (e > 0.0 ? y1 < 1.0 : y0 > 0.0) continue;
      const Point3d q = cubicPoint(Y, e);
      chordDistance(q, xPiece.P0, xPiece.P3, true, &along);
      double x = x0 + (x1 - x0) * along;
      if (!foot(X, q, x) || !(x > x0 && x < x1)) continue;
      Seen p;
      if (!see(X, Y, x, e, y0, y1, p)) continue;
      p.inside = true;
      p.end = true;
      seen.insert(std::upper_bound(seen.begin(), seen.end(), p, [](const Seen& l, const Seen& r) { return l.x < r.x; }),
                  p);
    }
    // A change of side is a crossing, also where points between lie within
    // one place of the other curve (the crossing passes a point looked at).
    // So is a turn of the angle between them, also where a point looked
    // at lies where the curves run parallel (right at a touch).
    int last = -1, lastTurn = -1;  // the last points with a side, and with an angle
    for (size_t k = 0; k + 1 < seen.size(); ++k) {
      const Seen& p = seen[k];
      const Seen& q = seen[k + 1];
      if (side(p) != 0) last = int(k);
      if (std::fabs(p.g) > kParallel) lastTurn = int(k);
      const int sq = side(q);
      if (sq != 0 && last >= 0 && side(seen[size_t(last)]) * sq < 0) {
        take(bisect(seen[size_t(last)], q, sideKey));
        continue;
      }
      if (!(std::fabs(q.g) > kParallel && lastTurn >= 0 && (seen[size_t(lastTurn)].g > 0.0) != (q.g > 0.0))) continue;
      // The angle turns between them: where it vanishes the curves come
      // nearest (or farthest).
      const Seen& r = seen[size_t(lastTurn)];
      const int sr = side(r);
      const Seen t = bisect(r, q, angleKey);
      const int st = side(t);
      if (st == 0) {
        take(t);
      } else if (sr != 0 && st != sr) {
        take(bisect(r, t, sideKey));
        take(bisect(t, q, sideKey));
      }
    }
  }

  // An end of own (at parameter e, when the piece reaches it) that lies on
  // the other curve near its piece: the curves meet there, unless own goes
  // on along the other curve (a stretch they share, whose ends the pieces
  // beside it decide).
  void endOn(const BezierSegment& own, const BezierSegment& ownPiece, double e, double lo, double hi,
             const BezierSegment& other, const BezierSegment& otherPiece, double olo, double ohi, bool ownIsA) {
    if (e > 0.0 ? hi < 1.0 : lo > 0.0) return;
    const Point3d& q = e > 0.0 ? own.P3 : own.P0;
    double along = 0.0;
    chordDistance(q, otherPiece.P0, otherPiece.P3, true, &along);
    double y = olo + (ohi - olo) * along;
    if (!foot(other, q, y)) return;
    const double w = ohi - olo;
    if (y < olo - w || y > ohi + w || !(hypot2(cubicPoint(other, y) - q) <= m_same)) return;
    const Point3d inner = cubicPoint(ownPiece, 0.5);
    double z = y;
    if (foot(other, inner, z)) {
      if (hypot2(cubicPoint(other, z) - inner) <= m_same) return;
      // An end just beyond the other curve (within one place of it, at a
      // glancing angle): the curves cross before it, and that crossing is
      // the one to report, where it is.
      const double hInner = sideOf(other, z, inner), hEnd = sideOf(other, y, q);
      if (std::fabs(hEnd) > tight() && std::fabs(hInner) > tight() && (hEnd > 0.0) != (hInner > 0.0)) {
        crossingBefore(own, lo + (hi - lo) * 0.5, e, hInner, other, z, ownIsA);
        return;
      }
    }
    const Point3d x = ownIsA ? q : cubicPoint(m_a, y);
    if (atSharedEnd(x)) return;
    add(ownIsA ? Hit{e, y, x, true} : Hit{y, e, x, true});
  }

  // The crossing of own with other between own's parameters from (where
  // own lies on the side hFrom of other, its foot at y) and to (on the
  // other side), by bisection on the side.
  void crossingBefore(const BezierSegment& own, double from, double to, double hFrom, const BezierSegment& other,
                      double y, bool ownIsA) {
    double x = from;
    for (int step = 0; step < 60; ++step) {
      const double mid = from + (to - from) * 0.5;
      if (mid == from || mid == to) break;
      const Point3d q = cubicPoint(own, mid);
      double v = y;
      if (!foot(other, q, v)) break;
      y = v;
      x = mid;
      ((sideOf(other, v, q) > 0.0) == (hFrom > 0.0) ? from : to) = mid;
    }
    double s = ownIsA ? x : y, u = ownIsA ? y : x;
    Point3d at;
    add(polish(s, u, 1e-6, 1e-6, at) ? Hit{s, u, at, true} : Hit{s, u, cubicPoint(m_a, s), true});
  }

  // The signed distance of q from the curve c at its parameter y (the
  // foot of q), positive to the left of c's direction.
  static double sideOf(const BezierSegment& c, double y, const Point3d& q) {
    const Point3d t = cubicTangent(c, y), e = q - cubicPoint(c, y);
    const double l = hypot2(t);
    return l > 0.0 ? cross2(t, e) / l : hypot2(e);
  }

  // Whether x is a place where an end of each curve lies.
  bool atSharedEnd(const Point3d& x) const {
    for (const Point3d* ea : {&m_a.P0, &m_a.P3})
      for (const Point3d* eb : {&m_b.P0, &m_b.P3})
        if (hypot2(*ea - *eb) <= m_same && hypot2(x - *ea) <= m_same + 8.0 * m_slack) return true;
    return false;
  }

  // The chords cross at t along a's and v along b's: Newton's steps from
  // there find the curves' crossing; where they do not settle nearby, the
  // chords' crossing stands for it.
  void crossing(const BezierSegment& a, double s0, double s1, double u0, double u1, double t, double v) {
    double s = s0 + (s1 - s0) * t, u = u0 + (u1 - u0) * v;
    Point3d x;
    if (polish(s, u, 2.0 * (s1 - s0), 2.0 * (u1 - u0), x)) {
      add(Hit{s, u, x, true});
      return;
    }
    add(Hit{s0 + (s1 - s0) * t, u0 + (u1 - u0) * v, a.P0 + (a.P3 - a.P0) * t, false});
  }

  // Newton's steps on a(s) = b(u); false, nothing changed, unless they
  // settle within both segments no farther than reachS and reachU from
  // where they started.
  bool polish(double& s, double& u, double reachS, double reachU, Point3d& x) const {
    const double settled = wq_bezier::rounding(m_local, 64.0);
    double ss = s, uu = u;
    for (int step = 0; step < 16; ++step) {
      const Point3d f = cubicPoint(m_a, ss) - cubicPoint(m_b, uu);
      if (hypot2(f) <= settled) {
        if (!(std::fabs(ss - s) <= reachS && std::fabs(uu - u) <= reachU)) return false;
        s = ss;
        u = uu;
        x = cubicPoint(m_a, ss);
        return true;
      }
      const Point3d da = cubicTangent(m_a, ss), db = cubicTangent(m_b, uu);
      // f + da ds - db du = 0
      const double det = -da.x * db.y + da.y * db.x;
      if (!(std::fabs(det) > 0.0)) return false;
      ss += (f.x * db.y - f.y * db.x) / det;
      uu += (da.y * f.x - da.x * f.y) / det;
      // A crossing at an end may be reached from just beyond it.
      if (!(ss >= -1e-12 && ss <= 1.0 + 1e-12 && uu >= -1e-12 && uu <= 1.0 + 1e-12)) return false;
      ss = clamp01(ss);
      uu = clamp01(uu);
    }
    return false;
  }

  // Pieces too small to tell apart where they meet: the curves meet there,
  // unless the place is an end of both (curves that meet end to end do not
  // cross), or they run along each other there (where they touch, or where
  // a stretch they share ends: the pieces beside it decide).
  void contact(double s0, double s1, double u0, double u1) {
    const double s = s0 + (s1 - s0) * 0.5, u = u0 + (u1 - u0) * 0.5;
    const Point3d x = cubicPoint(m_a, s);
    if (atSharedEnd(x)) return;
    const Point3d ta = cubicTangent(m_a, s), tb = cubicTangent(m_b, u);
    if (!(std::fabs(cross2(ta, tb)) > kParallel * hypot2(ta) * hypot2(tb))) return;
    // Where the curves cross there, Newton's steps find the point itself.
    double ss = s, uu = u;
    Point3d at;
    if (polish(ss, uu, 4.0 * (s1 - s0), 4.0 * (u1 - u0), at)) {
      add(Hit{ss, uu, at, true});
      return;
    }
    add(Hit{s, u, x, true});
  }

  // What the search's own rounding leaves undecided: the side of a point
  // within it of a curve.
  double tight() const { return 4.0 * m_slack; }

  // The size of one place: pieces within it are not told apart.
  double place() const { return std::max(4.0 * m_slack, 2.0 * m_same); }

  // Whether the pieces can be followed side by side: their chords run
  // nearly one way, and they are of a size, so that the points looked at
  // along one lie beside the other.
  bool followable(const BezierSegment& a, const BezierSegment& b) const {
    const double la = hypot2(a.P3 - a.P0), lb = hypot2(b.P3 - b.P0);
    return la > m_slack && lb > m_slack && la <= 2.0 * lb && lb <= 2.0 * la && glancing(a, b);
  }

  // Whether the chords of the pieces run nearly one way (or either has
  // none to tell).
  static bool glancing(const BezierSegment& a, const BezierSegment& b) {
    const Point3d da = a.P3 - a.P0, db = b.P3 - b.P0;
    return !(std::fabs(cross2(da, db)) > kGlancing * hypot2(da) * hypot2(db));
  }

  // Whether the ends of each piece lie near the other's chord's line, as
  // they do where the pieces lie on each other (a piece's curve keeps
  // within its flatness of its chord, and of its line beyond the chord's
  // ends by some times that over a piece's length).
  bool nearLines(const BezierSegment& a, double fa, const BezierSegment& b, double fb) const {
    const double reach = 16.0 * (fa + fb) + m_same;
    auto off = [](const Point3d& q, const BezierSegment& c) {
      const Point3d d = c.P3 - c.P0;
      const double l = hypot2(d);
      return l > 0.0 ? std::fabs(cross2(d, q - c.P0)) / l : hypot2(q - c.P0);
    };
    return off(a.P0, b) <= reach && off(a.P3, b) <= reach && off(b.P0, a) <= reach && off(b.P3, a) <= reach;
  }

  // Whether the pieces lie on each other: five points along each on the
  // other curve (wherever on it: a stretch of one that lies on the other
  // shares its crossings with the pieces beside it).
  bool coincide(const BezierSegment& a, double s0, double s1, const BezierSegment& b, double u0, double u1) const {
    auto on = [&](const BezierSegment& piece, double t, const BezierSegment& whole, const BezierSegment& near,
                  double lo, double hi) {
      const Point3d q = cubicPoint(piece, t);
      double along = 0.0;
      chordDistance(q, near.P0, near.P3, true, &along);
      double v = lo + (hi - lo) * along;
      return foot(whole, q, v) && hypot2(cubicPoint(whole, v) - q) <= m_same;
    };
    for (double t : {0.0, 1.0, 0.5, 0.25, 0.75})
      if (!on(a, t, m_b, b, u0, u1) || !on(b, t, m_a, a, s0, s1)) return false;
    return true;
  }

  // One hit for each place: a crossing found again from the pieces next to
  // it is dropped, an exact one replaces one from the chords.
  void add(const Hit& h) {
    // Exact hits found apart (an end on the other curve, the pieces met
    // there) lie within one place of each other.
    const double chordNear = 2.0 * m_flat + place();
    for (Hit& o : m_hits) {
      const double near = (h.exact && o.exact) ? place() : chordNear;
      if (hypot2(o.x - h.x) <= near) {
        if (h.exact && !o.exact) o = h;
        return;
      }
    }
    m_hits.push_back(h);
  }

  const BezierSegment& m_a;
  const BezierSegment& m_b;
  double m_slack, m_same, m_flat, m_local = 0.0;
  std::vector<Hit> m_hits;
};

// The crossings of two segments: those of their curves, and the ends of
// either that stop short of the other curve by no more than the tolerance,
// heading for it.
class PairSearch {
 public:
  PairSearch(const Probe& a, const Probe& b, double tolerance) : m_origin(a.seg.P0) {
    m_a = searchCubic(a, m_origin);
    m_b = searchCubic(b, m_origin);
    m_finite = a.seg.isFinite() && b.seg.isFinite();
    m_tolerance = tolerance > 0.0 && std::isfinite(tolerance) ? tolerance : 0.0;
    // The search decides on the shifted points, whose rounding goes with
    // their own size; the shift itself is exact where each coordinate lies
    // within a factor two of the origin's (as at map offsets), else it adds
    // the rounding of the figure's coordinates.
    const double scale = std::max({wq_bezier::scaleOf(a.seg), wq_bezier::scaleOf(b.seg), a.source, b.source});
    double shift = 0.0;
    for (const BezierSegment* g : {&a.seg, &b.seg})
      for (const Point3d* p : {&g->P0, &g->P1, &g->P2, &g->P3})
        shift = std::max(shift, wq_bezier::shiftRounding(Point3d(p->x, p->y, m_origin.z), m_origin));
    // The shifted figure is scaled by a power of two (exactly) to a size
    // near one, so that the squares and products of its coordinates that
    // the search decides on neither overflow nor lose their bits below the
    // smallest numbers, whatever the size of the drawing.
    const double size = std::max(wq_bezier::scaleOf(m_a), wq_bezier::scaleOf(m_b));
    m_finite = m_finite && std::isfinite(size);
    if (size > 0.0 && m_finite) std::frexp(size, &m_exponent);
    const double unit = std::ldexp(1.0, -m_exponent);
    for (BezierSegment* g : {&m_a, &m_b})
      for (Point3d* p : {&g->P0, &g->P1, &g->P2, &g->P3}) *p = Point3d(p->x * unit, p->y * unit, p->z * unit);
    // Touching ends reaching a million times beyond the figure reach all of it.
    m_tolerance = std::min(m_tolerance * unit, 1e6);
    m_slack = wq_bezier::rounding(std::max(wq_bezier::scaleOf(m_a), wq_bezier::scaleOf(m_b)), 64.0) + shift * unit;
    // Points count as one place within the rounding of the figure's own
    // coordinates (they may come from other computations at that scale),
    // though never beyond the tolerance.
    m_same = std::min(wq_bezier::rounding(scale, 256.0) * unit, std::max(m_tolerance, 16.0 * m_slack));
    const Box both = wq_bezier::merged(controlBox(m_a), controlBox(m_b));
    // Pieces within a millionth of the pair's size of their chords, and a
    // quarter of the tolerance, lead Newton's steps to every crossing that
    // is not a tangency within the tolerance.
    double flat = 1e-6 * diagonal(both);
    if (m_tolerance > 0.0) flat = std::min(flat, m_tolerance / 4.0);
    m_flat = std::max(flat, 4.0 * m_slack);
    m_finite = m_finite && std::isfinite(m_flat) && std::isfinite(m_slack) && std::isfinite(m_same);
  }

  // Where a hit lies, in the segments' coordinates.
  Point3d place(const Hit& h) const {
    return m_origin + Point3d(std::ldexp(h.x.x, m_exponent), std::ldexp(h.x.y, m_exponent), std::ldexp(h.x.z, m_exponent));
  }

  // The crossings, in order along the first segment, then the touching
  // ends; crossings is set to the number of the former.
  std::vector<Hit> run(int& crossings) {
    std::vector<Hit> hits;
    crossings = 0;
    if (!m_finite) return hits;
    hits = CubicCrossings(m_a, m_b, m_slack, m_same, m_flat).run();
    std::sort(hits.begin(), hits.end(), [](const Hit& p, const Hit& q) { return p.s < q.s || (p.s == q.s && p.u < q.u); });
    crossings = int(hits.size());
    if (m_tolerance > 0.0) {
      touchingEnd(m_a, 0.0, m_b, true, hits);
      touchingEnd(m_a, 1.0, m_b, true, hits);
      touchingEnd(m_b, 0.0, m_a, false, hits);
      touchingEnd(m_b, 1.0, m_a, false, hits);
    }
    return hits;
  }

 private:
  // The end of own at parameter end, when it lies off every hit by more
  // than the tolerance: the short line from it along its direction, as far
  // as the tolerance, is searched for the other curve.  Ends that meet an
  // end of the other curve do not cross it.
  void touchingEnd(const BezierSegment& own, double end, const BezierSegment& other, bool ownIsA,
                   std::vector<Hit>& hits) const {
    const bool last = end > 0.0;
    const Point3d& e = last ? own.P3 : own.P0;
    const Box ob = controlBox(other);
    const double reachOut = m_tolerance + m_slack;
    if (e.x < ob.loX - reachOut || e.x > ob.hiX + reachOut || e.y < ob.loY - reachOut || e.y > ob.hiY + reachOut) return;
    for (const Hit& h : hits)
      if (hypot2(h.x - e) <= m_tolerance) return;
    if (hypot2(e - other.P0) <= m_same || hypot2(e - other.P3) <= m_same) return;
    // The direction the curve leaves the end in: its handle's, or where the
    // handle lies on the end, the other handle's or the chord's.
    const Point3d* from[3] = {&own.P1, &own.P2, &own.P3};
    if (last) from[0] = &own.P2, from[1] = &own.P1, from[2] = &own.P0;
    Point3d d;
    for (const Point3d* f : from) {
      d = e - *f;
      d.z = 0.0;
      if (hypot2(d) > m_slack) break;
    }
    const double l = hypot2(d);
    if (!(l > m_slack)) return;
    d = d / l * m_tolerance;
    const BezierSegment reach(e, e + d / 3.0, e + d * (2.0 / 3.0), e + d);
    const std::vector<Hit> found = CubicCrossings(reach, other, m_slack, m_same, m_flat).run();
    const Hit* first = nullptr;
    for (const Hit& h : found)
      if (!first || h.s < first->s) first = &h;
    if (!first) return;
    // An end on the other curve (within one place of it, where the main
    // search, deciding on the coordinates as they are, finds no contact)
    // touches it there too, unless the segment lies along the other curve
    // (a stretch they share, whose ends the segments beside it decide).
    if (alongOther(own, other)) return;
    hits.push_back(ownIsA ? Hit{end, first->u, e, true} : Hit{first->u, end, e, true});
  }

  // Whether own's curve lies on other's (points along it within one place).
  bool alongOther(const BezierSegment& own, const BezierSegment& other) const {
    for (double t : {0.25, 0.5, 0.75}) {
      const Point3d q = cubicPoint(own, t);
      double along = 0.0;
      chordDistance(q, other.P0, other.P3, true, &along);
      if (!CubicCrossings::foot(other, q, along) || !(hypot2(cubicPoint(other, along) - q) <= m_same)) return false;
    }
    return true;
  }

  Point3d m_origin;
  BezierSegment m_a, m_b;
  double m_slack = 0.0, m_same = 0.0, m_flat = 0.0, m_tolerance = 0.0;
  int m_exponent = 0;
  bool m_finite = false;
};

// The segment's own length, the one the spline's knot distances add up, so
// that a record's length places its knot where its point lies.
double segmentLength(Probe& p) {
  if (p.length < 0.0) p.length = p.seg.length(false);
  return p.length;
}

// Length along the segment up to its parameter t (along the chord for a
// segment that counts as a line, as the search takes it).
double lengthAtParam(Probe& p, double t) {
  if (!(t > 0.0)) return 0.0;
  if (!(t < 1.0)) return segmentLength(p);
  return std::min(p.seg.lengthTo(t), segmentLength(p));
}

// A record of a point that lies on a's curve at parameter s and on b's at
// u (within the tolerance where it is a touching end), with lengths along
// the segments themselves.
Intersection* recordAt(Probe& a, Probe& b, double s, double u, const Point3d& x) {
  const double la = lengthAtParam(a, s), lb = lengthAtParam(b, u);
  const double ta = segmentLength(a), tb = segmentLength(b);
  return new Intersection(ta > 0.0 ? la / ta : s, tb > 0.0 ? lb / tb : u, x, la, lb);
}

// Appends the records of the crossings of two segments, then those of
// their touching ends; returns the number of crossings.  params, when
// given, receives each record's parameters on the two segments (as pointAt
// takes them).
int crossProbes(Probe& a, Probe& b, IntersectionList& list, double tolerance,
                std::vector<std::pair<double, double>>* params = nullptr) {
  PairSearch search(a, b, tolerance);
  int crossings = 0;
  const std::vector<Hit> hits = search.run(crossings);
  for (const Hit& h : hits) {
    list.append(recordAt(a, b, h.s, h.u, search.place(h)));
    if (params) params->push_back({h.s, h.u});
  }
  return crossings;
}

// The crossings of the two segments' flattenings (angle step), pieces that
// cross within eps of ends of both not counted.
bool crossFlattened(const BezierSegment& sa, const BezierSegment& sb, IntersectionList& list, double angleStep,
                    double eps) {
  Polyline pa, pb;
  sa.flatten(pa, angleStep);
  sb.flatten(pb, angleStep);
  const double totalA = pa.length(), totalB = pb.length();
  const int before = list.size();
  double runA = 0.0;
  for (int i = 0; i + 1 < pa.size(); ++i) {
    const Point3d& a0 = pa.at(i);
    const Point3d& a1 = pa.at(i + 1);
    double runB = 0.0;
    for (int j = 0; j + 1 < pb.size(); ++j) {
      const Point3d& b0 = pb.at(j);
      const Point3d& b1 = pb.at(j + 1);
      Point3d x;
      double t = 0.0, u = 0.0;
      if (intersectLines(a0, a1, b0, b1, x, t, u, true, true, eps, false)) {
        const double lengthA = runA + (x - a0).length();
        const double lengthB = runB + (x - b0).length();
        list.append(new Intersection(lengthA / totalA, lengthB / totalB, x, lengthA, lengthB));
      }
      runB += (b1 - b0).length();
    }
    runA += (a1 - a0).length();
  }
  return list.size() > before;
}


// The crossings found so far, by position: whether one lies within eps of
// a point in x and in y (Point3d::isEqual, flat), as IntersectionList::
// addUnique asks, without a walk over all of them.  |a.x - p.x| < eps, as the
// comparison rounds it, puts a.x strictly between p.x - eps and p.x + eps;
// the rounding of the cell arithmetic is monotonic, so a's cell lies in the
// range of cells of those bounds.
class CrossingSet {
 public:
  CrossingSet(const IntersectionList& list, double eps) : m_list(list), m_eps(eps), m_cell(2.0 * eps) {
    m_grid = eps > 0.0 && std::isfinite(m_cell);
  }

  // addUnique of the list: appends a copy of r unless a crossing lies at
  // it; whether it did.
  bool addUnique(IntersectionList& list, const Intersection& r) {
    if (!(m_eps > 0.0)) {
      // No two points are that near.
      list.append(new Intersection(r));
      return true;
    }
    if (!m_grid) {
      const int size = list.size();
      list.addUnique(r, m_eps);
      return list.size() > size;
    }
    if (matches(r.point)) return false;
    const int index = list.size();
    list.append(new Intersection(r));
    std::int64_t cx, cy;
    // A point that cannot be placed in a cell is equal to none.
    if (std::isfinite(r.point.x) && std::isfinite(r.point.y)) {
      if (toCell(r.point.x / m_cell, cx) && toCell(r.point.y / m_cell, cy))
        m_cells[Key{cx, cy}].push_back(index);
      else
        m_aside.push_back(index);
    }
    return true;
  }

 private:
  struct Key {
    std::int64_t x, y;
    bool operator==(const Key& o) const { return x == o.x && y == o.y; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>()(std::uint64_t(k.x) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(k.y));
    }
  };
  static bool toCell(double v, std::int64_t& c) {
    const double f = std::floor(v);
    if (!(std::fabs(f) < 4.0e18)) return false;
    c = std::int64_t(f);
    return true;
  }
  bool equal(int index, const Point3d& p) const { return m_list.at(index)->point.isEqual(p, m_eps, true); }
  bool matches(const Point3d& p) const {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    for (int index : m_aside)
      if (equal(index, p)) return true;
    std::int64_t x0, x1, y0, y1;
    if (!toCell((p.x - m_eps) / m_cell, x0) || !toCell((p.x + m_eps) / m_cell, x1) ||
        !toCell((p.y - m_eps) / m_cell, y0) || !toCell((p.y + m_eps) / m_cell, y1))
      return m_list.findPoint(Intersection(0, 0, p, 0, 0), m_eps) != -1;
    for (std::int64_t x = x0; x <= x1; ++x)
      for (std::int64_t y = y0; y <= y1; ++y) {
        const auto it = m_cells.find(Key{x, y});
        if (it == m_cells.end()) continue;
        for (int index : it->second)
          if (equal(index, p)) return true;
      }
    return false;
  }

  const IntersectionList& m_list;
  double m_eps, m_cell;
  bool m_grid = false;
  std::unordered_map<Key, std::vector<int>, KeyHash> m_cells;
  std::vector<int> m_aside;
};

// Puts a knot at every record's parameter on s (A or B fields), as
// insertKnotAt would one record after another, in one pass over the spline:
// each parameter is placed on the spline as it was, several on one segment
// split it in turn, and one that falls within the minimum of a knot
// (insertKnotAt's test: the segment's parameter against the minimum's share
// of the whole length) takes that knot.  The knots then move onto their
// crossings, the length is updated once (measuring only the segments that
// changed), and the records take their knots' indices and parameters.
// Indices that the records give for s on their other side (when both sides
// name s) follow the knots.
// Where a record lies on the segments the search found it on: the segment
// and its parameter there (as pointAt takes it), on either spline.
struct Where {
  int segment[2];
  double param[2];
};
using Places = std::unordered_map<const Intersection*, Where>;

void insertCrossingKnots(Spline& s, IntersectionList& list, bool second, double minimum, bool sameSpline,
                         const Places* found = nullptr) {
  const int n = s.count();
  if (s.segmentCount() == 0 || list.isEmpty()) return;
  list.sort(second);
  struct Place {
    Intersection* record;
    int i, j;
    double t, u;
    Knot* knot;
    int index;
  };
  std::vector<Place> places;
  places.reserve(size_t(list.size()));
  for (Intersection* r : list) {
    const double t = second ? r->tB : r->tA;
    if (!std::isfinite(t)) continue;
    int i = 0, j = 0;
    double u = 0.0;
    // The segment and parameter the search found the crossing at, where the
    // spline is still the one searched; else where its parameter lies.
    const auto w = found ? found->find(r) : Places::const_iterator();
    if (found && w != found->end()) {
      i = w->second.segment[second];
      j = (i + 1) % n;
      u = w->second.param[second];
    } else {
      u = s.segmentAt(t, i, j);
    }
    if (i < 0 || i >= n || j < 0 || j >= n || !std::isfinite(u)) continue;
    clampParam(u, false);
    places.push_back(Place{r, i, j, t, u, nullptr, -1});
  }
  const double f = minimum / s.length;
  std::stable_sort(places.begin(), places.end(),
                   [](const Place& a, const Place& b) { return a.i < b.i || (a.i == b.i && a.u < b.u); });
  // Remembered segment lengths move with their segments; the parts of a
  // split segment are measured anew.
  QList<Knot*> rebuilt;
  rebuilt.reserve(n + int(places.size()));
  QVector<Spline::SegmentLengthMemo> memo;
  memo.reserve(n + int(places.size()));
  std::vector<int> moved(size_t(n), 0);  // old index -> new
  size_t p = 0;
  for (int i = 0; i < n; ++i) {
    moved[size_t(i)] = rebuilt.size();
    rebuilt.append(s.knots[i]);
    memo.append(i < s.lengthMemo.size() ? s.lengthMemo.constData()[i] : Spline::SegmentLengthMemo());
    if (p >= places.size() || places[p].i != i) continue;
    const int j = places[p].j;
    Knot* start = s.knots[i];
    Knot* end = s.knots[j];
    int startIndex = moved[size_t(i)];
    BezierSegment piece = s.segment(i, j, true);
    double done = 0.0;  // the segment's own parameter at start
    for (; p < places.size() && places[p].i == i; ++p) {
      Place& q = places[p];
      const double u = done < 1.0 ? (q.u - done) / (1.0 - done) : 1.0;
      if (u < f) {
        q.knot = start;
        q.index = startIndex;
        continue;
      }
      if (u > 1.0 - f) {
        q.knot = end;  // its index is known once the walk has passed it
        continue;
      }
      BezierSegment right;
      Knot* k = wq_curve::splitAtKnot(*start, *end, piece, u, q.t, right);
      q.knot = k;
      q.index = rebuilt.size();
      rebuilt.append(k);
      memo.append(Spline::SegmentLengthMemo());
      start = k;
      startIndex = q.index;
      piece = right;
      done = q.u;
    }
  }
  for (Place& q : places)
    if (q.index < 0) q.index = moved[size_t(q.j)];
  s.knots = rebuilt;
  s.lengthMemo = std::move(memo);
  for (const Place& q : places) q.knot->moveTo(q.record->point);
  s.updateLength();
  for (const Place& q : places) {
    (second ? q.record->tB : q.record->tA) = q.knot->param;
    (second ? q.record->indexB : q.record->indexA) = q.index;
  }
  if (sameSpline) {
    for (Intersection* r : list) {
      int& mirror = second ? r->indexA : r->indexB;
      if (mirror >= 0 && mirror < n) mirror = moved[size_t(mirror)];
    }
  }
}

}  // namespace

namespace wq_curve {

namespace {
// copyKnotsExact without measuring.
void copyKnots(const Spline& source, Spline& target) {
  qDeleteAll(target.knots);
  target.knots.clear();
  target.knots.reserve(source.knots.size());
  for (const Knot* k : source.knots) target.knots.append(new Knot(*k));
  target.closed = source.closed;
  // The remembered segment lengths hold for the same control points, and
  // are taken only where the points match bit for bit.
  target.lengthMemo = source.lengthMemo;
}
}  // namespace

void copyKnotsExact(const Spline& source, Spline& target) {
  if (&source == &target) return;
  copyKnots(source, target);
  target.updateLength();
}

bool sameFrame(const Spline& a, const Spline& b) {
  // By value: a -0 maps every point as a 0 does.
  const Transform &s = a.transform(), &t = b.transform();
  return wq_bezier::identical(s.Row0, t.Row0) && wq_bezier::identical(s.Row1, t.Row1) &&
         wq_bezier::identical(s.Row2, t.Row2) && wq_bezier::identical(s.Row3, t.Row3);
}

bool mapInto(const Spline& b, const Spline& a, Spline& out, Transform* toA, Transform* toB) {
  bool okA = false, okB = false;
  const Transform invA = a.transform().inverse(&okA);
  const Transform invB = b.transform().inverse(&okB);
  if (!okA || !okB) return false;
  // In one frame the knots stay where they are: a map through a frame and
  // back moves points at map offsets by some 1e-10.
  const bool same = sameFrame(a, b);
  const Transform forward = same ? Transform() : b.transform() * invA;
  std::vector<Point3d> places;
  if (!same && !placesInFrameOf(b, a, places)) return false;
  // Measured once, after the move: the lengths follow from the final points.
  if (&b != &out) copyKnots(b, out);
  if (!same) takePlaces(out, places);
  out.updateLength();
  if (toA) *toA = forward;
  if (toB) *toB = same ? Transform() : a.transform() * invB;
  return true;
}

Spline* inFrameOf(Spline& b, const Spline& a, Spline& copy) {
  bool okA = false, okB = false;
  a.transform().inverse(&okA);
  b.transform().inverse(&okB);
  if (!okA || !okB) return nullptr;
  if (sameFrame(a, b)) {
    b.updateLength();
    return &b;
  }
  std::vector<Point3d> places;
  if (!placesInFrameOf(b, a, places)) return nullptr;
  size_t i = 0;
  const bool same = std::all_of(b.knots.begin(), b.knots.end(), [&](const Knot* k) {
    return wq_bezier::sameBits(places[i++], k->point) && wq_bezier::sameBits(places[i++], k->inVec) &&
           wq_bezier::sameBits(places[i++], k->outVec);
  });
  if (same) return &b;
  copyKnots(b, copy);
  takePlaces(copy, places);
  copy.updateLength();
  return &copy;
}

unsigned long long takeCrossingVisits() {
  const unsigned long long n = crossingVisits;
  crossingVisits = 0;
  return n;
}

int crossSegments(const BezierSegment& a, const BezierSegment& b, IntersectionList& list, double tolerance) {
  Probe pa, pb;
  prepare(pa, a);
  prepare(pb, b);
  return crossProbes(pa, pb, list, tolerance);
}

}  // namespace wq_curve

// ---- segments ---------------------------------------------------------------

Arc BezierSegment::arcThrough() const { return Arc(P0, pointAt(0.5), P3); }

bool BezierSegment::fitsArc(const Arc& arc, double tolerance) const {
  if (!arc.isValid()) return false;
  return tolerance > std::fabs(1.0 - length(false) / (arc.sweep * arc.radius));
}

bool BezierSegment::intersect(const BezierSegment& other, IntersectionList& list, double tolerance) const {
  const int before = list.size();
  wq_curve::crossSegments(*this, other, list, tolerance);
  return list.size() > before;
}

bool BezierSegment::intersectFlattened(const BezierSegment& other, IntersectionList& list, double angleStep,
                                       double eps) const {
  return crossFlattened(*this, other, list, angleStep, eps);
}

bool BezierSegment::intersectSampled(const BezierSegment& other, IntersectionList& list, int n, double eps) const {
  if (n < 1) return false;
  Polyline a, b;
  for (int q = 0; q <= n; ++q) {
    a.append(pointAt(double(q) / n));
    b.append(other.pointAt(double(q) / n));
  }
  const double totalA = a.length();
  const double totalB = b.length();
  const int before = list.size();
  double runA = 0.0;
  for (int i = 0; i + 1 < a.size(); ++i) {
    double runB = 0.0;
    for (int j = 0; j + 1 < b.size(); ++j) {
      Point3d x;
      double t = 0.0, u = 0.0;
      if (intersectLines(a.at(i), a.at(i + 1), b.at(j), b.at(j + 1), x, t, u, true, true, eps, false)) {
        const double lengthA = runA + (x - a.at(i)).length();
        const double lengthB = runB + (x - b.at(j)).length();
        list.addUnique(Intersection(lengthA / totalA, lengthB / totalB, x, lengthA, lengthB), .001);
      }
      runB += (b.at(j + 1) - b.at(j)).length();
    }
    runA += (a.at(i + 1) - a.at(i)).length();
  }
  return list.size() > before;
}

bool BezierSegment::intersectPlane(const Line3d& line, IntersectionList& list, double angleStep) const {
  Polyline a;
  flatten(a, angleStep);
  const double total = a.length();
  Transform f;
  f.orthonormalize(line.direction);
  f.Row3 = line.origin;
  double run = 0.0;
  for (int i = 0; i + 1 < a.size(); ++i) {
    const double l = (a.at(i + 1) - a.at(i)).length();
    Intersection r;
    if (f.intersectSegment(a.at(i), a.at(i + 1), r, 2) && r.isInside()) {
      r.lengthA = run + l * r.tA;
      r.tA = r.lengthA / total;
      r.tB = 1.0 - r.tA;
      list.append(new Intersection(r));
    }
    run += l;
  }
  return !list.isEmpty();
}

// ---- lists --------------------------------------------------------------------

void IntersectionList::renumber(const Spline& spline, bool second) {
  const int n = spline.count();
  if (n == 0) return;
  for (Intersection* r : *this) {
    const int i = r->index(second);
    const int j = (((n - i - 1) % n) + n) % n;
    const Knot* k = spline.knots[j];
    (second ? r->indexB : r->indexA) = j;
    (second ? r->tB : r->tA) = k->param;
    (second ? r->lengthB : r->lengthA) = k->distance;
    r->point = k->point;
  }
  sort(second);
}

int Spline::nextIntersection(int index, const IntersectionList& list, bool second) const {
  const int n = knots.size();
  for (int step = 1; step <= n; ++step) {
    const int c = (((index + step) % n) + n) % n;
    if (c == index) break;
    const int r = list.find(c, second);
    if (r != -1) return r;
  }
  return -1;
}

int Spline::previousIntersection(int index, const IntersectionList& list, bool second) const {
  const int n = knots.size();
  for (int step = 1; step <= n; ++step) {
    const int c = (((index - step) % n) + n) % n;
    if (c == index) break;
    const int r = list.find(c, second);
    if (r != -1) return r;
  }
  return -1;
}

// ---- splines --------------------------------------------------------------------


IntersectionList Spline::intersect(Spline& other, bool insertKnots, double tolerance) {
  IntersectionList found;
  const bool self = &other == this;
  updateLength();
  // The other spline is worked on as a copy in this spline's frame: mapping
  // its own knots there and back would drift them a little on every call.
  // In the same frame it is worked on as it is.
  std::unique_ptr<Spline> copy;
  Transform back;
  Spline* b = this;
  bool inPlace = self;
  if (!self) {
    other.updateLength();
    bool invertible = false;
    m_transform.inverse(&invertible);
    if (!invertible) return found;
    if (wq_curve::sameFrame(*this, other)) {
      b = &other;
      inPlace = true;
    } else {
      copy.reset(new Spline());
      if (!wq_curve::mapInto(other, *this, *copy, nullptr, &back)) return found;
      b = copy.get();
    }
  }
  if (!(length > 0.0) || !std::isfinite(length) || !(b->length > 0.0) || !std::isfinite(b->length)) return found;

  const int segA = segmentCount();
  const int segB = b->segmentCount();
  // Each segment's control points and (once asked for) their flatness seen
  // from above, for the tests that pass over most pairs without a search.
  // The segments are read from the knots, which stay as they are until
  // the knots are put in.
  struct Outline {
    const Spline& spline;
    const int count;
    mutable std::vector<double> flat;
    Outline(const Spline& s, int segments) : spline(s), count(segments), flat(size_t(segments), -1.0) {}
    BezierSegment segment(int i) const { return spline.segment(i, i + 1 < spline.count() ? i + 1 : 0, true); }
    double flatness(int i) const {
      double& f = flat[size_t(i)];
      if (f < 0.0) f = wq_bezier::flatness(segment(i), true);
      return f;
    }
  };
  const Outline outlineA(*this, segA);
  const std::unique_ptr<Outline> ownB(self ? nullptr : new Outline(*b, segB));
  const Outline& outlineB = self ? outlineA : *ownB;
  // A segment's length is the one its spline remembers (the same
  // measurement of the same control points).
  std::vector<std::unique_ptr<Probe>> probesB(static_cast<size_t>(segB));
  // A copy mapped in from another frame carries the rounding of the maps,
  // at the size of the coordinates they pass through.
  const double source = copy ? wq_curve::frameScale(*this, other) : 0.0;
  auto probe = [source](Probe& p, const Spline& s, int i) {
    prepare(p, s.segment(i, i + 1 < s.count() ? i + 1 : 0, true), s.knots.at(i)->segmentLength);
    p.source = source;
  };
  auto probeB = [&](int j) -> Probe& {
    std::unique_ptr<Probe>& p = probesB[size_t(j)];
    if (!p) {
      p.reset(new Probe);
      probe(*p, *b, j);
    }
    return *p;
  };
  // This spline's segments are met one at a time (unless it meets itself).
  Probe current;
  int currentIndex = -1;
  auto probeA = [&](int i) -> Probe& {
    if (self) return probeB(i);
    if (currentIndex != i) {
      probe(current, *this, i);
      currentIndex = i;
    }
    return current;
  };

  // One margin for every pair: the tolerance a touching end reaches beyond
  // its segment, and the rounding the search allows at the largest
  // coordinate of both splines (the trees read every control point).
  const ChainTree treeA(outlineA, segA);
  const std::unique_ptr<ChainTree> ownTreeB(self ? nullptr : new ChainTree(outlineB, segB));
  const double scale = std::max({treeA.scale(), self ? 0.0 : ownTreeB->scale(), source});
  const double reach = tolerance > 0.0 && std::isfinite(tolerance) ? tolerance : 0.0;
  const double margin = reach + wq_bezier::rounding(scale, 256.0);
  std::vector<std::pair<int, int>> candidates;
  ChainTree::pairs(treeA, self ? treeA : *ownTreeB, margin, self, candidates);
  CrossingSet unique(found, tolerance);
  // Touching ends count only where no crossing lies: they are kept once
  // every crossing is in.
  std::vector<std::pair<Intersection, Where>> touches;
  std::vector<std::pair<double, double>> params;
  Places where;
  const QList<Knot*>& knotsA = knots;
  const QList<Knot*>& knotsB = b->knots;

  for (const auto& [i, j] : candidates) {
    // A spline against itself: never a segment against a neighbour, which
    // meets it at their shared knot.
    if (self && (j < i + 2 || (closed && i == 0 && j == segB - 1))) continue;
    // Segments beside each other: the control points of one beyond the
    // other's flatness and the margin on one side of its chord's line.
    const BezierSegment si = outlineA.segment(i), sj = outlineB.segment(j);
    if (beside(si, outlineA.flatness(i), sj, margin) || beside(sj, outlineB.flatness(j), si, margin))
      continue;
    Probe& pa = probeA(i);
    Probe& pb = probeB(j);
    IntersectionList d;
    params.clear();
    const int crossings = crossProbes(pa, pb, d, tolerance, &params);
    for (int k = 0; k < d.size(); ++k) {
      Intersection* r = d[k];
      r->tA = (knotsA[i]->distance + r->lengthA) / length;
      r->tB = (knotsB[j]->distance + r->lengthB) / b->length;
      const Where w{{i, j}, {params[size_t(k)].first, params[size_t(k)].second}};
      if (k < crossings) {
        if (unique.addUnique(found, *r)) where[found.last()] = w;
      } else {
        touches.push_back({*r, w});
      }
    }
  }
  for (const auto& t : touches)
    if (unique.addUnique(found, t.first)) where[found.last()] = t.second;

  if (insertKnots && !found.isEmpty()) {
    if (!flags.test(64)) insertCrossingKnots(*this, found, false, tolerance, self, &where);
    if (!other.flags.test(64)) {
      if (self) {
        insertCrossingKnots(*this, found, true, tolerance, true);
      } else if (inPlace) {
        insertCrossingKnots(other, found, true, tolerance, false, &where);
      } else {
        // Snapshot of the copy before insertion: only knots it inserted or
        // changed go back to the other spline, mapped into its own frame.
        QHash<const Knot*, int> original;
        for (int k = 0; k < b->knots.size(); ++k) original.insert(b->knots[k], k);
        QVector<Knot> before;
        before.reserve(b->knots.size());
        for (const Knot* k : b->knots) before.append(*k);
        insertCrossingKnots(*b, found, true, tolerance, false, &where);
        QList<Knot*> rebuilt;
        rebuilt.reserve(b->knots.size());
        // The other spline's remembered lengths move with its segments.
        QVector<SegmentLengthMemo> memo;
        memo.reserve(b->knots.size());
        for (Knot* w : b->knots) {
          const auto it = original.constFind(w);
          if (it == original.constEnd()) {
            Knot* k = new Knot(*w);
            k->transform(back);
            rebuilt.append(k);
            memo.append(SegmentLengthMemo());
            continue;
          }
          memo.append(it.value() < other.lengthMemo.size() ? other.lengthMemo.constData()[it.value()]
                                                          : SegmentLengthMemo());
          Knot* o = other.knots[it.value()];
          const Knot& was = before[it.value()];
          if (!wq_bezier::identical(w->point, was.point)) o->point = back.map(w->point);
          if (!wq_bezier::identical(w->inVec, was.inVec)) o->inVec = back.map(w->inVec);
          if (!wq_bezier::identical(w->outVec, was.outVec)) o->outVec = back.map(w->outVec);
          o->type = w->type;
          rebuilt.append(o);
        }
        other.knots = rebuilt;
        other.lengthMemo = std::move(memo);
        other.updateLength();
      }
    }
    found.sort(false);
  }
  return found;
}
