// Triangle's quality mesh ("zq27eQ") as the driver makes it (Triangle run
// apart, in a helper process, the mesh's points and polygons made of its
// output) beside libtriangle's triangulate called directly on the same
// points, its input arrays made and its output freed inside the measure.
// Each run takes a fresh process of its own, forked from this small one
// before the run, so that its processor time (with its children's) and its
// peak memory (its own and its largest child's) are the run's alone; the
// two ways run in turns, and each row gives the median over the turns of
// the driver's time and memory over Triangle's.  "caller_MB" is a caller
// holding that much memory besides (the driver must not pay for a large
// caller); in that row the helper's peak counts the caller's pages, which
// the helper shares until it starts its own program (no copy is made), so
// only its processor time tells.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "mesh/MeshBuilder.h"
#include "mesh/TriangleMesh.h"
#include "mesh/TriangleApi.h"  // last: its header's macros

namespace {

// The sets of the rows, all at a map offset: random points in a square
// kilometre; the same with every tenth point twinned 1e-6 north of itself,
// or 1 mm north (twins 1e-6 east, at x near 5e5, crash Triangle's own
// program as they crash the helper); and a strip 1000 m long and 5 mm
// wide (n unused).
enum Kind { Random = 0, TwinsMicrometre = 1, TwinsMillimetre = 2, Strip = 3 };

std::vector<Point3d> pointsOf(int kind, int n) {
  std::vector<Point3d> pts;
  if (kind == Strip) {
    for (const auto& [u, v] : {std::pair{0.0, 0.0}, {1000.0, 0.0}, {1000.0, 0.005}, {0.0, 0.005}})
      pts.emplace_back(5e5 + u, 5e6 + v, u * 0.01);
    return pts;
  }
  std::mt19937 rng(71);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  pts.reserve(size_t(n) + size_t(n) / 10);
  for (int i = 0; i < n; ++i) pts.emplace_back(5e5 + u(rng), 5e6 + u(rng), u(rng) * 0.01);
  const double beside = kind == TwinsMicrometre ? 1e-6 : kind == TwinsMillimetre ? 1e-3 : 0.0;
  if (beside > 0.0)
    for (int i = 0; i < n; i += 10) pts.push_back(pts[size_t(i)] + Point3d(0.0, beside, 0.0));
  return pts;
}

long statusKb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  const size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, length) == 0) kb = std::atol(line + length);
  std::fclose(f);
  return kb;
}

double seconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + 1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

struct Cost {
  double cpu = 0.0;      // processor time, the children's included, in s
  double selfMb = 0.0;   // peak resident memory the run added to its process
  double childMb = 0.0;  // peak resident memory of its largest child
  double total() const { return selfMb + childMb; }
};

// The call in a process of its own, holding callerMb of touched memory
// besides.
Cost measured(const std::function<void()>& call, size_t callerMb) {
  int fd[2];
  if (::pipe(fd) != 0) return Cost();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fd[0]);
    std::vector<char> caller(callerMb << 20);
    for (size_t i = 0; i < caller.size(); i += 4096) caller[i] = char(i);
    benchmark::DoNotOptimize(caller.data());
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);  // the peak starts again from here
      std::fclose(f);
    }
    const long before = statusKb("VmRSS:");
    rusage self0, children0, self1, children1;
    ::getrusage(RUSAGE_SELF, &self0);
    ::getrusage(RUSAGE_CHILDREN, &children0);
    call();
    ::getrusage(RUSAGE_SELF, &self1);
    ::getrusage(RUSAGE_CHILDREN, &children1);
    Cost c;
    c.cpu = seconds(self1) - seconds(self0) + seconds(children1) - seconds(children0);
    c.selfMb = double(statusKb("VmHWM:") - before) / 1024.0;
    c.childMb = double(children1.ru_maxrss) / 1024.0;
    const bool sent = ::write(fd[1], &c, sizeof c) == ssize_t(sizeof c);
    _exit(sent ? 0 : 1);
  }
  ::close(fd[1]);
  Cost c;
  const bool got = pid > 0 && ::read(fd[0], &c, sizeof c) == ssize_t(sizeof c);
  ::close(fd[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return got ? c : Cost();
}

// Triangle called directly; with `polygons`, its output also made into the
// points and polygons the driver hands back (one heap polygon per triangle
// and per edge) and deleted, as a caller running Triangle in its own
// process would have them.
int triangleDirect(const std::vector<Point3d>& pts, bool polygons) {
  const size_t n = pts.size();
  std::vector<double> xy(2 * n), z(n);
  for (size_t i = 0; i < n; ++i) {
    xy[2 * i] = pts[i].x;
    xy[2 * i + 1] = pts[i].y;
    z[i] = pts[i].z;
  }
  tri::triangulateio in{}, out{};
  in.numberofpoints = int(n);
  in.numberofpointattributes = 1;
  in.pointlist = xy.data();
  in.pointattributelist = z.data();
  out.numberofcorners = 3;
  char switches[] = "zq27eQ";
  tri::triangulate(switches, &in, &out, nullptr);
  const int m = out.numberoftriangles;
  if (polygons) {
    Polyline points;
    points.reserve(out.numberofpoints);
    for (int i = 0; i < out.numberofpoints; ++i)
      points.append(Point3d(out.pointlist[2 * i], out.pointlist[2 * i + 1], out.pointattributelist[i]));
    QList<MeshPolygon*> triangles, edges;
    triangles.reserve(m);
    edges.reserve(out.numberofedges);
    for (int i = 0; i < out.numberofedges; ++i) edges.append(new MeshPolygon(out.edgelist + 2 * i, 2, false, 0, 0, 0.0));
    for (int i = 0; i < m; ++i) triangles.append(new MeshPolygon(out.trianglelist + 3 * i, 3, true, 0, 0, 0.0));
    benchmark::DoNotOptimize(points.constData());
    qDeleteAll(triangles);
    qDeleteAll(edges);
  }
  for (void* a : {(void*)out.pointlist, (void*)out.pointattributelist, (void*)out.pointmarkerlist,
                  (void*)out.trianglelist, (void*)out.edgelist, (void*)out.edgemarkerlist})
    if (a) tri::trifree(a);
  return m;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// The driver's quality mesh beside Triangle's, in turns, once per
// iteration; the iteration's time is the driver's processor time.
// cpu_ratio and memory_ratio are over Triangle called directly;
// cpu_over_own and memory_over_own over Triangle called directly with its
// output made into the driver's points and polygons (what the driver's
// isolation costs beyond the output it must hand back).  Memory is the
// sum of the peaks of the process and of its largest child.
void BM_QualityMeshOverTriangle(benchmark::State& state) {
  const std::vector<Point3d> pts = pointsOf(int(state.range(0)), int(state.range(1)));
  Polyline input;
  for (const Point3d& p : pts) input.append(p);
  const size_t callerMb = size_t(state.range(2));
  std::vector<double> cpuRatio, memoryRatio, cpuOverOwn, memoryOverOwn, driverCpu, triangleCpu, driverSelf,
      driverChild, triangleMb;
  bool allMeshed = true;
  for (auto _ : state) {
    const Cost direct = measured([&] { benchmark::DoNotOptimize(triangleDirect(pts, false)); }, callerMb);
    const Cost own = measured([&] { benchmark::DoNotOptimize(triangleDirect(pts, true)); }, callerMb);
    const Cost driver = measured(
        [&] {
          TriangleMesh mesh;
          if (!mesh.triangulate(input, nullptr, 0.0)) {
            std::fprintf(stderr, "refused: %s\n", qPrintable(mesh.message()));
            std::fflush(stderr);
            _exit(1);
          }
          benchmark::DoNotOptimize(mesh.triangles.size());
        },
        callerMb);
    allMeshed = allMeshed && driver.cpu > 0.0;
    state.SetIterationTime(driver.cpu);
    cpuRatio.push_back(direct.cpu > 0.0 ? driver.cpu / direct.cpu : 0.0);
    memoryRatio.push_back(direct.total() > 0.0 ? driver.total() / direct.total() : 0.0);
    cpuOverOwn.push_back(own.cpu > 0.0 ? driver.cpu / own.cpu : 0.0);
    memoryOverOwn.push_back(own.total() > 0.0 ? driver.total() / own.total() : 0.0);
    driverCpu.push_back(driver.cpu);
    triangleCpu.push_back(direct.cpu);
    driverSelf.push_back(driver.selfMb);
    driverChild.push_back(driver.childMb);
    triangleMb.push_back(direct.total());
  }
  state.counters["cpu_ratio"] = median(cpuRatio);
  state.counters["memory_ratio"] = median(memoryRatio);
  state.counters["cpu_over_own"] = median(cpuOverOwn);
  state.counters["memory_over_own"] = median(memoryOverOwn);
  state.counters["driver_s"] = median(driverCpu);
  state.counters["triangle_s"] = median(triangleCpu);
  state.counters["caller_peak_MB"] = median(driverSelf);
  state.counters["helper_peak_MB"] = median(driverChild);
  state.counters["triangle_MB"] = median(triangleMb);
  static const char* const names[] = {"random", "every tenth twinned 1e-6 beside", "every tenth twinned 1 mm beside",
                                      "strip 1000 m by 5 mm"};
  state.SetLabel(names[state.range(0)]);
  if (!allMeshed) state.SkipWithError("a run was refused");
}
BENCHMARK(BM_QualityMeshOverTriangle)
    ->Args({Random, 10000, 0})
    ->Args({Random, 100000, 0})
    ->Args({Random, 100000, 2048})
    ->Args({Random, 1000000, 0})
    ->Args({TwinsMicrometre, 50000, 0})
    ->Args({TwinsMillimetre, 300000, 0})
    ->Args({Strip, 0, 0})
    ->ArgNames({"kind", "n", "caller_MB"})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
