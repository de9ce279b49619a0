// Crossings of segments and splines, checked against OGR/GEOS on the same
// curves sampled densely.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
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

// The pair: four corner knots with independent handles (whose
// segments loop) crossed by four smooth ones.
void loopingPair(Spline& a, Spline& b, double S) {
  const double ka[4][6] = {{14.496097879473561, -9.2640664745626182, 11.650676544508631, -11.704163770326339,
                            22.084220598187208, -16.803994774788752},
                           {20.098477405745108, -1.9076038095054706, 24.564235520879794, 7.9295534925206042,
                            24.973769259697491, 2.781440268827307},
                           {27.802791841404236, -10.506607473129328, 34.021301898071712, -15.950068787010721,
                            25.888920266724078, -17.081155056442547},
                           {33.237298452127227, -16.683055925266466, 26.413355798861673, -26.318423421997462,
                            39.291171551220103, -11.229547573938506}};
  const double kb[4][6] = {{18.348038054545778, -11.291758498149587, 14.158324641184528, -8.1715285270680162,
                            22.537751467907029, -14.411988469231158},
                           {32.415888650544751, -3.1227329393122467, 35.519927376386633, -5.5053866860639022,
                            29.311849924702869, -0.74007919256059118},
                           {20.377642192474191, -8.9074403868119951, 17.622825754563337, -5.4039185317735727,
                            23.132458630385045, -12.410962241850417},
                           {26.997105453646562, -15.997205083646131, 29.533163754258517, -13.082724394358983,
                            24.461047153034606, -18.911685772933279}};
  for (const auto& k : ka)
    a.insertKnot(new Knot(Point3d(k[0], k[1], 0) * S, Point3d(k[2], k[3], 0) * S, Point3d(k[4], k[5], 0) * S,
                          KnotType::BezierCorner),
                 -1);
  for (const auto& k : kb)
    b.insertKnot(new Knot(Point3d(k[0], k[1], 0) * S, Point3d(k[2], k[3], 0) * S, Point3d(k[4], k[5], 0) * S,
                          KnotType::Smooth),
                 -1);
}

// Random pairs of the same kind: handles up to twice the knots' spacing,
// which makes loops, cusps and S-bends.
void randomLoopingPair(unsigned seed, Spline& a, Spline& b, double S) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (Spline* s : {&a, &b}) {
    for (int i = 0; i < 5; ++i) {
      const Point3d p = Point3d(unit(rng), unit(rng), 0) * (20 * S);
      const Point3d in = p + Point3d(unit(rng), unit(rng), 0) * (30 * S);
      const Point3d out = s == &a ? p + Point3d(unit(rng), unit(rng), 0) * (30 * S) : p + (p - in) * (0.3 + std::fabs(unit(rng)));
      s->insertKnot(new Knot(p, in, out, s == &a ? KnotType::BezierCorner : KnotType::Smooth), -1);
    }
  }
}

// Every crossing reported lies within the tolerance of both curves, and
// every crossing OGR finds on dense samples of them has one reported within
// the tolerance (in x and y, the nearness that keeps crossings once), at
// tolerances from 0.001 to 10, near the origin and at map coordinates, at
// drawing scale and a thousand times larger: curves along circles and
// waves, and curves that loop.  (Fitted arcs that stray from their
// segments put crossings 0.27 off at drawing scale and 270 m off at the
// larger one; flattenings by the turn between the ends cut loops short.)
TEST(SplineIntersect, CrossingsLieOnBothCurvesAtEveryTolerance) {
  struct Pair {
    std::string name;
    std::function<void(Spline&, Spline&, double)> make;
  };
  std::vector<Pair> pairs = {
      {"wave and circle",
       [](Spline& a, Spline& b, double S) {
         ogrref::makeWave(a, 0, 300 * S, 13, 20 * S, 0.05 / S, 0.7, 0.0);
         ogrref::makeCircle(b, Point3d(150, 0, 0) * S, 60 * S, 4, 0.3);
       }},
      {"circles",
       [](Spline& a, Spline& b, double S) {
         ogrref::makeCircle(a, Point3d(0, 0, 0), 50 * S, 8);
         ogrref::makeCircle(b, Point3d(70, 20, 0) * S, 30 * S, 4, 0.2);
       }},
      {"looping corner knots and smooth ones", loopingPair}};
  for (unsigned seed = 1; seed <= 4; ++seed)
    pairs.push_back({"random looping pair " + std::to_string(seed),
                     [seed](Spline& a, Spline& b, double S) { randomLoopingPair(seed, a, b, S); }});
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
        // OGR's crossings of 4096 samples a segment stray by up to about
        // 1e-7 of the drawing's size.
        const std::vector<Point3d> ref = ogrref::crossings(a, b, 4096);
        ASSERT_GE(ref.size(), 1u);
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
            for (const Intersection* r : found)
              nearest = std::min(nearest, std::max(std::fabs(r->point.x - p.x), std::fabs(r->point.y - p.y)));
            EXPECT_LE(nearest, tolerance + 1e-7 * ogrref::size(a)) << p.x << " " << p.y;
          }
          // Knots put in at the crossings leave both curves where they were:
          // a record's length must place its knot where its point lies.
          // (The cubics themselves: pointAt takes a piece short enough to
          // pass the millimetre line tests for its chord.)
          if (tolerance != 0.001 && tolerance != 10.0) continue;
          Spline xk(a), yk(b);
          xk.intersect(yk, true, tolerance);
          for (const auto& [was, now] : {std::make_pair(&a, &xk), std::make_pair(&b, &yk)}) {
            double worst = 0.0;
            for (const Point3d& p : ogrref::samplePoints(*now, 4, false))
              worst = std::max(worst, ogrref::curveDistance(*was, p, true));
            EXPECT_LE(worst, tolerance) << (was == &a ? "first" : "second") << " curve moved";
          }
        }
      }
    }
  }
}

// Two polylines whose middle vertices lie 1.2 mm apart cross between them,
// within the tolerance of a vertex of each: the crossing is found once,
// where OGR finds it, at the map offset and moved to the origin.  Random
// polylines with vertices a little off each other's (a millimetre and a
// hundredth of one, beyond the rounding that makes them one place) lose
// none of the crossings OGR finds either.
TEST(SplineIntersect, CrossingBesideCloseVertices) {
  const std::vector<Point3d> pa = {{512178.01339229272, 5235519.7356645195, 0},
                                   {512169.74814702844, 5235557.5563596897, 0},
                                   {512162.61746448139, 5235588.3641492194, 0}};
  const std::vector<Point3d> pb = {{512165.8068367918, 5235589.0332037229, 0},
                                   {512169.7483505244, 5235557.5552149555, 0},
                                   {512175.06484254653, 5235518.9760910142, 0}};
  for (const Point3d& shift : {Point3d(0, 0, 0), Point3d(-512170, -5235550, 0)}) {
    std::vector<Point3d> qa, qb;
    for (const Point3d& p : pa) qa.push_back(p + shift);
    for (const Point3d& p : pb) qb.push_back(p + shift);
    Spline a, b;
    ogrref::makePolyline(a, qa);
    ogrref::makePolyline(b, qb);
    const std::vector<Point3d> ref = ogrref::crossings(a, b, 1);
    ASSERT_EQ(ref.size(), 1u);
    for (double tolerance : {0.0001, 0.001, 0.01}) {
      SCOPED_TRACE(testing::Message() << "shift " << shift.x << " tolerance " << tolerance);
      expectSameCrossings(a.intersect(b, false, tolerance), a, ref, 1e-9 * (1.0 + std::fabs(qa[0].y)));
    }
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (double apart : {1e-3, 1e-5}) {
    for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
      for (int round = 0; round < 5; ++round) {
        std::vector<Point3d> qa, qb;
        for (int i = 0; i < 12; ++i) qa.push_back(offset + Point3d(unit(rng), unit(rng), 0) * 20.0);
        for (int i = 0; i < 12; ++i)
          qb.push_back(i % 2 ? offset + Point3d(unit(rng), unit(rng), 0) * 20.0
                             : qa[size_t(i)] + Point3d(unit(rng), unit(rng), 0) * apart);
        Spline a, b;
        ogrref::makePolyline(a, qa);
        ogrref::makePolyline(b, qb);
        const std::vector<Point3d> ref = ogrref::crossings(a, b, 1);
        SCOPED_TRACE(testing::Message() << "apart " << apart << " at " << offset.x << " round " << round);
        expectSameCrossings(a.intersect(b, false, 1e-9), a, ref, 1e-9 * (1.0 + std::fabs(offset.y)));
      }
    }
  }
}

// Curves that lie on each other cross only where they part: the same circle
// with knots elsewhere gives none, a polyline that runs along another for a
// stretch gives the stretch's ends (where OGR's overlap ends too).
TEST(SplineIntersect, SharedStretchesCrossWhereTheyPart) {
  for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
    SCOPED_TRACE(offset.x);
    Spline circle, resplit;
    ogrref::makeCircle(circle, offset, 100.0, 8);
    ogrref::makeCircle(resplit, offset, 100.0, 8);
    for (double t : {0.03, 0.31, 0.52, 0.77}) resplit.insertKnotAt(t, 0.001);
    EXPECT_TRUE(circle.intersect(resplit, false, 0.001).isEmpty());
    Spline a, b;
    ogrref::makePolyline(a, {offset, offset + Point3d(10, 0, 0)});
    ogrref::makePolyline(b, {offset + Point3d(3, -2, 0), offset + Point3d(3, 0, 0), offset + Point3d(5, 0, 0),
                             offset + Point3d(7, 0, 0), offset + Point3d(7, 2, 0)});
    const std::vector<Point3d> ends = {offset + Point3d(3, 0, 0), offset + Point3d(7, 0, 0)};
    expectSameCrossings(a.intersect(b, false, 0.001), a, ends, 1e-9 * (1.0 + offset.y));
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

TEST(SplineIntersect, SegmentCrossings) {
  // Straight segments cross where their chords do, at the length fractions.
  const BezierSegment h(Point3d(0, 0, 0), Point3d(0, 0, 0), Point3d(4, 0, 0), Point3d(4, 0, 0));
  const BezierSegment v(Point3d(1, -1, 0), Point3d(1, -1, 0), Point3d(1, 3, 0), Point3d(1, 3, 0));
  IntersectionList l;
  EXPECT_TRUE(h.intersect(v, l, 0.001));
  ASSERT_EQ(l.size(), 1);
  EXPECT_TRUE(l[0]->point.isEqual(Point3d(1, 0, 0), 1e-12));
  EXPECT_NEAR(l[0]->tA, 0.25, 1e-12);
  EXPECT_NEAR(l[0]->tB, 0.25, 1e-12);

  // Quarter circles of radius 1 about (0,0) and (1,0) cross near
  // (0.5, sqrt(3)/2), on both cubics; the flattened and sampled searches
  // find the same crossing to their own precision.
  const double k = 4.0 / 3.0 * std::tan(kPi / 8.0);
  const BezierSegment q1(Point3d(1, 0, 0), Point3d(1, k, 0), Point3d(k, 1, 0), Point3d(0, 1, 0));
  const BezierSegment q2(Point3d(0, 0, 0), Point3d(0, k, 0), Point3d(1 - k, 1, 0), Point3d(1, 1, 0));
  IntersectionList c;
  EXPECT_TRUE(q1.intersect(q2, c, 0.001));
  ASSERT_EQ(c.size(), 1);
  EXPECT_TRUE(c[0]->point.isEqual(Point3d(0.5, std::sqrt(3.0) / 2.0, 0), 1e-3));
  EXPECT_LT(ogrref::curveDistance(ogrref::oneSegment(q1), c[0]->point), 1e-12);
  EXPECT_LT(ogrref::curveDistance(ogrref::oneSegment(q2), c[0]->point), 1e-12);
  IntersectionList flat;
  EXPECT_TRUE(q1.intersectFlattened(q2, flat, kPi / 180.0, 1e-9));
  ASSERT_EQ(flat.size(), 1);
  EXPECT_TRUE(flat[0]->point.isEqual(c[0]->point, 1e-3));
  IntersectionList sampled;
  EXPECT_TRUE(q1.intersectSampled(q2, sampled, 64, 1e-9));
  ASSERT_EQ(sampled.size(), 1);
  EXPECT_TRUE(sampled[0]->point.isEqual(c[0]->point, 1e-3));

  // Ends: meeting end to end is no crossing; an end on the other curve, or
  // short of it by no more than the tolerance and heading for it, touches
  // it there; an end short of it heading elsewhere does not.
  const BezierSegment q3(Point3d(0, 1, 0), Point3d(-k, 1, 0), Point3d(-1, k, 0), Point3d(-1, 0, 0));
  const Point3d onQ1 = q1.pointAt(0.5);
  const Point3d out = onQ1.normalized();  // away from the centre, across q1
  struct End {
    const char* name;
    BezierSegment other;
    double tolerance;
    bool touches;
  };
  const End ends[] = {
      {"end to end", q3, 0.001, false},
      {"end on the curve", BezierSegment(onQ1, onQ1 + out, onQ1 + out * 2.0, onQ1 + out * 3.0), 0.001, true},
      {"end short by half the tolerance",
       BezierSegment(onQ1 + out * 3.0, onQ1 + out * 2.0, onQ1 + out, onQ1 + out * 0.0005), 0.001, true},
      {"end short by twice the tolerance",
       BezierSegment(onQ1 + out * 3.0, onQ1 + out * 2.0, onQ1 + out, onQ1 + out * 0.002), 0.001, false},
      {"end short, heading along the curve",
       BezierSegment(onQ1 + out * 0.0005 + Point3d(-out.y, out.x, 0) * 3.0,
                     onQ1 + out * 0.0005 + Point3d(-out.y, out.x, 0) * 2.0,
                     onQ1 + out * 0.0005 + Point3d(-out.y, out.x, 0), onQ1 + out * 0.0005),
       0.001, false},
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.name);
    IntersectionList t;
    EXPECT_EQ(q1.intersect(e.other, t, e.tolerance), e.touches);
    if (!e.touches) continue;
    ASSERT_EQ(t.size(), 1);
    // The end itself, with its foot on the curve.
    EXPECT_TRUE(t[0]->point.isEqual(e.other.P3 == onQ1 || e.other.P0 == onQ1 ? onQ1 : e.other.P3, 1e-9));
    EXPECT_NEAR(q1.pointAt(q1.paramAtLength(t[0]->lengthA, 1e-10)).x, onQ1.x, 1e-6);
  }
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
