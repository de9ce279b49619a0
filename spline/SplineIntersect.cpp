// Where curves cross: Bezier segments against each other and against a
// plane, whole splines against each other or themselves.
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "spline/Arc.h"
#include "spline/BezierSegment.h"
#include "spline/CurveIntersection.h"
#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"

namespace {

constexpr double kOneDegree = 0.017453292519943295;
constexpr double kQuarterTurn = 1.5707963267948966;

// One segment prepared for crossing tests.  The box (XY) holds every point a
// crossing of the segment can be reported at: the control points (the curve
// and its flattening lie in their hull) and, when the segment is taken as an
// arc, the arc itself.  The flattening is made once, on first use.
struct Probe {
  BezierSegment seg;
  Arc arc;
  bool fitDone = false;
  bool fits = false;
  double fitTolerance = 0.0;
  double length = -1.0;  // the segment's length when known beforehand
  double loX = 0.0, loY = 0.0, hiX = 0.0, hiY = 0.0;
  bool flatDone = false;
  Polyline flat;
  std::vector<double> run;    // length of the flattening up to each point
  std::vector<double> param;  // the segment's parameter at each point
  double total = 0.0;
};

// The XY box of a probe, which is all the grid and the box tests need.
struct Box {
  double loX = 0.0, loY = 0.0, hiX = 0.0, hiY = 0.0;
};

void growBox(Probe& p, const Point3d& q) {
  p.loX = std::min(p.loX, q.x);
  p.loY = std::min(p.loY, q.y);
  p.hiX = std::max(p.hiX, q.x);
  p.hiY = std::max(p.hiY, q.y);
}

// The arc lies in the triangles of its quarter pieces with their tangent
// crossings, so the box of those points bounds it.
void growBoxByArc(Probe& p, const Arc& a) {
  if (!(a.sweep > 0.0) || !std::isfinite(a.sweep) || !std::isfinite(a.radius)) return;
  const int pieces = std::max(1, int(std::ceil(a.sweep / kQuarterTurn)));
  const double step = a.sweep / pieces;
  const double stretch = 1.0 / std::cos(step / 2.0);
  // Points of the arc's circle from its frame (Row0 towards the start, Row1
  // ahead); a box may be a little generous, never short.
  const Point3d c = a.centre();
  const Point3d u = a.frame.Row0 * a.radius;
  const Point3d v = a.frame.Row1 * a.radius;
  auto at = [&](double angle, double scale) { return c + (u * std::cos(angle) + v * std::sin(angle)) * scale; };
  growBox(p, at(0.0, 1.0));
  for (int i = 0; i < pieces; ++i) {
    growBox(p, at(step * (i + 0.5), stretch * 1.000001));
    growBox(p, at(step * (i + 1), 1.000001));
  }
  const double slack = 1e-9 * (std::fabs(c.x) + std::fabs(c.y) + a.radius);
  p.loX -= slack, p.loY -= slack, p.hiX += slack, p.hiY += slack;
}

void prepare(Probe& p, const BezierSegment& s, double tolerance) {
  p.seg = s;
  p.loX = p.hiX = s.P0.x;
  p.loY = p.hiY = s.P0.y;
  growBox(p, s.P1);
  growBox(p, s.P2);
  growBox(p, s.P3);
  // The arc is cheap; whether the segment fits it (a length measurement)
  // is decided only for segments that meet another one's box.
  p.arc = s.arcThrough();
  p.fitTolerance = tolerance;
  if (p.arc.isValid()) growBoxByArc(p, p.arc);
}

// A box holding every point prepare() puts into a probe's box, found
// without building the arc: the control points, and, for the circle through
// the segment's ends and middle, its part on the middle's side of the chord
// grown by how far growBoxByArc may reach beyond the arc (its tangent
// points and its 1e-6 stretch), with room for the rounding of a circle found
// another way; and all of it grown by growBoxByArc's slack.  A larger box only lets more pairs through to
// the full test, which finds the same crossings.  False where the circle is
// ill-conditioned or a coordinate is not finite: prepare() decides there.
bool coarseBox(const BezierSegment& s, Box& box) {
  if (!s.isFinite()) return false;
  box = Box{s.P0.x, s.P0.y, s.P0.x, s.P0.y};
  for (const Point3d* q : {&s.P1, &s.P2, &s.P3}) {
    box.loX = std::min(box.loX, q->x), box.loY = std::min(box.loY, q->y);
    box.hiX = std::max(box.hiX, q->x), box.hiY = std::max(box.hiY, q->y);
  }
  const Point3d& A = s.P0;
  const Point3d& B = s.P3;
  const Point3d M = s.pointAt(0.5);
  const Point3d a = A - M, b = B - M;
  const Point3d axb = a.cross(b);
  const double la = a.length(), lb = b.length(), lx = axb.length();
  if (!(lx > 1e-4 * la * lb) || !std::isfinite(lx * lx)) return false;
  // Circumcentre of A, M, B.
  const Point3d c = M + (b * a.dot(a) - a * b.dot(b)).cross(axb) / (2.0 * lx * lx);
  const double r = std::max({(A - c).length(), (B - c).length(), (M - c).length()});
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(r)) return false;
  // The middle's side of the chord, in the circle's plane.
  const Point3d chord = B - A;
  auto side = [&](const Point3d& p) { return (p - A).cross(chord).dot(axb); };
  const double sideM = side(M);
  const double sideTolerance = 1e-6 * chord.length() * r * lx;
  // Sweep up to a quarter turn: the tangent points of one piece; beyond,
  // of pieces of at most a quarter turn.
  const Point3d ca = A - c, cb = B - c;
  const double cosSweep = std::max(-1.0, std::min(1.0, ca.dot(cb) / (ca.length() * cb.length())));
  const bool minor = side(c) * sideM < 0.0;
  double stretch = 1.4142135623730951;
  if (minor && cosSweep > 0.0) stretch = std::min(stretch, 1.0 / std::sqrt((1.0 + cosSweep) / 2.0));
  const double reach = r * ((stretch * 1.000001 - 1.0) * 1.01 + 1e-9) +
                       2e-9 * (std::fabs(c.x) + std::fabs(c.y) + r) + 1e-12 * (std::fabs(A.x) + std::fabs(A.y));
  Box arc{std::min(A.x, B.x), std::min(A.y, B.y), std::max(A.x, B.x), std::max(A.y, B.y)};
  const Point3d n = axb / lx;
  for (int k = 0; k < 2; ++k) {
    Point3d e(k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, 0.0);
    Point3d w = e - n * n.dot(e);
    const double lw = w.length();
    if (!(lw > 1e-12)) continue;  // the circle stands across this axis: its ends bound it
    w = w / lw;
    for (double sign : {-1.0, 1.0}) {
      const Point3d E = c + w * (sign * r);
      const double sideE = side(E);
      if (sideE * sideM < 0.0 && std::fabs(sideE) > sideTolerance) continue;
      arc.loX = std::min(arc.loX, E.x), arc.loY = std::min(arc.loY, E.y);
      arc.hiX = std::max(arc.hiX, E.x), arc.hiY = std::max(arc.hiY, E.y);
    }
  }
  box.loX = std::min(box.loX, arc.loX - reach), box.loY = std::min(box.loY, arc.loY - reach);
  box.hiX = std::max(box.hiX, arc.hiX + reach), box.hiY = std::max(box.hiY, arc.hiY + reach);
  // growBoxByArc's slack widens the whole box, control points included.
  const double slack = 2e-9 * (std::fabs(c.x) + std::fabs(c.y) + r);
  box.loX -= slack, box.loY -= slack, box.hiX += slack, box.hiY += slack;
  return std::isfinite(box.loX) && std::isfinite(box.loY) && std::isfinite(box.hiX) && std::isfinite(box.hiY);
}

// BezierSegment::fitsArc with the segment's length at hand.
bool fitsArcOfLength(const Arc& arc, double tolerance, double length) {
  if (!arc.isValid()) return false;
  return tolerance > std::fabs(1.0 - length / (arc.sweep * arc.radius));
}

bool fits(Probe& p) {
  if (!p.fitDone) {
    p.fitDone = true;
    p.fits = p.length >= 0.0 ? fitsArcOfLength(p.arc, p.fitTolerance, p.length)
                             : p.seg.fitsArc(p.arc, p.fitTolerance);
  }
  return p.fits;
}

void flattenProbe(Probe& p) {
  if (p.flatDone) return;
  p.flatDone = true;
  p.seg.flatten(p.flat, kOneDegree, p.param);
  const Polyline& f = p.flat;
  p.run.assign(f.size(), 0.0);
  double run = 0.0;
  for (int i = 0; i + 1 < f.size(); ++i) {
    p.run[i] = run;
    run += (f.at(i + 1) - f.at(i)).length();
  }
  if (!f.isEmpty()) p.run[f.size() - 1] = run;
  p.total = f.length();
}

// Boxes farther apart than margin hold no common crossing.  NaN coordinates
// never separate, so such segments still go through the full test.
bool apart(double aLoX, double aLoY, double aHiX, double aHiY, double bLoX, double bLoY, double bHiX, double bHiY,
           double margin) {
  return aHiX + margin < bLoX || bHiX + margin < aLoX || aHiY + margin < bLoY || bHiY + margin < aLoY;
}

template <class A, class B>
bool apart(const A& a, const B& b, double margin) {
  return apart(a.loX, a.loY, a.hiX, a.hiY, b.loX, b.loY, b.hiX, b.hiY, margin);
}

// A reported point lies within eps of both pieces (intersectLines snaps its
// parameters by eps), and within the tolerance of a touching end; the rest
// covers rounding at the boxes' scale.
template <class A, class B>
double marginFor(double eps, const A& a, const B& b) {
  const double scale = std::fabs(a.loX) + std::fabs(a.loY) + std::fabs(a.hiX) + std::fabs(a.hiY) + std::fabs(b.loX) +
                       std::fabs(b.loY) + std::fabs(b.hiX) + std::fabs(b.hiY);
  return 2.0 * std::fabs(eps) + 1e-9 * (1.0 + scale);
}

// Segments of the other spline sorted into a grid of cells over its box, so
// that each segment meets only those near it.  The cells take the mean size
// of the segments' boxes in each direction (long thin splines get long thin
// cells), at most a few cells a segment.  Candidates come back in ascending
// order: the crossings are found in the same order as by a walk over every
// pair.
class SegmentGrid {
 public:
  SegmentGrid(const std::vector<Box>& probes, const Box& whole, double margin)
      : m_margin(margin), m_x0(whole.loX - margin), m_y0(whole.loY - margin) {
    const int m = int(probes.size());
    const double w = whole.hiX - whole.loX + 2.0 * margin;
    const double h = whole.hiY - whole.loY + 2.0 * margin;
    double sumW = 0.0, sumH = 0.0;
    int counted = 0;
    for (const Box& p : probes) {
      const double pw = p.hiX - p.loX, ph = p.hiY - p.loY;
      if (!std::isfinite(pw) || !std::isfinite(ph)) continue;
      sumW += pw;
      sumH += ph;
      ++counted;
    }
    const double cap = 4.0 * m + 64.0;
    auto cells = [&](double extent, double mean) {
      // Cells of the mean box size plus the margin on both sides.
      const double size = mean + 2.0 * margin;
      const double c = size > 0.0 ? std::ceil(extent / size) : cap;
      return std::isfinite(c) ? std::max(1.0, std::min(cap, c)) : 1.0;
    };
    double nx = counted > 0 ? cells(w, sumW / counted) : 1.0;
    double ny = counted > 0 ? cells(h, sumH / counted) : 1.0;
    while (nx * ny > cap) {
      if (nx >= ny)
        nx = std::ceil(nx / 2.0);
      else
        ny = std::ceil(ny / 2.0);
    }
    m_nx = int(nx);
    m_ny = int(ny);
    m_cw = w > 0.0 ? w / m_nx : 1.0;
    m_ch = h > 0.0 ? h / m_ny : 1.0;
    m_usable = std::isfinite(m_x0) && std::isfinite(m_y0) && std::isfinite(m_cw) && std::isfinite(m_ch) && m_cw > 0.0 &&
               m_ch > 0.0;
    if (!m_usable) return;
    // Cell lists in one array: counted first, then filled in segment order.
    m_start.assign(size_t(m_nx) * m_ny + 1, 0);
    std::vector<int> range(4 * size_t(m), -1);
    for (int j = 0; j < m; ++j) {
      int* r = &range[4 * size_t(j)];
      if (!cellRange(probes[j], r[0], r[1], r[2], r[3])) {
        r[0] = -1;
        m_everywhere.push_back(j);
        continue;
      }
      for (int y = r[1]; y <= r[3]; ++y)
        for (int x = r[0]; x <= r[2]; ++x) ++m_start[size_t(y) * m_nx + x + 1];
    }
    for (size_t c = 1; c < m_start.size(); ++c) m_start[c] += m_start[c - 1];
    m_entries.resize(m_start.back());
    std::vector<int> fill(m_start.begin(), m_start.end() - 1);
    for (int j = 0; j < m; ++j) {
      const int* r = &range[4 * size_t(j)];
      if (r[0] < 0) continue;
      for (int y = r[1]; y <= r[3]; ++y)
        for (int x = r[0]; x <= r[2]; ++x) m_entries[fill[size_t(y) * m_nx + x]++] = j;
    }
    m_seen.assign(m, -1);
  }

  bool usable() const { return m_usable; }

  // Ascending indices of the segments whose cells the probe's box touches.
  void candidates(const Box& p, int stamp, std::vector<int>& out) {
    out.clear();
    int cx0, cy0, cx1, cy1;
    if (!cellRange(p, cx0, cy0, cx1, cy1)) {
      for (int j = 0; j < int(m_seen.size()); ++j) out.push_back(j);
      return;
    }
    for (int j : m_everywhere) take(j, stamp, out);
    for (int y = cy0; y <= cy1; ++y)
      for (int x = cx0; x <= cx1; ++x) {
        const size_t c = size_t(y) * m_nx + x;
        for (int e = m_start[c]; e < m_start[c + 1]; ++e) take(m_entries[e], stamp, out);
      }
    std::sort(out.begin(), out.end());
  }

 private:
  void take(int j, int stamp, std::vector<int>& out) {
    if (m_seen[j] == stamp) return;
    m_seen[j] = stamp;
    out.push_back(j);
  }
  // False for boxes that cannot be placed (NaN or infinite coordinates).
  bool cellRange(const Box& p, int& cx0, int& cy0, int& cx1, int& cy1) const {
    const double fx0 = std::floor((p.loX - m_margin - m_x0) / m_cw);
    const double fx1 = std::floor((p.hiX + m_margin - m_x0) / m_cw);
    const double fy0 = std::floor((p.loY - m_margin - m_y0) / m_ch);
    const double fy1 = std::floor((p.hiY + m_margin - m_y0) / m_ch);
    if (!std::isfinite(fx0) || !std::isfinite(fx1) || !std::isfinite(fy0) || !std::isfinite(fy1)) return false;
    cx0 = int(std::max(0.0, std::min(double(m_nx - 1), fx0)));
    cx1 = int(std::max(0.0, std::min(double(m_nx - 1), fx1)));
    cy0 = int(std::max(0.0, std::min(double(m_ny - 1), fy0)));
    cy1 = int(std::max(0.0, std::min(double(m_ny - 1), fy1)));
    return true;
  }

  double m_margin;
  double m_x0, m_y0;
  double m_cw = 1.0, m_ch = 1.0;
  int m_nx = 1, m_ny = 1;
  bool m_usable = false;
  std::vector<int> m_start;    // per cell, into m_entries
  std::vector<int> m_entries;  // segments of each cell, ascending
  std::vector<int> m_everywhere;
  std::vector<int> m_seen;
};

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

  // addUnique of the list: appends a copy of r unless a crossing lies at it.
  void addUnique(IntersectionList& list, const Intersection& r) {
    if (!(m_eps > 0.0)) {
      // No two points are that near.
      list.append(new Intersection(r));
      return;
    }
    if (!m_grid) {
      list.addUnique(r, m_eps);
      return;
    }
    if (matches(r.point)) return;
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

inline Point3d cubicPoint(const BezierSegment& s, double t) {
  const double u = 1.0 - t;
  return s.P0 * (u * u * u) + s.P1 * (3.0 * t * u * u) + s.P2 * (3.0 * t * t * u) + s.P3 * (t * t * t);
}

inline Point3d cubicTangent(const BezierSegment& s, double t) {
  const double u = 1.0 - t;
  return (s.P1 - s.P0) * (3.0 * u * u) + (s.P2 - s.P1) * (6.0 * t * u) + (s.P3 - s.P2) * (3.0 * t * t);
}

// The segment's own length, the one the spline's knot distances add up, so
// that a record's length places its knot where its point lies.
double segmentLength(Probe& p) {
  if (p.length < 0.0) p.length = p.seg.length(false);
  return p.length;
}

// Length along the segment up to the cubic's parameter t.
double lengthAtParam(Probe& p, double t) {
  if (!(t > 0.0)) return 0.0;
  if (!(t < 1.0)) return segmentLength(p);
  return std::min(p.seg.lengthTo(t), segmentLength(p));
}

// A record of a point that lies on a's cubic at parameter s and on b's at u
// (within the tolerance where it is a touching end): lengths along the
// segments themselves, not along a fitted arc or a flattening, which are
// shorter or longer by up to their own error.
Intersection* recordAt(Probe& a, Probe& b, double s, double u, const Point3d& x) {
  const double la = lengthAtParam(a, s), lb = lengthAtParam(b, u);
  const double ta = segmentLength(a), tb = segmentLength(b);
  return new Intersection(ta > 0.0 ? la / ta : s, tb > 0.0 ? lb / tb : u, x, la, lb);
}

// The parameter of the cubic's point nearest p seen from above, by Newton's
// steps from t; false where they do not settle.
bool footParam(const BezierSegment& seg, const Point3d& p, double& t) {
  const Point3d o = seg.P0;
  const BezierSegment l(seg.P0 - o, seg.P1 - o, seg.P2 - o, seg.P3 - o);
  const Point3d q = p - o;
  double v = clamp01(t);
  for (int step = 0; step < 32; ++step) {
    const Point3d c = cubicPoint(l, v) - q, d = cubicTangent(l, v);
    const double w = 1.0 - v;
    const Point3d dd = (l.P2 - l.P1 * 2.0 + l.P0) * (6.0 * w) + (l.P3 - l.P2 * 2.0 + l.P1) * (6.0 * v);
    const double g = d.x * c.x + d.y * c.y;
    const double slope = dd.x * c.x + dd.y * c.y + d.x * d.x + d.y * d.y;
    if (!(slope > 0.0)) return false;
    const double next = clamp01(v - g / slope);
    if (!std::isfinite(next)) return false;
    const bool settled = std::fabs(next - v) <= 1e-14;
    v = next;
    if (settled) {
      t = v;
      return true;
    }
  }
  return false;
}

// The crossing of the two curves seen from above, by Newton's steps from
// the parameters s and u of a crossing of their flattenings, which stray
// from the curves by up to some 4e-5 of their radius.  False, and nothing
// changed, unless the steps settle within the segments no farther than
// reachS and reachU from where they started (curves that run nearly side by
// side leave the flattening's answer as it is).  The curves are worked
// relative to a's start, so that map coordinates round no more than the
// drawing's own size.  x is the crossing, on a.
bool polishCrossing(const BezierSegment& a, const BezierSegment& b, double& s, double& u, double reachS, double reachU,
                    Point3d& x) {
  const Point3d o = a.P0;
  const BezierSegment la(a.P0 - o, a.P1 - o, a.P2 - o, a.P3 - o);
  const BezierSegment lb(b.P0 - o, b.P1 - o, b.P2 - o, b.P3 - o);
  double scale = 0.0;
  for (const BezierSegment* g : {&la, &lb})
    for (const Point3d* p : {&g->P0, &g->P1, &g->P2, &g->P3}) scale = std::max({scale, std::fabs(p->x), std::fabs(p->y)});
  const double settled = 64.0 * std::numeric_limits<double>::epsilon() * scale;
  double ss = s, uu = u;
  for (int step = 0; step < 16; ++step) {
    const Point3d f = cubicPoint(la, ss) - cubicPoint(lb, uu);
    if (std::hypot(f.x, f.y) <= settled) {
      if (!(std::fabs(ss - s) <= reachS && std::fabs(uu - u) <= reachU)) return false;
      s = ss;
      u = uu;
      x = o + cubicPoint(la, ss);
      return true;
    }
    const Point3d da = cubicTangent(la, ss), db = cubicTangent(lb, uu);
    // f + da ds - db du = 0
    const double det = -da.x * db.y + da.y * db.x;
    if (!(std::fabs(det) > 0.0)) return false;
    ss += (f.x * db.y - f.y * db.x) / det;
    uu += (da.y * f.x - da.x * f.y) / det;
    if (!(ss >= 0.0 && ss <= 1.0 && uu >= 0.0 && uu <= 1.0)) return false;
  }
  return false;
}

// The crossings of the flattenings of both segments.  With polish, each is
// moved onto the curves where Newton's steps find them nearby.
bool crossFlattened(Probe& a, Probe& b, IntersectionList& list, double eps, bool polish = false) {
  flattenProbe(a);
  flattenProbe(b);
  // Chords of straight segments cross where the segments do.
  polish = polish && !(a.seg.isStraight() && b.seg.isStraight()) && a.param.size() == size_t(a.flat.size()) &&
           b.param.size() == size_t(b.flat.size());
  const int before = list.size();
  const Polyline& pa = a.flat;
  const Polyline& pb = b.flat;
  const double margin = marginFor(eps, a, b);
  for (int i = 0; i + 1 < pa.size(); ++i) {
    const Point3d& a0 = pa.at(i);
    const Point3d& a1 = pa.at(i + 1);
    const double aLoX = std::min(a0.x, a1.x), aHiX = std::max(a0.x, a1.x);
    const double aLoY = std::min(a0.y, a1.y), aHiY = std::max(a0.y, a1.y);
    if (apart(aLoX, aLoY, aHiX, aHiY, b.loX, b.loY, b.hiX, b.hiY, margin)) continue;
    for (int j = 0; j + 1 < pb.size(); ++j) {
      const Point3d& b0 = pb.at(j);
      const Point3d& b1 = pb.at(j + 1);
      if (apart(aLoX, aLoY, aHiX, aHiY, std::min(b0.x, b1.x), std::min(b0.y, b1.y), std::max(b0.x, b1.x),
                std::max(b0.y, b1.y), margin))
        continue;
      Point3d x;
      double t = 0.0, u = 0.0;
      if (!intersectLines(a0, a1, b0, b1, x, t, u, true, true, eps, false)) continue;
      if (polish) {
        const double wa = a.param[i + 1] - a.param[i], wb = b.param[j + 1] - b.param[j];
        double s = a.param[i] + t * wa, v = b.param[j] + u * wb;
        if (polishCrossing(a.seg, b.seg, s, v, 2.0 * wa, 2.0 * wb, x)) {
          list.append(recordAt(a, b, s, v, x));
          continue;
        }
      }
      double lengthA = a.run[i] + (x - a0).length();
      double lengthB = b.run[j] + (x - b0).length();
      const double fracA = lengthA / a.total, fracB = lengthB / b.total;
      // A flattening runs shorter than its curve: its fractions carry over,
      // so that its ends stay the segment's ends.
      if (polish) {
        if (!a.seg.isStraight() && a.total > 0.0) lengthA = fracA * segmentLength(a);
        if (!b.seg.isStraight() && b.total > 0.0) lengthB = fracB * segmentLength(b);
      }
      list.append(new Intersection(fracA, fracB, x, lengthA, lengthB));
    }
  }
  return list.size() > before;
}

// Distance in XY from p to the segment a-b.
double chordDistance(const Point3d& p, const Point3d& a, const Point3d& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double l2 = dx * dx + dy * dy;
  double u = l2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0.0;
  u = std::max(0.0, std::min(1.0, u));
  return std::hypot(p.x - (a.x + dx * u), p.y - (a.y + dy * u));
}

// Whether some point of the curve lies within reach of p, seen from above.
// Halves are dropped when their control points (whose hull holds the
// curve) stay farther than reach from p, and a half whose control points
// lie within a thousandth of reach of its chord is decided on the chord.
// A curve too long to decide this way in a few thousand halves counts as
// out of reach.
bool curveWithin(const BezierSegment& s, const Point3d& p, double reach) {
  const double fine = 1e-3 * reach;
  std::vector<BezierSegment> open{s};
  for (int budget = 1 << 14; !open.empty() && budget > 0; --budget) {
    const BezierSegment c = open.back();
    open.pop_back();
    if (std::hypot(p.x - c.P0.x, p.y - c.P0.y) <= reach || std::hypot(p.x - c.P3.x, p.y - c.P3.y) <= reach)
      return true;
    const double chord = chordDistance(p, c.P0, c.P3);
    const double bulge = std::max(chordDistance(c.P1, c.P0, c.P3), chordDistance(c.P2, c.P0, c.P3));
    if (!(chord - bulge <= reach)) continue;
    if (bulge <= fine) {
      if (chord <= reach) return true;
      continue;
    }
    BezierSegment left, right;
    c.split(left, right, 0.5);
    open.push_back(right);
    open.push_back(left);
  }
  return false;
}

// Whether each crossing of the fitted arcs from position `from` on stands
// for a crossing of the segments themselves: Newton's steps from the arcs'
// parameters reach one within the tolerance, and no two of them the same.
// Arcs that stray from their segments cross where the segments only pass
// near each other, or twice where they cross once.  Where they all hold,
// each record is moved onto the crossing of the segments it stands for.
bool crossingsHold(IntersectionList& list, int from, Probe& a, Probe& b, double tolerance) {
  struct Reached {
    double s, u;
    Point3d x;
  };
  std::vector<Reached> reached;
  for (int i = from; i < list.size(); ++i) {
    const Intersection& r = *list.at(i);
    double s = clamp01(r.tA), u = clamp01(r.tB);
    Point3d x;
    if (!polishCrossing(a.seg, b.seg, s, u, 1.0, 1.0, x)) return false;
    if (!(std::hypot(x.x - r.point.x, x.y - r.point.y) <= tolerance)) return false;
    for (const Reached& y : reached)
      if (std::hypot(x.x - y.x.x, x.y - y.x.y) <= 1e-9 * (1.0 + std::fabs(x.x) + std::fabs(x.y))) return false;
    reached.push_back({s, u, x});
  }
  for (int i = from; i < list.size(); ++i) {
    const Reached& y = reached[size_t(i - from)];
    delete list[i];
    list[i] = recordAt(a, b, y.s, y.u, y.x);
  }
  return true;
}

void dropFrom(IntersectionList& list, int from) {
  while (list.size() > from) delete list.takeLast();
}

enum class ArcAnswer { None, Crossings, Touches, Astray };

// The crossings of the two fitted arcs, or where there are none, the ends of
// either segment that touch the other's arc.  A touching end is the record's
// point, and it must lie within the tolerance of the other segment itself
// (a fitted arc may stray from its segment by more): Astray, and nothing
// added, where one does not.
ArcAnswer arcCrossings(Probe& a, Probe& b, IntersectionList& list, double tolerance) {
  const Arc& A = a.arc;
  const Arc& B = b.arc;
  if (A.intersect(B, list)) return ArcAnswer::Crossings;
  // No crossing of the arcs: ends that touch the other arc still count.
  const int before = list.size();
  // end: the touching end of `own` (its cubic parameter 0 or 1); the foot on
  // `other` starts from the arc's fraction at phi.
  auto touch = [&](Probe& own, double end, Probe& other, const Arc& otherArc, double phi, bool ownIsA) {
    const Point3d& x = end > 0.0 ? own.seg.P3 : own.seg.P0;
    if (!curveWithin(other.seg, x, tolerance)) return false;
    double t = otherArc.sweep != 0.0 ? phi / otherArc.sweep : 0.0;
    footParam(other.seg, x, t);
    list.append(ownIsA ? recordAt(own, other, end, t, x) : recordAt(other, own, t, end, x));
    return true;
  };
  double phi = 0.0;
  bool astray = false;
  if (A.distanceTo(b.seg.P0, &phi) < tolerance) astray |= !touch(b, 0.0, a, A, phi, false);
  if (A.distanceTo(b.seg.P3, &phi) < tolerance) astray |= !touch(b, 1.0, a, A, phi, false);
  if (B.distanceTo(a.seg.P0, &phi) < tolerance) astray |= !touch(a, 0.0, b, B, phi, true);
  if (B.distanceTo(a.seg.P3, &phi) < tolerance) astray |= !touch(a, 1.0, b, B, phi, true);
  if (astray) {
    dropFrom(list, before);
    return ArcAnswer::Astray;
  }
  return list.size() > before ? ArcAnswer::Touches : ArcAnswer::None;
}

bool crossProbes(Probe& a, Probe& b, IntersectionList& list, double tolerance) {
  if (fits(a) && fits(b)) {
    const int start = list.size();
    const ArcAnswer answer = arcCrossings(a, b, list, tolerance);
    if (answer == ArcAnswer::None) return false;
    if (answer == ArcAnswer::Touches) return true;
    if (answer == ArcAnswer::Crossings && crossingsHold(list, start, a, b, tolerance)) return true;
    // Answers off the segments: the flattened road decides, its pieces
    // snapped to their ends by no more than the model's .001 (pieces of a
    // degree's bend are often shorter than a wide tolerance, which would
    // snap every crossing away).
    dropFrom(list, start);
    return crossFlattened(a, b, list, std::min(tolerance, .001), true);
  }
  return crossFlattened(a, b, list, tolerance, true);
}

bool samePoint(const Point3d& a, const Point3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Inserts a knot at every record's parameter on s (A or B fields) and moves
// it onto the crossing.  Indices already given to records (either side, as
// both sides may name s) follow the knots that an insertion shifts.
void insertCrossingKnots(Spline& s, IntersectionList& list, bool second, double tolerance, bool sameSpline) {
  list.sort(second);
  for (Intersection* r : list) {
    const double t = second ? r->tB : r->tA;
    if (!std::isfinite(t)) continue;
    const int before = s.count();
    const int k = s.addKnotAt(t, tolerance);
    if (k < 0 || k >= s.count()) continue;
    if (s.count() > before) {
      for (Intersection* o : list) {
        if (o == r) continue;
        int& own = second ? o->indexB : o->indexA;
        if (own >= k) ++own;
        if (sameSpline) {
          int& mirror = second ? o->indexA : o->indexB;
          if (mirror >= k) ++mirror;
        }
      }
      if (sameSpline) {
        int& mirror = second ? r->indexA : r->indexB;
        if (mirror >= k) ++mirror;
      }
    }
    Knot* kn = s.knots[k];
    kn->moveTo(r->point);
    (second ? r->tB : r->tA) = kn->param;
    (second ? r->indexB : r->indexA) = k;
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

bool mapInto(const Spline& b, const Spline& a, Spline& out, Transform* toA, Transform* toB) {
  bool okA = false, okB = false;
  const Transform invA = a.transform().inverse(&okA);
  const Transform invB = b.transform().inverse(&okB);
  if (!okA || !okB) return false;
  const Transform forward = b.transform() * invA;
  // Measured once, after the move: the lengths follow from the final points.
  if (&b != &out) copyKnots(b, out);
  out.transformKnots(forward);
  out.updateLength();
  if (toA) *toA = forward;
  if (toB) *toB = a.transform() * invB;
  return true;
}

bool segmentBoxes(const BezierSegment& s, double tolerance, double coarse[4], double exact[4]) {
  Probe p;
  prepare(p, s, tolerance);
  exact[0] = p.loX, exact[1] = p.loY, exact[2] = p.hiX, exact[3] = p.hiY;
  Box c;
  if (!coarseBox(s, c)) return false;
  coarse[0] = c.loX, coarse[1] = c.loY, coarse[2] = c.hiX, coarse[3] = c.hiY;
  return true;
}

}  // namespace wq_curve

// ---- segments ---------------------------------------------------------------

Arc BezierSegment::arcThrough() const { return Arc(P0, pointAt(0.5), P3); }

bool BezierSegment::fitsArc(const Arc& arc, double tolerance) const {
  if (!arc.isValid()) return false;
  return fitsArcOfLength(arc, tolerance, length(false));
}

bool BezierSegment::intersect(const BezierSegment& other, IntersectionList& list, double tolerance) const {
  Probe a, b;
  prepare(a, *this, tolerance);
  prepare(b, other, tolerance);
  return crossProbes(a, b, list, tolerance);
}

bool BezierSegment::intersectFlattened(const BezierSegment& other, IntersectionList& list, double angleStep,
                                       double eps) const {
  Probe a, b;
  a.seg = *this;
  b.seg = other;
  a.loX = a.hiX = P0.x;
  a.loY = a.hiY = P0.y;
  b.loX = b.hiX = other.P0.x;
  b.loY = b.hiY = other.P0.y;
  for (Probe* p : {&a, &b}) {
    growBox(*p, p->seg.P1);
    growBox(*p, p->seg.P2);
    growBox(*p, p->seg.P3);
    p->flatDone = true;
    p->seg.flatten(p->flat, angleStep);
    p->run.assign(p->flat.size(), 0.0);
    double run = 0.0;
    for (int i = 0; i + 1 < p->flat.size(); ++i) {
      p->run[i] = run;
      run += (p->flat.at(i + 1) - p->flat.at(i)).length();
    }
    if (!p->flat.isEmpty()) p->run[p->flat.size() - 1] = run;
    p->total = p->flat.length();
  }
  return crossFlattened(a, b, list, eps);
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
  std::unique_ptr<Spline> copy;
  Transform back;
  Spline* b = this;
  if (!self) {
    other.updateLength();
    copy.reset(new Spline());
    if (!wq_curve::mapInto(other, *this, *copy, nullptr, &back)) return found;
    b = copy.get();
  }
  if (!(length > 0.0) || !std::isfinite(length) || !(b->length > 0.0) || !std::isfinite(b->length)) return found;

  const int segA = segmentCount();
  const int segB = b->segmentCount();
  // Every segment's box first; the rest of a probe (its arc, whether the
  // segment fits it, its flattening) only for segments that meet another
  // one's box.  A segment's length is the one its spline remembers (the
  // same measurement of the same control points).
  auto boxesOf = [tolerance](const Spline& s, int count) {
    std::vector<Box> boxes(count);
    const int k = s.count();
    Probe scratch;
    for (int i = 0; i < count; ++i) {
      const BezierSegment seg = s.segment(i, (i + 1) % k, true);
      if (coarseBox(seg, boxes[i])) continue;
      prepare(scratch, seg, tolerance);
      boxes[i] = Box{scratch.loX, scratch.loY, scratch.hiX, scratch.hiY};
    }
    return boxes;
  };
  const std::vector<Box> boxesA = boxesOf(*this, segA);
  const std::vector<Box> ownB = self ? std::vector<Box>() : boxesOf(*b, segB);
  const std::vector<Box>& boxesB = self ? boxesA : ownB;
  std::vector<std::unique_ptr<Probe>> probesB(segB);
  auto probe = [tolerance](Probe& p, const Spline& s, int i) {
    prepare(p, s.segment(i, (i + 1) % s.count(), true), tolerance);
    p.length = s.knots.at(i)->segmentLength;
  };
  auto probeB = [&](int j) -> Probe& {
    std::unique_ptr<Probe>& p = probesB[j];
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
      current = Probe();
      probe(current, *this, i);
      currentIndex = i;
    }
    return current;
  };

  // Box of the whole other spline: most segments of a long spline lie far
  // from it.
  Box whole;
  if (!boxesB.empty()) {
    whole = boxesB[0];
    for (const Box& p : boxesB) {
      whole.loX = std::min(whole.loX, p.loX), whole.loY = std::min(whole.loY, p.loY);
      whole.hiX = std::max(whole.hiX, p.hiX), whole.hiY = std::max(whole.hiY, p.hiY);
    }
  }

  // One margin for every pair: at least what any pair of boxes needs.
  double scale = 0.0;
  for (const std::vector<Box>* v : {&boxesA, &boxesB})
    for (const Box& p : *v)
      scale = std::max({scale, std::fabs(p.loX), std::fabs(p.loY), std::fabs(p.hiX), std::fabs(p.hiY)});
  Box bound;
  bound.loX = bound.loY = -scale;
  bound.hiX = bound.hiY = scale;
  const double margin = marginFor(tolerance, bound, bound);
  SegmentGrid grid(boxesB, whole, margin);
  std::vector<int> near;
  CrossingSet unique(found, tolerance);
  const QList<Knot*>& knotsA = knots;
  const QList<Knot*>& knotsB = b->knots;

  for (int i = 0; i < segA; ++i) {
    const Box& ba = boxesA[i];
    if (apart(ba, whole, margin)) continue;
    near.clear();
    if (grid.usable()) {
      grid.candidates(ba, i, near);
    } else {
      for (int j = 0; j < segB; ++j) near.push_back(j);
    }
    for (int j : near) {
      // A spline against itself: every pair once, and never a segment
      // against itself or a neighbour, which meet at their shared knot.
      if (self && (j < i + 2 || (closed && i == 0 && j == segB - 1))) continue;
      if (apart(ba, boxesB[j], margin)) continue;
      Probe& pa = probeA(i);
      Probe& pb = probeB(j);
      IntersectionList d;
      if (!crossProbes(pa, pb, d, tolerance)) continue;
      for (Intersection* r : d) {
        r->tA = (knotsA[i]->distance + r->lengthA) / length;
        r->tB = (knotsB[j]->distance + r->lengthB) / b->length;
        unique.addUnique(found, *r);
      }
    }
  }


  if (insertKnots && !found.isEmpty()) {
    if (!flags.test(64)) insertCrossingKnots(*this, found, false, tolerance, self);
    if (!other.flags.test(64)) {
      if (self) {
        insertCrossingKnots(*this, found, true, tolerance, true);
      } else {
        // Snapshot of the copy before insertion: only knots it inserted or
        // changed go back to the other spline, mapped into its own frame.
        QHash<const Knot*, int> original;
        for (int k = 0; k < b->knots.size(); ++k) original.insert(b->knots[k], k);
        QVector<Knot> before;
        before.reserve(b->knots.size());
        for (const Knot* k : b->knots) before.append(*k);
        insertCrossingKnots(*b, found, true, tolerance, false);
        QList<Knot*> rebuilt;
        for (Knot* w : b->knots) {
          const auto it = original.constFind(w);
          if (it == original.constEnd()) {
            Knot* k = new Knot(*w);
            k->transform(back);
            rebuilt.append(k);
            continue;
          }
          Knot* o = other.knots[it.value()];
          const Knot& was = before[it.value()];
          if (!samePoint(w->point, was.point)) o->point = back.map(w->point);
          if (!samePoint(w->inVec, was.inVec)) o->inVec = back.map(w->inVec);
          if (!samePoint(w->outVec, was.outVec)) o->outVec = back.map(w->outVec);
          o->type = w->type;
          rebuilt.append(o);
        }
        other.knots = rebuilt;
        other.updateLength();
      }
    }
    found.sort(false);
  }
  return found;
}
