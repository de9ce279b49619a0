// Splitting, corner fillets and offsets, checked against the circles and
// lines they should produce.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "spline/BezierSegment.h"
#include "spline/Intersection.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"
#include "tests/spline/OgrReference.h"
#include "tests/spline/RandomSplines.h"

namespace {

using wqtest::kPi;

Point3d cubicAt(const BezierSegment& b, double t) {
  const double u = 1 - t;
  return b.P0 * (u * u * u) + b.P1 * (3 * t * u * u) + b.P2 * (3 * t * t * u) + b.P3 * (t * t * t);
}

// Largest |distance to centre - radius| over the segments first .. last - 1.
double radialError(const Spline& s, int first, int last, const Point3d& c, double r) {
  double worst = 0.0;
  for (int i = first; i < last; ++i) {
    const BezierSegment b = s.segment(i, (i + 1) % s.count(), true);
    for (int q = 0; q <= 100; ++q) worst = std::max(worst, std::fabs((cubicAt(b, q / 100.0) - c).length() - r));
  }
  return worst;
}

TEST(SplineSplit, SplitAtKnotParameter) {
  Spline s, tail;
  ogrref::makePolyline(s, {{0, 0, 0}, {2, 0, 0}, {5, 1, 0}, {7, 3, 0}, {9, 3, 0}});
  const double total = s.length;
  const Point3d cut = s.knots[2]->point;
  ASSERT_TRUE(s.splitAt(s.knots[2]->param + 0.0001 / total, tail));
  ASSERT_EQ(s.count(), 3);
  ASSERT_EQ(tail.count(), 3);
  EXPECT_TRUE(s.lastPoint() == cut);
  EXPECT_TRUE(tail.firstPoint() == cut);
  EXPECT_NEAR(s.length + tail.length, total, 1e-9);

  // Between knots a knot is inserted; closed splines are not cut.
  Spline u, t2;
  ogrref::makePolyline(u, {{0, 0, 0}, {10, 0, 0}});
  ASSERT_TRUE(u.splitAt(0.25, t2));
  EXPECT_TRUE(u.lastPoint().isEqual(Point3d(2.5, 0, 0), 1e-9));
  EXPECT_TRUE(t2.firstPoint().isEqual(Point3d(2.5, 0, 0), 1e-9));
  Spline c, t3;
  ogrref::makeCircle(c, Point3d(0, 0, 0), 1.0);
  EXPECT_FALSE(c.splitAt(0.5, t3));
  EXPECT_EQ(c.count(), 4);
}

// The sub-spline from t0 to t1 against dense sampling: its ends are the
// points at t0 and t1, every point of it lies on the spline and every point
// of the spline between t0 and t1 on it, and its length is theirs along the
// curve.
void expectPieceOnCurve(Spline& s, double t0, double t1) {
  SCOPED_TRACE(testing::Message() << "from " << t0 << " to " << t1);
  Spline piece = s.subSplineAt(t0, t1);
  ASSERT_GE(piece.count(), 2);
  EXPECT_LT((piece.firstPoint() - s.pointAt(t0)).length(), 1e-7);
  EXPECT_LT((piece.lastPoint() - s.pointAt(t1)).length(), 1e-7);
  const double span = t0 < t1 ? t1 - t0 : 1 - t0 + t1;
  EXPECT_NEAR(piece.length, span * s.length, 1e-4 * s.length);
  for (const Point3d& p : ogrref::samplePoints(piece, 24)) EXPECT_LT(ogrref::curveDistance(s, p), 1e-6);
  for (int k = 0; k <= 48; ++k) {
    double t = t0 + span * k / 48;
    if (t > 1) t -= 1;
    EXPECT_LT(ogrref::curveDistance(piece, s.pointAt(t)), 1e-6) << t;
  }
}

TEST(SplineSplit, SubSplinesLieOnTheCurve) {
  // Handles from splits of the whole segment made this piece 11.1 long
  // where it is 10, and 0.9 off the curve.
  Spline arch;
  arch.knots.append(new Knot(Point3d(0, 0, 0), Point3d(0, 0, 0), Point3d(0, 10, 0), KnotType::BezierCorner));
  arch.knots.append(new Knot(Point3d(10, 0, 0), Point3d(10, 10, 0), Point3d(10, 0, 0), KnotType::BezierCorner));
  arch.updateLength();
  expectPieceOnCurve(arch, 0.25, 0.75);

  std::mt19937 rng(61);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  randomsplines::forEachKind(rng, 5, [&](Spline& s, const Point3d&, bool closed) {
    // Within one segment, from a knot, across several, and on closed
    // splines through the seam.
    const double a = s.knots[1]->param, b = s.knots[2]->param;
    expectPieceOnCurve(s, a + 0.2 * (b - a), a + 0.7 * (b - a));
    expectPieceOnCurve(s, a, 0.5 * (1 + b));
    const double t0 = 0.6 * unit(rng), t1 = t0 + (1 - t0) * (0.1 + 0.9 * unit(rng));
    expectPieceOnCurve(s, t0, t1);
    if (closed) expectPieceOnCurve(s, t1, t0);
  });
}

TEST(SplineSplit, FlaggedKnotOpensClosedSpline) {
  Spline s;
  ogrref::makePolyline(s, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true);
  s.knots[2]->flags.set(16);
  EXPECT_EQ(s.splitAtFlaggedKnot(16, true), nullptr);
  EXPECT_FALSE(s.closed);
  ASSERT_EQ(s.count(), 5);
  EXPECT_TRUE(s.firstPoint() == Point3d(4, 4, 0));
  EXPECT_TRUE(s.lastPoint() == Point3d(4, 4, 0));
  EXPECT_NEAR(s.length, 16.0, 1e-9);
  EXPECT_FALSE(s.knots[0]->flags.test(16));
}

// An end of an open spline cuts nothing off: the bit goes, no one-knot
// spline is made.
TEST(SplineSplit, FlaggedEndKnotLeavesNoStub) {
  Shape shape;
  auto* s = new Spline();
  ogrref::makePolyline(*s, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  shape.addSpline(s);
  s->knots[3]->flags.set(16);
  s->knots[0]->flags.set(16);
  EXPECT_EQ(s->splitAtFlaggedKnot(16, true), nullptr);
  EXPECT_EQ(s->count(), 4);
  EXPECT_EQ(shape.size(), 1);
  EXPECT_FALSE(s->knots[3]->flags.test(16));
  EXPECT_FALSE(s->knots[0]->flags.test(16));

  // An inner knot without a shape to take the tail: the caller owns it.
  s->knots[1]->flags.set(16);
  std::unique_ptr<Spline> tail(s->splitAtFlaggedKnot(16, false));
  ASSERT_TRUE(tail);
  EXPECT_EQ(s->count(), 2);
  EXPECT_EQ(tail->count(), 3);
  EXPECT_EQ(shape.size(), 1);
}

TEST(SplineSplit, ShapeSplitsAtEveryFlaggedKnot) {
  Shape shape;
  auto* open = new Spline();
  ogrref::makePolyline(*open, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 1, 0}, {5, 0, 0}});
  auto* ring = new Spline();
  ogrref::makePolyline(*ring, {{0, 5, 0}, {4, 5, 0}, {4, 9, 0}, {0, 9, 0}}, true);
  shape.addSpline(open);
  shape.addSpline(ring);
  for (int i : {1, 3, 4, 5}) open->knots[i]->flags.set(8);
  for (int i : {1, 3}) ring->knots[i]->flags.set(8);
  const double before = open->length + ring->length;
  EXPECT_EQ(shape.splitAtFlaggedKnots(8), 2);
  // Open: cut at 1, 3 and 4 (ends only lose the bit); ring: opened at 1,
  // cut at 3.
  ASSERT_EQ(shape.size(), 6);
  double after = 0.0;
  for (Spline* s : shape) {
    EXPECT_GE(s->count(), 2);
    EXPECT_FALSE(s->closed);
    for (const Knot* k : s->knots) EXPECT_FALSE(k->flags.test(8));
    after += s->length;
  }
  EXPECT_NEAR(after, before, 1e-9);
}

TEST(SplineFillet, RightAngleCorner) {
  Spline s;
  ogrref::makePolyline(s, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  ASSERT_TRUE(s.filletCorner(2.0, 1, 2));
  ASSERT_EQ(s.count(), 5);
  EXPECT_TRUE(s.knots[1]->point.isEqual(Point3d(8, 0, 0), 1e-9));
  const Point3d mid = Point3d(8, 2, 0) + Point3d(std::sqrt(0.5), -std::sqrt(0.5), 0) * 2.0;
  EXPECT_TRUE(s.knots[2]->point.isEqual(mid, 1e-9));
  EXPECT_TRUE(s.knots[3]->point.isEqual(Point3d(10, 2, 0), 1e-9));
  const double h = 2.0 * (kPi / 2.0) / 6.0;
  EXPECT_NEAR((s.knots[1]->outVec - s.knots[1]->point).length(), h, 1e-9);
  EXPECT_NEAR((s.knots[2]->outVec - s.knots[2]->point).length(), h, 1e-9);
  EXPECT_NEAR((s.knots[2]->inVec - s.knots[2]->point).length(), h, 1e-9);
  EXPECT_NEAR((s.knots[3]->inVec - s.knots[3]->point).length(), h, 1e-9);
  // The legs keep their own handles: those of the shortened segments.
  EXPECT_TRUE(s.knots[1]->inVec.isEqual(Point3d(8.0 * 2.0 / 3.0, 0, 0), 1e-9) ||
              s.knots[1]->inVec.isEqual(Point3d(8.0 * 0.7, 0, 0), 1e-9));
  // The pieces follow the circle within what the 1/3-per-radian handles allow.
  EXPECT_LT(radialError(s, 1, 3, Point3d(8, 2, 0), 2.0), 2e-3 * 2.0);
  EXPECT_TRUE(s.knots[0]->point == Point3d(0, 0, 0));
  EXPECT_TRUE(s.knots[4]->point == Point3d(10, 10, 0));
}

TEST(SplineFillet, RefusedCorners) {
  Spline s;
  ogrref::makePolyline(s, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {20, 10, 0}, {30, 10, 0}});
  EXPECT_FALSE(s.filletCorner(2.0, 0, 2));   // no incoming segment
  EXPECT_FALSE(s.filletCorner(2.0, 3, 2));   // straight on
  EXPECT_FALSE(s.filletCorner(20.0, 1, 2));  // tangent points beyond the legs
  EXPECT_FALSE(s.filletCorner(2.0, 1, 0));   // no pieces
  EXPECT_EQ(s.count(), 5);
  EXPECT_TRUE(s.knots[1]->point == Point3d(10, 0, 0));
}

TEST(SplineFillet, FlaggedCornersOfSquare) {
  Spline s;
  ogrref::makePolyline(s, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true);
  s.setKnotFlags(2);
  EXPECT_EQ(s.filletFlaggedCorners(1.0, 2, 2), 12);
  for (const Knot* k : s.knots) EXPECT_FALSE(k->flags.test(2));
  ogrref::Geometry poly = ogrref::polygon(s, 128);
  EXPECT_NEAR(ogrref::area(poly.get()), 16.0 - 4.0 + kPi, 5e-3);
}

TEST(SplineOffset, StraightSpline) {
  Spline s, o;
  ogrref::makePolyline(s, {{0, 0, 0}, {10, 0, 0}});
  ASSERT_TRUE(s.offset(1.0, o, false, 0.001));
  ASSERT_EQ(o.count(), 2);
  EXPECT_TRUE(o.firstPoint().isEqual(Point3d(0, 1, 0), 1e-9));
  EXPECT_TRUE(o.lastPoint().isEqual(Point3d(10, 1, 0), 1e-9));
  Spline single, o2;
  single.appendPoint(Point3d(1, 1, 0));
  EXPECT_FALSE(single.offset(1.0, o2, false, 0.001));
}

// Radial deviation (relative) of a cubic arc piece of the given angle whose
// handles have the library's arc factor k per radian.
double handleFactorDeviation(double angle) {
  const double h = 0.3512779950446423 * angle;
  const BezierSegment b(Point3d(1, 0, 0), Point3d(1, h, 0),
                        Point3d(std::cos(angle) + h * std::sin(angle), std::sin(angle) - h * std::cos(angle), 0),
                        Point3d(std::cos(angle), std::sin(angle), 0));
  double worst = 0.0;
  for (int q = 0; q <= 1000; ++q) worst = std::max(worst, std::fabs(cubicAt(b, q / 1000.0).length() - 1.0));
  return worst;
}

// Arcs offset into concentric arcs: left of travel (inwards on a
// counter-clockwise circle) for positive distances.  The offset's handles
// come from a measured length ratio, so the pieces may stray a small multiple
// of what the arc handle factor itself allows.
TEST(SplineOffset, ArcsStayConcentric) {
  const Point3d c(3, -2, 0);
  const double r = 10.0;
  for (int pieces : {4, 8}) {
    for (double d : {2.0, -3.0}) {
      SCOPED_TRACE(pieces);
      SCOPED_TRACE(d);
      Spline circle, o;
      ogrref::makeCircle(circle, c, r, pieces);
      const double bound = 2.5 * handleFactorDeviation(2.0 * kPi / pieces);
      ASSERT_TRUE(circle.offset(d, o, false, 0.001));
      ASSERT_EQ(o.count(), pieces);
      EXPECT_LT(radialError(o, 0, pieces, c, r - d) / (r - d), bound);
      for (const Knot* k : o.knots) EXPECT_NEAR((k->point - c).length(), r - d, 1e-9);

      // An open arc of three quarters.
      Spline arc, oa;
      ogrref::makeCircle(arc, c, r, pieces);
      arc.closed = false;
      arc.updateLength();
      ASSERT_TRUE(arc.offset(d, oa, false, 0.001));
      EXPECT_LT(radialError(oa, 0, pieces - 1, c, r - d) / (r - d), bound);
    }
  }
}

}  // namespace

namespace {

// Splines without a segment: every operation refuses, none crashes.
TEST(SplineSplit, DegenerateSplinesAreRefused) {
  for (int knots : {0, 1}) {
    SCOPED_TRACE(knots);
    Spline s, other, tail;
    if (knots) s.appendPoint(Point3d(1, 2, 0));
    ogrref::makePolyline(other, {{0, 0, 0}, {4, 4, 0}});
    EXPECT_TRUE(s.intersect(other, true, 0.001).isEmpty());
    EXPECT_TRUE(other.intersect(s, true, 0.001).isEmpty());
    EXPECT_TRUE(s.intersect(s, true, 0.001).isEmpty());
    EXPECT_FALSE(s.splitAt(0.5, tail));
    EXPECT_EQ(s.splitAtFlaggedKnot(~0, true), nullptr);
    EXPECT_FALSE(s.filletCorner(1.0, 0, 2));
    EXPECT_FALSE(s.offset(1.0, tail, false, 0.001));
    EXPECT_FALSE(s.intersectArea(other, 0.001));
    EXPECT_EQ(s.count(), knots);
    EXPECT_EQ(other.count(), 2);
  }
}

}  // namespace
