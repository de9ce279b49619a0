// Elevation export and the no-data fill.
//   exportDem of a terrain model of about 100 000 faces over its tile at
//   3-second spacing (301 x 151 samples); the samples themselves through the
//   face index and through the plain walk over the faces (the model's
//   heightAt), on every 16th sample, where both give the same answers.
//   fillNoData on a 4096 x 4096 grid with large voids, beside the plain walk
//   in four directions and beside GDAL's GDALFillNodata on the same grid.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <gdal.h>
#include <gdal_alg.h>

#include <cmath>
#include <random>

#include "airport/Airport.h"
#include "geomath/Geodesic.h"
#include "scenery/ElevationGrid.h"
#include "scenery/SceneryModel.h"

namespace {

constexpr double kLon = 30.1, kLat = 60.06;
constexpr double kSpacing = 1.0 / 1200;  // 3 seconds of arc

QTemporaryDir& scratch() {
  static QTemporaryDir dir;
  return dir;
}

// 224 x 224 vertices of rolling terrain over the tile of (kLon, kLat), as
// earth-centred offsets: 99 458 faces in one object.
const SceneryModel& terrainModel() {
  static const SceneryModel model = [] {
    Airport a;
    a.setReferencePoint(GeoPoint(kLon, kLat, 0));
    SceneryModel m;
    m.name = "terrain";
    m.fileName = scratch().filePath("terrain.bin");
    m.origin = Airport::geoToCartesian(GeoPoint(kLon, kLat, 0));
    SceneryObject o;
    const int n = 223;
    const double x0 = -7000, y0 = -8000, step = 17000.0 / n;
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const double x = x0 + i * step, y = y0 + j * step;
        SceneryVertex v;
        const double z = 120 + 40 * std::sin(x / 900) * std::cos(y / 1300);
        v.position = Airport::geoToCartesian(a.localToGeo(Point3d(x, y, z))) - m.origin;
        o.vertices.append(v);
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int p = j * (n + 1) + i;
        SceneryFace f1, f2;
        f1.index[0] = p, f1.index[1] = p + 1, f1.index[2] = p + n + 2;
        f2.index[0] = p, f2.index[1] = p + n + 2, f2.index[2] = p + n + 1;
        o.faces.append(f1);
        o.faces.append(f2);
      }
    m.objects.append(o);
    return m;
  }();
  return model;
}

void BM_ExportDem(benchmark::State& state) {
  const SceneryModel& m = terrainModel();
  for (auto _ : state)
    if (!m.exportDem(kSpacing, kSpacing)) state.SkipWithError("export failed");
  state.counters["faces"] = m.objects[0].faces.size();
}

// The export's sample points in the local frame, every 16th.
struct Samples {
  SceneryModel local;
  QVector<Point3d> points;
};

const Samples& samples() {
  static const Samples s = [] {
    Samples out;
    out.local = terrainModel();
    Airport a;
    const Point3d g = cartesianToGeodetic(out.local.origin);
    a.setReferencePoint(GeoPoint(g.x * 57.29577951308232, g.y * 57.29577951308232, 0));
    out.local.toAirportFrame(&a);
    for (int k = 0, i = 0; i <= 300; ++i)
      for (int j = 0; j <= 150; ++j, ++k)
        if (k % 16 == 0) out.points.append(a.geoToLocal(GeoPoint(30.0 + i * kSpacing, 60.125 - j * kSpacing, 0)));
    return out;
  }();
  return s;
}

void BM_SampleHeights_FaceIndex(benchmark::State& state) {
  const Samples& s = samples();
  const SceneryHeightIndex index(s.local);
  for (auto _ : state) {
    double sum = 0;
    Point3d hit;
    for (const Point3d& p : s.points)
      if (index.heightAt(p, hit)) sum += hit.z;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["samples"] = s.points.size();
}

void BM_SampleHeights_PlainWalk(benchmark::State& state) {
  const Samples& s = samples();
  const SceneryHeightIndex index(s.local);
  for (auto _ : state) {
    double sum = 0;
    Point3d hit, same;
    for (const Point3d& p : s.points)
      if (s.local.heightAt(p, hit)) {
        sum += hit.z;
        if (!index.heightAt(p, same) || same.z != hit.z) state.SkipWithError("the index differs");
      }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["samples"] = s.points.size();
}

constexpr int kGrid = 4096;

// Terrain with twelve voids of 200 to 900 samples a side.
const ElevationGrid& voidedGrid() {
  static const ElevationGrid grid = [] {
    ElevationGrid g(kGrid, kGrid);
    g.NODATA = -9999;
    for (int r = 0; r < kGrid; ++r)
      for (int c = 0; c < kGrid; ++c) g.samples[std::size_t(r) * kGrid + c] = short(500 + 300 * std::sin(c / 300.0) * std::cos(r / 500.0));
    std::mt19937 rng(3);
    for (int v = 0; v < 12; ++v) {
      const int w = 200 + int(rng() % 700), h = 200 + int(rng() % 700);
      const int x0 = int(rng() % (kGrid - w)), y0 = int(rng() % (kGrid - h));
      for (int r = y0; r < y0 + h; ++r)
        for (int c = x0; c < x0 + w; ++c) g.samples[std::size_t(r) * kGrid + c] = -9999;
    }
    return g;
  }();
  return grid;
}

void BM_FillNoData(benchmark::State& state) {
  ElevationGrid g(kGrid, kGrid);
  g.NODATA = -9999;
  for (auto _ : state) {
    state.PauseTiming();
    g.samples = voidedGrid().samples;
    state.ResumeTiming();
    g.fillNoData();
  }
}

// Each no-data sample walks in its four directions.
void BM_FillNoData_PlainWalk(benchmark::State& state) {
  ElevationGrid g(kGrid, kGrid);
  g.NODATA = -9999;
  for (auto _ : state) {
    state.PauseTiming();
    g.samples = voidedGrid().samples;
    state.ResumeTiming();
    const int w = kGrid, h = kGrid, nd = g.NODATA;
    std::int16_t* s = g.samples.data();
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        if (s[std::size_t(r) * w + c] > nd) continue;
        int sum = 0, k = 0;
        const int steps[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
        for (const auto& d : steps)
          for (int x = c + d[0], y = r + d[1]; x >= 0 && y >= 0 && x < w && y < h; x += d[0], y += d[1])
            if (s[std::size_t(y) * w + x] > nd) {
              sum += s[std::size_t(y) * w + x];
              ++k;
              break;
            }
        if (k) s[std::size_t(r) * w + c] = std::int16_t(std::trunc(double(sum) / k));
      }
  }
}

// GDAL's inverse-distance fill, searching far enough to close every void.
void BM_FillNoData_Gdal(benchmark::State& state) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", kGrid, kGrid, 1, GDT_Int16, nullptr);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  GDALSetRasterNoDataValue(band, -9999);
  for (auto _ : state) {
    state.PauseTiming();
    if (GDALRasterIO(band, GF_Write, 0, 0, kGrid, kGrid, const_cast<std::int16_t*>(voidedGrid().samples.data()), kGrid,
                     kGrid, GDT_Int16, 0, 0) != CE_None)
      state.SkipWithError("write failed");
    state.ResumeTiming();
    if (GDALFillNodata(band, nullptr, 500, 0, 0, nullptr, nullptr, nullptr) != CE_None) state.SkipWithError("fill failed");
  }
  GDALClose(ds);
}

}  // namespace

BENCHMARK(BM_ExportDem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleHeights_FaceIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleHeights_PlainWalk)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FillNoData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillNoData_PlainWalk)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FillNoData_Gdal)->Unit(benchmark::kMillisecond)->Iterations(1);
