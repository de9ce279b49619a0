// The runway's generated geometry on a runway with 10 000 pickets: the strip
// builder with the marking shape, the profile shape, and height queries.
#include <benchmark/benchmark.h>

#include <memory>

#include "airport/Runway.h"
#include "spline/Shape.h"

namespace {

constexpr int kPickets = 10000;

// A 10 km runway with a cross-sectioned picket every metre and a few rows
// of marks.
std::unique_ptr<Runway> longRunway() {
  auto r = std::make_unique<Runway>();
  r->length = 10000;
  r->width = 60;
  r->safeWidth = 150;
  for (int i = 0; i < kPickets; ++i) {
    Picket p(Point3d(i * 1.0, 0, 100 + 0.001 * i));
    for (double d : {-30.0, -10.0, 0.0, 10.0, 30.0}) p.addPoint(d, 100 + 0.001 * i - 0.0005 * std::abs(d));
    r->profile.addPicket(p);
  }
  r->runwayProp.addLandBrake(LandBrake(1.8, 22.5, 6, 450, 3, 1.5, 0, "touchdown"));
  r->runwayProp.addLandBrake(LandBrake(10, 45, 1, 300, 6, 0, 0, "aiming"));
  return r;
}

void BM_RunwayStripBuilder(benchmark::State& state) {
  const auto r = longRunway();
  for (auto _ : state) {
    Shape s;
    r->runwayProp.buildStrip(&s, r->length, r->width);
    benchmark::DoNotOptimize(s.size());
  }
}
BENCHMARK(BM_RunwayStripBuilder)->Unit(benchmark::kMillisecond);

void BM_RunwayMarkingShape(benchmark::State& state) {
  const auto r = longRunway();
  for (auto _ : state) {
    r->rebuildShapes(QStringLiteral("/nonexistent"));  // no glyph files: marks and outline only
    benchmark::DoNotOptimize(r->strip->size());
  }
}
BENCHMARK(BM_RunwayMarkingShape)->Unit(benchmark::kMillisecond);

void BM_ProfileShape10kPickets(benchmark::State& state) {
  const auto r = longRunway();
  for (auto _ : state) {
    r->profile.buildShape(r->width);
    benchmark::DoNotOptimize(r->profile.shape->size());
  }
}
BENCHMARK(BM_ProfileShape10kPickets)->Unit(benchmark::kMillisecond);

void BM_RunwayHeightAt10kPickets(benchmark::State& state) {
  const auto r = longRunway();
  double x = 0;
  for (auto _ : state) {
    Point3d p(x, 12.0, 90.0);
    benchmark::DoNotOptimize(r->heightAt(p));
    x = x > 9990 ? 0.5 : x + 7.3;
  }
}
BENCHMARK(BM_RunwayHeightAt10kPickets);

}  // namespace
