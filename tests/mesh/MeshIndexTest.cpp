// The cell index (grid and kd-tree), the cell lookup and the weld.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "mesh/MeshBuilder.h"

namespace {

// n segments from (x0, y0) to (x1, y1) shifted by (dx, dy) each.
void addSegments(MeshBuilder& m, int n, Point3d a, Point3d b, Point3d step) {
  for (int i = 0; i < n; ++i) {
    const int ia = m.addVertex(a + step * double(i));
    m.addSegment(ia, m.addVertex(b + step * double(i)), 0, 0.0);
  }
}

}  // namespace

TEST(MeshGrid, SizesCellsFromTheCountedPolygons) {
  MeshBuilder mesh;
  mesh.addVertex({0, 0, 0});
  mesh.addVertex({100, 100, 0});
  addSegments(mesh, 16, {10, 10, 0}, {11, 11, 0}, {5, 5, 0});
  // a segment across the middle lines of the 3 x 3 grid
  mesh.addSegment(mesh.addVertex({40, 40, 0}), mesh.addVertex({60, 60, 0}), 0, 0.0);
  mesh.setIndexMode(0);
  ASSERT_TRUE(mesh.buildIndex(3, 1e-6) == false);  // no triangle counts: refused
  EXPECT_EQ(mesh.cellSize, 0.0);
  mesh.clear(false);
  // 17 counted segments: cell size sqrt(100 * 100 / (17 / 4))
  ASSERT_TRUE(mesh.buildIndex(2, 1e-6));
  EXPECT_NEAR(mesh.cellSize, 48.507, 1e-3);
  EXPECT_EQ(mesh.gridColumns, 3);
  EXPECT_EQ(mesh.gridRows, 3);
  MeshPolygon* middle = mesh.polygon(16);
  int listed = 0;
  for (MeshIndexNode* c : mesh.cells) listed += c->polygons.count(middle);
  EXPECT_EQ(listed, 4);

  // lookups: right of the last column and above the last row miss; less
  // than one cell left of the grid truncates to column 0
  EXPECT_EQ(mesh.cellAt({150, 50, 0}), nullptr);
  EXPECT_EQ(mesh.cellAt({50, 150, 0}), nullptr);
  EXPECT_EQ(mesh.cellAt({-10, 10, 0}), mesh.cell(0, 0));
  EXPECT_EQ(mesh.cellAt({60, 10, 0}), mesh.cell(1, 0));
  EXPECT_EQ(mesh.cellAt({1e300, 10, 0}), nullptr);
  EXPECT_EQ(mesh.cell(-1), nullptr);
  EXPECT_EQ(mesh.cell(9), nullptr);
}

TEST(MeshGrid, SixteenPolygonsOverAHundredSquareGiveThreeByThree) {
  MeshBuilder mesh;
  mesh.addVertex({0, 0, 0});
  mesh.addVertex({100, 100, 0});
  addSegments(mesh, 16, {1, 1, 0}, {2, 2, 0}, {6, 6, 0});
  mesh.setIndexMode(0);
  ASSERT_TRUE(mesh.buildIndex(2, 1e-6));
  EXPECT_EQ(mesh.cellSize, 50.0);
  EXPECT_EQ(mesh.cells.size(), 9);
}

TEST(MeshGrid, FlatAndNearlyOneDimensionalMeshesGetABoundedGrid) {
  struct Case {
    double h;
  } cases[] = {{1e-9}, {0.0}};
  for (const Case& c : cases) {
    MeshBuilder mesh;
    addSegments(mesh, 16, {0, 0, 0}, {50, c.h, 0}, {60, 0, 0});
    mesh.setIndexMode(0);
    ASSERT_TRUE(mesh.buildIndex(2, 1e-12)) << c.h;
    EXPECT_LE(mesh.cells.size(), 40) << c.h;
    EXPECT_GT(mesh.cellSize, 0.0);
    EXPECT_EQ(mesh.gridRows, 1);
    for (int i = 0; i < mesh.polygonCount(); ++i) {
      const Point3d mid = (mesh.vertices.at(mesh.polygon(i)->indices[0]) + mesh.vertices.at(mesh.polygon(i)->indices[1])) / 2.0;
      MeshIndexNode* cell = mesh.cellAt(mid);
      ASSERT_TRUE(cell);
      EXPECT_TRUE(cell->polygons.contains(mesh.polygon(i)));
    }
  }
  // one place only: a single cell
  MeshBuilder point;
  point.addPolygon(new MeshPolygon(point.addVertex({3, 3, 3}), 0, 0.0));
  point.setIndexMode(0);
  ASSERT_TRUE(point.buildIndex(0, 0.1));
  EXPECT_EQ(point.cells.size(), 1);
  EXPECT_EQ(point.cellAt({3, 3, 0}), point.cell(0));

  // bounds at infinity: one cell, never a count out of an infinite number
  for (double far : {HUGE_VAL, -HUGE_VAL}) {
    MeshBuilder bad;
    bad.addSegment(bad.addVertex({0, 0, 0}), bad.addVertex({1, 1, 0}), 0, 0.0);
    bad.addSegment(bad.addVertex({2, 0, 0}), bad.addVertex({far, 1, 0}), 0, 0.0);
    bad.setIndexMode(0);
    ASSERT_TRUE(bad.buildIndex(0, 1e-9)) << far;
    EXPECT_EQ(bad.gridColumns, 1) << far;
    EXPECT_EQ(bad.gridRows, 1) << far;
    EXPECT_EQ(bad.cells.size(), 1) << far;
  }
}

TEST(MeshTree, EmptyMeshSplitsTheRootOnce) {
  MeshBuilder mesh;
  mesh.setIndexMode(1);
  EXPECT_TRUE(mesh.buildIndex(2, 0.01));
  EXPECT_EQ(mesh.cells.size(), 2);
  EXPECT_EQ(mesh.root.subtreeSize(), 3);
}

TEST(MeshTree, ParallelDiagonalsGiveABoundedTree) {
  // Every polygon used to "touch" every node whose centre lay in its box, so
  // counts never fell and 45 diagonals made about 100k nodes.
  MeshBuilder mesh;
  addSegments(mesh, 60, {0, 0, 0}, {100, 100, 0}, {1.5, -1.5, 0});
  mesh.setIndexMode(1);
  ASSERT_TRUE(mesh.buildIndex(2, 1e-6));
  EXPECT_LT(mesh.root.subtreeSize(), 4000);
  // every segment is listed in the leaf under each of its points
  for (int i = 0; i < mesh.polygonCount(); ++i) {
    MeshPolygon* p = mesh.polygon(i);
    for (double t : {0.0, 0.3, 0.77, 1.0}) {
      const Point3d q = mesh.vertices.at(p->indices[0]) * (1 - t) + mesh.vertices.at(p->indices[1]) * t;
      MeshIndexNode* leaf = mesh.cellAt(q);
      ASSERT_TRUE(leaf);
      EXPECT_TRUE(leaf->polygons.contains(p));
    }
  }
  // nothing is listed where it does not reach
  for (MeshIndexNode* leaf : mesh.cells) EXPECT_LE(leaf->polygons.size(), 60);
}

TEST(MeshTree, StackedLongSegmentsAreSeparatedOnTheOtherAxis) {
  MeshBuilder mesh;
  addSegments(mesh, 40, {0, 0, 0}, {100, 0, 0}, {0, 2.5, 0});
  mesh.setIndexMode(1);
  ASSERT_TRUE(mesh.buildIndex(2, 1e-6));
  int most = 0;
  for (MeshIndexNode* leaf : mesh.cells) most = std::max(most, int(leaf->polygons.size()));
  EXPECT_LT(most, 40);
}

TEST(MeshTree, ClosedTerrainTriangleIsListedInTheLeavesItCovers) {
  MeshBuilder mesh;
  const int a = mesh.addVertex({0, 0, 0}), b = mesh.addVertex({0, 100, 0}), c = mesh.addVertex({100, 0, 0});
  mesh.addTriangle(a, b, c, Terrain, 0);
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(1, 30);
  for (int i = 0; i < 200; ++i) {
    const Point3d p(u(rng), u(rng), 0);
    mesh.addSegment(mesh.addVertex(p), mesh.addVertex(p + Point3d(0.5, 0.5, 0)), 0, 0);
  }
  mesh.setIndexMode(1);
  ASSERT_TRUE(mesh.buildIndex(0, 1e-6));
  MeshIndexNode* leaf = mesh.cellAt({10, 10, 0});
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(leaf->polygons.contains(mesh.polygon(0)));
  EXPECT_EQ(mesh.cellAt({-1, 5, 0}), nullptr);
}

TEST(MeshIndex, FindVertexComparesStrictly) {
  MeshBuilder mesh;
  mesh.addSegment(mesh.addVertex({0, 0, 0}), mesh.addVertex({10, 10, 0}), 0, 0);
  mesh.setIndexMode(0);
  ASSERT_TRUE(mesh.buildIndex(2, 0.5));
  MeshIndexNode* c = mesh.cell(0);
  EXPECT_EQ(c->findVertex({0.25, 0.25, 99}), 0);
  EXPECT_EQ(c->findVertex({0.5, 0, 0}), -1);
  EXPECT_EQ(c->findVertex({10.4, 9.6, 0}), 1);
}

TEST(MeshIndex, WeldMergesVerticesAndDropsCollapsedPolygons) {
  MeshBuilder mesh;
  ProgressWindow bar = progress::createControl();
  mesh.setProgressWindow(bar);
  const int a = mesh.addVertex({0, 0, 1});
  const int b = mesh.addVertex({10, 0, 2});
  const int c = mesh.addVertex({10.001, 0.001, 3});  // welds into b
  const int d = mesh.addVertex({0, 5, 4});
  const int e = mesh.addVertex({0.0005, 5, 5});  // welds into d
  mesh.addSegment(a, b, 0, 0);
  mesh.addSegment(c, d, 0, 0);
  mesh.addSegment(d, e, 0, 0);  // collapses: deleted
  mesh.addPolygon(new MeshPolygon(e, 0, 0.0));  // one index: kept
  mesh.setIndexMode(-1);
  EXPECT_FALSE(mesh.buildIndex(2, 0.01));
  EXPECT_TRUE(mesh.cells.isEmpty());
  EXPECT_EQ(mesh.vertexCount(), 3);
  ASSERT_EQ(mesh.polygonCount(), 3);
  // sorted x then y: (0, 0), (0, 5), (10, 0)
  EXPECT_EQ(mesh.vertices.at(1), Point3d(0, 5, 4));
  EXPECT_EQ(mesh.polygon(1)->indices, (QVector<int>{2, 1}));
  EXPECT_EQ(mesh.polygon(2)->indices, (QVector<int>{1}));
  EXPECT_EQ(mesh.root.corner[1], Point3d(10.001, 5, 5));
  // progress: 5 points (4 steps) then 4 polygons (4 steps), each pass framed
  EXPECT_EQ(progress::paintCount(bar), 2 * 2 + 4 + 4);
  progress::destroyControl(bar);
}

TEST(MeshIndex, UpdateBoundsKeepsSinglesAndDropsShortSegments) {
  MeshBuilder mesh;
  mesh.tolerance = 0.1;
  const int a = mesh.addVertex({0, 0, 0});
  const int b = mesh.addVertex({0.05, 0.05, 9});
  MeshPolygon single(a, 0, 0.0);
  EXPECT_TRUE(mesh.updateBounds(&single));
  const int ab[2] = {a, b};
  MeshPolygon shortOne(ab, 2, false, BoundsStale, 0, 0.0);
  EXPECT_FALSE(mesh.updateBounds(&shortOne));
  EXPECT_FALSE(shortOne.flags.test(BoundsStale));
  EXPECT_EQ(shortOne.boundsMax, Point3d(0.05, 0.05, 9));
  EXPECT_FALSE(mesh.updateBounds(nullptr));
}

TEST(MeshIndex, WeldMergesCopiesBesidePointsThatAreNotFinite) {
  // Every point given twice, shuffled, among NaN and infinite ones: each
  // pair welds into one vertex, the bad points stay as they are.
  std::mt19937 rng(44);
  std::uniform_int_distribution<int> lattice(0, 40);
  for (int round = 0; round < 8; ++round) {
    std::vector<Point3d> pts;
    for (int i = 0; i < 60; ++i) pts.emplace_back(lattice(rng), 1000.0 * i + lattice(rng), 0);
    const size_t distinct = pts.size();
    pts.insert(pts.end(), pts.begin(), pts.end());
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
      pts.emplace_back(bad, 3.0, 0);
      pts.emplace_back(3.0, bad, 0);
    }
    std::shuffle(pts.begin(), pts.end(), rng);
    MeshBuilder m;
    for (const Point3d& p : pts) m.addVertex(p);
    m.tolerance = 1e-6;
    m.weld();
    EXPECT_EQ(size_t(m.vertexCount()), distinct + 6) << "round " << round;
  }
}
