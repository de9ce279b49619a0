// The same geometry near the origin and at projected map coordinates (x near
// 5e5, y near 5e6, where one unit in the last place is near 1e-9 m): every
// operation gives as many results, within a millimetre of each other.  And
// centimetre-sized crossings and overlaps, against OGR.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "OgrReference.h"
#include "spline/Arc.h"
#include "spline/Intersection.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// What one operation gives: points (moved back by the offset) and plain numbers.
struct Outcome {
  // Points have the offset subtracted again, so runs at any offset compare directly; counts,
  // lengths, areas and success flags all go into values as doubles.
  std::vector<Point3d> points;
  std::vector<double> values;
};

using Operation = std::function<Outcome(const Point3d& offset)>;

// name is fed to SCOPED_TRACE. run is called once with a zero offset and once for each map offset.
struct OffsetCase {
  const char* name;
  Operation run;
};

// Places input geometry at the offset; the inputs themselves are always given near the origin.
std::vector<Point3d> moved(const std::vector<Point3d>& pts, const Point3d& o) {
  std::vector<Point3d> out;
  for (const Point3d& p : pts) out.push_back(p + o);
  return out;
}

// Knots are mapped through the spline's transform before the offset is taken off, so world
// positions are compared. The knot count also goes into values, so a changed count shows up as a
// size mismatch.
void addKnots(Outcome& r, const Spline& s, const Point3d& o) {
  for (const Knot* k : s.knots) r.points.push_back(s.transform().map(k->point) - o);
  r.values.push_back(s.count());
}

// The crossing count is recorded as well, so a lost or extra crossing is reported even when some
// points agree.
void addCrossings(Outcome& r, const QList<Intersection*>& list, const Point3d& o) {
  for (const Intersection* x : list) r.points.push_back(x->point - o);
  r.values.push_back(list.size());
}

// Returns a new Spline that the caller owns; cases wrap it in unique_ptr or hand it to
// Shape::addSpline.
Spline* corners(const std::vector<Point3d>& pts, const Point3d& o, bool closed = false) {
  auto* s = new Spline;
  ogrref::makePolyline(*s, moved(pts, o), closed);
  return s;
}

// The wave is generated at the origin and only then moved by o, so its knots differ from the
// zero-offset run by the offset alone; its length is recomputed after the move.
Spline* wave(const Point3d& o, double length, int n, double amp, double freq, double phase, double y0 = 0.0) {
  auto* s = new Spline;
  ogrref::makeWave(*s, 0.0, length, n, amp, freq, phase, y0);
  s->translateKnots(o);
  s->updateLength();
  return s;
}

// Only the centre is moved by o; the radius, knot count n and start angle are the same at every
// offset.
Spline* circle(const Point3d& o, const Point3d& c, double r, int n = 8, double start = 0.1) {
  auto* s = new Spline;
  ogrref::makeCircle(*s, c + o, r, n, start);
  return s;
}

const std::vector<OffsetCase>& offsetCases() {
  // Built once and reused for every offset; the lambdas capture nothing and see the offset only
  // through their parameter.
  static const std::vector<OffsetCase> cases = {
      {"arc crosses lines",
       [](const Point3d& o) {
         Outcome r;
         // Each entry gives an arc through a, b and c and a line from p to q. The last arc is
         // about 2 cm across. Crossings are recorded per arc, so each count is checked separately.
         const struct {
           Point3d a, b, c, p, q;
         } arcs[] = {{{0, 0, 0}, {0.5, 0.2, 0}, {1, 0, 0}, {0, 0.05, 0}, {1, 0.06, 0}},
                     {{0, 0, 0}, {30, 12, 0}, {60, 0, 0}, {-5, 3, 0}, {65, 4.5, 0}},
                     {{0, 0, 0}, {30, 12, 0}, {60, 0, 0}, {20, -5, 0}, {25, 20, 0}},
                     {{0.01, 0, 0}, {0, 0.01, 0}, {-0.01, 0, 0}, {-0.02, 0.004, 0}, {0.02, 0.005, 0}}};
         for (const auto& a : arcs) {
           const Arc arc(a.a + o, a.b + o, a.c + o);
           IntersectionList list;
           arc.intersectLine(a.p + o, a.q + o, list);
           addCrossings(r, list, o);
         }
         return r;
       }},
      {"arcs cross arcs",
       [](const Point3d& o) {
         Outcome r;
         const Arc a(Point3d(0, 0, 0) + o, Point3d(10, 6, 0) + o, Point3d(20, 0, 0) + o);
         const Arc b(Point3d(0, 5, 0) + o, Point3d(10, -1, 0) + o, Point3d(20, 5, 0) + o);
         const Arc same(Point3d(0, 0, 0) + o, Point3d(10, 6, 0) + o, Point3d(20, 0, 0) + o);
         IntersectionList list;
         // Both calls append to the same list, so the recorded count covers both pairs.
         a.intersect(b, list);
         // One circle met with itself: no crossing points to name.
         a.intersect(same, list);
         addCrossings(r, list, o);
         return r;
       }},
      {"arc continues a spline",
       [](const Point3d& o) {
         Outcome r;
         // The same shape at 2.5 cm and at 10 m, scaled by size.
         for (double size : {0.025, 10.0}) {
           std::unique_ptr<Spline> s(corners({{0, 0, 0}, {size, 0, 0}}, o));
           s->appendArcThrough(s->lastPoint(), Point3d(1.5 * size, 0.5 * size, 0) + o, Point3d(size, size, 0) + o,
                               3, false);
           addKnots(r, *s, o);
           // Copies merge coinciding knots through appendKnot.
           Spline copy(*s);
           addKnots(r, copy, o);
         }
         return r;
       }},
      {"arcs fitted",
       [](const Point3d& o) {
         Outcome r;
         std::unique_ptr<Spline> zigzag(corners({{0, 0, 0}, {25, 10, 0}, {50, 0, 0}, {75, 10, 0}, {100, 0, 0}}, o));
         // Only the resulting knots are compared, so any change in how many arcs get fitted at an
         // offset shows as a count mismatch.
         zigzag->fitArcs(2, 0.05, false, false, true, false, 0.0, false, 0.0);
         addKnots(r, *zigzag, o);
         std::unique_ptr<Spline> w(wave(o, 1000.0, 41, 60.0, 0.012, 0.3));
         w->fitArcs(2, 0.05, false, true, true, false, 0.0, false, 0.0);
         addKnots(r, *w, o);
         return r;
       }},
      {"crossings of splines",
       [](const Point3d& o) {
         Outcome r;
         std::unique_ptr<Spline> a(wave(o, 100.0, 9, 8.0, 0.15, 0.0));
         std::unique_ptr<Spline> b(circle(o, {50, 0, 0}, 30.0));
         std::unique_ptr<Spline> c(corners({{0, -3, 0}, {40, 3, 0}, {70, -3, 0}, {100, 2, 0}}, o));
         // Crossings with the circle and with the polyline are recorded as two separate lists and
         // counts.
         const IntersectionList ab = a->intersect(*b, true, 0.001);
         addCrossings(r, ab, o);
         const IntersectionList ac = a->intersect(*c, false, 0.001);
         addCrossings(r, ac, o);
         addKnots(r, *a, o);
         addKnots(r, *b, o);
         return r;
       }},
      {"area operations",
       [](const Point3d& o) {
         Outcome r;
         // op 0 intersects, 1 unites and 2 splices; a and b are rebuilt for each op because each
         // operation rewrites a in place.
         for (int op = 0; op < 3; ++op) {
           std::unique_ptr<Spline> a(circle(o, {0, 0, 0}, 22.0));
           std::unique_ptr<Spline> b(corners({{5, -30, 0}, {60, -25, 0}, {55, 30, 0}, {8, 26, 0}}, o, true));
           const bool ok = op == 0 ? a->intersectArea(*b, 0.001)
                                   : op == 1 ? a->uniteArea(*b, 0.001) : a->spliceClosed(*b, 0.001);
           r.values.push_back(ok);
           r.values.push_back(a->area(true));
           addKnots(r, *a, o);
         }
         return r;
       }},
      {"lengths and closest points",
       [](const Point3d& o) {
         Outcome r;
         std::unique_ptr<Spline> a(wave(o, 300.0, 13, 20.0, 0.05, 0.7));
         // The total length from updateLength and lengths at four parameters are compared as plain
         // values.
         r.values.push_back(a->updateLength());
         for (double t : {0.0, 0.17, 0.5, 0.93}) r.values.push_back(a->lengthAt(t));
         for (double s : {12.5, 150.0, 299.0}) r.points.push_back(a->pointAtLength(s) - o);
         for (const Point3d& p : {Point3d(10, 40, 0), Point3d(151, -3, 0), Point3d(299, 0.5, 0), Point3d(-20, 5, 0)}) {
           // closestPoint reports the distance through d; the point at the returned parameter is
           // compared too.
           double d = 0.0;
           const double t = a->closestPoint(p + o, &d);
           r.values.push_back(d);
           r.points.push_back(a->pointAt(t) - o);
         }
         return r;
       }},
      {"splitting",
       [](const Point3d& o) {
         Outcome r;
         std::unique_ptr<Spline> a(wave(o, 200.0, 9, 10.0, 0.04, 0.0));
         Spline tail;
         // After the split, a keeps the head and tail receives the rest; both are recorded along
         // with splitAt's return value.
         r.values.push_back(a->splitAt(0.37, tail));
         addKnots(r, *a, o);
         addKnots(r, tail, o);
         std::unique_ptr<Spline> b(wave(o, 200.0, 9, 10.0, 0.04, 0.0));
         r.values.push_back(b->insertKnotAt(0.61, 0.01));
         std::unique_ptr<Spline> sub(new Spline(b->subSplineAt(0.2, 0.7)));
         addKnots(r, *sub, o);
         return r;
       }},
      {"clean-up",
       [](const Point3d& o) {
         Outcome r;
         // Holds gaps of 0.0004 and 0.0002 and an exact duplicate at (30,10,0), all below the
         // 0.001 passed to removeShortSegments; at map offsets these gaps are still far above one
         // unit in the last place.
         std::unique_ptr<Spline> a(corners(
             {{0, 0, 0}, {10, 0, 0}, {10.0004, 0, 0}, {20, 0, 0}, {30, 0, 0}, {30, 0.0002, 0}, {30, 10, 0}, {30, 10, 0}},
             o));
         r.values.push_back(a->removeShortSegments(0.001));
         addKnots(r, *a, o);
         a->removeStraightKnots(true, 0);
         addKnots(r, *a, o);
         // The last point repeats the first before setClosed is called.
         std::unique_ptr<Spline> b(corners({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}, o));
         b->setClosed(true);
         addKnots(r, *b, o);
         return r;
       }},
      {"offsets and fillets",
       [](const Point3d& o) {
         Outcome r;
         std::unique_ptr<Spline> a(wave(o, 200.0, 9, 10.0, 0.04, 0.0));
         Spline side;
         r.values.push_back(a->offset(5.0, side, true, 0.001));
         addKnots(r, side, o);
         std::unique_ptr<Spline> b(corners({{0, 0, 0}, {40, 0, 0}, {40, 30, 0}, {80, 35, 0}}, o));
         // Fillets the second knot, then the second-to-last, read after the first fillet has
         // changed the knot count.
         r.values.push_back(b->filletCorner(6.0, 1, 3));
         r.values.push_back(b->filletCorner(9.0, b->count() - 2, 3));
         addKnots(r, *b, o);
         std::unique_ptr<Spline> c(corners({{0, 0, 0}, {40, 0, 0}, {40, 30, 0}}, o));
         // Every knot is given flag 8, and filletSegments is then called with the same flag.
         c->setKnotFlags(8);
         c->filletSegments(8);
         addKnots(r, *c, o);
         std::unique_ptr<Spline> d(corners({{0, 0, 0}, {50, 0, 0}}, o));
         std::unique_ptr<Spline> e(corners({{20, -20, 0}, {25, 30, 0}}, o));
         Spline fillet;
         // d runs along x and e crosses it near x = 21, so the two splines meet within both
         // segments.
         r.values.push_back(d->filletWith(*e, fillet, 4.0, 0.9, 0.9));
         addKnots(r, fillet, o);
         return r;
       }},
      {"shape noding and outlines",
       [](const Point3d& o) {
         Outcome r;
         Shape shape;
         shape.addSpline(corners({{0, 0, 0}, {60, 0, 0}, {60, 40, 0}}, o));
         shape.addSpline(wave(o, 80.0, 7, 6.0, 0.1, 0.4, 20.0));
         shape.intersectSplines(0.001f);
         r.values.push_back(shape.size());
         for (const Spline* s : shape) addKnots(r, *s, o);
         std::unique_ptr<Shape> outline(shape.buildOutline(3.0, true, true, false, true, 0.001f));
         // A missing outline is recorded as 0, keeping the value count the same whether or not it
         // was built.
         r.values.push_back(outline != nullptr);
         if (outline)
           for (const Spline* s : *outline) addKnots(r, *s, o);
         return r;
       }},
      {"route network",
       [](const Point3d& o) {
         Outcome r;
         Shape shape;
         shape.addSpline(corners({{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}, o));
         shape.addSpline(corners({{100, 0, 0}, {100, 60, 0}}, o));
         shape.addSpline(corners({{0, 0, 0}, {40, 70, 0}, {100, 60, 0}}, o));
         shape.addSpline(corners({{100, 60, 0}, {160, 60, 0}}, o));
         // Four splines sharing end points; the junction count and the route between points near
         // the two far ends are compared.
         shape.buildRouteGraph(false, 0.001);
         r.values.push_back(shape.junctionCount());
         std::unique_ptr<Spline> route(shape.routeBetween(Point3d(1, 1, 0) + o, Point3d(159, 61, 0) + o, false, false));
         r.values.push_back(route != nullptr);
         if (route) addKnots(r, *route, o);
         return r;
       }},
  };
  return cases;
}

// Offsets of projected maps (UTM-like eastings and northings), of either sign.
std::vector<Point3d> mapOffsets() {
  // Three fixed offsets, one of them negative in both axes, plus nine spread across eastings and
  // northings.
  std::vector<Point3d> out = {{512345.678, 5234567.891, 0}, {500000, 5000000, 0}, {-487654.321, -5987654.321, 0}};
  for (int k = 0; k < 9; ++k) out.push_back(Point3d(401234.5678 + 37123.4567 * k, 4901234.5678 + 151234.891 * k, 0));
  return out;
}

}  // namespace

TEST(MapOffset, OperationsAgreeWithTheOrigin) {
  for (const OffsetCase& c : offsetCases()) {
    SCOPED_TRACE(c.name);
    // The zero-offset run is the baseline; an empty baseline is rejected so a case cannot pass
    // with nothing compared.
    const Outcome base = c.run(Point3d());
    ASSERT_FALSE(base.points.empty() && base.values.empty());
    for (const Point3d& o : mapOffsets()) {
      SCOPED_TRACE(testing::Message() << "offset " << o.x << " " << o.y);
      const Outcome at = c.run(o);
      // Sizes must match before element-wise comparison, since indexing a shorter result would
      // read past its end.
      if (at.values.size() != base.values.size() || at.points.size() != base.points.size()) {
        ADD_FAILURE() << at.values.size() << " values and " << at.points.size() << " points against "
                      << base.values.size() << " and " << base.points.size();
        continue;
      }
      // 1e-3 absolute plus 1e-9 relative: a baseline area of 2000 allows about 0.001002.
      for (size_t i = 0; i < base.values.size(); ++i)
        EXPECT_NEAR(at.values[i], base.values[i], 1e-3 + 1e-9 * std::fabs(base.values[i])) << "value " << i;
      for (size_t i = 0; i < base.points.size(); ++i)
        EXPECT_TRUE(at.points[i].isEqual(base.points[i], 1e-3))
            << "point " << i << ": " << at.points[i].x << " " << at.points[i].y << " against " << base.points[i].x
            << " " << base.points[i].y;
    }
  }
}

// The examples' counts near the origin, which the offsets then keep.
TEST(MapOffset, ArcExamplesNearTheOrigin) {
  // The line enters and leaves the shallow arc near x = 0.0592 and x = 0.9292; no order is
  // assumed, so min and max are taken.
  const Arc arc(Point3d(0, 0, 0), Point3d(0.5, 0.2, 0), Point3d(1, 0, 0));
  IntersectionList list;
  ASSERT_TRUE(arc.intersectLine(Point3d(0, 0.05, 0), Point3d(1, 0.06, 0), list));
  ASSERT_EQ(list.size(), 2);
  EXPECT_NEAR(std::fmin(list[0]->point.x, list[1]->point.x), 0.0592, 1e-4);
  EXPECT_NEAR(std::fmax(list[0]->point.x, list[1]->point.x), 0.9292, 1e-4);

  Spline s;
  // A 2.5 cm segment followed by an arc through two more points is expected to end with 5 knots.
  ogrref::makePolyline(s, {{0, 0, 0}, {0.025, 0, 0}});
  s.appendArcThrough(s.lastPoint(), Point3d(0.0375, 0.0125, 0), Point3d(0.025, 0.025, 0), 3, false);
  EXPECT_EQ(s.count(), 5);
}

// ---- centimetre sizes against OGR ---------------------------------------------

namespace {

// OGR's segment intersection is the reference; the points in its result geometry are returned.
std::vector<Point3d> ogrSegmentCrossing(const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1) {
  ogrref::Geometry a(ogrref::lineString({p0, p1}));
  ogrref::Geometry b(ogrref::lineString({q0, q1}));
  ogrref::Geometry x(a->Intersection(b.get()));
  return ogrref::points(x.get());
}

}  // namespace

TEST(MapOffset, CentimetreSegmentsCross) {
  struct Segments {
    Point3d p0, p1, q0, q1;
  };
  const Segments cases[] = {
      {{0, 0, 0}, {0.012, 0.008, 0}, {0, 0.007, 0}, {0.011, 0.0005, 0}},
      {{0, 0, 0}, {0.02, 0, 0}, {0.01, -0.01, 0}, {0.011, 0.01, 0}},
      {{0, 0, 0}, {0.005, 0.005, 0}, {0, 0.005, 0}, {0.005, 0, 0}},
      {{0, 0, 0}, {0.03, 0.004, 0}, {0.0, 0.004, 0}, {0.03, -0.001, 0}},
      // Metre and centimetre segments crossing.
      {{0, 0, 0}, {3, 0.5, 0}, {1.2, 0.19, 0}, {1.21, 0.21, 0}},
  };
  // Each case is tried at the origin and at two map offsets, one with a negative easting.
  for (const Point3d& o : {Point3d(), Point3d(512345.678, 5234567.891, 0), Point3d(-300000.25, 6100000.5, 0)}) {
    for (const Segments& c : cases) {
      SCOPED_TRACE(testing::Message() << "offset " << o.x << ", segments from " << c.p0.x << " " << c.p0.y << " and "
                                      << c.q0.x << " " << c.q0.y);
      const std::vector<Point3d> ref = ogrSegmentCrossing(c.p0 + o, c.p1 + o, c.q0 + o, c.q1 + o);
      // OGR must report exactly one crossing point for the case to count.
      ASSERT_EQ(ref.size(), 1u);
      Point3d hit;
      double t = 0.0, u = 0.0;
      ASSERT_TRUE(intersectLines(c.p0 + o, c.p1 + o, c.q0 + o, c.q1 + o, hit, t, u, true, true, 0.001, false));
      // The computed crossing must lie within a micrometre of OGR's point.
      EXPECT_LT(ogrref::nearest(hit, ref), 1e-6);
      // The same through the splines' crossing search.
      Spline a, b;
      ogrref::makePolyline(a, {c.p0 + o, c.p1 + o});
      ogrref::makePolyline(b, {c.q0 + o, c.q1 + o});
      // The same segments also go through the splines' own crossing search, which must find
      // exactly one point.
      const IntersectionList list = a.intersect(b, false, 0.001);
      ASSERT_EQ(list.size(), 1);
      EXPECT_LT(ogrref::nearest(list.first()->point, ref), 1e-6);
    }
  }
  // Parallel and nearly parallel centimetre segments still do not cross.
  Point3d hit;
  double t = 0.0, u = 0.0;
  // Two parallel 2 cm segments 1 mm apart.
  EXPECT_FALSE(intersectLines({0, 0, 0}, {0.02, 0, 0}, {0, 0.001, 0}, {0.02, 0.001, 0}, hit, t, u, false, false,
                              0.001, false));
  // Here the lines meet only at x = 0.4, twenty times the 2 cm segment length.
  EXPECT_FALSE(intersectLines({0, 0, 0}, {0.02, 0, 0}, {0, 0.001, 0}, {0.02, 0.00095, 0}, hit, t, u, false, false,
                              0.001, false));
}

TEST(MapOffset, CentimetreAreasMatchOgr) {
  struct AreaCase {
    const char* name;
    std::vector<Point3d> a, b;
  };
  // The first pair overlaps by 0.03 - 0.02 in x and 0.03 - 0.012 in y.
  const AreaCase cases[] = {
      {"squares overlapping by 1 x 1.8 cm",
       {{0, 0, 0}, {0.03, 0, 0}, {0.03, 0.03, 0}, {0, 0.03, 0}},
       {{0.02, 0.012, 0}, {0.05, 0.012, 0}, {0.05, 0.042, 0}, {0.02, 0.042, 0}}},
      {"triangle across a square",
       {{0, 0, 0}, {0.02, 0, 0}, {0.02, 0.02, 0}, {0, 0.02, 0}},
       {{0.008, -0.006, 0}, {0.032, 0.01, 0}, {0.004, 0.03, 0}}},
  };
  for (const Point3d& o : {Point3d(), Point3d(512345.678, 5234567.891, 0)}) {
    for (const AreaCase& c : cases) {
      for (int op = 0; op < 2; ++op) {
        SCOPED_TRACE(testing::Message() << c.name << (op ? ", union" : ", common area") << ", offset " << o.x);
        Spline a, b;
        ogrref::makePolyline(a, moved(c.a, o), true);
        ogrref::makePolyline(b, moved(c.b, o), true);
        ogrref::Geometry pa = ogrref::polygon(a, 4);
        ogrref::Geometry pb = ogrref::polygon(b, 4);
        // The reference is built before a is rewritten in place by uniteArea or intersectArea.
        ogrref::Geometry ref(op ? pa->Union(pb.get()) : pa->Intersection(pb.get()));
        ASSERT_TRUE(op ? a.uniteArea(b, 0.001) : a.intersectArea(b, 0.001));
        ogrref::Geometry got = ogrref::polygon(a, 4);
        // Areas must agree within 1e-9 square units and the outlines within a Hausdorff distance
        // of 1e-6.
        EXPECT_NEAR(ogrref::area(got.get()), ogrref::area(ref.get()), 1e-9);
        EXPECT_LT(ogrref::hausdorff(got.get(), ref.get(), 0.001), 1e-6);
      }
    }
  }
}
