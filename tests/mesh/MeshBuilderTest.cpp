// The mesh builder's record: adding geometry, polygon utilities, clearing.
#include <gtest/gtest.h>

#include "mesh/MeshBuilder.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"

namespace {

// Builds a spline from corner knots, each given the point p for all three of its points, with
// closed set before updateLength; the spline comes back raw from new and each test hands it
// straight to addSpline.
Spline* polylineSpline(const std::vector<Point3d>& pts, bool closed) {
  auto* s = new Spline;
  for (const Point3d& p : pts) s->insertKnot(new Knot(p, p, p, KnotType::Corner), -1);
  s->closed = closed;
  s->updateLength();
  return s;
}

// Copies the polygon's indices into a std::vector so that EXPECT_EQ can compare them with a brace
// list and print both sides.
std::vector<int> idx(const MeshPolygon& p) { return std::vector<int>(p.indices.begin(), p.indices.end()); }

// The vector v lives until the constructor returns; the two trailing arguments are passed as 0 and
// 0.0.
MeshPolygon poly(std::vector<int> v, bool closed, int flags = 0) {
  return MeshPolygon(v.data(), int(v.size()), closed, flags, 0, 0.0);
}

}  // namespace

TEST(MeshBuilder, AddShapeChainsSegmentsPerSpline) {
  Shape shape;
  shape.addSpline(polylineSpline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false));
  shape.addSpline(polylineSpline({{5, 5, 1}, {6, 5, 1}, {6, 6, 1}, {5, 6, 1}}, true));
  Transform m;
  m.setTranslation(Point3d(10, 0, 0));
  shape.assignTransform(m);

  MeshBuilder mesh;
  // One count per spline. The open spline gives vertices 0–2 and segments {0,1} and {1,2}. The
  // ring gives vertices 3–6 and four segments, its last being {6,3}. Every vertex is moved by the
  // shape's translation of 10 in x.
  EXPECT_EQ(mesh.addShape(shape, 64, 2.5, wqtest::kDeg), 2);
  // open: 3 vertices, 2 segments; closed: 4 vertices (the repeat dropped), 4 segments
  ASSERT_EQ(mesh.vertexCount(), 7);
  ASSERT_EQ(mesh.polygonCount(), 6);
  EXPECT_EQ(mesh.vertices.at(0), Point3d(10, 0, 0));
  EXPECT_EQ(idx(*mesh.polygon(1)), (std::vector<int>{1, 2}));
  // Polygon 5 is the ring's closing segment, from its last vertex back to its first, stored as an
  // open two-index polygon that carries the flags and width passed to addShape.
  EXPECT_EQ(idx(*mesh.polygon(5)), (std::vector<int>{6, 3}));
  EXPECT_FALSE(mesh.polygon(5)->closed);
  EXPECT_EQ(mesh.polygon(5)->flags.value(), 64);
  EXPECT_EQ(mesh.polygon(5)->width, 2.5);
  EXPECT_EQ(mesh.boundsMin, Point3d(10, 0, 0));
  // The bounds are taken after the translation: x from 0 to 6 becomes 10 to 16.
  EXPECT_EQ(mesh.boundsMax, Point3d(16, 6, 1));

  MeshBuilder empty;
  EXPECT_EQ(empty.addShape(Shape(), 0, 0, 0.1), 0);
  EXPECT_EQ(empty.vertexCount(), 0);
}

TEST(MeshBuilder, BoundsAppendAndClear) {
  MeshBuilder a;
  a.addVertex({1, 2, 3});
  a.addVertex({-1, 5, 0});
  // The bounds grow per component with each vertex: (1,2,3) and (-1,5,0) give a minimum of
  // (-1,2,0) and a maximum of (1,5,3).
  EXPECT_EQ(a.boundsMin, Point3d(-1, 2, 0));
  EXPECT_EQ(a.boundsMax, Point3d(1, 5, 3));
  EXPECT_EQ(a.addPolygon(nullptr), nullptr);
  a.addSegment(0, 1, 0, 0);

  MeshBuilder b;
  b.addVertex({0, 0, 0});
  Transform m;
  m.setTranslation(Point3d(1, 1, 1));
  // a's one segment {0,1} is shifted past b's single vertex to {1,2}, and the transform moves
  // (1,2,3) to (2,3,4).
  EXPECT_EQ(b.append(a, m), 1);
  EXPECT_EQ(b.vertexCount(), 3);
  EXPECT_EQ(idx(*b.polygon(0)), (std::vector<int>{1, 2}));
  EXPECT_EQ(b.vertices.at(1), Point3d(2, 3, 4));

  // The vertices and polygons go, but the bounds stay; the next addVertex restarts them from that
  // point alone.
  a.clear(true);
  EXPECT_EQ(a.vertexCount(), 0);
  EXPECT_EQ(a.polygonCount(), 0);
  EXPECT_EQ(a.boundsMax, Point3d(1, 5, 3));  // kept until the next vertex
  a.addVertex({7, 7, 7});
  EXPECT_EQ(a.boundsMin, Point3d(7, 7, 7));
  EXPECT_EQ(a.boundsMax, Point3d(7, 7, 7));
}

TEST(MeshPolygon, InsertIndexEdgeAndRepeats) {
  MeshPolygon open = poly({1, 2, 3}, false);
  // Edge i runs from index i to index i+1. On an open polygon edge n-1 does not exist, so an
  // insert there does nothing. An index already held, or a Fixed polygon, is also left unchanged.
  // A real insertion sets BoundsStale.
  open.insertIndex(2, 9);  // i = n - 1 on an open polygon: no edge
  EXPECT_EQ(idx(open), (std::vector<int>{1, 2, 3}));
  open.insertIndex(0, 2);  // already held
  EXPECT_EQ(idx(open), (std::vector<int>{1, 2, 3}));
  open.insertIndex(1, 7);
  EXPECT_EQ(idx(open), (std::vector<int>{1, 2, 7, 3}));
  EXPECT_TRUE(open.flags.test(BoundsStale));

  MeshPolygon closed = poly({1, 2, 3}, true);
  closed.insertIndex(2, 9);  // inside the closing edge: after the last index
  EXPECT_EQ(idx(closed), (std::vector<int>{1, 2, 3, 9}));
  MeshPolygon fixed = poly({1, 2}, false, Fixed);
  fixed.insertIndex(0, 5);
  EXPECT_EQ(idx(fixed), (std::vector<int>{1, 2}));

  EXPECT_EQ(open.edge(3), nullptr);
  // edge returns a new open two-index polygon that the caller owns, or null for the closing edge
  // an open polygon lacks.
  std::unique_ptr<MeshPolygon> last(closed.edge(3));
  ASSERT_TRUE(last);
  EXPECT_EQ(idx(*last), (std::vector<int>{9, 1}));
  EXPECT_FALSE(last->closed);

  MeshPolygon rep = poly({3, 3, 5, 3}, false);
  // Only consecutive repeats go: 3,3,5,3 becomes 3,5,3. A single index counts as its own repeat,
  // so the polygon ends up empty.
  rep.removeRepeatedIndices();
  EXPECT_EQ(idx(rep), (std::vector<int>{3, 5, 3}));
  MeshPolygon single(4, 0, 0.0);
  single.removeRepeatedIndices();
  EXPECT_TRUE(single.indices.isEmpty());

  MeshPolygon ren = poly({2, 5, 7}, false);
  // Trace: {2,5,7} becomes {2,7,7}, then every index above 5 drops by one, giving {2,6,6}.
  ren.replaceIndex(5, 7);  // 5 merged into 7, then 5 taken out of the array
  EXPECT_EQ(idx(ren), (std::vector<int>{2, 6, 6}));
  EXPECT_TRUE(poly({2, 6}, false).isSubsetOf(ren));
  EXPECT_FALSE(poly({2, 3}, false).isSubsetOf(ren));
}

TEST(MeshBuilder, CollectAndKeepPolygons) {
  MeshBuilder mesh;
  for (int i = 0; i < 4; ++i) mesh.addVertex({double(i), double(i % 2), 0});
  mesh.addSegment(0, 1, 0, 0);
  mesh.addTriangle(0, 1, 2, Fixed, 0);
  mesh.addSegment(2, 3, Removed, 0);
  mesh.addTriangle(1, 2, 3, 0, 0);
  // The returned node lists polygons 0 and 3, the two with neither flag, and the test deletes it.
  std::unique_ptr<MeshIndexNode> free(mesh.collectPolygons(Removed | Fixed));
  ASSERT_EQ(free->polygons.size(), 2);
  EXPECT_EQ(free->polygons[1], mesh.polygon(3));
  EXPECT_EQ(countPolygonsOfSize(mesh.root, 3), 2);

  // a grid index lists the polygons about to be dropped: they are deleted
  // and the index goes with them (ASan reports a leak or a stale cell)
  mesh.setIndexMode(0);
  ASSERT_TRUE(mesh.buildIndex(0, 1e-6));
  // Only one polygon is left. The deleted ones take the grid with them, so there are no cells and
  // the root has no owner until buildIndex runs again.
  mesh.keepPolygons(3, Fixed);
  EXPECT_EQ(mesh.polygonCount(), 1);
  EXPECT_TRUE(mesh.cells.isEmpty());
  EXPECT_EQ(mesh.root.owner, nullptr);
  EXPECT_TRUE(mesh.buildIndex(0, 1e-6));
  for (MeshIndexNode* c : mesh.cells)
    for (MeshPolygon* p : c->polygons) EXPECT_EQ(p, mesh.polygon(0));
}

TEST(MeshBuilder, ClearDeletesTheCellsOfTheIndexBuiltNotOfTheModeAsked) {
  // A kd-tree, then the mode switched to grid before clearing: the grid rule
  // would delete the tree's leaves a second time.
  MeshBuilder mesh;
  // Thirty vertical segments spread along x give the kd-tree enough to split.
  for (int i = 0; i < 30; ++i) {
    const int a = mesh.addVertex({double(i), 0, 0});
    const int b = mesh.addVertex({double(i), 10, 0});
    mesh.addSegment(a, b, 0, 0);
  }
  mesh.setIndexMode(1);
  ASSERT_TRUE(mesh.buildIndex(2, 1e-6));
  EXPECT_EQ(mesh.builtIndexMode(), 1);
  mesh.setIndexMode(0);
  // clear follows builtIndexMode, the mode the index was built in, not indexMode, so the tree's
  // nodes are freed as a tree.
  mesh.clear(false);
  EXPECT_TRUE(mesh.cells.isEmpty());
  EXPECT_EQ(mesh.root.upper, nullptr);
  ASSERT_TRUE(mesh.buildIndex(2, 1e-6));
  EXPECT_EQ(mesh.builtIndexMode(), 0);
  mesh.setIndexMode(1);
  mesh.clear(false);  // grid cells deleted as grid cells
  EXPECT_TRUE(mesh.cells.isEmpty());
}

TEST(MeshIndexNode, CopyNeverSharesChildren) {
  MeshBuilder mesh;
  for (int i = 0; i < 12; ++i) {
    const int a = mesh.addVertex({double(i), 0, 0});
    mesh.addSegment(a, mesh.addVertex({double(i), 3, 0}), 0, 0);
  }
  mesh.setIndexMode(1);
  ASSERT_TRUE(mesh.buildIndex(2, 1e-6));
  ASSERT_TRUE(mesh.root.upper);
  {
    // A copy takes the polygon list but no children, so destroying the copies leaves the tree and
    // its cells untouched.
    MeshIndexNode copy(mesh.root);
    EXPECT_EQ(copy.upper, nullptr);
    EXPECT_EQ(copy.lower, nullptr);
    EXPECT_EQ(copy.polygons, mesh.root.polygons);
    MeshIndexNode assigned;
    assigned = *mesh.root.upper;
    EXPECT_TRUE(assigned.isLeaf());
  }  // the copies go without touching the tree
  EXPECT_TRUE(mesh.root.upper);
  EXPECT_FALSE(mesh.cells.isEmpty());
}

TEST(MeshIndexNode, FromAListCopiesThePolygons) {
  MeshPolygon a = poly({0, 1, 2}, true, Terrain);
  QList<MeshPolygon*> list{&a};
  // The node copies each polygon: a new address with the same indices and no owner. The test frees
  // those copies itself.
  MeshIndexNode node(list);
  ASSERT_EQ(node.polygons.size(), 1);
  EXPECT_NE(node.polygons[0], &a);
  EXPECT_EQ(idx(*node.polygons[0]), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(node.owner, nullptr);
  qDeleteAll(node.polygons);
}
