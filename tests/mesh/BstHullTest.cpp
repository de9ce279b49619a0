// Hulls, the star polygon, and the point sort and merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>

#include "ExactPlane.h"
#include "FarSets.h"
#include "MeshOgr.h"
#include "PointTree.h"
#include "mesh/BstAlgorithms.h"
#include "mesh/MeshBuilder.h"

namespace {

// Takes a non-const polygon because advance moves its current vertex. After size() steps it is
// back where it began.
std::vector<Point3d> ringPoints(bstPolygon& p) {
  std::vector<Point3d> out;
  for (int i = 0; i < p.size(); ++i, p.advance(Clockwise)) out.push_back(p.point());
  return out;
}

// Drops z and order and merges repeated points, so hulls are compared as sets of XY corners.
std::set<std::pair<double, double>> asSet(const std::vector<Point3d>& pts) {
  std::set<std::pair<double, double>> s;
  for (const Point3d& p : pts) s.insert({p.x, p.y});
  return s;
}

// Signed area in XY; negative for a clockwise ring.
double signedArea(const std::vector<Point3d>& r) {
  double a = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const Point3d& p = r[i];
    const Point3d& q = r[(i + 1) % r.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

// Coordinates are whole numbers in [0, range) on z = 0, and repeats are likely for small ranges.
std::vector<Point3d> randomIntegerPoints(std::mt19937& rng, int n, int range) {
  std::vector<Point3d> pts;
  for (int i = 0; i < n; ++i) pts.emplace_back(double(rng() % range), double(rng() % range), 0.0);
  return pts;
}

}  // namespace

TEST(Hull, GiftWrappingOfASquareWithItsCentre) {
  // The array has room for six points but only five are passed. The calls below likewise append
  // one default point past n.
  bstPoint s[6] = {bstPoint(0, 0, 0), bstPoint(1, 1, 0), bstPoint(0.5, 0.5, 0), bstPoint(1, 0, 0), bstPoint(0, 1, 0)};
  std::unique_ptr<bstPolygon> h(hullByGiftWrapping(s, 5));
  ASSERT_TRUE(h);
  // The centre (0.5, 0.5) is left out, and one clockwise step from the current (1,0) reaches
  // (0,0).
  EXPECT_EQ(h->point(), Point3d(1, 0, 0));  // the last one inserted is current
  h->advance(Clockwise);
  EXPECT_EQ(ringPoints(*h), (std::vector<Point3d>{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}));
  // With no points gift wrapping returns null.
  EXPECT_EQ(hullByGiftWrapping(s, 0), nullptr);
}

TEST(Hull, BothHullsMatchOgrConvexHullOnIntegerPoints) {
  std::mt19937 rng(3);
  for (int round = 0; round < 40; ++round) {
    // Each round uses 3 to 62 points on a 30 by 30 grid.
    const int n = 3 + int(rng() % 60);
    const std::vector<Point3d> pts = randomIntegerPoints(rng, n, 30);
    const auto expected = asSet(meshogr::convexHull(pts));
    // Rounds where OGR's hull has fewer than three distinct corners are collinear or coincident
    // and are skipped.
    if (expected.size() < 3) continue;

    std::vector<bstPoint> arr;
    for (int i = 0; i < n; ++i) arr.emplace_back(pts[i], i);
    arr.emplace_back();
    std::unique_ptr<bstPolygon> wrapped(hullByGiftWrapping(arr.data(), n));
    const auto w = ringPoints(*wrapped);
    EXPECT_EQ(asSet(w), expected) << "gift wrapping, round " << round;
    // A negative signed area means the ring runs clockwise.
    EXPECT_LT(signedArea(w), 0.0);

    PointTree t;
    for (int i = 0; i < n; ++i) t.add(pts[i], i);
    std::unique_ptr<bstPolygon> inserted(hullByInsertion(t.tree));
    const auto in = ringPoints(*inserted);
    EXPECT_EQ(asSet(in), expected) << "insertion, round " << round;
    EXPECT_LT(signedArea(in), 0.0);
  }
}

namespace {

// Twice the area of a ring, exactly; positive counter-clockwise.
exact::Q ringArea(const std::vector<Point3d>& r) {
  exact::Q a = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const Point3d& p = r[i];
    const Point3d& q = r[(i + 1) % r.size()];
    // Each product is taken in exact rationals, so near-degenerate rings give their true area.
    a += exact::Q(p.x) * exact::Q(q.y) - exact::Q(q.x) * exact::Q(p.y);
  }
  return a;
}

// A hull of the points, decided in exact arithmetic: clockwise, no point
// outside any edge, and the area of OGR's hull.
void expectHull(const char* how, const std::vector<Point3d>& pts, const std::vector<Point3d>& ring) {
  SCOPED_TRACE(how);
  // The absolute value is taken so OGR's ring orientation does not matter. The comparison below is
  // exact equality.
  const exact::Q area = abs(ringArea(meshogr::convexHull(pts)));
  // The area is negated because a clockwise ring has negative area in ringArea.
  EXPECT_TRUE(-ringArea(ring) == area) << "area " << -ringArea(ring).convert_to<double>() << " against "
                                       << area.convert_to<double>() << " over " << ring.size() << " vertices";
  for (size_t i = 0; i < ring.size(); ++i)
    for (const Point3d& p : pts)
      ASSERT_LE(exact::crossSign(ring[i], ring[(i + 1) % ring.size()], p), 0)
          << "(" << p.x << ", " << p.y << ") outside edge " << i;
}

// The same points go through gift wrapping, insertion through a PointTree, and MeshBuilder's hull,
// and each result is checked exactly.
void expectHulls(const std::string& name, const std::vector<Point3d>& pts) {
  SCOPED_TRACE(name);
  const int n = int(pts.size());
  std::vector<bstPoint> arr;
  for (int i = 0; i < n; ++i) arr.emplace_back(pts[i], i);
  arr.emplace_back();
  std::unique_ptr<bstPolygon> wrapped(hullByGiftWrapping(arr.data(), n));
  expectHull("gift wrapping", pts, ringPoints(*wrapped));

  PointTree t;
  for (int i = 0; i < n; ++i) t.add(pts[i], i);
  std::unique_ptr<bstPolygon> inserted(hullByInsertion(t.tree));
  const auto in = ringPoints(*inserted);
  expectHull("insertion", pts, in);
  // Every input point, hull corners included, must be accepted as inside the insertion hull.
  for (const Point3d& p : pts) EXPECT_TRUE(pointInConvexPolygon(bstPoint(p), *inserted)) << p.x << " " << p.y;

  MeshBuilder mesh;
  for (const Point3d& p : pts) mesh.addVertex(p);
  std::unique_ptr<bstPolygon> meshHull(mesh.convexHull());
  expectHull("mesh", pts, ringPoints(*meshHull));
}

// Builds a side by side lattice turned by angle. Its exactly collinear rows become only nearly
// collinear once rounded, and z cycles through heights by point number.
std::vector<Point3d> turnedLattice(int side, double angle, const std::vector<double>& heights) {
  std::vector<Point3d> pts;
  const double c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
      pts.emplace_back(i * c - j * s, i * s + j * c, heights[size_t(i * side + j) % heights.size()]);
  return pts;
}

}  // namespace

TEST(Hull, HullsWithHeightsMatchOgr) {
  std::vector<std::pair<std::string, std::vector<Point3d>>> sets;
  // The later sets use eleven heights, so the height pattern does not line up with the rows.
  sets.emplace_back("3 x 3 lattice turned by 0.159", turnedLattice(3, 0.159, {3, 0, 5, 6, 9, 6, 0, 4, 2}));
  for (double angle : {0.159, 0.37, 0.7853981633974483, 1.0})
    for (int side : {6, 13})
      sets.emplace_back("lattice " + std::to_string(side) + " turned by " + std::to_string(angle),
                        turnedLattice(side, angle, {3, 0, 5, 6, 9, 6, 0, 4, 2, 8, 1}));
  {
    std::vector<Point3d> line;
    // The points follow y = 3x in floating point, with heights that jump around.
    for (int i = 0; i < 20; ++i) line.emplace_back(0.1 * i, 0.3 * i, double((37 * i) % 11));
    // One point off the line gives a hull of positive area.
    line.emplace_back(5, -3, 0);
    sets.emplace_back("collinear in the plane with heights, and one point off", line);
  }
  std::mt19937 rng(11);
  {
    // x is drawn from [0, 100] and y is x / 2 shifted by at most 5e-10, so the strip is almost a
    // line.
    std::uniform_real_distribution<double> x(0.0, 100.0), off(-5e-10, 5e-10), h(-50.0, 50.0);
    std::vector<Point3d> strip;
    for (int i = 0; i < 200; ++i) {
      const double px = x(rng);
      strip.emplace_back(px, px / 2 + off(rng), h(rng));
    }
    sets.emplace_back("200 points within 5e-10 of y = x / 2", strip);
  }
  for (int n : {50, 500}) {
    std::uniform_real_distribution<double> u(-10.0, 10.0), h(0.0, 1000.0);
    std::vector<Point3d> pts;
    for (int i = 0; i < n; ++i) pts.emplace_back(u(rng), u(rng), h(rng));
    sets.emplace_back("random " + std::to_string(n) + " with heights", pts);
  }
  {
    // 200 points on a 12 by 12 grid repeat XY positions with different heights.
    std::vector<Point3d> pts = randomIntegerPoints(rng, 200, 12);
    for (Point3d& p : pts) p.z = double(rng() % 100);
    sets.emplace_back("whole numbers with heights", pts);
  }
  for (const auto& [name, pts] : sets) expectHulls(name, pts);
}

namespace {

using farsets::FarSet;
using farsets::scaledBy;

// The three hulls of the set: the hull of its finite points, checked on them
// brought back by the power of two (every decision the same), or none at
// all when the set is refused.  Gift wrapping keeps every point in its
// array.
void expectHullsOfFinitePoints(const FarSet& c) {
  SCOPED_TRACE(c.name);
  const int n = int(c.pts.size());
  std::vector<bstPoint> arr;
  for (int i = 0; i < n; ++i) arr.emplace_back(c.pts[i], i);
  arr.emplace_back();
  std::unique_ptr<bstPolygon> wrapped(hullByGiftWrapping(arr.data(), n));
  std::set<int> kept;
  // Gift wrapping may reorder the array, but every index must still be in it.
  for (int i = 0; i < n; ++i) kept.insert(arr[size_t(i)].index);
  EXPECT_EQ(int(kept.size()), n);
  PointTree t;
  for (int i = 0; i < n; ++i) t.add(c.pts[size_t(i)], i);
  EXPECT_EQ(int(t.owned.size()), n);  // a point with NaN is taken for equal to no other
  std::unique_ptr<bstPolygon> inserted(hullByInsertion(t.tree));
  MeshBuilder mesh;
  for (const Point3d& p : c.pts) mesh.addVertex(p);
  std::unique_ptr<bstPolygon> meshHull(mesh.convexHull());
  // A refused set gives no gift-wrapping hull, an empty insertion hull, no mesh hull and a message
  // from the mesh.
  if (c.refused) {
    EXPECT_FALSE(wrapped);
    EXPECT_EQ(inserted->size(), 0);
    EXPECT_FALSE(meshHull);
    EXPECT_FALSE(mesh.message().isEmpty());
    return;
  }
  ASSERT_TRUE(wrapped && meshHull);
  const auto moderate = farsets::moderatePoints(c);
  // The mesh reports a message exactly when moderatePoints drops some of the points.
  EXPECT_EQ(mesh.message().isEmpty(), moderate.size() == c.pts.size()) << mesh.message().toStdString();
  // Each ring is scaled back by -scale before the exact checks against the moderate points.
  expectHull("gift wrapping", moderate, scaledBy(ringPoints(*wrapped), -c.scale));
  expectHull("insertion", moderate, scaledBy(ringPoints(*inserted), -c.scale));
  expectHull("mesh", moderate, scaledBy(ringPoints(*meshHull), -c.scale));
}

}  // namespace

TEST(Hull, PointsNotFiniteAreLeftOutAndFarRangesScaledOrRefused) {
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  std::vector<Point3d> plain, map;
  for (int i = 0; i < 80; ++i) plain.emplace_back(u(rng), u(rng), u(rng));
  // 80 points near (5e5, 5e6), spread by at most 30, far from the origin.
  for (int i = 0; i < 80; ++i) map.emplace_back(5e5 + 3 * u(rng), 5e6 + 3 * u(rng), 0.0);
  using farsets::changed;
  const double nan = std::nan(""), inf = HUGE_VAL;
  std::vector<FarSet> sets;
  // changed replaces the point at each listed index with the given point.
  sets.push_back({"NaN x on the first point", changed(plain, {{0, {nan, 3, 0}}})});
  sets.push_back({"-inf x and +inf y", changed(plain, {{4, {-inf, 3, 0}}, {40, {2, inf, 0}}})});
  sets.push_back({"NaN y on the last point", changed(plain, {{79, {1, nan, 0}}})});
  sets.push_back({"every kind at a map offset",
                  changed(map, {{0, {nan, nan, 0}}, {3, {-inf, 5e6, 0}}, {50, {5e5, inf, 0}}, {79, {nan, 5e6, 0}}})});
  sets.push_back({"nothing finite", {{nan, 0, 0}, {inf, 1, 0}, {0, -inf, 0}}, 0, true});
  // Products of differences below about 1e-154 underflow, above about 1e154
  // overflow; the predicates give up beyond 1e75.
  for (int k : {-600, -1000, 300, 900}) sets.push_back({"times 2^" + std::to_string(k), scaledBy(plain, k), k});
  sets.push_back({"map points times 2^-1000 and a NaN", changed(scaledBy(map, -1000), {{9, {nan, 0, 0}}}), -1000});
  std::vector<Point3d> lattice;
  for (int i = 0; i < 64; ++i) lattice.emplace_back(i % 8, i / 8, 0.0);
  // One point at (1e300, 1e300) among the lattice makes the set refused.
  sets.push_back({"a lattice and (1e300, 1e300)", changed(lattice, {{30, {1e300, 1e300, 0}}}), 0, true});
  for (const FarSet& c : sets) expectHullsOfFinitePoints(c);
}

TEST(Hull, InsertionTracesTheHull) {
  PointTree t;
  t.add({0, 0, 0}, 0);
  t.add({2, 0, 0}, 1);
  t.add({1, 3, 0}, 2);
  // (1,1) lies inside the triangle of the other three points.
  t.add({1, 1, 0}, 3);
  bst::TraceCapture capture;
  std::unique_ptr<bstPolygon> h(hullByInsertion(t.tree));
  EXPECT_EQ(h->size(), 3);
  // One '[' is traced for each of the three hull vertices.
  EXPECT_EQ(std::count(capture.text().begin(), capture.text().end(), '['), 3);
  EXPECT_EQ(capture.text().back(), '\n');

  PointTree empty;
  // An empty tree gives an empty polygon rather than null, unlike gift wrapping with no points.
  std::unique_ptr<bstPolygon> none(hullByInsertion(empty.tree));
  EXPECT_EQ(none->size(), 0);
  std::unique_ptr<bstPolygon> star(starPolygon(empty.tree));
  EXPECT_EQ(star->size(), 0);
}

TEST(StarPolygon, CirclePointsComeInAngleOrder) {
  PointTree t;
  const int n = 20;
  for (int k = 0; k < n; ++k) {
    // Twenty points evenly spread on the unit circle.
    const double a = 6.283185307179586 * k / n;
    t.add({std::cos(a), std::sin(a), 0.0}, k);
  }
  std::unique_ptr<bstPolygon> p(starPolygon(t.tree));
  ASSERT_EQ(p->size(), n);
  // about its origin the ring runs by falling polar angle (clockwise)
  const bstPoint origin = starOrigin;
  while (!(p->point() == origin)) p->advance(Clockwise);
  std::vector<double> angles;
  for (int i = 0; i < n; ++i, p->advance(CounterClockwise)) {
    // i = 0 is the origin itself and is skipped. Stepping counter-clockwise, the remaining angles
    // must not fall.
    if (i) angles.push_back(bstPoint(p->point() - origin).polarAngle());
  }
  EXPECT_TRUE(std::is_sorted(angles.begin(), angles.end()));
}

TEST(PointSort, GeneratorSortAndWeld) {
  // Fixing the seed fixes the draws, and the two values below pin both the draw and the new seed.
  randomSeed = 1;
  EXPECT_EQ(randomIndex(10), 2u);
  EXPECT_EQ(randomSeed, 152255u);

  bstPoint a[3] = {bstPoint(2, 0, 0), bstPoint(1, 5, 0), bstPoint(1, 2, 0)};
  // The points are sorted by x, then by y.
  sortPoints(a, 3);
  EXPECT_EQ(a[0], Point3d(1, 2, 0));
  EXPECT_EQ(a[1], Point3d(1, 5, 0));
  EXPECT_EQ(a[2], Point3d(2, 0, 0));
  const unsigned before = randomSeed;
  bstPoint b[2] = {bstPoint(3, 0, 0), bstPoint(1, 0, 0)};
  sortPoints(b, 2);
  EXPECT_EQ(b[0].x, 1.0);
  EXPECT_EQ(randomSeed, before);  // two points draw nothing

  bstPoint w[3] = {bstPoint(Point3d(0, 0, 0), 0), bstPoint(Point3d(0.005, 0.005, 0), 1), bstPoint(Point3d(1, 1, 0), 2)};
  int n = 3;
  // (0.005, 0.005) lies within 0.01 of (0,0), so it is welded into it. n drops to 2, and map gives
  // each original point's new slot.
  std::unique_ptr<int[]> map(weldPoints(w, n, 0.01, nullptr));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[1], 0);
  EXPECT_EQ(map[2], 1);
  int zero = 0;
  // With zero points weldPoints returns null.
  EXPECT_EQ(weldPoints(w, zero, 0.01, nullptr), nullptr);
}

TEST(PointSort, SortsRandomSetsWithManyEqualKeys) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; ++round) {
    const int n = 1 + int(rng() % 500);
    std::vector<bstPoint> pts;
    // Only 35 distinct XY keys, so many points tie. z and index are unique per point.
    for (int i = 0; i < n; ++i) pts.emplace_back(Point3d(double(rng() % 7), double(rng() % 5), double(i)), i);
    sortPoints(pts.data(), n);
    // The result must be non-decreasing by operator>.
    for (int i = 1; i < n; ++i) ASSERT_FALSE(pts[i - 1] > pts[i]) << "round " << round << " at " << i;
    std::set<int> seen;
    for (const bstPoint& p : pts) seen.insert(p.index);
    // Every index survives, so the sort permutes the points and loses none.
    EXPECT_EQ(int(seen.size()), n);
  }
}

TEST(PointSort, WeldComparesWithTheLastKeptPointOnly) {
  // (0, 0) and (0.004, 0.5) are far apart in y, so (0.008, 0) is compared with
  // the second and kept although it lies within the tolerance of the first.
  bstPoint w[3] = {bstPoint(Point3d(0, 0, 0), 0), bstPoint(Point3d(0.004, 0.5, 0), 1),
                   bstPoint(Point3d(0.008, 0, 0), 2)};
  int n = 3;
  std::unique_ptr<int[]> map(weldPoints(w, n, 0.01, nullptr));
  // All three points are kept.
  EXPECT_EQ(n, 3);
}

TEST(PointSort, WeldStepsTheProgressBar) {
  ProgressWindow bar = progress::createControl();
  bstPoint w[3] = {bstPoint(Point3d(0, 0, 0), 0), bstPoint(Point3d(1, 0, 0), 1), bstPoint(Point3d(2, 0, 0), 2)};
  int n = 3;
  // The bar is the last argument, and the control records every message sent to it.
  std::unique_ptr<int[]> map(weldPoints(w, n, 0.01, bar));
  using progress::Message;
  // The range is set with its top of 3 in the high word and a step of 1. Each message is followed
  // by a paint, the bar steps twice for three points, and the range is reset to zero at the end.
  const std::vector<Message> expected = {
      {progress::PBM_SETRANGE, 0, 3 << 16}, {progress::PBM_SETSTEP, 1, 0}, {progress::WM_PAINT, 0, 0},
      {progress::PBM_STEPIT, 0, 0},         {progress::WM_PAINT, 0, 0},   {progress::PBM_STEPIT, 0, 0},
      {progress::WM_PAINT, 0, 0},           {progress::PBM_SETRANGE, 0, 0}, {progress::WM_PAINT, 0, 0},
  };
  EXPECT_EQ(progress::messages(bar), expected);
  progress::destroyControl(bar);
}
