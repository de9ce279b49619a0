// Draping, terrain queries and the whole-mesh outputs.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <random>

#include "mesh/BstAlgorithms.h"
#include "mesh/MeshBuilder.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// A terrain square of two triangles over [0, s] x [0, s], height z = a x + b y + c.
void addPlane(MeshBuilder& m, double s, double a, double b, double c) {
  auto h = [&](double x, double y) { return Point3d(x, y, a * x + b * y + c); };
  const int p0 = m.addVertex(h(0, 0)), p1 = m.addVertex(h(s, 0)), p2 = m.addVertex(h(s, s)), p3 = m.addVertex(h(0, s));
  m.addTriangle(p0, p1, p2, Terrain, 0);
  m.addTriangle(p0, p2, p3, Terrain, 0);
}

// Height of the triangle (a, b, c) at (x, y) by barycentric weights.
double barycentric(const Point3d& a, const Point3d& b, const Point3d& c, double x, double y) {
  const double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
  const double wa = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
  const double wb = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
  return wa * a.z + wb * b.z + (1 - wa - wb) * c.z;
}

}  // namespace

TEST(Drape, VerticesDropOrRiseOntoTheTerrain) {
  MeshBuilder m;
  addPlane(m, 10, 0.5, 0.25, 3);
  MeshPolygon* above = m.addSegment(m.addVertex({2, 3, 50}), m.addVertex({7, 1, -50}), 0, 0);
  MeshPolygon* road = m.addSegment(m.addVertex({2, 2, 99}), m.addVertex({3, 3, 99}), OwnHeights, 0);
  m.setIndexMode(1);
  ASSERT_TRUE(m.buildIndex(0, 1e-9));
  m.drape();
  EXPECT_NEAR(m.vertices.at(above->indices[0]).z, 0.5 * 2 + 0.25 * 3 + 3, 1e-12);
  EXPECT_NEAR(m.vertices.at(above->indices[1]).z, 0.5 * 7 + 0.25 * 1 + 3, 1e-12);
  EXPECT_TRUE(above->flags.test(Draped));
  EXPECT_EQ(m.vertices.at(road->indices[0]).z, 99.0);  // own heights are never draped
  EXPECT_FALSE(road->flags.test(Draped));
}

TEST(Drape, MissesKeepTheVertexYetFlagThePolygon) {
  MeshBuilder m;
  const int a = m.addVertex({0, 0, 0}), b = m.addVertex({4, 0, 0}), c = m.addVertex({0, 4, 0});
  m.addTriangle(a, b, c, Terrain, 0);
  MeshPolygon* off = m.addSegment(m.addVertex({3.9, 3.9, 7}), m.addVertex({3.8, 3.9, 7}), 0, 0);
  m.setIndexMode(0);
  ASSERT_TRUE(m.buildIndex(0, 1e-9));
  ProgressWindow bar = progress::createControl();
  m.setProgressWindow(bar);
  m.drape();
  // range, step and paint, then a step and a paint after each cell, then the reset
  EXPECT_EQ(progress::messages(bar).size(), size_t(3 + 2 * m.cells.size() + 2));
  EXPECT_EQ(progress::position(bar), 0);
  progress::destroyControl(bar);
  EXPECT_EQ(m.vertices.at(off->indices[0]).z, 7.0);
  EXPECT_TRUE(off->flags.test(Draped));
}

TEST(Drape, NearestAndFirstHit) {
  MeshBuilder m;
  for (double z : {5.0, 8.0}) {
    const double o = z - 6;  // apart in x and y, so that the weld keeps them
    const int a = m.addVertex({o, o, z}), b = m.addVertex({10 + o, o, z}), c = m.addVertex({o, 10 + o, z});
    m.addTriangle(a, b, c, Terrain, 0);
  }
  m.setIndexMode(0);
  ASSERT_TRUE(m.buildIndex(3, 1e-9));
  Point3d hit;
  ASSERT_TRUE(m.terrainHeightAt(Line3d({2, 2, 7}, {0, 0, 1}), hit, true));
  EXPECT_EQ(hit.z, 8.0);
  ASSERT_TRUE(m.terrainHeightAt(Line3d({2, 2, 7}, {0, 0, 1}), hit, false));
  EXPECT_EQ(hit.z, 5.0);
  // outside the index: false, and the hit is the line's origin
  hit = Point3d(1, 1, 1);
  EXPECT_FALSE(m.terrainHeightAt(Line3d({50, 50, 3}, {0, 0, 1}), hit, false));
  EXPECT_EQ(hit, Point3d(50, 50, 3));
}

TEST(Drape, MatchesLinearInterpolationOfTheTerrain) {
  // A terrain from the own triangulation of random heights, draped points
  // checked against the barycentric height of the triangle under them.
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(0, 100), h(0, 30);
  MeshBuilder terrain;
  for (int i = 0; i < 200; ++i) terrain.addVertex({u(rng), u(rng), h(rng)});
  terrain.triangulate(true);
  MeshBuilder m;
  m.append(terrain, Transform());
  for (int i = 0; i < m.polygonCount(); ++i) m.polygon(i)->flags.set(Terrain);
  std::vector<MeshPolygon*> probes;
  for (int i = 0; i < 300; ++i) {
    const int k = m.addVertex({u(rng), u(rng), -5});
    probes.push_back(m.addPolygon(new MeshPolygon(k, 0, 0.0)));
  }
  m.setIndexMode(1);
  ASSERT_TRUE(m.buildIndex(3, 1e-9));
  m.drape();
  int checked = 0;
  for (MeshPolygon* p : probes) {
    const Point3d q = m.vertices.at(p->indices[0]);
    for (int t = 0; t < terrain.polygonCount(); ++t) {
      const MeshPolygon* tri = terrain.polygon(t);
      const Point3d &a = terrain.vertices.at(tri->indices[0]), &b = terrain.vertices.at(tri->indices[1]),
                    &c = terrain.vertices.at(tri->indices[2]);
      const double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
      const double wa = ((b.y - c.y) * (q.x - c.x) + (c.x - b.x) * (q.y - c.y)) / d;
      const double wb = ((c.y - a.y) * (q.x - c.x) + (a.x - c.x) * (q.y - c.y)) / d;
      if (wa < 1e-9 || wb < 1e-9 || 1 - wa - wb < 1e-9) continue;  // not strictly inside
      EXPECT_NEAR(q.z, barycentric(a, b, c, q.x, q.y), 1e-6);
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
}

TEST(Drape, ShapeKnotsLandOnTheTerrainPlusTheOffset) {
  MeshBuilder m;
  addPlane(m, 100, 0, 0, 10);
  m.setIndexMode(0);
  ASSERT_TRUE(m.buildIndex(3, 1e-9));
  Shape shape;
  auto* s = new Spline;
  for (Point3d p : {Point3d(1, 1, 0), Point3d(5, 2, 3), Point3d(200, 2, 3)}) s->insertKnot(new Knot(p, p, p, KnotType::Corner), -1);
  Transform local;
  local.setTranslation(Point3d(10, 10, 40));
  s->assignTransform(local);
  s->updateLength();
  shape.addSpline(s);
  Transform toMesh;
  toMesh.setTranslation(Point3d(3, 0, -1));
  m.drapeShape(&shape, 2.0, toMesh);
  const Transform m2 = s->transform() * shape.transform() * toMesh;
  EXPECT_NEAR((s->knots[0]->point * m2).z, 12.0, 1e-12);
  EXPECT_NEAR((s->knots[1]->point * m2).z, 12.0, 1e-12);
  EXPECT_EQ(s->knots[2]->point, Point3d(200, 2, 3));  // beyond the terrain
  m.drapeShape(nullptr, 1, toMesh);
}

TEST(MeshOutputs, HullAndVertexExport) {
  MeshBuilder empty;
  EXPECT_EQ(empty.convexHull(), nullptr);
  QTemporaryDir dir;
  const QString one = dir.filePath("one.xml");
  MeshBuilder single;
  single.addVertex({1, 2, 3});
  ASSERT_TRUE(single.exportVertices(one));
  Shape back;
  EXPECT_FALSE(back.load(one));  // a document type alone: no shape element
  EXPECT_EQ(back.size(), 0);

  MeshBuilder m;
  for (Point3d p : {Point3d(0, 0, 0), Point3d(2, 0, 1), Point3d(2, 2, 2), Point3d(0, 2, 3), Point3d(1, 1, 4),
                    Point3d(2, 0, 1)})
    m.addVertex(p);
  std::unique_ptr<bstPolygon> hull(m.convexHull());
  ASSERT_TRUE(hull);
  EXPECT_EQ(hull->size(), 4);  // the repeated corner and the centre are not on it
  const QString path = dir.filePath("vertices.xml");
  ASSERT_TRUE(m.exportVertices(path));
  Shape read;
  ASSERT_TRUE(read.load(path));
  ASSERT_EQ(read.size(), 1);
  EXPECT_EQ(read.splineAt(0)->count(), 6);
  EXPECT_EQ(read.splineAt(0)->knots[4]->point, Point3d(1, 1, 0));  // knots are read flat
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("z=\"4\""));  // but the heights are written
}
