// Route network: junctions, edges, routes and chains.  The least costs of the
// search are checked against Boost Graph's Dijkstra on random networks.
#include <gtest/gtest.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

Spline* line(const std::vector<Point3d>& pts, double speed = 0.0) {
    auto* s = new Spline;
    for (const Point3d& p : pts) {
        auto* k = new Knot(p, p, p, KnotType::Corner);
        k->speed = speed;
        s->insertKnot(k, -1);
    }
    s->updateLength();
    return s;
}

std::vector<Point3d> points(const Spline& s) {
    std::vector<Point3d> out;
    for (const Knot* k : s.knots) out.push_back(k->point);
    return out;
}

int junctionAt(const Shape& shape, const Point3d& p) {
    for (int i = 0; i < shape.junctionCount(); ++i)
        if (shape.junctionPosition(i).isEqual(p, 1e-9)) return i;
    return -1;
}

}  // namespace

TEST(RouteNetwork, EndToEndSplinesShareTheirJunction) {
    Shape shape;
    Spline* a = line({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}});
    Spline* b = line({{10, 0, 0}, {10, 5, 0}});
    shape.addSpline(a);
    shape.addSpline(b);
    shape.buildRouteGraph(false, 0.001);
    EXPECT_EQ(shape.junctionCount(), 3);
    EXPECT_EQ(shape.graph.nodeCount, 3);
    ASSERT_EQ(shape.graph.edgeCount, 2);
    EXPECT_EQ(shape.graph.edges, shape.routeEdges.data());
    EXPECT_NEAR(shape.routeEdges[0].length, 10.0, 1e-12);
    // Junctions list the splines without becoming their owners.
    EXPECT_EQ(a->shape(), &shape);
    EXPECT_EQ(b->shape(), &shape);
    EXPECT_EQ(a->lastJunction(), b->firstJunction());
    EXPECT_EQ(a->lastJunction()->size(), 2);
    EXPECT_EQ(a->firstJunction()->size(), 1);
    EXPECT_EQ(shape.junctionPosition(7), shape.position);

    std::unique_ptr<Spline> r(shape.route(junctionAt(shape, {0, 0, 0}), junctionAt(shape, {10, 5, 0}), false));
    ASSERT_TRUE(r);
    EXPECT_EQ(points(*r), (std::vector<Point3d>{{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 5, 0}}));
    EXPECT_EQ(r->shape(), nullptr);
    EXPECT_FALSE(shape.contains(r.get()));
    EXPECT_EQ(r->name, QStringLiteral("Spline"));

    // Backward through both splines: reversed copies, the splines themselves untouched.
    std::unique_ptr<Spline> back(shape.route(junctionAt(shape, {10, 5, 0}), junctionAt(shape, {0, 0, 0}), false));
    ASSERT_TRUE(back);
    EXPECT_EQ(points(*back), (std::vector<Point3d>{{10, 5, 0}, {10, 0, 0}, {5, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(a->firstPoint(), Point3d(0, 0, 0));
    EXPECT_EQ(b->firstPoint(), Point3d(10, 0, 0));
}

TEST(RouteNetwork, RouteFollowsTheCheaperOfParallelSplines) {
    Shape shape;
    // The longer detour comes first in the junction's list.
    shape.addSpline(line({{0, 0, 0}, {5, 8, 0}, {10, 0, 0}}));
    shape.addSpline(line({{0, 0, 0}, {10, 0, 0}}));
    shape.buildRouteGraph(false, 0.001);
    ASSERT_EQ(shape.junctionCount(), 2);
    std::unique_ptr<Spline> r(shape.route(0, 1, false));
    ASSERT_TRUE(r);
    EXPECT_EQ(points(*r), (std::vector<Point3d>{{0, 0, 0}, {10, 0, 0}}));
    std::unique_ptr<Spline> back(shape.route(1, 0, false));
    ASSERT_TRUE(back);
    EXPECT_EQ(points(*back), (std::vector<Point3d>{{10, 0, 0}, {0, 0, 0}}));
    // appendJunctionEdge keeps to the first spline in the list.
    Spline first;
    EXPECT_TRUE(first.appendJunctionEdge(shape.junctions[0], shape.junctions[1]));
    EXPECT_EQ(first.count(), 3);
    Spline none;
    EXPECT_FALSE(none.appendJunctionEdge(shape.junctions[0], shape.junctions[0]));
}

TEST(RouteNetwork, TravelTimeAndSpeeds) {
    Shape shape;
    // Short and slow against long and fast; a spline without speed costs nothing.
    shape.addSpline(line({{0, 0, 0}, {10, 0, 0}}, 1.0));            // time 10
    shape.addSpline(line({{0, 0, 0}, {0, 20, 0}, {10, 0, 0}}, 10.0));  // time ~4.2
    shape.addSpline(line({{10, 0, 0}, {50, 0, 0}}, 0.0));            // time 0
    shape.buildRouteGraph(false, 0.001);
    ASSERT_EQ(shape.routeEdges.size(), 3);
    EXPECT_NEAR(shape.routeEdges[0].travelTime, 10.0, 1e-12);
    EXPECT_NEAR(shape.routeEdges[1].travelTime, (20 + std::hypot(10.0, 20.0)) / 10.0, 1e-12);
    EXPECT_EQ(shape.routeEdges[2].travelTime, 0.0);
    const int s = junctionAt(shape, {0, 0, 0}), m = junctionAt(shape, {10, 0, 0}), t = junctionAt(shape, {50, 0, 0});
    std::unique_ptr<Spline> byLength(shape.route(s, m, false));
    std::unique_ptr<Spline> byTime(shape.route(s, t, true));
    ASSERT_TRUE(byLength && byTime);
    EXPECT_EQ(byLength->count(), 2);
    EXPECT_EQ(points(*byTime), (std::vector<Point3d>{{0, 0, 0}, {0, 20, 0}, {10, 0, 0}, {50, 0, 0}}));
    RouteGraph q(shape.graph);
    q.byTime = 1;
    q.init(s, t);
    q.expand(s, t);
    EXPECT_NEAR(q.data.nodes[t].distance, shape.routeEdges[1].travelTime, 1e-12);
}

TEST(RouteNetwork, NoRouteCases) {
    Shape shape;
    shape.addSpline(line({{0, 0, 0}, {10, 0, 0}}));
    shape.addSpline(line({{20, 0, 0}, {30, 0, 0}}));
    auto* ring = line({{0, 5, 0}, {5, 5, 0}, {5, 9, 0}});
    ring->closed = true;
    shape.addSpline(ring);
    // A query before the network is built finds nothing.
    EXPECT_EQ(shape.route(0, 1, false), nullptr);
    shape.buildRouteGraph(false, 0.001);
    EXPECT_EQ(shape.junctionCount(), 4);
    EXPECT_EQ(shape.graph.edgeCount, 2);
    EXPECT_TRUE(ring->flags.test(16));
    EXPECT_EQ(ring->firstJunction(), nullptr);
    EXPECT_EQ(shape.route(0, 0, false), nullptr);   // to itself
    EXPECT_EQ(shape.route(0, 2, false), nullptr);   // unreachable
    EXPECT_EQ(shape.route(-1, 1, false), nullptr);  // out of range
    EXPECT_EQ(shape.route(0, 4, false), nullptr);
    // The closed spline is never the closest one, even when it is nearest.
    double t = -1;
    EXPECT_NE(shape.closestSpline({2, 6, 0}, t, false), ring);

    Shape onlyClosed;
    auto* c = line({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    c->closed = true;
    onlyClosed.addSpline(c);
    onlyClosed.buildRouteGraph(false, 0.001);
    EXPECT_EQ(onlyClosed.graph.edgeCount, 0);
    EXPECT_EQ(onlyClosed.graph.edges, nullptr);
    EXPECT_EQ(onlyClosed.route(0, 0, false), nullptr);
}

TEST(RouteNetwork, FlatEndsShareAJunction) {
    for (bool flat : {false, true}) {
        Shape shape;
        shape.addSpline(line({{0, 0, 0}, {10, 0, 0}}));
        shape.addSpline(line({{10, 0, 3}, {20, 0, 0}}));
        shape.buildRouteGraph(flat, 0.001);
        EXPECT_EQ(shape.junctionCount(), flat ? 3 : 4) << flat;
    }
}

TEST(RouteNetwork, RouteBetweenPoints) {
    Shape shape;
    Spline* a = line({{0, 0, 0}, {10, 0, 0}});
    Spline* b = line({{10, 0, 0}, {10, 10, 0}});
    Spline* c = line({{10, 10, 0}, {0, 10, 0}});
    shape.addSpline(a);
    shape.addSpline(b);
    shape.addSpline(c);
    shape.buildRouteGraph(false, 0.001);
    a->flags.set(16);  // taken: closestSpline passes it by
    // Nearest to the first half of c, then to the first half of b: from c's
    // first junction (10, 10) to b's first junction (10, 0).
    std::unique_ptr<Spline> r(shape.routeBetween({8, 10.5, 0}, {10.5, 2, 0}, false, false));
    ASSERT_TRUE(r);
    EXPECT_EQ(points(*r), (std::vector<Point3d>{{10, 10, 0}, {10, 0, 0}}));
    // (9, -0.2) lies nearest the last half of a, which is passed by: b's
    // first junction; (1, 11) the last half of c: c's last junction.
    std::unique_ptr<Spline> r2(shape.routeBetween({9, -0.2, 0}, {1, 11, 0}, false, false));
    ASSERT_TRUE(r2);
    EXPECT_EQ(points(*r2), (std::vector<Point3d>{{10, 0, 0}, {10, 10, 0}, {0, 10, 0}}));
    EXPECT_TRUE(a->flags.test(16));
    EXPECT_FALSE(b->flags.test(16));
    EXPECT_FALSE(c->flags.test(16));
}

TEST(RouteNetwork, TakeNearestEndTurnsTheSpline) {
    Shape shape;
    Spline* a = line({{0, 0, 0}, {10, 0, 0}});
    Spline* b = line({{5, 5, 0}, {1, 1, 0}});
    shape.addSpline(a);
    shape.addSpline(b);
    EXPECT_EQ(shape.takeNearestEnd({1, 2, 0}, false), b);
    EXPECT_TRUE(b->flags.test(16));
    EXPECT_EQ(b->firstPoint(), Point3d(1, 1, 0));
    EXPECT_EQ(shape.takeNearestEnd({1, 2, 0}, false), a);
    EXPECT_EQ(shape.takeNearestEnd({1, 2, 0}, false), nullptr);
}

TEST(RouteNetwork, ChainBacksOutOfADeadEnd) {
    // From s the end nearer p leads into a dead end; the chain drops it and
    // goes on from the other end of s.
    Shape shape;
    Spline* s = line({{0, 0, 0}, {10, 0, 0}});
    Spline* dead = line({{10, 0, 0}, {19, 8, 0}});
    Spline* target = line({{0, 0, 0}, {0, -10, 0}});
    for (Spline* x : {s, dead, target}) shape.addSpline(x);
    shape.buildJunctions(0.001, false);
    const Point3d p(20, 10, 0);

    Shape chain;
    chain.append(s);
    s->flags.set(16);
    EXPECT_TRUE(chain.chainTo(p, target));
    std::vector<Spline*> got(chain.begin(), chain.end());
    EXPECT_EQ(got, (std::vector<Spline*>{s, target}));
    EXPECT_TRUE(dead->flags.test(16));                  // taken, dropped, not deleted
    EXPECT_EQ(dead->firstPoint(), Point3d(19, 8, 0));   // turned toward p when taken
    EXPECT_EQ(target->firstPoint(), Point3d(0, 0, 0));
    for (Spline* x : {s, dead, target}) EXPECT_EQ(x->shape(), &shape);
    // The chain only lists the splines.
    chain.QList<Spline*>::clear();

    // A target that cannot be reached leaves the chain as it was.
    Spline* far = line({{100, 100, 0}, {110, 100, 0}});
    shape.addSpline(far);
    shape.buildJunctions(0.001, false);
    Shape lone;
    lone.append(s);
    s->flags.set(16);
    EXPECT_FALSE(lone.chainTo(p, far));
    EXPECT_EQ(lone.size(), 1);
    lone.QList<Spline*>::clear();
    // A spline without junctions cannot be continued.
    Spline loose;
    Shape single;
    single.append(&loose);
    EXPECT_FALSE(single.chainTo(p, far));
    single.QList<Spline*>::clear();
}

TEST(RouteNetwork, EqualCostsResolveInEdgeOrder) {
    // Two ways of equal cost round a square: the one whose first edge comes
    // first in the edge list wins.
    const Point3d a(0, 0, 0), b(10, 0, 0), c(0, 10, 0), d(10, 10, 0);
    for (bool viaB : {true, false}) {
        Shape shape;
        if (viaB) {
            shape.addSpline(line({a, b}));
            shape.addSpline(line({a, c}));
        } else {
            shape.addSpline(line({a, c}));
            shape.addSpline(line({a, b}));
        }
        shape.addSpline(line({b, d}));
        shape.addSpline(line({d, c}));
        shape.buildRouteGraph(false, 0.001);
        std::unique_ptr<Spline> r(shape.route(junctionAt(shape, a), junctionAt(shape, d), false));
        ASSERT_TRUE(r);
        EXPECT_EQ(points(*r), (std::vector<Point3d>{a, viaB ? b : c, d})) << viaB;
    }
}

TEST(RouteNetwork, LongChainRouteRunsEndToEnd) {
    Shape shape;
    const int n = 3000;  // a path as long as the network, searched without recursion
    for (int i = 0; i < n; ++i) shape.addSpline(line({{double(i), 0, 0}, {double(i + 1), 0, 0}}));
    shape.buildRouteGraph(false, 0.001);
    ASSERT_EQ(shape.junctionCount(), n + 1);
    std::unique_ptr<Spline> r(shape.route(junctionAt(shape, {0, 0, 0}), junctionAt(shape, {double(n), 0, 0}), false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count(), n + 1);
    EXPECT_NEAR(r->length, n, 1e-6);
}

TEST(RouteNetwork, LeastCostsMatchDijkstraOnRandomNetworks) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        const int n = 20 + round * 6;
        const int m = n * 2 + round * 3;
        const bool byTime = round % 2 == 1;
        std::uniform_real_distribution<double> coord(0.0, 1000.0), speed(0.0, 30.0), bend(-50.0, 50.0);
        std::uniform_int_distribution<int> pick(0, n - 1);
        std::vector<Point3d> node(n);
        for (Point3d& p : node) p = Point3d(coord(rng), coord(rng), 0.0);
        Shape shape;
        for (int e = 0; e < m; ++e) {
            const int a = pick(rng), b = pick(rng);
            const double v = speed(rng) < 2.0 ? 0.0 : speed(rng);
            if (e % 3 == 0) {
                // A bent spline with a middle knot.
                const Point3d mid = (node[a] + node[b]) / 2.0 + Point3d(bend(rng), bend(rng), 0.0);
                shape.addSpline(line({node[a], mid, node[b]}, v));
            } else {
                shape.addSpline(line({node[a], node[b]}, v));
            }
        }
        shape.buildRouteGraph(false, 1e-6);
        const int nodes = shape.graph.nodeCount;
        Graph g(nodes);
        for (const RouteEdge& e : shape.routeEdges)
            boost::add_edge(e.from, e.to, byTime ? e.travelTime : e.length, g);
        for (int start = 0; start < nodes; start += std::max(1, nodes / 4)) {
            std::vector<double> dist(nodes);
            boost::dijkstra_shortest_paths(g, start, boost::distance_map(dist.data()));
            for (int target = 0; target < nodes; ++target) {
                RouteGraph q(shape.graph);
                q.byTime = byTime;
                q.init(start, target);
                q.expand(start, target);
                const bool reached = q.data.nodes[target].visited;
                const bool reachable = dist[target] < std::numeric_limits<double>::max();
                ASSERT_EQ(reached, reachable) << round << " " << start << " " << target;
                std::unique_ptr<Spline> r(shape.route(start, target, byTime));
                if (!reachable || start == target) {
                    EXPECT_EQ(r, nullptr);
                    continue;
                }
                const double expected = dist[target];
                EXPECT_NEAR(q.data.nodes[target].distance, expected, 1e-9 * std::max(1.0, expected));
                ASSERT_TRUE(r) << round << " " << start << " " << target;
                EXPECT_TRUE(r->firstPoint().isEqual(shape.junctionPosition(start), 1e-6));
                EXPECT_TRUE(r->lastPoint().isEqual(shape.junctionPosition(target), 1e-6));
                if (!byTime) {
                    // The route spline is made of the edges the search took.
                    EXPECT_NEAR(r->updateLength(), expected, 1e-9 * std::max(1.0, expected));
                }
            }
        }
    }
}
