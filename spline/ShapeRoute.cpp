// Route network of a Shape: junctions where spline ends meet, one edge per
// open spline, the cheapest route between two junctions as a new spline, and
// the greedy chaining of splines toward a target.
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <unordered_map>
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

// Points sorted into square cells of the XY plane, for the question "which
// points lie within the tolerance of p" asked once per spline end.  A point
// q within the tolerance has |q.x - p.x| < tolerance as the comparison rounds
// it, so p.x - tolerance < q.x < p.x + tolerance exactly; the rounding of
// the cell arithmetic is monotonic, so q's cell lies in the range of cells of
// those bounds.  The candidates are then put to the caller's own exact test.
class PointGrid {
public:
    explicit PointGrid(double tolerance) : m_tol(tolerance), m_cell(4.0 * tolerance) {
        m_usable = tolerance > 0.0 && std::isfinite(m_cell) && m_cell > 0.0;
    }

    bool usable() const { return m_usable; }
    void reserve(int n) { m_entries.reserve(n); }

    void add(const Point3d& p, int id) {
        std::int64_t cx, cy;
        if (m_usable && cellOf(p, cx, cy))
            m_entries.push_back(Entry{cx, cy, id});
        else
            m_aside.push_back(id);
    }

    // Ready for queries once every point is in.
    void finish() {
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.cx != b.cx ? a.cx < b.cx : (a.cy != b.cy ? a.cy < b.cy : a.id < b.id);
        });
        m_cells.reserve(m_entries.size());
        for (int i = 0; i < int(m_entries.size());) {
            int j = i + 1;
            while (j < int(m_entries.size()) && m_entries[j].cx == m_entries[i].cx && m_entries[j].cy == m_entries[i].cy)
                ++j;
            m_cells.emplace(Key{m_entries[i].cx, m_entries[i].cy}, std::make_pair(i, j));
            i = j;
        }
    }

    // Appends the ids of every point that may lie within the tolerance of p
    // (more when p cannot be placed: then every id).
    void near(const Point3d& p, std::vector<int>& out) const {
        std::int64_t x0, y0, x1, y1;
        if (!m_usable || !cellRange(p, x0, y0, x1, y1)) {
            for (const Entry& e : m_entries) out.push_back(e.id);
            out.insert(out.end(), m_aside.begin(), m_aside.end());
            return;
        }
        out.insert(out.end(), m_aside.begin(), m_aside.end());
        for (std::int64_t x = x0; x <= x1; ++x) {
            for (std::int64_t y = y0; y <= y1; ++y) {
                const auto it = m_cells.find(Key{x, y});
                if (it == m_cells.end()) continue;
                for (int i = it->second.first; i < it->second.second; ++i) out.push_back(m_entries[i].id);
            }
        }
    }

private:
    struct Entry {
        std::int64_t cx, cy;
        int id;
    };
    struct Key {
        std::int64_t cx, cy;
        bool operator==(const Key& o) const { return cx == o.cx && cy == o.cy; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::uint64_t>()(std::uint64_t(k.cx) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(k.cy));
        }
    };

    // Cells far out (or of coordinates that are not finite) are not placed.
    static bool toCell(double v, std::int64_t& c) {
        const double f = std::floor(v);
        if (!(std::fabs(f) < 4.0e15)) return false;
        c = std::int64_t(f);
        return true;
    }
    bool cellOf(const Point3d& p, std::int64_t& cx, std::int64_t& cy) const {
        return toCell(p.x / m_cell, cx) && toCell(p.y / m_cell, cy);
    }
    bool cellRange(const Point3d& p, std::int64_t& x0, std::int64_t& y0, std::int64_t& x1, std::int64_t& y1) const {
        return toCell((p.x - m_tol) / m_cell, x0) && toCell((p.x + m_tol) / m_cell, x1) &&
               toCell((p.y - m_tol) / m_cell, y0) && toCell((p.y + m_tol) / m_cell, y1);
    }

    double m_tol, m_cell;
    bool m_usable = false;
    std::vector<Entry> m_entries;
    std::vector<int> m_aside;
    std::unordered_map<Key, std::pair<int, int>, KeyHash> m_cells;
};

// Whether every spline of path (none null) is in list: one pass over the
// list with a small open-addressed table of the path's splines.
bool listsAll(const QList<Spline*>& list, const std::vector<const Spline*>& path) {
    if (path.empty()) return true;
    std::size_t size = 16;
    while (size < 4 * path.size()) size *= 2;
    std::vector<const Spline*> table(size, nullptr);
    auto slotOf = [size](const Spline* s) { return (std::uintptr_t(s) >> 4) * 0x9E3779B97F4A7C15ull >> 7 & (size - 1); };
    int missing = 0;
    for (const Spline* s : path) {
        if (!s) return false;
        std::size_t i = slotOf(s);
        while (table[i] && table[i] != s) i = (i + 1) & (size - 1);
        if (!table[i]) {
            table[i] = s;
            ++missing;
        }
    }
    std::vector<char> seen(size, 0);
    for (const Spline* s : list) {
        std::size_t i = slotOf(s);
        while (table[i] && table[i] != s) i = (i + 1) & (size - 1);
        if (table[i] && !seen[i]) {
            seen[i] = 1;
            if (--missing == 0) return true;
        }
    }
    return false;
}

// A four-way heap of node indices on a cost table (least cost first), which
// can lower a queued node's key in place.
class MinHeap {
public:
    MinHeap(int n, const double* key) : m_key(key), m_pos(n, -1) { m_heap.reserve(n); }
    bool empty() const { return m_heap.empty(); }
    void push(int v) {
        m_pos[v] = int(m_heap.size());
        m_heap.push_back(v);
        up(int(m_heap.size()) - 1);
    }
    void lower(int v) { up(m_pos[v]); }
    int pop() {
        const int top = m_heap.front();
        const int last = m_heap.back();
        m_heap.pop_back();
        m_pos[top] = -1;
        if (!m_heap.empty()) {
            m_heap[0] = last;
            m_pos[last] = 0;
            down(0);
        }
        return top;
    }

private:
    void up(int i) {
        const int v = m_heap[i];
        const double k = m_key[v];
        while (i > 0) {
            const int parent = (i - 1) / 4;
            const int p = m_heap[parent];
            if (!(k < m_key[p])) break;
            m_heap[i] = p;
            m_pos[p] = i;
            i = parent;
        }
        m_heap[i] = v;
        m_pos[v] = i;
    }
    void down(int i) {
        const int size = int(m_heap.size());
        const int v = m_heap[i];
        const double k = m_key[v];
        for (;;) {
            const int first = 4 * i + 1;
            if (first >= size) break;
            int best = first;
            double bestKey = m_key[m_heap[first]];
            const int end = std::min(first + 4, size);
            for (int c = first + 1; c < end; ++c) {
                const double ck = m_key[m_heap[c]];
                if (ck < bestKey) {
                    best = c;
                    bestKey = ck;
                }
            }
            if (!(bestKey < k)) break;
            m_heap[i] = m_heap[best];
            m_pos[m_heap[i]] = i;
            i = best;
        }
        m_heap[i] = v;
        m_pos[v] = i;
    }

    const double* m_key;
    std::vector<int> m_heap;
    std::vector<int> m_pos;
};

// Shape::buildJunctions in one pass over the splines: Spline::attachToShape
// and Shape::findOrAddJunction of every spline in list order, with the same
// tests in the same order, but the splines whose ends may touch found
// through a grid of the ends, and the junctions that list a spline
// remembered per spline.
class JunctionBuilder {
public:
    JunctionBuilder(Shape& shape, double tolerance, bool flat)
        : m_shape(shape), m_tol(tolerance), m_flat(flat), m_ends(tolerance) {
        const int n = shape.size();
        // A spline listed twice in the Shape is one spline: one slot.
        QHash<const Spline*, int> first;
        first.reserve(n);
        m_slot.assign(n, -1);
        m_end.assign(n, End());
        m_ends.reserve(2 * n);
        m_links.reserve(2 * n);
        for (int k = 0; k < n; ++k) {
            Spline* s = shape.at(k);
            if (!s) continue;
            m_slot[k] = *first.insert(s, first.value(s, k));
            if (s->knots.isEmpty()) continue;
            End& e = m_end[k];
            e.first = s->firstPoint();
            e.last = s->lastPoint();
            e.used = true;
            e.listable = s->count() > 1;
            m_ends.add(e.first, k);
            m_ends.add(e.last, k);
        }
        m_ends.finish();
        m_head.assign(n, -1);
    }

    // Spline::attachToShape of the spline at list position k.
    void attach(int k) {
        Spline* s = m_shape.at(k);
        s->setShape(&m_shape);
        s->flags.remove(16 | 128);
        if (s->closed) {
            s->flags.set(16, true);
            return;
        }
        if (!m_end[k].used) return;
        const Point3d first = m_end[k].first;
        const Point3d last = m_end[k].last;
        const int firstJunction = findOrAdd(k, first);
        const int lastJunction = findOrAdd(k, last);
        s->setFirstJunction(m_shape.junctions[firstJunction]);
        s->setLastJunction(m_shape.junctions[lastJunction]);
        m_near.clear();
        if (m_ends.usable()) {
            m_ends.near(first, m_near);
            m_ends.near(last, m_near);
            std::sort(m_near.begin(), m_near.end());
            m_near.erase(std::unique(m_near.begin(), m_near.end()), m_near.end());
        } else if (!(m_tol > 0.0)) {
            return;  // no two points are within such a tolerance
        } else {
            for (int o = 0; o < m_shape.size(); ++o) m_near.push_back(o);
        }
        for (int o : m_near) {
            const End& e = m_end[o];
            if (!e.used || m_slot[o] == m_slot[k]) continue;
            const Point3d& of = e.first;
            const Point3d& ol = e.last;
            if (of.isEqual(first, m_tol, m_flat) || ol.isEqual(first, m_tol, m_flat)) listIn(firstJunction, o);
            if (of.isEqual(last, m_tol, m_flat) || ol.isEqual(last, m_tol, m_flat)) listIn(lastJunction, o);
        }
    }

private:
    // Junctions are fresh: a spline is listed in one exactly when listIn
    // put it there.
    void listIn(int junction, int k) {
        if (!m_end[k].listable) return;
        const int slot = m_slot[k];
        for (int l = m_head[slot]; l >= 0; l = m_links[l].next)
            if (m_links[l].junction == junction) return;
        m_shape.junctions[junction]->append(m_shape.at(k));
        m_links.push_back(Link{junction, m_head[slot]});
        m_head[slot] = int(m_links.size()) - 1;
    }

    // Shape::findOrAddJunction: the first junction listing the spline at p,
    // else a new one.
    int findOrAdd(int k, const Point3d& p) {
        int best = -1;
        for (int l = m_head[m_slot[k]]; l >= 0; l = m_links[l].next) {
            const int j = m_links[l].junction;
            if ((best < 0 || j < best) && m_shape.junctions[j]->position.isEqual(p, m_tol, m_flat)) best = j;
        }
        if (best >= 0) return best;
        auto junction = std::make_unique<Shape>();
        junction->setPosition(p);
        m_shape.junctions.append(junction.release());
        const int made = m_shape.junctions.size() - 1;
        listIn(made, k);
        return made;
    }

    struct Link {
        int junction;
        int next;
    };
    // The ends of a spline with knots, and whether a junction may list it.
    struct End {
        Point3d first, last;
        bool used = false;
        bool listable = false;
    };

    Shape& m_shape;
    double m_tol;
    bool m_flat;
    PointGrid m_ends;
    std::vector<int> m_slot;    // per list position, the spline's first position
    std::vector<End> m_end;     // per list position
    std::vector<int> m_head;    // per slot, its latest link
    std::vector<Link> m_links;  // the junctions listing each spline
    std::vector<int> m_near;
};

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
    JunctionBuilder builder(*this, tolerance, flat);
    for (int k = 0; k < size(); ++k) {
        if (at(k)) builder.attach(k);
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
    // With it, each entry's weight for the metric of the moment, and
    // whether those weights allow the bounds of computeBounds.
    const bool time = byTime != 0;
    m_adjStart.assign(n + 1, 0);
    double total = 0.0;
    bool usable = true;
    for (int i = 0; i < data.edgeCount; ++i) {
        const RouteEdge& e = data.edges[i];
        ++m_adjStart[e.from + 1];
        if (e.to != e.from) ++m_adjStart[e.to + 1];
        const double w = time ? e.travelTime : e.length;
        if (!(w >= 0.0) || !std::isfinite(w)) usable = false;
        total += w;
    }
    m_weightsUsable = usable && total < 1e300;
    for (int i = 0; i < n; ++i) m_adjStart[i + 1] += m_adjStart[i];
    m_adj.resize(2 * std::size_t(m_adjStart[n]));
    m_weight.resize(m_adjStart[n]);
    std::vector<int> fill(m_adjStart.begin(), m_adjStart.end() - 1);
    for (int i = 0; i < data.edgeCount; ++i) {
        const RouteEdge& e = data.edges[i];
        const double w = time ? e.travelTime : e.length;
        int& f = fill[e.from];
        m_adj[2 * f] = i;
        m_adj[2 * f + 1] = e.to;
        m_weight[f] = w;
        ++f;
        if (e.to != e.from) {
            int& g = fill[e.to];
            m_adj[2 * g] = i;
            m_adj[2 * g + 1] = e.from;
            m_weight[g] = w;
            ++g;
        }
    }
    m_weightTime = time;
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
    const RouteEdge* edges = data.edges;
    const bool time = byTime != 0;
    auto weight = [edges, time](int edge) { return time ? edges[edge].travelTime : edges[edge].length; };
    if (m_weightTime != time) {
        // The metric changed since init: the weights again.
        double total = 0.0;
        bool usable = true;
        for (int i = 0; i < data.edgeCount; ++i) {
            const double w = weight(i);
            if (!(w >= 0.0) || !std::isfinite(w)) usable = false;
            total += w;
        }
        m_weightsUsable = usable && total < 1e300;
        const int arcs = m_adjStart[n];
        for (int pos = 0; pos < arcs; ++pos) m_weight[pos] = weight(m_adj[2 * pos]);
        m_weightTime = time;
    }
    // Every sum must stay finite and no cost may fall below zero, or the
    // least costs below would not be those the walk settles on.
    if (!m_weightsUsable) return false;
    // The weight of each adjacency entry, read in order from here on.
    const double* arcWeight = m_weight.data();

    // Least costs from s, each sum formed as relax forms it; t is reached
    // but never left, as in the walk.  Whatever order equal costs settle
    // in, each least cost is the least of the rounded sums over all walks,
    // so it does not depend on that order.
    // The bounds below start at these costs, so they are kept in m_bound
    // from the start (-1 for nodes never reached).
    m_bound.assign(n, -1.0);
    double* bound = m_bound.data();
    enum : char { Unreached, Queued, Settled };
    std::vector<char> state(n, Unreached);
    std::vector<int> settled;  // in the order of rising least cost
    settled.reserve(n);
    MinHeap open(n, bound);
    bound[s] = 0.0;
    state[s] = Queued;
    open.push(s);
    while (!open.empty()) {
        const int u = open.pop();
        state[u] = Settled;
        settled.push_back(u);
        if (u == t) continue;
        const double base = bound[u];
        for (int pos = m_adjStart[u]; pos < m_adjStart[u + 1]; ++pos) {
            const int v = m_adj[2 * pos + 1];
            const char sv = state[v];
            if (sv == Settled) continue;  // its least cost is final and no dearer
            const double cost = base + arcWeight[pos];
            if (sv == Unreached) {
                state[v] = Queued;
                bound[v] = cost;
                open.push(v);
            } else if (cost < bound[v]) {
                bound[v] = cost;
                open.lower(v);
            }
        }
    }

    // A cost c at node x can still end at a least cost when c is the least
    // cost of x, or when c + w can for some edge x -> y.  Sums round, so a
    // cost just above the least one may round onto a least cost further
    // on; the bound keeps the dearest such c.  Each step only lowers the
    // bound, so the dearest bound is final first (a Dijkstra on the
    // maximum).  Bounds start at the least costs, whose order is that of
    // the settling read backwards; only the bounds raised above them need
    // a queue.  Every reached node is settled; from here on the states
    // mean: Settled, bound not final yet; Queued, raised (in dear);
    // Unreached, never reached or bound final.
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry> dear;
    int next = int(settled.size()) - 1;
    for (;;) {
        while (next >= 0 && state[settled[next]] != Settled) --next;
        while (!dear.empty() && state[dear.top().second] == Unreached) dear.pop();
        int y;
        if (!dear.empty() && (next < 0 || dear.top().first > bound[settled[next]])) {
            y = dear.top().second;
            dear.pop();
        } else if (next >= 0) {
            y = settled[next--];
        } else {
            break;
        }
        state[y] = Unreached;
        const double by = bound[y];
        for (int pos = m_adjStart[y]; pos < m_adjStart[y + 1]; ++pos) {
            const int x = m_adj[2 * pos + 1];
            if (x == t || state[x] == Unreached) continue;
            const double w = arcWeight[pos];
            // Only a cost above x's bound can raise it; the next one up
            // tells whether any does.
            if (!(fromBits(bitsOf(bound[x]) + 1) + w <= by)) continue;
            const double c = largestBefore(by, w);
            if (c > bound[x]) {
                bound[x] = c;
                state[x] = Queued;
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
    std::vector<Frame> stack;
    stack.reserve(64);
    stack.push_back(Frame{node, m_adjStart[node]});
    if (!bounded) {
        while (!stack.empty()) {
            const int u = stack.back().node;
            const int pos = stack.back().next;
            if (pos >= m_adjStart[u + 1]) {
                stack.pop_back();
                continue;
            }
            stack.back().next = pos + 1;
            const int v = m_adj[2 * pos + 1];
            if (relax(m_adj[2 * pos], u, v) && v != t) stack.push_back(Frame{v, m_adjStart[v]});
        }
        return;
    }
    // The same steps with relax written out, on the weights and bounds of
    // computeBounds.
    RouteNode* nodes = data.nodes;
    const double* bound = m_bound.data();
    const double* arcWeight = m_weight.data();
    int* via = m_via.data();
    while (!stack.empty()) {
        Frame& top = stack.back();
        const int u = top.node;
        const int pos = top.next;
        if (pos >= m_adjStart[u + 1]) {
            stack.pop_back();
            continue;
        }
        top.next = pos + 1;
        const int v = m_adj[2 * pos + 1];
        const double cost = nodes[u].distance + arcWeight[pos];
        if (!(cost <= bound[v])) continue;
        RouteNode& to = nodes[v];
        if (!to.visited)
            to.visited = true;
        else if (!(to.distance > cost))
            continue;
        to.distance = cost;
        to.previous = u;
        via[v] = m_adj[2 * pos];
        if (v != t) stack.push_back(Frame{v, m_adjStart[v]});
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
        nodes.append(j);
        if (j != start) edges.append(q.viaEdge(j));
        if (nodes.size() > graph.nodeCount) return nullptr;  // never on a sound table
    }
    if (nodes.size() < 2) return nullptr;
    std::reverse(nodes.begin(), nodes.end());
    std::reverse(edges.begin(), edges.end());

    // The splines must still be this Shape's.  Usually all of them are,
    // which one pass over the list shows; otherwise each is looked up in
    // turn, and the route is given up where the first is missing.
    std::vector<const Spline*> path;
    path.reserve(edges.size());
    for (int e : edges) path.push_back(e >= 0 && e < routeEdgeSplines.size() ? routeEdgeSplines[e] : nullptr);
    const bool lookUpEach = !listsAll(*this, path);
    QSet<Spline*> own;
    if (lookUpEach) own = QSet<Spline*>(QList<Spline*>::begin(), QList<Spline*>::end());
    auto result = std::make_unique<Spline>();
    result->flags.set(0x80000, flags.test(0x80000));
    for (int k = 0; k < edges.size(); ++k) {
        const int e = edges[k];
        Shape* a = junctions[nodes[k]];
        Shape* b = junctions[nodes[k + 1]];
        Spline* s = (e >= 0 && e < routeEdgeSplines.size()) ? routeEdgeSplines[e] : nullptr;
        // The spline must still be one of this Shape's and link a and b.
        if (!s || (lookUpEach && !own.contains(s))) return nullptr;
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
