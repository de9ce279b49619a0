// The own Delaunay triangulation beside Triangle on the same points, end to
// end through the mesh, on points given by value and on a tree filled
// beforehand, in time and in the peak memory each adds; the gift-wrapping
// hull beside OGR's; the weld of a million points.  Traces off.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <ogr_geometry.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "mesh/BstAlgorithms.h"
#include "mesh/MeshBuilder.h"
#include "mesh/TriangleApi.h"

namespace {

std::vector<Point3d> randomPoints(int n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::vector<Point3d> pts(static_cast<size_t>(n));
  for (Point3d& p : pts) p = Point3d(u(rng), u(rng), u(rng) * 0.01);
  return pts;
}

// The points tree is the caller's here: it is filled once, outside the
// timed work, so these rows time the triangulation alone.
struct PointTree {
  RandomizedSearchTree<bstPoint*> tree{comparePoints};
  std::vector<bstPoint> storage;
  explicit PointTree(const std::vector<Point3d>& pts) : storage(pts.size()) {
    for (size_t i = 0; i < pts.size(); ++i) {
      storage[i] = bstPoint(pts[i], int(i));
      tree.insert(&storage[i]);
    }
  }
};

// The triangles are deleted with the list, as the mesh deletes them.
int deleteTriangles(NodeList<bstPolygon*>* triangles) {
  std::unique_ptr<NodeList<bstPolygon*>> list(triangles);
  const int n = list->length();
  for (bstPolygon* p = list->first(); p; p = list->next()) delete p;
  return n;
}

int ownDelaunay(PointTree& points, MateSearch search) {
  return deleteTriangles(delaunayTriangulation(points.tree, search));
}

std::vector<bstPoint> givenPoints(const std::vector<Point3d>& pts) {
  std::vector<bstPoint> given(pts.size());
  for (size_t i = 0; i < pts.size(); ++i) given[i] = bstPoint(pts[i], int(i));
  return given;
}

int triangleDelaunay(const std::vector<Point3d>& pts) {
  std::vector<double> xy;
  xy.reserve(pts.size() * 2);
  for (const Point3d& p : pts) {
    xy.push_back(p.x);
    xy.push_back(p.y);
  }
  tri::triangulateio in{}, out{};
  in.numberofpoints = int(pts.size());
  in.pointlist = xy.data();
  char switches[] = "zQ";
  tri::triangulate(switches, &in, &out, nullptr);
  const int n = out.numberoftriangles;
  for (void* a : {(void*)out.pointlist, (void*)out.pointmarkerlist, (void*)out.trianglelist})
    if (a) tri::trifree(a);
  return n;
}

// The kinds of point sets of the Delaunay rows: uniform in a square at a
// map offset (metres east and north), clustered (tight Gaussian blobs, most
// of the square empty), a square lattice of whole numbers (every little
// square cocircular), and a terrain grid as it lies in another projection:
// a lattice turned by an angle at a map offset, its sides nearly collinear
// rows whose little squares are cocircular up to rounding.
enum PointKind { Uniform = 0, Clustered = 1, Lattice = 2, TurnedLattice = 3 };

const Point3d kMapOffset(500000.0, 5000000.0, 0.0);

std::vector<Point3d> pointsOfKind(int kind, int n) {
  if (kind == Uniform) {
    std::vector<Point3d> pts = randomPoints(n);
    for (Point3d& p : pts) p = p + kMapOffset;
    return pts;
  }
  std::mt19937 rng(7);
  std::vector<Point3d> pts;
  if (kind == Clustered) {
    std::uniform_real_distribution<double> u(0.0, 1000.0);
    std::normal_distribution<double> g(0.0, 4.0);
    std::vector<Point3d> centres(40);
    for (Point3d& c : centres) c = Point3d(u(rng), u(rng), 0.0);
    for (int i = 0; i < n; ++i) {
      const Point3d& c = centres[size_t(i) % centres.size()];
      pts.emplace_back(c.x + g(rng), c.y + g(rng), u(rng) * 0.01);
    }
    return pts;
  }
  const int side = int(std::lround(std::sqrt(double(n))));
  // 10 m spacing turned by 17 degrees.
  const double step = 10.0, c = std::cos(0.2967059728390360), s = std::sin(0.2967059728390360);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const double z = double((37 * i + 11 * j) % 13);
      if (kind == Lattice)
        pts.emplace_back(double(i), double(j), z);
      else
        pts.push_back(kMapOffset + Point3d(step * (c * i - s * j), step * (s * i + c * j), z));
    }
  return pts;
}

void nameRow(benchmark::State& state) {
  static const char* const names[] = {"uniform at a map offset", "clustered", "lattice",
                                      "turned lattice at a map offset"};
  state.SetLabel(names[state.range(0)]);
}

const std::vector<int64_t> kKinds = {Uniform, Clustered, Lattice, TurnedLattice};

// The own Delaunay as users call it: the mesh triangulates its vertices
// (read in place) and makes its triangles.
void BM_MeshOwnDelaunay(benchmark::State& state) {
  const auto pts = pointsOfKind(int(state.range(0)), int(state.range(1)));
  int triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MeshBuilder mesh;
    for (const Point3d& p : pts) mesh.addVertex(p);
    state.ResumeTiming();
    mesh.triangulate(true);
    triangles = mesh.polygonCount();
    state.PauseTiming();
    mesh.clear(true);
    state.ResumeTiming();
  }
  state.counters["triangles"] = triangles;
  nameRow(state);
}
BENCHMARK(BM_MeshOwnDelaunay)
    ->ArgsProduct({kKinds, {10000, 100000}})
    ->ArgNames({"kind", "n"})
    ->Unit(benchmark::kMillisecond);

// Triangle on the same points, the arrays it reads made inside the timing
// as the mesh's own tree is.
void BM_TriangleDelaunay(benchmark::State& state) {
  const auto pts = pointsOfKind(int(state.range(0)), int(state.range(1)));
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = triangleDelaunay(pts));
  state.counters["triangles"] = n;
  nameRow(state);
}
BENCHMARK(BM_TriangleDelaunay)
    ->ArgsProduct({kKinds, {10000, 100000}})
    ->ArgNames({"kind", "n"})
    ->Unit(benchmark::kMillisecond);

// Triangle and an own run on the same points in turn within each
// iteration, so that a machine whose load drifts between rows still gives a
// fair ratio: the iteration's time is the own run's, and ratio() its total
// over Triangle's.
struct BesideTriangle {
  double own = 0.0, triangle = 0.0;
  template <class Own>
  void run(benchmark::State& state, const std::vector<Point3d>& pts, Own ownRun) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(triangleDelaunay(pts));
    auto t1 = std::chrono::steady_clock::now();
    ownRun();
    auto t2 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t2 - t1).count();
    own += seconds;
    triangle += std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
  }
  double ratio() const { return triangle > 0.0 ? own / triangle : 0.0; }
};

// The mesh's own way beside Triangle.
void BM_MeshOwnOverTriangle(benchmark::State& state) {
  const auto pts = pointsOfKind(int(state.range(0)), int(state.range(1)));
  BesideTriangle times;
  for (auto _ : state) {
    MeshBuilder mesh;
    for (const Point3d& p : pts) mesh.addVertex(p);
    times.run(state, pts, [&] { mesh.triangulate(true); });
  }
  state.counters["ratio"] = times.ratio();
  nameRow(state);
}
BENCHMARK(BM_MeshOwnOverTriangle)
    ->ArgsProduct({kKinds, {10000, 100000, 1000000}})
    ->ArgNames({"kind", "n"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The triangulation alone on points given by value (as the mesh hands
// them), its triangles deleted inside the timing, beside Triangle on the
// same points in turn, as the row above.
void BM_OwnOverTriangle(benchmark::State& state) {
  const auto pts = pointsOfKind(int(state.range(0)), int(state.range(1)));
  const std::vector<bstPoint> given = givenPoints(pts);
  BesideTriangle times;
  int triangles = 0;
  for (auto _ : state) times.run(state, pts, [&] { triangles = deleteTriangles(delaunayTriangulation(given)); });
  state.counters["ratio"] = times.ratio();
  state.counters["triangles"] = triangles;
  nameRow(state);
}
BENCHMARK(BM_OwnOverTriangle)
    ->ArgsProduct({kKinds, {10000, 100000, 1000000}})
    ->ArgNames({"kind", "n"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Resident memory, in kB (Linux; 0 elsewhere): now, and the peak since
// the last reset.
long residentKb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, std::strlen(key)) == 0) kb = std::atol(line + std::strlen(key));
  std::fclose(f);
  return kb;
}

// The peak resident memory a call adds, in MB.  What earlier work freed goes
// back to the system first, so that the peak counts this call only.
double peakMbOf(const std::function<void()>& call) {
  malloc_trim(0);
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const long before = residentKb("VmRSS:");
  call();
  return double(residentKb("VmHWM:") - before) / 1024.0;
}

// The peak memory of each way on the same points, one after the other: the
// own triangulation on points given by value (made beforehand, as the
// caller's), the mesh's own way as users call it (its vertices added
// beforehand; the triangles it keeps counted), and Triangle with the arrays
// it reads made inside, as in its timing.  own/triangle is the first over
// the last.
void BM_PeakMemory(benchmark::State& state) {
  const auto pts = pointsOfKind(int(state.range(0)), int(state.range(1)));
  const std::vector<bstPoint> given = givenPoints(pts);
  double own = 0.0, mesh = 0.0, triangle = 0.0;
  for (auto _ : state) {
    own = peakMbOf([&] { benchmark::DoNotOptimize(deleteTriangles(delaunayTriangulation(given))); });
    MeshBuilder builder;
    for (const Point3d& p : pts) builder.addVertex(p);
    mesh = peakMbOf([&] { builder.triangulate(true); });
    builder.clear(true);
    triangle = peakMbOf([&] { benchmark::DoNotOptimize(triangleDelaunay(pts)); });
  }
  state.counters["own_MB"] = own;
  state.counters["mesh_MB"] = mesh;
  state.counters["triangle_MB"] = triangle;
  state.counters["own/triangle"] = triangle > 0.0 ? own / triangle : 0.0;
  state.counters["mesh/triangle"] = triangle > 0.0 ? mesh / triangle : 0.0;
  nameRow(state);
}
BENCHMARK(BM_PeakMemory)
    ->ArgsProduct({kKinds, {100000, 1000000}})
    ->ArgNames({"kind", "n"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The triangulation alone on a tree filled beforehand.
void BM_OwnDelaunay(benchmark::State& state) {
  PointTree points(pointsOfKind(int(state.range(0)), int(state.range(1))));
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = ownDelaunay(points, MateSearch::Indexed));
  state.counters["triangles"] = n;
  nameRow(state);
}
BENCHMARK(BM_OwnDelaunay)
    ->ArgsProduct({kKinds, {1000, 10000, 100000}})
    ->ArgNames({"kind", "n"})
    ->Unit(benchmark::kMillisecond);

// The written algorithm: every point tested for every edge (quadratic).
void BM_OwnDelaunayPlainSearch(benchmark::State& state) {
  PointTree points(randomPoints(int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(ownDelaunay(points, MateSearch::Plain));
}
BENCHMARK(BM_OwnDelaunayPlainSearch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HullGiftWrapping(benchmark::State& state) {
  const auto pts = randomPoints(int(state.range(0)));
  std::vector<bstPoint> arr(pts.size() + 1);
  int size = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < pts.size(); ++i) arr[i] = bstPoint(pts[i], int(i));
    std::unique_ptr<bstPolygon> h(hullByGiftWrapping(arr.data(), int(pts.size())));
    size = h->size();
  }
  state.counters["hull"] = size;
}
BENCHMARK(BM_HullGiftWrapping)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_HullOgr(benchmark::State& state) {
  const auto pts = randomPoints(int(state.range(0)));
  OGRMultiPoint mp;
  for (const Point3d& p : pts) mp.addGeometryDirectly(new OGRPoint(p.x, p.y));
  int size = 0;
  for (auto _ : state) {
    OGRGeometry* h = mp.ConvexHull();
    size = h ? h->toPolygon()->getExteriorRing()->getNumPoints() - 1 : 0;
    OGRGeometryFactory::destroyGeometry(h);
  }
  state.counters["hull"] = size;
}
BENCHMARK(BM_HullOgr)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The mesh weld: a million vertices, a quarter of them doubled within the
// tolerance, as splines meeting end to end give.
void BM_WeldMesh(benchmark::State& state) {
  const int n = int(state.range(0));
  const auto pts = randomPoints(n * 3 / 4);
  int kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MeshBuilder mesh;
    mesh.tolerance = 1e-3;
    for (int i = 0; i < n; ++i) mesh.addVertex(pts[size_t(i % (n * 3 / 4))] + Point3d(i >= n * 3 / 4 ? 1e-4 : 0, 0, 0));
    state.ResumeTiming();
    mesh.weld();
    kept = mesh.vertexCount();
    state.PauseTiming();
    mesh.clear(true);
    state.ResumeTiming();
  }
  state.counters["kept"] = kept;
}
BENCHMARK(BM_WeldMesh)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Baseline for the weld: the standard library's sort of the same points.
void BM_StdSortPoints(benchmark::State& state) {
  const auto pts = randomPoints(int(state.range(0)));
  std::vector<Point3d> work;
  for (auto _ : state) {
    work = pts;
    std::sort(work.begin(), work.end(), [](const Point3d& a, const Point3d& b) { return a < b; });
  }
}
BENCHMARK(BM_StdSortPoints)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
