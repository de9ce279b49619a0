// Spline measuring on a 1000-knot curve at metre and kilometre scale, beside
// QPainterPath's length and arc-length points of the same cubics; points at a
// parameter and closest points at three sizes.
#include <benchmark/benchmark.h>

#include <QPainterPath>
#include <cmath>
#include <random>

#include "spline/Spline.h"

namespace {

// A wavy curve of smooth knots, about `scale` units per segment.
Spline makeCurve(int n, double scale) {
    // The fixed seed makes every call with the same n and scale build the same curve, so each
    // benchmark and each run measures identical cubics.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> jitter(-0.35, 0.35);
    Spline s;
    for (int i = 0; i < n; ++i) {
        // Knot i sits at x = i·scale and y = scale·(sin(0.9·i) + jitter). For example, with scale
        // 1000 and i = 2, x = 2000 and y ≈ 1000·(0.974 + jitter), so the curve waves about one
        // scale unit either side of the x axis.
        const Point3d p(i * scale, scale * (std::sin(i * 0.9) + jitter(rng)), 0);
        // The x part of d lies in [0.195, 0.405]·scale and so is always positive, which puts p − d
        // behind the knot and p + d ahead of it along x. Its y part tilts the tangent.
        const Point3d d(scale * (0.3 + 0.3 * jitter(rng)), scale * jitter(rng), 0);
        // The two handles are mirror images about p, matching the Smooth type given to the knot.
        s.knots.append(new Knot(p, p - d, p + d, KnotType::Smooth));
    }
    // The returned curve has already had updateLength run once, so the look-up benchmarks start
    // from a measured spline.
    s.updateLength();
    return s;
}

QPainterPath makePath(const Spline& s) {
    QPainterPath path;
    // cubicTo takes absolute control points, so outVec and inVec are passed as positions in the
    // same frame as point, not as offsets from it.
    path.moveTo(s.knotPoint(0).x, s.knotPoint(0).y);
    // n knots give n − 1 cubics: 999 for the 1000-knot curve.
    for (int i = 0; i + 1 < s.count(); ++i) {
        const Knot* a = s.knots[i];
        const Knot* b = s.knots[i + 1];
        path.cubicTo(a->outVec.x, a->outVec.y, b->inVec.x, b->inVec.y, b->point.x, b->point.y);
    }
    return path;
}

// Range 0 selects metre scale (1.0); any other value selects kilometre scale (1000.0).
double scaleOf(const benchmark::State& state) { return state.range(0) == 0 ? 1.0 : 1000.0; }

void BM_SplineUpdateLength(benchmark::State& state) {
    Spline s = makeCurve(1000, scaleOf(state));
    // The same spline is measured in every iteration and lengthMemo is never cleared, so after the
    // first iteration any segment lengths it keeps can be reused. Compare
    // BM_SplineUpdateLengthFresh.
    for (auto _ : state) benchmark::DoNotOptimize(s.updateLength());
}

// Every segment measured anew (no remembered segment lengths).
void BM_SplineUpdateLengthFresh(benchmark::State& state) {
    Spline s = makeCurve(1000, scaleOf(state));
    for (auto _ : state) {
        // Clearing inside the timed loop adds the cost of the clear to each iteration's time.
        s.lengthMemo.clear();
        benchmark::DoNotOptimize(s.updateLength());
    }
}

void BM_PainterPathLength(benchmark::State& state) {
    const Spline s = makeCurve(1000, scaleOf(state));
    const QPainterPath path = makePath(s);
    for (auto _ : state) benchmark::DoNotOptimize(path.length());
}

void BM_SplinePointAt1000(benchmark::State& state) {
    Spline s = makeCurve(1000, scaleOf(state));
    for (auto _ : state) {
        double sum = 0;
        // q / 999.0 runs from 0 to exactly 1.0 inclusive, giving 1000 evenly spaced parameters.
        for (int q = 0; q < 1000; ++q) sum += s.pointAt(q / 999.0).x;
        benchmark::DoNotOptimize(sum);
    }
}

// Arc-length points from QPainterPath: pointAtPercent runs linearly in each
// cubic's parameter, percentAtLength maps a length onto it.
void BM_PainterPathPointAtLength1000(benchmark::State& state) {
    const Spline s = makeCurve(1000, scaleOf(state));
    const QPainterPath path = makePath(s);
    for (auto _ : state) {
        // The length is recomputed in every iteration, so its cost is timed here. The 100-query
        // variant computes it once, outside the loop.
        const double len = path.length();
        double sum = 0;
        for (int q = 0; q < 1000; ++q) sum += path.pointAtPercent(path.percentAtLength(len * q / 999.0)).x();
        benchmark::DoNotOptimize(sum);
    }
}

void BM_PainterPathPointAtPercent1000(benchmark::State& state) {
    const Spline s = makeCurve(1000, scaleOf(state));
    const QPainterPath path = makePath(s);
    for (auto _ : state) {
        double sum = 0;
        // This is the percent look-up alone, without percentAtLength, so it shows what the length
        // mapping adds.
        for (int q = 0; q < 1000; ++q) sum += path.pointAtPercent(q / 999.0).x();
        benchmark::DoNotOptimize(sum);
    }
}

// 100 query points around the curve per iteration.
void BM_SplineClosestPoint100(benchmark::State& state) {
    const double scale = scaleOf(state);
    Spline s = makeCurve(1000, scale);
    std::mt19937 rng(7);
    // x spans −10 to 1010 scale units around the curve's 0 to 999 span, and y spans three units
    // either side of its wave, so some queries fall beyond both ends.
    std::uniform_real_distribution<double> x(-10 * scale, 1010 * scale), y(-3 * scale, 3 * scale);
    std::vector<Point3d> queries;
    // The queries are drawn once with a fixed seed before the loop, so only closestPoint is timed,
    // on the same 100 points each iteration.
    for (int q = 0; q < 100; ++q) queries.emplace_back(x(rng), y(rng), 0);
    for (auto _ : state) {
        double sum = 0;
        for (const Point3d& p : queries) sum += s.closestPoint(p);
        benchmark::DoNotOptimize(sum);
    }
}

// The three sizes of the look-ups below: 100, 1000 and 10000 knots, at metre
// scale; each iteration asks 100 questions.
void BM_SplinePointAt100(benchmark::State& state) {
    // Here range(0) is the knot count, not the scale selector.
    Spline s = makeCurve(int(state.range(0)), 1.0);
    for (auto _ : state) {
        double sum = 0;
        for (int q = 0; q < 100; ++q) sum += s.pointAt(q / 99.0).x;
        benchmark::DoNotOptimize(sum);
    }
}

void BM_PainterPathPointAtLength100(benchmark::State& state) {
    const Spline s = makeCurve(int(state.range(0)), 1.0);
    const QPainterPath path = makePath(s);
    const double len = path.length();
    for (auto _ : state) {
        double sum = 0;
        for (int q = 0; q < 100; ++q) sum += path.pointAtPercent(path.percentAtLength(len * q / 99.0)).x();
        benchmark::DoNotOptimize(sum);
    }
}

void BM_SplineClosestPointSizes(benchmark::State& state) {
    const int n = int(state.range(0));
    Spline s = makeCurve(n, 1.0);
    std::mt19937 rng(7);
    // The x range scales with n to keep a 1% margin past each end. For n = 100 it runs from −1 to
    // 101, around knots at 0 to 99.
    std::uniform_real_distribution<double> x(-0.01 * n, 1.01 * n), y(-3, 3);
    std::vector<Point3d> queries;
    for (int q = 0; q < 100; ++q) queries.emplace_back(x(rng), y(rng), 0);
    for (auto _ : state) {
        double sum = 0;
        for (const Point3d& p : queries) sum += s.closestPoint(p);
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

// Argument 0: metre scale, 1: kilometre scale.
BENCHMARK(BM_SplineUpdateLength)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplineUpdateLengthFresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PainterPathLength)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplinePointAt1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PainterPathPointAtLength1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PainterPathPointAtPercent1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplineClosestPoint100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// For these three benchmarks the argument is the knot count.
BENCHMARK(BM_SplinePointAt100)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PainterPathPointAtLength100)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplineClosestPointSizes)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
