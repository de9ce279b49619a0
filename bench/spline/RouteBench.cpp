// The route network at three sizes (10 x 10, 32 x 32 and 100 x 100 junctions):
// building it, and one route across it beside Boost Graph's Dijkstra on the
// same edges and lengths.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// Both end knots are corners with their handles on the knot, so the spline is a straight segment;
// updateLength follows the inserts so its length is set before use.
Spline* straight(const Point3d& a, const Point3d& b) {
    auto* s = new Spline;
    s->insertKnot(new Knot(a, a, a, KnotType::Corner), -1);
    s->insertKnot(new Knot(b, b, b, KnotType::Corner), -1);
    s->updateLength();
    return s;
}

// A side x side grid of junctions, jittered, with links to the right and
// upper neighbours, some of them bent through a middle knot.
struct Network {
    Shape shape;
    int start = 0, target = 0;
    // Grid points sit 10 units apart, each moved by up to 3 in x and y; each junction links right
    // and up, so side 10 gives 2 × 10 × 9 = 180 splines.
    explicit Network(int n) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> jitter(-3.0, 3.0), speed(5.0, 30.0);
        std::vector<Point3d> node(n * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) node[y * n + x] = Point3d(x * 10.0 + jitter(rng), y * 10.0 + jitter(rng), 0.0);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const int i = y * n + x;
                // A neighbour off the grid's right or top edge comes out as -1 and is skipped.
                for (int j : {x + 1 < n ? i + 1 : -1, y + 1 < n ? i + n : -1}) {
                    if (j < 0) continue;
                    Spline* s = straight(node[i], node[j]);
                    // Roughly one link in five is bent: i = 2, j = 3 sums to 5, so a jittered
                    // middle knot goes in at index 1, between the two ends.
                    if ((i + j) % 5 == 0) {
                        const Point3d mid = (node[i] + node[j]) / 2.0 + Point3d(jitter(rng), jitter(rng), 0.0);
                        s->insertKnot(new Knot(mid, mid, mid, KnotType::Corner), 1);
                    }
                    s->setSpeed(speed(rng));
                    // Length is measured again after the bending knot is inserted.
                    s->updateLength();
                    shape.addSpline(s);
                }
            }
        }
        // The graph is built once all splines are added. The junctions are then matched by
        // position: start at the grid's first node, target at node n·n/2 + n/3 (side 10: 53, row
        // 5, column 3). With no match, either stays 0.
        shape.buildRouteGraph(false, 0.001);
        for (int i = 0; i < shape.junctionCount(); ++i) {
            if (shape.junctionPosition(i).isEqual(node.front(), 1e-9)) start = i;
            if (shape.junctionPosition(i).isEqual(node[n * n / 2 + n / 3], 1e-9)) target = i;
        }
    }
};

// One network per side, built on first use and reused by every benchmark.
Network& network(int side) {
    static std::map<int, std::unique_ptr<Network>> nets;
    auto& net = nets[side];
    if (!net) net = std::make_unique<Network>(side);
    return *net;
}

void BM_BuildRouteGraph(benchmark::State& state) {
    Network& net = network(int(state.range(0)));
    for (auto _ : state) {
        // Each round rebuilds the graph on the same splines.
        net.shape.buildRouteGraph(false, 0.001);
        benchmark::DoNotOptimize(net.shape.graph.edgeCount);
    }
    state.counters["junctions"] = net.shape.junctionCount();
}
BENCHMARK(BM_BuildRouteGraph)->Arg(10)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);

// The route spline included: the search and the spline it returns.
void BM_Route_Library(benchmark::State& state) {
    Network& net = network(int(state.range(0)));
    double length = 0.0;
    for (auto _ : state) {
        // The timed work covers the search and building the returned route spline.
        std::unique_ptr<Spline> r(net.shape.route(net.start, net.target, false));
        length = r ? r->length : 0.0;
        benchmark::DoNotOptimize(r.get());
    }
    state.counters["junctions"] = net.shape.junctionCount();
    state.counters["length"] = length;
}
BENCHMARK(BM_Route_Library)->Arg(10)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_Route_BoostDijkstra(benchmark::State& state) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    Network& net = network(int(state.range(0)));
    // The Boost graph is filled from the route edges, weighted by their length, before the timed
    // loop, so only the search is timed.
    Graph g(net.shape.junctionCount());
    for (const RouteEdge& e : net.shape.routeEdges) boost::add_edge(e.from, e.to, e.length, g);
    std::vector<double> dist(net.shape.junctionCount());
    std::vector<Graph::vertex_descriptor> pred(net.shape.junctionCount());
    for (auto _ : state) {
        boost::dijkstra_shortest_paths(g, net.start, boost::distance_map(dist.data()).predecessor_map(pred.data()));
        benchmark::DoNotOptimize(dist.data());
    }
    state.counters["junctions"] = net.shape.junctionCount();
    state.counters["length"] = dist[net.target];
}
BENCHMARK(BM_Route_BoostDijkstra)->Arg(10)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
