// Common areas and unions of two closed outlines beside GEOS (its C API,
// called directly) on the same input: stars (corner knots, a crossing on
// every edge), circles (smooth knots, two crossings), wavy rings (smooth
// knots, r = 1000 + 5 sin(n/4 a + phase), phases 0 and 1.3: a crossing
// every two knots) and a rectangle over a comb of curved teeth, each at
// 2,500, 10,000 and 40,000 knots an outline, and the wavy rings held in
// two frames (one at map coordinates, one in world coordinates).  GEOS gets
// the outlines in world coordinates as the library flattens them for its
// own area work (five-degree steps; a corner outline gives its corners),
// made before the clock runs;
// the library gets fresh copies of the splines each time, copied outside
// the clock, and reports the crossing search alone too.
#include <benchmark/benchmark.h>

#include <geos_c.h>

#include <cmath>
#include <map>
#include <string>
#include <memory>

#include "spline/AreaOverlay.h"
#include "spline/CurveIntersection.h"
#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "bench/spline/OutlinePairs.h"
#include "spline/Spline.h"

namespace {

constexpr double kFiveDegrees = 0.08726646259971647;

using outlinepairs::Kind;

// One GEOS context for the whole run.
GEOSContextHandle_t geos() {
  static const GEOSContextHandle_t handle = GEOS_init_r();
  return handle;
}

struct GeosDeleter {
  void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(geos(), g); }
};
using GeosGeometry = std::unique_ptr<GEOSGeometry, GeosDeleter>;

struct Input {
  Spline a, b;
  GeosGeometry pa, pb;
  int points = 0;
};

GeosGeometry flattened(const Spline& s, int& points) {
  Polyline line;
  s.flatten(line, kFiveDegrees, false);
  const int n = line.size();
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos(), unsigned(n + 1), 2);
  for (int i = 0; i <= n; ++i) GEOSCoordSeq_setXY_r(geos(), seq, unsigned(i), line.at(i % n).x, line.at(i % n).y);
  points += n;
  GEOSGeometry* ring = GEOSGeom_createLinearRing_r(geos(), seq);
  return GeosGeometry(GEOSGeom_createPolygon_r(geos(), ring, nullptr, 0));
}

Input& input(Kind kind, int n) {
  static std::map<std::pair<int, int>, std::unique_ptr<Input>> made;
  auto& in = made[{kind, n}];
  if (in) return *in;
  in = std::make_unique<Input>();
  outlinepairs::make(kind, n, in->a, in->b);
  in->pa = flattened(in->a, in->points);
  in->pb = flattened(in->b, in->points);
  return *in;
}

void BM_AreaLibrary(benchmark::State& state, Kind kind, bool unite, int n) {
  Input& in = input(kind, n);
  double area = 0.0;
  int knots = 0;
  bool ok = false;
  for (auto _ : state) {
    state.PauseTiming();
    auto a = std::make_unique<Spline>(in.a);
    auto b = std::make_unique<Spline>(in.b);
    state.ResumeTiming();
    ok = unite ? a->uniteArea(*b, 0.001) : a->intersectArea(*b, 0.001);
    state.PauseTiming();
    area = a->area(true);
    knots = a->count();
    a.reset();
    b.reset();
    state.ResumeTiming();
  }
  state.counters["ok"] = ok;
  state.counters["area"] = area;
  state.counters["knots"] = knots;
}

void BM_AreaGeos(benchmark::State& state, Kind kind, bool unite, int n) {
  Input& in = input(kind, n);
  double area = 0.0;
  for (auto _ : state) {
    GeosGeometry r(unite ? GEOSUnion_r(geos(), in.pa.get(), in.pb.get())
                         : GEOSIntersection_r(geos(), in.pa.get(), in.pb.get()));
    area = 0.0;
    if (r) GEOSArea_r(geos(), r.get(), &area);
    benchmark::DoNotOptimize(area);
  }
  state.counters["area"] = area;
  state.counters["points"] = in.points;
}

// The crossing search with knots inserted, as the area operations run it.
void BM_AreaCrossings(benchmark::State& state, Kind kind, int n) {
  Input& in = input(kind, n);
  int found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto a = std::make_unique<Spline>(in.a);
    auto b = std::make_unique<Spline>(in.b);
    state.ResumeTiming();
    found = a->intersect(*b, true, 0.001).size();
    state.PauseTiming();
    a.reset();
    b.reset();
    state.ResumeTiming();
  }
  state.counters["crossings"] = found;
  state.counters["visits"] = double(wq_curve::takeCrossingVisits()) / state.iterations();
}

// The overlay alone, on outlines that already carry knots at their
// crossings: what the library does beyond the crossing search.
void BM_AreaOverlay(benchmark::State& state, Kind kind, bool unite, int n) {
  Input& in = input(kind, n);
  Spline a(in.a), other(in.b), b;
  const IntersectionList crossings = a.intersect(other, true, 0.001);
  wq_curve::mapInto(other, a, b);
  int knots = 0;
  wq_curve::AreaOutcome outcome = wq_curve::AreaOutcome::Refused;
  for (auto _ : state) {
    state.PauseTiming();
    Spline wa, wb, out;
    wq_curve::copyKnotsExact(a, wa);
    wq_curve::copyKnotsExact(b, wb);
    std::vector<wq_curve::OutlineNode> nodes;
    for (const Intersection* r : crossings) nodes.push_back({wa.knots[r->indexA], wb.knots[r->indexB]});
    state.ResumeTiming();
    outcome = wq_curve::combineOutlines(wa, wb, nodes, unite, out);
    state.PauseTiming();
    knots = out.count();
    state.ResumeTiming();
  }
  state.counters["crossings"] = crossings.size();
  state.counters["outcome"] = int(outcome);
  state.counters["knots"] = knots;
}

// Each case's library run, GEOS run and crossing search one after another,
// so that the output reads side by side.

int registerAll() {
  auto add = [](Kind kind, int n, const std::string& size) {
    for (bool unite : {false, true}) {
      const std::string name = size + (unite ? "/union" : "/common");
      benchmark::RegisterBenchmark(("BM_AreaLibrary/" + name).c_str(), BM_AreaLibrary, kind, unite, n)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_AreaGeos/" + name).c_str(), BM_AreaGeos, kind, unite, n)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_AreaOverlay/" + name).c_str(), BM_AreaOverlay, kind, unite, n)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("BM_AreaCrossings/" + size).c_str(), BM_AreaCrossings, kind, n)
        ->Unit(benchmark::kMillisecond);
  };
  outlinepairs::forEach(add);
  for (int n : outlinepairs::kSizes)
    add(outlinepairs::kFramedWaves, n, std::string(outlinepairs::kKindNames[outlinepairs::kFramedWaves]) + "/" +
                                           std::to_string(n));
  return 0;
}

const int kRegistered = registerAll();

}  // namespace
