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
#include "spline/AreaOverlay.h"

#include <QHash>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

#include "spline/BezierSegment.h"
#include "spline/Knot.h"
#include "spline/CurveIntersection.h"
#include "spline/Polyline.h"

namespace wq_curve {
namespace {

constexpr double kFiveDegrees = 0.08726646259971647;
// Halvings of a segment before a point is taken as lying on it: a piece of
// 2^-64 of the segment lies far below the rounding of any coordinate.
constexpr int kDeepest = 64;
// Knot flag: the handles stand as they are.
constexpr int kHandlesFixed = 256;

struct Box {
  double loX, loY, hiX, hiY;
};

Box controlBox(const BezierSegment& s) {
  Box b{s.P0.x, s.P0.y, s.P0.x, s.P0.y};
  for (const Point3d* q : {&s.P1, &s.P2, &s.P3}) {
    b.loX = std::min(b.loX, q->x), b.loY = std::min(b.loY, q->y);
    b.hiX = std::max(b.hiX, q->x), b.hiY = std::max(b.hiY, q->y);
  }
  return b;
}

// The cubic's halves at its own parameter 0.5; they meet at one computed
// point, so a chain of pieces stays closed.
void halve(const BezierSegment& s, BezierSegment& left, BezierSegment& right) {
  const Point3d a = (s.P0 + s.P1) * 0.5, b = (s.P1 + s.P2) * 0.5, c = (s.P2 + s.P3) * 0.5;
  const Point3d d = (a + b) * 0.5, e = (b + c) * 0.5;
  const Point3d m = (d + e) * 0.5;
  left = BezierSegment(s.P0, a, d, m);
  right = BezierSegment(m, e, c, s.P3);
}

// The cubic's point at its own parameter u, whatever its handles.
Point3d cubicPoint(const BezierSegment& s, double u) {
  const Point3d a = s.P0 + (s.P1 - s.P0) * u, b = s.P1 + (s.P2 - s.P1) * u, c = s.P2 + (s.P3 - s.P2) * u;
  const Point3d d = a + (b - a) * u, e = b + (c - b) * u;
  return d + (e - d) * u;
}

// XY distance from p to the chord a-b; along tells where the nearest point
// of the chord lies (0 at a, 1 at b).
double chordDistance(const Point3d& p, const Point3d& a, const Point3d& b, double& along) {
  const double dx = b.x - a.x, dy = b.y - a.y, px = p.x - a.x, py = p.y - a.y;
  const double ll = dx * dx + dy * dy;
  along = ll > 0.0 ? clamp01((px * dx + py * dy) / ll) : 0.0;
  return std::hypot(px - dx * along, py - dy * along);
}

// The handles' distance from the chord: the curve keeps within it of the
// chord (the points near a chord make a convex set holding the hull), and
// the chord within it of the curve (whose shadow on the chord covers it).
double flatness(const BezierSegment& s) {
  double along = 0.0;
  return std::max(chordDistance(s.P1, s.P0, s.P3, along), chordDistance(s.P2, s.P0, s.P3, along));
}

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

// Twice the signed area of the flattened outline, counter-clockwise
// positive, summed about the first point so that map offsets cancel first.
double signedArea(const Spline& s) {
  Polyline line;
  s.flatten(line, kFiveDegrees, true);
  if (line.isEmpty()) return 0.0;
  const Point3d o = line.at(0);
  double sum = 0.0;
  for (int i = 0; i + 1 < line.size(); ++i) {
    const Point3d u = line.at(i) - o, v = line.at(i + 1) - o;
    sum += u.x * v.y - u.y * v.x;
  }
  return sum;
}

// The segments of a closed spline sorted into rows by their y range grown
// by reach, so that a point meets only the segments its row holds: those
// within reach of it and those a horizontal ray from it can cross.
class OutlineQuery {
 public:
  OutlineQuery(const Spline& s, double reach) : m_reach(reach) {
    const int n = s.count();
    double lo = HUGE_VAL, hi = -HUGE_VAL, sum = 0.0;
    for (int i = 0; i < n; ++i) {
      m_segments.push_back(s.segment(i, (i + 1) % n, true));
      m_boxes.push_back(controlBox(m_segments.back()));
      lo = std::min(lo, m_boxes.back().loY - reach);
      hi = std::max(hi, m_boxes.back().hiY + reach);
      sum += m_boxes.back().hiY - m_boxes.back().loY + 2.0 * reach;
    }
    if (n == 0) return;
    // Rows of the segments' mean height: each segment meets a few rows.
    const double rows = std::ceil((hi - lo) / (sum / n));
    const int count = std::isfinite(rows) ? int(std::max(1.0, std::min(rows, 4.0 * n + 64.0))) : 1;
    m_y0 = lo;
    m_height = (hi - lo) / count;
    if (!(m_height > 0.0)) m_height = 1.0;
    m_rows.assign(count, {});
    for (int i = 0; i < n; ++i) {
      const int r0 = row(m_boxes[i].loY - reach), r1 = row(m_boxes[i].hiY + reach);
      for (int r = std::max(r0, 0); r <= std::min(r1, count - 1); ++r) m_rows[r].push_back(i);
    }
  }

  // The nearest point within the rows' reach (distance HUGE_VAL when none),
  // curves measured on chords within flat of them.
  Hit nearest(const Point3d& p, double flat) const {
    Hit hit;
    for (int i : at(p.y)) nearestOn(m_segments[i], 0.0, 1.0, p, m_reach, flat, 0, i, hit);
    return hit;
  }

  // 1 when p lies inside the outline (even-odd), 0 outside, -1 when it
  // lies too near to tell.
  int side(const Point3d& p) const {
    int parity = 0;
    for (int i : at(p.y)) {
      const int c = rayParity(m_segments[i], p, 0);
      if (c < 0) return -1;
      parity ^= c;
    }
    return parity;
  }

 private:
  int row(double y) const {
    const double r = std::floor((y - m_y0) / m_height);
    return r < 0.0 ? -1 : (r >= double(m_rows.size()) ? int(m_rows.size()) : int(r));
  }
  const std::vector<int>& at(double y) const {
    static const std::vector<int> none;
    const int r = row(y);
    return r >= 0 && r < int(m_rows.size()) ? m_rows[r] : none;
  }

  double m_reach;
  std::vector<BezierSegment> m_segments;
  std::vector<Box> m_boxes;
  double m_y0 = 0.0, m_height = 1.0;
  std::vector<std::vector<int>> m_rows;
};

// What a stretch between two nodes is to the other outline.
enum Side { kOutside = 0, kInside = 1, kSameWay = 2, kAgainst = 3, kUnknown = -1, kConflict = -2 };

struct Edge {
  bool onA = true;
  int first = 0, last = 0;  // its knots in the spline's own order
  int from = 0, to = 0;     // its nodes in the direction the boundary of the area takes
  bool backward = false;    // that direction runs against the knot order
  int side = kUnknown;
  std::vector<BezierSegment> segments;  // in knot order
  std::vector<Point3d> samples;         // points along it, its ends excluded
};

void fillEdge(const Spline& s, Edge& e) {
  const int n = s.count();
  int k = e.first;
  do {
    e.segments.push_back(s.segment(k, (k + 1) % n, true));
    k = (k + 1) % n;
  } while (k != e.last);
  for (size_t i = 0; i < e.segments.size(); ++i) {
    for (double u : {0.25, 0.5, 0.75}) e.samples.push_back(cubicPoint(e.segments[i], u));
    if (i + 1 < e.segments.size()) e.samples.push_back(e.segments[i].P3);
  }
}

// Near: within half the threshold, measured on chords within a quarter of it.
bool isNear(const Hit& hit, double threshold) { return hit.distance <= threshold / 2.0; }

// Whether every point lies near the segments.
bool allNear(const std::vector<Point3d>& points, const std::vector<BezierSegment>& segments, double threshold) {
  for (const Point3d& p : points) {
    Hit hit;
    for (size_t i = 0; i < segments.size(); ++i)
      nearestOn(segments[i], 0.0, 1.0, p, threshold, threshold / 4.0, 0, int(i), hit);
    if (!isNear(hit, threshold)) return false;
  }
  return true;
}

// The side of the other outline every point clear of it lies on; kUnknown
// without such a point, kConflict when they disagree.
int sideOf(const std::vector<Point3d>& points, const OutlineQuery& other, double threshold) {
  int side = kUnknown;
  for (const Point3d& p : points) {
    if (isNear(other.nearest(p, threshold / 4.0), threshold)) continue;
    const int s = other.side(p);
    if (s < 0) continue;
    if (side == kUnknown)
      side = s;
    else if (side != s)
      return kConflict;
  }
  return side;
}

// A knot of one outline that lies on the other: the segment there (by its
// end knots, which stay while knots are inserted) and the parameter along
// the outline.
struct Touch {
  Knot* own;
  Knot* start;
  Knot* end;
  double param;
};

class Nodes {
 public:
  explicit Nodes(std::vector<OutlineNode>& list) : m_list(list) {}
  bool onA(const Knot* k) const { return m_a.contains(k); }
  bool onB(const Knot* k) const { return m_b.contains(k); }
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

std::vector<Touch> touchesOf(Spline& own, Spline& other, const OutlineQuery& query, bool ownIsA,
                             const Nodes& nodes, double threshold) {
  std::vector<Touch> out;
  const int n = other.count();
  for (Knot* k : own.knots) {
    if (ownIsA ? nodes.onA(k) : nodes.onB(k)) continue;
    const Hit hit = query.nearest(k->point, threshold / 4.0);
    if (!isNear(hit, threshold)) continue;
    const int i = hit.segment, j = (i + 1) % n;
    const BezierSegment seg = other.segment(i, j, true);
    // A segment that counts as a line is measured along its chord, whatever
    // its cubic's pace.
    double u = hit.param();
    if (seg.isLine(false)) {
      double along = 0.0;
      chordDistance(k->point, seg.P0, seg.P3, along);
      u = along;
    }
    const double length = other.knots[i]->distance + seg.lengthTo(u);
    out.push_back(Touch{k, other.knots[i], other.knots[j], length / other.cachedLength()});
  }
  return out;
}

// Gives each touching knot a node: at the knot of the other outline it
// lies at, or at a knot inserted there.  False where the knot it meets is
// another node's already.
bool placeTouches(Spline& other, const std::vector<Touch>& touches, bool ownIsA, Nodes& nodes, double threshold) {
  for (const Touch& t : touches) {
    if (ownIsA ? nodes.onA(t.own) : nodes.onB(t.own)) continue;
    Knot* at = nullptr;
    for (Knot* end : {t.start, t.end})
      if (!at && std::hypot(t.own->point.x - end->point.x, t.own->point.y - end->point.y) <= threshold / 2.0) at = end;
    if (!at) {
      const int index = other.insertKnotAt(t.param, 0.0);
      if (index < 0 || index >= other.count()) return false;
      at = other.knots[index];
      if (at == t.start || at == t.end) return false;
      at->moveTo(t.own->point);
    }
    // A knot that repeats one of its own outline's nodes (a segment of no
    // length) is part of that node.
    const Knot* partner = ownIsA ? nodes.partnerOfB(at) : nodes.partnerOfA(at);
    if (partner && std::hypot(t.own->point.x - partner->point.x, t.own->point.y - partner->point.y) <= threshold)
      continue;
    if (!(ownIsA ? nodes.add(t.own, at) : nodes.add(at, t.own))) return false;
  }
  other.updateLength();
  return true;
}

}  // namespace

AreaOutcome combineOutlines(Spline& a, Spline& b, std::vector<OutlineNode> nodes, bool unite, Spline& out) {
  if (a.count() < 3 || b.count() < 3) return AreaOutcome::Refused;
  // The threshold: a few thousand units in the last place of the largest
  // coordinate, far above the rounding of crossings, handles and maps
  // between frames, far below any tolerance a drawing is made to.
  double largest = 0.0;
  for (const Spline* s : {&a, &b})
    for (const Knot* k : s->knots)
      for (const Point3d* q : {&k->point, &k->inVec, &k->outVec}) {
        if (!std::isfinite(q->x) || !std::isfinite(q->y)) return AreaOutcome::Refused;
        largest = std::max({largest, std::fabs(q->x), std::fabs(q->y)});
      }
  if (!(largest > 0.0)) return AreaOutcome::Refused;
  const double threshold = 4096.0 * DBL_EPSILON * largest;
  if (!(a.updateLength() > 0.0) || !(b.updateLength() > 0.0)) return AreaOutcome::Refused;

  std::vector<OutlineNode> list;
  Nodes known(list);
  for (const OutlineNode& n : nodes)
    if (!known.add(n.a, n.b)) return AreaOutcome::Refused;
  {
    // Knots that lie on the other outline (corners on corners, ends of
    // stretches that run along each other) meet it there.
    const OutlineQuery qa(a, threshold), qb(b, threshold);
    const std::vector<Touch> aOnB = touchesOf(a, b, qb, true, known, threshold);
    const std::vector<Touch> bOnA = touchesOf(b, a, qa, false, known, threshold);
    if (!placeTouches(b, aOnB, true, known, threshold) || !placeTouches(a, bOnA, false, known, threshold))
      return AreaOutcome::Refused;
  }
  for (const OutlineNode& n : list) n.b->moveTo(n.a->point);
  b.updateLength();
  const OutlineQuery qa(a, threshold), qb(b, threshold);
  const int c = int(list.size());

  if (c == 0) {
    // Apart or nested: every point of each outline lies on one side of
    // the other.
    Edge wholeA, wholeB;
    wholeA.first = wholeA.last = wholeB.first = wholeB.last = 0;
    fillEdge(a, wholeA);
    fillEdge(b, wholeB);
    for (const Knot* k : a.knots) wholeA.samples.push_back(k->point);
    for (const Knot* k : b.knots) wholeB.samples.push_back(k->point);
    const int aInB = sideOf(wholeA.samples, qb, threshold);
    const int bInA = sideOf(wholeB.samples, qa, threshold);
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

  QHash<const Knot*, int> indexA, indexB;
  for (int i = 0; i < a.count(); ++i) indexA.insert(a.knots[i], i);
  for (int i = 0; i < b.count(); ++i) indexB.insert(b.knots[i], i);
  std::vector<int> alongA(c), alongB(c);
  std::iota(alongA.begin(), alongA.end(), 0);
  std::iota(alongB.begin(), alongB.end(), 0);
  std::sort(alongA.begin(), alongA.end(),
            [&](int x, int y) { return indexA.value(list[x].a) < indexA.value(list[y].a); });
  std::sort(alongB.begin(), alongB.end(),
            [&](int x, int y) { return indexB.value(list[x].b) < indexB.value(list[y].b); });
  std::vector<Edge> edges(2 * c);
  for (int k = 0; k < c; ++k) {
    Edge& e = edges[k];
    e.onA = true;
    e.from = alongA[k];
    e.to = alongA[(k + 1) % c];
    e.first = indexA.value(list[e.from].a);
    e.last = indexA.value(list[e.to].a);
    fillEdge(a, e);
    Edge& f = edges[c + k];
    f.onA = false;
    const int x = alongB[k], y = alongB[(k + 1) % c];
    f.first = indexB.value(list[x].b);
    f.last = indexB.value(list[y].b);
    f.from = sameWay ? x : y;
    f.to = sameWay ? y : x;
    f.backward = !sameWay;
    fillEdge(b, f);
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
      if (!allNear(e.samples, f.segments, threshold) || !allNear(f.samples, e.segments, threshold)) continue;
      e.side = f.side = (e.from == f.from && e.to == f.to) ? kSameWay : kAgainst;
      break;
    }
  }
  for (Edge& e : edges) {
    if (e.side != kUnknown) continue;
    e.side = sideOf(e.samples, e.onA ? qb : qa, threshold);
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
  bool oneSide = int(loop.size()) == c;
  for (int e : loop) oneSide = oneSide && edges[e].onA == edges[loop[0]].onA;
  if (oneSide) {
    // All of one outline.
    copyKnotsExact(edges[loop[0]].onA ? a : b, out);
    return AreaOutcome::Outline;
  }
  if (reversed) std::reverse(loop.begin() + 1, loop.end());
  // Each stretch begins at the node the one before ended at.
  for (int e : loop) {
    const Edge& edge = edges[e];
    const Spline& s = edge.onA ? a : b;
    const int n = s.count();
    const bool knotOrder = reversed == edge.backward;
    const int from = knotOrder ? edge.first : edge.last, to = knotOrder ? edge.last : edge.first;
    auto copyOf = [&](int k) {
      Knot copy(*s.knots[k]);
      if (!knotOrder) copy.swapVectors();
      return copy;
    };
    if (out.knots.isEmpty())
      out.insertKnot(new Knot(copyOf(from)), -1);
    else
      joinPieces(*out.knots.last(), copyOf(from));
    for (int k = knotOrder ? (from + 1) % n : (from + n - 1) % n;; k = knotOrder ? (k + 1) % n : (k + n - 1) % n) {
      out.insertKnot(new Knot(copyOf(k)), -1);
      if (k == to) break;
    }
  }
  closePieces(out);
  out.updateLength();
  // A loop that runs against the outlines is the rim of a hole, never an
  // area of its own.
  const double got = signedArea(out);
  if (!(got != 0.0) || (got > 0.0) != ((areaA > 0.0) != reversed)) return AreaOutcome::Refused;
  return AreaOutcome::Outline;
}

void joinPieces(Knot& end, const Knot& start) {
  end.outVec = start.outVec;
  end.speed = start.speed;
  if (end.inVec == end.point && end.outVec == end.point) {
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
