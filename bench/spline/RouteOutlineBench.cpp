// Outlines beside their reference on the same input: the merged outline of a
// 200-spline network beside OGR's union of flat-capped buffers.
#include <benchmark/benchmark.h>

#include <ogr_geometry.h>

#include <memory>
#include <random>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

struct GeometryDeleter {
    void operator()(OGRGeometry* g) const { OGRGeometryFactory::destroyGeometry(g); }
};
using Geometry = std::unique_ptr<OGRGeometry, GeometryDeleter>;

Spline* straight(const Point3d& a, const Point3d& b) {
    auto* s = new Spline;
    s->insertKnot(new Knot(a, a, a, KnotType::Corner), -1);
    s->insertKnot(new Knot(b, b, b, KnotType::Corner), -1);
    s->updateLength();
    return s;
}

// 200 straight splines of 50 to 150 units at random in a 1000 square.
std::vector<std::pair<Point3d, Point3d>> outlineInput() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(0.0, 1000.0), len(50.0, 150.0), angle(0.0, 6.283185307179586);
    std::vector<std::pair<Point3d, Point3d>> out;
    for (int i = 0; i < 200; ++i) {
        const Point3d a(coord(rng), coord(rng), 0.0);
        const double l = len(rng), t = angle(rng);
        out.emplace_back(a, a + Point3d(std::cos(t), std::sin(t), 0.0) * l);
    }
    return out;
}

const double kWidth = 4.0;

void BM_BuildOutline_Library(benchmark::State& state) {
    Shape shape;
    for (const auto& p : outlineInput()) shape.addSpline(straight(p.first, p.second));
    std::size_t pieces = 0;
    for (auto _ : state) {
        std::unique_ptr<Shape> r(shape.buildOutline(kWidth, true, false, true, true, 0.001f));
        pieces = r ? r->size() : 0;
        benchmark::DoNotOptimize(r.get());
    }
    state.counters["pieces"] = double(pieces);
}
BENCHMARK(BM_BuildOutline_Library)->Unit(benchmark::kMillisecond);

// The same bands by OGR: each a round buffer cut to the slab across the
// spline's ends (flat caps), all united, and the boundary of the union.
void BM_BuildOutline_Ogr(benchmark::State& state) {
    const auto input = outlineInput();
    for (auto _ : state) {
        auto* bands = new OGRMultiPolygon();
        for (const auto& p : input) {
            OGRLineString l;
            l.addPoint(p.first.x, p.first.y);
            l.addPoint(p.second.x, p.second.y);
            Geometry round(l.Buffer(kWidth / 2, 8));
            const Point3d u = (p.second - p.first).normalized();
            const Point3d n = Point3d(-u.y, u.x, 0.0) * (2.0 * kWidth);
            OGRLinearRing ring;
            for (const Point3d& q : {p.first + n, p.second + n, p.second - n, p.first - n, p.first + n})
                ring.addPoint(q.x, q.y);
            OGRPolygon slab;
            slab.addRing(&ring);
            Geometry band(round->Intersection(&slab));
            if (auto* poly = dynamic_cast<OGRPolygon*>(band.get())) bands->addGeometry(poly);
        }
        Geometry all(bands);
        Geometry merged(all->UnionCascaded());
        Geometry boundary(merged->Boundary());
        benchmark::DoNotOptimize(boundary.get());
    }
}
BENCHMARK(BM_BuildOutline_Ogr)->Unit(benchmark::kMillisecond);

}  // namespace
