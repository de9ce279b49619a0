// Spline::intersect of two long waves at three sizes (10000, 30000 and
// 100000 segments) beside OGR/GEOS intersecting the same splines flattened
// into line strings.
#include <benchmark/benchmark.h>

#include <ogr_geometry.h>

#include <map>
#include <memory>

#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"

namespace {

constexpr double kOneDegree = 0.017453292519943295;

// Two long waves, ten units a segment, that cross on their slopes, never
// near a tangency.
struct Pair {
  Spline a, b;
  explicit Pair(int segments) {
    const double end = 10.0 * segments;
    ogrref::makeWave(a, 0.0, end, segments + 1, 40.0, 0.02, 0.0, 0.0);
    ogrref::makeWave(b, 0.0, end, segments + 1, 25.0, 0.0093, 1.0, 5.0);
  }
};

Pair& pair(int segments) {
  static std::map<int, std::unique_ptr<Pair>> pairs;
  auto& p = pairs[segments];
  if (!p) p = std::make_unique<Pair>(segments);
  return *p;
}

OGRLineString* flattened(const Spline& s) {
  Polyline line;
  s.flatten(line, kOneDegree, true);
  auto* l = new OGRLineString();
  for (const Point3d& p : line) l->addPoint(p.x, p.y);
  return l;
}

void BM_SplineIntersect(benchmark::State& state) {
  Pair& p = pair(int(state.range(0)));
  int found = 0;
  for (auto _ : state) {
    IntersectionList l = p.a.intersect(p.b, false, 0.001);
    found = l.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["crossings"] = found;
}
BENCHMARK(BM_SplineIntersect)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same work in OGR: the splines flattened at the same one-degree step
// (the flattening is part of the work, as Spline::intersect flattens too).
void BM_OgrIntersect(benchmark::State& state) {
  Pair& p = pair(int(state.range(0)));
  int found = 0;
  for (auto _ : state) {
    ogrref::Geometry la(flattened(p.a));
    ogrref::Geometry lb(flattened(p.b));
    ogrref::Geometry x(la->Intersection(lb.get()));
    found = int(ogrref::points(x.get()).size());
    benchmark::DoNotOptimize(found);
  }
  state.counters["crossings"] = found;
}
BENCHMARK(BM_OgrIntersect)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

// OGR on line strings made beforehand: the overlay alone.
void BM_OgrIntersectPrebuilt(benchmark::State& state) {
  Pair& p = pair(int(state.range(0)));
  ogrref::Geometry la(flattened(p.a));
  ogrref::Geometry lb(flattened(p.b));
  int found = 0;
  for (auto _ : state) {
    ogrref::Geometry x(la->Intersection(lb.get()));
    found = int(ogrref::points(x.get()).size());
    benchmark::DoNotOptimize(found);
  }
  state.counters["crossings"] = found;
}
BENCHMARK(BM_OgrIntersectPrebuilt)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A long wave against itself: every pair of its segments once.
void BM_SplineSelfIntersect(benchmark::State& state) {
  Pair& p = pair(int(state.range(0)));
  int found = 0;
  for (auto _ : state) {
    IntersectionList l = p.a.intersect(p.a, false, 0.001);
    found = l.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["crossings"] = found;
}
BENCHMARK(BM_SplineSelfIntersect)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
