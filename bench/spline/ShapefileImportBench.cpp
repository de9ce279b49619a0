// Shapefile import beside OGR's C API reading every vertex of the same file
// (and, for the memory a reader that keeps what it reads must take, OGR
// keeping every feature until the end):
// lines of two vertices (5,000 to 40,000 records) and of 50 vertices (1,000
// to 8,000 records), each with a one-field attribute table, written once
// per run by shapelib.  Both sides open the set, read every record and
// free what they made inside the timed loop; the side-by-side benchmarks
// run in turns (BM_ImportTurns) so that a drift of the machine meets both.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <QString>
#include <QTemporaryDir>

#include <gdal.h>
#include <ogr_api.h>
#include <shapefil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// The .shp path of a set of `records` lines of `vertices` vertices each.
std::string lineSet(int records, int vertices) {
  static QTemporaryDir dir;
  static std::map<std::pair<int, int>, std::string> sets;
  const auto key = std::make_pair(records, vertices);
  auto it = sets.find(key);
  if (it != sets.end()) return it->second;
  const std::string base = dir.filePath(QStringLiteral("lines_%1_%2").arg(records).arg(vertices)).toStdString();
  SHPHandle shp = SHPCreate(base.c_str(), SHPT_ARC);
  DBFHandle dbf = DBFCreate(base.c_str());
  DBFAddField(dbf, "Z", FTDouble, 7, 3);
  std::vector<double> x(vertices), y(vertices);
  for (int i = 0; i < records; ++i) {
    for (int j = 0; j < vertices; ++j) {
      x[j] = 512000.0 + (i % 200) * 37.5 + j * 3.17;
      y[j] = 5234000.0 + (i / 200) * 41.25 + 12.0 * std::sin(j * 0.3 + i);
    }
    SHPObject* o = SHPCreateSimpleObject(SHPT_ARC, vertices, x.data(), y.data(), nullptr);
    const int r = SHPWriteObject(shp, -1, o);
    SHPDestroyObject(o);
    DBFWriteDoubleAttribute(dbf, r, 0, 0.0);
  }
  SHPClose(shp);
  DBFClose(dbf);
  return sets[key] = base + ".shp";
}

// The library's import: a fresh shape, every record read, the shape freed.
long importOnce(const QString& file) {
  auto shape = std::make_unique<Shape>();
  if (!shape->importShapefile(file, -1)) std::fprintf(stderr, "import failed\n");
  long knots = 0;
  for (const Spline* s : *shape) knots += s->count();
  return knots;
}

// OGR's C API reading every vertex of the same set; with keep, every feature stays
// until all are read (as an import keeps its shape): the memory a reader
// that holds what it read must take.
long ogrRead(const std::string& file, bool keep) {
  GDALDatasetH ds = GDALOpenEx(file.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) {
    std::fprintf(stderr, "OGR cannot open %s\n", file.c_str());
    return 0;
  }
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  OGR_L_ResetReading(layer);
  std::vector<OGRFeatureH> kept;
  long points = 0;
  double sum = 0.0;
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
      const int n = OGR_G_GetPointCount(g);
      for (int j = 0; j < n; ++j) {
        double x = 0, y = 0, z = 0;
        OGR_G_GetPoint(g, j, &x, &y, &z);
        sum += x + y + z;
      }
      points += n;
    }
    if (keep)
      kept.push_back(f);
    else
      OGR_F_Destroy(f);
  }
  for (OGRFeatureH f : kept) OGR_F_Destroy(f);
  GDALClose(ds);
  benchmark::DoNotOptimize(sum);
  return points;
}

void setCounters(benchmark::State& st, int records, int vertices) {
  st.counters["records"] = records;
  st.counters["vertices"] = double(records) * vertices;
}

void BM_ShapefileImport(benchmark::State& st) {
  const int records = int(st.range(0)), vertices = int(st.range(1));
  const QString file = QString::fromStdString(lineSet(records, vertices));
  for (auto _ : st) benchmark::DoNotOptimize(importOnce(file));
  setCounters(st, records, vertices);
}

void BM_OgrReadEveryVertex(benchmark::State& st) {
  GDALAllRegister();
  const int records = int(st.range(0)), vertices = int(st.range(1));
  const std::string file = lineSet(records, vertices);
  for (auto _ : st) benchmark::DoNotOptimize(ogrRead(file, false));
  setCounters(st, records, vertices);
}

long minorFaults() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return r.ru_minflt;
}

// The three in turns, each round timed by hand: the median of each side's
// rounds, the ratios (library / OGR reading every vertex, library / OGR
// keeping every feature) and the page faults of each side's round.  The third argument 1 keeps freed memory with the process for the
// benchmark (no trimming of the heap's top, no blocks of their own pages):
// an import then reuses the pages the last one freed, where by default the
// allocator may hand them back and the next import faults them in afresh
// (some 224 bytes of knot for each vertex, one fault for each 18 vertices,
// slow in a virtual machine).
void BM_ImportTurns(benchmark::State& st) {
  GDALAllRegister();
  const int records = int(st.range(0)), vertices = int(st.range(1));
  const bool kept = st.range(2) != 0;
  const std::string file = lineSet(records, vertices);
  const QString qfile = QString::fromStdString(file);
  if (kept) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
  }
  std::vector<double> ours, ogr, ogrKeeping;
  long ourFaults = 0, ogrFaults = 0, keepingFaults = 0;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : st) {
    const long f0 = minorFaults();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(importOnce(qfile));
    const auto t1 = Clock::now();
    const long f1 = minorFaults();
    benchmark::DoNotOptimize(ogrRead(file, false));
    const auto t2 = Clock::now();
    const long f2 = minorFaults();
    benchmark::DoNotOptimize(ogrRead(file, true));
    const auto t3 = Clock::now();
    ourFaults += f1 - f0;
    ogrFaults += f2 - f1;
    keepingFaults += minorFaults() - f2;
    ours.push_back(ms(t1 - t0));
    ogr.push_back(ms(t2 - t1));
    ogrKeeping.push_back(ms(t3 - t2));
  }
  if (kept) {
    // The defaults back (fixed thresholds from here on).
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double a = median(ours), b = median(ogr), c = median(ogrKeeping);
  st.counters["import_ms"] = a;
  st.counters["ogr_ms"] = b;
  st.counters["ratio"] = a / b;
  st.counters["ogr_keeping_ms"] = c;
  st.counters["ratio_keeping"] = a / c;
  st.counters["import_faults"] = double(ourFaults) / double(st.iterations());
  st.counters["ogr_faults"] = double(ogrFaults) / double(st.iterations());
  st.counters["ogr_keeping_faults"] = double(keepingFaults) / double(st.iterations());
  setCounters(st, records, vertices);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int records : {5000, 10000, 20000, 40000}) b->Args({records, 2});
  for (int records : {1000, 2000, 2500, 3000, 4000, 8000}) b->Args({records, 50});
  b->Unit(benchmark::kMillisecond);
}

void turns(benchmark::internal::Benchmark* b) {
  for (int kept : {0, 1}) {
    for (int records : {5000, 10000, 20000, 40000}) b->Args({records, 2, kept});
    for (int records : {1000, 2000, 2500, 3000, 4000, 8000}) b->Args({records, 50, kept});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ShapefileImport)->Apply(sizes);
BENCHMARK(BM_OgrReadEveryVertex)->Apply(sizes);
BENCHMARK(BM_ImportTurns)->Apply(turns)->MinTime(1.0);

}  // namespace
