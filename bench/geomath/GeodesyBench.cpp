// Geodesic problems per point beside GeographicLib on the same pairs. Each
// benchmark also reports, as counters, the largest difference from
// GeographicLib's exact solution on its pairs (metres or radians).
#include "geomath/Ellipsoid.h"
#include "geomath/Geodesic.h"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// This multiplier converts degrees to radians.
constexpr double kDeg = GeoMath::PI / 180.0;
// Each set of pairs holds this many entries.
constexpr std::size_t kCount = 4096;

struct Pair {
  double lat1, lon1, lat2, lon2;  // degrees
  // These are filled from the draw; lat2 and lon2 then come from GeographicLib's Direct on them.
  double azi, s;                  // from point 1 to point 2 (GeographicLib)
};

// Airport-sized pairs (up to 10 km) or pairs across the globe (up to about
// 15000 km, no near-antipodal ones), with the exact azimuth and distance of
// the given ellipsoid.
std::vector<Pair> makePairs(bool global, const GeographicLib::Geodesic& g) {
  // Fixed seeds give the same pairs on every run, with one seed for local sets and another for
  // global ones.
  std::mt19937_64 rng(global ? 7 : 3);
  // Start latitudes stay within ±80°. Distances run from 1 m to 10 km for local pairs, or from 10
  // km to 15 000 km for global ones.
  std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180), az(0, 360), local(1, 10000),
      far(10000, 15e6);
  std::vector<Pair> out;
  while (out.size() < kCount) {
    // A braced list evaluates left to right, so the draws always happen in the order latitude,
    // longitude, azimuth, distance. This keeps the pairs reproducible.
    Pair p{lat(rng), lon(rng), 0, 0, az(rng), global ? far(rng) : local(rng)};
    double azi2;
    g.Direct(p.lat1, p.lon1, p.azi, p.s, p.lat2, p.lon2, azi2);
    // Pairs whose end lies beyond 85° are dropped; the loop keeps drawing until kCount pairs
    // remain.
    if (std::fabs(p.lat2) > 85) continue;
    out.push_back(p);
  }
  return out;
}

const GeographicLib::Geodesic& fixedEllipsoid() {
  static const GeographicLib::Geodesic g(6378138.12, 0.003352814);
  return g;
}
const std::vector<Pair>& pairs(bool global) {
  // Both statics are built on the first call, whichever set was asked for, so that first call pays
  // for generating both.
  static const std::vector<Pair> local = makePairs(false, fixedEllipsoid());
  static const std::vector<Pair> world = makePairs(true, fixedEllipsoid());
  return global ? world : local;
}
const std::vector<Pair>& wgsPairs() {
  // This set is kept separate because the Vincenty benchmark uses a WGS84 ellipsoid and needs
  // exact values on that same ellipsoid.
  static const std::vector<Pair> p = makePairs(true, GeographicLib::Geodesic::WGS84());
  return p;
}

// Ground distance between two positions in radians.
double gap(double lat1, double lon1, double lat2, double lon2) {
  // The longitude difference is wrapped into [-π, π], so going from 179° to -179° counts as 2°
  // rather than 358°.
  const double dl = std::remainder(lon2 - lon1, 2 * GeoMath::PI);
  // This flat approximation, scaled by the equatorial radius, gives metres; for example, a
  // latitude gap of 1e-6 rad becomes about 6.38 m.
  return std::hypot(lat2 - lat1, dl * std::cos(lat1)) * 6378137.0;
}

void BM_geodesicInverse(benchmark::State& state) {
  const auto& ps = pairs(state.range(0) != 0);
  double maxErr = 0;
  for (const Pair& p : ps) {
    // The error pass runs before the timed loop and is not timed. Point3d takes longitude, then
    // latitude, in radians.
    const double s = geodesicInverse(Point3d(p.lon1 * kDeg, p.lat1 * kDeg, 0), Point3d(p.lon2 * kDeg, p.lat2 * kDeg, 0));
    maxErr = std::max(maxErr, std::fabs(s - p.s));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // The index cycles through the pairs, wrapping after kCount.
    const Pair& p = ps[i++ % ps.size()];
    double faz, baz;
    benchmark::DoNotOptimize(
        geodesicInverse(Point3d(p.lon1 * kDeg, p.lat1 * kDeg, 0), Point3d(p.lon2 * kDeg, p.lat2 * kDeg, 0), &faz, &baz));
  }
  state.counters["max_err_m"] = maxErr;
}

void BM_GeographicLib_Inverse(benchmark::State& state) {
  const auto& ps = pairs(state.range(0) != 0);
  const auto& g = fixedEllipsoid();
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = ps[i++ % ps.size()];
    double s, a1, a2;
    g.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s, a1, a2);
    benchmark::DoNotOptimize(s);
  }
}

void BM_geodesicDirect(benchmark::State& state) {
  const auto& ps = pairs(state.range(0) != 0);
  double maxErr = 0;
  for (const Pair& p : ps) {
    Point3d end;
    geodesicDirect(Point3d(p.lon1 * kDeg, p.lat1 * kDeg, 0), p.s, p.azi * kDeg, end);
    // end holds longitude in x and latitude in y.
    maxErr = std::max(maxErr, gap(p.lat2 * kDeg, p.lon2 * kDeg, end.y, end.x));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = ps[i++ % ps.size()];
    Point3d end;
    double baz;
    geodesicDirect(Point3d(p.lon1 * kDeg, p.lat1 * kDeg, 0), p.s, p.azi * kDeg, end, &baz);
    benchmark::DoNotOptimize(end);
  }
  state.counters["max_err_m"] = maxErr;
}

void BM_GeographicLib_Direct(benchmark::State& state) {
  const auto& ps = pairs(state.range(0) != 0);
  const auto& g = fixedEllipsoid();
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = ps[i++ % ps.size()];
    double lat, lon, a2;
    g.Direct(p.lat1, p.lon1, p.azi, p.s, lat, lon, a2);
    benchmark::DoNotOptimize(lat);
  }
}

void BM_vincentyInverse(benchmark::State& state) {
  const auto& ps = wgsPairs();
  const GeoMath::CEllipsoid e("WGS84");
  double maxErr = 0;
  for (const Pair& p : ps) {
    // fromDegrees is used here, while the timed loop passes radians to the constructor.
    const auto v = e.vincentyInverse(GeoMath::CGeoPoint::fromDegrees(p.lat1, p.lon1),
                                     GeoMath::CGeoPoint::fromDegrees(p.lat2, p.lon2));
    maxErr = std::max(maxErr, std::fabs(v.distance() - p.s));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = ps[i++ % ps.size()];
    benchmark::DoNotOptimize(e.vincentyInverse(GeoMath::CGeoPoint(p.lat1 * kDeg, p.lon1 * kDeg),
                                               GeoMath::CGeoPoint(p.lat2 * kDeg, p.lon2 * kDeg)));
  }
  state.counters["max_err_m"] = maxErr;
}

void BM_GeographicLib_InverseWGS84(benchmark::State& state) {
  const auto& ps = wgsPairs();
  const auto& g = GeographicLib::Geodesic::WGS84();
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = ps[i++ % ps.size()];
    double s, a1, a2;
    g.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s, a1, a2);
    benchmark::DoNotOptimize(s);
  }
}

// The local plane around point 1 (airport-sized pairs only).
void BM_localToGeodetic(benchmark::State& state) {
  const auto& ps = pairs(false);
  double maxErr = 0;
  for (const Pair& p : ps) {
    double lon, lat;
    // The expected offset is x = s·sin(azi) and y = s·cos(azi), so an azimuth of 90° gives x = s,
    // y = 0.
    localToGeodetic(0.0, p.lon1 * kDeg, p.lat1 * kDeg, p.s * std::sin(p.azi * kDeg), p.s * std::cos(p.azi * kDeg), lon,
                    lat);
    maxErr = std::max(maxErr, gap(p.lat2 * kDeg, p.lon2 * kDeg, lat, lon));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = ps[i++ % ps.size()];
    double lon, lat;
    // The timed call uses 0.3 as its first argument and offsets of s·0.6 and s·0.8, which still
    // have length s. So it times inputs that differ from those checked above.
    localToGeodetic(0.3, p.lon1 * kDeg, p.lat1 * kDeg, p.s * 0.6, p.s * 0.8, lon, lat);
    benchmark::DoNotOptimize(lon);
    benchmark::DoNotOptimize(lat);
  }
  state.counters["max_err_m"] = maxErr;
}

void BM_geodeticToLocal(benchmark::State& state) {
  const auto& ps = pairs(false);
  double maxErr = 0;
  for (const Pair& p : ps) {
    double x, y;
    geodeticToLocal(0.0, p.lon1 * kDeg, p.lat1 * kDeg, p.lon2 * kDeg, p.lat2 * kDeg, x, y);
    // The error is the planar distance between the computed offset and the expected one.
    maxErr = std::max(maxErr, std::hypot(x - p.s * std::sin(p.azi * kDeg), y - p.s * std::cos(p.azi * kDeg)));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = ps[i++ % ps.size()];
    double x, y;
    geodeticToLocal(0.3, p.lon1 * kDeg, p.lat1 * kDeg, p.lon2 * kDeg, p.lat2 * kDeg, x, y);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
  }
  state.counters["max_err_m"] = maxErr;
}

}  // namespace

// Argument 0: pairs up to 10 km; 1: pairs across the globe.
BENCHMARK(BM_geodesicInverse)->Arg(0)->Arg(1);
BENCHMARK(BM_GeographicLib_Inverse)->Arg(0)->Arg(1);
BENCHMARK(BM_geodesicDirect)->Arg(0)->Arg(1);
BENCHMARK(BM_GeographicLib_Direct)->Arg(0)->Arg(1);
// Neither WGS84 benchmark takes an argument; they always use the global WGS84 pairs.
BENCHMARK(BM_vincentyInverse);
BENCHMARK(BM_GeographicLib_InverseWGS84);
// The local-plane benchmarks use only the airport-sized pairs.
BENCHMARK(BM_localToGeodetic);
BENCHMARK(BM_geodeticToLocal);
