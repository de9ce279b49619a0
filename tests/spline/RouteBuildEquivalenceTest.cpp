// The route network built through the grid of spline ends must be the one
// the plain build makes (every spline attached in turn with
// Spline::attachToShape, which scans every spline and every junction): the
// same junctions at the same positions listing the same splines in the same
// order, the same end links and flags.  And Shape::route must return, knot
// for knot, the spline the plain result step built from the same search.
#include <gtest/gtest.h>

#include <QSet>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(const Point3d& a, const Point3d& b) {
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

void plainBuild(Shape& shape, double tolerance, bool flat) {
    shape.clearJunctions();
    for (Spline* s : shape) {
        if (!s) continue;
        s->setFirstJunction(nullptr);
        s->setLastJunction(nullptr);
    }
    for (Spline* s : shape)
        if (s) s->attachToShape(&shape, tolerance, flat);
}

// Everything the build leaves, by list positions and junction indices.
struct Snapshot {
    std::vector<Point3d> positions;
    std::vector<std::vector<int>> lists;
    std::vector<int> first, last, flags;
    std::vector<bool> owned;
};

Snapshot snapshot(const Shape& shape) {
    Snapshot r;
    auto indexOf = [&](const Spline* s) { return int(shape.indexOf(const_cast<Spline*>(s))); };
    for (const Shape* j : shape.junctions) {
        r.positions.push_back(j->position);
        std::vector<int> l;
        for (const Spline* s : *j) l.push_back(indexOf(s));
        r.lists.push_back(l);
    }
    for (const Spline* s : shape) {
        if (!s) {
            r.first.push_back(-2);
            r.last.push_back(-2);
            r.flags.push_back(0);
            r.owned.push_back(false);
            continue;
        }
        r.first.push_back(shape.junctions.indexOf(s->firstJunction()));
        r.last.push_back(shape.junctions.indexOf(s->lastJunction()));
        r.flags.push_back(s->flags.value());
        r.owned.push_back(s->shape() == &shape);
    }
    return r;
}

void expectSame(const Snapshot& a, const Snapshot& b, const char* what) {
    ASSERT_EQ(a.positions.size(), b.positions.size()) << what;
    for (size_t j = 0; j < a.positions.size(); ++j) {
        EXPECT_TRUE(sameBits(a.positions[j], b.positions[j])) << what << " junction " << j;
        EXPECT_EQ(a.lists[j], b.lists[j]) << what << " junction " << j;
    }
    EXPECT_EQ(a.first, b.first) << what;
    EXPECT_EQ(a.last, b.last) << what;
    EXPECT_EQ(a.flags, b.flags) << what;
    EXPECT_EQ(a.owned, b.owned) << what;
}

// A network whose ends fall on a coarse lattice, many of them moved by a
// fraction of the tolerance (just inside, just outside, exactly at it), with
// closed, one-knot and empty splines, heights that differ, null entries and
// a spline listed twice.
struct Recipe {
    double tolerance;
    double spread;  // lattice step
    unsigned seed;
};

void fill(Shape& shape, const Recipe& r, std::vector<Spline*>& loose) {
    std::mt19937 rng(r.seed);
    std::uniform_int_distribution<int> cell(0, 6), pick(0, 99);
    const double tol = std::isfinite(r.tolerance) && r.tolerance > 0 ? r.tolerance : 0.001;
    const double nudges[] = {0.0, 0.0, 0.0, 0.5 * tol, -0.9 * tol, tol, -tol, 1.1 * tol, 0.95 * tol, -0.45 * tol};
    // Lattice points off any cell boundary: each at its own fraction of the step.
    std::uniform_real_distribution<double> fraction(0.0, 0.5);
    double offset[7][7][2];
    for (auto& row : offset)
        for (auto& o : row) o[0] = fraction(rng) * r.spread, o[1] = fraction(rng) * r.spread;
    auto end = [&]() {
        const int cx = cell(rng), cy = cell(rng);
        Point3d p(cx * r.spread + offset[cx][cy][0], cy * r.spread + offset[cx][cy][1], 0.0);
        p.x += nudges[pick(rng) % 10];
        p.y += nudges[pick(rng) % 10];
        if (pick(rng) < 20) p.z = nudges[pick(rng) % 10] * 3.0;
        return p;
    };
    for (int i = 0; i < 60; ++i) {
        auto* s = new Spline;
        const int kind = pick(rng);
        const int knots = kind < 5 ? 1 : (kind < 8 ? 0 : 2 + pick(rng) % 3);
        const Point3d a = end(), b = end();
        for (int k = 0; k < knots; ++k) {
            const Point3d p = k == 0 ? a : (k == knots - 1 ? b : (a + b) / 2.0 + Point3d(0.3, 0.7, 0.0));
            s->knots.append(new Knot(p, p, p, KnotType::Corner));
        }
        s->closed = kind >= 8 && kind < 14;
        s->flags.set(pick(rng) % 2 ? 16 : 128, true);
        shape.append(s);  // unchecked: one-knot and empty splines too
        if (kind == 99) shape.append(nullptr);
    }
    // The same spline twice in the list; taken out again before the Shape goes.
    shape.append(shape.at(3));
    loose.push_back(shape.at(3));
}

void releaseDuplicates(Shape& shape, const std::vector<Spline*>& loose) {
    for (size_t i = 0; i < loose.size(); ++i) shape.removeLast();
}

}  // namespace

TEST(RouteBuildEquivalence, GridOfEndsGivesThePlainJunctions) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Recipe recipes[] = {
        {0.001, 1.0, 1},  {0.001, 0.0015, 2}, {0.5, 1.0, 3},  {0.5, 0.6, 4},      {1e-9, 1e-9, 5},
        {0.0, 1.0, 6},    {-1.0, 1.0, 7},     {nan, 1.0, 8},  {inf, 1.0, 9},      {0.001, 1e17, 10},
        {2.0, 3.0, 11},   {1e-300, 1.0, 12},  {0.01, 7e15, 13}, {1e300, 1e300, 14},
    };
    for (const Recipe& r : recipes) {
        for (bool flat : {false, true}) {
            Shape plain, fast;
            std::vector<Spline*> loosePlain, looseFast;
            fill(plain, r, loosePlain);
            fill(fast, r, looseFast);
            plainBuild(plain, r.tolerance, flat);
            fast.buildJunctions(r.tolerance, flat);
            const std::string what = "tolerance " + std::to_string(r.tolerance) + " seed " + std::to_string(r.seed) +
                                     (flat ? " flat" : "");
            expectSame(snapshot(plain), snapshot(fast), what.c_str());
            releaseDuplicates(plain, loosePlain);
            releaseDuplicates(fast, looseFast);
        }
    }
}

TEST(RouteBuildEquivalence, PointsThatCannotBePlacedInCells) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Point3d> ends = {{nan, 0, 0}, {0, 0, 0},         {inf, 1, 0}, {inf, 1, 0},
                                       {1e300, 0, 0}, {1e300, 0, 0},   {0, -inf, 0}, {0.0005, 0, 0},
                                       {4e13, 4e13, 0}, {4e13, 4e13, 0}};
    for (double tol : {0.001, 1.0}) {
        Shape plain, fast;
        for (Shape* shape : {&plain, &fast}) {
            for (size_t i = 0; i + 1 < ends.size(); ++i) {
                auto* s = new Spline;
                s->knots.append(new Knot(ends[i], ends[i], ends[i], KnotType::Corner));
                s->knots.append(new Knot(ends[i + 1], ends[i + 1], ends[i + 1], KnotType::Corner));
                shape->append(s);
            }
        }
        plainBuild(plain, tol, false);
        fast.buildJunctions(tol, false);
        expectSame(snapshot(plain), snapshot(fast), "unplaceable");
    }
}

namespace {

Spline* line(const std::vector<Point3d>& pts, double speed, std::mt19937& rng) {
    std::uniform_real_distribution<double> handle(-0.2, 0.2);
    auto* s = new Spline;
    for (const Point3d& p : pts) {
        auto* k = new Knot(p, p + Point3d(handle(rng), handle(rng), 0), p + Point3d(handle(rng), handle(rng), 0),
                           KnotType::BezierCorner);
        k->speed = speed;
        k->flags.set(int(rng() % 8), true);
        s->insertKnot(k, -1);
    }
    s->updateLength();
    return s;
}

// The result step as the plain form wrote it: every spline of the Shape in a
// set, each edge's spline looked up there and appended, reversed copies for
// splines that run the other way.
Spline* plainRoute(Shape& shape, int start, int target, bool byTime) {
    RouteGraph q(shape.graph);
    q.byTime = byTime ? 1 : 0;
    q.init(start, target);
    q.expand(start, target);
    QVector<int> edges, nodes;
    for (int j = target; j != -1; j = q.data.nodes[j].previous) {
        nodes.prepend(j);
        if (j != start) edges.prepend(q.viaEdge(j));
    }
    if (nodes.size() < 2) return nullptr;
    const QSet<Spline*> own(shape.begin(), shape.end());
    auto result = std::make_unique<Spline>();
    result->flags.set(0x80000, shape.flags.test(0x80000));
    for (int k = 0; k < edges.size(); ++k) {
        Shape* a = shape.junctions[nodes[k]];
        Shape* b = shape.junctions[nodes[k + 1]];
        Spline* s = shape.routeEdgeSplines[edges[k]];
        if (!own.contains(s)) return nullptr;
        if (s->firstJunction() == a && s->lastJunction() == b) {
            result->appendKnots(*s, result->knots.isEmpty() ? 0 : 1);
        } else if (s->firstJunction() == b && s->lastJunction() == a) {
            Spline reversed(*s);
            reversed.setFirstJunction(s->firstJunction());
            reversed.setLastJunction(s->lastJunction());
            reversed.reverse();
            result->appendKnots(reversed, result->knots.isEmpty() ? 0 : 1);
        } else {
            return nullptr;
        }
    }
    if (result->knots.isEmpty()) return nullptr;
    return result.release();
}

void expectSameSpline(const Spline* a, const Spline* b, const std::string& what) {
    ASSERT_EQ(a == nullptr, b == nullptr) << what;
    if (!a) return;
    ASSERT_EQ(a->knots.size(), b->knots.size()) << what;
    EXPECT_EQ(a->flags.value(), b->flags.value()) << what;
    EXPECT_EQ(a->closed, b->closed) << what;
    EXPECT_TRUE(sameBits(a->length, b->length)) << what;
    for (int k = 0; k < a->knots.size(); ++k) {
        const Knot* x = a->knots[k];
        const Knot* y = b->knots[k];
        EXPECT_TRUE(sameBits(x->point, y->point) && sameBits(x->inVec, y->inVec) && sameBits(x->outVec, y->outVec))
            << what << " knot " << k;
        EXPECT_TRUE(sameBits(x->speed, y->speed) && sameBits(x->param, y->param)) << what << " knot " << k;
        EXPECT_EQ(x->type, y->type) << what << " knot " << k;
        EXPECT_EQ(x->flags.value(), y->flags.value()) << what << " knot " << k;
    }
}

}  // namespace

TEST(RouteBuildEquivalence, RouteSplinesAreThoseOfThePlainResultStep) {
    std::mt19937 rng(5);
    const int n = 9;
    std::vector<Point3d> at(n * n);
    std::uniform_real_distribution<double> shift(-0.2, 0.2);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) at[y * n + x] = Point3d(x + shift(rng), y + shift(rng), 0.0);
    Shape shape;
    shape.flags.set(0x80000, true);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int i = y * n + x;
            for (int j : {x + 1 < n ? i + 1 : -1, y + 1 < n ? i + n : -1}) {
                if (j < 0) continue;
                const double speed = double(1 + rng() % 4);
                // Half of the links run backwards: the route reverses them.
                if (rng() % 2)
                    shape.addSpline(line({at[i], (at[i] + at[j]) / 2.0 + Point3d(0.05, 0.05, 0), at[j]}, speed, rng));
                else
                    shape.addSpline(line({at[j], at[i]}, speed, rng));
            }
        }
    }
    shape.buildRouteGraph(false, 1e-6);
    const int nodes = shape.junctionCount();
    for (bool byTime : {false, true}) {
        for (int start = 0; start < nodes; start += 5) {
            for (int target = 0; target < nodes; target += 7) {
                std::unique_ptr<Spline> expected(plainRoute(shape, start, target, byTime));
                std::unique_ptr<Spline> got(shape.route(start, target, byTime));
                expectSameSpline(expected.get(), got.get(),
                                 std::to_string(start) + " -> " + std::to_string(target));
                if (HasFatalFailure()) return;
            }
        }
    }
    // A spline of the route taken out of the Shape after the build: both
    // give up, and the reversals made before they do rename the same
    // junctions.
    const int target = nodes - 1;
    RouteGraph q(shape.graph);
    q.init(0, target);
    q.expand(0, target);
    ASSERT_GE(q.viaEdge(target), 0);
    Spline* taken = shape.routeEdgeSplines[q.viaEdge(target)];
    shape.removeAll(taken);
    auto names = [&shape]() {
        QStringList out;
        for (Shape* j : shape.junctions) {
            out << j->name;
            j->name = QStringLiteral("Shape");
        }
        return out;
    };
    names();
    std::unique_ptr<Spline> expected(plainRoute(shape, 0, target, false));
    const QStringList namesPlain = names();
    std::unique_ptr<Spline> got(shape.route(0, target, false));
    EXPECT_EQ(expected, nullptr);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(namesPlain, names());
    EXPECT_TRUE(namesPlain.contains(QStringLiteral("First Junction")));
    delete taken;
}

TEST(RouteBuildEquivalence, MetricChosenAfterTheTableIsMade) {
    // The weights gathered when the table is made follow a metric changed
    // before the search: the table is that of the full walk by time.
    std::mt19937 rng(21);
    std::vector<RouteEdge> edges;
    for (int e = 0; e < 60; ++e)
        edges.emplace_back(int(rng() % 20), int(rng() % 20), 0.1 * double(rng() % 9), 0.25 * double(rng() % 5));
    RouteGraphData d;
    d.nodeCount = 20;
    d.edgeCount = int(edges.size());
    d.edges = edges.data();
    for (int start = 0; start < 20; start += 3) {
        RouteGraph full(d), bounded(d);
        full.unbounded = true;
        full.byTime = 1;
        full.init(start, 19);
        full.expand(start, 19);
        bounded.byTime = 0;
        bounded.init(start, 19);
        bounded.byTime = 1;
        bounded.expand(start, 19);
        for (int i = 0; i < d.nodeCount; ++i) {
            EXPECT_EQ(full.data.nodes[i].visited, bounded.data.nodes[i].visited) << start << " " << i;
            EXPECT_TRUE(sameBits(full.data.nodes[i].distance, bounded.data.nodes[i].distance)) << start << " " << i;
            EXPECT_EQ(full.data.nodes[i].previous, bounded.data.nodes[i].previous) << start << " " << i;
            EXPECT_EQ(full.viaEdge(i), bounded.viaEdge(i)) << start << " " << i;
        }
    }
}
