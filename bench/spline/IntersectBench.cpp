// Spline::intersect beside OGR/GEOS intersecting the same curves flattened
// into line strings: two long waves (10,000 to 100,000 segments, open) and
// two closed outlines of 2,500, 10,000 and 40,000 knots each, those of the
// area benchmark: wavy rings (r = 1000 + 5 sin(n/4 a + phase), phases 0 and
// 1.3: a crossing every two knots), stars (corner knots, a crossing on every
// edge, long thin edges side by side) and circles (two crossings).  The
// outlines are searched without knots put in (the area benchmark's
// BM_AreaCrossings puts them in), and by GEOS on line strings made
// beforehand from the outlines as the library flattens them for its area
// work (five-degree steps, which keep the crossings well within the
// tolerance; a corner outline gives its corners); the time at four times
// the knots shows the growth.
#include <benchmark/benchmark.h>

#include <ogr_geometry.h>

#include <map>
#include <memory>
#include <string>

#include "bench/spline/OutlinePairs.h"
#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"

namespace {

constexpr double kOneDegree = 0.017453292519943295;
constexpr double kFiveDegrees = 0.08726646259971647;

OGRLineString* flattened(const Spline& s, double step = kOneDegree) {
  Polyline line;
  s.flatten(line, step, true);
  auto* l = new OGRLineString();
  l->setNumPoints(line.size(), FALSE);
  for (int i = 0; i < line.size(); ++i) l->setPoint(i, line.at(i).x, line.at(i).y);
  return l;
}

// ---- long open waves ----------------------------------------------------------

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

// ---- closed outlines ----------------------------------------------------------

using outlinepairs::Kind;

struct Outlines {
  Spline a, b;
  ogrref::Geometry la, lb;
  int points = 0;
};

Outlines& outlines(Kind kind, int n) {
  static std::map<std::pair<int, int>, std::unique_ptr<Outlines>> made;
  auto& o = made[{kind, n}];
  if (o) return *o;
  o = std::make_unique<Outlines>();
  outlinepairs::make(kind, n, o->a, o->b);
  OGRLineString* la = flattened(o->a, kFiveDegrees);
  OGRLineString* lb = flattened(o->b, kFiveDegrees);
  o->points = la->getNumPoints() + lb->getNumPoints();
  o->la.reset(la);
  o->lb.reset(lb);
  return *o;
}

void BM_OutlineCrossings(benchmark::State& state, Kind kind, int n) {
  Outlines& o = outlines(kind, n);
  int found = 0;
  for (auto _ : state) found = o.a.intersect(o.b, false, 0.001).size();
  state.counters["crossings"] = found;
}

void BM_OutlineCrossingsGeos(benchmark::State& state, Kind kind, int n) {
  Outlines& o = outlines(kind, n);
  int found = 0;
  for (auto _ : state) {
    ogrref::Geometry x(o.la->Intersection(o.lb.get()));
    found = int(ogrref::points(x.get()).size());
    benchmark::DoNotOptimize(found);
  }
  state.counters["crossings"] = found;
  state.counters["points"] = o.points;
}

int registerOutlines() {
  outlinepairs::forEach([](Kind kind, int n, const std::string& name) {
    benchmark::RegisterBenchmark(("BM_OutlineCrossings/" + name).c_str(), BM_OutlineCrossings, kind, n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_OutlineCrossingsGeos/" + name).c_str(), BM_OutlineCrossingsGeos, kind, n)
        ->Unit(benchmark::kMillisecond);
  });
  return 0;
}

const int kRegistered = registerOutlines();

}  // namespace
