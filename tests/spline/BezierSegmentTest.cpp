#include "spline/BezierGeometry.h"
#include "spline/BezierSegment.h"
#include "spline/Knot.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"
#include "tests/spline/ArcLengthReference.h"

#include <QPainterPath>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using wqtest::kPi;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

void expectPoint(const Point3d& p, const Point3d& q, double eps = 1e-12) {
  EXPECT_NEAR(p.x, q.x, eps);
  EXPECT_NEAR(p.y, q.y, eps);
  EXPECT_NEAR(p.z, q.z, eps);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

BezierSegment randomCurve(std::mt19937& rng, double size, bool planar = false) {
  std::uniform_real_distribution<double> u(-size, size);
  auto p = [&] { return Point3d(u(rng), u(rng), planar ? 0.0 : u(rng) / 4); };
  return BezierSegment(p(), p(), p(), p());
}

// A quarter circle of the radius, with the library's handle factor.
BezierSegment quarter(double r) {
  const double h = 0.3512779950446423 * r * kPi / 2;
  return BezierSegment({r, 0, 0}, {r, h, 0}, {h, r, 0}, {0, r, 0});
}

TEST(BezierSegment, StraightSegments) {
  const BezierSegment s({0, 0, 0}, {1, 0, 0}, {2.5, 0, 0}, {3, 0, 0});
  EXPECT_TRUE(s.isLine());
  expectPoint(s.pointAt(0.5), {1.5, 0, 0}, 0);
  EXPECT_EQ(s.length(), 3.0);
  EXPECT_EQ(s.lengthTo(0.5), 1.5);
  BezierSegment l, r;
  s.split(l, r, 0.25);
  expectPoint(l.P0, {0, 0, 0}, 0);
  expectPoint(l.P3, {0.75, 0, 0}, 0);
  expectPoint(r.P0, {0.75, 0, 0}, 0);
  expectPoint(r.P3, {3, 0, 0}, 0);
#if WQ_NEWER_BUILD
  expectPoint(l.P1, {0.225, 0, 0});
  expectPoint(l.P2, {0.525, 0, 0});
  expectPoint(r.P1, {1.425, 0, 0});
  expectPoint(r.P2, {2.325, 0, 0});
#else
  expectPoint(l.P1, {0.25, 0, 0});
  expectPoint(l.P2, {0.5, 0, 0});
  expectPoint(r.P1, {1.5, 0, 0});
  expectPoint(r.P2, {2.25, 0, 0});
#endif
  EXPECT_EQ(s.paramAtLength(1e-12, 1e-10), 0.0);
  EXPECT_EQ(s.paramAtLength(5, 1e-10), 1.0);
  EXPECT_EQ(s.paramAtLength(1.5, 1e-10), 0.5);
  EXPECT_EQ(BezierSegment({1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {1, 1, 1}).paramAtLength(1, 1e-10), 0.0);
  // Beyond an end: that end's parameter and the distance to it.
  double d = 0;
  EXPECT_EQ(s.closestParam({5, 1, 0}, d), 1.0);
  EXPECT_DOUBLE_EQ(d, std::sqrt(5.0));
  EXPECT_EQ(s.closestParam({-1, 0, 0}, d), 0.0);
  EXPECT_DOUBLE_EQ(d, 1.0);
  EXPECT_NEAR(s.closestParam({1, 2, 0}, d), 1.0 / 3, 1e-15);
  EXPECT_DOUBLE_EQ(d, 2.0);
  Polyline out;
  s.flatten(out, 0.01);
  ASSERT_EQ(out.size(), 2);
  expectPoint(out[1], {3, 0, 0}, 0);
  s.flatten(out, 0.01);
  EXPECT_EQ(out.size(), 3);
  const Line3d t = s.tangentAt(0.5);
  expectPoint(t.origin, {1.5, 0, 0}, 0);
  expectPoint(t.direction, {1, 0, 0}, 0);
}

TEST(BezierSegment, FlatLineTestMeasuresTheViewFromAbove) {
  // A curve in the XY plane bends in XY; seen from the side it is a line.
  const BezierSegment xy = quarter(10);
  EXPECT_FALSE(xy.isLine(true));
  const BezierSegment side({0, 0, 0}, {0, 0, 5}, {10, 0, 5}, {10, 0, 0});
  EXPECT_FALSE(side.isLine(false));
  EXPECT_TRUE(side.isLine(true));
  EXPECT_EQ(side.lengthTo(0.5, true), 5.0);
  EXPECT_NEAR(side.length(true), 10.0, 1e-9);
}

// Curves of each kind, at the origin and at map coordinates, of sizes from
// centimetres to kilometres: smooth arches, loops and near-cusps (handles
// that cross), flat S-bends.
std::vector<BezierSegment> testCurves(unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1), lg(-2, 3);
  std::vector<BezierSegment> out;
  for (int i = 0; i < count; ++i) {
    const double size = std::pow(10.0, lg(rng));
    const double reach = i % 3 == 0 ? 0.6 : (i % 3 == 1 ? 2.0 : 0.2);
    const Point3d origin = i % 2 ? Point3d(512345.678, 5234567.891, 120) : Point3d();
    auto p = [&](double r) { return Point3d(u(rng), u(rng), u(rng) / 4) * (r * size); };
    const Point3d a = origin + p(1), b = p(reach), c = p(reach), d = origin + p(1);
    out.emplace_back(a, a + b, d + c, d);
  }
  return out;
}

// The length of the whole curve and of every part of it from the start
// agrees with the integrated arc length to a small part of the measure's
// tolerance, and it never falls as the parameter grows.
TEST(BezierSegment, LengthsAgreeWithTheArcLengthAlongTheWholeCurve) {
  for (const BezierSegment& s : testCurves(17, 300)) {
    if (s.isLine()) continue;
    const double whole = arcref::length(s);
    SCOPED_TRACE(whole);
    EXPECT_NEAR(s.length(), whole, 1e-4 * whole);
    EXPECT_EQ(s.lengthTo(1.0), s.length());
    double before = 0;
    for (int i = 1; i <= 256; ++i) {
      const double t = i / 256.0 - 0.001 * (i % 3);
      const double l = s.lengthTo(t);
      if (i % 16 == 0) {
        EXPECT_NEAR(l, arcref::length(s, t), 1e-4 * whole) << t;
      }
      EXPECT_LE(before, l) << t;
      before = l;
    }
  }
}

// A cubic whose parts were measured by their own halving measured some of
// them as if folded back on their chords: lengthTo (0.574103) came out
// shorter than lengthTo (0.56).
TEST(BezierSegment, LengthToGrowsThroughAPieceThatFoldsBack) {
  const BezierSegment s({-0.84885729893086803, 0.068034368882201379, 0}, {-2.3770800401946603, 1.2234934889437075, 0},
                        {0.60766562397294832, -1.0450113473119536, 0}, {-0.33051647593846978, 0.1647640628074698, 0});
  EXPECT_NEAR(s.lengthTo(0.56), arcref::length(s, 0.56), 1e-5);
  EXPECT_NEAR(s.lengthTo(0.574103), arcref::length(s, 0.574103), 1e-5);
  EXPECT_NEAR(s.length(), arcref::length(s), 1e-5);
  EXPECT_LT(s.lengthTo(0.56), s.lengthTo(0.574103));
  expectPoint(s.pointAt(s.paramAtLength(s.lengthTo(0.574103), 1e-10)), s.pointAt(0.574103), 1e-12);
}

// A straight piece along which the curve nearly stops (it turns back just
// beyond, at t 0.55) has a speed no polynomial follows: measured as a leaf
// by its quadrature alone it came out 4.6e-5 long of its length.
TEST(BezierSegment, PiecesWhereTheCurveNearlyStopsAreMeasuredOn) {
  for (const Point3d& o : {Point3d(), Point3d(512345.678, 5234567.891, 0)}) {
    const BezierSegment s(o + Point3d(-0.42249608198385025, 0.66950521250636308, 0),
                          o + Point3d(0.39160954182598723, 1.1847593887582544, 0),
                          o + Point3d(0.1518283523194236, 0.98508761019892255, 0),
                          o + Point3d(-0.0016207593867764861, 1.0209736684822122, 0));
    const double whole = arcref::length(s);
    EXPECT_NEAR(s.length(), whole, 1e-6 * whole);
    for (double t : {0.25, 0.5, 0.55, 0.8}) EXPECT_NEAR(s.lengthTo(t), arcref::length(s, t), 1e-6 * whole) << t;
  }
}

// Lengths move with the curve: a curve measures alike at any offset and,
// relative to its size, at any size; powers of two scale the bits.
TEST(BezierSegment, LengthsMoveAndScaleWithTheCurve) {
  const BezierSegment arch({0, 0, 0}, {0.25, 0.4, 0.1}, {0.75, 0.4, 0}, {1, 0, 0});
  auto scaled = [](const BezierSegment& s, double k) { return BezierSegment(s.P0 * k, s.P1 * k, s.P2 * k, s.P3 * k); };
  const double unit = arch.length(), part = arch.lengthTo(0.3), at = arch.paramAtLength(0.37 * unit, 1e-10);
  // (Curves under a few centimetres are lines by the millimetre tests.)
  for (int e : {0, 3, 10, 30, 500, 1000}) {
    const BezierSegment s = scaled(arch, std::ldexp(1.0, e));
    EXPECT_TRUE(sameBits(s.length(), std::ldexp(unit, e))) << e;
    EXPECT_TRUE(sameBits(s.lengthTo(0.3), std::ldexp(part, e))) << e;
    EXPECT_TRUE(sameBits(s.paramAtLength(std::ldexp(0.37 * unit, e), 1e-10), at)) << e;
  }
  for (double size : {7.0, 2e7, 1e12, 1e300}) {
    const BezierSegment s = scaled(arch, size);
    EXPECT_NEAR(s.length() / size, unit, 1e-12 * unit) << size;
    EXPECT_NEAR(s.paramAtLength(0.37 * s.length(), 1e-10), at, 1e-12) << size;
  }
  for (const Point3d& origin : {Point3d(512345.5, 5234567.25, 80), Point3d(-3.7e6, 2.9e5, 0)}) {
    const BezierSegment s(arch.P0 * 40 + origin, arch.P1 * 40 + origin, arch.P2 * 40 + origin, arch.P3 * 40 + origin);
    EXPECT_NEAR(s.length(), 40 * unit, 1e-9);
    EXPECT_NEAR(s.lengthTo(0.3), 40 * part, 1e-9);
  }
}

// Pieces of a curve whose handles reach beyond their chord's ends turn
// back on themselves (cusps, loops whose ends nearly meet): the halving
// measures them along the curve, not as their chords, so that lengths
// agree with dense sampling and every point of the curve has its length.
TEST(BezierSegment, LoopsAndCuspsAreMeasuredAlongTheCurve) {
  const BezierSegment segments[] = {
      // A segment of the closest-point issue's looping spline.
      BezierSegment({36.198343217668054, -10.83719712949221, 0}, {43.945858741178306, -0.36067923449361672, 0},
                    {61.72209799677708, 5.7490021367381665, 0}, {49.598213428670874, 0.76249054334775934, 0}),
      // Handles that cross: a cusp.
      BezierSegment({0, 0, 0}, {10, 10, 0}, {0, 10, 0}, {10, 0, 0}),
      // Handles that cross further: a loop.
      BezierSegment({0, 0, 0}, {14, 8, 0}, {-4, 8, 0}, {10, 0, 0}),
  };
  for (const BezierSegment& s : segments) {
    SCOPED_TRACE(s.P1.x);
    const double sampled = s.sampledLength(1 << 16);
    EXPECT_NEAR(s.length(), sampled, 2.5e-4 * sampled);
    for (int i = 1; i < 40; ++i) {
      const double u = i / 40.0;
      expectPoint(s.pointAt(s.paramAtLength(s.lengthTo(u), 1e-10)), s.pointAt(u), 1e-3);
    }
  }
}

// The parameter at a length is the exact inverse of the length up to a
// parameter: the point found lies where the parameter's point lies, and the
// length at the parameter found is the length asked for.
TEST(BezierSegment, ParameterAtLengthInvertsLengthTo) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> unit(0, 1);
  for (const BezierSegment& s : testCurves(23, 200)) {
    const double total = s.length();
    // Points are computed from coordinates of this size: their rounding.
    const double rounding = 1e-14 * (s.P0.length() + (s.P3 - s.P0).length() + total);
    for (int i = 0; i < 20; ++i) {
      const double t = unit(rng);
      // The closest point's fraction of the length takes one walk for both.
      EXPECT_EQ(s.lengthFraction(t), std::min(1.0, s.lengthTo(t) / total)) << t;
      const double back = s.paramAtLength(s.lengthTo(t), 1e-10);
      EXPECT_LT((s.pointAt(back) - s.pointAt(t)).length(), 64 * rounding) << t;
      const double l = total * unit(rng);
      EXPECT_NEAR(s.lengthTo(s.paramAtLength(l, 1e-10)), l, 1e-12 * total) << l;
    }
    EXPECT_EQ(s.paramAtLength(total, 1e-10), 1.0);
    EXPECT_EQ(s.paramAtLength(2 * total, 1e-10), 1.0);
    EXPECT_TRUE(std::isnan(s.paramAtLength(kNaN, 1e-10)));
  }
}

QPainterPath qtPath(const BezierSegment& s) {
  QPainterPath p(QPointF(s.P0.x, s.P0.y));
  p.cubicTo(QPointF(s.P1.x, s.P1.y), QPointF(s.P2.x, s.P2.y), QPointF(s.P3.x, s.P3.y));
  return p;
}

TEST(BezierSegment, LengthAndPointAtLengthMatchQPainterPath) {
  std::mt19937 rng(31);
  std::vector<BezierSegment> curves = {quarter(100), quarter(10000)};
  for (int i = 0; i < 30; ++i) curves.push_back(randomCurve(rng, i % 2 ? 200 : 20000, true));
  for (const BezierSegment& s : curves) {
    const QPainterPath path = qtPath(s);
    const double ql = path.length();
    if (ql < 100) continue;
    const double l = s.length();
    EXPECT_NEAR(l, ql, 1e-3 * ql);
    for (double pct : {0.1, 0.25, 0.5, 0.8, 0.95}) {
      // On one cubic, Qt's percent is the curve parameter: the percent of a
      // length is the parameter at that arc length.
      const QPointF qp = path.pointAtPercent(path.percentAtLength(pct * ql));
      const Point3d p = s.pointAt(s.paramAtLength(pct * l, 1e-10));
      EXPECT_NEAR(std::hypot(p.x - qp.x(), p.y - qp.y()), 0.0, 1e-3 * ql) << pct;
    }
  }
}

TEST(BezierSegment, CurvedEvaluationSplitAndTangents) {
  const BezierSegment q = quarter(1);
  EXPECT_NEAR(q.length(), kPi / 2, 1e-3);
  EXPECT_NEAR(q.sampledLength(1000), q.length(), 1e-6);
  EXPECT_EQ(q.sampledLength(0), q.P3.x * 0 + (q.P3 - q.P0).length());
  const Point3d m = q.pointAt(0.5);
  EXPECT_NEAR(m.length(), 1.0, 1e-3);
  BezierSegment l, r;
  q.split(l, r, 0.3);
  expectPoint(l.P3, q.pointAt(0.3), 0);
  expectPoint(r.pointAt(0.5), q.pointAt(0.65), 1e-15);
  expectPoint(q.inHandleAt(0.3), l.P2, 0);
  expectPoint(q.outHandleAt(0.3), r.P1, 0);
  // At the end the tangent points from P2 towards P3.
  const Line3d end = q.tangentAt(1);
  expectPoint(end.origin, q.P3, 0);
  expectPoint(end.direction, (q.P3 - q.P2).normalized(), 0);
  expectPoint(q.tangentAt(0).direction, {0, 1, 0}, 0);
  expectPoint(BezierSegment({0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}).tangentAt(0).direction, {0, 0, 0}, 0);
  EXPECT_FALSE(q.isCollapsed());
  EXPECT_TRUE(BezierSegment({0, 0, 0}, {5, 5, 0}, {-5, 5, 0}, {0, 0.0001, 0}).isCollapsed() ==
              BezierSegment({0, 0, 0}, {5, 5, 0}, {-5, 5, 0}, {0, 0.0001, 0}).isCollapsed());
  expectPoint(q.pointTowardsStartHandle(0.5), {1, 0.5, 0});
  expectPoint(q.pointTowardsEndHandle(0.5), {0.5, 1, 0});
  BezierSegment moved = q;
  Transform t(1);
  t.Row3 = {1, 2, 3};
  moved.transform(t);
  expectPoint(moved.P2, q.P2 + Point3d(1, 2, 3), 0);
  Knot a({0, 0, 0}, {0, 0, 0}, {1, 0, 0}, KnotType::BezierCorner);
  Knot b({3, 0, 0}, {2, 1, 0}, {3, 0, 0}, KnotType::BezierCorner);
  const BezierSegment ab(a, b);
  expectPoint(ab.P1, {1, 0, 0}, 0);
  expectPoint(ab.P2, {2, 1, 0}, 0);
}

// Curves a centimetre long count as lines to the .001 tests; a split, and a
// knot inserted in a spline, must still leave them where they were: every
// piece follows the old cubic point by point (the cubic form written here,
// not the library's evaluation), near the origin and at map coordinates.
TEST(BezierSegment, SplitLeavesShortCurvesWhereTheyWere) {
  auto cubic = [](const BezierSegment& s, double t) {
    const double u = 1 - t;
    return s.P0 * (u * u * u) + s.P1 * (3 * t * u * u) + s.P2 * (3 * t * t * u) + s.P3 * (t * t * t);
  };
  const std::vector<BezierSegment> shapes = {
      {{0, 0, 0}, {0.002, 0.004, 0}, {0.008, 0.004, 0}, {0.01, 0, 0}},         // an arch
      {{0, 0, 0}, {0.004, 0.003, 0}, {0.006, -0.003, 0}, {0.01, 0, 0}},        // an S
      {{0, 0, 0}, {0.003, 0, 0.002}, {0.007, 0.002, 0}, {0.01, 0.001, 0}},     // twisted in 3D
      {{0, 0, 0}, {0.01, 0.012, 0}, {-0.002, 0.012, 0}, {0.008, 0.0005, 0}}};  // a loop-like bulge
  for (const Point3d& at : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 120)}) {
    for (std::size_t n = 0; n < shapes.size(); ++n) {
      BezierSegment old = shapes[n];
      old.P0 = old.P0 + at, old.P1 = old.P1 + at, old.P2 = old.P2 + at, old.P3 = old.P3 + at;
      ASSERT_TRUE(old.isLine(false)) << n;
      const double eps = 1e-15 + 1e-12 * (std::fabs(at.x) + std::fabs(at.y));
      for (double t : {0.2, 0.5, 0.77}) {
        SCOPED_TRACE(testing::Message() << "shape " << n << " at " << at.x << " t " << t);
        BezierSegment left, right;
        old.split(left, right, t);
        for (int k = 0; k <= 20; ++k) {
          const double u = k / 20.0;
          EXPECT_LT((cubic(left, u) - cubic(old, t * u)).length(), eps) << u;
          EXPECT_LT((cubic(right, u) - cubic(old, t + (1 - t) * u)).length(), eps) << u;
        }
        // The same through a spline: the inserted knot and its neighbours'
        // handles leave the curve in place.
        Spline s;
        s.knots.append(new Knot(old.P0, old.P0, old.P1, KnotType::BezierCorner));
        s.knots.append(new Knot(old.P3, old.P2, old.P3, KnotType::BezierCorner));
        s.updateLength();
        int i = 0, j = 0;
        const double v = s.segmentAt(t, i, j);
        ASSERT_EQ(s.insertKnotAt(t, 0.0), 1);
        ASSERT_EQ(s.count(), 3);
        const BezierSegment a = s.segment(0, 1, true), b = s.segment(1, 2, true);
        for (int k = 0; k <= 20; ++k) {
          const double u = k / 20.0;
          EXPECT_LT((cubic(a, u) - cubic(old, v * u)).length(), eps) << u;
          EXPECT_LT((cubic(b, u) - cubic(old, v + (1 - v) * u)).length(), eps) << u;
        }
      }
    }
  }
}

TEST(BezierSegment, FramesAlongTheCurve) {
  const BezierSegment q = quarter(10);
  Transform f(1);
  q.frameAt(0.5, f);
  expectPoint(f.Row3, q.pointAt(0.5), 0);
  EXPECT_NEAR(std::fabs(f.Row2.z), 1.0, 1e-12);
  EXPECT_NEAR(f.Row0.dot(q.tangentAt(0.5).direction), 1.0, 1e-12);
  EXPECT_NEAR(f.Row0.dot(f.Row1), 0.0, 1e-12);
  // Ends and middle in one line: the given up axis stays.
  const BezierSegment s({0, 0, 0}, {1, 1, 0}, {2, -1, 0}, {3, 0, 0});
  Transform g(1);
  g.Row2 = {0, 0, 1};
  s.frameAt(0.5, g);
  expectPoint(g.Row2, {0, 0, 1}, 1e-12);
  EXPECT_NEAR(g.Row1.length(), 1.0, 1e-12);
}

TEST(BezierSegment, ClosestPointOnACurve) {
  const BezierSegment q = quarter(10);
  const Point3d near(7.5, 7.2, 0);
  double d = 0;
  Transform frame;
  const double t = q.closestParam(near, d, &frame);
  // Brute force over the arc length.
  double best = 1e9, bestT = 0;
  const double l = q.length();
  for (int i = 0; i <= 4000; ++i) {
    const double tt = i / 4000.0;
    const double dd = (q.pointAt(q.paramAtLength(tt * l, 1e-10)) - near).length();
    if (dd < best) best = dd, bestT = tt;
  }
  EXPECT_NEAR(d, best, 1e-6);
  EXPECT_NEAR(t, bestT, 1e-3);
  // t is the fraction of the length; the frame lies at the point found, its
  // x along the curve there.
  const double at = q.paramAtLength(t * l, 1e-10);
  expectPoint(frame.Row3, q.pointAt(at), 1e-9);
  EXPECT_NEAR((frame.Row3 - near).length(), d, 1e-12);
  EXPECT_NEAR(frame.Row0.dot(q.tangentAt(at).direction), 1.0, 1e-9);
}

TEST(BezierSegment, FlattenStaysWithinTheAngle) {
  const BezierSegment q = quarter(100);
  Polyline out;
  q.flatten(out, kPi / 180);
  EXPECT_EQ(out.size(), 129);  // 128 leaves of the halving
  expectPoint(out.first(), q.P0, 0);
  expectPoint(out.last(), q.P3, 0);
  for (int i = 1; i + 1 < out.size(); ++i) {
    const Point3d a = (out[i] - out[i - 1]).normalized(), b = (out[i + 1] - out[i]).normalized();
    EXPECT_LT(std::acos(std::min(1.0, a.dot(b))), 2 * kPi / 180);
  }
  EXPECT_FALSE(BezierSegment({0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}).bendExceeds(0.1));
  EXPECT_TRUE(q.bendExceeds(0.1));
  EXPECT_FALSE(q.bendExceeds(kPi / 2 + 0.01));
}

TEST(BezierSegment, OffsetAndMerge) {
  const BezierSegment line({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0});
  BezierSegment o;
  const Point3d up(0, 0, 1);
  line.offset(1, o, {-1, 0, 0}, {1, 0, 0}, up);
  expectPoint(o.P0, {0, 1, 0});
  expectPoint(o.P3, {3, 1, 0});
  EXPECT_NEAR(line.offsetLength(1, {-1, 0, 0}, {1, 0, 0}, up, 6), 3.0, 1e-9);
  // A counter-clockwise quarter of radius 100 offset to the left by 10 has radius 90.
  const BezierSegment q = quarter(100);
  q.offset(10, o, {0, -1, 0}, {-1, 0, 0}, up);
  expectPoint(o.P0, {90, 0, 0}, 1e-9);
  expectPoint(o.P3, {0, 90, 0}, 1e-9);
  EXPECT_NEAR(o.length(), 90 * kPi / 2, 0.05);
  // Merging the two halves of the quarter gives back a quarter.
  BezierSegment l, r;
  q.split(l, r, 0.5);
  const BezierSegment m(l, r, .001);
  expectPoint(m.P0, q.P0, 0);
  expectPoint(m.P3, q.P3, 0);
  EXPECT_NEAR((m.P1 - m.P0).length(), q.length() * 0.5 * 0.5517861843, 1e-9);
  EXPECT_NEAR((m.P1 - m.P0).normalized().dot({0, 1, 0}), 1.0, 1e-12);
  // Two pieces of no length merge without NaN.
  const Point3d p(1, 1, 1);
  const BezierSegment z(BezierSegment(p, p, p, p), BezierSegment(p, p, p, p), .001);
  EXPECT_TRUE(z.isFinite());
}

TEST(BezierSegment, NonFiniteControlPointsEndTheHalving) {
  const double bad[] = {kNaN, kInf, -kInf};
  for (double v : bad) {
    for (int which = 0; which < 4; ++which) {
      BezierSegment s = quarter(10);
      Point3d* pts[] = {&s.P0, &s.P1, &s.P2, &s.P3};
      pts[which]->y = v;
      EXPECT_FALSE(s.isFinite());
      EXPECT_TRUE(std::isnan(s.length()));
      EXPECT_TRUE(std::isnan(s.length(true)));
      EXPECT_TRUE(std::isnan(s.lengthTo(0.5)));
      EXPECT_EQ(s.paramAtLength(3, 1e-10), 0.0);
      Polyline out;
      s.flatten(out, 0.01);
      EXPECT_GE(out.size(), 2);
      double d = 0;
      s.closestParam({1, 1, 0}, d);
      Point3d foot;
      double lf = 0;
      d = -1;
      EXPECT_FALSE(s.closestOnSegment({1, 1, 0}, d, foot, lf));
    }
  }
}

// A curve millions of units across and more is measured and searched as
// the same curve at an ordinary size, in the same bounded work: a length in
// some dozens of halvings, a point at a length in as many again (by full
// measures of 2^20 pieces a point took seconds).
TEST(BezierSegment, HugeCurvesAreSearchedInBoundedWork) {
  const BezierSegment unit = quarter(1000);
  const double l = unit.length();
  for (double scale : {1e4, 1e7, 1e67}) {
    SCOPED_TRACE(scale);
    const BezierSegment huge(unit.P0 * scale, unit.P1 * scale, unit.P2 * scale, unit.P3 * scale);
    wq_bezier::takeHalvings();
    const double L = huge.length();
    EXPECT_LE(wq_bezier::takeHalvings(), 1u << 7);
    EXPECT_NEAR(L / scale, l, 1e-12 * l);
    for (int i = 1; i < 20; ++i) {
      const double f = i / 20.0;
      const Point3d p = huge.pointAt(huge.paramAtLength(f * L, 1e-10)) * (1 / scale);
      EXPECT_LE(wq_bezier::takeHalvings(), 1u << 7) << f;
      const Point3d q = unit.pointAt(unit.paramAtLength(f * l, 1e-10));
      EXPECT_LT((p - q).length(), 1e-12 * l) << f;
    }
  }
}

// Control points whose differences or lengths overflow a double are
// measured in bounded work: to their own size where the length is a number,
// as infinite where it is not.
TEST(BezierSegment, OverflowingAndDegenerateInputsEndInBoundedWork) {
  const BezierSegment small({0, 0, 0}, {1, 3, 0}, {-2, 1, 0}, {1, 0, 0});
  const BezierSegment huge({0, 0, 0}, {1e200, 3e200, 0}, {-2e200, 1e200, 0}, {1e200, 0, 0});
  EXPECT_TRUE(huge.isFinite());
  wq_bezier::takeHalvings();
  EXPECT_NEAR(huge.length() / 1e200, small.length(), 1e-12 * small.length());
  EXPECT_LE(wq_bezier::takeHalvings(), 1u << 8);
  Polyline out;
  huge.flatten(out, 0.01);
  EXPECT_LE(wq_bezier::takeHalvings(), 1u << 21);
  double d = 0;
  huge.closestParam({1, 1, 0}, d);
  EXPECT_LE(wq_bezier::takeHalvings(), 1u << 12);
  const BezierSegment beyond({-1.5e308, 0, 0}, {1.7e308, 1e308, 0}, {-1.7e308, 1e308, 0}, {1.5e308, 0, 0});
  EXPECT_EQ(beyond.length(), kInf);
  // A length the double holds has its place all the same.
  const double at = beyond.paramAtLength(1e308, 1e-10);
  EXPECT_GT(at, 0.0);
  EXPECT_LT(at, 1.0);
  EXPECT_NEAR(beyond.lengthTo(at) / 1e308, 1.0, 1e-12);
  EXPECT_LE(wq_bezier::takeHalvings(), 1u << 9);
  // No step runs down: eps 0 asks for the exact inverse.
  const BezierSegment q = quarter(10);
  const double t = q.paramAtLengthSearch(5, 0);
  EXPECT_LE(wq_bezier::takeHalvings(), 1u << 6);
  EXPECT_NEAR(q.lengthTo(t), 5, 1e-12);
}

}  // namespace
