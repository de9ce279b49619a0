// The sweep beside OGR's noding, draping through the cell index, and the
// Triangle way of the mesh beside Triangle called directly.  Traces off.
#include <benchmark/benchmark.h>
#include <ogr_geometry.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "mesh/BstSweep.h"
#include "mesh/MeshBuilder.h"
#include "mesh/TriangleMesh.h"
#include "mesh/TriangleApi.h"
#include "tests/mesh/MeshOgr.h"

namespace {

// n segments in the unit square, their length shrinking with n so that each
// crosses about two others at every size.
std::vector<std::pair<Point3d, Point3d>> randomSegments(int n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0), a(0.0, 6.283185307179586);
  const double length = std::sqrt(3.141592653589793 / n);
  std::vector<std::pair<Point3d, Point3d>> out;
  for (int i = 0; i < n; ++i) {
    const Point3d p(u(rng), u(rng), 0.0);
    const double t = a(rng);
    out.push_back({p, p + Point3d(std::cos(t), std::sin(t), 0.0) * length});
  }
  return out;
}

void BM_Sweep(benchmark::State& state) {
  const auto segs = randomSegments(int(state.range(0)));
  size_t pieces = 0;
  for (auto _ : state) {
    RandomizedSearchTree<bstEdge*> tree(compareEdges);
    for (size_t i = 0; i < segs.size(); ++i) {
      bstPoint a(segs[i].first, int(2 * i)), b(segs[i].second, int(2 * i + 1));
      if (b < a) std::swap(a, b);
      auto* e = new bstEdge(a, b);
      if (!tree.insert(e)) delete e;
    }
    sweepSegments(tree);
    pieces = 0;
    while (bstEdge* e = tree.removeMin()) {
      ++pieces;
      delete e;
    }
  }
  state.counters["pieces"] = double(pieces);
}
BENCHMARK(BM_Sweep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OgrNoding(benchmark::State& state) {
  const auto segs = randomSegments(int(state.range(0)));
  const auto lines = meshogr::segments(segs);
  OGRPoint on(segs[0].first.x, segs[0].first.y);
  int parts = 0;
  for (auto _ : state) {
    OGRGeometry* g = lines->Union(&on);
    parts = g ? g->toGeometryCollection()->getNumGeometries() : 0;
    OGRGeometryFactory::destroyGeometry(g);
  }
  state.counters["parts"] = parts;
}
BENCHMARK(BM_OgrNoding)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 200 + 200 long crossing lines: polylines of 201 vertices 5 m apart across
// a 1 km square, gently waved, each crossing every line of the other kind.
void longCrossingLines(MeshBuilder& m) {
  const int lines = 200, points = 201;
  for (int dir = 0; dir < 2; ++dir)
    for (int j = 0; j < lines; ++j) {
      QVector<int> idx;
      for (int i = 0; i < points; ++i) {
        const double s = 1000.0 * i / (points - 1);
        const double c = (j + 0.5) * 1000.0 / lines + 0.3 * std::sin(0.013 * s + j);
        idx.append(m.addVertex(dir == 0 ? Point3d(s, c, 0) : Point3d(c, s, 0)));
      }
      m.addPolygon(new MeshPolygon(idx.constData(), idx.size(), false, 0, 0, 0.0));
    }
}

// Noding of the long lines at a 1 mm tolerance: cell by cell through the
// kd-tree (index built and noded; arg 0) or by the sweep (arg 1).
void BM_NodingLongLines(benchmark::State& state) {
  const bool sweep = state.range(0) == 1;
  int vertices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MeshBuilder mesh;
    longCrossingLines(mesh);
    mesh.tolerance = 1e-3;
    state.ResumeTiming();
    if (!sweep) {
      mesh.setIndexMode(1);
      mesh.buildIndex(-1, 1e-3);
    }
    mesh.intersect(sweep);
    vertices = mesh.vertexCount();
    state.PauseTiming();
    mesh.clear(true);
    state.ResumeTiming();
  }
  state.counters["vertices"] = vertices;
}
BENCHMARK(BM_NodingLongLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 100k points draped onto about 10k terrain triangles (a 71 x 71 grid of
// random heights), index built and draped.
void BM_Drape(benchmark::State& state) {
  const int points = int(state.range(0));
  const int side = 71;
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> h(0.0, 50.0), u(0.0, 1000.0);
  std::vector<double> heights(size_t(side * side));
  for (double& z : heights) z = h(rng);
  std::vector<Point3d> probes(static_cast<size_t>(points));
  for (Point3d& p : probes) p = Point3d(u(rng), u(rng), -1.0);
  int triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MeshBuilder mesh;
    const double step = 1000.0 / (side - 1);
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) mesh.addVertex(Point3d(i * step, j * step, heights[size_t(j * side + i)]));
    for (int j = 0; j + 1 < side; ++j)
      for (int i = 0; i + 1 < side; ++i) {
        const int a = j * side + i, b = a + 1, c = a + side + 1, d = a + side;
        mesh.addTriangle(a, b, c, Terrain, 0.0);
        mesh.addTriangle(a, c, d, Terrain, 0.0);
      }
    triangles = mesh.polygonCount();
    for (const Point3d& p : probes) mesh.addPolygon(new MeshPolygon(mesh.addVertex(p), 0, 0.0));
    mesh.setIndexMode(int(state.range(1)));
    state.ResumeTiming();
    mesh.buildIndex(3, 1e-9);
    mesh.drape();
    state.PauseTiming();
    mesh.clear(true);
    state.ResumeTiming();
  }
  state.counters["terrain"] = triangles;
}
BENCHMARK(BM_Drape)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

std::vector<Point3d> randomPoints(int n) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::vector<Point3d> pts(static_cast<size_t>(n));
  for (Point3d& p : pts) p = Point3d(u(rng), u(rng), u(rng) * 0.05);
  return pts;
}

// Points with segments, as a mesh hands them to Triangle: kind 0 none,
// kind 1 the sides of the squares of a jittered grid (no crossing, as after
// noding), kind 2 those plus 1% of the points joined at random to a near
// one (segments crossing the grid's).
struct SegmentedSet {
  std::vector<Point3d> pts;
  std::vector<int> segments;
};

SegmentedSet segmentedSet(int n, int kind) {
  SegmentedSet set;
  if (kind == 0) {
    set.pts = randomPoints(n);
    return set;
  }
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  const int side = int(std::sqrt(double(n)));
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) set.pts.emplace_back(i + jitter(rng), j + jitter(rng), 0.01 * (i + j));
  const auto at = [side](int i, int j) { return i * side + j; };
  for (int i = 0; i + 1 < side; i += 2)
    for (int j = 0; j + 1 < side; j += 2) {
      const int ring[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
      for (int k = 0; k < 4; ++k) {
        set.segments.push_back(ring[k]);
        set.segments.push_back(ring[(k + 1) % 4]);
      }
    }
  if (kind == 2) {
    std::uniform_int_distribution<int> cell(0, side - 4), step(1, 3);
    for (int k = 0; k < n / 100; ++k) {
      const int i = cell(rng), j = cell(rng);
      set.segments.push_back(at(i, j));
      set.segments.push_back(at(i + step(rng), j + step(rng)));
    }
  }
  return set;
}

// Triangle called directly on the set with the switches the mesh uses,
// its input arrays made inside; the number of triangles.
int triangleDirect(const SegmentedSet& set, const char* given = "pczQ") {
  std::vector<double> xy, z;
  for (const Point3d& p : set.pts) {
    xy.push_back(p.x);
    xy.push_back(p.y);
    z.push_back(p.z);
  }
  std::vector<int> segments = set.segments;
  tri::triangulateio in, out;
  std::memset(&in, 0, sizeof in);
  std::memset(&out, 0, sizeof out);
  in.numberofpoints = int(set.pts.size());
  in.pointlist = xy.data();
  in.numberofpointattributes = 1;
  in.pointattributelist = z.data();
  in.numberofsegments = int(segments.size() / 2);
  in.segmentlist = segments.empty() ? nullptr : segments.data();
  char switches[16] = {};
  std::strncpy(switches, given, sizeof switches - 1);
  tri::triangulate(switches, &in, &out, nullptr);
  const int triangles = out.numberoftriangles;
  for (void* a : {(void*)out.pointlist, (void*)out.pointattributelist, (void*)out.pointmarkerlist,
                  (void*)out.trianglelist, (void*)out.segmentlist, (void*)out.segmentmarkerlist,
                  (void*)out.edgelist, (void*)out.edgemarkerlist})
    if (a) tri::trifree(a);
  return triangles;
}

// Processor time of this process and of its children that have ended, in
// seconds: the quality mesh runs Triangle in a child process, and on a
// loaded machine the time it waits for a core is no work of its own.
double processorSeconds() {
  timespec self{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  return double(self.tv_sec) + 1e-9 * double(self.tv_nsec) + double(children.ru_utime.tv_sec) +
         double(children.ru_stime.tv_sec) + 1e-6 * double(children.ru_utime.tv_usec + children.ru_stime.tv_usec);
}

// Our pass beside Triangle called directly on the same set, in turn within
// each iteration so that a drifting load still gives a fair ratio: the
// iteration's time is ours, ratio its total over Triangle's (cpu_ratio the
// same in processor time, children included).  direct () runs Triangle and
// gives its triangles; ready () makes our input (not timed), which own
// (input) meshes, giving its triangles.
template <typename Direct, typename Ready, typename Own>
void inTurnWithTriangle(benchmark::State& state, Direct&& direct, Ready&& ready, Own&& own) {
  int triangles = 0, theirs = 0;
  double ours = 0.0, triangle = 0.0, oursCpu = 0.0, triangleCpu = 0.0;
  for (auto _ : state) {
    auto input = ready();
    const double c0 = processorSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    theirs = direct();
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = processorSeconds();
    triangles = own(input);
    const auto t2 = std::chrono::steady_clock::now();
    oursCpu += processorSeconds() - c1;
    triangleCpu += c1 - c0;
    const double seconds = std::chrono::duration<double>(t2 - t1).count();
    ours += seconds;
    triangle += std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
  }
  state.counters["ratio"] = triangle > 0.0 ? ours / triangle : 0.0;
  state.counters["cpu_ratio"] = triangleCpu > 0.0 ? oursCpu / triangleCpu : 0.0;
  state.counters["triangles"] = triangles;
  state.counters["direct"] = theirs;
}

// The mesh's Triangle way (vertices and segments added beforehand).
void BM_MeshTriangleWay(benchmark::State& state) {
  const SegmentedSet set = segmentedSet(int(state.range(0)), int(state.range(1)));
  inTurnWithTriangle(
      state, [&] { return triangleDirect(set); },
      [&] {
        auto mesh = std::make_unique<MeshBuilder>();
        mesh->tolerance = 1e-9;
        for (const Point3d& p : set.pts) mesh->addVertex(p);
        for (size_t k = 0; k < set.segments.size(); k += 2)
          mesh->addSegment(set.segments[k], set.segments[k + 1], 0, 0.0);
        return mesh;
      },
      [](std::unique_ptr<MeshBuilder>& mesh) {
        mesh->triangulate(false);
        return mesh->polygonCount();
      });
}
BENCHMARK(BM_MeshTriangleWay)
    ->ArgsProduct({{100000}, {0, 1, 2}})
    ->ArgNames({"n", "segments"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The driver's quality mesh (no segments) beside Triangle's on the same
// points.
void BM_QualityMesh(benchmark::State& state) {
  const SegmentedSet set = segmentedSet(int(state.range(0)), 0);
  Polyline input;
  for (const Point3d& p : set.pts) input.append(p);
  inTurnWithTriangle(
      state, [&] { return triangleDirect(set, "zq27eQ"); }, [] { return std::make_unique<TriangleMesh>(); },
      [&](std::unique_ptr<TriangleMesh>& mesh) {
        mesh->triangulate(input, nullptr, 1e-9);
        return int(mesh->triangles.size());
      });
}
BENCHMARK(BM_QualityMesh)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
