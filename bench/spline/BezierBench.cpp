// Bezier segment measuring beside Qt's QPainterPath on the same cubic curves
// of 1, 100 and 10000 units; lengths also of curves of map size (1e6) and
// beyond (1e8, 1e10), whose cost stops growing with their size; and lengths
// of random cubics at map coordinates beside Qt's, in turns.
#include "spline/BezierSegment.h"

#include <QPainterPath>
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// One arch-shaped cubic, its chord scaled to the given size.
BezierSegment curve(double size) {
  return BezierSegment(Point3d(0, 0, 0), Point3d(0.25 * size, 0.4 * size, 0), Point3d(0.75 * size, 0.4 * size, 0),
                       Point3d(size, 0, 0));
}

QPainterPath path(const BezierSegment& s) {
  QPainterPath p(QPointF(s.P0.x, s.P0.y));
  p.cubicTo(QPointF(s.P1.x, s.P1.y), QPointF(s.P2.x, s.P2.y), QPointF(s.P3.x, s.P3.y));
  return p;
}

// The halving written plainly with the segment's own line test and split.
double plainLength(const BezierSegment& s) {
  if (s.isLine(false)) return (s.P3 - s.P0).length();
  BezierSegment l, r;
  s.split(l, r, 0.5);
  return plainLength(l) + plainLength(r);
}

constexpr double kFraction = 0.37;

void BM_BezierLength(benchmark::State& st) {
  const BezierSegment s = curve(double(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(s.length());
}

void BM_BezierLengthPlainHalving(benchmark::State& st) {
  const BezierSegment s = curve(double(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(plainLength(s));
}

void BM_QtLength(benchmark::State& st) {
  const QPainterPath p = path(curve(double(st.range(0))));
  for (auto _ : st) benchmark::DoNotOptimize(p.length());
}

void BM_BezierPointAtLength(benchmark::State& st) {
  const BezierSegment s = curve(double(st.range(0)));
  const double l = s.length() * kFraction;
  for (auto _ : st) benchmark::DoNotOptimize(s.pointAt(s.paramAtLength(l, 1e-10)));
}

// Qt's percent on one cubic is the curve parameter, so the point at a length
// is pointAtPercent of percentAtLength.
void BM_QtPointAtLength(benchmark::State& st) {
  const QPainterPath p = path(curve(double(st.range(0))));
  const double l = p.length() * kFraction;
  for (auto _ : st) benchmark::DoNotOptimize(p.pointAtPercent(p.percentAtLength(l)));
}

void BM_QtPointAtPercent(benchmark::State& st) {
  const QPainterPath p = path(curve(double(st.range(0))));
  for (auto _ : st) benchmark::DoNotOptimize(p.pointAtPercent(kFraction));
}

void BM_BezierFlatten1Degree(benchmark::State& st) {
  const BezierSegment s = curve(double(st.range(0)));
  for (auto _ : st) {
    Polyline out;
    s.flatten(out, M_PI / 180);
    benchmark::DoNotOptimize(out.data());
  }
}

// Random cubics of the given size (control points in a square of that
// side) at map coordinates, the same for every run.
std::vector<BezierSegment> randomCubics(double size) {
  std::mt19937 rng(7001);
  std::uniform_real_distribution<double> u(0, size);
  const Point3d origin(512345.678, 5234567.891, 0);
  std::vector<BezierSegment> out;
  for (int i = 0; i < 256; ++i) {
    auto p = [&] { return origin + Point3d(u(rng), u(rng), 0); };
    out.emplace_back(p(), p(), p(), p());
  }
  return out;
}

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The library's lengths of the random cubics and Qt's, in turns: each
// round times both on all of them by the thread's CPU clock (the machine's
// load falls on both alike); the counters give each side's median time per
// cubic and their ratio (library / Qt).
void BM_LengthTurns(benchmark::State& st) {
  const std::vector<BezierSegment> cubics = randomCubics(double(st.range(0)));
  std::vector<QPainterPath> paths;
  for (const BezierSegment& s : cubics) paths.push_back(path(s));
  std::vector<double> ours, qt;
  for (auto _ : st) {
    const double t0 = threadSeconds();
    for (const BezierSegment& s : cubics) benchmark::DoNotOptimize(s.length());
    const double t1 = threadSeconds();
    for (const QPainterPath& p : paths) benchmark::DoNotOptimize(p.length());
    const double t2 = threadSeconds();
    ours.push_back(t1 - t0);
    qt.push_back(t2 - t1);
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double a = median(ours) / double(cubics.size()), b = median(qt) / double(cubics.size());
  st.counters["length_ns"] = a * 1e9;
  st.counters["qt_ns"] = b * 1e9;
  st.counters["ratio"] = a / b;
}

#define SIZES ->Arg(1)->Arg(100)->Arg(10000)
BENCHMARK(BM_BezierLength) SIZES->Arg(1000000)->Arg(100000000)->Arg(10000000000);
BENCHMARK(BM_BezierLengthPlainHalving) SIZES;
BENCHMARK(BM_QtLength) SIZES;
BENCHMARK(BM_BezierPointAtLength) SIZES;
BENCHMARK(BM_QtPointAtLength) SIZES;
BENCHMARK(BM_QtPointAtPercent) SIZES;
BENCHMARK(BM_BezierFlatten1Degree) SIZES;
BENCHMARK(BM_LengthTurns)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->MinTime(1.0);

}  // namespace
