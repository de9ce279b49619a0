// Outlines and routes beside their references on the same input: the merged
// outline of a 200-spline network beside OGR's union of flat-capped buffers,
// and a route across a 10000-junction network beside Boost Graph's Dijkstra.
#include <benchmark/benchmark.h>

#include <ogr_geometry.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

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

// A 100 x 100 grid of junctions, jittered, with links to the right and
// upper neighbours, some of them bent through a middle knot.
struct Network {
    Shape shape;
    int start = 0, target = 0;
    Network() {
        const int n = 100;
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> jitter(-3.0, 3.0), speed(5.0, 30.0);
        std::vector<Point3d> node(n * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) node[y * n + x] = Point3d(x * 10.0 + jitter(rng), y * 10.0 + jitter(rng), 0.0);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const int i = y * n + x;
                for (int j : {x + 1 < n ? i + 1 : -1, y + 1 < n ? i + n : -1}) {
                    if (j < 0) continue;
                    Spline* s = straight(node[i], node[j]);
                    if ((i + j) % 5 == 0) {
                        const Point3d mid = (node[i] + node[j]) / 2.0 + Point3d(jitter(rng), jitter(rng), 0.0);
                        s->insertKnot(new Knot(mid, mid, mid, KnotType::Corner), 1);
                    }
                    s->setSpeed(speed(rng));
                    s->updateLength();
                    shape.addSpline(s);
                }
            }
        }
        shape.buildRouteGraph(false, 0.001);
        for (int i = 0; i < shape.junctionCount(); ++i) {
            if (shape.junctionPosition(i).isEqual(node.front(), 1e-9)) start = i;
            if (shape.junctionPosition(i).isEqual(node[n * n / 2 + n / 3], 1e-9)) target = i;
        }
    }
};

Network& network() {
    static Network net;
    return net;
}

void BM_Route_Library(benchmark::State& state) {
    Network& net = network();
    double length = 0.0;
    for (auto _ : state) {
        std::unique_ptr<Spline> r(net.shape.route(net.start, net.target, false));
        length = r ? r->length : 0.0;
        benchmark::DoNotOptimize(r.get());
    }
    state.counters["junctions"] = net.shape.junctionCount();
    state.counters["length"] = length;
}
BENCHMARK(BM_Route_Library)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Route_BoostDijkstra(benchmark::State& state) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    Network& net = network();
    Graph g(net.shape.junctionCount());
    for (const RouteEdge& e : net.shape.routeEdges) boost::add_edge(e.from, e.to, e.length, g);
    std::vector<double> dist(net.shape.junctionCount());
    std::vector<Graph::vertex_descriptor> pred(net.shape.junctionCount());
    for (auto _ : state) {
        boost::dijkstra_shortest_paths(g, net.start, boost::distance_map(dist.data()).predecessor_map(pred.data()));
        benchmark::DoNotOptimize(dist.data());
    }
    state.counters["length"] = dist[net.target];
}
BENCHMARK(BM_Route_BoostDijkstra)->Unit(benchmark::kMillisecond);

}  // namespace
