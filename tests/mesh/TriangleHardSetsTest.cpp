// The Triangle way on sets that Triangle alone gets wrong or cannot finish:
// nearly collinear points on and beside segments, nearly parallel crossing
// segments, segments crossing at one point, at map offsets and scaled far
// from 1, with segments and as a quality mesh.  Every mesh is checked
// exactly (every triangle counter-clockwise and not flat, no point doubled,
// every point used, every segment kept as a chain of pieces that are edges
// of the mesh); Triangle's own program on the same input is the reference
// where its answer is not in doubt.  Cases that may crash run in child
// processes under a deadline.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <iomanip>
#include <algorithm>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Isolated.h"
#include "TriangleChecks.h"
#include "TriangleUnfinished.h"
#include "mesh/MeshBuilder.h"
#include "mesh/TriangleMesh.h"
#include "mesh/TriangleApi.h"  // last: its header's macros

namespace {

// Limits under which a quality mesh Triangle cannot finish is stopped
// within seconds; the sets here that Triangle finishes need far less.
const TriangleMesh::Limits kQuick{64, 4, 0};

struct Set {
  std::vector<Point3d> pts;
  std::vector<int> segs;
};

trianglecheck::Mesh meshOf(const TriangleMesh& m) {
  trianglecheck::Mesh out;
  for (int i = 0; i < m.points.size(); ++i) out.points.push_back(m.points.at(i));
  for (const MeshPolygon* t : m.triangles) out.triangles.push_back({t->indices[0], t->indices[1], t->indices[2]});
  return out;
}

// The segments Triangle was handed (split where they cross), from the dump.
std::vector<int> piecesOf(const QString& dump) {
  tri::triangulateio io;
  std::vector<int> pieces;
  if (!readTriangleDump(dump, io)) return pieces;
  pieces.assign(io.segmentlist, io.segmentlist + 2 * io.numberofsegments);
  releaseTriangleInput(io);
  return pieces;
}

// Whether the segment from a to b is a chain of pieces through points
// within a few units of the last place of its line, each further along.
bool chainOfPieces(const trianglecheck::Mesh& m, const std::vector<int>& pieces, int a, int b) {
  trianglecheck::Mesh graph{m.points, {}};
  for (size_t k = 0; k + 1 < pieces.size(); k += 2) graph.triangles.push_back({pieces[k], pieces[k + 1], pieces[k + 1]});
  return trianglecheck::keepsSegment(graph, a, b);
}

// Empty when the Triangle way gives a sound mesh of the set: see the top.
std::string soundMesh(const Set& s, bool quality, TriangleMesh& mesh, const QString& dump) {
  Polyline input;
  for (const Point3d& p : s.pts) input.append(p);
  QList<MeshPolygon*> list;
  for (size_t j = 0; j + 1 < s.segs.size(); j += 2) list.append(new MeshPolygon(&s.segs[j], 2, false, 0, 0, 0.0));
  mesh.setDumpPath(dump);
  const bool made = mesh.triangulate(input, quality ? nullptr : &list, 0.0);
  qDeleteAll(list);
  if (!made) return "refused: " + mesh.message().toStdString();
  std::string out = trianglecheck::fault(meshOf(mesh));
  const trianglecheck::Mesh m = meshOf(mesh);
  if (!trianglecheck::usesAll(m, s.pts.size())) out += "a point is left out; ";
  if (quality) return out;
  const std::vector<int> pieces = piecesOf(dump);
  std::set<std::pair<int, int>> edges;
  for (const auto& t : m.triangles)
    for (int k = 0; k < 3; ++k) edges.insert(std::minmax(t[size_t(k)], t[size_t((k + 1) % 3)]));
  for (size_t k = 0; k + 1 < pieces.size(); k += 2)
    if (!edges.count(std::minmax(pieces[k], pieces[k + 1]))) out += "a piece is no edge; ";
  for (size_t j = 0; j + 1 < s.segs.size(); j += 2)
    if (!chainOfPieces(m, pieces, s.segs[j], s.segs[j + 1]))
      out += "segment " + std::to_string(s.segs[j]) + "-" + std::to_string(s.segs[j + 1]) + " is not kept; ";
  return out;
}

// Nearly collinear sets: one to three rows of points stepped along a line
// in floating point at the offset (so each lies within rounding of the
// line through the others), a few points apart, segments along the rows,
// from a row outwards and at random, and now and then two segments
// crossing at an angle from 1e-6 to 1e-15 rad.
Set nearlyCollinear(std::mt19937& rng, const Point3d& offset) {
  std::uniform_real_distribution<double> u(0.0, 10.0);
  Set s;
  std::vector<std::pair<int, int>> rows;
  const int count = 1 + int(rng() % 3);
  for (int r = 0; r < count; ++r) {
    const double x0 = offset.x + u(rng), y0 = offset.y + u(rng);
    double dx, dy;
    if (rng() % 2) {
      dx = (int(rng() % 9) - 4) * 0.125;
      dy = (int(rng() % 9) - 4) * 0.125 + 0.0625;
    } else {
      const double a = u(rng);
      dx = 0.3 * std::cos(a);
      dy = 0.3 * std::sin(a);
    }
    const int first = int(s.pts.size()), length = 3 + int(rng() % 5);
    for (int k = 0; k < length; ++k) s.pts.emplace_back(x0 + k * dx, y0 + k * dy, u(rng));
    rows.push_back({first, int(s.pts.size())});
  }
  const int apart = 1 + int(rng() % 4);
  for (int k = 0; k < apart; ++k) s.pts.emplace_back(offset.x + u(rng), offset.y + u(rng), u(rng));
  const int n = int(s.pts.size());
  const int segments = 2 + int(rng() % 6);
  for (int k = 0; k < segments; ++k) {
    const auto [from, to] = rows[rng() % rows.size()];
    const int a = from + int(rng() % unsigned(to - from));
    const int kind = int(rng() % 3);
    const int b = kind == 0 ? from + int(rng() % unsigned(to - from)) : int(rng() % unsigned(n));
    if (a != b) s.segs.insert(s.segs.end(), {kind == 2 ? int(rng() % unsigned(n)) : a, b});
  }
  if (rng() % 3 == 0) {
    const double x0 = offset.x + u(rng), y0 = offset.y + u(rng), a = u(rng), length = 1.0 + u(rng);
    const double turn = std::pow(10.0, -6.0 - double(rng() % 10));
    const int i = int(s.pts.size());
    const Point3d r(x0 + 0.3 * length * std::cos(a) + 1e-7 * std::cos(a + 1.5),
                    y0 + 0.3 * length * std::sin(a) + 1e-7 * std::sin(a + 1.5), 0.0);
    s.pts.emplace_back(x0, y0, 0.0);
    s.pts.emplace_back(x0 + length * std::cos(a), y0 + length * std::sin(a), 0.0);
    s.pts.push_back(r);
    s.pts.emplace_back(r.x + 0.5 * length * std::cos(a - turn), r.y + 0.5 * length * std::sin(a - turn), 0.0);
    s.segs.insert(s.segs.end(), {i, i + 1, i + 2, i + 3});
  }
  // Segments whose ends coincide are no segments; a copy of a point would
  // merge and renumber the rest.
  std::set<std::pair<double, double>> seen;
  for (const Point3d& p : s.pts)
    if (!seen.insert({p.x, p.y}).second) return nearlyCollinear(rng, offset);
  return s;
}

Set scaled(Set s, int power) {
  for (Point3d& p : s.pts) p = Point3d(std::ldexp(p.x, power), std::ldexp(p.y, power), p.z);
  return s;
}

struct Placement {
  std::string name;
  Point3d offset;
  int power;
};

const std::vector<Placement>& placements() {
  static const std::vector<Placement> all{{"the origin", {0, 0, 0}, 0},
                                          {"(5e5, 5e6)", {5e5, 5e6, 0}, 0},
                                          {"(-3.7e6, 2.9e5)", {-3.7e6, 2.9e5, 0}, 0},
                                          {"(5e5 + 0.25, 5e6 - 0.5)", {5e5 + 0.25, 5e6 - 0.5, 0}, 0},
                                          {"the origin times 2^-600", {0, 0, 0}, -600},
                                          {"the origin times 2^600", {0, 0, 0}, 600}};
  return all;
}

Set pointsOf(const std::vector<std::pair<double, double>>& xy, const std::vector<int>& segs, const Point3d& offset) {
  Set s;
  for (const auto& [x, y] : xy) s.pts.emplace_back(x + offset.x, y + offset.y, x);
  s.segs = segs;
  return s;
}

}  // namespace

// Sets from users' reports: a crossing that rounded onto the wrong side
// once moved back from near the origin (an inverted triangle), a crossing
// within rounding of a point that ends another segment (Triangle doubles
// the point, with flat triangles), and crossings of segments through
// nearly collinear points (Triangle recursed until the stack ran out).
TEST(TriangleHardSets, ReportedSegmentSetsGiveSoundMeshes) {
  struct Case {
    std::string name;
    std::vector<std::pair<double, double>> xy;
    std::vector<int> segs;
    int points;  // at the origin
  };
  const std::vector<Case> cases{
      {"a crossing moved back",
       {{2.8117812246306402, 33.073532485913006},
        {8.064800223684168, 73.15599528577809},
        {8.6648002236841677, 71.355995285778093},
        {8.064800223684168, 71.65599528577809},
        {7.4648002236841675, 71.955995285778087}},
       {2, 4, 1, 0},
       6},
      {"a crossing on a point",
       {{0.26752818402775536, 3.9222429066062729},
        {1.3925281840277552, 2.7972429066062729},
        {1.7675281840277552, 2.4222429066062729},
        {4.6150341543898845, 9.6862620368721384}},
       {1, 3, 0, 2},
       4},
      {"crossings beside collinear points",
       {{1.2751740458959926, 7.592864780918064},
        {5.6257714157168435, 7.7109412881045971},
        {5.3075354676134339, 0.10426868090077102},
        {5.6825354676134339, -0.27073131909922898},
        {6.0575354676134339, -0.64573131909922898},
        {6.4325354676134339, -1.0207313190992289}},
       {2, 5, 0, 4},
       6},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    for (const Placement& at : placements()) {
      SCOPED_TRACE(c.name + " at " + at.name);
      const Set s = scaled(pointsOf(c.xy, c.segs, at.offset), at.power);
      const isolated::Outcome o = isolated::run(
          [&] {
            TriangleMesh mesh;
            std::string text = soundMesh(s, false, mesh, dir.filePath("c.bk"));
            if (at.offset.x == 0.0 && mesh.points.size() != c.points)
              text += std::to_string(mesh.points.size()) + " points; ";
            return text;
          },
          60);
      EXPECT_TRUE(o.finished) << o.fault;
      EXPECT_EQ(o.text, "");
    }
  }
}

// Random nearly collinear sets with segments at map offsets and far scales:
// sound meshes, never a refusal.  (Triangle alone doubles points, leaves
// flat triangles, crashes or loops on some of them.)
TEST(TriangleHardSets, NearlyCollinearSegmentSetsGiveSoundMeshes) {
  QTemporaryDir dir;
  for (const Placement& at : placements()) {
    SCOPED_TRACE(at.name);
    const isolated::Outcome o = isolated::run(
        [&] {
          std::mt19937 rng(6100);
          std::string text;
          for (int k = 0; k < 150; ++k) {
            const Set s = scaled(nearlyCollinear(rng, at.offset), at.power);
            TriangleMesh mesh;
            const std::string fault = soundMesh(s, false, mesh, dir.filePath("n.bk"));
            if (!fault.empty()) text += "set " + std::to_string(k) + ": " + fault + "\n";
          }
          return text;
        },
        120);
    EXPECT_TRUE(o.finished) << o.fault;
    EXPECT_EQ(o.text, "");
  }
}

// Three segments through one point that is no double (ends of doubles, the
// crossing rational), at map offsets: one vertex there, as Triangle alone
// does not always give.
TEST(TriangleHardSets, SegmentsThroughOnePointGiveOneVertex) {
  QTemporaryDir dir;
  const isolated::Outcome o = isolated::run(
      [&] {
        std::mt19937 rng(611);
        std::uniform_int_distribution<int> coordinate(0, 20);
        std::ostringstream out;
        int tested = 0;
        for (int k = 0; k < 2000 && tested < 60; ++k) {
          const Point3d a1(coordinate(rng), coordinate(rng), 0), b1(coordinate(rng), coordinate(rng), 0);
          const Point3d a2(coordinate(rng), coordinate(rng), 0), b2(coordinate(rng), coordinate(rng), 0);
          const Point3d a3(coordinate(rng), coordinate(rng), 0);
          // The crossing p of the first two, a1 + (n / d) (b1 - a1) with
          // whole n and d; the third segment from a3 through p to
          // a3 + 2 |d| (p - a3), a whole point.
          const auto cross = [](const Point3d& o, const Point3d& u, const Point3d& v) {
            return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
          };
          const double sa = cross(a2, b2, a1), sb = cross(a2, b2, b1);
          const double d = sa - sb;
          if (sa * sb >= 0 || cross(a1, b1, a2) * cross(a1, b1, b2) >= 0 || std::fabs(d) < 3) continue;
          const double w = 2.0 * std::fabs(d) / d;  // 2 |d| / d
          const Point3d b3(a3.x + w * (d * (a1.x - a3.x) + sa * (b1.x - a1.x)),
                           a3.y + w * (d * (a1.y - a3.y) + sa * (b1.y - a1.y)), 0);
          if (cross(a1, b1, a3) == 0 || cross(a2, b2, a3) == 0) continue;
          ++tested;
          for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0), Point3d(-3.7e6, 2.9e5, 0)}) {
            Set s;
            for (const Point3d& p : {a1, b1, a2, b2, a3, b3}) s.pts.push_back(p + offset);
            s.segs = {0, 1, 2, 3, 4, 5};
            TriangleMesh mesh;
            const std::string fault = soundMesh(s, false, mesh, dir.filePath("t.bk"));
            if (!fault.empty() || mesh.points.size() != 7)
              out << k << " at " << offset.x << ": " << fault << mesh.points.size() << " points\n";
          }
        }
        if (tested != 60) out << tested << " sets\n";
        return out.str();
      },
      120);
  EXPECT_TRUE(o.finished) << o.fault;
  EXPECT_EQ(o.text, "");
}

// Random crossing segments among random points at map offsets: where
// Triangle's own program gives a sound mesh of the same input, the same
// number of points and triangles, the added points within rounding of
// ours (Triangle adds them where its walks along the segments meet them:
// they are compared in x-then-y order).
TEST(TriangleHardSets, CrossingSetsMatchTheProgram) {
  QTemporaryDir dir;
  const isolated::Outcome o = isolated::run(
      [&] {
        std::mt19937 rng(612);
        std::uniform_real_distribution<double> u(0.0, 20.0);
        std::ostringstream out;
        out << std::setprecision(17);
        int compared = 0;
        const auto added = [](const trianglecheck::Mesh& m, size_t from) {
          std::vector<Point3d> p(m.points.begin() + long(from), m.points.end());
          std::sort(p.begin(), p.end(), [](const Point3d& a, const Point3d& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
          return p;
        };
        for (int k = 0; k < 25; ++k) {
          for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0), Point3d(-3.7e6, 2.9e5, 0)}) {
            Set s;
            for (int i = 0; i < 30; ++i) s.pts.emplace_back(offset.x + u(rng), offset.y + u(rng), u(rng));
            for (int j = 0; j < 10; ++j) s.segs.insert(s.segs.end(), {2 * j, 2 * j + 1});
            TriangleMesh mesh;
            const std::string fault = soundMesh(s, false, mesh, dir.filePath("x.bk"));
            if (!fault.empty()) out << k << ": " << fault << "\n";
            trianglecheck::Mesh program;
            if (!trianglecheck::programMesh(dir.path(), s.pts, s.segs, "-pczQ", program)) continue;
            if (!trianglecheck::fault(program).empty()) continue;
            ++compared;
            const trianglecheck::Mesh ours = meshOf(mesh);
            if (ours.points.size() != program.points.size() || ours.triangles.size() != program.triangles.size()) {
              out << k << ": " << ours.points.size() << " points and " << ours.triangles.size() << " triangles, the program "
                  << program.points.size() << " and " << program.triangles.size() << "\n";
              continue;
            }
            const std::vector<Point3d> mine = added(ours, s.pts.size()), theirs = added(program, s.pts.size());
            for (size_t i = 0; i < mine.size(); ++i)
              if (std::fabs(mine[i].x - theirs[i].x) > 1e-8 || std::fabs(mine[i].y - theirs[i].y) > 1e-8 ||
                  std::fabs(mine[i].z - theirs[i].z) > 1e-6)
                out << k << ": added point " << mine[i].x << " " << mine[i].y << " " << mine[i].z << ", the program's "
                    << theirs[i].x << " " << theirs[i].y << " " << theirs[i].z << "\n";
          }
        }
        if (compared < 60) out << "compared " << compared << "\n";
        return out.str();
      },
      300);
  EXPECT_TRUE(o.finished) << o.fault;
  EXPECT_EQ(o.text, "");
}


// The quality mesh runs Triangle apart, in a child process: a set Triangle
// crashes on, loops on or grows on without end is refused with its reason,
// the same each time, and so is a mesh of Triangle's with a triangle that
// turns clockwise; no child is left behind, and the next set is meshed.
TEST(TriangleHardSets, QualityMeshesTriangleCannotFinishAreRefused) {
  for (const auto& [reason, xy] : trianglecheck::unfinished()) {
    SCOPED_TRACE(reason);
    const isolated::Outcome o = isolated::run(
        [&, xy = xy] {
          Polyline input;
          for (const auto& [x, y] : xy) input.append(Point3d(x, y, 0.0));
          std::string text;
          for (int run = 0; run < 2; ++run) {
            TriangleMesh mesh;
            mesh.setLimits(kQuick);
            const bool made = mesh.triangulate(input, nullptr, 0.0);
            text += (made ? "meshed: " : "refused: ") + mesh.message().toStdString() + "\n";
          }
          errno = 0;
          if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) text += "a child is left\n";
          TriangleMesh after;
          Polyline square;
          for (const Point3d& p : {Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(1, 1, 0), Point3d(0, 1, 0)}) square.append(p);
          if (!after.triangulate(square, nullptr, 0.0)) text += "the next set failed\n";
          return text;
        },
        120);
    ASSERT_TRUE(o.finished) << o.fault;
    const size_t end = o.text.find('\n');
    ASSERT_NE(end, std::string::npos) << o.text;
    const std::string first = o.text.substr(0, end + 1);
    EXPECT_EQ(first.rfind("refused: Triangle's", 0), 0u) << o.text;
    EXPECT_NE(first.find(reason), std::string::npos) << o.text;
    EXPECT_EQ(o.text, first + first) << "the second run differs, or more went wrong";
  }
}

// Random nearly collinear quality meshes at map offsets: each ends, within
// its limits, with a sound mesh or a refusal with a reason; a mesh equals
// the program's, point for point and triangle for triangle, where the
// program ends.
TEST(TriangleHardSets, NearlyCollinearQualityMeshesEndSoundOrRefused) {
  QTemporaryDir dir;
  std::mt19937 rng(613);
  int meshed = 0, refused = 0, compared = 0;
  for (int k = 0; k < 24; ++k) {
    const Placement& at = placements()[size_t(k % 3)];
    const Set s = nearlyCollinear(rng, at.offset);
    const isolated::Outcome o = isolated::run(
        [&] {
          TriangleMesh mesh;
          mesh.setLimits(kQuick);
          std::string text = soundMesh(s, true, mesh, dir.filePath("q.bk"));
          if (text.rfind("refused: ", 0) == 0) return std::string("R") + text;
          trianglecheck::Mesh program;
          if (!trianglecheck::programMesh(dir.path(), s.pts, {}, "-zq27eQ", program)) return "M" + text;
          const trianglecheck::Mesh ours = meshOf(mesh);
          if (ours.points.size() != program.points.size() || ours.triangles != program.triangles)
            return "M" + text + "not the program's mesh";
          for (size_t i = 0; i < ours.points.size(); ++i)
            if (ours.points[i].x != program.points[i].x || ours.points[i].y != program.points[i].y)
              return "M" + text + "point " + std::to_string(i) + " is not the program's";
          return "C" + text;
        },
        120);
    ASSERT_TRUE(o.finished) << k << ": " << o.fault;
    ASSERT_FALSE(o.text.empty());
    if (o.text[0] == 'R') {
      ++refused;
      EXPECT_GT(o.text.size(), std::string("Rrefused: ").size()) << k;
      continue;
    }
    ++meshed;
    compared += o.text[0] == 'C';
    EXPECT_EQ(o.text.substr(1), "") << k << " at " << at.name;
  }
  EXPECT_GT(meshed, 12);
  EXPECT_GT(compared, 8);
  RecordProperty("refused", refused);
}

// Quality meshes of whole-number sets times 2^-1074, the smallest doubles:
// Triangle's added points come back rounded to that step, where some fall
// on others.  Each set gives a sound mesh or is refused with its reason.
TEST(TriangleHardSets, QualityMeshesAmongTheSmallestDoublesAreSoundOrRefused) {
  const isolated::Outcome o = isolated::run(
      [] {
        std::mt19937 rng(614);
        std::ostringstream out;
        int refused = 0;
        for (int k = 0; k < 40; ++k) {
          Set s;
          std::set<std::pair<int, int>> seen;
          while (s.pts.size() < 12) {
            const int x = int(rng() % 60), y = int(rng() % 60);
            if (seen.insert({x, y}).second) s.pts.emplace_back(std::ldexp(double(x), -1074), std::ldexp(double(y), -1074), 0.0);
          }
          TriangleMesh mesh;
          mesh.setLimits(kQuick);
          const std::string fault = soundMesh(s, true, mesh, QString());
          if (fault.rfind("refused: Triangle's mesh of the points was not taken: points ", 0) == 0)
            ++refused;
          else if (!fault.empty())
            out << k << ": " << fault << "\n";
        }
        if (refused == 0) out << "none refused\n";
        return out.str();
      },
      120);
  EXPECT_TRUE(o.finished) << o.fault;
  EXPECT_EQ(o.text, "");
}
