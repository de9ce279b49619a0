// The own Delaunay triangulation: against Triangle itself, the empty-circle
// property on cocircular sets, and the indexed mate search against the plain
// one (the same triangles in the same order).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <string>

#include "ExactPlane.h"
#include "FarSets.h"
#include "PointTree.h"
#include "mesh/BstAlgorithms.h"
#include "mesh/MeshBuilder.h"
#include "TriangleReference.h"

namespace {

using Triple = std::array<int, 3>;

// The triangles of the list in its order, each as its indices from the
// current vertex clockwise; the list and the triangles are deleted.  With
// the points, each corner is to be the point of its index, height
// included.
std::vector<Triple> triplesOf(NodeList<bstPolygon*>* triangles, const std::vector<Point3d>* pts = nullptr) {
  std::unique_ptr<NodeList<bstPolygon*>> list(triangles);
  std::vector<Triple> out;
  bstPolygon* p = list->first();
  for (int k = 0; k < list->length(); ++k, p = list->next()) {
    Triple tr;
    for (int i = 0; i < 3; ++i, p->advance(Clockwise)) {
      const bstPoint c = p->point();
      tr[i] = c.index;
      if (!pts) continue;
      const Point3d& q = (*pts)[size_t(c.index)];
      EXPECT_TRUE(std::memcmp(&q, static_cast<const Point3d*>(&c), sizeof q) == 0) << "corner " << c.index;
    }
    out.push_back(tr);
    delete p;
  }
  return out;
}

// The triangles of the points from a tree, in list order.
std::vector<Triple> run(const std::vector<Point3d>& pts, MateSearch search) {
  PointTree t;
  for (size_t i = 0; i < pts.size(); ++i) t.add(pts[i], int(i));
  return triplesOf(delaunayTriangulation(t.tree, search));
}

std::set<Triple> normalised(std::vector<Triple> v) {
  std::set<Triple> s;
  for (Triple t : v) {
    std::sort(t.begin(), t.end());
    s.insert(t);
  }
  return s;
}

using reference::triangleTriangles;

std::set<Triple> triangleProgram(const std::vector<Point3d>& pts) { return normalised(triangleTriangles(pts)); }

std::vector<Point3d> randomPoints(std::mt19937& rng, int n, double size = 1000.0) {
  std::uniform_real_distribution<double> u(0.0, size);
  std::vector<Point3d> pts;
  for (int i = 0; i < n; ++i) pts.emplace_back(u(rng), u(rng), u(rng) * 0.01);
  return pts;
}

double cross(const Point3d& a, const Point3d& b, const Point3d& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// No point lies inside a triangle's circumcircle by more than a relative
// margin; every triangle runs clockwise.
void expectEmptyCircles(const std::vector<Point3d>& pts, const std::vector<Triple>& tris) {
  for (const Triple& t : tris) {
    const Point3d &a = pts[t[0]], &b = pts[t[1]], &c = pts[t[2]];
    ASSERT_LT(cross(a, b, c), 0.0) << "not clockwise";
    const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    const double ux = ((a.x * a.x + a.y * a.y) * (b.y - c.y) + (b.x * b.x + b.y * b.y) * (c.y - a.y) +
                       (c.x * c.x + c.y * c.y) * (a.y - b.y)) / d;
    const double uy = ((a.x * a.x + a.y * a.y) * (c.x - b.x) + (b.x * b.x + b.y * b.y) * (a.x - c.x) +
                       (c.x * c.x + c.y * c.y) * (b.x - a.x)) / d;
    const double r = std::hypot(a.x - ux, a.y - uy);
    for (const Point3d& p : pts) ASSERT_GE(std::hypot(p.x - ux, p.y - uy), r * (1 - 1e-9));
  }
}

double totalArea(const std::vector<Point3d>& pts, const std::vector<Triple>& tris) {
  double s = 0;
  for (const Triple& t : tris) s += -cross(pts[t[0]], pts[t[1]], pts[t[2]]) / 2;
  return s;
}

std::vector<Point3d> latticePoints(int n) {
  std::vector<Point3d> pts;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) pts.emplace_back(double(i), double(j), 0.0);
  return pts;
}

std::vector<Point3d> circlePoints(int n, double r, double cx, double cy) {
  std::vector<Point3d> pts;
  for (int k = 0; k < n; ++k) {
    const double a = 6.283185307179586 * k / n;
    pts.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a), 0.0);
  }
  return pts;
}

}  // namespace

TEST(Delaunay, SmallCases) {
  const auto square = run({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, MateSearch::Indexed);
  EXPECT_EQ(square.size(), 2u);
  EXPECT_TRUE(run({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, MateSearch::Indexed).empty());
  EXPECT_TRUE(run({{5, 5, 0}}, MateSearch::Indexed).empty());
  EXPECT_TRUE(run({}, MateSearch::Indexed).empty());
  // Read in place: no point, or a count below 0, gives an empty list.
  for (int n : {0, -1}) {
    const std::unique_ptr<NodeList<bstPolygon*>> none(delaunayTriangulation(static_cast<const Point3d*>(nullptr), n));
    EXPECT_EQ(none->length(), 0) << n;
  }
  // the triangle list holds the triangles in the reverse order of discovery,
  // each from the edge's origin: the mate comes first when read clockwise
  // from the current vertex
  const auto one = run({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, MateSearch::Plain);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(normalised(one), (std::set<Triple>{{0, 1, 2}}));
}

TEST(Delaunay, HeightsDoNotDecideTheSideOfNearlyCollinearPoints) {
  // Four points along one line in the plane (as noding inserts them along an
  // edge), with heights: the sides must be the plane's, or the run gives
  // overlapping triangles (257 for these six points).
  std::vector<Point3d> pts{{5.3372254178955991, -1.376884527270815, -5.7780703428454743},
                           {5.7597097374400104, -3.4619615473144472, -6.2610235585184801},
                           {5.8552731675115686, -3.9335935174988625, -5.1874537235928111},
                           {6.2928401204757449, -6.0931075068937082, -0.27177958850868666},
                           {6.5141166594747979, -3.9496378165171784, 5.5742187093169173},
                           {10, 0, -1.1401988921397983}};
  std::vector<Point3d> flat = pts;
  for (Point3d& p : flat) p.z = 0.0;
  for (MateSearch search : {MateSearch::Indexed, MateSearch::Plain}) {
    const auto withHeights = run(pts, search);
    EXPECT_LE(withHeights.size(), 2 * pts.size());
    EXPECT_EQ(normalised(withHeights), normalised(run(flat, search)));
  }
}

TEST(Delaunay, TracesEachTriangle) {
  bst::TraceCapture capture;
  run({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, MateSearch::Indexed);
  EXPECT_NE(capture.text().find("...insert triangle: [0, 1, 2]\n"), std::string::npos) << capture.text();
  EXPECT_NE(capture.text().find("[0, 1]  \t[0.0, 0.0][0.0, 1.0]\n"), std::string::npos);
}

TEST(Delaunay, SameTrianglesAsTriangleOnRandomPoints) {
  std::mt19937 rng(21);
  for (int n : {10, 100, 600}) {
    const auto pts = randomPoints(rng, n);
    const auto own = run(pts, MateSearch::Indexed);
    EXPECT_EQ(normalised(own), triangleProgram(pts)) << n << " points";
    expectEmptyCircles(pts, own);
  }
}

TEST(Delaunay, CocircularSetsKeepEmptyCircles) {
  for (const auto& pts : {latticePoints(12), circlePoints(24, 10.0, 3.0, -2.0)}) {
    const auto own = run(pts, MateSearch::Indexed);
    ASSERT_FALSE(own.empty());
    expectEmptyCircles(pts, own);
    EXPECT_EQ(normalised(own).size(), own.size()) << "a triangle came twice";
  }
  // the lattice is covered without gaps or overlaps
  const auto grid = latticePoints(12);
  EXPECT_NEAR(totalArea(grid, run(grid, MateSearch::Indexed)), 121.0, 1e-9);
}

TEST(Delaunay, IndexedSearchGivesThePlainSearchsTriangles) {
  std::mt19937 rng(99);
  std::vector<std::vector<Point3d>> sets;
  sets.push_back(randomPoints(rng, 1500));
  sets.push_back(randomPoints(rng, 300, 1e-3));      // small extent
  sets.push_back(latticePoints(25));                 // cocircular everywhere
  sets.push_back(circlePoints(200, 50.0, 0.0, 0.0)); // all on one circle
  {
    // concentric circles and their centre
    std::vector<Point3d> rings = circlePoints(60, 10.0, 0, 0);
    const auto outer = circlePoints(90, 25.0, 0, 0);
    rings.insert(rings.end(), outer.begin(), outer.end());
    rings.emplace_back(0.0, 0.0, 0.0);
    sets.push_back(rings);
  }
  {
    // a thin strip and a few clusters far apart
    std::vector<Point3d> strip;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 400; ++i) strip.emplace_back(u(rng) * 1e4, u(rng) * 1e-2, 0.0);
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 100; ++i) strip.emplace_back(c * 3000.0 + u(rng), 500.0 + u(rng), 0.0);
    sets.push_back(strip);
  }
  {
    // tight clusters far apart, one of them tighter still: grids within grids
    std::vector<Point3d> clusters;
    std::uniform_real_distribution<double> u(0.0, 1000.0);
    for (double spread : {1e-1, 1e-4, 1e-9}) {
      std::normal_distribution<double> g(0.0, spread);
      const double cx = u(rng), cy = u(rng);
      for (int i = 0; i < 150; ++i) clusters.emplace_back(cx + g(rng), cy + g(rng), 0.0);
    }
    sets.push_back(clusters);
  }
  {
    // a point at infinity: no side of it can be decided, the rest still is
    std::vector<Point3d> far = randomPoints(rng, 60);
    far.emplace_back(HUGE_VAL, 3.0, 0.0);
    sets.push_back(far);
  }
  for (size_t k = 0; k < sets.size(); ++k) {
    const auto plain = run(sets[k], MateSearch::Plain);
    const auto indexed = run(sets[k], MateSearch::Indexed);
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(plain, indexed) << "set " << k;
  }
}

// A traced run keeps the edge tree (its trace prints it); the untraced run
// must take the same edges in the same order.
TEST(Delaunay, TracedRunGivesTheUntracedTriangles) {
  std::mt19937 rng(5);
  for (const auto& pts : {randomPoints(rng, 250), latticePoints(9), circlePoints(40, 3.0, 1.0, 1.0)}) {
    const auto untraced = run(pts, MateSearch::Indexed);
    std::vector<Triple> traced;
    {
      bst::TraceCapture capture;
      traced = run(pts, MateSearch::Indexed);
    }
    EXPECT_EQ(untraced, traced);
  }
}

namespace {

using exact::Q;

// The mesh's own triangulation (indices from the vertex array).
std::vector<Triple> meshTriangles(const std::vector<Point3d>& pts) {
  MeshBuilder m;
  for (const Point3d& p : pts) m.addVertex(p);
  m.triangulate(true);
  std::vector<Triple> out;
  for (int i = 0; i < m.polygonCount(); ++i) {
    const MeshPolygon* t = m.polygon(i);
    out.push_back({t->indices[0], t->indices[1], t->indices[2]});
  }
  return out;
}

// A valid Delaunay triangulation beside Triangle's, decided in exact
// arithmetic: as many triangles, every one clockwise, every point used, no
// edge used twice in one direction (no overlap), the same covered area, and
// across every inner edge the far point outside the circle of the triangle
// on the other side (locally Delaunay everywhere is Delaunay).
void checkDelaunay(const std::vector<Point3d>& pts, const std::vector<Triple>& own) {
  const auto reference = triangleTriangles(pts);
  EXPECT_EQ(own.size(), reference.size());
  Q area = 0, referenceArea = 0;
  for (const Triple& t : reference) referenceArea += abs(exact::cross(pts[t[0]], pts[t[1]], pts[t[2]]));
  std::map<std::pair<int, int>, int> third;
  std::set<int> used;
  for (const Triple& t : own) {
    const Q c = exact::cross(pts[t[0]], pts[t[1]], pts[t[2]]);
    ASSERT_LT(c, 0) << "not clockwise: " << t[0] << " " << t[1] << " " << t[2];
    area -= c;
    for (int k = 0; k < 3; ++k) {
      used.insert(t[k]);
      ASSERT_TRUE(third.emplace(std::make_pair(t[k], t[(k + 1) % 3]), t[(k + 2) % 3]).second)
          << "edge " << t[k] << "-" << t[(k + 1) % 3] << " used twice";
    }
  }
  EXPECT_TRUE(area == referenceArea) << "covered " << area.convert_to<double>() << " against "
                                     << referenceArea.convert_to<double>();
  EXPECT_EQ(used.size(), pts.size());
  for (const auto& [edge, w] : third) {
    const auto twin = third.find({edge.second, edge.first});
    if (twin == third.end()) continue;
    // edge.first, edge.second, w is clockwise: the other way round it is not
    ASSERT_LE(exact::inCircleSign(pts[edge.second], pts[edge.first], pts[w], pts[twin->second]), 0)
        << "point " << twin->second << " inside the circle of " << edge.first << " " << edge.second << " " << w;
  }
}

// The mesh's own triangulation checked so; on the smaller sets the plain and
// the indexed searches give the same list.
void expectValidDelaunay(const std::string& name, const std::vector<Point3d>& pts) {
  SCOPED_TRACE(name);
  if (pts.size() <= 200) {
    EXPECT_EQ(run(pts, MateSearch::Plain), run(pts, MateSearch::Indexed));
  }
  checkDelaunay(pts, meshTriangles(pts));
}

std::vector<Point3d> rotatedLattice(int side, double angle, bool heights) {
  std::vector<Point3d> pts;
  const double c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
      pts.emplace_back(i * c - j * s, i * s + j * c, heights ? double((37 * (i * side + j)) % 11) : 0.0);
  return pts;
}

}  // namespace

namespace {

// From points given by value.
std::vector<Triple> runByValue(const std::vector<Point3d>& pts) {
  std::vector<bstPoint> given;
  for (size_t i = 0; i < pts.size(); ++i) given.emplace_back(pts[i], int(i));
  return triplesOf(delaunayTriangulation(given), &pts);
}

// From points read in place.
std::vector<Triple> runInPlace(const std::vector<Point3d>& pts) {
  return triplesOf(delaunayTriangulation(pts.data(), int(pts.size())), &pts);
}

std::vector<Point3d> offsetBy(std::vector<Point3d> pts, const Point3d& by) {
  for (Point3d& p : pts) p = p + by;
  return pts;
}

}  // namespace

// Where every decision is exact, the run takes its mates from a
// triangulation built beforehand by insertion in order of distance from the
// centre of the box: the same list as the plain search, from a tree, from
// points given by value or read in place, also on the sets that building
// finds hard or leaves to the search.
TEST(Delaunay, RunOverTheBuiltTriangulationGivesThePlainSearchsTriangles) {
  std::mt19937 rng(61);
  const Point3d map(5e5, 5e6, 0);
  std::vector<std::pair<std::string, std::vector<Point3d>>> sets;
  for (double side : {-8.0, 8.0}) {
    // the nearest points to the centre on one line, the first point off it
    // on either side
    std::vector<Point3d> line;
    for (int i = -5; i <= 5; ++i) line.emplace_back(i, 0, 0);
    line.emplace_back(0, side, 0);
    line.emplace_back(0, -side + (side > 0 ? -1 : 1), 0);
    line.emplace_back(4, side / 2, 0);
    sets.emplace_back("a line through the centre, then a point " + std::string(side < 0 ? "right" : "left") + " of it", line);
  }
  {
    std::vector<Point3d> one;
    for (int i = 0; i < 30; ++i) one.emplace_back(3.0 * i, 2.0 * i + 1, 0);
    one.emplace_back(40, 10, 0);
    sets.emplace_back("all but one on a line", one);
  }
  {
    // equal distances from the centre everywhere, the centre a point
    std::vector<Point3d> rings = circlePoints(64, 10.0, 0, 0);
    for (const Point3d& p : latticePoints(9)) rings.emplace_back(p.x - 4, p.y - 4, 0);
    sets.emplace_back("a lattice and a circle about one centre", rings);
  }
  {
    std::vector<Point3d> doubled = randomPoints(rng, 150, 10.0);
    const auto again = doubled;
    for (const Point3d& p : again) doubled.emplace_back(p.x, p.y, p.z + 1);
    sets.emplace_back("every point twice", doubled);
  }
  {
    // one x for all points but one, and a point at infinity among others:
    // sets the sort by buckets of x leaves to one sort
    std::vector<Point3d> column;
    for (int i = 0; i < 300; ++i) column.emplace_back(7.0, 0.5 * i, 0);
    column.emplace_back(9.0, 20.0, 0);
    sets.emplace_back("a column and one point beside it", column);
    std::vector<Point3d> far = randomPoints(rng, 300);
    far.emplace_back(HUGE_VAL, 3.0, 0.0);
    sets.emplace_back("a point at infinity", far);
    std::vector<Point3d> nan = randomPoints(rng, 200);
    nan[17].y = std::nan("");
    sets.emplace_back("a point that is not a number", nan);
  }
  sets.emplace_back("random at a map offset", offsetBy(randomPoints(rng, 400, 60.0), map));
  sets.emplace_back("lattice at a map offset", offsetBy(latticePoints(17), map));
  sets.emplace_back("turned lattice at a map offset", offsetBy(rotatedLattice(15, 0.2967059728390360, false), map));
  sets.emplace_back("circle at a map offset", circlePoints(90, 30.0, map.x, map.y));
  // Two points 2e-9 apart on the unit circle and one between them just
  // inside their chord, whose distance from the centre rounds to more than
  // theirs: inserted after them, it lies inside the hull (the run searches
  // for mates instead).
  sets.emplace_back("a point inside the hull by the rounding of distances",
                    std::vector<Point3d>{{-3, -3, 0},
                                         {3, 3, 0},
                                         {3, -3, 0},
                                         {-3, 3, 0},
                                         {0.1, 0, 0},
                                         {-0.1, 0.1, 0},
                                         {0, -0.1, 0},
                                         {0.96206737461753444, -0.27281196215804865, 0},
                                         {0.96206737516315843, -0.27281196023391374, 0},
                                         {0.96206737489034644, -0.27281196119598117, 0}});
  for (const auto& [name, pts] : sets) {
    SCOPED_TRACE(name);
    const auto plain = run(pts, MateSearch::Plain);
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(run(pts, MateSearch::Indexed), plain);
    EXPECT_EQ(runByValue(pts), plain);
    EXPECT_EQ(runInPlace(pts), plain);
  }
}

// The triangles of a run share blocks of storage with one another and with
// nothing else: each is deleted on its own, in any order, before or after
// the list, while later runs take blocks of their own; a vertex taken out
// of a triangle outlives it.  (The sanitizers watch every object.)
TEST(Delaunay, TrianglesOutliveTheirListAndOneAnother) {
  std::mt19937 rng(8);
  const auto pts = randomPoints(rng, 1500);
  auto corners = [](bstPolygon* t) {
    Triple tr;
    for (int i = 0; i < 3; ++i, t->advance(Clockwise)) tr[i] = t->point().index;
    return tr;
  };
  std::vector<bstPolygon*> kept;
  std::vector<Triple> expected;
  {
    PointTree t;
    for (size_t i = 0; i < pts.size(); ++i) t.add(pts[i], int(i));
    std::unique_ptr<NodeList<bstPolygon*>> list(delaunayTriangulation(t.tree));
    for (bstPolygon* p = list->first(); p; p = list->next()) {
      kept.push_back(p);
      expected.push_back(corners(p));
    }
  }  // the list goes first
  ASSERT_GT(kept.size(), 2000u);
  // every other triangle goes, then a second run fills blocks of its own
  for (size_t i = 0; i < kept.size(); i += 2) {
    delete kept[i];
    kept[i] = nullptr;
  }
  EXPECT_EQ(normalised(run(pts, MateSearch::Indexed)), normalised(expected));
  // one triangle loses a vertex, which lives on alone; another is cut in two
  Vertex* alone = kept[1]->v();
  kept[1]->advance(Clockwise);
  alone->remove();
  kept[1]->resize();
  const bstPolygon* cut = kept[3];
  std::unique_ptr<bstPolygon> piece(kept[3]->split(kept[3]->v()->cw()));
  EXPECT_EQ(piece->size() + cut->size(), 5);
  for (size_t i = kept.size(); i-- > 5;) {
    if (!kept[i]) continue;
    EXPECT_EQ(corners(kept[i]), expected[i]) << i;
    delete kept[i];
  }
  delete kept[1];
  delete kept[3];
  EXPECT_EQ(alone->point().index, expected[1][0]);
  delete alone;
}

TEST(Delaunay, ValidTriangulationsBesideTriangle) {
  std::vector<std::pair<std::string, std::vector<Point3d>>> sets;
  sets.emplace_back("5 x 5 lattice turned by 1 rad", rotatedLattice(5, 1.0, false));
  for (double angle : {0.159, 0.37, 0.7853981633974483, 1.0, 2.2})
    for (int side : {6, 13})
      for (bool heights : {false, true})
        sets.emplace_back("lattice " + std::to_string(side) + " turned by " + std::to_string(angle) +
                              (heights ? " with heights" : ""),
                          rotatedLattice(side, angle, heights));
  sets.emplace_back("lattice 12 with heights", rotatedLattice(12, 0.0, true));
  {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> x(0.0, 100.0), off(-5e-10, 5e-10);
    std::vector<Point3d> strip;
    for (int i = 0; i < 200; ++i) {
      const double px = x(rng);
      strip.emplace_back(px, px / 2 + off(rng), double(i % 5));
    }
    sets.emplace_back("200 points within 5e-10 of y = x / 2", strip);
  }
  {
    std::vector<Point3d> line;
    for (int i = 0; i < 20; ++i) line.emplace_back(0.1 * i, 0.3 * i, double((37 * i) % 11));
    line.emplace_back(5, -3, 0);
    sets.emplace_back("collinear in the plane with heights, and one point off", line);
  }
  std::mt19937 rng(23);
  for (int n : {10, 100, 400}) sets.emplace_back("random " + std::to_string(n), randomPoints(rng, n));
  sets.emplace_back("24 on a circle", circlePoints(24, 10.0, 3.0, -2.0));
  for (const auto& [name, pts] : sets) expectValidDelaunay(name, pts);
}

namespace {

using farsets::FarSet;

// The triangles of the set from every entry point of the triangulation:
// from a tree by either search (the points that are not finite added last,
// so that the tree holds every finite one), from points given by value and
// read in place.  Each corner is the caller's point as given.
std::vector<std::pair<std::string, std::vector<Triple>>> fromEveryEntry(const std::vector<Point3d>& pts) {
  std::vector<std::pair<std::string, std::vector<Triple>>> runs;
  for (MateSearch search : {MateSearch::Plain, MateSearch::Indexed}) {
    PointTree t;
    for (bool finite : {true, false})
      for (size_t i = 0; i < pts.size(); ++i)
        if (farsets::finite(pts[i]) == finite) t.add(pts[i], int(i));
    runs.emplace_back(search == MateSearch::Plain ? "tree, plain search" : "tree, indexed search",
                      triplesOf(delaunayTriangulation(t.tree, search), &pts));
  }
  std::vector<bstPoint> given;
  for (size_t i = 0; i < pts.size(); ++i) given.emplace_back(pts[i], int(i));
  runs.emplace_back("given by value", triplesOf(delaunayTriangulation(given), &pts));
  runs.emplace_back("read in place", triplesOf(delaunayTriangulation(pts.data(), int(pts.size())), &pts));
  return runs;
}

// The builder's own triangulation of the set: a valid Delaunay
// triangulation of its finite points, the others carrying no triangle, or
// the whole set refused with the mesh as it was.  Every entry point of the
// triangulation keeps the same rules: the builder's triangles, or none.
void expectLeftOutOrRefused(const FarSet& c) {
  SCOPED_TRACE(c.name);
  for (const auto& [entry, triangles] : fromEveryEntry(c.pts)) {
    SCOPED_TRACE(entry);
    if (c.refused) {
      EXPECT_TRUE(triangles.empty());
      continue;
    }
    std::vector<int> place;
    const std::vector<Point3d> moderate = farsets::moderatePoints(c, &place);
    std::vector<Triple> mapped;
    for (Triple t : triangles) {
      for (int& k : t) {
        k = place[size_t(k)];
        ASSERT_GE(k, 0) << "a point left out carries a triangle";
      }
      mapped.push_back(t);
    }
    checkDelaunay(moderate, mapped);
  }
  MeshBuilder m;
  for (const Point3d& p : c.pts) m.addVertex(p);
  m.addSegment(0, 1, 0, 0.0);
  m.triangulate(true);
  if (c.refused) {
    EXPECT_FALSE(m.triangulated);
    EXPECT_FALSE(m.message().isEmpty());
    EXPECT_EQ(m.polygonCount(), 1);
    return;
  }
  ASSERT_TRUE(m.triangulated);
  std::vector<int> place;
  const std::vector<Point3d> moderate = farsets::moderatePoints(c, &place);
  EXPECT_EQ(m.message().isEmpty(), moderate.size() == c.pts.size()) << m.message().toStdString();
  std::vector<Triple> own;
  for (int i = 0; i < m.polygonCount(); ++i) {
    Triple t;
    for (int k = 0; k < 3; ++k) {
      t[k] = place[size_t(m.polygon(i)->indices[k])];
      ASSERT_GE(t[k], 0) << "a point left out carries a triangle";
    }
    own.push_back(t);
  }
  checkDelaunay(moderate, own);
}

}  // namespace

TEST(Delaunay, PointsNotFiniteAreLeftOutAndFarRangesScaledOrRefused) {
  using farsets::changed;
  using farsets::scaledBy;
  std::mt19937 rng(43);
  const auto plain = randomPoints(rng, 200);
  auto map = randomPoints(rng, 150, 60.0);
  for (Point3d& p : map) p = p + Point3d(5e5, 5e6, 0);
  const double nan = std::nan(""), inf = HUGE_VAL;
  std::vector<FarSet> sets;
  sets.push_back({"NaN x on the first vertex", changed(plain, {{0, {nan, 3, 0}}})});
  sets.push_back({"-inf x on the first vertex", changed(plain, {{0, {-inf, 3, 0}}})});
  sets.push_back({"-inf y amid the points", changed(plain, {{90, {10, -inf, 0}}})});
  sets.push_back({"+inf x and NaN y on later vertices", changed(plain, {{120, {inf, 5, 0}}, {170, {7, nan, 0}}})});
  sets.push_back({"every kind at a map offset",
                  changed(map, {{0, {nan, nan, 0}}, {3, {-inf, 5e6, 0}}, {50, {5e5, inf, 0}}, {149, {nan, 5e6, 0}}})});
  // Differences below about 1e-154 (orientation) or 1e-77 (in-circle)
  // underflow in the exact products; far above 1e75 they overflow.
  for (int k : {-332, -600, -1000, 300, 800}) sets.push_back({"random points times 2^" + std::to_string(k), scaledBy(plain, k), k});
  sets.push_back({"map points times 2^-900", scaledBy(map, -900), -900});
  sets.push_back({"a 10 x 10 lattice and (1e300, 1e300)", changed(latticePoints(10), {{55, {1e300, 1e300, 0}}}), 0, true});
  sets.push_back({"map points and a y of 1e-200", changed(map, {{7, {500010.0, 1e-200, 0}}}), 0, true});
  const std::vector<Point3d> unit{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const Point3d& p : {Point3d(nan, 0.5, 0), Point3d(-inf, -inf, 0), Point3d(0.5, inf, 0), Point3d(nan, nan, 0)}) {
    std::vector<Point3d> square = unit;
    square.insert(square.begin() + 2, p);
    sets.push_back({"a unit square and (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")", square});
  }
  sets.push_back({"a unit square and (1e140, 1e140)", changed(unit, {{2, {1e140, 1e140, 0}}}), 0, true});
  sets.push_back({"a unit square times 2^-1070 and a NaN", changed(scaledBy(unit, -1070), {{0, {nan, 0, 0}}}), -1070});
  sets.push_back({"map points and an x of 1e126", changed(map, {{60, {1e126, 5e6, 0}}}), 0, true});
  sets.push_back({"map points times 2^600, a NaN and -inf", changed(scaledBy(map, 600), {{2, {nan, 1, 0}}, {9, {1, -inf, 0}}}), 600});
  for (const FarSet& c : sets) expectLeftOutOrRefused(c);
}
