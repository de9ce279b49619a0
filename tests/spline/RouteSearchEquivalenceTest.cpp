// The bounded route search must leave the node table of the full search bit
// for bit: same reached nodes, costs, previous nodes and edges, and so the
// same route splines.  The networks are full of exact ties (integer costs,
// parallel and mirrored splines, zero-cost edges) and of sums that round
// onto each other (tenths, mixed magnitudes), where the order of the walk
// decides which edge a node keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// memcmp compares the stored bytes, so this is stricter than ==: +0.0 and -0.0 differ, and two
// NaNs match when their bits do, where == would call them unequal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs both searches on the same graph and compares every node.
void expectSameTables(const RouteGraphData& d, bool byTime, int start, int target, const char* what) {
    // The two graphs share the same data, and only `full` has `unbounded` set, so any difference
    // in the tables comes from the bounded search alone.
    RouteGraph full(d), bounded(d);
    full.unbounded = true;
    full.byTime = bounded.byTime = byTime ? 1 : 0;
    full.init(start, target);
    full.expand(start, target);
    bounded.init(start, target);
    bounded.expand(start, target);
    // Every node is checked, including those neither search reached, so a bounded search that
    // leaves stray entries in unvisited nodes also fails.
    for (int i = 0; i < d.nodeCount; ++i) {
        const RouteNode& a = full.data.nodes[i];
        const RouteNode& b = bounded.data.nodes[i];
        ASSERT_EQ(a.visited, b.visited) << what << " node " << i << " from " << start << " to " << target;
        // Compared as bits so that a distance rounded one ulp apart, a sign of zero, or a NaN cost
        // all show up, not just gross mismatches.
        ASSERT_TRUE(sameBits(a.distance, b.distance))
            << what << " node " << i << ": " << a.distance << " vs " << b.distance;
        ASSERT_EQ(a.previous, b.previous) << what << " node " << i << " from " << start << " to " << target;
        // Parallel edges share both end nodes, so `previous` alone cannot tell which of them a
        // node kept; the edge index can.
        ASSERT_EQ(full.viaEdge(i), bounded.viaEdge(i)) << what << " node " << i;
    }
}

enum class Costs { SmallIntegers, Tenths, MixedMagnitudes, Uniform, NotFinite };

double drawCost(Costs kind, std::mt19937& rng) {
    switch (kind) {
    case Costs::SmallIntegers:
        // Costs 0 to 3 give many exact ties and edges that cost nothing.
        return double(std::uniform_int_distribution<int>(0, 3)(rng));
    case Costs::Tenths:
        // Tenths are inexact, so different sums can meet on one double: 0.1 + 0.2 and 0.1 * 3 both
        // give 0.30000000000000004.
        return 0.1 * std::uniform_int_distribution<int>(0, 7)(rng);
    case Costs::MixedMagnitudes: {
        // Small costs vanish beside large ones, so dearer partial sums round
        // onto the least ones.
        static const double pick[] = {0.0, 1e-17, 3e-16, 0.5, 1.0, 1.0 + 0x1p-52, 3.0, 1e15, 1e16, 3e16 + 2.0};
        return pick[std::uniform_int_distribution<int>(0, 9)(rng)];
    }
    case Costs::Uniform:
        return std::uniform_real_distribution<double>(0.0, 10.0)(rng);
    // Infinity comes up for k = 0 and NaN for k = 1, so each is drawn about one time in ten; k = 2
    // to 9 give whole costs.
    case Costs::NotFinite: {
        const int k = std::uniform_int_distribution<int>(0, 9)(rng);
        if (k == 0) return std::numeric_limits<double>::infinity();
        if (k == 1) return std::numeric_limits<double>::quiet_NaN();
        return double(k);
    }
    }
    // Reached only for a value outside the five kinds.
    return 0.0;
}

TEST(RouteSearchEquivalence, RandomGraphsLeaveTheSameTable) {
    std::mt19937 rng(2024);
    const Costs kinds[] = {Costs::SmallIntegers, Costs::Tenths, Costs::MixedMagnitudes, Costs::Uniform,
                           Costs::NotFinite};
    // The kind cycles with period 5 and n with period 23, so n runs from 3 to 25 under every kind
    // across the 150 rounds.
    for (int round = 0; round < 150; ++round) {
        const Costs kind = kinds[round % 5];
        const int n = 3 + round % 23;
        // There are n to 3n edges, and a node may be drawn twice for the same edge, giving a
        // self-loop.
        const int m = n + std::uniform_int_distribution<int>(0, 2 * n)(rng);
        std::uniform_int_distribution<int> node(0, n - 1);
        std::vector<RouteEdge> edges;
        for (int e = 0; e < m; ++e) {
            int a = node(rng), b = node(rng);
            // On every seventh edge the endpoints are taken from an earlier edge.
            if (e > 0 && e % 7 == 0) {
                // Parallel to an earlier edge, often at the same cost.
                const RouteEdge& o = edges[node(rng) % edges.size()];
                a = o.from;
                b = o.to;
            }
            const double length = drawCost(kind, rng);
            // Every fourth edge takes no time, so the by-time search meets zero-cost edges however
            // costs are drawn.
            const double time = e % 4 == 0 ? 0.0 : drawCost(kind, rng);
            // Here the new edge copies the costs of the edge just before it and runs from `b` to
            // `a`. It is still used only when `a` and `b` came from the earlier edge, and the
            // costs were drawn anyway so the random stream stays the same.
            if (e > 0 && e % 7 == 0 && kind != Costs::NotFinite && rng() % 2)
                edges.emplace_back(b, a, edges.back().length, edges.back().travelTime);
            else
                edges.emplace_back(a, b, length, time);
        }
        RouteGraphData d;
        d.nodeCount = n;
        d.edgeCount = int(edges.size());
        // `d` points into `edges`, which must outlive every search below.
        d.edges = edges.data();
        for (int start = 0; start < n; ++start) {
            // Each start is paired with two random targets and with -1.
            for (int target : {node(rng), node(rng), -1}) {
                expectSameTables(d, false, start, target, "length");
                expectSameTables(d, true, start, target, "time");
                // A failed ASSERT only returns from `expectSameTables`, so this check ends the
                // whole test at the first mismatch.
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Builds a polyline of corner knots, with every handle at its knot's point and every knot at
// `speed`, and computes its length before returning.
Spline* line(const std::vector<Point3d>& pts, double speed) {
    auto* s = new Spline;
    for (const Point3d& p : pts) {
        auto* k = new Knot(p, p, p, KnotType::Corner);
        k->speed = speed;
        s->insertKnot(k, -1);
    }
    s->updateLength();
    return s;
}

// The knot points of the route along the edges the full search chose.
std::vector<Point3d> fullSearchRoute(Shape& shape, int start, int target, bool byTime) {
    RouteGraph q(shape.graph);
    q.unbounded = true;
    q.byTime = byTime ? 1 : 0;
    q.init(start, target);
    q.expand(start, target);
    std::vector<Point3d> out;
    // With no route, or a route to itself, an empty list is returned; the grid test expects
    // `route` to give null in those cases.
    if (start == target || !q.data.nodes[target].visited) return out;
    std::vector<int> nodes;
    // The walk goes from the target back to the node whose `previous` is -1, inserting each node
    // at the front so that the list runs from start to target.
    for (int j = target; j != -1; j = q.data.nodes[j].previous) nodes.insert(nodes.begin(), j);
    for (size_t k = 0; k + 1 < nodes.size(); ++k) {
        const Spline* s = shape.routeEdgeSplines[q.viaEdge(nodes[k + 1])];
        std::vector<Point3d> pts;
        for (const Knot* kn : s->knots) pts.push_back(kn->point);
        // A spline stored in the other direction has its points reversed, so the route always runs
        // away from the current node.
        if (s->firstJunction() != shape.junctions[nodes[k]]) pts = std::vector<Point3d>(pts.rbegin(), pts.rend());
        // Each later spline drops its first point, which is the junction already added: splines of
        // 3 and 2 knots give 3 + 1 = 4 points.
        out.insert(out.end(), pts.begin() + (out.empty() ? 0 : 1), pts.end());
    }
    return out;
}

TEST(RouteSearchEquivalence, GridNetworksGiveTheSameRouteSplines) {
    std::mt19937 rng(77);
    for (int round = 0; round < 5; ++round) {
        const int n = 4 + round;
        // The last two rounds move every grid point by up to 0.3, so lengths stop being whole
        // numbers.
        const bool jitter = round >= 3;
        std::uniform_real_distribution<double> shift(-0.3, 0.3);
        std::vector<Point3d> at(n * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                at[y * n + x] = Point3d(x + (jitter ? shift(rng) : 0.0), y + (jitter ? shift(rng) : 0.0), 0.0);
        Shape shape;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const int i = y * n + x;
                // Each point links to its right and lower neighbours; on the last column or row
                // the missing neighbour becomes -1 and is skipped.
                for (int j : {x + 1 < n ? i + 1 : -1, y + 1 < n ? i + n : -1}) {
                    if (j < 0) continue;
                    // Whole speeds, some of them zero (a free edge by time).
                    const double speed = double(rng() % 3);
                    shape.addSpline(line({at[i], at[j]}, speed));
                    if (rng() % 4 == 0) {
                        // A mirrored pair of detours of equal length beside the link.
                        const Point3d side = Point3d(at[j].y - at[i].y, at[i].x - at[j].x, 0.0) * 0.5;
                        const Point3d mid = (at[i] + at[j]) / 2.0;
                        shape.addSpline(line({at[i], mid + side, at[j]}, speed));
                        shape.addSpline(line({at[j], mid - side, at[i]}, speed));
                    }
                    if (rng() % 5 == 0) shape.addSpline(line({at[j], at[i]}, speed));  // parallel, reversed
                }
            }
        }
        auto* ring = line({at[0], at[1], at[n]}, 1.0);
        ring->closed = true;  // never an edge
        shape.addSpline(ring);
        shape.buildRouteGraph(false, 1e-6);
        const int nodes = shape.junctionCount();
        for (bool byTime : {false, true}) {
            // Starts step by 4 and targets by 3, so only a sample of pairs is checked.
            for (int start = 0; start < nodes; start += 4) {
                for (int target = 0; target < nodes; target += 3) {
                    expectSameTables(shape.graph, byTime, start, target, "grid");
                    if (HasFatalFailure()) return;
                    const std::vector<Point3d> expected = fullSearchRoute(shape, start, target, byTime);
                    std::unique_ptr<Spline> r(shape.route(start, target, byTime));
                    if (expected.empty()) {
                        EXPECT_EQ(r, nullptr);
                        continue;
                    }
                    ASSERT_TRUE(r) << start << " " << target;
                    ASSERT_EQ(r->knots.size(), int(expected.size())) << start << " " << target;
                    for (int k = 0; k < r->knots.size(); ++k) {
                        const Point3d& p = r->knots[k]->point;
                        // The route spline must repeat the full search's points bit for bit; with
                        // parallel or mirrored splines, a different edge choice would move a
                        // detour's middle knot.
                        EXPECT_TRUE(sameBits(p.x, expected[k].x) && sameBits(p.y, expected[k].y) &&
                                    sameBits(p.z, expected[k].z))
                            << start << " " << target << " knot " << k << " " << p.x << "," << p.y << " vs "
                            << expected[k].x << "," << expected[k].y;
                    }
                }
            }
        }
    }
}

}  // namespace
