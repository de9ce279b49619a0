// Loading shape files of 100 000 and 1 000 000 knots (as Shape::save writes
// them: splines of 1000 knots, every fourth knot with handles), beside a
// plain QXmlStreamReader pass over the same file, the DOM road at the smaller
// size, and the floor of any load: making the splines' knots and segment
// length tables without reading anything.  Counters: knots per second, the
// file size, and the peak memory the load adds, in MB and per byte of file.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "spline/Shape.h"
#include "spline/ShapeXmlLoad.h"
#include "spline/Spline.h"

namespace {

// The shape file of n knots, written once per run.
QString shapeFile(int n) {
  static QTemporaryDir dir;
  static std::map<int, QString> files;
  auto it = files.find(n);
  if (it != files.end()) return it->second;
  Shape shape;
  shape.name = QStringLiteral("Bench");
  const int perSpline = 1000;
  for (int i = 0; i < n / perSpline; ++i) {
    auto* s = new Spline(QStringLiteral("Edge %1").arg(i));
    for (int j = 0; j < perSpline; ++j) {
      const double x = 512000.0 + i * 731.25 + j * 3.17, y = 6150000.0 + 420.0 * std::sin(j * 0.013 + i);
      if (j % 4 == 0)
        s->insertKnot(new Knot(Point3d(x, y, 0), Point3d(x - 1.05, y - 0.4, 0), Point3d(x + 1.2, y + 0.45, 0),
                               KnotType::BezierCorner));
      else
        s->insertKnot(new Knot(Point3d(x, y, 0), Point3d(x, y, 0), Point3d(x, y, 0), KnotType::Corner));
    }
    s->updateLength();
    shape.addSpline(s);
  }
  const QString file = dir.filePath(QStringLiteral("shape%1.xml").arg(n));
  if (!shape.save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  files[n] = file;
  return file;
}

// Peak resident memory since the last reset, in bytes (Linux).
long peakResident() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  std::fclose(f);
  return kb * 1024;
}

long currentResident() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
  std::fclose(f);
  return kb * 1024;
}

void resetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  std::fputs("5", f);
  std::fclose(f);
}

template <class Load>
void runLoad(benchmark::State& state, Load load) {
  const int n = int(state.range(0));
  const QString file = shapeFile(n);
  const double fileBytes = double(QFileInfo(file).size());
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // What earlier rounds freed goes back to the system first, so that the
    // peak counts this load only.
    malloc_trim(0);
    resetPeak();
    const long before = currentResident();
    state.ResumeTiming();
    load(file);
    state.PauseTiming();
    peak = std::max(peak, double(peakResident() - before));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["knots/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
  state.counters["file_MB"] = fileBytes / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak/file"] = peak / fileBytes;
}

void BM_ShapeLoad(benchmark::State& state) {
  const int n = int(state.range(0));
  runLoad(state, [n](const QString& file) {
    auto shape = std::make_unique<Shape>();
    if (!shape->load(file)) std::fprintf(stderr, "load failed\n");
    int knots = 0;
    for (const Spline* s : *shape) knots += s->count();
    if (knots != n) std::fprintf(stderr, "%d knots of %d\n", knots, n);
    benchmark::DoNotOptimize(knots);
  });
}

// The DOM road, as Shape::load took it before the streaming road.
void BM_ShapeLoadDom(benchmark::State& state) {
  runLoad(state, [](const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return;
    auto shape = std::make_unique<Shape>();
    wq::xml::loadShapeDocument(*shape, f.readAll(), wq::xml::LoadRoad::Dom);
    benchmark::DoNotOptimize(shape->size());
  });
}

// The knots of the file made and measured as the readers make them, with no
// file read: what every road spends before it reads a byte.
void BM_KnotsWithoutReading(benchmark::State& state) {
  const int n = int(state.range(0));
  runLoad(state, [n](const QString&) {
    auto shape = std::make_unique<Shape>();
    for (int i = 0; i < n / 1000; ++i) {
      auto s = std::make_unique<Spline>();
      for (int j = 0; j < 1000; ++j) {
        const double x = 512000.0 + i * 731.25 + j * 3.17, y = 6150000.0 + 420.0 * std::sin(j * 0.013 + i);
        const int type = j % 4 == 0 ? KnotType::BezierCorner : KnotType::Corner;
        const Point3d d = type == KnotType::Corner ? Point3d() : Point3d(1.05, 0.4, 0);
        s->appendKnot(Knot(Point3d(x, y, 0), Point3d(x, y, 0) - d, Point3d(x, y, 0) + d, type), -1);
      }
      s->removeShortSegments(0.001, 0);
      s->updateLength();
      shape->addSpline(s.release());
    }
    benchmark::DoNotOptimize(shape->size());
  });
}

// Every token of the file through QXmlStreamReader, and nothing else.
void BM_PlainStreamReaderPass(benchmark::State& state) {
  runLoad(state, [](const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return;
    QXmlStreamReader reader(&f);
    long tokens = 0;
    while (!reader.atEnd()) {
      reader.readNext();
      ++tokens;
    }
    if (reader.hasError()) std::fprintf(stderr, "stream error\n");
    benchmark::DoNotOptimize(tokens);
  });
}

}  // namespace

BENCHMARK(BM_ShapeLoad)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainStreamReaderPass)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KnotsWithoutReading)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeLoadDom)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
