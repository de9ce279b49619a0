// Noding of the mesh (cell-wise and by the sweep) and strip flattening.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>

#include "tests/common/AddressSanitizer.h"
#ifdef WQ_TEST_ASAN
// The address sanitizer's count of what is allocated (its runtime has it;
// not every compiler ships the header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>
#include <tuple>
#include <random>

#include "Isolated.h"
#include "MeshEdges.h"
#include "MeshGeos.h"
#include "MeshOgr.h"
#include "mesh/BstPredicates.h"
#include "mesh/MeshBuilder.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"

namespace {

MeshPolygon* seg(MeshBuilder& m, Point3d a, Point3d b, int flags = 0, double width = 0) {
  return m.addSegment(m.addVertex(a), m.addVertex(b), flags, width);
}

// One grid cell over everything.
void indexOneCell(MeshBuilder& m, double tolerance = 1e-9) {
  m.setIndexMode(0);
  ASSERT_TRUE(m.buildIndex(-1, tolerance));
}

// Indexes the mesh (size and tolerance as buildIndex takes them) and nodes
// it on one road: 0 grid cells, 1 kd-tree leaves, 2 the sweep.
void nodeOnRoad(MeshBuilder& m, int road, int size, double tolerance) {
  m.setIndexMode(road == 1 ? 1 : 0);
  m.buildIndex(size, tolerance);
  m.intersect(road == 2);
}

using meshedges::edgesOf;

}  // namespace

TEST(Noding, TwoCrossingSegmentsShareANewVertex) {
  MeshBuilder m;
  seg(m, {0, 0, 1}, {4, 4, 1});
  seg(m, {0, 4, 3}, {4, 0, 3});
  indexOneCell(m);
  const int before = m.vertexCount();
  m.intersect(false);
  ASSERT_EQ(m.vertexCount(), before + 1);
  ASSERT_EQ(m.polygonCount(), 2);
  EXPECT_EQ(m.polygon(0)->count(), 3);
  EXPECT_EQ(m.polygon(1)->count(), 3);
  EXPECT_EQ(m.polygon(0)->indices[1], m.polygon(1)->indices[1]);
  // no terrain: the crossing keeps the hit point, with the first segment's height
  EXPECT_EQ(m.vertices.at(m.polygon(0)->indices[1]), Point3d(2, 2, 1));
}

TEST(Noding, EndInsideAnotherAndSharedEnds) {
  MeshBuilder m;
  seg(m, {0, 0, 0}, {2, 0, 0});
  seg(m, {1, 0, 5}, {1, 3, 5});  // its start lies inside the first
  seg(m, {2, 0, 0}, {3, 3, 0});  // shares an end with the first only (welded)
  indexOneCell(m, 1e-6);
  const int before = m.vertexCount();
  m.intersect(false);
  EXPECT_EQ(m.vertexCount(), before);
  // the first segment runs through the T's foot
  const MeshPolygon* first = m.polygon(0);
  ASSERT_EQ(first->count(), 3);
  EXPECT_EQ(m.vertices.at(first->indices[1]), Point3d(1, 0, 5));
  EXPECT_EQ(m.polygon(2)->count(), 2);
}

TEST(Noding, SubsetsAreRemovedFromTheCell) {
  MeshBuilder m;
  const int a = m.addVertex({0, 0, 0}), b = m.addVertex({5, 0, 0}), c = m.addVertex({0, 5, 0});
  MeshPolygon* tri = m.addTriangle(a, b, c, Terrain, 0);
  MeshPolygon* side = m.addSegment(a, b, 0, 0);  // both ends on the triangle
  MeshPolygon* again = m.addSegment(b, a, 0, 0); // the same vertex set as side
  indexOneCell(m);
  m.intersect(false);
  EXPECT_TRUE(tri->flags.test(Removed));
  EXPECT_TRUE(again->flags.test(Removed));
  EXPECT_FALSE(side->flags.test(Removed));
  EXPECT_EQ(m.polygonCount(), 3);  // still in the root list
  EXPECT_EQ(m.cell(0)->polygons.size(), 1);
}

TEST(Noding, FixedPolygonsReceiveNothing) {
  MeshBuilder m;
  MeshPolygon* f1 = seg(m, {0, 0, 0}, {4, 4, 0}, Fixed);
  MeshPolygon* f2 = seg(m, {0, 4, 0}, {4, 0, 0}, Fixed);
  MeshPolygon* plain = seg(m, {0, 1, 0}, {4, 1, 0});
  indexOneCell(m);
  m.intersect(false);
  EXPECT_EQ(f1->count(), 2);
  EXPECT_EQ(f2->count(), 2);
  EXPECT_EQ(plain->count(), 4);  // both fixed ones cross it
}

TEST(Noding, OwnHeightsDecideTheCrossingHeight) {
  {
    MeshBuilder m;
    MeshPolygon* road = seg(m, {0, 0, 10}, {4, 4, 14}, OwnHeights);
    MeshPolygon* plain = seg(m, {0, 4, 0}, {4, 0, 0});
    indexOneCell(m);
    m.intersect(false);
    EXPECT_EQ(m.vertices.at(plain->indices[1]), Point3d(2, 2, 12));
    EXPECT_EQ(road->indices[1], plain->indices[1]);
  }
  {
    MeshBuilder m;
    seg(m, {0, 0, 10}, {4, 4, 14}, OwnHeights);
    MeshPolygon* other = seg(m, {0, 4, 0}, {4, 0, 4}, OwnHeights);
    indexOneCell(m);
    m.intersect(false);
    EXPECT_EQ(m.vertices.at(other->indices[1]), Point3d(2, 2, 7));
  }
}

TEST(Noding, StripFlattening) {
  MeshBuilder m;
  MeshPolygon* strip = seg(m, {0, 0, 10}, {10, 0, 10}, OwnHeights, 4.0);
  const int half = m.addVertex({5, 2, 0});     // width / 2 from the middle
  const int beyond = m.addVertex({12, 1, 0});  // past the end
  const int far = m.addVertex({5, 5, 0});      // farther than the width
  m.flattenStrips(strip);
  EXPECT_DOUBLE_EQ(m.vertices.at(half).z, 5.0);
  EXPECT_EQ(m.vertices.at(beyond).z, 0.0);
  EXPECT_EQ(m.vertices.at(far).z, 0.0);
  m.flattenStrips(nullptr);  // every polygon: the same strip once more
  EXPECT_DOUBLE_EQ(m.vertices.at(half).z, 7.5);
}

TEST(Noding, SweepModeReplacesPolygonsBySegments) {
  MeshBuilder m;
  seg(m, {0, 0, 0}, {4, 4, 0}, Fixed, 3.0);
  seg(m, {0, 4, 0}, {4, 0, 0}, OwnHeights, 1.0);
  m.setIndexMode(0);
  ASSERT_TRUE(m.buildIndex(2, 1e-9));
  m.intersect(true);
  EXPECT_TRUE(m.cells.isEmpty());  // the cells listed the deleted polygons
  ASSERT_EQ(m.polygonCount(), 4);
  EXPECT_EQ(m.vertexCount(), 5);
  int atCentre = 0;
  for (int i = 0; i < 4; ++i) {
    const MeshPolygon* p = m.polygon(i);
    EXPECT_EQ(p->flags.value(), 0);
    EXPECT_EQ(p->width, 0.0);
    for (int k : p->indices)
      if (m.vertices.at(k).isEqual(Point3d(2, 2, 0), 1e-12, true)) ++atCentre;
  }
  EXPECT_EQ(atCentre, 4);

  MeshBuilder t;
  t.addTriangle(t.addVertex({0, 0, 0}), t.addVertex({1, 0, 0}), t.addVertex({0, 1, 0}), 0, 0);
  t.intersect(true);
  EXPECT_EQ(t.polygonCount(), 3);
}

// A segment with an end that is not finite comes back unsplit on every
// road, and the others are noded and welded as without it.
TEST(Noding, SegmentsWithAnEndNotFiniteComeBackUnsplit) {
  for (const Point3d o : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0)}) {
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
      for (int road = 0; road < 3; ++road) {  // grid cells, kd-tree leaves, sweep
        SCOPED_TRACE("offset " + std::to_string(o.x) + ", " + std::to_string(bad) + ", road " + std::to_string(road));
        MeshBuilder m;
        const int a = m.addVertex(o + Point3d(0, 0, 0)), b = m.addVertex(o + Point3d(10, 0, 0));
        const int c = m.addVertex(Point3d(bad, o.y + 10, 0)), d = m.addVertex(o + Point3d(0, 10, 0));
        m.addSegment(a, b, 0, 0.0);
        m.addSegment(b, c, 0, 0.0);
        m.addSegment(c, d, 0, 0.0);
        seg(m, o + Point3d(5, -5, 0), o + Point3d(5, 5, 0));    // crosses a-b
        seg(m, o + Point3d(10, 0, 0), o + Point3d(12, 3, 0));  // starts at a copy of b
        nodeOnRoad(m, road, 2, 1e-6);
        EXPECT_EQ(m.vertexCount(), 8);  // the copy of b welded, one crossing
        EXPECT_EQ(m.polygonCount(), road == 2 ? 7 : 5);
        int unsplit = 0;
        for (const auto& e : edgesOf(m)) {
          const bool finite = std::isfinite(e.first.x) && std::isfinite(e.second.x);
          if (!finite) ++unsplit;
          EXPECT_TRUE(finite || e.first == o + Point3d(10, 0, 0) || e.second == o + Point3d(0, 10, 0));
        }
        EXPECT_EQ(unsplit, 2);
      }
    }
  }
}

TEST(Noding, CrossingSplinesThroughTheKdTree) {
  // The spline library's noding: shape in, kd-tree, cell-wise noding, gone.
  Shape shape;
  for (int k = 0; k < 6; ++k) {
    auto* s = new Spline;
    const Point3d a(k * 2.0, 0, 0), b(10 - k * 2.0, 10, 0);
    s->insertKnot(new Knot(a, a, a, KnotType::Corner), -1);
    s->insertKnot(new Knot(b, b, b, KnotType::Corner), -1);
    s->updateLength();
    shape.addSpline(s);
  }
  for (const Shape* input : {static_cast<const Shape*>(&shape), static_cast<const Shape*>(nullptr)}) {
    MeshBuilder m;
    Shape empty;
    m.addShape(input ? *input : empty, 0, 0.0, wqtest::kDeg);
    m.setIndexMode(1);
    m.buildIndex(2, double(float(1e-3)));
    m.intersect(false);
    if (input) { EXPECT_GT(m.vertexCount(), 12); }
  }
}

TEST(Noding, CellWiseAndSweepMatchOgrOnRandomSets) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(0.0, 100.0), d(-20.0, 20.0);
  for (int round = 0; round < 4; ++round) {
    std::vector<std::pair<Point3d, Point3d>> input;
    OGRMultiLineString lines;
    double length = 0;
    for (int i = 0; i < 50; ++i) {
      const Point3d a(u(rng), u(rng), 0), b = a + Point3d(d(rng), d(rng), 0);
      input.push_back({a, b});
      auto* l = new OGRLineString;
      l->addPoint(a.x, a.y);
      l->addPoint(b.x, b.y);
      lines.addGeometryDirectly(l);
      length += (b - a).length(true);
    }
    const OGRLineString* first = lines.getGeometryRef(0);
    OGRPoint on(first->getX(0), first->getY(0));
    meshogr::Geometry noded(lines.Union(&on));
    std::vector<Point3d> ogrEnds;
    const OGRGeometryCollection* c = noded->toGeometryCollection();
    for (int g = 0; g < c->getNumGeometries(); ++g)
      if (wkbFlatten(c->getGeometryRef(g)->getGeometryType()) == wkbLineString)
        for (const Point3d& p : meshogr::lineString(c->getGeometryRef(g))) ogrEnds.push_back(p);

    for (int mode = 0; mode < 3; ++mode) {  // grid cells, kd-tree leaves, sweep
      MeshBuilder m;
      for (const auto& s : input) seg(m, s.first, s.second);
      nodeOnRoad(m, mode, 2, 1e-9);
      const auto edges = edgesOf(m);
      double total = 0;
      std::vector<Point3d> ends;
      for (const auto& e : edges) {
        total += (e.second - e.first).length(true);
        ends.push_back(e.first);
        ends.push_back(e.second);
      }
      EXPECT_NEAR(total, length, 1e-9 * length) << "mode " << mode;
      for (const auto* pair : {&ogrEnds, &ends}) {
        const auto& to = pair == &ogrEnds ? ends : ogrEnds;
        for (const Point3d& p : *pair) {
          double best = 1e300;
          for (const Point3d& q : to) best = std::min(best, (p - q).length(true));
          ASSERT_LT(best, 1e-9) << "round " << round << " mode " << mode << (pair == &ogrEnds ? " OGR" : " own")
                                << " end at " << p.x << ", " << p.y;
        }
      }
    }
  }
}

TEST(Noding, ShortAndLongCrossingsAtAMillimetreTolerance) {
  // Whether two edges count as parallel must not depend on their lengths:
  // short crossings are noded, and so are long ones at a small angle.
  struct Case {
    const char* name;
    Point3d a, b, c, d;
    int vertices;  // after noding and welding
  } cases[] = {
      {"2 cm cross", {0, 0, 0}, {0.02, 0.02, 0}, {0, 0.02, 0}, {0.02, 0, 0}, 5},
      {"20 m cross", {0, 0, 0}, {20, 20, 0}, {0, 20, 0}, {20, 0, 0}, 5},
      {"1 km at 0.05 degrees", {0, 0, 0}, {1000, 0, 0}, {0, -0.45, 0}, {1000, 0.4227, 0}, 5},
      {"2 cm parallel", {0, 0, 0}, {0.02, 0.02, 0}, {0, 0.01, 0}, {0.02, 0.03, 0}, 4},
  };
  for (const Case& c : cases) {
    for (int mode = 0; mode < 3; ++mode) {  // grid cells, kd-tree leaves, sweep
      MeshBuilder m;
      seg(m, c.a, c.b);
      seg(m, c.c, c.d);
      nodeOnRoad(m, mode, -1, 1e-3);
      EXPECT_EQ(m.vertexCount(), c.vertices) << c.name << ", mode " << mode;
    }
  }
}

namespace {

using Piece = meshgeos::Piece;
using meshgeos::normalised;

// GEOS's noding of the segments: the pieces of their union.
std::vector<Piece> geosPieces(const std::vector<Piece>& input) {
  OGRPoint on(input[0].first.x, input[0].first.y);
  meshogr::Geometry noded(meshogr::segments(input)->Union(&on));
  std::vector<Piece> out;
  const auto take = [&](const OGRGeometry* g) {
    if (wkbFlatten(g->getGeometryType()) != wkbLineString) return;
    const auto pts = meshogr::lineString(g);
    for (size_t k = 0; k + 1 < pts.size(); ++k) out.push_back({pts[k], pts[k + 1]});
  };
  if (OGR_GT_IsSubClassOf(wkbFlatten(noded->getGeometryType()), wkbGeometryCollection)) {
    const OGRGeometryCollection* c = noded->toGeometryCollection();
    for (int g = 0; g < c->getNumGeometries(); ++g) take(c->getGeometryRef(g));
  } else {
    take(noded.get());
  }
  return normalised(out);
}

std::string text(const std::vector<Piece>& pieces) {
  std::ostringstream s;
  s << std::setprecision(17);
  for (const Piece& p : pieces) s << "(" << p.first.x << " " << p.first.y << ", " << p.second.x << " " << p.second.y << ") ";
  return s.str();
}

}  // namespace

// Segments along one line that overlap, lie one inside the other, share an
// end or repeat one another (shared boundaries digitised twice).  The sweep
// splits each at the other's ends and keeps one piece over the common part,
// as GEOS nodes them.  The cell-wise roads do so where no segment lies
// wholly along another (a polygon holding every vertex of another is
// Removed by the cells' rule, so the last such vertex stays out); they never
// lose a part of the input.  GEOS decides on the coordinates as given, so a
// set turned by an angle that rounds its points off the line is checked
// against GEOS's pieces of the set before turning, turned: at tolerance 0
// as at 1e-6, the rounding decides.
TEST(Noding, OverlappingSegmentsAlongOneLineAsGeosNodesThem) {
  struct Layout {
    const char* name;
    std::vector<std::pair<double, double>> spans;  // along the line
    bool cellWise;  // the cell-wise roads node it fully
  } layouts[] = {
      {"overlapping halves", {{0, 10}, {5, 15}}, true},
      {"one inside the other", {{0, 20}, {5, 12}}, false},
      {"one inside sharing an end", {{0, 10}, {0, 6}}, false},
      {"end to end", {{0, 10}, {10, 20}}, true},
      {"identical, reversed", {{0, 10}, {10, 0}}, true},
      {"three layers", {{0, 10}, {2, 8}, {4, 14}}, false},
  };
  struct Direction {
    const char* name;
    double c, s;
    bool exact;  // whole numbers stay on the line
  } directions[] = {{"horizontal", 1, 0, true},           {"vertical", 0, 1, true},
                    {"diagonal", 1, 1, true},             {"steep", 1, -3, true},
                    {"turned 0.37", std::cos(0.37), std::sin(0.37), false},
                    {"turned 2.2", std::cos(2.2), std::sin(2.2), false}};
  for (const Point3d offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0), Point3d(-3.7e6, 2.9e5, 0)}) {
    for (const Direction& d : directions) {
      const auto place = [&](double t) { return offset + Point3d(t * d.c, t * d.s, 0); };
      for (const Layout& layout : layouts) {
        std::vector<Piece> input, local;
        for (const auto& [a, b] : layout.spans) {
          input.push_back({place(a), place(b)});
          local.push_back({Point3d(a, 0, 0), Point3d(b, 0, 0)});
        }
        std::vector<Piece> expected;
        if (d.exact) {
          expected = geosPieces(input);
        } else {
          for (const Piece& p : geosPieces(local)) expected.push_back({place(p.first.x), place(p.second.x)});
          expected = normalised(expected);
        }
        for (int run = 0; run < 6; ++run) {
          const int road = run % 3;  // grid cells, kd-tree leaves, sweep
          const double tolerance = run < 3 ? 1e-6 : 0.0;
          SCOPED_TRACE(std::string(layout.name) + ", " + d.name + ", offset " + std::to_string(offset.x) + ", road " +
                       std::to_string(road) + ", tolerance " + std::to_string(tolerance));
          MeshBuilder m;
          for (const Piece& s : input) seg(m, s.first, s.second);
          nodeOnRoad(m, road, 2, tolerance);
          const auto pieces = normalised(edgesOf(m));
          if (road == 2 || layout.cellWise) {
            EXPECT_EQ(text(pieces), text(expected));
          }
          if (road == 2) {
            EXPECT_EQ(size_t(m.polygonCount()), expected.size());  // each piece once
          }
          if (d.exact) {
            EXPECT_EQ(text(geosPieces(pieces)), text(expected));  // nothing lost
          }
        }
      }
    }
  }
}

// T-junctions at shallow angles: a stem starting (or ending) at a point
// worked out on a bar, turned off the bar by 1e-10 to 1e-4 rad, forwards or
// backwards, at a millimetre tolerance.  Every road splits the bar at the
// stem's foot, with no new vertex, near the origin and at map coordinates.
TEST(Noding, ShallowTJunctionsSplitTheBarOnEveryRoad) {
  for (const Point3d offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0)}) {
    for (const double heading : {0.0, 0.37, 2.2}) {
      const Point3d a = offset + Point3d(3, 4, 0);
      const Point3d b = a + Point3d(100 * std::cos(heading), 100 * std::sin(heading), 0);
      const Point3d foot(a.x + 0.3 * (b.x - a.x), a.y + 0.3 * (b.y - a.y), 0);
      for (const double angle : {1e-10, 1e-8, 1e-6, 1e-4}) {
        for (const double turn : {angle, -angle, 3.141592653589793 - angle}) {
          const Point3d away = foot + Point3d(20 * std::cos(heading + turn), 20 * std::sin(heading + turn), 0);
          for (const bool stemEndsThere : {false, true}) {
            for (int road = 0; road < 3; ++road) {  // grid cells, kd-tree leaves, sweep
              SCOPED_TRACE("offset " + std::to_string(offset.x) + ", heading " + std::to_string(heading) + ", turn " +
                           std::to_string(turn) + (stemEndsThere ? ", stem ends there" : "") + ", road " +
                           std::to_string(road));
              MeshBuilder m;
              seg(m, a, b);
              if (stemEndsThere)
                seg(m, away, foot);
              else
                seg(m, foot, away);
              nodeOnRoad(m, road, -1, 1e-3);
              EXPECT_EQ(m.vertexCount(), 4);
              // The stem's foot lies inside no edge: the bar was split there.
              for (const Piece& e : edgesOf(m)) {
                const Point3d d = e.second - e.first, w = foot - e.first;
                const double len = d.length(true), along = (w.x * d.x + w.y * d.y) / len;
                EXPECT_FALSE(std::fabs(w.x * d.y - w.y * d.x) / len < 1e-3 && along > 1e-3 && along < len - 1e-3)
                    << std::setprecision(17) << e.first.x << " " << e.first.y << " - " << e.second.x << " " << e.second.y;
              }
            }
          }
        }
      }
    }
  }
}

namespace {

// The cases 0 .. n-1, ten to a child process (a crash or a hang fails
// those ten, not the run); each names its case where it says anything.
void inBatches(size_t n, const std::function<std::string(size_t)>& check) {
  for (size_t first = 0; first < n; first += 10) {
    const isolated::Outcome o = isolated::run([&] {
      std::string text;
      for (size_t k = first; k < std::min(n, first + 10); ++k) {
        const std::string d = check(k);
        if (!d.empty()) text += "case " + std::to_string(k) + ": " + d + "\n";
      }
      return text;
    });
    EXPECT_TRUE(o.finished) << "cases " << first << " on: " << o.fault;
    EXPECT_EQ(o.text, "");
  }
}

// Empty when the pieces match GEOS's one for one, ends within the slack.
std::string matchGeos(const std::vector<Piece>& pieces, const std::vector<Piece>& geos, double slack) {
  std::ostringstream out;
  out << std::setprecision(17);
  const auto near = [&](const Piece& a, const Piece& b) {
    const auto close = [&](const Point3d& p, const Point3d& q) {
      return std::fabs(p.x - q.x) <= slack && std::fabs(p.y - q.y) <= slack;
    };
    return (close(a.first, b.first) && close(a.second, b.second)) || (close(a.first, b.second) && close(a.second, b.first));
  };
  const auto unmatched = [&](const std::vector<Piece>& from, const std::vector<Piece>& to, const char* what) {
    for (const Piece& p : from)
      if (std::none_of(to.begin(), to.end(), [&](const Piece& q) { return near(p, q); }))
        out << what << " (" << p.first.x << " " << p.first.y << ", " << p.second.x << " " << p.second.y << ") ";
  };
  unmatched(pieces, geos, "extra");
  unmatched(geos, pieces, "missing");
  return out.str();
}

// Whether two of the segments (whole numbers) overlap along one line: the
// cell-wise roads leave such sets partly unsplit by design.
bool overlapAlongALine(const std::vector<Piece>& s) {
  const auto cross = [](const Point3d& o, const Point3d& a, const Point3d& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  for (size_t i = 0; i < s.size(); ++i)
    for (size_t j = i + 1; j < s.size(); ++j) {
      if (cross(s[i].first, s[i].second, s[j].first) != 0 || cross(s[i].first, s[i].second, s[j].second) != 0) continue;
      const Point3d d = s[i].second - s[i].first;
      const auto at = [&](const Point3d& p) { return (p - s[i].first).dot(d); };
      const double lo = std::min(at(s[j].first), at(s[j].second)), hi = std::max(at(s[j].first), at(s[j].second));
      if (std::min(hi, d.dot(d)) > std::max(lo, 0.0)) return true;
    }
  return false;
}

// The pieces of every road over the segments moved by the offset, at the
// tolerance, against GEOS's pieces of them; empty when all match.
std::string everyRoadAsGeos(const std::vector<Piece>& at, const Point3d& offset, double tolerance) {
  std::vector<Piece> input;
  for (const Piece& s : at) input.push_back({s.first + offset, s.second + offset});
  const std::vector<Piece> geos = geosPieces(input);
  std::string text;
  for (int road = 0; road < 3; ++road) {  // grid cells, kd-tree leaves, sweep
    MeshBuilder m;
    for (const Piece& s : input) seg(m, s.first, s.second);
    nodeOnRoad(m, road, 2, tolerance);
    const std::string d = matchGeos(normalised(edgesOf(m)), geos, 1e-9 * (1.0 + std::fabs(offset.y)));
    if (!d.empty()) text += "road " + std::to_string(road) + ": " + d + "; ";
  }
  return text;
}

}  // namespace

// Crossings exactly on a boundary between cells: the kd-tree halves boxes
// of whole numbers, so crossings of segments between whole numbers often
// fall on its leaves' edges, where each leaf worked the point out from
// other pieces of the segments and rounded it outside itself.  Every road
// splits them as GEOS does, for the set that showed it and for random sets
// without edges along one another, near the origin and at map coordinates,
// at tolerances 0 and 1e-9; in child processes.
TEST(Noding, CrossingsOnCellBoundariesAsGeosNodesThem) {
  std::vector<std::vector<Piece>> sets{{{{3, 0, 0}, {4, 4, 0}},
                                        {{6, 0, 0}, {0, 4, 0}},
                                        {{3, 0, 0}, {0, 6, 0}},
                                        {{3, 0, 0}, {1, 0, 0}},
                                        {{1, 1, 0}, {5, 0, 0}},
                                        {{6, 5, 0}, {3, 1, 0}},
                                        {{5, 0, 0}, {4, 4, 0}}}};
  std::mt19937 rng(5300);
  std::uniform_int_distribution<int> coordinate(0, 6);
  while (sets.size() < 400) {
    std::vector<Piece> s;
    while (s.size() < 7) {
      const Point3d a(coordinate(rng), coordinate(rng), 0), b(coordinate(rng), coordinate(rng), 0);
      if (a.x != b.x || a.y != b.y) s.push_back({a, b});
    }
    if (!overlapAlongALine(s)) sets.push_back(s);
  }
  inBatches(sets.size(), [&](size_t k) {
    std::string text;
    for (const Point3d offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0)})
      for (const double tolerance : {0.0, 1e-9}) {
        const std::string d = everyRoadAsGeos(sets[k], offset, tolerance);
        if (!d.empty()) text += "at " + std::to_string(offset.x) + ", tolerance " + std::to_string(tolerance) + ": " + d;
      }
    return text;
  });
}

// Segments scaled by powers of two from 2^-540 to 2^600, with tolerance 0
// and with one scaled alike: every road nodes them as at 1 (the crossing at
// (2, 2) is exact at any scale); a set spanning more than the 2^400 the
// predicates decide exactly is refused with a message and left as it was.
TEST(Noding, ExtremeScalesAsAtOneOrRefused) {
  const std::vector<Piece> atOne{{{0, 0, 0}, {4, 4, 0}}, {{0, 4, 0}, {4, 0, 0}}, {{5, 0, 0}, {6, 1, 0}}};
  const auto scaled = [](const std::vector<Piece>& pieces, int k) {
    std::vector<Piece> out;
    for (const Piece& p : pieces)
      out.push_back({Point3d(std::ldexp(p.first.x, k), std::ldexp(p.first.y, k), 0),
                     Point3d(std::ldexp(p.second.x, k), std::ldexp(p.second.y, k), 0)});
    return out;
  };
  for (int road = 0; road < 3; ++road) {  // grid cells, kd-tree leaves, sweep
    for (const int k : {-1000, -540, -300, -161, 0, 240, 400, 500, 510, 600, 1000}) {
      for (const bool scaledTolerance : {false, true}) {
        SCOPED_TRACE("road " + std::to_string(road) + ", 2^" + std::to_string(k) +
                     (scaledTolerance ? ", tolerance 2^k * 1e-9" : ", tolerance 0"));
        const isolated::Outcome o = isolated::run([&] {
          MeshBuilder m;
          for (const Piece& s : scaled(atOne, k)) seg(m, s.first, s.second);
          nodeOnRoad(m, road, 2, scaledTolerance ? std::ldexp(1e-9, k) : 0.0);
          std::string said;
          if (!m.message().isEmpty()) said += "message: " + m.message().toStdString() + "; ";
          return said + "pieces " + text(normalised(edgesOf(m)));
        });
        EXPECT_TRUE(o.finished) << o.fault;
        EXPECT_EQ(o.text, "pieces " + text(normalised(scaled(
                                          {{{0, 0, 0}, {2, 2, 0}}, {{2, 2, 0}, {4, 4, 0}}, {{0, 4, 0}, {2, 2, 0}},
                                           {{2, 2, 0}, {4, 0, 0}}, {{5, 0, 0}, {6, 1, 0}}},
                                          k))));
      }
    }
    // A road with its own heights and a strip, scaled with its width (the
    // heights as they are): the crossing takes the road's height and a
    // vertex beside the road is blended towards it as at 1.
    if (road < 2) {
      std::string atOneHeights;
      for (const int k : {0, -540, -300, 300, 600}) {
        const isolated::Outcome o = isolated::run([&] {
          MeshBuilder m;
          const auto at = [&](double x, double y, double z) { return Point3d(std::ldexp(x, k), std::ldexp(y, k), z); };
          seg(m, at(0, 0, 10), at(4, 4, 10), OwnHeights, std::ldexp(1.0, k));
          seg(m, at(0, 4, 0), at(4, 0, 0));
          m.addPolygon(new MeshPolygon(m.addVertex(at(2.5, 1.5, 0)), 0, 0.0));
          m.setIndexMode(road);
          m.buildIndex(2, 0.0);
          m.intersect(false);
          std::ostringstream out;
          out << std::setprecision(17);
          for (int i = 0; i < m.vertexCount(); ++i) out << m.vertices.at(i).z << " ";
          return out.str();
        });
        EXPECT_TRUE(o.finished) << o.fault;
        if (k == 0) atOneHeights = o.text;
        EXPECT_EQ(o.text, atOneHeights) << "road " << road << ", 2^" << k;
      }
    }
    // Spanning more than 2^400: refused, the polygons as they were.
    const isolated::Outcome o = isolated::run([&] {
      MeshBuilder m;
      for (const Piece& s : scaled(atOne, -300)) seg(m, s.first, s.second);
      for (const Piece& s : scaled(atOne, 300)) seg(m, s.first, s.second);
      nodeOnRoad(m, road, 2, 0.0);
      return std::to_string(m.polygonCount()) + " polygons, " + std::to_string(m.vertexCount()) + " vertices; " +
             (m.message().isEmpty() ? "no message" : "a message");
    });
    EXPECT_TRUE(o.finished) << o.fault;
    EXPECT_EQ(o.text, "6 polygons, 12 vertices; a message") << "road " << road;
  }
}

namespace {

// Polygons over shared points, as a caller hands them over.
struct PolygonSet {
  struct Polygon {
    std::vector<int> indices;
    bool closed = false;
  };
  std::vector<Point3d> points;
  std::vector<Polygon> polygons;

  int point(const Point3d& p) {  // one index for each place
    for (size_t i = 0; i < points.size(); ++i)
      if (points[i].x == p.x && points[i].y == p.y) return int(i);
    points.push_back(p);
    return int(points.size() - 1);
  }
  void add(const std::vector<Point3d>& corners, bool closed) {
    Polygon p;
    for (const Point3d& c : corners) p.indices.push_back(point(c));
    p.closed = closed;
    polygons.push_back(p);
  }
  // Each polygon as a line string (a ring closed by its first point), moved
  // by the offset.
  std::vector<std::vector<Point3d>> lines(const Point3d& offset) const {
    std::vector<std::vector<Point3d>> out;
    for (const Polygon& p : polygons) {
      std::vector<Point3d> line;
      for (int i : p.indices) line.push_back(points[size_t(i)] + offset);
      if (p.closed) line.push_back(line.front());
      out.push_back(line);
    }
    return out;
  }
};

// x and y within the box of a-b (for a point on its line: on the segment).
bool withinBox(const Point3d& x, const Point3d& a, const Point3d& b) {
  return std::min(a.x, b.x) <= x.x && x.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= x.y && x.y <= std::max(a.y, b.y);
}

// Whether the set holds what the cell roads do not node or leave by design:
// a polygon holding a point twice or meeting itself other than where
// neighbouring edges join (a
// polygon is not noded against itself), edges overlapping along one line
// (one end stays unsplit), or a polygon whose every corner lies on another
// (noding would leave it a subset of that one, so Removed).
bool outsideTheClass(const PolygonSet& set) {
  for (const PolygonSet::Polygon& p : set.polygons)
    for (size_t i = 0; i < p.indices.size(); ++i)
      if (std::count(p.indices.begin(), p.indices.end(), p.indices[i]) > 1) return true;
  std::vector<Piece> all;
  for (const auto& line : set.lines(Point3d(0, 0, 0)))
    for (size_t i = 0; i + 1 < line.size(); ++i) all.push_back({line[i], line[i + 1]});
  if (overlapAlongALine(all)) return true;
  for (const auto& line : set.lines(Point3d(0, 0, 0))) {
    const size_t n = line.size() - 1;
    const bool ring = line.front().x == line.back().x && line.front().y == line.back().y;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 2; j < n; ++j) {
        if (ring && i == 0 && j == n - 1) continue;  // neighbours across the closing point
        const Point3d &a = line[i], &b = line[i + 1], &c = line[j], &d = line[j + 1];
        const int o1 = bst::orient2d(a, b, c), o2 = bst::orient2d(a, b, d);
        const int o3 = bst::orient2d(c, d, a), o4 = bst::orient2d(c, d, b);
        if (o1 * o2 <= 0 && o3 * o4 <= 0 &&
            (o1 != 0 || o2 != 0 || withinBox(c, a, b) || withinBox(d, a, b) || withinBox(a, c, d)))
          return true;
      }
  }
  for (size_t i = 0; i < set.polygons.size(); ++i)
    for (size_t j = 0; j < set.polygons.size(); ++j) {
      if (i == j) continue;
      const auto other = set.lines(Point3d(0, 0, 0))[j];
      const auto onOther = [&](int k) {
        const Point3d& x = set.points[size_t(k)];
        for (size_t e = 0; e + 1 < other.size(); ++e)
          if (bst::orient2d(other[e], other[e + 1], x) == 0 && withinBox(x, other[e], other[e + 1])) return true;
        return false;
      };
      const auto& idx = set.polygons[i].indices;
      if (std::all_of(idx.begin(), idx.end(), onOther)) return true;
    }
  return false;
}

// 2 to 7 polygons over points of a lattice of the step in [0, 12]: rings
// of 3 to 5 corners (in turn about their mean) and open polylines of 2 to 5
// points (x growing); a corner may be a point of an earlier polygon (a
// shared vertex) or a quarter point of an earlier edge (a T-junction, exact
// at any offset), but not all of them.  Sets outside the class above are
// drawn again.
PolygonSet randomPolygons(std::mt19937& rng, double step) {
  std::uniform_int_distribution<int> lattice(0, int(12 / step)), count(2, 7), corners(3, 5), points(2, 5),
      quarter(1, 3), roll(0, 7);
  const auto at = [&] { return Point3d(lattice(rng) * step, lattice(rng) * step, 0); };
  for (;;) {
    PolygonSet set;
    for (int k = 0, n = count(rng); k < n; ++k) {
      const bool ring = roll(rng) < 4;
      std::vector<Point3d> c;
      for (int i = 0, m = ring ? corners(rng) : points(rng); i < m; ++i) c.push_back(at());
      if (ring) {
        Point3d mean(0, 0, 0);
        for (const Point3d& p : c) mean = mean + p / double(c.size());
        const auto angle = [&](const Point3d& p) { return std::atan2(p.y - mean.y, p.x - mean.x); };
        std::sort(c.begin(), c.end(), [&](const Point3d& a, const Point3d& b) { return angle(a) < angle(b); });
      } else {
        std::sort(c.begin(), c.end(), [](const Point3d& a, const Point3d& b) { return a.x < b.x; });
      }
      for (size_t i = 0, taken = 0; i < c.size() && !set.polygons.empty(); ++i) {
        const int r = roll(rng);
        if (r > 3 || taken + 1 >= c.size()) continue;
        ++taken;
        const PolygonSet::Polygon& from = set.polygons[size_t(rng() % set.polygons.size())];
        const size_t n = from.indices.size(), e = rng() % (from.closed ? n : n - 1);
        const Point3d a = set.points[size_t(from.indices[e])], b = set.points[size_t(from.indices[(e + 1) % n])];
        c[i] = r < 2 ? a : a + (b - a) * (quarter(rng) / 4.0);
      }
      set.add(c, ring);
    }
    if (!outsideTheClass(set)) return set;
  }
}

struct NodedSet {
  std::vector<Piece> pieces;
  std::vector<Point3d> vertices;  // those the pieces use, once each
  int removed = 0;
};

// The set moved by the offset, times 2^scale, noded on the road at the
// tolerance, its polygons added in an order: 0 as given, 1 reversed, 2 from
// the middle on and round.
NodedSet nodeSet(const PolygonSet& set, const Point3d& offset, int scale, double tolerance, int road, int order) {
  MeshBuilder m;
  for (const Point3d& p : set.points) {
    const Point3d q = p + offset;
    m.addVertex(Point3d(std::ldexp(q.x, scale), std::ldexp(q.y, scale), 0));
  }
  const size_t n = set.polygons.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = order == 0 ? k : order == 1 ? n - 1 - k : (k + n / 2) % n;
    const PolygonSet::Polygon& p = set.polygons[i];
    m.addPolygon(new MeshPolygon(p.indices.data(), int(p.indices.size()), p.closed, 0, 0, 0.0));
  }
  nodeOnRoad(m, road, -1, tolerance);
  NodedSet out;
  std::vector<bool> used(size_t(m.vertexCount()), false);
  for (int k = 0; k < m.polygonCount(); ++k) {
    if (m.polygon(k)->flags.test(Removed)) ++out.removed;
    else
      for (int i : m.polygon(k)->indices) used[size_t(i)] = true;
  }
  for (int i = 0; i < m.vertexCount(); ++i)
    if (used[size_t(i)]) out.vertices.push_back(m.vertices.at(i));
  out.pieces = normalised(edgesOf(m));
  return out;
}

// Empty when the result is noded: no two pieces crossing, no end lying
// inside a piece and no two vertices at one place, within the slack (a
// crack: a new vertex beside an end that should have taken it).
std::string unnoded(const NodedSet& noded, double slack) {
  std::ostringstream out;
  out << std::setprecision(17);
  const std::vector<Piece>& pieces = noded.pieces;
  const auto apart = [&](const Point3d& p, const Point3d& q) {
    return std::fabs(p.x - q.x) > slack || std::fabs(p.y - q.y) > slack;
  };
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Point3d &a = pieces[i].first, &b = pieces[i].second, d = b - a;
    const double len = std::hypot(d.x, d.y);
    for (size_t j = 0; j < pieces.size(); ++j) {
      if (i == j) continue;
      for (const Point3d& x : {pieces[j].first, pieces[j].second}) {
        const Point3d w = x - a;
        const double along = (w.x * d.x + w.y * d.y) / len;
        if (std::fabs(w.x * d.y - w.y * d.x) / len <= slack && along > slack && along < len - slack)
          out << "end " << x.x << " " << x.y << " inside " << a.x << " " << a.y << ", " << b.x << " " << b.y << "; ";
      }
      const Point3d &c = pieces[j].first, &e = pieces[j].second;
      if (j > i && bst::orient2d(a, b, c) * bst::orient2d(a, b, e) < 0 &&
          bst::orient2d(c, e, a) * bst::orient2d(c, e, b) < 0) {
        const Point3d x = a + d * ((c - a).cross(e - c).z / d.cross(e - c).z);
        if (apart(x, a) && apart(x, b) && apart(x, c) && apart(x, e))
          out << "crossing at " << x.x << " " << x.y << "; ";
      }
    }
  }
  for (size_t i = 0; i < noded.vertices.size(); ++i)
    for (size_t j = i + 1; j < noded.vertices.size(); ++j)
      if (!apart(noded.vertices[i], noded.vertices[j]))
        out << "two vertices at " << noded.vertices[i].x << " " << noded.vertices[i].y << "; ";
  return out.str();
}

const Point3d kOffsets[] = {{0, 0, 0}, {5e5, 5e6, 0}, {-3.7e6, 2.9e5, 0}, {5e5 + 0.25, 5e6 - 0.5, 0}};

// Within the rounding of a set of this size at the offset.
double slackAt(const Point3d& offset) { return 64.0 * DBL_EPSILON * (std::fabs(offset.x) + std::fabs(offset.y) + 16.0); }

// Every road, every order of adding the polygons on the cell roads, at the
// offset and each tolerance, against GEOS's noding; empty when each result
// is GEOS's and noded.
std::string asGeosAt(const PolygonSet& set, const Point3d& offset, const std::vector<double>& tolerances) {
  const meshgeos::Noded geos = meshgeos::node(set.lines(offset));
  if (!geos.ok) return "GEOS refused it: " + geos.error;
  std::string text;
  for (const double tolerance : tolerances)
    for (int road = 0; road < 3; ++road)  // grid cells, kd-tree leaves, sweep
      for (int order = 0; order < (road == 2 ? 2 : 3); ++order) {
        const NodedSet noded = nodeSet(set, offset, 0, tolerance, road, order);
        std::string d = noded.removed ? std::to_string(noded.removed) + " removed; " : "";
        d += matchGeos(noded.pieces, geos.pieces, slackAt(offset)) + unnoded(noded, slackAt(offset));
        if (!d.empty()) {
          std::ostringstream where;
          where << "offset " << offset.x << ", tolerance " << tolerance << ", road " << road << ", order " << order << ": ";
          text += where.str() + d + "\n";
        }
      }
  return text;
}

}  // namespace

// The sets that showed the cell roads leaving crossings of polygons
// unsplit: two triangles crossing six times; an open polyline across a
// zigzag (ten crossings), added before and after it; a segment holding the
// start of another where a crossing had split it first, at tolerance 0; a
// stem ending where two segments cross.  Every road nodes each as GEOS
// does, in any order, at tolerances 0 to 1e-3, near the origin and at map
// coordinates, with no two vertices at one place.
TEST(Noding, CrossingPolygonsAsGeosNodesThem) {
  std::vector<std::pair<const char*, PolygonSet>> cases;
  PolygonSet triangles;
  triangles.add({{0, 0, 0}, {4, 0, 0}, {2, 3, 0}}, true);
  triangles.add({{0, 2, 0}, {4, 2, 0}, {2, -1, 0}}, true);
  cases.push_back({"two triangles", triangles});
  std::vector<Point3d> zigzag;
  for (int i = 0; i <= 10; ++i) zigzag.emplace_back(i, i % 2 ? 2 : 0, 0);
  PolygonSet across;
  across.add({{-1, 1, 0}, {5, 1.25, 0}, {11, 1, 0}}, false);
  across.add(zigzag, false);
  cases.push_back({"a polyline across a zigzag", across});
  PolygonSet tee;
  for (const Piece& s : std::vector<Piece>{{{3, 4, 0}, {5, 0, 0}}, {{5, 6, 0}, {3, 0, 0}}, {{4, 2, 0}, {6, 5, 0}}})
    tee.add({s.first, s.second}, false);
  cases.push_back({"a start inside a split segment", tee});
  PolygonSet stem;
  for (const Piece& s : std::vector<Piece>{{{0, 0, 0}, {4, 4, 0}}, {{0, 4, 0}, {4, 0, 0}}, {{2, 2, 0}, {2, 5, 0}}})
    stem.add({s.first, s.second}, false);
  cases.push_back({"a stem ending where two cross", stem});
  for (const auto& [name, set] : cases)
    for (const Point3d& offset : kOffsets)
      EXPECT_EQ(asGeosAt(set, offset, {0.0, 1e-12, 1e-9, 1e-6, 1e-3}), "") << name;
}

// Random sets of rings and open polylines with shared vertices and
// T-junctions, on a lattice of whole numbers and of 2^-10, against GEOS's
// noding on every road, at four offsets, tolerances 0, 1e-12 and 1e-6, in
// three orders of adding; and on the cell roads, scaled by 2^-600 and
// 2^600, the pieces at 1 scaled alike.  In child processes.
TEST(Noding, RandomPolygonSetsAsGeosNodesThem) {
  std::mt19937 rng(6100);
  std::vector<PolygonSet> sets;
  for (int k = 0; k < 120; ++k) sets.push_back(randomPolygons(rng, k % 2 ? 1.0 : std::ldexp(1.0, -10)));
  const auto check = [](const PolygonSet& set) {
      std::string text;
      for (const Point3d& offset : kOffsets) text += asGeosAt(set, offset, {0.0, 1e-12, 1e-6});
      for (const Point3d& offset : {kOffsets[0], kOffsets[1]})
        for (const int scale : {-600, 600})
          for (const double tolerance : {0.0, 1e-6})
            for (int road = 0; road < 2; ++road) {
              std::vector<Piece> expected;
              for (const Piece& p : nodeSet(set, offset, 0, tolerance, road, 0).pieces)
                expected.push_back({Point3d(std::ldexp(p.first.x, scale), std::ldexp(p.first.y, scale), 0),
                                    Point3d(std::ldexp(p.second.x, scale), std::ldexp(p.second.y, scale), 0)});
              if (nodeSet(set, offset, scale, std::ldexp(tolerance, scale), road, 0).pieces != normalised(expected))
                text += "2^" + std::to_string(scale) + " at " + std::to_string(offset.x) + ", road " +
                        std::to_string(road) + ": not as at 1\n";
            }
      return text;
  };
  inBatches(sets.size(), [&](size_t k) { return check(sets[k]); });
}

// A stem ending at a point worked out where two segments cross (rounded,
// at the origin and at map coordinates): every road ends the four pieces
// of the crossing segments at the stem's own vertex, whatever the order,
// at tolerance 0 as at 1e-12; no new vertex beside it.
TEST(Noding, StemsEndingWhereTwoSegmentsCrossTakeTheirVertex) {
  std::mt19937 rng(6101);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  int tried = 0;
  while (tried < 150) {
    const Point3d a(u(rng), u(rng), 0), b(u(rng), u(rng), 0), c(u(rng), u(rng), 0), d(u(rng), u(rng), 0);
    const Point3d s(u(rng), u(rng), 0);
    for (const Point3d& offset : {kOffsets[0], kOffsets[1], kOffsets[2]}) {
      const Point3d A = a + offset, B = b + offset, C = c + offset, D = d + offset;
      const Point3d d1 = B - A, d2 = D - C, w = C - A;
      const double t = w.cross(d2).z / d1.cross(d2).z, v = w.cross(d1).z / d1.cross(d2).z;
      if (!(t > 0.05 && t < 0.95 && v > 0.05 && v < 0.95)) break;
      if (offset.x == 0) ++tried;
      const Point3d X = tried % 2 ? A + d1 * t : C + d2 * v;
      PolygonSet set;
      for (const Piece& e : std::vector<Piece>{{A, B}, {C, D}, {s + offset, X}}) set.add({e.first, e.second}, false);
      for (const double tolerance : {0.0, 1e-12})
        for (int road = 0; road < 3; ++road)
          for (int order = 0; order < 3; ++order) {
            const NodedSet noded = nodeSet(set, Point3d(0, 0, 0), 0, tolerance, road, order);
            const auto ends = std::count_if(noded.pieces.begin(), noded.pieces.end(), [&](const Piece& p) {
              return (p.first.x == X.x && p.first.y == X.y) || (p.second.x == X.x && p.second.y == X.y);
            });
            EXPECT_TRUE(noded.vertices.size() == 6 && noded.pieces.size() == 5 && ends == 5)
                << std::setprecision(17) << "stem end " << X.x << " " << X.y << ", tolerance " << tolerance << ", road "
                << road << ", order " << order << ": " << noded.vertices.size() << " vertices, " << noded.pieces.size()
                << " pieces, " << ends << " at the stem's end";
          }
    }
  }
}

namespace {

// The bytes the process's allocations hold now.
size_t heldBytes() {
#ifdef WQ_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace

// A pass that changes nothing leaves the index current, and its record of
// the mesh it indexes shares the mesh's data again (the pass's writes had
// parted them): 200,000 vertices are not held twice afterwards, on either
// kind of index, and the next pass still nodes over the cells.
TEST(Noding, APassThatChangesNothingKeepsNoSecondCopyOfTheMesh) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "grid" : "kd-tree");
    MeshBuilder m;
    for (int k = 0; k < 100000; ++k) {
      const double x = 5e5 + (k % 400) * 2.0, y = 5e6 + (k / 400) * 2.0;
      seg(m, Point3d(x, y, 1), Point3d(x + 1, y + 0.5, 2));
    }
    m.setIndexMode(mode);
    ASSERT_TRUE(m.buildIndex(2, 1e-9));
    const size_t before = heldBytes();
    m.intersect(false);
    EXPECT_EQ(m.vertexCount(), 200000);
    EXPECT_EQ(m.polygonCount(), 100000);
    const size_t after = heldBytes();
    const size_t copy = 200000 * sizeof(Point3d);
    EXPECT_LT(after, before + copy / 2) << "held " << before << " bytes before the pass, " << after << " after";
  }
}

