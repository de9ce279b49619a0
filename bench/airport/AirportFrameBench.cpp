// The airport's local frame (local to geographic and back) beside
// GeographicLib on the same frame: the azimuthal equidistant plane of its
// Geodesic (the same geodesic problems on the same ellipsoid) and the
// tangent plane of LocalCartesian (a cheaper frame of the same origin).
#include <benchmark/benchmark.h>

#include <GeographicLib/AzimuthalEquidistant.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LocalCartesian.hpp>

#include <vector>

#include "airport/Airport.h"

namespace {

constexpr double kA = 6378138.12;
constexpr double kF = 1.0 - 0.996647186;
constexpr double kLon0 = 37.95, kLat0 = 55.41;
constexpr int kPoints = 1 << 20;

// About a million local points on a grid over 40 km by 40 km.
const std::vector<Point3d>& localPoints() {
  static const std::vector<Point3d> pts = [] {
    std::vector<Point3d> v;
    v.reserve(kPoints);
    for (int i = 0; i < 1024; ++i)
      for (int j = 0; j < 1024; ++j) v.emplace_back(-20000.0 + i * 39.1, -20000.0 + j * 39.1, 150.0);
    return v;
  }();
  return pts;
}

void BM_AirportLocalToGeoAndBack(benchmark::State& state) {
  Airport a;
  a.setReferencePoint(GeoPoint(kLon0, kLat0, 150.0));
  const auto& pts = localPoints();
  for (auto _ : state) {
    double sum = 0;
    for (const Point3d& p : pts) sum += a.geoToLocal(a.localToGeo(p)).x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_AirportLocalToGeoAndBack)->Unit(benchmark::kMillisecond);

void BM_GeographicLibAzimuthalEquidistant(benchmark::State& state) {
  const GeographicLib::Geodesic g(kA, kF);
  const GeographicLib::AzimuthalEquidistant proj(g);
  const auto& pts = localPoints();
  for (auto _ : state) {
    double sum = 0;
    for (const Point3d& p : pts) {
      double lat, lon, azi, rk, x, y;
      proj.Reverse(kLat0, kLon0, p.x, p.y, lat, lon, azi, rk);
      proj.Forward(kLat0, kLon0, lat, lon, x, y, azi, rk);
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_GeographicLibAzimuthalEquidistant)->Unit(benchmark::kMillisecond);

void BM_GeographicLibLocalCartesian(benchmark::State& state) {
  const GeographicLib::Geocentric earth(kA, kF);
  const GeographicLib::LocalCartesian frame(kLat0, kLon0, 150.0, earth);
  const auto& pts = localPoints();
  for (auto _ : state) {
    double sum = 0;
    for (const Point3d& p : pts) {
      double lat, lon, h, x, y, z;
      frame.Reverse(p.x, p.y, 0.0, lat, lon, h);
      frame.Forward(lat, lon, h, x, y, z);
      sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_GeographicLibLocalCartesian)->Unit(benchmark::kMillisecond);

}  // namespace
