// The Triangle driver, its dump file, and the mesh's two triangulations.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <random>
#include <set>
#include <sstream>

#include "Isolated.h"
#include "mesh/BstAlgorithms.h"
#include "mesh/BstPredicates.h"
#include "mesh/MeshBuilder.h"
#include "mesh/TriangleMesh.h"
#include "tests/common/Files.h"
#include "TriangleChecks.h"
#include "TriangleReference.h"  // last: Triangle's header

namespace {

Polyline square() {
  Polyline p;
  for (Point3d q : {Point3d(0, 0, 1), Point3d(1, 0, 2), Point3d(1, 1, 3), Point3d(0, 1, 4)}) p.append(q);
  return p;
}

void beCount(QByteArray& b, int v) {
  for (int s : {24, 16, 8, 0}) b.append(char((unsigned(v) >> s) & 0xFF));
}
void leDouble(QByteArray& b, double d) {
  quint64 bits;
  std::memcpy(&bits, &d, 8);
  for (int s = 0; s < 64; s += 8) b.append(char((bits >> s) & 0xFF));
}
void leInt(QByteArray& b, int v) {
  for (int s = 0; s < 32; s += 8) b.append(char((unsigned(v) >> s) & 0xFF));
}

QByteArray dumpOf(const std::vector<Point3d>& pts, int attributes, const std::vector<int>& segments) {
  QByteArray b;
  beCount(b, int(pts.size()));
  for (const Point3d& p : pts) {
    leDouble(b, p.x);
    leDouble(b, p.y);
  }
  beCount(b, attributes);
  for (const Point3d& p : pts)
    for (int k = 0; k < attributes; ++k) leDouble(b, k == 0 ? p.z : -1.0);
  beCount(b, 0);
  beCount(b, int(segments.size() / 2));
  for (int s : segments) leInt(b, s);
  return b;
}

using wqtest::writeBytes;

// Triangle's own program on a .poly file: the counts of its output points
// and triangles.
bool triangleProgram(const QString& dir, const Polyline& pts, const std::vector<int>& segments, const QString& switches,
                     int& points, int& triangles) {
  const QString exe = QStandardPaths::findExecutable("triangle");
  if (exe.isEmpty()) return false;
  // Without -p the program reads a .node file, with it a .poly file.
  const bool pslg = switches.contains('p');
  const QString poly = QDir(dir).filePath(pslg ? "in.poly" : "in.node");
  {
    QFile f(poly);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QTextStream s(&f);
    s.setRealNumberPrecision(17);
    s << pts.size() << " 2 1 0\n";
    for (int i = 0; i < pts.size(); ++i) s << i << " " << pts.at(i).x << " " << pts.at(i).y << " " << pts.at(i).z << "\n";
    if (pslg) {
      s << segments.size() / 2 << " 0\n";
      for (size_t j = 0; j < segments.size() / 2; ++j) s << j << " " << segments[2 * j] << " " << segments[2 * j + 1] << "\n";
      s << "0\n";
    }
  }
  QProcess p;
  p.start(exe, {switches, poly});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return false;
  auto firstNumber = [](const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return QString::fromLatin1(f.readLine()).split(' ', Qt::SkipEmptyParts).value(0).toInt();
  };
  points = firstNumber(QDir(dir).filePath("in.1.node"));
  triangles = firstNumber(QDir(dir).filePath("in.1.ele"));
  return true;
}

}  // namespace

TEST(TriangleDriver, SquareWithoutSegmentsGivesAQualityMeshAndTheDump) {
  QTemporaryDir dir;
  TriangleMesh mesh;
  const QString dump = dir.filePath("tri.bk");
  mesh.setDumpPath(dump);
  ASSERT_TRUE(mesh.triangulate(square(), nullptr, 1e-9));
  EXPECT_EQ(mesh.lastSwitches(), "zq27eQ");
  EXPECT_GE(mesh.triangles.size(), 2);
  EXPECT_FALSE(mesh.edges.isEmpty());
  QFile f(dump);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // the input as given (nothing merged, the caller's order)
  const QByteArray expected = dumpOf({{0, 0, 1}, {1, 0, 2}, {1, 1, 3}, {0, 1, 4}}, 1, {});
  EXPECT_EQ(expected.size(), 112);
  EXPECT_EQ(f.readAll(), expected);

  int points = 0, triangles = 0;
  ASSERT_TRUE(triangleProgram(dir.path(), square(), {}, "-zq27eQ", points, triangles))
      << "Triangle's program \"triangle\" is missing or failed";
  EXPECT_EQ(mesh.points.size(), points);
  EXPECT_EQ(mesh.triangles.size(), triangles);
}

TEST(TriangleDriver, SegmentListKeepsTheWholeSetAndMatchesTheProgram) {
  QTemporaryDir dir;
  TriangleMesh mesh;
  const QList<MeshPolygon*> none;
  ASSERT_TRUE(mesh.triangulate(square(), &none, 1e-9));
  EXPECT_EQ(mesh.lastSwitches(), "pczQ");
  EXPECT_EQ(mesh.triangles.size(), 2);
  EXPECT_TRUE(mesh.edges.isEmpty());
  EXPECT_FALSE(QFile::exists(dir.filePath("tri.bk")));  // no dump without a path

  // random points with a few segments, against the program on the same input
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(0, 50);
  Polyline pts;
  for (int i = 0; i < 80; ++i) pts.append(Point3d(u(rng), u(rng), u(rng)));
  std::vector<int> segs = {0, 1, 2, 3, 4, 5};
  QList<MeshPolygon*> list;
  for (size_t j = 0; j < segs.size(); j += 2) list.append(new MeshPolygon(&segs[j], 2, false, 0, 0, 0.0));
  TriangleMesh withSegments;
  ASSERT_TRUE(withSegments.triangulate(pts, &list, 1e-9));
  qDeleteAll(list);
  int points = 0, triangles = 0;
  ASSERT_TRUE(triangleProgram(dir.path(), pts, segs, "-pczQ", points, triangles))
      << "Triangle's program \"triangle\" is missing or failed";
  EXPECT_EQ(withSegments.points.size(), points);
  EXPECT_EQ(withSegments.triangles.size(), triangles);
}

TEST(TriangleDriver, MergesCloseInputAndRefusesDegenerateSets) {
  Polyline pts = square();
  pts.append(Point3d(1 + 1e-4, 1 - 1e-4, 9));  // merges into (1, 1)
  int ends[2] = {2, 4};
  QList<MeshPolygon*> list{new MeshPolygon(ends, 2, false, 0, 0, 0.0)};
  TriangleMesh mesh;
  ASSERT_TRUE(mesh.triangulate(pts, &list, 1e-3));
  EXPECT_EQ(mesh.points.size(), 4);
  qDeleteAll(list);

  // At tolerance 0 copies of a point still merge: Triangle would keep one
  // and crash on a segment ending at the other.
  const std::vector<Point3d> copies{{-122.5, -126.25, 0}, {-122.5, -125.25, 0}, {0.5, 21.75, 0}, {0.5, 21.75, 0},
                                    {2.5, -0.25, 0},      {2.5, 1.75, 0},       {7.5, 6.75, 0},  {12.5, -0.25, 0},
                                    {12.5, -0.25, 0},     {22.265625, -13.921875, 0}};
  for (const int end : {7, 8}) {
    Polyline input;
    for (const Point3d& p : copies) input.append(p);
    int ends[2] = {5, end};
    QList<MeshPolygon*> one{new MeshPolygon(ends, 2, false, 0, 0, 0.0)};
    TriangleMesh merged;
    EXPECT_TRUE(merged.triangulate(input, &one, 0.0));
    EXPECT_EQ(merged.points.size(), 8);
    qDeleteAll(one);
  }

  TriangleMesh keep;
  ASSERT_TRUE(keep.triangulate(square(), nullptr, 1e-9));
  const int before = keep.triangles.size();
  Polyline two;
  two.append(Point3d(0, 0, 0));
  two.append(Point3d(0.0001, 0, 0));
  two.append(Point3d(5, 5, 0));
  EXPECT_FALSE(keep.triangulate(two, nullptr, 0.01));  // welds down to two points
  EXPECT_EQ(keep.triangles.size(), before);
  Polyline line;
  for (int i = 0; i < 6; ++i) line.append(Point3d(i, 2 * i, 0));
  EXPECT_FALSE(keep.triangulate(line, nullptr, 1e-9));  // collinear: Triangle is not called
  EXPECT_EQ(keep.lastSwitches(), "");
  EXPECT_FALSE(keep.triangulate(Polyline(), nullptr, 1e-9));
  EXPECT_EQ(keep.triangles.size(), before);

  // A point at infinity or NaN among good ones, or one so far from the
  // others that no power of two brings them all into Triangle's range:
  // Triangle would loop for ever or crash on it, so it is not called.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 9.2e300}) {
    for (bool pslg : {false, true}) {
      Polyline pts = square();
      pts.append(Point3d(0.5, bad, 0));
      QList<MeshPolygon*> none;
      EXPECT_FALSE(keep.triangulate(pts, pslg ? &none : nullptr, 1e-9)) << bad;
      EXPECT_EQ(keep.lastSwitches(), "");
      EXPECT_EQ(keep.triangles.size(), before);
      EXPECT_FALSE(keep.message().isEmpty());
    }
  }
}

TEST(TriangleDriver, NearlyParallelCrossingSegmentsAreJoinedAtPointsWithinRounding) {
  // Two nearly parallel segments that cross, each end within rounding of
  // the other's line: Triangle alone stops with "Internal error in
  // segmentintersection()" (and would end the process).  Each segment is
  // split at the other's ends beforehand: one chain 0-2-3-1, no point added.
  const std::vector<Point3d> pts{{1.6910593826039635, 2.7408527315235136, 0},
                                 {5.5330079176219495, 1.300122030891769, 0},
                                 {1.9159722586865273, 2.656510402992552, 0},
                                 {4.751402204716793, 1.5932241732312025, 0}};
  Polyline input;
  for (const Point3d& p : pts) input.append(p);
  int first[2] = {0, 1}, second[2] = {2, 3};
  QList<MeshPolygon*> segments{new MeshPolygon(first, 2, false, 0, 0, 0.0),
                               new MeshPolygon(second, 2, false, 0, 0, 0.0)};
  TriangleMesh mesh;
  QTemporaryDir dir;
  mesh.setDumpPath(dir.filePath("split.bk"));
  ASSERT_TRUE(mesh.triangulate(input, &segments, 1e-9)) << mesh.message().toStdString();
  qDeleteAll(segments);
  ASSERT_EQ(mesh.points.size(), 4);
  trianglecheck::Mesh got;
  for (int i = 0; i < mesh.points.size(); ++i) got.points.push_back(mesh.points.at(i));
  for (const MeshPolygon* t : mesh.triangles) got.triangles.push_back({t->indices[0], t->indices[1], t->indices[2]});
  EXPECT_EQ(trianglecheck::fault(got), "");
  for (const auto& [a, b] : {std::make_pair(0, 2), std::make_pair(2, 3), std::make_pair(3, 1)})
    EXPECT_TRUE(trianglecheck::keepsSegment(got, a, b)) << a << "-" << b;
  // The dump holds the pieces Triangle was given; its replay is the mesh.
  TriangleMesh replay;
  ASSERT_TRUE(replay.replayDump(dir.filePath("split.bk")));
  EXPECT_EQ(replay.points.size(), 4);
  EXPECT_EQ(replay.triangles.size(), mesh.triangles.size());
  ASSERT_TRUE(writeBytes(dir.filePath("given.bk"), dumpOf(pts, 1, {0, 1, 2, 3})));
  EXPECT_TRUE(replay.replayDump(dir.filePath("given.bk")));
  EXPECT_EQ(replay.points.size(), 4);
  // A far point in a dump: refused before Triangle sees it.
  std::vector<Point3d> far = pts;
  far.push_back({9.216107493220158e300, -6.23, 0});
  ASSERT_TRUE(writeBytes(dir.filePath("far.bk"), dumpOf(far, 1, {0, 4, 2, 4})));
  EXPECT_FALSE(replay.replayDump(dir.filePath("far.bk")));
  EXPECT_EQ(replay.lastSwitches(), "");

  MeshBuilder m;
  for (const Point3d& p : pts) m.addVertex(p);
  m.addSegment(0, 1, 0, 0.0);
  m.addSegment(2, 3, 0, 0.0);
  m.triangulate(false);
  EXPECT_TRUE(m.triangulated);
  EXPECT_EQ(m.vertexCount(), 4);
}

TEST(TriangleDriver, QualityPointsInterpolateTheHeights) {
  Polyline pts;
  for (Point3d q : {Point3d(0, 0, 0), Point3d(10, 0, 10), Point3d(0, 10, 20), Point3d(10, 10, 30)}) pts.append(q);
  pts.append(Point3d(5, 0.1, 5.2));
  TriangleMesh mesh;
  ASSERT_TRUE(mesh.triangulate(pts, nullptr, 1e-9));
  ASSERT_GT(mesh.points.size(), 5);  // the quality switch added points
  for (int i = 0; i < mesh.points.size(); ++i) {
    const Point3d& p = mesh.points.at(i);
    EXPECT_NEAR(p.z, p.x + 2 * p.y, 1e-9);  // the input heights lie on that plane
  }
}

TEST(TriangleDump, RoundTripAndBadFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath("d.bk");
  const QByteArray bytes = dumpOf({{0, 0, 1}, {3, 0, 2}, {0, 3, 3}, {1, 1, 4}}, 2, {0, 1, 1, 2});
  ASSERT_TRUE(writeBytes(path, bytes));
  tri::triangulateio io;
  ASSERT_TRUE(readTriangleDump(path, io));
  EXPECT_EQ(io.numberofpoints, 4);
  EXPECT_EQ(io.numberofpointattributes, 2);
  EXPECT_EQ(io.numberofsegments, 2);
  EXPECT_EQ(io.numberofcorners, 0);
  EXPECT_EQ(io.pointlist[6], 1.0);
  EXPECT_EQ(io.pointattributelist[2], 2.0);
  EXPECT_EQ(io.segmentlist[3], 2);
  const QString again = dir.filePath("again.bk");
  ASSERT_TRUE(writeTriangleDump(again, io));
  releaseTriangleInput(io);
  QFile f(again);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), bytes);

  // counts larger than the file, negative counts, a short or long file,
  // a coordinate that is not finite, segment ends past the last point and
  // below the first
  QByteArray huge;
  beCount(huge, 0x7fffffff);
  QByteArray negative = bytes;
  negative[3] = char(0xff);
  negative[0] = char(0xff);
  QByteArray nan = bytes;
  std::memset(nan.data() + 4, 0xff, 8);
  const QByteArray pastLast = dumpOf({{0, 0, 1}, {3, 0, 2}, {0, 3, 3}, {1, 1, 4}}, 2, {0, 1, 1, 4});
  const QByteArray belowFirst = dumpOf({{0, 0, 1}, {3, 0, 2}, {0, 3, 3}, {1, 1, 4}}, 2, {0, 1, -1, 2});
  for (const QByteArray& bad :
       {huge, negative, bytes.left(bytes.size() - 1), bytes + "x", nan, QByteArray(), pastLast, belowFirst}) {
    ASSERT_TRUE(writeBytes(path, bad));
    EXPECT_FALSE(readTriangleDump(path, io));
    EXPECT_EQ(io.pointlist, nullptr);
    EXPECT_EQ(io.numberofpoints, 0);
  }
  EXPECT_FALSE(readTriangleDump(dir.filePath("absent.bk"), io));
}

TEST(TriangleDump, ReplayReadsTheHeightOfEachPoint) {
  QTemporaryDir dir;
  const QString path = dir.filePath("r.bk");
  // two attributes per point: the height is the first of each pair
  ASSERT_TRUE(writeBytes(path, dumpOf({{0, 0, 1}, {4, 0, 2}, {0, 4, 3}, {4, 4, 4}}, 2, {})));
  TriangleMesh mesh;
  ASSERT_TRUE(mesh.replayDump(path));
  EXPECT_EQ(mesh.lastSwitches(), "zq27eQ");
  ASSERT_GE(mesh.points.size(), 4);
  for (int i = 0; i < 4; ++i) {  // the points in x-then-y order
    const Point3d& p = mesh.points.at(i);
    EXPECT_EQ(p.z, 1 + p.x / 4 + p.y / 2);
  }
  // no attributes at all: height 0
  ASSERT_TRUE(writeBytes(path, dumpOf({{0, 0, 1}, {4, 0, 2}, {0, 4, 3}}, 0, {})));
  ASSERT_TRUE(mesh.replayDump(path));
  for (int i = 0; i < mesh.points.size(); ++i) EXPECT_EQ(mesh.points.at(i).z, 0.0);
  // collinear or too few points: Triangle is not called
  ASSERT_TRUE(writeBytes(path, dumpOf({{0, 0, 1}, {1, 1, 2}, {2, 2, 3}}, 1, {})));
  EXPECT_FALSE(mesh.replayDump(path));
  EXPECT_FALSE(mesh.message().isEmpty());
  // copies of a point with segments ending at each: merged, not a crash
  ASSERT_TRUE(writeBytes(path, dumpOf({{-122.5, -126.25, 0}, {-122.5, -125.25, 0}, {0.5, 21.75, 0}, {0.5, 21.75, 0},
                                      {2.5, -0.25, 0}, {2.5, 1.75, 0}, {7.5, 6.75, 0}, {12.5, -0.25, 0},
                                      {12.5, -0.25, 0}, {22.265625, -13.921875, 0}},
                                     1, {5, 7, 5, 8})));
  EXPECT_TRUE(mesh.replayDump(path));
  EXPECT_EQ(mesh.points.size(), 8);
}

// A replay runs Triangle as the dumped run did and gives its mesh: a run
// without segments (a quality mesh, 231 triangles here) and one with open
// segments (every triangle of the hull kept).
TEST(TriangleDump, ReplayGivesTheMeshOfTheDumpedRun) {
  QTemporaryDir dir;
  std::mt19937 rng(30);
  std::uniform_real_distribution<double> u(0, 100);
  Polyline pts;
  for (int i = 0; i < 30; ++i) pts.append(Point3d(u(rng), u(rng), u(rng)));
  std::vector<int> ends{0, 1, 1, 2, 5, 9};
  QList<MeshPolygon*> open;
  for (size_t j = 0; j < ends.size(); j += 2) open.append(new MeshPolygon(&ends[j], 2, false, 0, 0, 0.0));
  const std::vector<const QList<MeshPolygon*>*> runs{nullptr, &open};
  for (const QList<MeshPolygon*>* segments : runs) {
    const QString path = dir.filePath("run.bk");
    TriangleMesh run;
    run.setDumpPath(path);
    ASSERT_TRUE(run.triangulate(pts, segments, 1e-9));
    SCOPED_TRACE(run.lastSwitches().toStdString());
    TriangleMesh replay;
    EXPECT_TRUE(replay.replayDump(path));
    EXPECT_EQ(replay.triangles.size(), run.triangles.size());
    EXPECT_EQ(replay.points.size(), run.points.size());
    EXPECT_EQ(replay.edges.size(), run.edges.size());
  }
  qDeleteAll(open);
}

TEST(MeshTriangulate, OwnWay) {
  MeshBuilder m;
  for (Point3d p : {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(1, 1, 0), Point3d(0, 1, 0), Point3d(1, 1, 5)}) m.addVertex(p);
  m.addSegment(0, 1, Fixed, 0);
  m.setIndexMode(0);
  ASSERT_TRUE(m.buildIndex(2, 0.0));  // tolerance 0: the repeated corner stays
  m.triangulate(true);
  EXPECT_TRUE(m.triangulated);
  EXPECT_TRUE(m.cells.isEmpty());
  EXPECT_EQ(m.indexMode, 0);
  ASSERT_EQ(m.polygonCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const MeshPolygon* t = m.polygon(i);
    EXPECT_TRUE(t->closed);
    EXPECT_EQ(t->count(), 3);
    for (int k : t->indices) EXPECT_LT(k, 4);  // the earlier of the two at (1, 1)
  }
}

TEST(MeshTriangulate, TriangleWay) {
  QTemporaryDir dir;
  MeshBuilder m;
  const int a = m.addVertex({0, 0, 1}), b = m.addVertex({2, 0, 1}), c = m.addVertex({2, 2, 1}), d = m.addVertex({0, 2, 1});
  const int ring[4] = {a, b, c, d};
  m.addPolygon(new MeshPolygon(ring, 4, true, 0, 0, 0.0));
  m.addVertex({1, 5, 2});  // outside the square: still triangulated
  m.setTriangleDumpPath(dir.filePath("tri.bk"));
  m.triangulate(false);
  EXPECT_TRUE(m.triangulated);
  EXPECT_EQ(m.vertexCount(), 5);
  EXPECT_EQ(m.polygonCount(), 3);
  EXPECT_EQ(m.indexMode, -1);
  EXPECT_TRUE(QFile::exists(dir.filePath("tri.bk")));

  MeshBuilder bare;  // no polygons: the whole vertex set
  for (Point3d p : {Point3d(0, 0, 0), Point3d(3, 0, 0), Point3d(0, 3, 0), Point3d(3, 3, 1)}) bare.addVertex(p);
  bare.triangulate(false);
  EXPECT_EQ(bare.polygonCount(), 2);

  // Triangle refuses: the mesh stays as it was
  MeshBuilder line;
  for (int i = 0; i < 4; ++i) line.addVertex({double(i), 0, 0});
  line.addSegment(0, 3, 0, 0);
  line.triangulate(false);
  EXPECT_FALSE(line.triangulated);
  EXPECT_EQ(line.polygonCount(), 1);
  EXPECT_EQ(line.vertexCount(), 4);
  MeshBuilder empty;
  empty.triangulate(false);
  EXPECT_EQ(empty.vertexCount(), 0);

  MeshBuilder far;  // a vertex at infinity: refused, the mesh as it was
  for (Point3d p : {Point3d(0, 0, 0), Point3d(3, 0, 0), Point3d(0, 3, 0), Point3d(HUGE_VAL, 1, 0)}) far.addVertex(p);
  far.addSegment(0, 3, 0, 0);
  far.triangulate(false);
  EXPECT_FALSE(far.triangulated);
  EXPECT_EQ(far.polygonCount(), 1);
  EXPECT_EQ(far.vertexCount(), 4);
}

// Sets of which no triangle can be made, through both ways: refused with a
// message, the mesh (vertices, polygons, the flag) as it was.
TEST(MeshTriangulate, SetsWithoutATriangleAreRefusedAndKeepTheMesh) {
  const double nan = std::nan("");
  const Point3d map(5e5, 5e6, 0);
  const std::vector<std::pair<std::string, std::vector<Point3d>>> sets = {
      {"no point", {}},
      {"one point", {{1, 2, 0}}},
      {"two points", {{1, 2, 0}, {3, 5, 0}}},
      {"collinear", {{0, 0, 0}, {1, 2, 0}, {2, 4, 0}, {5, 10, 0}}},
      {"collinear at a map offset", {map, map + Point3d(1, 3, 0), map + Point3d(2, 6, 0), map + Point3d(-7, -21, 0)}},
      {"one point four times", {{4, 4, 0}, {4, 4, 1}, {4, 4, 2}, {4, 4, 3}}},
      {"none finite", {{nan, 0, 0}, {HUGE_VAL, 1, 0}, {2, -HUGE_VAL, 0}, {nan, nan, 0}}},
      {"two finite", {{0, 0, 0}, {nan, 1, 0}, {3, 1, 0}, {HUGE_VAL, 2, 0}}},
  };
  for (const auto& [name, pts] : sets) {
    for (const bool own : {true, false}) {
      SCOPED_TRACE(name + (own ? ", own way" : ", Triangle"));
      MeshBuilder m;
      for (const Point3d& p : pts) m.addVertex(p);
      for (int i = 0; i + 1 < m.vertexCount(); ++i) m.addSegment(i, i + 1, 0, 0.0);
      const int polygons = m.polygonCount();
      m.triangulate(own);
      EXPECT_FALSE(m.triangulated);
      EXPECT_FALSE(m.message().isEmpty());
      ASSERT_EQ(m.vertexCount(), int(pts.size()));
      ASSERT_EQ(m.polygonCount(), polygons);
      for (int i = 0; i < polygons; ++i) EXPECT_EQ(m.polygon(i)->indices, (QVector<int>{i, i + 1}));
    }
  }
}

// A lattice (cocircular everywhere) and a turned one, times powers of two
// far from 1: the Triangle way hands them to Triangle scaled into its exact
// range and scales its points back, so the mesh is, point for point and
// triangle for triangle, Triangle's own triangulation of the moderate set.
TEST(MeshTriangulate, TriangleWayScalesFarSetsIntoItsRange) {
  std::vector<Point3d> lattice, turned;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      lattice.emplace_back(i, j, double((i * 7 + j) % 5));
      turned.emplace_back(i * 0.8 - j * 0.6 + 0.3, i * 0.6 + j * 0.8 - 0.1, 0.0);
    }
  using Corners = std::array<std::pair<double, double>, 3>;
  const auto corners = [](const std::vector<Point3d>& pts, const std::array<int, 3>& t) {
    Corners c;
    for (int k = 0; k < 3; ++k) c[size_t(k)] = {pts[size_t(t[size_t(k)])].x, pts[size_t(t[size_t(k)])].y};
    std::sort(c.begin(), c.end());
    return c;
  };
  for (const auto* moderate : {&lattice, &turned}) {
    std::set<Corners> expected;
    for (const auto& t : reference::triangleTriangles(*moderate)) expected.insert(corners(*moderate, t));
    for (const int k : {-332, -500, -1000, 0, 300, 800}) {  // about 1e-100, 1e-150, 1e-301, 1, 1e90, 1e240
      SCOPED_TRACE((moderate == &lattice ? "lattice times 2^" : "turned lattice times 2^") + std::to_string(k));
      MeshBuilder m;
      for (const Point3d& p : *moderate) m.addVertex(Point3d(std::ldexp(p.x, k), std::ldexp(p.y, k), p.z));
      m.triangulate(false);
      ASSERT_TRUE(m.triangulated) << m.message().toStdString();
      EXPECT_TRUE(m.message().isEmpty());
      std::vector<Point3d> back;
      for (int i = 0; i < m.vertexCount(); ++i) {
        const Point3d& v = m.vertices.at(i);
        back.emplace_back(std::ldexp(v.x, -k), std::ldexp(v.y, -k), v.z);
      }
      ASSERT_EQ(back.size(), moderate->size());
      std::set<Corners> got;
      for (int t = 0; t < m.polygonCount(); ++t) {
        const MeshPolygon* p = m.polygon(t);
        got.insert(corners(back, {p->indices[0], p->indices[1], p->indices[2]}));
      }
      EXPECT_EQ(size_t(m.polygonCount()), expected.size());
      EXPECT_TRUE(got == expected);
    }
  }
}

namespace {

struct DriverCase {
  std::string name;
  std::vector<Point3d> pts;
  std::vector<int> segs;
  double tolerance;
  // The set the case must triangulate as: the same at the origin, or with
  // the fault taken out by hand (repeats, zero lengths, overlaps split).
  std::vector<Point3d> refPts;
  std::vector<int> refSegs;
  int triangles;  // the reference's count
};

// The Triangle way over the points moved by the offset.
void triangleWay(MeshBuilder& m, const std::vector<Point3d>& pts, const std::vector<int>& segs, double tolerance,
                 const Point3d& offset) {
  for (const Point3d& p : pts) m.addVertex(p + offset);
  for (size_t j = 0; j + 1 < segs.size(); j += 2) m.addSegment(segs[j], segs[j + 1], 0, 0.0);
  m.tolerance = tolerance;
  m.triangulate(false);
}

// Empty when the case, moved by the offset, gives the reference's mesh at
// the origin moved by it: the same vertices in the same order (the input
// ones exactly, the added ones within rounding at the offset), each
// triangle counter-clockwise and not flat, by the exact test, where it
// lies (no vertex doubled), and the same triangles.  Added points are
// rounded at the offset's resolution, coarser than at the origin: where
// that decides a tie between diagonals the triangles may differ there, but
// not their number.
std::string compareAtOffset(const DriverCase& c, const Point3d& offset) {
  std::ostringstream out;
  out << std::setprecision(17);
  MeshBuilder got, ref;
  triangleWay(got, c.pts, c.segs, c.tolerance, offset);
  triangleWay(ref, c.refPts, c.refSegs, c.tolerance, Point3d());
  if (!got.triangulated || !ref.triangulated)
    return "not triangulated: " + got.message().toStdString() + " / " + ref.message().toStdString();
  if (ref.polygonCount() != c.triangles) out << "the reference gives " << ref.polygonCount() << " triangles; ";
  if (got.vertexCount() != ref.vertexCount() || got.polygonCount() != ref.polygonCount()) {
    out << got.vertexCount() << " vertices and " << got.polygonCount() << " triangles instead of "
        << ref.vertexCount() << " and " << ref.polygonCount();
    return out.str();
  }
  for (int i = 0; i < got.vertexCount(); ++i) {
    const Point3d g = got.vertices.at(i), r = ref.vertices.at(i) + offset;
    const bool input = i < int(c.refPts.size());
    if (input ? !(g.x == r.x && g.y == r.y) : !(std::fabs(g.x - r.x) < 1e-8 && std::fabs(g.y - r.y) < 1e-8))
      out << "vertex " << i << " at " << g.x << " " << g.y << " instead of " << r.x << " " << r.y << "; ";
  }
  trianglecheck::Mesh mesh;
  for (int i = 0; i < got.vertexCount(); ++i) mesh.points.push_back(got.vertices.at(i));
  for (int k = 0; k < got.polygonCount(); ++k) {
    const QVector<int>& t = got.polygon(k)->indices;
    mesh.triangles.push_back({t[0], t[1], t[2]});
  }
  out << trianglecheck::fault(mesh);
  const bool added = got.vertexCount() > int(c.refPts.size());
  for (int k = 0; k < got.polygonCount() && (offset.x == 0.0 || !added); ++k)
    if (got.polygon(k)->indices != ref.polygon(k)->indices) out << "triangle " << k << " differs; ";
  return out.str();
}

std::vector<Point3d> points(const std::vector<std::pair<double, double>>& xy) {
  std::vector<Point3d> out;
  for (const auto& [x, y] : xy) out.emplace_back(x, y, x + y);
  return out;
}

}  // namespace

// Inputs on which Triangle recursed until the stack ran out or looped for
// ever, each in a child process: crossing segments at map offsets (Triangle
// adds their crossings in plain floating point), segments given twice,
// of zero length or overlapping along one line, and a triple a hair off
// one line.  Each gives, at every offset, the reference's mesh at the
// origin (the same set, or the set with the fault taken out by hand), as
// compareAtOffset takes it.
TEST(TriangleDriver, HardInputsGiveTheTrianglesOfTheCleanSetAtTheOrigin) {
  const auto crossing = points({{4, 0}, {3, 4}, {3, 5}, {6, 5}, {1, 3}, {5, 6}, {0, 0}, {5, 5}, {0, 2}, {0, 1}, {4, 6},
                                {5, 4}, {4, 5}});
  const std::vector<int> crossingSegs{0, 12, 3, 4, 2, 1, 9, 5};
  const auto repeated = points({{1, 5}, {4, 4}, {4, 2}, {0, 5}, {1, 0}, {3, 0}, {2, 1}, {2, 3}});
  const std::vector<int> repeatedSegs{0, 5, 3, 2, 1, 4};
  auto overlapping = repeated;
  overlapping.emplace_back(2, 2.5, 0);  // inside segment 0-5
  auto merging = repeated;
  merging.emplace_back(2, 1 + 1e-4, 0);  // merges into point 6
  const std::vector<DriverCase> cases{
      {"crossing segments", crossing, crossingSegs, 1e-9, crossing, crossingSegs, 19},
      {"a segment repeated reversed", repeated, {0, 5, 3, 2, 1, 4, 5, 0}, 1e-9, repeated, repeatedSegs, 14},
      {"a segment repeated", repeated, {0, 5, 3, 2, 0, 5, 1, 4}, 1e-9, repeated, repeatedSegs, 14},
      {"segments of zero length", merging, {0, 5, 6, 6, 3, 2, 6, 8, 1, 4}, 1e-3, repeated, repeatedSegs, 14},
      {"segments overlapping along one line", overlapping, {0, 5, 3, 2, 1, 4, 8, 5, 0, 8}, 1e-9, overlapping,
       {0, 8, 8, 5, 3, 2, 1, 4}, 16},
      {"one inside another along one line", overlapping, {0, 8, 3, 2, 1, 4, 0, 5, 8, 5}, 1e-9, overlapping,
       {0, 8, 3, 2, 1, 4, 8, 5}, 16},
      {"three points a hair off one line", {{0, 0, 0}, {1, 1, 0}, {2, 2.0000000000000004, 0}}, {}, 1e-9,
       {{0, 0, 0}, {1, 1, 0}, {2, 2.0000000000000004, 0}}, {}, 1},
  };
  for (const DriverCase& c : cases) {
    const bool onlyAtOrigin = c.name.rfind("three", 0) == 0;  // 2.0000000000000004 is no double at 5e6
    for (const Point3d offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0), Point3d(-3.7e6, 2.9e5, 0),
                                 Point3d(5e5 + 0.25, 5e6 - 0.5, 0)}) {
      if (onlyAtOrigin && offset.x != 0.0) continue;
      SCOPED_TRACE(c.name + " at " + std::to_string(offset.x) + ", " + std::to_string(offset.y));
      const isolated::Outcome o = isolated::run([&] { return compareAtOffset(c, offset); });
      EXPECT_TRUE(o.finished) << o.fault;
      EXPECT_EQ(o.text, "");
    }
  }
  // Exactly on one line the set is still refused; a quality mesh of a
  // triple a hair off one line would never end: refused too, with reasons.
  MeshBuilder line;
  for (const Point3d& p : {Point3d(0, 0, 0), Point3d(1, 1, 0), Point3d(2, 2, 0)}) line.addVertex(p);
  line.triangulate(false);
  EXPECT_FALSE(line.triangulated);
  EXPECT_NE(line.message().indexOf("one line"), -1) << line.message().toStdString();
  const isolated::Outcome quality = isolated::run([] {
    Polyline pts;
    for (const Point3d& p : {Point3d(0, 0, 0), Point3d(1, 1, 0), Point3d(2, 2.0000000000000004, 0)}) pts.append(p);
    TriangleMesh mesh;
    const bool made = mesh.triangulate(pts, nullptr, 1e-9);
    return std::string(made ? "triangulated" : "refused: ") + mesh.message().toStdString();
  });
  EXPECT_TRUE(quality.finished) << quality.fault;
  EXPECT_EQ(quality.text.rfind("refused: The points", 0), 0u) << quality.text;
}

// Random sets of whole numbers with crossing segments at map offsets (one
// in a few hundred crashed Triangle): each gives its mesh at the origin,
// as compareAtOffset takes it.
TEST(TriangleDriver, RandomCrossingSetsAtMapOffsetsAsAtTheOrigin) {
  std::mt19937 rng(53);
  std::uniform_int_distribution<int> coordinate(0, 12), pick(0, 39);
  for (int round = 0; round < 120; ++round) {
    DriverCase c;
    c.name = "random " + std::to_string(round);
    std::set<std::pair<int, int>> seen;
    while (c.pts.size() < 40) {
      const int x = coordinate(rng), y = coordinate(rng);
      if (seen.insert({x, y}).second) c.pts.emplace_back(x, y, 0.0);
    }
    for (int j = 0; j < 8; ++j) {
      const int a = pick(rng), b = pick(rng);
      if (a == b) continue;
      c.segs.push_back(a);
      c.segs.push_back(b);
    }
    c.tolerance = 1e-9;
    c.refPts = c.pts;
    c.refSegs = c.segs;
    const isolated::Outcome o = isolated::run([&] {
      MeshBuilder ref;
      triangleWay(ref, c.pts, c.segs, c.tolerance, Point3d());
      c.triangles = ref.polygonCount();
      std::string text;
      for (const Point3d offset : {Point3d(5e5, 5e6, 0), Point3d(-3.7e6, 2.9e5, 0)}) text += compareAtOffset(c, offset);
      return text;
    });
    EXPECT_TRUE(o.finished) << c.name << ": " << o.fault;
    EXPECT_EQ(o.text, "") << c.name;
  }
}

// The Triangle way keeps the vertices in the caller's order; a merge
// shifts the later ones down by one.
TEST(MeshTriangulate, TriangleWayKeepsTheVertexOrder) {
  for (const Point3d offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0)}) {
    const std::vector<Point3d> given{{3, 0, 1}, {0, 0, 2}, {0, 3, 3}, {1, 1, 4}};
    MeshBuilder m;
    for (const Point3d& p : given) m.addVertex(p + offset);
    m.triangulate(false);
    ASSERT_TRUE(m.triangulated);
    ASSERT_EQ(m.vertexCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.vertices.at(i), given[size_t(i)] + offset);

    MeshBuilder merged;  // vertex 2 merges into vertex 0: 3 and 4 move down
    for (const Point3d& p : {Point3d(3, 0, 1), Point3d(0, 0, 2), Point3d(3, 1e-6, 9), Point3d(0, 3, 3),
                             Point3d(1, 1, 4)})
      merged.addVertex(p + offset);
    merged.addSegment(2, 4, 0, 0.0);
    merged.tolerance = 1e-3;
    merged.triangulate(false);
    ASSERT_TRUE(merged.triangulated);
    ASSERT_EQ(merged.vertexCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(merged.vertices.at(i), given[size_t(i)] + offset);
  }
}
