// Crossings at and beside the ends of curves, near the origin and at map
// coordinates: an end lying on the other curve (a road ending on another),
// an end stopping short of it within the tolerance and heading for it, and
// crossings a few micrometres from an end at glancing angles; a touching end
// never costs a pair its other crossings, and the search's work stays
// bounded without dropping any.  Checked against the cubics themselves
// (dense sampling) and OGR on fine flattenings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "spline/BezierSegment.h"
#include "spline/CurveIntersection.h"
#include "spline/Intersection.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"
#include "tests/spline/OgrReference.h"

namespace {

using wqtest::kPi;

using ogrref::cubicAt;
using ogrref::cubicSlope;
using ogrref::oneSegment;

Point3d unitXY(const Point3d& v) { return Point3d(v.x, v.y, 0) / std::hypot(v.x, v.y); }
Point3d turned(const Point3d& v, double angle) {
  return Point3d(v.x * std::cos(angle) - v.y * std::sin(angle), v.x * std::sin(angle) + v.y * std::cos(angle), 0);
}

BezierSegment straight(const Point3d& a, const Point3d& b) {
  return BezierSegment(a, a + (b - a) / 3.0, a + (b - a) * (2.0 / 3.0), b);
}

// A cubic of about the given size around o whose handles reach up to one
// and a half times its chord: loops, cusps and S-bends.
BezierSegment loopingCubic(std::mt19937& rng, const Point3d& o, double size) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const Point3d p0 = o + Point3d(unit(rng), unit(rng), 0) * size, p3 = o + Point3d(unit(rng), unit(rng), 0) * size;
  const double chord = (p3 - p0).length();
  return BezierSegment(p0, p0 + Point3d(unit(rng), unit(rng), 0) * (1.5 * chord),
                       p3 + Point3d(unit(rng), unit(rng), 0) * (1.5 * chord), p3);
}

// A looping cubic around o, a point of it (away from its ends) and the
// direction of the curve there.
struct OnCurve {
  BezierSegment curve;
  Point3d at, along;
};

OnCurve pointOnLoopingCubic(std::mt19937& rng, const Point3d& o) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  OnCurve c;
  c.curve = loopingCubic(rng, o, 20.0);
  const double t = 0.02 + 0.96 * unit(rng);
  c.at = cubicAt(c.curve, t);
  c.along = unitXY(cubicSlope(c.curve, t));
  return c;
}

// A curve ending at end, arriving along dir: straight, or bending away
// from that direction further back.
BezierSegment arriving(std::mt19937& rng, const Point3d& end, const Point3d& dir, double length, bool curved) {
  if (!curved) return straight(end - dir * length, end);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const Point3d side(-dir.y, dir.x, 0);
  const Point3d p2 = end - dir * (length / 3.0);
  const Point3d p1 = end - dir * (2.0 * length / 3.0) + side * (0.4 * length * unit(rng));
  const Point3d p0 = end - dir * length + side * (0.4 * length * unit(rng));
  return BezierSegment(p0, p1, p2, end);
}

// The crossings of a straight segment with a cubic: the cubic's side of the
// line sampled densely, each change of side refined by bisection, kept
// where it lies on the segment.  Worked relative to o.
std::vector<Point3d> lineCrossings(const BezierSegment& c, const BezierSegment& line, const Point3d& o) {
  const BezierSegment s(c.P0 - o, c.P1 - o, c.P2 - o, c.P3 - o);
  const Point3d p0 = line.P0 - o, d = line.P3 - line.P0;
  auto side = [&](double t) {
    const Point3d q = cubicAt(s, t) - p0;
    return d.x * q.y - d.y * q.x;
  };
  std::vector<Point3d> out;
  const int n = 20000;
  double before = side(0.0);
  for (int i = 1; i <= n; ++i) {
    double lo = double(i - 1) / n, hi = double(i) / n;
    const double now = side(hi);
    if ((before > 0.0) != (now > 0.0)) {
      for (int k = 0; k < 80; ++k) {
        const double mid = 0.5 * (lo + hi);
        ((side(mid) > 0.0) == (before > 0.0) ? lo : hi) = mid;
      }
      const Point3d x = cubicAt(s, 0.5 * (lo + hi));
      const double u = (x - p0).dot(d) / d.dot(d);
      if (u >= -1e-12 && u <= 1.0 + 1e-12) out.push_back(x + o);
    }
    before = now;
  }
  return out;
}

// The parameter of the nearest of n + 1 even samples of the cubic.
double nearestSample(const BezierSegment& s, const Point3d& p, int n) {
  double best = INFINITY, at = 0.0;
  for (int i = 0; i <= n; ++i) {
    const Point3d q = cubicAt(s, double(i) / n) - p;
    const double d = std::hypot(q.x, q.y);
    if (d < best) best = d, at = double(i) / n;
  }
  return at;
}

// OGR's crossings of the two curves flattened finely (those near skip
// left out), each taken onto the cubics themselves by Newton's steps on
// a(s) = b(u) from the nearest samples, worked relative to o: the
// flattenings place a glancing crossing micrometres off.
std::vector<Point3d> ogrCrossings(const BezierSegment& a, const BezierSegment& b, const Point3d& skip,
                                  const Point3d& o) {
  const BezierSegment ra(a.P0 - o, a.P1 - o, a.P2 - o, a.P3 - o), rb(b.P0 - o, b.P1 - o, b.P2 - o, b.P3 - o);
  std::vector<Point3d> out;
  for (const Point3d& p : ogrref::crossings(oneSegment(a), oneSegment(b), 4096)) {
    if (std::hypot(p.x - skip.x, p.y - skip.y) <= 1e-3) continue;
    double s = nearestSample(ra, p - o, 4096), u = nearestSample(rb, p - o, 4096);
    for (int step = 0; step < 30; ++step) {
      const Point3d f = cubicAt(ra, s) - cubicAt(rb, u), da = cubicSlope(ra, s), db = cubicSlope(rb, u);
      const double det = -da.x * db.y + da.y * db.x;
      if (det == 0.0) break;
      s += (f.x * db.y - f.y * db.x) / det;
      u += (da.y * f.x - da.x * f.y) / det;
    }
    const Point3d x = cubicAt(ra, s) + o;
    out.push_back(std::hypot(x.x - p.x, x.y - p.y) < 1e-3 ? x : p);
  }
  return out;
}

double scaleOf(const BezierSegment& s) {
  double m = 0.0;
  for (const Point3d* p : {&s.P0, &s.P1, &s.P2, &s.P3}) m = std::max({m, std::fabs(p->x), std::fabs(p->y)});
  return m;
}

// Every record lies within the tolerance of both curves, and its lengths
// place it on each (pointAt of the parameter at that length) within the
// tolerance; every expected point has a record within the tolerance (in x
// and y, the nearness that keeps crossings once).  Distances allow for the
// rounding of points computed at the curves' coordinates.
// A place with at most one record within this of it.
struct Once {
  Point3d at;
  double within = 0.0;
};

void expectOnce(const IntersectionList& list, const Once* once) {
  if (!once) return;
  int count = 0;
  for (const Intersection* r : list) count += std::hypot(r->point.x - once->at.x, r->point.y - once->at.y) <= once->within;
  EXPECT_LE(count, 1) << "records at one place";
}

void expectRecords(const IntersectionList& list, const BezierSegment& a, const BezierSegment& b,
                   const std::vector<Point3d>& expected, double tolerance, const Once* once = nullptr) {
  expectOnce(list, once);
  const double slack = 1e-14 * std::max(scaleOf(a), scaleOf(b)) + 1e-12;
  const double near = tolerance + slack;
  const Spline sa = oneSegment(a), sb = oneSegment(b);
  for (const Intersection* r : list) {
    SCOPED_TRACE(testing::Message() << "record at " << r->point.x << " " << r->point.y);
    EXPECT_LE(ogrref::curveDistance(sa, r->point, true), near);
    EXPECT_LE(ogrref::curveDistance(sb, r->point, true), near);
    const Point3d onA = a.pointAt(a.paramAtLength(r->lengthA, 1e-10));
    const Point3d onB = b.pointAt(b.paramAtLength(r->lengthB, 1e-10));
    EXPECT_LE(std::hypot(onA.x - r->point.x, onA.y - r->point.y), near) << "along the first";
    EXPECT_LE(std::hypot(onB.x - r->point.x, onB.y - r->point.y), near) << "along the second";
  }
  for (const Point3d& p : expected) {
    double nearest = INFINITY;
    for (const Intersection* r : list)
      nearest = std::min(nearest, std::max(std::fabs(r->point.x - p.x), std::fabs(r->point.y - p.y)));
    EXPECT_LE(nearest, near) << "missed " << p.x << " " << p.y;
  }
}

// Both orders of the two segments, and the two as splines of one segment
// each, whose records' parameters place them on each spline.
void expectBothOrders(const BezierSegment& a, const BezierSegment& b, const std::vector<Point3d>& expected,
                      double tolerance, const Once* once = nullptr) {
  {
    SCOPED_TRACE("a with b");
    IntersectionList l;
    a.intersect(b, l, tolerance);
    expectRecords(l, a, b, expected, tolerance, once);
  }
  {
    SCOPED_TRACE("b with a");
    IntersectionList l;
    b.intersect(a, l, tolerance);
    expectRecords(l, b, a, expected, tolerance, once);
  }
  SCOPED_TRACE("as splines");
  Spline sa = oneSegment(a), sb = oneSegment(b);
  const IntersectionList l = sa.intersect(sb, false, tolerance);
  expectOnce(l, once);
  const double near = tolerance + 1e-14 * std::max(scaleOf(a), scaleOf(b)) + 1e-12;
  for (const Intersection* r : l) {
    const Point3d onA = sa.pointAt(r->tA), onB = sb.pointAt(r->tB);
    EXPECT_LE(std::hypot(onA.x - r->point.x, onA.y - r->point.y), near) << r->tA;
    EXPECT_LE(std::hypot(onB.x - r->point.x, onB.y - r->point.y), near) << r->tB;
  }
  for (const Point3d& p : expected) {
    double nearest = INFINITY;
    for (const Intersection* r : l)
      nearest = std::min(nearest, std::max(std::fabs(r->point.x - p.x), std::fabs(r->point.y - p.y)));
    EXPECT_LE(nearest, near) << "missed " << p.x << " " << p.y;
  }
}

const Point3d kOffsets[] = {{0, 0, 0}, {512345.678, 5234567.891, 0}, {-487654.321, -5987654.321, 0}};

}  // namespace

// A straight road ending on a curved one, 2.5e-10 off it, at map
// coordinates and moved to the origin: the end is the one crossing, in both
// orders and as splines.
TEST(EndCrossing, RoadEndingOnACurve) {
  const BezierSegment a(Point3d(512342.42297506041, 5234582.3066120679, 0),
                        Point3d(512330.83252561261, 5234574.0985165928, 0),
                        Point3d(512347.73640908778, 5234578.7285194164, 0),
                        Point3d(512361.43735678174, 5234559.9048137981, 0));
  const Point3d b0(512357.34427150327, 5234505.9302599262, 0), b1(512356.22714156902, 5234565.919859197, 0);
  for (const Point3d& shift : {Point3d(0, 0, 0), Point3d(-512350, -5234550, 0)}) {
    const BezierSegment sa(a.P0 + shift, a.P1 + shift, a.P2 + shift, a.P3 + shift);
    const BezierSegment sb = straight(b0 + shift, b1 + shift);
    for (double tolerance : {1e-6, 1e-3}) {
      SCOPED_TRACE(testing::Message() << "shift " << shift.x << " tolerance " << tolerance);
      for (const auto& [first, second] : {std::make_pair(&sa, &sb), std::make_pair(&sb, &sa)}) {
        IntersectionList l;
        EXPECT_TRUE(first->intersect(*second, l, tolerance));
        ASSERT_EQ(l.size(), 1);
        EXPECT_LE(std::hypot(l[0]->point.x - sb.P3.x, l[0]->point.y - sb.P3.y), 1e-9);
      }
      expectBothOrders(sa, sb, {sb.P3}, tolerance);
    }
  }
}

// Random straight and curved roads ending on looping curves at any angle
// from 5 to 175 degrees, the end placed on the curve at the coordinates'
// own rounding: the end is found wherever the curve is, with every other
// crossing of the pair.
TEST(EndCrossing, EndsOnLoopingCurvesAtAnyOffset) {
  for (const Point3d& o : kOffsets) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 40; ++round) {
      const OnCurve c = pointOnLoopingCubic(rng, o);
      const BezierSegment& a = c.curve;
      const Point3d& x = c.at;
      const Point3d dir = turned(c.along, (5.0 + 170.0 * unit(rng)) * kPi / 180.0);
      const bool curved = round % 2 == 1;
      const BezierSegment b = arriving(rng, x, dir, 5.0 + 45.0 * unit(rng), curved);
      std::vector<Point3d> expected = curved ? ogrCrossings(a, b, x, o) : lineCrossings(a, b, o);
      expected.push_back(x);
      for (double tolerance : {1e-6, 1e-3}) {
        SCOPED_TRACE(testing::Message() << "offset " << o.x << " round " << round << " tolerance " << tolerance);
        expectBothOrders(a, b, expected, tolerance);
      }
    }
  }
}

// A segment whose end touches the other curve loses none of its other
// crossings: a corner spline and a line ending on it that also crosses it
// cleanly at 65 degrees, and random such pairs (the line through one point
// of the curve, ending on another).
TEST(EndCrossing, TouchingEndKeepsTheOtherCrossings) {
  Spline a, b;
  a.insertKnot(new Knot(Point3d(-0.40456488718720429, -0.19227164764482385, 0),
                        Point3d(22.329274674016538, -19.171033197591083, 0),
                        Point3d(19.171289016530842, -22.828297897235952, 0), KnotType::BezierCorner),
               -1);
  a.insertKnot(new Knot(Point3d(12.350120221807725, -14.061250677267569, 0),
                        Point3d(37.43473155141357, -24.214899636780306, 0),
                        Point3d(3.978515856150441, -28.785755288050979, 0), KnotType::BezierCorner),
               -1);
  a.updateLength();
  ogrref::makePolyline(b, {{26.736403833863594, -10.378181126586158, 0}, {24.287329533226423, -20.073645791570428, 0}});
  for (double tolerance : {1e-6, 1e-4}) {
    SCOPED_TRACE(tolerance);
    for (Spline* first : {&a, &b}) {
      Spline& second = first == &a ? b : a;
      const IntersectionList l = first->intersect(second, false, tolerance);
      ASSERT_EQ(l.size(), 2);
      const Point3d clean(24.352089485, -19.817272263, 0);
      EXPECT_TRUE(l[0]->point.isEqual(clean, 1e-8) || l[1]->point.isEqual(clean, 1e-8));
      EXPECT_TRUE(l[0]->point.isEqual(b.lastPoint(), 1e-9) || l[1]->point.isEqual(b.lastPoint(), 1e-9));
    }
  }
  for (const Point3d& o : kOffsets) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 40; ++round) {
      const BezierSegment c = loopingCubic(rng, o, 20.0);
      const Point3d end = cubicAt(c, 0.05 + 0.9 * unit(rng)), through = cubicAt(c, 0.05 + 0.9 * unit(rng));
      if ((through - end).length() < 1.0) continue;
      const BezierSegment line = straight(end + (through - end) * (1.2 + unit(rng)), end);
      std::vector<Point3d> expected = lineCrossings(c, line, o);
      expected.push_back(end);
      SCOPED_TRACE(testing::Message() << "offset " << o.x << " round " << round);
      expectBothOrders(c, line, expected, 1e-6);
    }
  }
}

// Crossings a few micrometres before an end at angles of half a degree to
// six, and ends stopping that short heading for the curve, at tolerances
// from 1e-6 to 0.1: the crossing is found where it is, once (not again at
// the end beside it); the short end touches the curve wherever the
// tolerance reaches it.
TEST(EndCrossing, GlancingCrossingsAndTouchesBesideAnEnd) {
  for (const Point3d& o : kOffsets) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 24; ++round) {
      const OnCurve c = pointOnLoopingCubic(rng, o);
      const BezierSegment& a = c.curve;
      const Point3d& x = c.at;
      const double angle = (0.5 + 5.5 * unit(rng)) * kPi / 180.0 * (round % 2 ? 1.0 : -1.0) + (round % 4 < 2 ? 0.0 : kPi);
      const Point3d dir = turned(c.along, angle);
      const double apart = 1e-6 + 9e-6 * unit(rng);
      const bool past = round % 3 != 0, curved = round % 5 == 1;
      const BezierSegment b = arriving(rng, past ? x + dir * apart : x - dir * apart, dir, 5.0 + 45.0 * unit(rng), curved);
      std::vector<Point3d> others = curved ? ogrCrossings(a, b, x, o) : lineCrossings(a, b, o);
      others.erase(std::remove_if(others.begin(), others.end(),
                                  [&](const Point3d& p) { return std::hypot(p.x - x.x, p.y - x.y) < 1e-3; }),
                   others.end());
      for (double tolerance : {1e-6, 1e-4, 1e-3, 1e-2, 0.1}) {
        SCOPED_TRACE(testing::Message() << "offset " << o.x << " round " << round << (past ? " past" : " short")
                                        << " by " << apart << " tolerance " << tolerance);
        std::vector<Point3d> expected = others;
        if (past || apart < tolerance) expected.push_back(x);
        // The crossing and the end beside it are one place, reported once.
        const Once once{x, 2e-5};
        expectBothOrders(a, b, expected, tolerance, &once);
      }
    }
  }
}

// Curves running along each other a little apart, and the same curve
// split elsewhere, are followed side by side, not halved along the whole
// stretch: the search's work stays within a bound, and nothing is dropped
// for it (no crossings there to find).
TEST(EndCrossing, CurvesRunningAlongEachOtherAreSearchedInBoundedWork) {
  for (const Point3d& o : kOffsets) {
    const BezierSegment a(o, o + Point3d(30, 40, 0), o + Point3d(60, -40, 0), o + Point3d(100, 0, 0));
    BezierSegment left, right;
    a.split(left, right, 0.37);
    std::vector<BezierSegment> others = {right};
    for (double gap : {1e-9, 1e-7, 1e-5}) {
      const Point3d up(0, gap, 0);
      others.push_back(BezierSegment(a.P0 + up, a.P1 + up, a.P2 + up, a.P3 + up));
    }
    for (const BezierSegment& b : others) {
      for (double tolerance : {0.0, 1e-9, 1e-6, 1e-3}) {
        SCOPED_TRACE(testing::Message() << "offset " << o.x << " start " << b.P0.y - o.y << " tolerance " << tolerance);
        wq_curve::takeCrossingVisits();
        IntersectionList l;
        a.intersect(b, l, tolerance);
        EXPECT_LE(wq_curve::takeCrossingVisits(), 1u << 14);
        // Only where the ends lie a little apart may one touch the other.
        for (const Intersection* r : l)
          EXPECT_LE(std::min(std::hypot(r->point.x - a.P0.x, r->point.y - a.P0.y),
                             std::hypot(r->point.x - a.P3.x, r->point.y - a.P3.y)),
                    tolerance + 1e-6);
      }
    }
  }
}

// The same crossing curves drawn at sizes from one to 1e200 (whose squared
// extents overflow): the crossings are found at the same places, scaled,
// in bounded work, not given up after some number of pieces.
TEST(EndCrossing, CrossingsAtAnySize) {
  const BezierSegment a(Point3d(0, 0, 0), Point3d(30, 40, 0), Point3d(60, -40, 0), Point3d(100, 0, 0));
  const BezierSegment b(Point3d(0, 10, 0), Point3d(30, -40, 0), Point3d(60, 40, 0), Point3d(100, -10, 0));
  IntersectionList base;
  a.intersect(b, base, 1e-3);
  ASSERT_EQ(base.size(), 3);
  for (double size : {1e50, 1e150, 1e160, 1e200, 1e300}) {
    SCOPED_TRACE(size);
    const BezierSegment sa(a.P0 * size, a.P1 * size, a.P2 * size, a.P3 * size);
    const BezierSegment sb(b.P0 * size, b.P1 * size, b.P2 * size, b.P3 * size);
    for (double tolerance : {0.0, 1e-3 * size}) {
      wq_curve::takeCrossingVisits();
      IntersectionList l;
      sa.intersect(sb, l, tolerance);
      EXPECT_LE(wq_curve::takeCrossingVisits(), 1u << 14);
      ASSERT_EQ(l.size(), base.size());
      for (int k = 0; k < l.size(); ++k)
        EXPECT_TRUE(l[k]->point.isEqual(base[k]->point * size, 1e-9 * size)) << k;
    }
  }
}

// Curves that touch (a bump against a dip, turned to several directions)
// meet once, at the touching point, near the origin and at map coordinates
// (where rounding leaves them a hair apart, or crossing twice within one
// place of each other).
TEST(EndCrossing, TouchingCurvesMeetOnceAtAnyOffset) {
  for (const Point3d& o : kOffsets) {
    for (int turn = 0; turn < 12; ++turn) {
      const double angle = turn * kPi / 6.0 + 0.1;
      auto at = [&](double x, double y) { return o + turned(Point3d(x, y, 0), angle); };
      const BezierSegment bump(at(-10, 0), at(-10.0 / 3, 5), at(10.0 / 3, 5), at(10, 0));
      const BezierSegment dip(at(-10, 7.5), at(-10.0 / 3, 2.5), at(10.0 / 3, 2.5), at(10, 7.5));
      const Point3d touch = at(0, 3.75);
      for (double tolerance : {1e-6, 1e-3}) {
        SCOPED_TRACE(testing::Message() << "offset " << o.x << " turn " << turn << " tolerance " << tolerance);
        for (const auto& [first, second] : {std::make_pair(&bump, &dip), std::make_pair(&dip, &bump)}) {
          IntersectionList l;
          first->intersect(*second, l, tolerance);
          ASSERT_EQ(l.size(), 1);
          EXPECT_LE(std::hypot(l[0]->point.x - touch.x, l[0]->point.y - touch.y), 1e-6);
        }
      }
    }
  }
}

// A long straight edge through a point where the curve's halving puts a
// piece's end (the middle, quarters, eighths: a symmetric tooth cut at its
// middle, as a rectangle cuts a comb): the crossing is found there from
// the piece's end in a few steps, not by halving down to the rounding
// around it, and the other crossings stay as dense sampling gives them.
TEST(EndCrossing, EdgesThroughPointsWhereACurveIsHalvedAreCrossedInFewSteps) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  unsigned long long most = 0;
  for (const Point3d& o : kOffsets) {
    for (int round = 0; round < 40; ++round) {
      // A bowed curve of size 10 to 100 (a tooth when the bow is even).
      const double size = 10.0 + 90.0 * unit(rng), heading = 2.0 * kPi * unit(rng);
      const Point3d p0 = o + Point3d(size * unit(rng), size * unit(rng), 0);
      const Point3d along(std::cos(heading), std::sin(heading), 0), side(-along.y, along.x, 0);
      const double bow1 = size * (0.02 + 0.3 * unit(rng)), bow2 = round % 2 ? bow1 : size * 0.3 * unit(rng);
      const BezierSegment curve(p0, p0 + along * (size / 3) + side * bow1, p0 + along * (2 * size / 3) + side * bow2,
                                p0 + along * size);
      const double t = std::vector<double>{0.5, 0.25, 0.75, 0.375, 0.625, 0.125}[round % 6];
      const Point3d at = cubicAt(curve, t);
      const Point3d edge = turned(unitXY(cubicSlope(curve, t)), 0.4 + (kPi - 0.8) * unit(rng));
      const BezierSegment line = straight(at - edge * (20 * size * unit(rng) + size), at + edge * (60 * size * unit(rng) + size));
      SCOPED_TRACE(testing::Message() << "offset " << o.x << " round " << round << " t " << t);
      const std::vector<Point3d> expected = lineCrossings(curve, line, o);
      ASSERT_FALSE(expected.empty());
      for (const auto& [first, second] : {std::make_pair(&line, &curve), std::make_pair(&curve, &line)}) {
        wq_curve::takeCrossingVisits();
        IntersectionList l;
        first->intersect(*second, l, 0.001);
        most = std::max(most, wq_curve::takeCrossingVisits());
        ASSERT_EQ(l.size(), int(expected.size()));
        // Each record's lengths lead back to its point on both curves.
        expectRecords(l, *first, *second, expected, 0.0);
        for (const Point3d& p : expected) {
          double nearest = INFINITY;
          for (const Intersection* r : l) nearest = std::min(nearest, std::hypot(r->point.x - p.x, r->point.y - p.y));
          EXPECT_LE(nearest, 1e-9 * (size + std::fabs(o.y)));
        }
      }
    }
  }
  // Halving down to the rounding takes some hundreds.
  EXPECT_LE(most, 80u);
}
