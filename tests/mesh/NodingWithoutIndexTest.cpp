// Cell-wise noding whatever became of the index: none built, one that
// could not be built (every way buildIndex fails), one of the other mode
// than the one now set, one left stale by edits.  The pieces are GEOS's
// (GEOSNode), near the origin and at map coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MeshEdges.h"
#include "MeshGeos.h"
#include "mesh/MeshBuilder.h"

namespace {

using Piece = meshgeos::Piece;

struct Line {
  std::vector<Point3d> points;
  bool closed = false;
};
using Lines = std::vector<Line>;

Lines moved(const Lines& lines, const Point3d& by) {
  Lines out = lines;
  for (Line& l : out)
    for (Point3d& p : l.points) p = p + by;
  return out;
}

// Each line one polygon with vertices of its own, as addShape adds splines.
void add(MeshBuilder& m, const Lines& lines) {
  for (const Line& l : lines) {
    std::vector<int> k;
    for (const Point3d& p : l.points) k.push_back(m.addVertex(p));
    m.addPolygon(new MeshPolygon(k.data(), int(k.size()), l.closed, 0, 0, 0.0));
  }
}

std::vector<Piece> piecesOf(const MeshBuilder& m) { return meshgeos::normalised(meshedges::edgesOf(m)); }

std::vector<Piece> geosPieces(const Lines& lines) {
  std::vector<std::vector<Point3d>> in;
  for (const Line& l : lines) {
    in.push_back(l.points);
    if (l.closed) in.back().push_back(l.points.front());
  }
  const meshgeos::Noded noded = meshgeos::node(in);
  EXPECT_TRUE(noded.ok) << noded.error;
  return noded.pieces;
}

// Empty when the pieces are GEOS's one for one, ends within the slack.
std::string unlikeGeos(const std::vector<Piece>& pieces, const std::vector<Piece>& geos, double slack) {
  std::ostringstream out;
  out << std::setprecision(17);
  const auto close = [&](const Point3d& p, const Point3d& q) {
    return std::fabs(p.x - q.x) <= slack && std::fabs(p.y - q.y) <= slack;
  };
  std::vector<bool> taken(geos.size(), false);
  for (const Piece& p : pieces) {
    size_t j = 0;
    for (; j < geos.size(); ++j)
      if (!taken[j] && ((close(p.first, geos[j].first) && close(p.second, geos[j].second)) ||
                        (close(p.first, geos[j].second) && close(p.second, geos[j].first))))
        break;
    if (j == geos.size())
      out << "extra (" << p.first.x << " " << p.first.y << ", " << p.second.x << " " << p.second.y << ") ";
    else
      taken[j] = true;
  }
  for (size_t j = 0; j < geos.size(); ++j)
    if (!taken[j])
      out << "missing (" << geos[j].first.x << " " << geos[j].first.y << ", " << geos[j].second.x << " "
          << geos[j].second.y << ") ";
  return out.str();
}

// What is done to the builder before intersect(false); lines are the set
// (at its offset), which the mesh holds at the end as well.  It checks
// what buildIndex answers on its way.
struct State {
  const char* name;
  std::function<void(MeshBuilder&, const Lines&, double tolerance)> prepare;
};

// The first lines of the set (the first one at least) and the others.
Lines firstHalf(const Lines& lines) { return Lines(lines.begin(), lines.begin() + long(lines.size() + 1) / 2); }
Lines secondHalf(const Lines& lines) { return Lines(lines.begin() + long(lines.size() + 1) / 2, lines.end()); }

const Point3d kAside(1000.0, 0.0, 0.0);

std::vector<State> states() {
  std::vector<State> s;
  s.push_back({"no index ever built", [](MeshBuilder& m, const Lines& l, double) { add(m, l); }});
  for (const int mode : {-1, 2, -7})
    s.push_back({mode == -1 ? "index mode -1" : mode == 2 ? "index mode 2" : "index mode -7",
                 [mode](MeshBuilder& m, const Lines& l, double tolerance) {
                   add(m, l);
                   m.setIndexMode(mode);
                   EXPECT_FALSE(m.buildIndex(2, tolerance));
                 }});
  // The sets hold polygons of 2 to 5 indices: none of 7, and none of 3 in
  // the rings of the report (rings of four).
  for (const int size : {7, 3})
    s.push_back({size == 7 ? "grid with no polygon of the size" : "grid counting triangles",
                 [size](MeshBuilder& m, const Lines& l, double tolerance) {
                   add(m, l);
                   m.setIndexMode(0);
                   if (size == 7) EXPECT_FALSE(m.buildIndex(size, tolerance));
                   else
                     m.buildIndex(size, tolerance);
                 }});
  s.push_back({"kd-tree, then a grid that fails",
               [](MeshBuilder& m, const Lines& l, double tolerance) {
                 add(m, l);
                 m.setIndexMode(1);
                 EXPECT_TRUE(m.buildIndex(2, tolerance));
                 m.setIndexMode(0);
                 EXPECT_FALSE(m.buildIndex(7, tolerance));
               }});
  for (const int built : {0, 1})
    s.push_back({built == 0 ? "grid, then mode 1 set" : "kd-tree, then mode 0 set",
                 [built](MeshBuilder& m, const Lines& l, double tolerance) {
                   add(m, l);
                   m.setIndexMode(built);
                   EXPECT_TRUE(m.buildIndex(-1, tolerance));
                   m.setIndexMode(1 - built);
                 }});
  s.push_back({"index cleared",
               [](MeshBuilder& m, const Lines& l, double tolerance) {
                 add(m, l);
                 m.setIndexMode(1);
                 EXPECT_TRUE(m.buildIndex(2, tolerance));
                 m.clear(false);
               }});
  for (const int mode : {0, 1}) {
    s.push_back({mode == 0 ? "grid, then polygons added" : "kd-tree, then polygons added",
                 [mode](MeshBuilder& m, const Lines& l, double tolerance) {
                   add(m, firstHalf(l));
                   m.setIndexMode(mode);
                   EXPECT_TRUE(m.buildIndex(-1, tolerance));
                   add(m, secondHalf(l));
                 }});
    s.push_back({mode == 0 ? "grid, then a builder appended" : "kd-tree, then a builder appended",
                 [mode](MeshBuilder& m, const Lines& l, double tolerance) {
                   add(m, firstHalf(l));
                   m.setIndexMode(mode);
                   EXPECT_TRUE(m.buildIndex(-1, tolerance));
                   MeshBuilder other;
                   add(other, secondHalf(l));
                   m.append(other, Transform());
                 }});
    // Half the set built far aside, then brought back vertex by vertex
    // (the weld renumbers vertices, not their places).
    s.push_back({mode == 0 ? "grid, then vertices moved" : "kd-tree, then vertices moved",
                 [mode](MeshBuilder& m, const Lines& l, double tolerance) {
                   add(m, firstHalf(l));
                   add(m, moved(secondHalf(l), kAside));
                   m.setIndexMode(mode);
                   EXPECT_TRUE(m.buildIndex(-1, tolerance));
                   double middle = HUGE_VAL;
                   for (int i = 0; i < m.vertexCount(); ++i) middle = std::min(middle, m.vertex(i)->x + kAside.x / 2);
                   for (int i = 0; i < m.vertexCount(); ++i)
                     if (m.vertex(i)->x > middle) *m.vertex(i) = *m.vertex(i) - kAside;
                 }});
  }
  return s;
}

// Rings of the report: two squares crossing twice.
Lines squares() {
  Line a{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true};
  Line b{{{2, -1, 0}, {6, -1, 0}, {6, 3, 0}, {2, 3, 0}}, true};
  return {a, b};
}

// 2 to 6 rings (3 to 5 corners in turn about their mean) and open
// polylines (2 to 5 points) with corners anywhere in [0, 12]^2 (to 2^-30):
// crossings in general position, no end on another edge.
Lines randomLines(std::mt19937& rng) {
  std::uniform_real_distribution<double> at(0.0, 12.0);
  std::uniform_int_distribution<int> count(2, 6), corners(3, 5), points(2, 5), coin(0, 1);
  Lines out;
  for (int k = 0, n = count(rng); k < n; ++k) {
    Line l;
    l.closed = coin(rng) == 1;
    // On a grid of 2^-30, so that the offsets and the move aside and back
    // are exact.
    const auto grid = [&] { return std::ldexp(std::round(std::ldexp(at(rng), 30)), -30); };
    for (int i = 0, c = l.closed ? corners(rng) : points(rng); i < c; ++i) l.points.emplace_back(grid(), grid(), 0);
    // A polyline runs with x growing and a ring turns about its mean: none
    // meets itself (a polygon is not noded against itself).
    if (!l.closed)
      std::sort(l.points.begin(), l.points.end(), [](const Point3d& a, const Point3d& b) { return a.x < b.x; });
    if (l.closed) {
      Point3d mean(0, 0, 0);
      for (const Point3d& p : l.points) mean = mean + p / double(l.points.size());
      std::sort(l.points.begin(), l.points.end(), [&](const Point3d& a, const Point3d& b) {
        return std::atan2(a.y - mean.y, a.x - mean.x) < std::atan2(b.y - mean.y, b.x - mean.x);
      });
    }
    out.push_back(l);
  }
  return out;
}

// Within the rounding of a set of this size at the offset.
double slackAt(const Point3d& offset) { return 64.0 * DBL_EPSILON * (std::fabs(offset.x) + std::fabs(offset.y) + 16.0); }

// The set noded from each state at the offset and tolerance; empty when
// every result is GEOS's, without a message, and the builder's index is as
// the state left it.
std::string fromEveryState(const Lines& set, const Point3d& offset, double tolerance) {
  const Lines lines = moved(set, offset);
  const std::vector<Piece> geos = geosPieces(lines);
  std::string text;
  for (const State& state : states()) {
    MeshBuilder m;
    state.prepare(m, lines, tolerance);
    const int mode = m.builtIndexMode();
    const bool hadCells = m.cell(0) != nullptr;
    m.intersect(false);
    std::string d = unlikeGeos(piecesOf(m), geos, slackAt(offset));
    if (!m.message().isEmpty()) d += "message \"" + m.message().toStdString() + "\" ";
    if ((m.cell(0) != nullptr) != hadCells || m.builtIndexMode() != mode)
      d += "the builder's index changed ";
    if (!d.empty()) {
      std::ostringstream where;
      where << state.name << " at " << offset.x << ", " << offset.y << ", tolerance " << tolerance << ": ";
      text += where.str() + d + "\n";
    }
  }
  return text;
}

const Point3d kOffsets[] = {{0, 0, 0}, {5e5, 5e6, 0}, {-3.7e6 + 0.25, 2.9e5 - 0.5, 0}};

}  // namespace

// The report's case: a grid that finds no polygon of three indices builds
// no cells, and the pass must still split both crossings (12 edges).
TEST(NodingWithoutIndex, SquaresAfterAGridOfNoCells) {
  MeshBuilder m;
  add(m, squares());
  m.setIndexMode(0);
  EXPECT_FALSE(m.buildIndex(3, 0.0));
  m.intersect(false);
  EXPECT_EQ(piecesOf(m).size(), 12u);
  EXPECT_EQ(unlikeGeos(piecesOf(m), geosPieces(squares()), 0.0), "");
  EXPECT_EQ(m.cell(0), nullptr);
}

// Every way the index can be missing, failed, of the other mode or stale,
// on the squares and on random sets, at three offsets and two tolerances.
TEST(NodingWithoutIndex, EveryStateOfTheIndexAsGeosNodesIt) {
  std::vector<Lines> sets{squares()};
  std::mt19937 rng(7101);
  for (int k = 0; k < 24; ++k) sets.push_back(randomLines(rng));
  for (size_t k = 0; k < sets.size(); ++k)
    for (const Point3d& offset : kOffsets)
      for (const double tolerance : {0.0, 1e-6}) EXPECT_EQ(fromEveryState(sets[k], offset, tolerance), "") << "set " << k;
}

// An empty mesh, without an index and after a grid that found nothing to
// count: nothing to node, nothing said.
TEST(NodingWithoutIndex, AnEmptyMesh) {
  for (const bool grid : {false, true}) {
    MeshBuilder m;
    m.setIndexMode(0);
    if (grid) {
      EXPECT_FALSE(m.buildIndex(2, 0.0));
    }
    m.intersect(false);
    EXPECT_EQ(m.polygonCount(), 0);
    EXPECT_EQ(m.vertexCount(), 0);
    EXPECT_TRUE(m.message().isEmpty());
  }
}
