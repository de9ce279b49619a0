// Noding a network of roads (Shape::intersectSplines): every crossing and
// every T-junction (a road starting or ending on another) becomes a knot of
// both roads at one place, near the origin and at map coordinates.  Checked
// against OGR/GEOS on dense flattenings of the roads before noding, and
// against the points where the T-junctions were built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"
#include "tests/spline/OgrReference.h"

namespace {

using wqtest::kPi;

double distanceXY(const Point3d& a, const Point3d& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The knot of s nearest p (world coordinates).
Point3d nearestKnot(const Spline& s, const Point3d& p) {
  Point3d best = s.transform().map(s.knots[0]->point);
  for (const Knot* k : s.knots) {
    const Point3d q = s.transform().map(k->point);
    if (distanceXY(q, p) < distanceXY(best, p)) best = q;
  }
  return best;
}

// A road from start in direction dir of the given length: straight, or a
// smooth curve of three knots bending to one side.
Spline* road(std::mt19937& rng, const Point3d& start, const Point3d& dir, double length, bool curved) {
  auto* s = new Spline;
  if (!curved) {
    ogrref::makePolyline(*s, {start, start + dir * length});
    return s;
  }
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const Point3d side(-dir.y, dir.x, 0);
  const Point3d mid = start + dir * (0.5 * length) + side * (0.2 * length * unit(rng));
  const Point3d end = start + dir * length + side * (0.2 * length * unit(rng));
  const Point3d h0 = dir * (length / 6.0), h1 = (end - start) / 6.0;
  const Point3d h2 = (end - mid).normalized() * (length / 6.0);
  s->insertKnot(new Knot(start, start - h0, start + h0, KnotType::BezierCorner), -1);
  s->insertKnot(new Knot(mid, mid - h1, mid + h1, KnotType::Smooth), -1);
  s->insertKnot(new Knot(end, end - h2, end + h2, KnotType::BezierCorner), -1);
  s->updateLength();
  return s;
}

struct Junction {
  int road;       // the road that starts or ends here
  bool atStart;   // which of its ends
  int onto;       // the road it meets
  Point3d at;     // where it was built, on that road's curve
};

// A network around o: six roads across a square of 200 m, then ten roads
// starting or ending on one of them (at a point of its cubic, at angles
// from 20 to 160 degrees, a few glancing at 3 to 6), some of them crossing
// other roads further on.
std::unique_ptr<Shape> network(unsigned seed, const Point3d& o, std::vector<Junction>& junctions) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto shape = std::make_unique<Shape>();
  for (int i = 0; i < 6; ++i) {
    const double a = 2.0 * kPi * unit(rng);
    const Point3d dir(std::cos(a), std::sin(a), 0);
    const Point3d start = o + Point3d(unit(rng) - 0.5, unit(rng) - 0.5, 0) * 100.0 - dir * 100.0;
    shape->addSpline(road(rng, start, dir, 200.0, i % 2 == 1));
  }
  for (int i = 0; i < 10; ++i) {
    const int onto = int(rng() % 6);
    const Spline& s = *shape->at(onto);
    const int segment = int(rng() % unsigned(s.segmentCount()));
    const BezierSegment g = s.segment(segment, segment + 1, false);
    const double t = 0.05 + 0.9 * unit(rng);
    const Point3d at = ogrref::cubicAt(g, t), along = ogrref::cubicSlope(g, t).normalized();
    const double degrees = i % 4 == 3 ? 3.0 + 3.0 * unit(rng) : 20.0 + 140.0 * unit(rng);
    const double a = degrees * kPi / 180.0 * (rng() % 2 ? 1.0 : -1.0);
    const Point3d dir(along.x * std::cos(a) - along.y * std::sin(a), along.x * std::sin(a) + along.y * std::cos(a), 0);
    Spline* r = road(rng, at, dir, 20.0 + 60.0 * unit(rng), i % 3 == 1);
    const bool atStart = i % 2 == 0;
    if (!atStart) r->reverse();
    r->updateLength();
    junctions.push_back(Junction{shape->size(), atStart, onto, at});
    shape->addSpline(r);
  }
  return shape;
}

struct Crossing {
  int a, b;
  Point3d at;
};

// OGR's crossings of every pair of roads, flattened finely.
std::vector<Crossing> ogrCrossings(const Shape& shape) {
  std::vector<Crossing> out;
  for (int i = 0; i < shape.size(); ++i)
    for (int j = i + 1; j < shape.size(); ++j)
      for (const Point3d& p : ogrref::crossings(*shape.at(i), *shape.at(j), 128)) out.push_back(Crossing{i, j, p});
  return out;
}

// After noding: every T-junction's end is a knot of the road it meets, at
// one place, within the noding's tolerance of where it was built; every
// crossing OGR finds away from those ends is a knot of both roads, at one
// place.  Returns the number of knots of every road.
std::vector<int> expectNoded(const Shape& shape, const std::vector<Junction>& junctions,
                             const std::vector<Crossing>& crossings, double tolerance) {
  for (const Junction& j : junctions) {
    SCOPED_TRACE(testing::Message() << "road " << j.road << " on road " << j.onto);
    const Spline& r = *shape.at(j.road);
    const Point3d end = r.transform().map(j.atStart ? r.firstPoint() : r.lastPoint());
    EXPECT_LE(distanceXY(end, j.at), tolerance);
    EXPECT_LE(distanceXY(nearestKnot(*shape.at(j.onto), end), end), 1e-6) << "not noded";
  }
  for (const Crossing& c : crossings) {
    bool atEnd = false;
    for (const Junction& j : junctions) atEnd = atEnd || distanceXY(c.at, j.at) < 0.05;
    if (atEnd) continue;
    SCOPED_TRACE(testing::Message() << "roads " << c.a << " and " << c.b << " at " << c.at.x << " " << c.at.y);
    const Point3d ka = nearestKnot(*shape.at(c.a), c.at), kb = nearestKnot(*shape.at(c.b), c.at);
    EXPECT_LE(distanceXY(ka, c.at), 2.0 * tolerance);
    EXPECT_LE(distanceXY(ka, kb), 1e-6) << "not noded";
  }
  std::vector<int> counts;
  for (const Spline* s : shape) counts.push_back(s->count());
  return counts;
}

}  // namespace

// Two straight roads, the second starting on the first (1.4e-10 off it):
// the first gains a knot where the second starts, at map coordinates as
// near the origin.
TEST(NetworkNoding, RoadStartingOnAnother) {
  for (const Point3d& shift : {Point3d(0, 0, 0), Point3d(-512700, -5235100, 0)}) {
    SCOPED_TRACE(shift.x);
    Shape shape;
    auto* a = new Spline;
    auto* b = new Spline;
    ogrref::makePolyline(*a, {Point3d(512938.678, 5235014.891, 0) + shift, Point3d(512448.678, 5235207.891, 0) + shift});
    ogrref::makePolyline(*b, {Point3d(512634.878, 5235134.551, 0) + shift, Point3d(513028.678, 5235447.891, 0) + shift});
    shape.addSpline(a);
    shape.addSpline(b);
    shape.intersectSplines(0.01f);
    ASSERT_EQ(a->count(), 3);
    EXPECT_EQ(b->count(), 2);
    EXPECT_LE(distanceXY(a->knotPoint(1), b->firstPoint()), 1e-9);
    EXPECT_LE(distanceXY(b->firstPoint(), Point3d(512634.878, 5235134.551, 0) + shift), 1e-6);
  }
}

// Random networks of straight and curved roads with T-junctions, near the
// origin and at map coordinates: every junction and crossing noded, and the
// same number of knots on every road wherever the network lies.
TEST(NetworkNoding, TJunctionsAndCrossingsAtAnyOffset) {
  const double tolerance = 0.01;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::vector<int> atOrigin;
    for (const Point3d& o : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0), Point3d(-487654.321, -5987654.321, 0)}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " offset " << o.x);
      std::vector<Junction> junctions;
      std::unique_ptr<Shape> shape = network(seed, o, junctions);
      const std::vector<Crossing> crossings = ogrCrossings(*shape);
      shape->intersectSplines(float(tolerance));
      const std::vector<int> counts = expectNoded(*shape, junctions, crossings, tolerance);
      if (o.x == 0.0)
        atOrigin = counts;
      else
        EXPECT_EQ(counts, atOrigin);
    }
  }
}
