// Crossings of segments and splines, checked against OGR/GEOS on the same
// curves sampled densely.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "spline/Arc.h"
#include "spline/BezierSegment.h"
#include "spline/Intersection.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"
#include "tests/common/Angles.h"

namespace {

using wqtest::kPi;

// Every reported point has an OGR crossing within tol and the counts agree.
void expectSameCrossings(const IntersectionList& list, const Spline& a, const std::vector<Point3d>& reference,
                         double tol) {
  ASSERT_EQ(list.size(), int(reference.size()));
  for (const Intersection* r : list) {
    const Point3d world = a.transform().map(r->point);
    EXPECT_LT(ogrref::nearest(world, reference), tol) << world.x << " " << world.y;
  }
}

bool sameBits(const Spline& a, const Spline& b) {
  if (a.count() != b.count()) return false;
  for (int i = 0; i < a.count(); ++i) {
    const Knot& x = *a.knots[i];
    const Knot& y = *b.knots[i];
    if (std::memcmp(&x.point, &y.point, sizeof(Point3d)) || std::memcmp(&x.inVec, &y.inVec, sizeof(Point3d)) ||
        std::memcmp(&x.outVec, &y.outVec, sizeof(Point3d)))
      return false;
  }
  return true;
}

TEST(SplineIntersect, StraightSplinesCrossOnceAndGainKnots) {
  Spline a, b;
  ogrref::makePolyline(a, {{0, 0, 0}, {10, 0, 0}});
  ogrref::makePolyline(b, {{3, -2, 0}, {3, 6, 0}});
  {
    const IntersectionList l = a.intersect(b, false, 0.001);
    ASSERT_EQ(l.size(), 1);
    EXPECT_NEAR(l[0]->tA, 0.3, 1e-12);
    EXPECT_NEAR(l[0]->tB, 0.25, 1e-12);
    expectSameCrossings(l, a, ogrref::crossings(a, b), 1e-9 * ogrref::size(a));
    EXPECT_EQ(a.count(), 2);
    EXPECT_EQ(b.count(), 2);
  }
  const IntersectionList l = a.intersect(b, true, 0.001);
  ASSERT_EQ(l.size(), 1);
  ASSERT_EQ(a.count(), 3);
  ASSERT_EQ(b.count(), 3);
  EXPECT_EQ(l[0]->indexA, 1);
  EXPECT_EQ(l[0]->indexB, 1);
  EXPECT_TRUE(a.knots[1]->point.isEqual(Point3d(3, 0, 0), 1e-12));
  EXPECT_TRUE(b.knots[1]->point.isEqual(Point3d(3, 0, 0), 1e-12));
  EXPECT_TRUE(a.knots[1]->flags.test(8));
  EXPECT_DOUBLE_EQ(l[0]->tA, a.knots[1]->param);
  EXPECT_DOUBLE_EQ(l[0]->tB, b.knots[1]->param);
}

// Straight zigzags with many crossings: every crossing found once, at the
// point OGR computes.
TEST(SplineIntersect, PolylinesMatchOgr) {
  Spline a, b;
  std::vector<Point3d> pa, pb;
  for (int i = 0; i <= 20; ++i) pa.push_back(Point3d(i, (i % 2) ? 3.0 : -1.0, 0.0));
  for (int i = 0; i <= 13; ++i) pb.push_back(Point3d(i * 1.5 + 0.2, (i % 2) ? 2.5 : 0.3, 0.0));
  ogrref::makePolyline(a, pa);
  ogrref::makePolyline(b, pb);
  const std::vector<Point3d> ref = ogrref::crossings(a, b, 1);
  ASSERT_GT(ref.size(), 10u);
  expectSameCrossings(a.intersect(b, false, 0.001), a, ref, 1e-9 * ogrref::size(a));
}

// Curved splines at the scale of real outlines (hundreds of units): two
// circles through the arc route, a wave against a circle and against
// another wave through the flattened route.
TEST(SplineIntersect, CurvesMatchOgr) {
  const double S = 100.0;
  Spline wave, wave2, circle, circle2;
  ogrref::makeWave(wave, -6 * S, 6 * S, 13, 2.0 * S, 1.0 / S, 0.3, 0.0);
  ogrref::makeWave(wave2, -6 * S, 6 * S, 9, 1.5 * S, 0.7 / S, 2.0, 0.4 * S);
  ogrref::makeCircle(circle, Point3d(0.5, 0.2, 0) * S, 3.0 * S, 8);
  ogrref::makeCircle(circle2, Point3d(2.5, 1.0, 0) * S, 2.0 * S, 8, 0.2);
  struct Case {
    const char* name;
    Spline* a;
    Spline* b;
    double tolerance;
  };
  for (const Case& c : {Case{"circles, arc route", &circle, &circle2, 0.001},
                        Case{"wave and circle", &wave, &circle, 1e-7}, Case{"waves", &wave, &wave2, 1e-7}}) {
    SCOPED_TRACE(c.name);
    const std::vector<Point3d> ref = ogrref::crossings(*c.a, *c.b, 512);
    ASSERT_GE(ref.size(), 2u);
    expectSameCrossings(c.a->intersect(*c.b, false, c.tolerance), *c.a, ref, 1e-4 * ogrref::size(*c.a));
  }
}

// Every crossing reported lies within the tolerance of both curves, and
// every crossing OGR finds on dense samples of them has one reported there,
// at tolerances from 0.001 to 10, near the origin and at map coordinates,
// at drawing scale and a thousand times larger.  (Fitted arcs that stray
// from their segments put crossings 0.27 off at drawing scale and 270 m off
// at the larger one.)
TEST(SplineIntersect, CrossingsLieOnBothCurvesAtEveryTolerance) {
  struct Pair {
    const char* name;
    std::function<void(Spline&, Spline&, double)> make;
  };
  const std::vector<Pair> pairs = {
      {"wave and circle",
       [](Spline& a, Spline& b, double S) {
         ogrref::makeWave(a, 0, 300 * S, 13, 20 * S, 0.05 / S, 0.7, 0.0);
         ogrref::makeCircle(b, Point3d(150, 0, 0) * S, 60 * S, 4, 0.3);
       }},
      {"circles",
       [](Spline& a, Spline& b, double S) {
         ogrref::makeCircle(a, Point3d(0, 0, 0), 50 * S, 8);
         ogrref::makeCircle(b, Point3d(70, 20, 0) * S, 30 * S, 4, 0.2);
       }}};
  for (const Pair& pair : pairs) {
    for (double S : {1.0, 1000.0}) {
      for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0)}) {
        Spline a, b;
        pair.make(a, b, S);
        Transform move(1);
        move.Row3 = offset;
        for (Spline* s : {&a, &b}) {
          s->transformKnots(move);
          s->updateLength();
        }
        // OGR's crossings of 2048 samples a segment stray by up to about
        // 1e-7 of the drawing's size.
        const std::vector<Point3d> ref = ogrref::crossings(a, b, 2048);
        ASSERT_GE(ref.size(), 2u);
        for (double tolerance : {0.001, 0.01, 0.1, 1.0, 10.0}) {
          SCOPED_TRACE(testing::Message() << pair.name << " scale " << S << " at " << offset.x << " tolerance "
                                          << tolerance);
          Spline x(a), y(b);
          const IntersectionList found = x.intersect(y, false, tolerance);
          for (const Intersection* r : found) {
            EXPECT_LE(ogrref::curveDistance(a, r->point, true), tolerance) << r->point.x << " " << r->point.y;
            EXPECT_LE(ogrref::curveDistance(b, r->point, true), tolerance) << r->point.x << " " << r->point.y;
          }
          for (const Point3d& p : ref) {
            double nearest = INFINITY;
            for (const Intersection* r : found) nearest = std::min(nearest, std::hypot(r->point.x - p.x, r->point.y - p.y));
            EXPECT_LE(nearest, tolerance + 1e-7 * 300 * S) << p.x << " " << p.y;
          }
          // Knots put in at the crossings leave both curves where they were:
          // a record's length must place its knot where its point lies.
          Spline xk(a), yk(b);
          xk.intersect(yk, true, tolerance);
          for (const auto& [was, now] : {std::make_pair(&a, &xk), std::make_pair(&b, &yk)}) {
            const int segments = now->segmentCount();
            double worst = 0.0;
            for (int i = 0; i < segments; ++i) {
              const BezierSegment seg = now->segment(i, (i + 1) % now->count(), true);
              for (double t : {0.0, 0.25, 0.5, 0.75}) worst = std::max(worst, ogrref::curveDistance(*was, seg.pointAt(t), true));
            }
            EXPECT_LE(worst, tolerance) << (was == &a ? "first" : "second") << " curve moved";
          }
        }
      }
    }
  }
}

// The box pre-checks and the grid of segments change nothing: the search
// gives bit for bit what a walk over every segment pair gives.
TEST(SplineIntersect, SameAsEveryPairWalk) {
  struct Case {
    double tolerance;
    bool self;
  };
  for (const Case& c : {Case{0.001, false}, Case{1e-7, false}, Case{0.001, true}}) {
    Spline a, b;
    ogrref::makeWave(a, 0.0, 2000.0, 150, 40.0, 0.02, 0.0, 0.0);
    ogrref::makeWave(b, 0.0, 2000.0, 120, 25.0, 0.0093, 1.0, 5.0);
    if (c.self) {
      // A closed loop: out along one wave and back along the other.
      b.reverse();
      for (int k = 1; k + 1 < b.count(); ++k) a.insertKnot(new Knot(*b.knots[k]), -1);
      a.closed = true;
      a.updateLength();
    }
    Spline& other = c.self ? a : b;
    IntersectionList expected;
    a.updateLength();
    other.updateLength();
    const int segA = a.segmentCount(), segB = other.segmentCount();
    for (int i = 0; i < segA; ++i) {
      for (int j = c.self ? i + 2 : 0; j < segB; ++j) {
        if (c.self && a.closed && i == 0 && j == segB - 1) continue;
        IntersectionList d;
        if (!a.segment(i, (i + 1) % a.count(), true)
                 .intersect(other.segment(j, (j + 1) % other.count(), true), d, c.tolerance))
          continue;
        for (Intersection* r : d) {
          r->tA = (a.knots[i]->distance + r->lengthA) / a.length;
          r->tB = (other.knots[j]->distance + r->lengthB) / other.length;
          expected.addUnique(*r, c.tolerance);
        }
      }
    }
    const IntersectionList got = a.intersect(other, false, c.tolerance);
    ASSERT_GT(expected.size(), 3);
    ASSERT_EQ(got.size(), expected.size());
    for (int k = 0; k < got.size(); ++k) {
      EXPECT_EQ(std::memcmp(&got[k]->point, &expected[k]->point, sizeof(Point3d)), 0) << k;
      EXPECT_EQ(got[k]->tA, expected[k]->tA);
      EXPECT_EQ(got[k]->tB, expected[k]->tB);
    }
  }
}

// The other spline keeps its own frame: repeated searches leave its knots
// bit for bit, and inserted knots land on the crossing in world space.
TEST(SplineIntersect, OtherSplineStaysInItsFrame) {
  Spline a, b;
  ogrref::makeWave(a, -500, 500, 7, 100.0, 0.01, 0.0, 0.0);
  a.transform().rotateZ(0.3);
  a.transform().Row3 = Point3d(125, -50, 0.0);
  ogrref::makeCircle(b, Point3d(0, 0, 0), 100.0, 5);
  Transform tb;
  tb.scale(2.5, 1.7, 1.0);
  tb.rotateZ(1.1);
  tb.Row3 = Point3d(30, 10, 0.0);
  b.assignTransform(tb);
  Spline original;
  original.closed = true;
  for (const Knot* k : b.knots) original.insertKnot(new Knot(*k), -1);

  const std::vector<Point3d> ref = ogrref::crossings(a, b, 512);
  ASSERT_GE(ref.size(), 2u);
  for (int i = 0; i < 30; ++i) a.intersect(b, false, 0.001);
  EXPECT_TRUE(sameBits(b, original));
  EXPECT_TRUE(b.transform().Row0 == tb.Row0 && b.transform().Row3 == tb.Row3);

  const IntersectionList l = a.intersect(b, true, 0.001);
  expectSameCrossings(l, a, ref, 1e-4 * ogrref::size(a));
  ASSERT_EQ(b.count(), original.count() + int(ref.size()));
  for (const Intersection* r : l) {
    ASSERT_GE(r->indexB, 0);
    const Point3d worldB = b.transform().map(b.knots[r->indexB]->point);
    const Point3d worldA = a.transform().map(a.knots[r->indexA]->point);
    EXPECT_TRUE(worldB.isEqual(worldA, 1e-9 * ogrref::size(a), true));
  }
  // Knots that were not touched by an insertion are exactly as before.
  int kept = 0;
  for (const Knot* k : original.knots)
    for (const Knot* n : b.knots) kept += std::memcmp(&k->point, &n->point, sizeof(Point3d)) == 0;
  EXPECT_EQ(kept, original.count());
}

TEST(SplineIntersect, SingularFrameGivesNothingAndChangesNothing) {
  Spline a, b;
  ogrref::makePolyline(a, {{0, 0, 0}, {10, 0, 0}});
  ogrref::makePolyline(b, {{3, -2, 0}, {3, 6, 0}});
  Spline before;
  ogrref::makePolyline(before, {{3, -2, 0}, {3, 6, 0}});
  a.assignTransform(Transform(0));
  EXPECT_TRUE(a.intersect(b, true, 0.001).isEmpty());
  EXPECT_TRUE(sameBits(b, before));
  EXPECT_EQ(a.count(), 2);
}

TEST(SplineIntersect, Flag64KeepsKnots) {
  Spline a, b;
  ogrref::makePolyline(a, {{0, 0, 0}, {10, 0, 0}});
  ogrref::makePolyline(b, {{3, -2, 0}, {3, 6, 0}});
  b.flags.set(64);
  const IntersectionList l = a.intersect(b, true, 0.001);
  ASSERT_EQ(l.size(), 1);
  EXPECT_EQ(a.count(), 3);
  EXPECT_EQ(b.count(), 2);
  EXPECT_EQ(l[0]->indexB, -1);
}

// A crossing through a shared knot of two segments is one crossing.
TEST(SplineIntersect, CrossingAtKnotReportedOnce) {
  Spline a, b;
  ogrref::makePolyline(a, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}});
  ogrref::makePolyline(b, {{5, -3, 0}, {5, 3, 0}});
  const IntersectionList l = a.intersect(b, true, 0.001);
  ASSERT_EQ(l.size(), 1);
  EXPECT_EQ(a.count(), 3);
  EXPECT_EQ(l[0]->indexA, 1);
}

TEST(SplineIntersect, ClosedCurveDoesNotCrossItselfAtItsKnots) {
  for (int n : {3, 4, 8}) {
    Spline circle;
    ogrref::makeCircle(circle, Point3d(1, 2, 0), 4.0, n);
    EXPECT_TRUE(circle.intersect(circle, true, 0.001).isEmpty()) << n;
    EXPECT_EQ(circle.count(), n);
    Spline square;
    ogrref::makePolyline(square, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true);
    EXPECT_TRUE(square.intersect(square, true, 0.001).isEmpty());
  }
}

// A closed figure with two self-crossings: both passes insert knots into the
// one spline and every record still names knots at its point.
TEST(SplineIntersect, SelfCrossingsKeepIndicesRight) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "open");
    Spline s;
    ogrref::makePolyline(s, {{0, 0, 0}, {10, 0, 0}, {10, 4, 0}, {3, 4, 0}, {3, -3, 0}, {7, -3, 0}, {7, 6, 0}},
                         closed);
    const std::vector<Point3d> ref = ogrref::selfCrossings(s, 1);
    ASSERT_GE(ref.size(), 2u);
    const IntersectionList l = s.intersect(s, true, 0.001);
    expectSameCrossings(l, s, ref, 1e-9 * ogrref::size(s));
    EXPECT_EQ(s.count(), 7 + 2 * int(ref.size()));
    for (const Intersection* r : l) {
      ASSERT_GE(r->indexA, 0);
      ASSERT_GE(r->indexB, 0);
      EXPECT_NE(r->indexA, r->indexB);
      EXPECT_TRUE(s.knots[r->indexA]->point.isEqual(r->point, 1e-9)) << r->indexA;
      EXPECT_TRUE(s.knots[r->indexB]->point.isEqual(r->point, 1e-9)) << r->indexB;
    }
  }
}

TEST(SplineIntersect, SegmentRoutes) {
  // Straight segments have no arc: the flattened route finds the crossing.
  const BezierSegment h(Point3d(0, 0, 0), Point3d(0, 0, 0), Point3d(4, 0, 0), Point3d(4, 0, 0));
  const BezierSegment v(Point3d(1, -1, 0), Point3d(1, -1, 0), Point3d(1, 3, 0), Point3d(1, 3, 0));
  EXPECT_FALSE(h.arcThrough().isValid());
  IntersectionList l;
  EXPECT_TRUE(h.intersect(v, l, 0.001));
  ASSERT_EQ(l.size(), 1);
  EXPECT_TRUE(l[0]->point.isEqual(Point3d(1, 0, 0), 1e-12));
  EXPECT_NEAR(l[0]->tA, 0.25, 1e-12);
  EXPECT_NEAR(l[0]->tB, 0.25, 1e-12);

  // Quarter circles of radius 1 about (0,0) and (1,0): the arc route, with
  // the crossing at (0.5, sqrt(3)/2).
  const double k = 4.0 / 3.0 * std::tan(kPi / 8.0);
  const BezierSegment q1(Point3d(1, 0, 0), Point3d(1, k, 0), Point3d(k, 1, 0), Point3d(0, 1, 0));
  const BezierSegment q2(Point3d(0, 0, 0), Point3d(0, k, 0), Point3d(1 - k, 1, 0), Point3d(1, 1, 0));
  EXPECT_TRUE(q1.fitsArc(q1.arcThrough(), 0.001));
  IntersectionList c;
  EXPECT_TRUE(q1.intersect(q2, c, 0.001));
  ASSERT_EQ(c.size(), 1);
  EXPECT_TRUE(c[0]->point.isEqual(Point3d(0.5, std::sqrt(3.0) / 2.0, 0), 1e-3));
  IntersectionList flat;
  EXPECT_TRUE(q1.intersectFlattened(q2, flat, kPi / 180.0, 1e-9));
  ASSERT_EQ(flat.size(), 1);
  EXPECT_TRUE(flat[0]->point.isEqual(c[0]->point, 1e-3));
  IntersectionList sampled;
  EXPECT_TRUE(q1.intersectSampled(q2, sampled, 64, 1e-9));
  ASSERT_EQ(sampled.size(), 1);
  EXPECT_TRUE(sampled[0]->point.isEqual(c[0]->point, 1e-3));

  // Touching ends on the arc route: q2 rotated to begin on q1.
  const BezierSegment q3(Point3d(0, 1, 0), Point3d(-k, 1, 0), Point3d(-1, k, 0), Point3d(-1, 0, 0));
  IntersectionList touch;
  EXPECT_TRUE(q1.intersect(q3, touch, 0.001));
  ASSERT_GE(touch.size(), 1);
  EXPECT_TRUE(touch[0]->point.isEqual(Point3d(0, 1, 0), 1e-6));
}

TEST(SplineIntersect, PlaneCrossings) {
  const BezierSegment s(Point3d(0, 0, 0), Point3d(2, 4, 0), Point3d(8, 4, 0), Point3d(10, 0, 0));
  IntersectionList l;
  EXPECT_TRUE(s.intersectPlane(Line3d(Point3d(3.3, 0, 0), Point3d(1, 0, 0)), l, kPi / 180.0));
  ASSERT_EQ(l.size(), 1);
  EXPECT_NEAR(l[0]->point.x, 3.3, 1e-9);
  EXPECT_GT(l[0]->tA, 0.2);
  EXPECT_LT(l[0]->tA, 0.4);
  EXPECT_NEAR(l[0]->tA + l[0]->tB, 1.0, 1e-12);
  IntersectionList none;
  EXPECT_FALSE(s.intersectPlane(Line3d(Point3d(20, 0, 0), Point3d(1, 0, 0)), none, kPi / 180.0));
}

TEST(SplineIntersect, RenumberAndNeighbouringCrossings) {
  Spline a, b;
  ogrref::makePolyline(a, {{0, 0, 0}, {10, 0, 0}});
  ogrref::makePolyline(b, {{2, -1, 0}, {2, 1, 0}, {6, 1, 0}, {6, -1, 0}});
  IntersectionList l = a.intersect(b, true, 0.001);
  ASSERT_EQ(l.size(), 2);
  ASSERT_EQ(a.count(), 4);
  // Cyclic over the knots, the start knot itself excluded.
  EXPECT_EQ(a.nextIntersection(1, l, false), 1);
  EXPECT_EQ(a.nextIntersection(2, l, false), 0);
  EXPECT_EQ(a.previousIntersection(2, l, false), 0);
  EXPECT_EQ(a.previousIntersection(1, l, false), 1);
  EXPECT_EQ(a.nextIntersection(0, IntersectionList(), false), -1);

  a.reverse();
  l.renumber(a, false);
  EXPECT_EQ(l[0]->indexA, 1);
  EXPECT_EQ(l[1]->indexA, 2);
  EXPECT_TRUE(l[0]->point.isEqual(Point3d(6, 0, 0), 1e-9));
  EXPECT_NEAR(l[0]->tA, 0.4, 1e-9);
  EXPECT_NEAR(l[1]->lengthA, 8.0, 1e-9);
}

}  // namespace
