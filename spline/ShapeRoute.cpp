// Route network of a Shape: junctions where spline ends meet, one edge per
// open spline, the cheapest route between two junctions as a new spline, and
// the greedy chaining of splines toward a target.
#include <QHash>
#include <QSet>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// A junction lists a spline without owning it or taking over its owner link.
void listIn(Shape* junction, Spline* s) {
    if (!junction || !s || s->count() <= 1) return;
    if (!junction->QList<Spline*>::contains(s)) junction->append(s);
}

// Index of j in the Shape's junctions, -1 when absent.
int junctionIndex(const Shape& shape, const Shape* j) {
    if (!j) return -1;
    return shape.junctions.indexOf(const_cast<Shape*>(j));
}

const double kFarAway = 10000000.0;

std::uint64_t bitsOf(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

double fromBits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// The largest cost c >= 0 with c + w <= limit in floating point, -1 when even
// 0 + w exceeds limit.  For costs >= 0 the bit patterns run in the order of
// the values, so the search steps through them as integers.
double largestBefore(double limit, double w) {
    if (!(w <= limit)) return -1.0;
    const std::uint64_t top = bitsOf(limit);
    auto fits = [&](std::uint64_t b) { return fromBits(b) + w <= limit; };
    double guess = limit - w;
    if (!(guess > 0.0)) guess = 0.0;  // also turns -0 into +0
    std::uint64_t lo = 0, hi = top + 1;  // fits(lo); hi does not fit or lies past top
    const std::uint64_t g = bitsOf(guess);
    if (fits(g)) {
        lo = g;
        for (std::uint64_t step = 1;; step *= 2) {
            if (top - lo < step) break;
            if (!fits(lo + step)) {
                hi = lo + step;
                break;
            }
            lo += step;
        }
    } else {
        hi = g;
        for (std::uint64_t step = 1;; step *= 2) {
            if (hi < step) {
                lo = 0;
                break;
            }
            if (fits(hi - step)) {
                lo = hi - step;
                break;
            }
            hi -= step;
        }
    }
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid;
    }
    return fromBits(lo);
}

}  // namespace

// ---- junction links of a spline ------------------------------------------------------

int Spline::attachToShape(Shape* owner, double tol, bool flat) {
    m_shape = owner;
    flags.remove(16 | 128);
    if (closed) return flags.set(16, true);
    if (!owner || knots.isEmpty()) return owner ? owner->size() : 0;
    const Point3d first = firstPoint();
    const Point3d last = lastPoint();
    m_firstJunction = owner->findOrAddJunction(this, first, flat, tol);
    m_lastJunction = owner->findOrAddJunction(this, last, flat, tol);
    for (Spline* s : *owner) {
        if (!s || s == this || s->knots.isEmpty()) continue;
        const Point3d& sf = s->firstPoint();
        const Point3d& sl = s->lastPoint();
        if (sf.isEqual(first, tol, flat) || sl.isEqual(first, tol, flat)) listIn(m_firstJunction, s);
        if (sf.isEqual(last, tol, flat) || sl.isEqual(last, tol, flat)) listIn(m_lastJunction, s);
    }
    return owner->size();
}

bool Spline::appendJunctionEdge(Shape* from, Shape* to) {
    if (!from || !to) return false;
    for (Spline* s : *from) {
        if (!s) continue;
        const bool forward = s->firstJunction() == from && s->lastJunction() == to;
        const bool backward = s->firstJunction() == to && s->lastJunction() == from;
        if (!forward && !backward) continue;
        if (forward) {
            appendKnots(*s, knots.isEmpty() ? 0 : 1);
        } else {
            // The copy goes when the knots are taken; reversing it renames
            // the shared junctions as reversing the spline itself would.
            Spline reversed(*s);
            reversed.setFirstJunction(s->firstJunction());
            reversed.setLastJunction(s->lastJunction());
            reversed.reverse();
            appendKnots(reversed, knots.isEmpty() ? 0 : 1);
        }
        return true;
    }
    return false;
}

Shape* Spline::chooseEndJunction(const Point3d& p, bool flat) {
    if (knots.isEmpty() || !m_firstJunction || !m_lastJunction) return nullptr;
    const double d1 = (p - firstPoint()).length(flat);
    const double d2 = (p - lastPoint()).length(flat);
    auto unusable = [](const Shape* j) { return j->flags.test(16) || j->size() < 2; };
    Shape* chosen = nullptr;
    if (d1 < d2)
        chosen = unusable(m_firstJunction) ? m_lastJunction : m_firstJunction;
    else
        chosen = unusable(m_lastJunction) ? m_firstJunction : m_lastJunction;
    chosen->flags.set(16, true);
    return chosen;
}

// ---- junctions and edges ---------------------------------------------------------------

int Shape::buildJunctions(double tolerance, bool flat) {
    clearJunctions();
    for (Spline* s : *this) {
        if (!s) continue;
        s->setFirstJunction(nullptr);
        s->setLastJunction(nullptr);
    }
    for (Spline* s : *this) {
        if (s) s->attachToShape(this, tolerance, flat);
    }
    return size();
}

Shape* Shape::findOrAddJunction(Spline* s, Point3d p, bool flat, double tolerance) {
    for (Shape* j : junctions) {
        if (j && j->QList<Spline*>::contains(s) && j->position.isEqual(p, tolerance, flat)) return j;
    }
    auto junction = std::make_unique<Shape>();
    listIn(junction.get(), s);
    junction->setPosition(p);
    junctions.append(junction.get());
    return junction.release();
}

Point3d Shape::junctionPosition(int i) const {
    if (i < 0 || i >= junctions.size() || !junctions[i]) return position;
    return junctions[i]->position;
}

int Shape::junctionCount() const { return junctions.size(); }

void Shape::buildRouteGraph(bool flat, double tolerance) {
    routeEdges.clear();
    routeEdgeSplines.clear();
    buildJunctions(tolerance, flat);
    // Junction indices by pointer: one look-up per spline end.
    QHash<const Shape*, int> index;
    index.reserve(junctions.size());
    for (int i = 0; i < junctions.size(); ++i) index.insert(junctions[i], i);
    for (Spline* s : *this) {
        if (!s) continue;
        s->setShape(this);
        const int a = index.value(s->firstJunction(), -1);
        const int b = index.value(s->lastJunction(), -1);
        if (a < 0 || b < 0) continue;
        const double mean = s->meanSpeed();
        const double len = s->updateLength();
        const double time = mean < 0.001 ? 0.0 : len / mean;
        routeEdges.append(RouteEdge(a, b, len, time));
        routeEdgeSplines.append(s);
    }
    graph = RouteGraphData();
    graph.nodeCount = junctions.size();
    graph.edgeCount = routeEdges.size();
    if (!routeEdges.isEmpty()) graph.edges = routeEdges.data();
}

// ---- search ----------------------------------------------------------------------------------

RouteGraph::~RouteGraph() { delete[] data.nodes; }

void RouteGraph::init(int s, int t) {
    delete[] data.nodes;
    data.nodes = nullptr;
    start = s;
    target = t;
    const int n = data.nodeCount;
    if (n <= 0) return;
    data.nodes = new RouteNode[n];
    m_via.fill(-1, n);
    // Adjacency in edge order: each node sees its edges in the order a scan
    // of the whole edge list would meet them, so ties resolve alike.
    m_adjStart.fill(0, n + 1);
    for (int i = 0; i < data.edgeCount; ++i) {
        const RouteEdge& e = data.edges[i];
        ++m_adjStart[e.from + 1];
        if (e.to != e.from) ++m_adjStart[e.to + 1];
    }
    for (int i = 0; i < n; ++i) m_adjStart[i + 1] += m_adjStart[i];
    m_adj.resize(2 * m_adjStart[n]);
    QVector<int> fill(m_adjStart.mid(0, n));
    for (int i = 0; i < data.edgeCount; ++i) {
        const RouteEdge& e = data.edges[i];
        int& f = fill[e.from];
        m_adj[2 * f] = i;
        m_adj[2 * f + 1] = e.to;
        ++f;
        if (e.to != e.from) {
            int& g = fill[e.to];
            m_adj[2 * g] = i;
            m_adj[2 * g + 1] = e.from;
            ++g;
        }
    }
    if (s >= 0 && s < n) data.nodes[s].visited = true;
    m_fresh = true;
}

bool RouteGraph::relax(int edge, int from, int to) {
    m_fresh = false;
    RouteNode& u = data.nodes[from];
    RouteNode& v = data.nodes[to];
    const RouteEdge& e = data.edges[edge];
    const double cost = u.distance + (byTime ? e.travelTime : e.length);
    if (!v.visited)
        v.visited = true;
    else if (!(v.distance > cost))
        return false;
    v.distance = cost;
    v.previous = from;
    m_via[to] = edge;
    return true;
}

bool RouteGraph::computeBounds(int s, int t) {
    const int n = data.nodeCount;
    auto weight = [&](int edge) { return byTime ? data.edges[edge].travelTime : data.edges[edge].length; };
    // Every sum must stay finite and no cost may fall below zero, or the
    // least costs below would not be those the walk settles on.
    double total = 0.0;
    for (int i = 0; i < data.edgeCount; ++i) {
        const double w = weight(i);
        if (!(w >= 0.0) || !std::isfinite(w)) return false;
        total += w;
    }
    if (!(total < 1e300)) return false;

    // Least costs from s, each sum formed as relax forms it; t is reached
    // but never left, as in the walk.
    using Entry = std::pair<double, int>;
    std::vector<double> least(n, 0.0);
    std::vector<char> reached(n, 0), done(n, 0);
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    reached[s] = 1;
    open.push(Entry(0.0, s));
    while (!open.empty()) {
        const int u = open.top().second;
        open.pop();
        if (done[u]) continue;
        done[u] = 1;
        if (u == t) continue;
        for (int pos = m_adjStart[u]; pos < m_adjStart[u + 1]; ++pos) {
            const int v = m_adj[2 * pos + 1];
            const double cost = least[u] + weight(m_adj[2 * pos]);
            if (!reached[v] || cost < least[v]) {
                reached[v] = 1;
                least[v] = cost;
                open.push(Entry(cost, v));
            }
        }
    }

    // A cost c at node x can still end at a least cost when c is the least
    // cost of x, or when c + w can for some edge x -> y.  Sums round, so a
    // cost just above the least one may round onto a least cost further
    // on; the bound keeps the dearest such c.  Each step only lowers the
    // bound, so the dearest bound is final first (a Dijkstra on the maximum).
    m_bound.fill(-1.0, n);
    std::priority_queue<Entry> dear;
    for (int i = 0; i < n; ++i) {
        if (!reached[i]) continue;
        m_bound[i] = least[i];
        dear.push(Entry(least[i], i));
    }
    std::fill(done.begin(), done.end(), 0);
    while (!dear.empty()) {
        const int y = dear.top().second;
        dear.pop();
        if (done[y]) continue;
        done[y] = 1;
        for (int pos = m_adjStart[y]; pos < m_adjStart[y + 1]; ++pos) {
            const int x = m_adj[2 * pos + 1];
            if (x == t || !reached[x] || done[x]) continue;
            const double c = largestBefore(m_bound[y], weight(m_adj[2 * pos]));
            if (c > m_bound[x]) {
                m_bound[x] = c;
                dear.push(Entry(c, x));
            }
        }
    }
    return true;
}

void RouteGraph::expand(int node, int t) {
    // Depth first, each improved node expanded at once before the next edge
    // of its parent; an explicit stack in place of recursion, as the path can
    // be as long as the network.
    if (!data.nodes || node < 0 || node >= data.nodeCount || node == t) return;
    // From a fresh table the walk may skip every improvement whose cost is
    // above its node's bound: nothing below it can reach a least cost, and
    // the costs it leaves behind are dearer than any a later kept step
    // brings, so they never turn a kept step away.  The kept steps are then
    // those of the full walk in the same order, and with them the edge by
    // which each node last improves.
    const bool bounded = !unbounded && m_fresh && node == start && computeBounds(node, t);
    m_fresh = false;
    struct Frame {
        int node;
        int next;  // position in the adjacency of node
    };
    QVector<Frame> stack;
    stack.append(Frame{node, m_adjStart[node]});
    while (!stack.isEmpty()) {
        const int u = stack.last().node;
        const int pos = stack.last().next;
        if (pos >= m_adjStart[u + 1]) {
            stack.removeLast();
            continue;
        }
        stack.last().next = pos + 1;
        const int edge = m_adj[2 * pos];
        const int v = m_adj[2 * pos + 1];
        if (bounded) {
            const RouteEdge& e = data.edges[edge];
            const double cost = data.nodes[u].distance + (byTime ? e.travelTime : e.length);
            if (!(cost <= m_bound[v])) continue;
        }
        if (relax(edge, u, v) && v != t) stack.append(Frame{v, m_adjStart[v]});
    }
}

int RouteGraph::viaEdge(int node) const {
    if (node < 0 || node >= m_via.size()) return -1;
    return m_via[node];
}

Spline* Shape::route(int start, int target, bool byTime) {
    if (start < 0 || start >= graph.nodeCount || target < 0 || target >= graph.nodeCount) return nullptr;
    // A network left behind by changed splines is not searched.
    if (graph.nodeCount != junctions.size() || graph.edgeCount != routeEdges.size() ||
        routeEdgeSplines.size() != routeEdges.size() || (graph.edgeCount > 0 && graph.edges != routeEdges.data()))
        return nullptr;
    RouteGraph q(graph);
    q.byTime = byTime ? 1 : 0;
    q.init(start, target);
    q.expand(start, target);

    // The edges the search took, from the target back to the start.
    QVector<int> edges;
    QVector<int> nodes;
    for (int j = target; j != -1; j = q.data.nodes[j].previous) {
        nodes.prepend(j);
        if (j != start) edges.prepend(q.viaEdge(j));
        if (nodes.size() > graph.nodeCount) return nullptr;  // never on a sound table
    }
    if (nodes.size() < 2) return nullptr;

    const QSet<Spline*> own(QList<Spline*>::begin(), QList<Spline*>::end());
    auto result = std::make_unique<Spline>();
    result->flags.set(0x80000, flags.test(0x80000));
    for (int k = 0; k < edges.size(); ++k) {
        const int e = edges[k];
        Shape* a = junctions[nodes[k]];
        Shape* b = junctions[nodes[k + 1]];
        Spline* s = (e >= 0 && e < routeEdgeSplines.size()) ? routeEdgeSplines[e] : nullptr;
        // The spline must still be one of this Shape's and link a and b.
        if (!s || !own.contains(s)) return nullptr;
        const bool forward = s->firstJunction() == a && s->lastJunction() == b;
        const bool backward = s->firstJunction() == b && s->lastJunction() == a;
        if (forward) {
            result->appendKnots(*s, result->knots.isEmpty() ? 0 : 1);
        } else if (backward) {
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

Spline* Shape::routeBetween(Point3d a, Point3d b, bool byTime, bool flat) {
    double ta = 0.0, tb = 0.0;
    Spline* sa = closestSpline(a, ta, flat);
    Spline* sb = closestSpline(b, tb, flat);
    if (!sa || !sb) return nullptr;
    sa->flags.remove(16);
    sb->flags.remove(16);
    const Shape* ja = ta < 0.5 ? sa->firstJunction() : sa->lastJunction();
    const Shape* jb = tb < 0.5 ? sb->firstJunction() : sb->lastJunction();
    const int ia = junctionIndex(*this, ja);
    const int ib = junctionIndex(*this, jb);
    if (ia < 0 || ib < 0) return nullptr;
    return route(ia, ib, byTime);
}

Spline* Shape::closestSpline(Point3d p, double& t, bool flat) {
    double best = kFarAway;
    Spline* result = nullptr;
    for (Spline* s : *this) {
        if (!s || s->flags.test(16)) continue;
        double distance = 0.0;
        int segment = -1;
        const double param = s->closestPoint(p, &distance, &segment, nullptr, flat, nullptr);
        if (segment >= 0 && best > distance) {
            t = param;
            best = distance;
            result = s;
        }
    }
    return result;
}

Spline* Shape::takeNearestEnd(Point3d p, bool flat) {
    double best = kFarAway;
    Spline* result = nullptr;
    bool atLast = false;
    for (Spline* s : *this) {
        if (!s || s->flags.test(16) || s->knots.isEmpty()) continue;
        const double d1 = (p - s->firstPoint()).length(flat);
        const double d2 = (p - s->lastPoint()).length(flat);
        if (d1 < best) {
            atLast = false;
            best = d1;
            result = s;
        }
        if (d2 < best) {
            atLast = true;
            best = d2;
            result = s;
        }
    }
    if (result) {
        result->flags.set(16, true);
        if (atLast) result->reverse();
    }
    return result;
}

bool Shape::chainTo(Point3d p, Spline* target) {
    // Each pass takes one untaken spline or returns; a failed branch is
    // dropped from the chain again and the next pass tries another.
    for (;;) {
        if (isEmpty()) return false;
        Spline* L = last();
        if (L == target) return true;
        if (!L || L->knots.isEmpty() || !L->firstJunction() || !L->lastJunction()) return false;
        Shape* J = L->chooseEndJunction(p, false);
        if (!J) return false;
        Spline* N = J->takeNearestEnd(p, false);
        if (!N) return false;
        // The chain lists the spline; its owner stays the Shape that holds it.
        append(N);
        if (chainTo(p, target)) return true;
        removeLast();
    }
}
