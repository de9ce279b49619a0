// Spline::intersect of two 1000-knot splines beside OGR/GEOS intersecting the
// same splines flattened into line strings.
#include <benchmark/benchmark.h>

#include <ogr_geometry.h>

#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"

namespace {

constexpr double kOneDegree = 0.017453292519943295;

struct Pair {
  Spline a, b;
  Pair() {
    // Two long waves that cross on their slopes, never near a tangency.
    ogrref::makeWave(a, 0.0, 10000.0, 1000, 40.0, 0.02, 0.0, 0.0);
    ogrref::makeWave(b, 0.0, 10000.0, 1000, 25.0, 0.0093, 1.0, 5.0);
  }
};

Pair& pair() {
  static Pair p;
  return p;
}

OGRLineString* flattened(const Spline& s) {
  Polyline line;
  s.flatten(line, kOneDegree, true);
  auto* l = new OGRLineString();
  for (const Point3d& p : line) l->addPoint(p.x, p.y);
  return l;
}

void BM_SplineIntersect(benchmark::State& state) {
  Pair& p = pair();
  int found = 0;
  for (auto _ : state) {
    IntersectionList l = p.a.intersect(p.b, false, 0.001);
    found = l.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["crossings"] = found;
}
BENCHMARK(BM_SplineIntersect)->Unit(benchmark::kMillisecond);

// The same work in OGR: the splines flattened at the same one-degree step
// (the flattening is part of the work, as Spline::intersect flattens too).
void BM_OgrIntersect(benchmark::State& state) {
  Pair& p = pair();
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
BENCHMARK(BM_OgrIntersect)->Unit(benchmark::kMillisecond);

// OGR on line strings made beforehand: the overlay alone.
void BM_OgrIntersectPrebuilt(benchmark::State& state) {
  Pair& p = pair();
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
BENCHMARK(BM_OgrIntersectPrebuilt)->Unit(benchmark::kMillisecond);

}  // namespace
