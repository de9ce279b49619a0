// The airport file and the export on a generated airport (at the full size:
// 50 000 lights, 2 000 stands, 500 tracks, 5 000 object splines; and at
// half of it, to show the growth): open, save in one file, KML and
// shapefile export.  Beside them the bare DOM on the same bytes: parsing
// the main file, and turning a document of that size into text and bytes.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "airport/Airport.h"
#include "airport/Parking.h"
#include "airport/Track.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/Text8.h"
#include "spline/XmlWrite.h"

namespace {

// Size 2 is the full airport, size 1 half of it.
std::unique_ptr<Airport> generated(int size) {
  auto a = std::make_unique<Airport>();
  // kta is copied only after setReferencePoint has run, so both hold the same GeoPoint.
  a->setReferencePoint(GeoPoint(37.95, 55.41, 180.0));
  a->kta = a->referencePoint();
  // Size 2 gives 50 000 lights, 2 000 stands, 500 tracks and 100 shapes of 100 boxes each; size 1
  // gives half of each.
  const int lights = 25000 * size, stands = 1000 * size, tracks = 250 * size, shapes = 50 * size;
  for (int i = 0; i < lights; ++i) {
    // The lights lie on a grid of 500 per row, 4 m apart, so 50 000 lights make 100 rows; light
    // 501 lands at (4, 4).
    const Point3d p((i % 500) * 4.0, (i / 500) * 4.0, 180);
    // Every index not divisible by 3 gets EDGE_W, so two lights in three are of that type, and the
    // group name cycles through 20 values.
    a->addLight(new Light(p, p + Point3d(1, 0, 0), p + Point3d(0, 1, 0), i % 3 ? "EDGE_W" : "TWY_B",
                          QStringLiteral("group%1").arg(i % 20), 0.3));
  }
  for (int i = 0; i < stands; ++i) {
    auto* p = new Parking("A320", 37.6, 35.8);
    p->Name = QStringLiteral("S%1").arg(i);
    // There are 50 stands per row, 50 m apart, with rows running toward negative y; stand 51 sits
    // at (50, -50).
    p->Position = Point3d((i % 50) * 50.0, -(i / 50) * 50.0, 180);
    p->Heading = Point3d(0, -1, 0);
    a->parkings.append(p);
  }
  for (int i = 0; i < tracks; ++i) {
    Spline s;
    // Each track has six points, 100 m apart along x, that zigzag by 5 m in y; track i starts at y
    // = 10·i.
    for (int k = 0; k < 6; ++k) s.appendPoint(Point3d(k * 100.0, i * 10.0 + (k % 2) * 5.0, 0));
    // This runs after the last point is appended, so it sees all six.
    s.updateLength();
    auto* t = new Track(s);
    t->name = QStringLiteral("T%1").arg(i);
    a->tracks.append(t);
  }
  for (int i = 0; i < shapes; ++i) {
    auto* shape = new Shape;
    shape->name = QStringLiteral("Block%1").arg(i);
    for (int k = 0; k < 100; ++k) {
      Spline box;
      const Point3d o(k * 30.0, i * 30.0, 0);
      // Each box is a 20 m square on a 30 m pitch, leaving 10 m gaps between neighbours.
      for (const Point3d& d : {Point3d(0, 0, 0), Point3d(20, 0, 0), Point3d(20, 20, 0), Point3d(0, 20, 0)})
        box.appendPoint(o + d);
      box.closed = box.filled = true;
      box.updateLength();
      // box is a local that is destroyed at the end of each pass.
      shape->addSplineCopy(&box);
    }
    a->objects.append(shape);
  }
  a->lightTypeNamed("EDGE_W")->front = QColor(Qt::white);
  return a;
}

// One saved airport per size, made once.
struct Saved {
  QTemporaryDir dir;
  QString path;
  qint64 bytes = 0;
};

Saved& saved(int size) {
  // Each size is generated and saved once, on first use; later benchmarks at that size reuse the
  // same file. The static QTemporaryDir keeps it on disk until the program exits.
  static std::map<int, std::unique_ptr<Saved>> files;
  // On the first call for a size, operator[] inserts a null entry, which the branch below fills.
  auto& s = files[size];
  if (!s) {
    s = std::make_unique<Saved>();
    s->path = s->dir.filePath("Airport.xml");
    // The generated Airport is a temporary, so only the saved file outlives this line.
    generated(size)->save(s->path, false);
    // Every benchmark except the shapefile export reports throughput against this size of the main
    // file.
    s->bytes = QFileInfo(s->path).size();
  }
  return *s;
}

void BM_AirportOpen(benchmark::State& state) {
  // The argument is the size from Arg: 1 or 2.
  const Saved& s = saved(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A fresh Airport on each iteration means every open starts empty; its destruction is timed
    // too.
    Airport a;
    benchmark::DoNotOptimize(a.open(s.path));
  }
  state.SetBytesProcessed(state.iterations() * s.bytes);
}
BENCHMARK(BM_AirportOpen)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DomParse(benchmark::State& state) {
  const Saved& s = saved(static_cast<int>(state.range(0)));
  QFile f(s.path);
  // The file is read before the loop, so only the DOM parse is timed.
  f.open(QIODevice::ReadOnly);
  const QByteArray bytes = f.readAll();
  for (auto _ : state) {
    QDomDocument doc;
    benchmark::DoNotOptimize(doc.setContent(bytes));
  }
  state.SetBytesProcessed(state.iterations() * s.bytes);
}
BENCHMARK(BM_DomParse)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AirportSave(benchmark::State& state) {
  const Saved& s = saved(static_cast<int>(state.range(0)));
  Airport a;
  // The airport is opened once outside the loop; each iteration overwrites the same output path.
  a.open(s.path);
  QTemporaryDir out;
  for (auto _ : state) benchmark::DoNotOptimize(a.save(out.filePath("Airport.xml"), false));
  // The byte count comes from the original saved file, not from the file just written.
  state.SetBytesProcessed(state.iterations() * s.bytes);
}
BENCHMARK(BM_AirportSave)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DomWrite(benchmark::State& state) {
  const Saved& s = saved(static_cast<int>(state.range(0)));
  QFile f(s.path);
  f.open(QIODevice::ReadOnly);
  QDomDocument doc;
  // The DOM is parsed once, and the loop times turning it into text, converting to ASCII and
  // writing.
  doc.setContent(f.readAll());
  QTemporaryDir out;
  for (auto _ : state) {
    // A new QFile opened WriteOnly each pass truncates the previous output; it closes when it goes
    // out of scope.
    QFile o(out.filePath("dom.xml"));
    o.open(QIODevice::WriteOnly);
    benchmark::DoNotOptimize(o.write(wq::toAscii(wq::xml::documentText(doc, 1))));
  }
  state.SetBytesProcessed(state.iterations() * s.bytes);
}
BENCHMARK(BM_DomWrite)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AirportExportKml(benchmark::State& state) {
  const Saved& s = saved(static_cast<int>(state.range(0)));
  Airport a;
  a.open(s.path);
  QTemporaryDir out;
  for (auto _ : state) benchmark::DoNotOptimize(a.exportKml(out.filePath("airport.kml")));
  // The size is read after the loop, from the file left by the last export.
  state.SetBytesProcessed(state.iterations() * QFileInfo(out.filePath("airport.kml")).size());
}
BENCHMARK(BM_AirportExportKml)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AirportExportShapefiles(benchmark::State& state) {
  const Saved& s = saved(static_cast<int>(state.range(0)));
  Airport a;
  a.open(s.path);
  QTemporaryDir out;
  // No byte count is reported for this export.
  for (auto _ : state) benchmark::DoNotOptimize(a.exportShapefiles(out.filePath("airport.shp")));
}
BENCHMARK(BM_AirportExportShapefiles)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
