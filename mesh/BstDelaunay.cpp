// Incremental Delaunay triangulation of the bst package: a frontier of edges
// whose right side is still open; each edge taken from it gets its mate, the
// point right of it whose circle through the edge's ends holds no other
// point right of it.
//
// Every decision is taken in the plane by the exact predicates: a point is a
// candidate when it lies strictly right of the edge, and it beats the best
// candidate so far when it lies inside the circle through the edge's ends
// and that candidate.  A point on that circle is decided by the perturbation
// of inCirclePerturbed, one fixed rule on the points' x-then-y order; the
// decisions are then those of a point set without four cocircular points, so
// the mate is unique, whatever order the candidates come in, and the
// triangles fit together into a triangulation of every point.  The plain
// search tests every point for every edge.  The indexed search buckets the
// points in a grid and tests only the points that can beat the best found so
// far: once a candidate is known, only the cells under the box of its circle
// (with a margin far above the rounding of that circle) remain.  Both
// searches therefore pick the same point.
//
// The indexed run names points by their place in the index and keeps the
// open edges in a heap in the tree's order, so a step allocates nothing but
// its triangle and touches memory near the sweep (the frontier advances
// along x); it takes the same edges in the same order as the tree-based run,
// which stays for traces (they print the tree) and for NaN coordinates.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mesh/BstAlgorithms.h"
#include "mesh/BstPredicates.h"

namespace {

bool rightOf(const bstEdge& e, const Point3d& q) { return bst::orient2d(e.org, e.dest, q) < 0; }

// q, right of e, makes a smaller circle with e's ends than best does (the
// triangle e.org, e.dest, best runs clockwise).
bool beats(const bstEdge& e, const Point3d& best, const Point3d& q) {
  return bst::inCirclePerturbed(e.dest, e.org, best, q) > 0;
}

// First edge of the triangulation: no point lies left of a -> b, nor between
// them on its line.
template <class Next>
const bstPoint* hullEnd(const bstPoint* a, const bstPoint* b, Next next) {
  for (const bstPoint* r = next(); r; r = next()) {
    const PointClass c = bst::classifyInPlane(*r, *a, *b);
    if (c == LEFT || c == BETWEEN) b = r;
  }
  return b;
}

// The closed edges.  The written form keeps them in a search tree ordered by
// compareEdges; the indexed run only asks whether an edge is there (DoneSet).
class DoneTree {
 public:
  RandomizedSearchTree<bstEdge*> tree{compareEdges};
  ~DoneTree() {
    for (bstEdge* e : m_owned) delete e;
  }
  bool holds(bstEdge& g) { return tree.find(&g) != nullptr; }
  void add(const bstEdge& e) {
    auto* copy = new bstEdge(e);
    if (tree.insert(copy))
      m_owned.push_back(copy);
    else
      delete copy;
  }

 private:
  std::vector<bstEdge*> m_owned;
};

// The closed edges of the indexed run, filed by the grid cell of their
// origin: the frontier advances through the plane, so the cells it asks
// about stay few and warm.  Equality is the tree's: x and y of both ends.
class MateIndex;

class DoneSet {
 public:
  explicit DoneSet(const MateIndex& index);
  bool holds(const bstEdge& g) const {
    for (int k = m_head[cellOf(g.org)]; k >= 0; k = m_keys[size_t(k)].next) {
      const Key& c = m_keys[size_t(k)];
      if (c.ox == g.org.x && c.oy == g.org.y && c.dx == g.dest.x && c.dy == g.dest.y) return true;
    }
    return false;
  }
  void add(const bstEdge& e) {
    if (holds(e)) return;
    int& head = m_head[cellOf(e.org)];
    m_keys.push_back(Key{e.org.x, e.org.y, e.dest.x, e.dest.y, head});
    head = int(m_keys.size() - 1);
  }

 private:
  // One array for all cells, each cell's keys chained from its head: no
  // allocation per cell.
  struct Key {
    double ox, oy, dx, dy;
    int next;
  };
  size_t cellOf(const Point3d& p) const;
  const MateIndex& m_index;
  std::vector<int> m_head;
  std::vector<Key> m_keys;
};

// The triangle e.org, e.dest, q is refused when its edge e.dest - q was
// closed already (in either direction).
template <class Done>
bool closedAlready(const bstEdge& e, const bstPoint& q, Done& done) {
  bstEdge g(e.dest, q);
  if (done.holds(g)) return true;
  g.reverse();
  return done.holds(g);
}

bool closedAlready(const bstEdge& e, const bstPoint& q, RandomizedSearchTree<bstEdge*>& done) {
  bstEdge g(e.dest, q);
  if (done.find(&g)) return true;
  g.reverse();
  return done.find(&g) != nullptr;
}

class MateIndex {
 public:
  explicit MateIndex(RandomizedSearchTree<bstPoint*>& points) {
    for (bstPoint* p = points.first(); p && (m_points.empty() || p != m_points.front()); p = points.next())
      m_points.push_back(p);
    const int n = int(m_points.size());
    if (n == 0) return;
    double x0 = m_points[0]->x, x1 = x0, y0 = m_points[0]->y, y1 = y0;
    m_scale = 0.0;
    for (const bstPoint* p : m_points) {
      x0 = std::min(x0, p->x);
      x1 = std::max(x1, p->x);
      y0 = std::min(y0, p->y);
      y1 = std::max(y1, p->y);
      m_scale = std::max(m_scale, std::max(std::fabs(p->x), std::fabs(p->y)));
      if (std::isnan(p->x) || std::isnan(p->y)) m_hasNaN = true;
    }
    const double w = x1 - x0, h = y1 - y0;
    m_x1 = x1;
    m_y1 = y1;
    // Points beyond any finite box: one cell, searched whole, never pruned.
    m_prune = std::isfinite(w) && std::isfinite(h) && std::isfinite(m_scale);
    if (!m_prune) {
      m_start.assign(2, 0);
      m_start[1] = n;
      m_items.resize(size_t(n));
      m_cellPoints.resize(size_t(n));
      for (int r = 0; r < n; ++r) {
        m_items[size_t(r)] = r;
        m_cellPoints[size_t(r)] = *m_points[r];
      }
      return;
    }
    // About three points per cell; a strip-like set gets cells along its length.
    double cell = std::sqrt(3.0 * w * h / n);
    const double longest = std::max(w, h);
    if (!(cell > 0.0) || !std::isfinite(cell) || longest / cell > 4.0 * n) cell = longest > 0.0 ? 2.0 * longest / n : 1.0;
    if (!(cell > 0.0) || !std::isfinite(cell)) cell = 1.0;
    m_x0 = x0;
    m_y0 = y0;
    m_cell = cell;
    // Points are filed by a rounded quotient: a cell's box is widened by more
    // than that rounding, at the set's own scale.
    m_pad = cell * 1e-9 + m_scale * 1e-14;
    m_cols = int(w / cell) + 1;  // at most n / 2 + 1 or so by the choice above
    m_rows = int(h / cell) + 1;
    m_start.assign(size_t(m_cols) * m_rows + 1, 0);
    std::vector<int> cellOf(n);
    for (int r = 0; r < n; ++r) {
      cellOf[r] = cellIndex(column(m_points[r]->x), row(m_points[r]->y));
      ++m_start[cellOf[r] + 1];
    }
    for (size_t c = 1; c < m_start.size(); ++c) m_start[c] += m_start[c - 1];
    m_items.resize(n);
    m_cellPoints.resize(n);
    std::vector<int> fill(m_start.begin(), m_start.end() - 1);
    for (int r = 0; r < n; ++r) {
      const int k = fill[cellOf[r]]++;
      m_items[k] = r;
      m_cellPoints[k] = *m_points[r];
    }
    findHull();
  }

  int cellCount() const { return m_cols * m_rows; }
  int pointCount() const { return int(m_points.size()); }
  int cellOfPoint(const Point3d& p) const { return cellIndex(column(p.x), row(p.y)); }

  // The place in cellPoint() of e's mate before the closed edges are asked
  // about; -1 when no point lies to e's right.
  int candidate(const bstEdge& e) const {
    if (m_points.empty()) return -1;
    Search s(*this, e);
    // Rings of cells about the edge's midpoint until a first candidate turns
    // up; then every cell under the box of its circle not yet seen.
    const Point3d mid = (e.org + e.dest) * 0.5;
    const int cx = column(mid.x), cy = row(mid.y);
    const int maxRing = std::max(std::max(cx, m_cols - 1 - cx), std::max(cy, m_rows - 1 - cy));
    int ring = 0;
    for (; ring <= maxRing; ++ring) {
      const int i0 = cx - ring, i1 = cx + ring, j0 = cy - ring, j1 = cy + ring;
      for (int i = std::max(i0, 0); i <= std::min(i1, m_cols - 1); ++i) {
        if (j0 >= 0) s.visit(i, j0);
        if (j1 < m_rows && j1 != j0) s.visit(i, j1);
      }
      for (int j = std::max(j0 + 1, 0); j <= std::min(j1 - 1, m_rows - 1); ++j) {
        if (i0 >= 0) s.visit(i0, j);
        if (i1 < m_cols && i1 != i0) s.visit(i1, j);
      }
      if (s.bestAt >= 0 && ring >= 1) break;  // ring 1 mostly holds a near circle
    }
    if (s.bestAt < 0) return -1;
    if (ring < maxRing) {
      int bi0, bi1, bj0, bj1;
      s.circleCells(bi0, bi1, bj0, bj1);
      for (int j = bj0; j <= bj1; ++j)
        for (int i = bi0; i <= bi1; ++i)
          if (std::max(std::abs(i - cx), std::abs(j - cy)) > ring) s.visit(i, j);
    }
    return s.bestAt;
  }

  // candidate() for an edge given by places; an edge of the hull that has
  // the outside to its right has none, which is known without a search.
  int candidate(int from, int to) const {
    if (!m_hullNext.empty() && m_hullNext[size_t(m_items[size_t(from)])] == m_items[size_t(to)]) return -1;
    return candidate(bstEdge(m_cellPoints[size_t(from)], m_cellPoints[size_t(to)]));
  }

  bool mate(const bstEdge& e, bstPoint& p, DoneSet& done) const {
    const int k = candidate(e);
    if (k < 0 || closedAlready(e, m_cellPoints[size_t(k)], done)) return false;
    p = m_cellPoints[size_t(k)];
    return true;
  }

  const bstPoint& cellPoint(int k) const { return m_cellPoints[size_t(k)]; }
  bool hasNaN() const { return m_hasNaN; }

  // hullEdge over the points in the tree's order, as places in cellPoint().
  void hullEdge(int& from, int& to) const {
    const int n = pointCount();
    int r = 1;
    const bstPoint* b = hullEnd(m_points[0], m_points[size_t(1 % n)],
                                [&]() { return ++r < n ? m_points[size_t(r)] : nullptr; });
    from = placeOf(*m_points[0]);
    to = placeOf(*b);
  }

  // The place in cellPoint() of the point at exactly p's x and y; -1 when
  // there is none.
  int placeOf(const Point3d& p) const {
    if (m_points.empty()) return -1;
    const int c = cellOfPoint(p);
    for (int k = m_start[size_t(c)]; k < m_start[size_t(c) + 1]; ++k) {
      const bstPoint& q = m_cellPoints[size_t(k)];
      if (q.x == p.x && q.y == p.y) return k;
    }
    return -1;
  }

 private:
  std::vector<bstPoint*> m_points;  // in the tree's x-then-y order: rank = position
  std::vector<int> m_start;         // cell c holds m_items[m_start[c] .. m_start[c + 1])
  std::vector<int> m_items;           // ranks, cell by cell
  std::vector<bstPoint> m_cellPoints;  // copies of the points in the same order, read without a jump
  std::vector<int> m_hullNext;        // by rank: the next point counter-clockwise round the hull, or -1
  double m_x0 = 0.0, m_y0 = 0.0, m_x1 = 0.0, m_y1 = 0.0, m_cell = 1.0, m_scale = 0.0, m_pad = 0.0;
  bool m_prune = false;
  bool m_hasNaN = false;
  int m_cols = 1, m_rows = 1;

  int column(double x) const { return clampCell((x - m_x0) / m_cell, m_cols); }
  int row(double y) const { return clampCell((y - m_y0) / m_cell, m_rows); }
  static int clampCell(double v, int count) {
    if (!(v > 0.0)) return 0;
    if (v >= count - 1) return count - 1;
    return int(v);
  }
  // Column by column: the frontier sweeps along x, so the cells it works
  // in lie together in memory.
  int cellIndex(int i, int j) const { return j + i * m_rows; }

  // The hull counter-clockwise with the points on its edges (a monotone
  // chain over the sorted points).  An edge from a point to its successor
  // there has every point left of it or on its line.  Left empty when all
  // points are collinear (the chain then runs there and back).
  void findHull() {
    const int n = pointCount();
    if (n < 3) return;
    std::vector<int> chain;
    chain.reserve(size_t(n) + 1);
    auto build = [&](int from, int to, int step) {
      const size_t base = chain.size();
      for (int r = from; r != to; r += step) {
        while (chain.size() >= base + 2 &&
               bst::orient2d(*m_points[size_t(chain[chain.size() - 2])], *m_points[size_t(chain.back())],
                             *m_points[size_t(r)]) < 0)
          chain.pop_back();
        chain.push_back(r);
      }
      chain.pop_back();  // the far end starts the other chain
    };
    build(0, n, 1);
    build(n - 1, -1, -1);
    if (int(chain.size()) >= 2 * (n - 1)) return;
    m_hullNext.assign(size_t(n), -1);
    for (size_t k = 0; k < chain.size(); ++k) m_hullNext[size_t(chain[k])] = chain[(k + 1) % chain.size()];
  }

  // The state of one edge's search.
  struct Search {
    const MateIndex& index;
    const bstEdge& e;
    Point3d d;   // e.dest - e.org
    double dl;   // |d| in the plane
    int bestAt = -1;  // place of the best point so far in m_cellPoints
    // The circle of the best point so far, widened by a margin that dwarfs
    // the rounding of its centre and radius: a point outside it lies outside
    // the exact circle, so it cannot beat the best point.  HUGE_VAL: none.
    double ccx = 0.0, ccy = 0.0, reach = HUGE_VAL;

    Search(const MateIndex& m, const bstEdge& edge) : index(m), e(edge) {
      d = e.dest - e.org;
      dl = std::sqrt(d.x * d.x + d.y * d.y);
    }

    // The circle through e's ends and q.  Its centre solves a 2 x 2 system
    // whose condition is kappa; the margin grows with it, and an ill
    // conditioned circle (q nearly on e's line) prunes nothing.
    void improve(const Point3d& q) {
      reach = HUGE_VAL;
      if (!index.m_prune) return;
      const double cx = q.x - e.org.x, cy = q.y - e.org.y;
      const double det = d.x * cy - d.y * cx;
      const double b2 = d.x * d.x + d.y * d.y, c2 = cx * cx + cy * cy;
      const double kappa = (b2 + c2) / std::fabs(det);
      if (!(kappa < 1e8)) return;
      const double ux = (cy * b2 - d.y * c2) / (2.0 * det), uy = (d.x * c2 - cx * b2) / (2.0 * det);
      const double r = std::sqrt(ux * ux + uy * uy);
      ccx = e.org.x + ux;
      ccy = e.org.y + uy;
      const double margin = 1e-12 * kappa * (r + dl + std::sqrt(c2) + index.m_scale) + 1e-300;
      if (std::isfinite(r + margin)) reach = r + margin;
    }

    bool outsideCircle(double x, double y) const {
      if (reach == HUGE_VAL) return false;
      const double dx = x - ccx, dy = y - ccy;
      return dx * dx + dy * dy > reach * reach;
    }

    void visit(int i, int j) {
      double xa, xb, ya, yb;
      index.cellBox(i, j, xa, xb, ya, yb);
      if (index.m_prune) {
        // Every point of the cell lies so far left of e that it cannot be
        // right of it: the cross product is affine, so its least value over
        // the cell is at one corner.
        const double x = d.y > 0.0 ? xb : xa, y = d.x > 0.0 ? ya : yb;
        const double margin = 1e-9 * dl * (index.m_scale + dl + index.m_cell) + 1e-300;
        if (d.x * (y - e.org.y) - d.y * (x - e.org.x) > margin) return;
        // The cell misses the best circle.
        const double nx = std::min(std::max(ccx, xa), xb), ny = std::min(std::max(ccy, ya), yb);
        if (outsideCircle(nx, ny)) return;
      }
      const int c = index.cellIndex(i, j);
      for (int k = index.m_start[c]; k < index.m_start[c + 1]; ++k) {
        if (index.m_items[k] == 0) continue;  // the first point starts the first hull edge and is never a mate
        const bstPoint& q = index.m_cellPoints[k];
        if (outsideCircle(q.x, q.y) || !rightOf(e, q)) continue;
        if (bestAt >= 0 && !beats(e, index.m_cellPoints[size_t(bestAt)], q)) continue;
        bestAt = k;
        improve(q);
      }
    }

    // The cells under the box of the best circle, clamped to the grid.
    void circleCells(int& i0, int& i1, int& j0, int& j1) const {
      if (reach == HUGE_VAL || !index.m_prune) {
        i0 = j0 = 0;
        i1 = index.m_cols - 1;
        j1 = index.m_rows - 1;
        return;
      }
      auto clampTo = [](double v, int count) { return v <= 0.0 ? 0 : (v >= count - 1 ? count - 1 : int(v)); };
      i0 = clampTo(std::floor((ccx - reach - index.m_x0) / index.m_cell), index.m_cols);
      i1 = clampTo(std::floor((ccx + reach - index.m_x0) / index.m_cell), index.m_cols);
      j0 = clampTo(std::floor((ccy - reach - index.m_y0) / index.m_cell), index.m_rows);
      j1 = clampTo(std::floor((ccy + reach - index.m_y0) / index.m_cell), index.m_rows);
    }
  };

  // The box of cell (i, j), widened a little, and reaching the bounding box
  // on the last column and row (where far points are clamped in).
  void cellBox(int i, int j, double& xa, double& xb, double& ya, double& yb) const {
    xa = m_x0 + i * m_cell - m_pad;
    ya = m_y0 + j * m_cell - m_pad;
    xb = m_x0 + (i + 1) * m_cell + m_pad;
    yb = m_y0 + (j + 1) * m_cell + m_pad;
    if (i == 0) xa = std::min(xa, m_x0);
    if (j == 0) ya = std::min(ya, m_y0);
    if (i == m_cols - 1) xb = std::max(xb, m_x1);
    if (j == m_rows - 1) yb = std::max(yb, m_y1);
  }
};

DoneSet::DoneSet(const MateIndex& index) : m_index(index), m_head(size_t(std::max(index.cellCount(), 1)), -1) {
  m_keys.reserve(size_t(index.pointCount()) * 6 + 16);
}

size_t DoneSet::cellOf(const Point3d& p) const { return size_t(m_index.cellOfPoint(p)); }

}  // namespace

bstEdge* hullEdge(RandomizedSearchTree<bstPoint*>& points) {
  bstPoint* a = points.first();
  bstPoint* b = points.next();
  const bstPoint* end = hullEnd(a, b, [&]() -> const bstPoint* {
    bstPoint* r = points.next();
    return r == a ? nullptr : r;
  });
  return new bstEdge(*a, *end);
}

bool mate(const bstEdge& e, RandomizedSearchTree<bstPoint*>& points, bstPoint& p, RandomizedSearchTree<bstEdge*>& done) {
  const bstPoint* best = nullptr;
  bstPoint* first = points.first();
  for (bstPoint* q = points.next(); q && q != first; q = points.next()) {
    if (!rightOf(e, *q)) continue;
    if (!best || beats(e, *best, *q)) best = q;
  }
  if (!best || closedAlready(e, *best, done)) return false;
  p = *best;
  return true;
}

void updateFrontier(RandomizedSearchTree<bstEdge*>& frontier, const bstPoint& a, const bstPoint& b) {
  bstEdge ab(a, b);
  if (frontier.find(&ab)) {
    delete frontier.removeValue(&ab);
    return;
  }
  auto* ba = new bstEdge(b, a);
  if (!frontier.insert(ba)) delete ba;
}

bstPolygon* triangle(const bstPoint& a, const bstPoint& b, const bstPoint& c) {
  bstPolygon* t = new bstPolygon;
  t->insert(a);
  t->insert(b);
  t->insert(c);
  return t;
}

namespace {

template <class Done, class FindMate>
void triangulateFrontier(RandomizedSearchTree<bstPoint*>& points, Done& done, FindMate findMate,
                         NodeList<bstPolygon*>* triangles) {
  RandomizedSearchTree<bstEdge*> frontier(compareEdges);
  const int n = points.size();
  frontier.insert(hullEdge(points));
  // A sound run takes each of the at most 3n edges twice; the bound only
  // stops degenerate input from circling for ever.
  const long long maxSteps = 64LL * n + 64;
  for (long long step = 0; !frontier.isEmpty() && step < maxSteps; ++step) {
    if (bst::traceEnabled()) frontier.print();
    bstEdge* e = frontier.removeMin();
    bstPoint p;
    if (findMate(*e, p)) {
      updateFrontier(frontier, p, e->org);
      updateFrontier(frontier, e->dest, p);
      bst::trace("...insert triangle: [%d, %d, %d]\n", e->org.index, e->dest.index, p.index);
      triangles->insert(triangle(e->org, e->dest, p));
    }
    done.add(*e);
    done.add(bstEdge(e->dest, e->org));
    delete e;
  }
  while (bstEdge* e = frontier.removeMin()) delete e;
}

// The closed edges of the fast run by the places of their ends in the
// index: the points are distinct in x and y, so places match where the
// coordinates do.  Each point chains the far ends of the closed edges
// leaving it, in one array.
class ClosedEdges {
 public:
  explicit ClosedEdges(int n) : m_head(size_t(std::max(n, 1)), -1) { m_links.reserve(size_t(n) * 6 + 16); }
  bool holds(int from, int to) const {
    for (int k = m_head[size_t(from)]; k >= 0; k = m_links[size_t(k)].next)
      if (m_links[size_t(k)].to == to) return true;
    return false;
  }
  void add(int from, int to) {
    if (holds(from, to)) return;
    m_links.push_back(Link{to, m_head[size_t(from)]});
    m_head[size_t(from)] = int(m_links.size() - 1);
  }

 private:
  struct Link {
    int to, next;
  };
  std::vector<int> m_head;
  std::vector<Link> m_links;
};

// The open edges of the fast run: a binary heap in the tree's order (x then
// y of the origin, then of the end) beside a hash set of the edges still
// open.  An edge closed by its twin leaves its heap entry behind, dropped
// when it comes up; when an edge is opened again, its copies are alike, so
// whichever comes up first stands for it and the other is dropped.
class OpenEdges {
 public:
  struct Entry {
    double ox, oy, dx, dy;
    int from, to;
  };

  OpenEdges() : m_slots(16, kEmpty) {}
  bool empty() const { return m_count == 0; }

  // Closes the edge a-b when open, else opens b-a.
  void update(const MateIndex& index, int a, int b) {
    if (erase(key(a, b))) return;
    open(index, b, a);
  }
  void open(const MateIndex& index, int a, int b) {
    if (!insert(key(a, b))) return;
    const bstPoint &p = index.cellPoint(a), &q = index.cellPoint(b);
    m_heap.push_back(Entry{p.x, p.y, q.x, q.y, a, b});
    std::push_heap(m_heap.begin(), m_heap.end(), Later());
  }
  // The least open edge, closed; call only when not empty.
  Entry takeMin() {
    for (;;) {
      std::pop_heap(m_heap.begin(), m_heap.end(), Later());
      const Entry e = m_heap.back();
      m_heap.pop_back();
      if (erase(key(e.from, e.to))) return e;
    }
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  std::vector<Entry> m_heap;
  std::vector<uint64_t> m_slots;  // open addressing, linear probing
  size_t m_count = 0;

  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      if (a.ox != b.ox) return a.ox > b.ox;
      if (a.oy != b.oy) return a.oy > b.oy;
      if (a.dx != b.dx) return a.dx > b.dx;
      return a.dy > b.dy;
    }
  };
  static uint64_t key(int a, int b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }
  size_t home(uint64_t k) const { return size_t((k * 0x9E3779B97F4A7C15ull) >> 20) & (m_slots.size() - 1); }
  bool insert(uint64_t k) {
    if ((m_count + 1) * 2 > m_slots.size()) grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = home(k);
    for (; m_slots[i] != kEmpty; i = (i + 1) & mask)
      if (m_slots[i] == k) return false;
    m_slots[i] = k;
    ++m_count;
    return true;
  }
  bool erase(uint64_t k) {
    const size_t mask = m_slots.size() - 1;
    size_t i = home(k);
    for (; m_slots[i] != k; i = (i + 1) & mask)
      if (m_slots[i] == kEmpty) return false;
    // Shift later keys of the run back so that no probe stops short of them.
    for (size_t j = i;;) {
      m_slots[i] = kEmpty;
      for (;;) {
        j = (j + 1) & mask;
        if (m_slots[j] == kEmpty) {
          --m_count;
          return true;
        }
        const size_t h = home(m_slots[j]);
        if (i <= j ? (i < h && h <= j) : (i < h || h <= j)) continue;
        m_slots[i] = m_slots[j];
        i = j;
        break;
      }
    }
  }
  void grow() {
    std::vector<uint64_t> old(m_slots.size() * 2, kEmpty);
    old.swap(m_slots);
    m_count = 0;
    for (uint64_t k : old)
      if (k != kEmpty) insert(k);
  }
};

// The indexed run without per-edge allocation: the same steps as
// triangulateFrontier, on places in the index in place of edge copies.
void triangulateFast(const MateIndex& index, NodeList<bstPolygon*>* triangles) {
  const int n = index.pointCount();
  OpenEdges frontier;
  ClosedEdges done(n);
  {
    int from, to;
    index.hullEdge(from, to);
    frontier.open(index, from, to);
  }
  const long long maxSteps = 64LL * n + 64;
  for (long long step = 0; !frontier.empty() && step < maxSteps; ++step) {
    const OpenEdges::Entry e = frontier.takeMin();
    const int k = index.candidate(e.from, e.to);
    if (k >= 0 && !done.holds(e.to, k) && !done.holds(k, e.to)) {
      const bstPoint &org = index.cellPoint(e.from), &dest = index.cellPoint(e.to), &p = index.cellPoint(k);
      frontier.update(index, k, e.from);
      frontier.update(index, e.to, k);
      bst::trace("...insert triangle: [%d, %d, %d]\n", org.index, dest.index, p.index);
      triangles->insert(triangle(org, dest, p));
    }
    done.add(e.from, e.to);
    done.add(e.to, e.from);
  }
}

}  // namespace

NodeList<bstPolygon*>* delaunayTriangulation(RandomizedSearchTree<bstPoint*>& points, MateSearch search) {
  auto* triangles = new NodeList<bstPolygon*>;
  if (points.isEmpty()) return triangles;
  if (search == MateSearch::Plain) {
    DoneTree done;
    triangulateFrontier(
        points, done, [&](const bstEdge& e, bstPoint& p) { return mate(e, points, p, done.tree); }, triangles);
  } else {
    const MateIndex index(points);
    // The tree frontier prints itself in a trace; NaN coordinates fit no
    // hash or heap order, so they keep the tree's own handling.
    if (!bst::traceEnabled() && !index.hasNaN()) {
      triangulateFast(index, triangles);
      return triangles;
    }
    DoneSet done(index);
    triangulateFrontier(
        points, done, [&](const bstEdge& e, bstPoint& p) { return index.mate(e, p, done); }, triangles);
  }
  return triangles;
}
