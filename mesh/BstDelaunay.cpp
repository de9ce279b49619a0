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
// triangles fit together into a triangulation of every point.  A triangle is
// refused when one of its new edges was closed already; closed edges are
// looked up by their real end points (by the points' ranks in the fast run),
// never by points worked out again.
//
// The plain search tests every point for every edge.  The indexed search
// buckets the points in a grid (a crowded cell, as in a cluster, gets a grid
// of its own) and tests only the points that can beat the best found so far:
// once a candidate is known, only the filled cells right of the edge and
// under its circle (with a margin far above the rounding of that circle)
// remain, and where the circle's centre lies left of the edge, only those
// over the band its arc spans across the edge, which stays thin when the
// circle is too large to be worked out (a candidate nearly on the edge, as
// along the rows of a lattice).  Both searches therefore pick the same point.
//
// The fast run names points by their rank in the tree's order and keeps the
// open edges in a heap in that order, so a step allocates nothing and
// touches memory near the sweep (the frontier advances along x); it takes
// the same edges in the same order as the tree-based run, which stays for
// traces (they print the tree) and for NaN coordinates.  Points given by
// value, or read in place, are sorted into the tree's order instead of
// filling a tree (whose scattered nodes cost more than the triangulation
// itself).
//
// Where every decision is exact (coordinates finite and within the
// predicates' range, as the mesh always hands them), no search is needed:
// the triangulation that the perturbed decisions define is one and the same
// whatever builds it, so it is built beforehand by insertion and flips, and
// the run replayed over it takes each edge's mate from the triangle right
// of the edge.  The indexed search stays for the other sets.
//
// The triangles come from a pool, a few hundred to an allocation, and the
// list keeps its nodes in blocks of its own.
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

struct XY {
  double x, y;
};

// The box of points added one at a time.  std::min and std::max keep what
// they have against a NaN, so a NaN coordinate counts only where it comes
// first.
struct Box {
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  Box() = default;
  Box(double x, double y) : x0(x), y0(y), x1(x), y1(y) {}
  void add(double x, double y) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
};

// First edge of the triangulation: no point lies left of a -> b, nor between
// them on its line.  r takes b's place when it lies left of a -> b or
// between them.
bool movesEnd(const Point3d& r, const Point3d& a, const Point3d& b) {
  const PointClass c = bst::classifyInPlane(r, a, b);
  return c == LEFT || c == BETWEEN;
}

template <class Next>
const bstPoint* hullEnd(const bstPoint* a, const bstPoint* b, Next next) {
  for (const bstPoint* r = next(); r; r = next())
    if (movesEnd(*r, *a, *b)) b = r;
  return b;
}

// The same over points by rank (at(r) the point of rank r, n >= 1): the
// rank of the end of the edge from rank 0.
template <class At>
int hullEndRank(int n, At at) {
  int b = 1 % n;
  for (int r = 2; r < n; ++r)
    if (movesEnd(at(r), at(0), at(b))) b = r;
  return b;
}

// The closed edges.  The written form keeps them in a search tree ordered by
// compareEdges; the indexed run only asks whether an edge is there (DoneSet).
class DoneTree {
 public:
  RandomizedSearchTree<bstEdge*> tree{compareEdges};
  bool holds(bstEdge& g) { return tree.find(&g) != nullptr; }
  void add(const bstEdge& e) {
    m_owned.push_back(std::make_unique<bstEdge>(e));
    if (!tree.insert(m_owned.back().get())) m_owned.pop_back();
  }

 private:
  std::vector<std::unique_ptr<bstEdge>> m_owned;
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
  explicit MateIndex(RandomizedSearchTree<bstPoint*>& points) : MateIndex(copiesOf(points)) {}

  // Points in the tree's order, distinct in x and y.
  explicit MateIndex(std::vector<bstPoint> ordered) : m_points(std::move(ordered)) {
    const int n = int(m_points.size());
    if (n == 0) return;
    Box box(m_points[0].x, m_points[0].y);
    for (const bstPoint& p : m_points) {
      box.add(p.x, p.y);
      m_scale = std::max(m_scale, std::max(std::fabs(p.x), std::fabs(p.y)));
      if (std::isnan(p.x) || std::isnan(p.y)) m_hasNaN = true;
    }
    // Points beyond any finite box: one cell, searched whole, never pruned.
    m_prune = std::isfinite(box.x1 - box.x0) && std::isfinite(box.y1 - box.y0) && std::isfinite(m_scale);
    m_items.resize(size_t(n));
    for (int r = 0; r < n; ++r) m_items[size_t(r)] = r;
    std::vector<int> cellOf(static_cast<size_t>(n)), sorted(static_cast<size_t>(n));
    fill(addGrid(box.x0, box.y0, box.x1, box.y1, n), 0, n, 0, cellOf, sorted);
    m_xy.resize(size_t(n));
    for (int k = 0; k < n; ++k) {
      const bstPoint& p = m_points[size_t(m_items[size_t(k)])];
      m_xy[size_t(k)] = XY{p.x, p.y};
      if (m_items[size_t(k)] == 0) m_firstPlace = k;
    }
    // Points beyond a finite box have no side the predicates can decide.
    if (m_prune) findHull();
  }

  // One walk through the tree (its nodes lie anywhere in memory), then the
  // points it holds, asked for ahead; the copies are read from then on.
  static std::vector<bstPoint> copiesOf(RandomizedSearchTree<bstPoint*>& points) {
    std::vector<bstPoint*> held;
    points.collect(held);
    const size_t n = held.size();
    std::vector<bstPoint> copies(n);
    for (size_t r = 0; r < n; ++r) {
      if (r + 16 < n) __builtin_prefetch(held[r + 16]);
      copies[r] = *held[r];
    }
    return copies;
  }

  int cellCount() const { return m_grids.empty() ? 1 : m_grids[0].cols * m_grids[0].rows; }
  int pointCount() const { return int(m_points.size()); }
  int cellOfPoint(const Point3d& p) const { return m_grids.empty() ? 0 : m_grids[0].cellOf(p); }

  // The place in the index of e's mate before the closed edges are asked
  // about; -1 when no point lies to e's right.
  int candidate(const bstEdge& e) const {
    if (m_points.empty()) return -1;
    Search s(*this, e);
    search(m_grids[0], s);
    return s.bestAt;
  }

  // The rank of the mate of the edge between the points of those ranks, or
  // -1; an edge of the hull that has the outside to its right has none,
  // which is known without a search.
  int mateRank(int from, int to) const {
    if (!m_hullNext.empty() && m_hullNext[size_t(from)] == to) return -1;
    const int k = candidate(bstEdge(m_points[size_t(from)], m_points[size_t(to)]));
    return k < 0 ? -1 : m_items[size_t(k)];
  }
  const bstPoint& rankPoint(int r) const { return m_points[size_t(r)]; }

  bool mate(const bstEdge& e, bstPoint& p, DoneSet& done) const {
    const int k = candidate(e);
    if (k < 0) return false;
    const bstPoint& q = m_points[size_t(m_items[size_t(k)])];
    if (closedAlready(e, q, done)) return false;
    p = q;
    return true;
  }

  bool hasNaN() const { return m_hasNaN; }

  // The rank of the end of hullEdge, which starts at the first point.
  int firstHullEnd() const {
    return hullEndRank(pointCount(), [&](int r) -> const bstPoint& { return m_points[size_t(r)]; });
  }

 private:
  // A grid over a box.  Its cells hold consecutive places; a cell that
  // holds many points (a cluster) has a grid of its own over their box.
  struct Grid {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0, cell = 1.0, perCell = 1.0, pad = 0.0;
    int cols = 1, rows = 1;
    int startAt = 0;  // cell c holds places m_start[startAt + c] .. m_start[startAt + c + 1] - 1
    int childAt = 0;  // cell c's own grid is m_child[childAt + c], or -1
    int spanAt = 0;   // column i's filled cells lie in rows m_span[spanAt + i]

    int column(double x) const { return clampCell((x - x0) * perCell, cols); }
    int row(double y) const { return clampCell((y - y0) * perCell, rows); }
    // Column by column: the frontier sweeps along x, so the cells it works
    // in lie together in memory.
    int index(int i, int j) const { return j + i * rows; }
    int cellOf(const Point3d& p) const { return index(column(p.x), row(p.y)); }
    static int clampCell(double v, int count) {
      if (!(v > 0.0)) return 0;
      if (v >= count - 1) return count - 1;
      return int(v);
    }
    // The box of cell (i, j), widened by more than the rounding that filed
    // the points, and reaching the grid's box on the last column and row
    // (where far points are clamped in).
    void box(int i, int j, double& xa, double& xb, double& ya, double& yb) const {
      xa = x0 + i * cell - pad;
      ya = y0 + j * cell - pad;
      xb = x0 + (i + 1) * cell + pad;
      yb = y0 + (j + 1) * cell + pad;
      if (i == 0) xa = std::min(xa, x0);
      if (j == 0) ya = std::min(ya, y0);
      if (i == cols - 1) xb = std::max(xb, x1);
      if (j == rows - 1) yb = std::max(yb, y1);
    }
  };

  // A cell with more points than this gets a grid of its own.
  static constexpr int kDense = 24;
  static constexpr int kMaxDepth = 6;
  // Rings visited about the start before a large circle is scanned column by
  // column: the mate of an edge among evenly spread points lies this near.
  static constexpr int kNearRings = 2;

  std::vector<bstPoint> m_points;      // in the tree's x-then-y order: rank = position
  std::vector<int> m_items;            // by place: the rank of the point there
  std::vector<XY> m_xy;                // by place: x and y alone, for the scans
  int m_firstPlace = -1;               // the place of the first point
  std::vector<Grid> m_grids;           // the top grid first
  std::vector<int> m_start, m_child;   // the grids' cells, grid after grid
  // By column, grid after grid: the first and last row of a cell that holds
  // a point (first > last: none).  A set that fills only part of its box (a
  // lattice turned against the axes, a coastline) leaves the rest unvisited.
  struct Span {
    int first, last;
  };
  std::vector<Span> m_span;
  // By cell, laid out as m_child: the first row from the cell's own on in
  // its column with a cell that holds a point (rows: none), so that a scan
  // of a column steps over the empty cells between clusters.
  std::vector<int> m_nextFilled;
  std::vector<int> m_hullNext;         // by rank: the next point counter-clockwise round the hull, or -1
  double m_scale = 0.0;
  bool m_prune = false;
  bool m_hasNaN = false;

  int addGrid(double x0, double y0, double x1, double y1, int count) {
    Grid g;
    const double w = x1 - x0, h = y1 - y0;
    g.x0 = x0;
    g.y0 = y0;
    g.x1 = x1;
    g.y1 = y1;
    if (m_prune) {
      // About three points per cell; a strip-like set gets cells along its length.
      double cell = std::sqrt(3.0 * w * h / count);
      const double longest = std::max(w, h);
      if (!(cell > 0.0) || !std::isfinite(cell) || longest / cell > 4.0 * count)
        cell = longest > 0.0 ? 2.0 * longest / count : 1.0;
      if (!(cell > 0.0) || !std::isfinite(cell)) cell = 1.0;
      // A cell too small for its reciprocal (a set within the smallest
      // doubles) leaves the grid one cell.
      if (std::isfinite(1.0 / cell)) {
        g.cell = cell;
        g.perCell = 1.0 / cell;
        g.pad = cell * 1e-9 + m_scale * 1e-14;
        g.cols = int(w / cell) + 1;  // at most count / 2 + 1 or so by the choice above
        g.rows = int(h / cell) + 1;
      }
    }
    const size_t cells = size_t(g.cols) * size_t(g.rows);
    g.startAt = int(m_start.size());
    g.childAt = int(m_child.size());
    g.spanAt = int(m_span.size());
    m_start.resize(m_start.size() + cells + 1, 0);
    m_child.resize(m_child.size() + cells, -1);
    m_nextFilled.resize(m_nextFilled.size() + cells, g.rows);
    m_span.resize(m_span.size() + size_t(g.cols), Span{g.rows, -1});
    m_grids.push_back(g);
    return int(m_grids.size() - 1);
  }

  // Files the places lo .. hi - 1 into grid gi's cells (a counting sort of
  // m_items, by way of the scratch arrays of n entries), then gives every
  // crowded cell a grid of its own.
  void fill(int gi, int lo, int hi, int depth, std::vector<int>& cellOf, std::vector<int>& sorted) {
    const Grid g = m_grids[size_t(gi)];
    const int cells = g.cols * g.rows;
    int* start = &m_start[size_t(g.startAt)];
    for (int k = lo; k < hi; ++k) {
      cellOf[size_t(k)] = g.cellOf(m_points[size_t(m_items[size_t(k)])]);
      ++start[cellOf[size_t(k)] + 1];
    }
    start[0] = lo;
    for (int c = 1; c <= cells; ++c) start[c] += start[c - 1];
    for (int k = lo; k < hi; ++k) sorted[size_t(start[cellOf[size_t(k)]]++)] = m_items[size_t(k)];
    // Each start now holds the next cell's; step them back.
    for (int c = cells; c > 0; --c) start[c] = start[c - 1];
    start[0] = lo;
    std::copy(sorted.begin() + lo, sorted.begin() + hi, m_items.begin() + lo);
    for (int i = 0; i < g.cols; ++i) {
      Span& span = m_span[size_t(g.spanAt + i)];
      int next = g.rows;
      for (int j = g.rows - 1; j >= 0; --j) {
        if (start[g.index(i, j)] != start[g.index(i, j) + 1]) {
          next = j;
          span.first = j;
          if (span.last < 0) span.last = j;
        }
        m_nextFilled[size_t(g.childAt + g.index(i, j))] = next;
      }
    }
    if (!m_prune || depth >= kMaxDepth) return;
    for (int c = 0; c < cells; ++c) {
      const int a = m_start[size_t(g.startAt + c)], b = m_start[size_t(g.startAt + c + 1)];
      if (b - a <= kDense) continue;
      Box box;
      for (int k = a; k < b; ++k) {
        const bstPoint& p = m_points[size_t(m_items[size_t(k)])];
        box.add(p.x, p.y);
      }
      const int child = addGrid(box.x0, box.y0, box.x1, box.y1, b - a);
      m_child[size_t(g.childAt + c)] = child;
      fill(child, a, b, depth + 1, cellOf, sorted);
    }
  }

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
               bst::orient2d(m_points[size_t(chain[chain.size() - 2])], m_points[size_t(chain.back())],
                             m_points[size_t(r)]) < 0)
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
    Point3d start;  // the searches start about it
    int bestAt = -1;  // place of the best point so far
    // The circle of the best point so far, widened by a margin that dwarfs
    // the rounding of its centre and radius: a point outside it lies outside
    // the exact circle, so it cannot beat the best point.  HUGE_VAL: none.
    // Worked out when a box is to be pruned, for the best point then.
    double ccx = 0.0, ccy = 0.0, reach = HUGE_VAL;
    int circleOf = -1;
    // When the best circle's centre lies left of e (its part right of e is
    // the smaller one), that part lies in the band over e itself: 0 <= T <=
    // |d|^2 along e and Y <= band across it, where T and Y are the products
    // of d with the offset from e.org (dot, and cross to the right).  The
    // band is worked out from bounds on q's T and Y, so it holds the exact
    // circle's part; it holds also where the centre is too far to be worked
    // out (q nearly on e), which is when it matters most.  0: none.
    double band = 0.0;
    double bx0 = 0.0, bx1 = 0.0, by0 = 0.0, by1 = 0.0;  // the band's box, widened

    // The tests of one point against e and the best point so far, in
    // differences from e.org: the floating-point estimates of orient2d and
    // inCircle with e.org as the pivot, their rounding bounds, and the exact
    // predicates where the estimate does not clear its bound.
    double dlift;                 // |d| squared, as inCircle forms it
    double marginBase;            // mayHold's margin but for the box's size
    double bx = 0.0, by = 0.0;    // best - e.org
    double blift = 0.0, db = 0.0, dbSize = 0.0;  // its lift; d x (best - e.org), and that product's size

    Search(const MateIndex& m, const bstEdge& edge) : index(m), e(edge) {
      d = e.dest - e.org;
      dl = std::sqrt(d.x * d.x + d.y * d.y);
      // Half the edge's length right of its midpoint, where the mate of an
      // edge among evenly spread points tends to lie: the first candidate
      // found there has a small circle, which prunes the most cells.
      start = (e.org + e.dest) * 0.5;
      start.x += 0.5 * d.y;
      start.y -= 0.5 * d.x;
      dlift = d.x * d.x + d.y * d.y;
      marginBase = 1e-9 * dl * (index.m_scale + dl) + 1e-300;
    }

    // q strictly right of e.
    bool rightOf(const XY& q, double qx, double qy) const {
      const double l = d.x * qy, r = d.y * qx;
      const double det = l - r;
      const double bound = bst::detail::kOrientBound * (std::fabs(l) + std::fabs(r));
      if (det < -bound) return true;
      if (det > bound) return false;
      return bst::orient2d(e.dest, Point3d(q.x, q.y, 0.0), e.org) < 0;
    }

    // q, right of e, beats the best point: inside the circle through e.dest,
    // best and e.org (counter-clockwise).
    bool beats(const XY& q, double qx, double qy) const {
      const double bc1 = bx * qy, bc2 = qx * by, ca1 = qx * d.y, ca2 = d.x * qy;
      const double qlift = qx * qx + qy * qy;
      const double det = dlift * (bc1 - bc2) + blift * (ca1 - ca2) + qlift * db;
      const double permanent =
          (std::fabs(bc1) + std::fabs(bc2)) * dlift + (std::fabs(ca1) + std::fabs(ca2)) * blift + dbSize * qlift;
      const double bound = bst::detail::kInCircleBound * permanent;
      if (det > bound) return true;
      if (-det > bound) return false;
      const XY& b = index.m_xy[size_t(bestAt)];
      return ::beats(e, Point3d(b.x, b.y, 0.0), Point3d(q.x, q.y, 0.0));
    }

    void takeBest(int k, double qx, double qy) {
      bestAt = k;
      bx = qx;
      by = qy;
      blift = qx * qx + qy * qy;
      const double db1 = d.x * qy, db2 = qx * d.y;
      db = db1 - db2;
      dbSize = std::fabs(db1) + std::fabs(db2);
    }

    // The circle through e's ends and q.  Its centre solves a 2 x 2 system
    // whose condition is kappa; the margin grows with it, and an ill
    // conditioned circle (q nearly on e's line) prunes nothing.
    void updateCircle() {
      if (circleOf == bestAt) return;
      circleOf = bestAt;
      reach = HUGE_VAL;
      band = 0.0;
      if (!index.m_prune || bestAt < 0) return;
      const XY& q = index.m_xy[size_t(bestAt)];
      const double cx = q.x - e.org.x, cy = q.y - e.org.y;
      updateBand(cx, cy);
      const double det = d.x * cy - d.y * cx;
      const double b2 = d.x * d.x + d.y * d.y, c2 = cx * cx + cy * cy;
      const double half = 0.5 / det;
      const double kappa = (b2 + c2) * 2.0 * std::fabs(half);
      if (!(kappa < 1e8)) return;
      const double ux = (cy * b2 - d.y * c2) * half, uy = (d.x * c2 - cx * b2) * half;
      const double r = std::sqrt(ux * ux + uy * uy);
      ccx = e.org.x + ux;
      ccy = e.org.y + uy;
      const double margin = 1e-12 * kappa * (r + dl + std::sqrt(c2) + index.m_scale) + 1e-300;
      if (std::isfinite(r + margin)) reach = r + margin;
    }

    // For the circle through e's ends and a point at T = t, Y = y (y > 0),
    // with D = |d|^2: a point at (T, Y), Y > 0, lies inside it when T (D - T)
    // > Y^2 + 2 Y C, where C = (t (D - t) - y^2) / (2 y) is the centre's
    // distance left of e times |d|.  For C >= 0 that asks 0 < T < D and Y <
    // D^2 / 4 / (C + sqrt(C^2 + D^2 / 4)), which grows as C falls; C falls
    // as y grows and as t (D - t) falls, so the bounds of t and y (far
    // beyond the rounding of their products) give a band that holds.
    void updateBand(double cx, double cy) {
      const double l = d.x * cy, r = d.y * cx, a = d.x * cx, b = d.y * cy;
      const double y = (r - l) + 1e-12 * (std::fabs(l) + std::fabs(r)) + 1e-300;
      const double t = a + b, terr = 1e-12 * (std::fabs(a) + std::fabs(b));
      const double lo = t - terr, hi = t + terr;
      const double w = std::min(lo * (dlift - lo), hi * (dlift - hi));
      double num = w - y * y;
      num -= 1e-12 * (std::fabs(w) + y * y);
      if (!(num >= 0.0)) return;
      const double c = num / (2.0 * y) * (1.0 - 1e-12), quarter = 0.25 * dlift * dlift;
      const double h = quarter / (c + std::sqrt(c * c + quarter)) * (1.0 + 1e-9);
      if (!(h > 0.0) || !std::isfinite(h)) return;
      band = h;
      // The corners e.org, e.dest and both moved right by band / |d|^2 d.
      const double sx = d.y * (h / dlift), sy = -d.x * (h / dlift);
      const double slack = 1e-9 * (index.m_scale + dl + std::fabs(sx) + std::fabs(sy)) + 1e-300;
      bx0 = std::min(std::min(e.org.x, e.dest.x), std::min(e.org.x, e.dest.x) + sx) - slack;
      bx1 = std::max(std::max(e.org.x, e.dest.x), std::max(e.org.x, e.dest.x) + sx) + slack;
      by0 = std::min(std::min(e.org.y, e.dest.y), std::min(e.org.y, e.dest.y) + sy) - slack;
      by1 = std::max(std::max(e.org.y, e.dest.y), std::max(e.org.y, e.dest.y) + sy) + slack;
    }

    // Whether a box lies wholly beyond the band: past e.org or e.dest along
    // e, or farther right than band (the products are affine, so their least
    // and greatest values over the box lie at corners).
    bool beyondBand(double xa, double xb, double ya, double yb, double margin) const {
      if (band == 0.0) return false;
      const double ox = e.org.x, oy = e.org.y;
      const double tMax = d.x * ((d.x > 0.0 ? xb : xa) - ox) + d.y * ((d.y > 0.0 ? yb : ya) - oy);
      const double tMin = d.x * ((d.x > 0.0 ? xa : xb) - ox) + d.y * ((d.y > 0.0 ? ya : yb) - oy);
      const double yMin = d.y * ((d.y > 0.0 ? xa : xb) - ox) - d.x * ((d.x > 0.0 ? yb : ya) - oy);
      return tMax < -margin || tMin > dlift + margin || yMin > band + margin;
    }

    bool outsideCircle(double x, double y) const {
      if (reach == HUGE_VAL) return false;
      const double dx = x - ccx, dy = y - ccy;
      return dx * dx + dy * dy > reach * reach;
    }

    // Whether a box can hold a point right of e and inside the best circle.
    bool mayHold(double xa, double xb, double ya, double yb) {
      if (!index.m_prune) return true;
      // Every point of the box lies so far left of e that it cannot be
      // right of it: the cross product is affine, so its least value over
      // the box is at one corner.
      const double x = d.y > 0.0 ? xb : xa, y = d.x > 0.0 ? ya : yb;
      const double margin = marginBase + 1e-9 * dl * ((xb - xa) + (yb - ya));
      if (d.x * (y - e.org.y) - d.y * (x - e.org.x) > margin) return false;
      updateCircle();
      if (beyondBand(xa, xb, ya, yb, margin)) return false;
      const double nx = std::min(std::max(ccx, xa), xb), ny = std::min(std::max(ccy, ya), yb);
      return !outsideCircle(nx, ny);
    }

    void visit(const Grid& g, int i, int j) {
      const int c = g.index(i, j);
      const int a = index.m_start[size_t(g.startAt + c)], b = index.m_start[size_t(g.startAt + c + 1)];
      if (a == b) return;
      double xa, xb, ya, yb;
      g.box(i, j, xa, xb, ya, yb);
      if (!mayHold(xa, xb, ya, yb)) return;
      const int child = index.m_child[size_t(g.childAt + c)];
      if (child >= 0) {
        index.search(index.m_grids[size_t(child)], *this);
        return;
      }
      const double ox = e.org.x, oy = e.org.y;
      // Both estimates are worked out for every point and combined without
      // branching on them (which side a point lies is a coin toss to the
      // processor); a point either estimate leaves in doubt takes the tests
      // above, which decide it exactly.  The first point starts the first
      // hull edge and is never a mate.
      for (int k = a; k < b; ++k) {
        const XY& q = index.m_xy[size_t(k)];
        const double qx = q.x - ox, qy = q.y - oy;
        const double l = d.x * qy, r = d.y * qx;
        const double side = l - r, sideBound = bst::detail::kOrientBound * (std::fabs(l) + std::fabs(r));
        const double bc1 = bx * qy, bc2 = qx * by, qlift = qx * qx + qy * qy;
        const double circle = dlift * (bc1 - bc2) + blift * (r - l) + qlift * db;
        const double circleBound = bst::detail::kInCircleBound *
                                   ((std::fabs(bc1) + std::fabs(bc2)) * dlift + (std::fabs(l) + std::fabs(r)) * blift + dbSize * qlift);
        const bool right = side < -sideBound, sideKnown = right | (side > sideBound);
        const bool first = bestAt < 0;
        const bool inside = first | (circle > circleBound), circleKnown = inside | (-circle > circleBound);
        if ((!sideKnown) | (right & !circleKnown)) {
          if (!rightOf(q, qx, qy) || k == index.m_firstPlace) continue;
          if (!first && !beats(q, qx, qy)) continue;
          takeBest(k, qx, qy);
          continue;
        }
        if (right & inside & (k != index.m_firstPlace)) takeBest(k, qx, qy);
      }
    }
  };

  // The cells of g under the box of the best circle so far (all of them
  // when it prunes nothing).
  void circleCells(const Grid& g, Search& s, int& i0, int& i1, int& j0, int& j1) const {
    i0 = 0;
    i1 = g.cols - 1;
    j0 = 0;
    j1 = g.rows - 1;
    s.updateCircle();
    if (!m_prune) return;
    auto clampTo = [](double v, int count) { return v <= 0.0 ? 0 : (v >= count - 1 ? count - 1 : int(v)); };
    auto cells = [&](double xa, double xb, double ya, double yb) {
      i0 = std::max(i0, clampTo(std::floor((xa - g.x0) * g.perCell), g.cols));
      i1 = std::min(i1, clampTo(std::floor((xb - g.x0) * g.perCell), g.cols));
      j0 = std::max(j0, clampTo(std::floor((ya - g.y0) * g.perCell), g.rows));
      j1 = std::min(j1, clampTo(std::floor((yb - g.y0) * g.perCell), g.rows));
    };
    if (s.reach != HUGE_VAL) cells(s.ccx - s.reach, s.ccx + s.reach, s.ccy - s.reach, s.ccy + s.reach);
    if (s.band != 0.0) cells(s.bx0, s.bx1, s.by0, s.by1);
  }

  // The rows of column i of g that mayHold can accept: the filled ones,
  // those whose cells reach right of e, and those under the best circle.
  // The bounds are worked out in floating point with a slack of a row or two
  // and a relative 1e-9 (that of mayHold's own margins is about 1e-16), so
  // they never drop a cell mayHold would take; mayHold still decides each.
  // False when no row is left.
  bool rowsOf(const Grid& g, Search& s, int i, int& lo, int& hi) const {
    const Span& span = m_span[size_t(g.spanAt + i)];
    lo = span.first;
    hi = span.last;
    if (lo > hi) return false;
    if (!m_prune) return true;
    double xa, xb, ya, yb;
    g.box(i, 0, xa, xb, ya, yb);
    const double height = g.y1 - g.y0 + g.cell, reachRows = g.pad * g.perCell + 2.0;
    // Below v on the row scale (rows j with y0 + j cell <= v are kept), or above.
    auto keepBelow = [&](double v) {
      if (v < hi) hi = v < lo ? lo - 1 : int(std::floor(v));
    };
    auto keepAbove = [&](double v) {
      if (v > lo) lo = v > hi ? hi + 1 : int(std::ceil(v));
    };
    // The cells that reach where ax (x - org.x) + ay (y - org.y) <= bound:
    // the least over a cell lies at a corner, x the column's that makes ax
    // x least, y the cell's lowest (ay > 0) or highest (ay < 0).
    const Point3d& d = s.d;
    const double ox = s.e.org.x, oy = s.e.org.y;
    auto keepHalfPlane = [&](double ax, double ay, double bound) {
      if (ay == 0.0) return;
      const double kx = ax * ((ax > 0.0 ? xa : xb) - ox), k = bound - kx;
      const double at = k / ay + (oy - g.y0);
      const double slack =
          reachRows + 1e-9 * ((std::fabs(bound) + std::fabs(kx)) / std::fabs(ay) + std::fabs(oy - g.y0) + height) * g.perCell;
      if (!std::isfinite(at) || !std::isfinite(slack)) return;
      if (ay > 0.0)
        keepBelow(at * g.perCell + slack);
      else
        keepAbove(at * g.perCell - 1.0 - slack);
    };
    // Twice the greatest margin mayHold gives a cell of the column.
    const double margin = 2e-9 * s.dl * (m_scale + s.dl + (xb - xa) + height + 2.0 * g.pad) + 1e-300;
    keepHalfPlane(-d.y, d.x, margin);  // right of e
    if (lo > hi) return false;
    s.updateCircle();
    if (s.band != 0.0) {
      keepHalfPlane(-d.x, -d.y, margin);              // not before e.org along e
      keepHalfPlane(d.x, d.y, s.dlift + margin);      // nor past e.dest
      keepHalfPlane(d.y, -d.x, s.band + margin);      // nor farther right than the band
    }
    if (lo > hi) return false;
    // Under the circle: mayHold takes a cell whose nearest point to the
    // centre lies within reach of it.
    if (s.reach == HUGE_VAL) return true;
    const double nx = std::min(std::max(s.ccx, xa), xb) - s.ccx;
    if (nx * nx > s.reach * s.reach) return false;
    const double h = std::sqrt(s.reach * s.reach - nx * nx) + 1e-7 * s.reach;
    const double slack = reachRows + 1e-9 * (std::fabs(s.ccy - g.y0) + h + height) * g.perCell;
    if (std::isfinite(h) && std::isfinite(slack)) {
      keepBelow((s.ccy + h - g.y0) * g.perCell + slack);
      keepAbove((s.ccy - h - g.y0) * g.perCell - 1.0 - slack);
    }
    return lo <= hi;
  }

  // The cells of g under the box of the best circle that rowsOf keeps,
  // column by column, but for the square of rings 0 .. done about column
  // cx and row cy, visited already (done < 0: none).
  void scan(const Grid& g, Search& s, int cx, int cy, int done) const {
    int i0, i1, j0, j1;
    circleCells(g, s, i0, i1, j0, j1);
    // Columns outward from cx, where the best point was found.
    const int from = std::min(std::max(cx, i0), i1);
    for (int step = 0; from + step <= i1 || from - step >= i0; ++step)
      for (int side = 0; side < 2; ++side) {
        const int i = side == 0 ? from + step : from - step;
        if ((side == 1 && step == 0) || i < i0 || i > i1) continue;
        scanColumn(g, s, i, j0, j1, cx, cy, done);
      }
  }

  void scanColumn(const Grid& g, Search& s, int i, int j0, int j1, int cx, int cy, int done) const {
    int lo, hi;
    if (!rowsOf(g, s, i, lo, hi)) return;
    lo = std::max(lo, j0);
    hi = std::min(hi, j1);
    const int* next = &m_nextFilled[size_t(g.childAt + g.index(i, 0))];
    auto visitFilled = [&](int from, int to) {
      for (int j = from <= to ? next[from] : to + 1; j <= to; j = j < g.rows - 1 ? next[j + 1] : g.rows) s.visit(g, i, j);
    };
    if (done >= 0 && i >= cx - done && i <= cx + done) {
      visitFilled(lo, std::min(hi, cy - done - 1));
      lo = std::max(lo, cy + done + 1);
    }
    visitFilled(lo, hi);
  }

  // Rings of cells about the search's start, nearest first, until a
  // candidate is known; then the cells under its circle that may hold a
  // better point (scan).  A grid entered with a candidate known is scanned
  // alone.
  void search(const Grid& g, Search& s) const {
    if (s.bestAt >= 0) {
      s.updateCircle();
      scan(g, s, s.reach == HUGE_VAL ? 0 : g.column(s.ccx), 0, -1);
      return;
    }
    const int cx = g.column(s.start.x), cy = g.row(s.start.y);
    const int maxRing = std::max(std::max(cx, g.cols - 1 - cx), std::max(cy, g.rows - 1 - cy));
    int i0 = 0, i1 = g.cols - 1, j0 = 0, j1 = g.rows - 1, boxOf = -1, reach = maxRing;
    for (int ring = 0; ring <= maxRing; ++ring) {
      if (s.bestAt >= 0) {
        if (boxOf != s.bestAt) {
          boxOf = s.bestAt;
          circleCells(g, s, i0, i1, j0, j1);
          reach = std::max(std::max(cx - i0, i1 - cx), std::max(cy - j0, j1 - cy));
        }
        if (ring > reach) return;
        if (ring >= kNearRings && reach - ring > kNearRings) {
          scan(g, s, cx, cy, ring - 1);
          return;
        }
      }
      const int a0 = cx - ring, a1 = cx + ring, b0 = cy - ring, b1 = cy + ring;
      for (int i = std::max(a0, i0); i <= std::min(a1, i1); ++i) {
        if (b0 >= j0) s.visit(g, i, b0);
        if (b1 <= j1 && b1 != b0) s.visit(g, i, b1);
      }
      for (int j = std::max(b0 + 1, j0); j <= std::min(b1 - 1, j1); ++j) {
        if (a0 >= i0) s.visit(g, a0, j);
        if (a1 <= i1 && a1 != a0) s.visit(g, a1, j);
      }
    }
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
  std::unique_ptr<bstEdge> ba(new bstEdge(b, a));
  if (frontier.insert(ba.get())) ba.release();
}

bstPolygon* triangle(const bstPoint& a, const bstPoint& b, const bstPoint& c, TrianglePool* pool) {
  const bstPoint* corners[3] = {&a, &b, &c};
  return bstPolygon::ring(corners, 3, pool);
}

namespace {

template <class Done, class FindMate>
void triangulateFrontier(RandomizedSearchTree<bstPoint*>& points, Done& done, FindMate findMate,
                         NodeList<bstPolygon*>* triangles) {
  TrianglePool pool;
  // The frontier's edges go with it, however the run ends.
  struct Frontier {
    RandomizedSearchTree<bstEdge*> tree{compareEdges};
    ~Frontier() {
      while (bstEdge* e = tree.removeMin()) delete e;
    }
  } open;
  RandomizedSearchTree<bstEdge*>& frontier = open.tree;
  const int n = points.size();
  std::unique_ptr<bstEdge> first(hullEdge(points));
  if (frontier.insert(first.get())) first.release();
  // A sound run takes each of the at most 3n edges twice; the bound only
  // stops degenerate input from circling for ever.
  const long long maxSteps = 64LL * n + 64;
  for (long long step = 0; !frontier.isEmpty() && step < maxSteps; ++step) {
    if (bst::traceEnabled()) frontier.print();
    const std::unique_ptr<bstEdge> taken(frontier.removeMin());
    bstEdge* e = taken.get();
    bstPoint p;
    if (findMate(*e, p)) {
      updateFrontier(frontier, p, e->org);
      updateFrontier(frontier, e->dest, p);
      bst::trace("...insert triangle: [%d, %d, %d]\n", e->org.index, e->dest.index, p.index);
      triangles->insert(triangle(e->org, e->dest, p, &pool));
    }
    done.add(*e);
    done.add(bstEdge(e->dest, e->org));
  }
}

// The closed edges of the fast run by the ranks of their ends in the tree's
// order: the points are distinct in x and y, so ranks match where the
// coordinates do.  An edge is closed in both directions at once, so each is
// kept once, under its lower end, which chains the higher ends in one array.
class ClosedEdges {
 public:
  explicit ClosedEdges(int n) : m_head(size_t(std::max(n, 1)), -1) { m_links.reserve(size_t(n) * 3 + 16); }
  // The edge between a and b, in either direction.
  bool holds(int a, int b) const {
    if (b < a) std::swap(a, b);
    for (int k = m_head[size_t(a)]; k >= 0; k = m_links[size_t(k)].next)
      if (m_links[size_t(k)].to == b) return true;
    return false;
  }
  void add(int a, int b) {
    if (holds(a, b)) return;
    if (b < a) std::swap(a, b);
    m_links.push_back(Link{b, m_head[size_t(a)]});
    m_head[size_t(a)] = int(m_links.size() - 1);
  }

 private:
  struct Link {
    int to, next;
  };
  std::vector<int> m_head;
  std::vector<Link> m_links;
};

// The open edges of the fast run: a binary heap in the tree's order (the
// rank of the origin, then of the end: x then y of each) beside a hash set
// of the edges still open.  An edge closed by its twin leaves its heap entry
// behind, dropped when it comes up; when an edge is opened again, its copies
// are alike, so whichever comes up first stands for it and the other is
// dropped.
class OpenEdges {
 public:
  OpenEdges() : m_slots(16, kEmpty) {}
  bool empty() const { return m_count == 0; }

  // Closes the edge a-b when open, else opens b-a.
  void update(int a, int b) {
    if (erase(key(a, b))) return;
    open(b, a);
  }
  void open(int a, int b) {
    if (!insert(key(a, b))) return;
    m_heap.push_back(key(a, b));
    std::push_heap(m_heap.begin(), m_heap.end(), std::greater<uint64_t>());
  }
  // The least open edge, closed; call only when not empty.
  void takeMin(int& from, int& to) {
    for (;;) {
      std::pop_heap(m_heap.begin(), m_heap.end(), std::greater<uint64_t>());
      const uint64_t k = m_heap.back();
      m_heap.pop_back();
      if (erase(k)) {
        from = int(k >> 32);
        to = int(k & 0xffffffffu);
        return;
      }
    }
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  std::vector<uint64_t> m_heap;
  std::vector<uint64_t> m_slots;  // open addressing, linear probing
  size_t m_count = 0;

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
  TrianglePool pool;
  const int n = index.pointCount();
  OpenEdges frontier;
  ClosedEdges done(n);
  frontier.open(0, index.firstHullEnd());
  const long long maxSteps = 64LL * n + 64;
  for (long long step = 0; !frontier.empty() && step < maxSteps; ++step) {
    int from, to;
    frontier.takeMin(from, to);
    const int k = index.mateRank(from, to);
    if (k >= 0 && !done.holds(to, k)) {
      const bstPoint &org = index.rankPoint(from), &dest = index.rankPoint(to), &p = index.rankPoint(k);
      frontier.update(k, from);
      frontier.update(to, k);
      if (bst::traceEnabled()) bst::trace("...insert triangle: [%d, %d, %d]\n", org.index, dest.index, p.index);
      triangles->insert(triangle(org, dest, p, &pool));
    }
    done.add(from, to);
  }
}

// The Delaunay triangulation of distinct points, built by inserting them in
// order of distance from the centre of their box: each point then lies
// outside the hull of those before it, so it is joined to the hull edges it
// sees, and the edges it faces are mended by flips.  Every decision is the
// exact predicates', a point on a circle decided by the perturbation of
// inCirclePerturbed, so the result is the one triangulation of the perturbed
// points whatever the order of insertion: the triangle right of an edge has
// the edge's mate as its third corner.
//
// Triangles run counter-clockwise.  Half-edge h belongs to triangle h / 3
// and runs from corner(h) to corner(next(h)); twin(h) is the half-edge the
// other way in the triangle beyond, -1 on the hull.  Once built, the
// triangles lie in blocks, numbered by their least corner's rank; a block
// goes as soon as every triangle in it has been found by the run.
class Triangulation {
 public:
  // The points by rank.  False when a point turned out not to lie outside
  // the hull of those before it (the order of distances is worked out in
  // floating point, and two points at almost one distance may swap): the
  // caller then searches for mates instead.
  bool build(const std::vector<XY>& byRank) {
    const int n = int(byRank.size());
    if (n < 3) return true;
    Box box(byRank[0].x, byRank[0].y);
    for (const XY& p : byRank) box.add(p.x, p.y);
    m_cx = 0.5 * box.x0 + 0.5 * box.x1;
    m_cy = 0.5 * box.y0 + 0.5 * box.y1;
    std::vector<Far> order(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
      const double dx = byRank[size_t(r)].x - m_cx, dy = byRank[size_t(r)].y - m_cy;
      order[size_t(r)] = Far{toOrdered(dx * dx + dy * dy), r};
    }
    sortByDistance(order);
    // The first points while they lie on one line, in their order along it
    // (the rank order), then the first point off that line.
    auto rankPoint = [&](int k) {
      const XY& q = byRank[size_t(order[size_t(k)].rank)];
      return Point3d(q.x, q.y, 0.0);
    };
    int k = 2;
    while (k < n && bst::orient2d(rankPoint(0), rankPoint(1), rankPoint(k)) == 0) ++k;
    if (k == n) return true;  // all on one line: no triangle
    std::sort(order.begin(), order.begin() + k, [](const Far& p, const Far& q) { return p.rank < q.rank; });
    // From here on a point is named by its place in the order of insertion:
    // the points near one in the plane were inserted shortly before it.
    m_xy.resize(size_t(n));
    std::vector<int> rankAt(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      rankAt[size_t(i)] = order[size_t(i)].rank;
      m_xy[size_t(i)] = byRank[size_t(order[size_t(i)].rank)];
    }
    order = std::vector<Far>();
    // At most 2 n - 5 triangles.
    m_corner.reset(new int[size_t(n) * 6]);
    m_twin.reset(new int[size_t(n) * 6]);
    m_halfEdges = 0;
    m_hullNext.assign(size_t(n), -1);
    m_hullPrev.assign(size_t(n), -1);
    m_hullEdge.assign(size_t(n), -1);
    m_hash.assign(size_t(std::ceil(std::sqrt(double(n)))), -1);
    fan(k);
    for (int i = k + 1; i < n; ++i)
      if (!insert(i)) return false;
    for (int h = 0; h < m_halfEdges; ++h) m_corner[size_t(h)] = rankAt[size_t(m_corner[size_t(h)])];
    m_xy = std::vector<XY>();
    m_hullNext = m_hullPrev = m_hullEdge = m_hash = std::vector<int>();
    rankAt = std::vector<int>();
    sortByRank(n);
    return true;
  }

  static int next(int h) { return h % 3 == 2 ? h - 2 : h + 1; }

  // A squared distance, as bits that order as it does (it is not negative).
  struct Far {
    std::uint64_t d;
    int rank;
  };
  static std::uint64_t toOrdered(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
  }
  // By distance, ties in the order given (a radix sort, eleven bits a pass,
  // passes where every key has the same digit skipped).
  static void sortByDistance(std::vector<Far>& order) {
    std::vector<Far> other(order.size());
    for (int shift = 0; shift < 64; shift += 11) {
      size_t count[2048] = {};
      for (const Far& f : order) ++count[(f.d >> shift) & 2047];
      if (count[(order[0].d >> shift) & 2047] == order.size()) continue;
      size_t at = 0;
      for (size_t& c : count) {
        const size_t here = c;
        c = at;
        at += here;
      }
      for (const Far& f : order) other[count[(f.d >> shift) & 2047]++] = f;
      order.swap(other);
    }
  }

  int triangleCount() const { return m_count; }
  int corner(int h) const { return m_blocks[size_t(h / 3 >> kBlockShift)][size_t((h / 3 & kBlockMask) * 6 + h % 3)]; }
  int twin(int h) const { return m_blocks[size_t(h / 3 >> kBlockShift)][size_t((h / 3 & kBlockMask) * 6 + 3 + h % 3)]; }
  bool held(int t) const { return m_blocks[size_t(t >> kBlockShift)] != nullptr; }
  // Triangle t is found: its block goes with the last of its triangles.
  void found(int t) {
    if (--m_left[size_t(t >> kBlockShift)] == 0) m_blocks[size_t(t >> kBlockShift)].reset();
  }

 private:
  static constexpr int kBlockShift = 13;
  static constexpr int kBlockMask = (1 << kBlockShift) - 1;
  // By triangle: its corners, then its twins.
  std::vector<std::unique_ptr<int[]>> m_blocks;
  std::vector<int> m_left;  // by block: the triangles not yet found
  int m_count = 0;
  // While building: by half-edge, the start (its place of insertion, at
  // the end its rank) and the twin.
  std::unique_ptr<int[]> m_corner, m_twin;
  std::vector<XY> m_xy;  // by place of insertion
  // The hull, counter-clockwise, by place: a point's neighbours on it, and
  // the half-edge from it to the next (inside on its left); a point inside
  // is its own next.
  std::vector<int> m_hullNext, m_hullPrev, m_hullEdge;
  // Points of the hull by their angle about the centre, where the search for
  // the edges a new point sees starts.
  std::vector<int> m_hash;
  std::vector<int> m_stack;  // half-edges to check, each facing the new point
  double m_cx = 0.0, m_cy = 0.0;
  int m_halfEdges = 0;  // in use, of corner and twin

  Point3d at(int i) const { return Point3d(m_xy[size_t(i)].x, m_xy[size_t(i)].y, 0.0); }

  // Puts the triangles into blocks, numbered by their least corner's rank
  // (a counting sort): the frontier run, which advances through the ranks,
  // then finds them near one another, and the blocks it is done with go.
  void sortByRank(int n) {
    const int* const corner = m_corner.get();
    m_count = m_halfEdges / 3;
    std::vector<int> place(static_cast<size_t>(n) + 1, 0);
    auto least = [&](int t) {
      return std::min(std::min(corner[size_t(3 * t)], corner[size_t(3 * t + 1)]), corner[size_t(3 * t + 2)]);
    };
    for (int t = 0; t < m_count; ++t) ++place[size_t(least(t)) + 1];
    for (int r = 0; r < n; ++r) place[size_t(r) + 1] += place[size_t(r)];
    std::vector<int> to(static_cast<size_t>(m_count));
    for (int t = 0; t < m_count; ++t) to[size_t(t)] = place[size_t(least(t))]++;
    place = std::vector<int>();
    const int blocks = (m_count + kBlockMask) >> kBlockShift;
    m_left.assign(size_t(blocks), kBlockMask + 1);
    if (blocks > 0) m_left.back() = m_count - ((blocks - 1) << kBlockShift);
    m_blocks.resize(size_t(blocks));
    for (int k = 0; k < blocks; ++k) m_blocks[size_t(k)].reset(new int[size_t(kBlockMask + 1) * 6]);
    for (int t = 0; t < m_count; ++t) {
      const int u = to[size_t(t)];
      int* at = &m_blocks[size_t(u >> kBlockShift)][size_t((u & kBlockMask) * 6)];
      for (int i = 0; i < 3; ++i) {
        const int h = m_twin[size_t(3 * t + i)];
        at[i] = corner[size_t(3 * t + i)];
        at[3 + i] = h < 0 ? -1 : 3 * to[size_t(h / 3)] + h % 3;
      }
    }
    m_corner.reset();
    m_twin.reset();
  }

  // A number that grows with the angle about the centre, in [0, 1], then the
  // bucket of it.
  int hashKey(int i) const {
    const double dx = m_xy[size_t(i)].x - m_cx, dy = m_xy[size_t(i)].y - m_cy;
    const double l = std::fabs(dx) + std::fabs(dy);
    if (!(l > 0.0)) return 0;
    const double q = dx / l, angle = (dy > 0.0 ? 3.0 - q : 1.0 + q) / 4.0;
    const int size = int(m_hash.size());
    return std::min(std::max(int(angle * size), 0), size - 1);
  }

  int addTriangle(int a, int b, int c) {
    const int t = m_halfEdges;
    m_halfEdges += 3;
    m_corner[size_t(t)] = a;
    m_corner[size_t(t) + 1] = b;
    m_corner[size_t(t) + 2] = c;
    m_twin[size_t(t)] = m_twin[size_t(t) + 1] = m_twin[size_t(t) + 2] = -1;
    return t;
  }
  void link(int g, int h) {
    m_twin[size_t(g)] = h;
    if (h >= 0) m_twin[size_t(h)] = g;
  }
  void hullLink(int a, int b, int edge) {
    m_hullNext[size_t(a)] = b;
    m_hullPrev[size_t(b)] = a;
    m_hullEdge[size_t(a)] = edge;
  }

  // Points 0 .. k - 1 on one line in their order along it, and point k off
  // it: the triangles of k with each piece of the line.  They need no flip:
  // the circle through a piece and k meets the line only at the piece's ends.
  void fan(int k) {
    const bool left = bst::orient2d(at(0), at(1), at(k)) > 0;
    int before = -1;  // the half-edge from k to the shared point, of the triangle before
    for (int j = 0; j + 1 < k; ++j) {
      // Counter-clockwise: j, j + 1, k when k lies left of the line's way.
      const int t = left ? addTriangle(j, j + 1, k) : addTriangle(j + 1, j, k);
      if (left) {
        if (before >= 0) link(t + 2, before);  // k -> j against j -> k
        before = t + 1;                        // j + 1 -> k
        hullLink(j, j + 1, t);
        if (j == 0) hullLink(k, 0, t + 2);
        if (j + 2 == k) hullLink(j + 1, k, t + 1);
      } else {
        if (before >= 0) link(t + 1, before);  // j -> k against k -> j
        before = t + 2;                        // k -> j + 1
        hullLink(j + 1, j, t);
        if (j == 0) hullLink(0, k, t + 1);
        if (j + 2 == k) hullLink(k, j + 1, t + 2);
      }
    }
    for (int i = 0; i <= k; ++i) m_hash[size_t(hashKey(i))] = i;
  }

  bool visible(int a, int b, const Point3d& p) const { return bst::orient2d(at(a), at(b), p) < 0; }

  // Joins point i to the hull edges it sees.
  bool insert(int i) {
    const Point3d p = at(i);
    const int key = hashKey(i), size = int(m_hash.size());
    // The last point inserted is on the hull and in the table, so some
    // bucket names a point of the hull.
    int s = i - 1;
    for (int j = 0; j < size; ++j) {
      const int h = m_hash[size_t((key + j) % size)];
      if (h >= 0 && m_hullNext[size_t(h)] != h) {
        s = h;
        break;
      }
    }
    const int start = m_hullPrev[size_t(s)];
    int e = start;
    while (!visible(e, m_hullNext[size_t(e)], p)) {
      e = m_hullNext[size_t(e)];
      if (e == start) return false;  // on or inside the hull
    }
    // The edges seen run from first to last.
    int first = e, last = m_hullNext[size_t(e)];
    while (visible(m_hullPrev[size_t(first)], first, p)) first = m_hullPrev[size_t(first)];
    while (visible(last, m_hullNext[size_t(last)], p)) last = m_hullNext[size_t(last)];
    int before = -1;  // the half-edge from i to v, of the triangle before
    for (int v = first; v != last;) {
      const int w = m_hullNext[size_t(v)];
      const int t = addTriangle(w, v, i);
      link(t, m_hullEdge[size_t(v)]);
      if (before >= 0)
        link(t + 1, before);
      else
        m_hullEdge[size_t(first)] = t + 1;
      before = t + 2;
      m_stack.push_back(t);
      if (v != first) m_hullNext[size_t(v)] = v;
      v = w;
    }
    m_hullNext[size_t(first)] = i;
    m_hullPrev[size_t(i)] = first;
    hullLink(i, last, before);
    m_hash[size_t(key)] = i;
    m_hash[size_t(hashKey(first))] = first;
    legalize();
    return true;
  }

  // Flips every edge on the stack whose far point lies inside the circle of
  // the triangle facing it (the new point's), and then the two edges beyond.
  void legalize() {
    int* const corner = m_corner.get();
    int* const twin = m_twin.get();
    while (!m_stack.empty()) {
      const int a = m_stack.back();
      m_stack.pop_back();
      const int b = twin[a];
      if (b < 0) continue;
      const int a0 = a / 3 * 3, b0 = b / 3 * 3, ia = a - a0, ib = b - b0;
      const int a1 = a0 + (ia == 2 ? 0 : ia + 1), a2 = a0 + (ia == 0 ? 2 : ia - 1);
      const int b1 = b0 + (ib == 2 ? 0 : ib + 1), b2 = b0 + (ib == 0 ? 2 : ib - 1);
      const int x = corner[a], y = corner[a1], p0 = corner[a2], p1 = corner[b2];
      if (bst::inCirclePerturbed(at(x), at(y), at(p0), at(p1)) <= 0) continue;
      // x, y, p0 and y, x, p1 become x, p1, p0 and y, p0, p1.
      const int ta = twin[b1], tb = twin[a1];
      corner[a1] = p1;
      corner[b1] = p0;
      twin[a] = ta;
      if (ta >= 0)
        twin[ta] = a;
      else
        m_hullEdge[size_t(x)] = a;
      twin[b] = tb;
      if (tb >= 0)
        twin[tb] = b;
      else
        m_hullEdge[size_t(y)] = b;
      twin[a1] = b1;
      twin[b1] = a1;
      m_stack.push_back(a);
      m_stack.push_back(b2);
    }
  }
};

// The open edges of the run over a known triangulation, by the rank of
// their origin: each origin's edges in a short chain, and a cursor at the
// least origin that may have one.  The frontier advances through the ranks,
// so the cursor seldom moves back.
class OpenByOrigin {
 public:
  explicit OpenByOrigin(int n) : m_head(static_cast<size_t>(n), -1) {}
  bool empty() const { return m_count == 0; }
  void add(int from, int to, int right) {
    int k = m_free;
    if (k >= 0) {
      m_free = m_edges[size_t(k)].next;
      m_edges[size_t(k)] = Edge{to, right, m_head[size_t(from)]};
    } else {
      k = int(m_edges.size());
      m_edges.push_back(Edge{to, right, m_head[size_t(from)]});
    }
    m_head[size_t(from)] = k;
    m_cursor = std::min(m_cursor, from);
    ++m_count;
  }
  // The least edge (origin, then end); call only when not empty.
  void takeMin(int& from, int& to, int& right) {
    while (m_head[size_t(m_cursor)] < 0) ++m_cursor;
    int* least = &m_head[size_t(m_cursor)];
    for (int* link = &m_edges[size_t(*least)].next; *link >= 0; link = &m_edges[size_t(*link)].next)
      if (m_edges[size_t(*link)].to < m_edges[size_t(*least)].to) least = link;
    const int k = *least;
    const Edge& e = m_edges[size_t(k)];
    from = m_cursor;
    to = e.to;
    right = e.right;
    *least = e.next;
    m_edges[size_t(k)].next = m_free;
    m_free = k;
    --m_count;
  }

 private:
  struct Edge {
    int to, right, next;
  };
  std::vector<int> m_head;
  std::vector<Edge> m_edges;
  int m_free = -1;
  int m_cursor = 0;
  size_t m_count = 0;
};

// The frontier run over a triangulation known beforehand: each edge taken
// from the frontier finds its mate as the third corner of the triangle
// right of it.  The run is that of triangulateFast, taking the same edges
// in the same order; an open edge is closed exactly when the triangle right
// of it is found from another edge, so each edge is opened once and dropped
// when it comes up with its triangle found, and no edge of the hull (no
// triangle right of it) is opened.  False, having made nothing, when the
// first edge has no triangle right of it.
template <class Ranks>
bool runFrontier(Triangulation& dt, int firstEnd, const Ranks& byRank, NodeList<bstPolygon*>* triangles) {
  const int count = dt.triangleCount();
  int start = -1;
  for (int h = 0; h < 3 * count && start < 0; ++h)
    if (dt.corner(h) == firstEnd && dt.corner(Triangulation::next(h)) == 0) start = h;
  if (start < 0) return false;
  std::vector<unsigned char> found(static_cast<size_t>(count), 0);
  OpenByOrigin frontier(byRank.size());
  // right: the half-edge the other way, in the triangle right of the edge.
  auto open = [&](int from, int to, int right) {
    if (right >= 0 && !found[size_t(right / 3)]) frontier.add(from, to, right);
  };
  TrianglePool pool;
  open(0, firstEnd, start);
  while (!frontier.empty()) {
    int from, to, right;
    frontier.takeMin(from, to, right);
    const int t = right / 3;
    if (found[size_t(t)]) continue;
    found[size_t(t)] = 1;
    // The triangles are numbered about in the order the run finds them:
    // the points of one found a little later are asked for now.
    const int ahead = t + 16;
    if (ahead < count && dt.held(ahead))
      for (int i = 0; i < 3; ++i) __builtin_prefetch(byRank.address(dt.corner(3 * ahead + i)));
    const int toMate = Triangulation::next(right), mateTo = Triangulation::next(toMate);
    const int k = dt.corner(mateTo), beyondFrom = dt.twin(toMate), beyondTo = dt.twin(mateTo);
    dt.found(t);
    triangles->insert(triangle(byRank.point(from), byRank.point(to), byRank.point(k), &pool));
    open(from, k, beyondFrom);
    open(k, to, beyondTo);
  }
  return true;
}

// Distinct points in the tree's order (by rank): the points themselves.
struct PointsByRank {
  std::vector<const bstPoint*> points;
  int size() const { return int(points.size()); }
  const bstPoint& point(int r) const { return *points[size_t(r)]; }
  const void* address(int r) const { return points[size_t(r)]; }
};

// The same read in place from an array, point i standing for index i: only
// the place of each is kept, and its point made when a triangle takes it.
struct PlacesByRank {
  const Point3d* array = nullptr;
  std::vector<int> places;
  int size() const { return int(places.size()); }
  bstPoint point(int r) const {
    const int i = places[size_t(r)];
    return bstPoint(array[i], i);
  }
  const void* address(int r) const { return array + places[size_t(r)]; }
};

// The points by rank and their x and y side by side.
template <class Ranks>
struct Ranked {
  Ranks ranks;
  std::vector<XY> xy;
};

// The triangles of the points, into the list, by the run over their
// triangulation: false, having made nothing, when a coordinate is not
// finite or lies beyond the range in which the predicates decide exactly,
// or when the triangulation could not be built.  Their x and y go once
// they are built on.
template <class Ranks>
bool triangulateKnown(Ranked<Ranks>& ranked, NodeList<bstPolygon*>* triangles) {
  const int n = ranked.ranks.size();
  bst::ExactRange range;
  bool finite = true;
  for (const XY& p : ranked.xy) finite = range.add(Point3d(p.x, p.y, 0.0)) && finite;
  if (!finite || !range.fits() || range.exponent() != 0) return false;
  Triangulation dt;
  if (!dt.build(ranked.xy)) return false;
  if (dt.triangleCount() == 0) return true;  // no three points off one line
  const std::vector<XY>& xy = ranked.xy;
  const int end = hullEndRank(n, [&](int r) { return Point3d(xy[size_t(r)].x, xy[size_t(r)].y, 0.0); });
  ranked.xy = std::vector<XY>();
  return runFrontier(dt, end, ranked.ranks, triangles);
}

// The same for any points, those the run over a triangulation does not take
// by the search for each edge's mate.
template <class Ranks>
void triangulateRanked(Ranked<Ranks>& ranked, NodeList<bstPolygon*>* triangles) {
  if (ranked.ranks.size() == 0 || triangulateKnown(ranked, triangles)) return;
  std::vector<bstPoint> copies(size_t(ranked.ranks.size()));
  for (size_t r = 0; r < copies.size(); ++r) copies[r] = ranked.ranks.point(int(r));
  ranked = Ranked<Ranks>();
  const MateIndex index(std::move(copies));
  triangulateFast(index, triangles);
}

// The keys of the points given by value, sorted on x, then y, then the
// place given: first into buckets by x (the bucket never falls as x grows,
// so equal x share one), then each bucket on its own, in memory near its
// neighbours.  Where x spans no finite width or none at all, the keys fall
// into one bucket (a product that is not a number takes the last), sorted
// whole.
struct Key {
  double x, y;
  int at;
};

void sortKeys(std::vector<Key>& keys) {
  auto less = [](const Key& p, const Key& q) {
    return p.x < q.x || (p.x == q.x && (p.y < q.y || (p.y == q.y && p.at < q.at)));
  };
  const size_t n = keys.size();
  if (n < 256) {
    std::sort(keys.begin(), keys.end(), less);
    return;
  }
  double x0 = HUGE_VAL, x1 = -HUGE_VAL;
  for (const Key& k : keys) {
    x0 = std::min(x0, k.x);
    x1 = std::max(x1, k.x);
  }
  const size_t buckets = n / 4 + 1;
  const double scale = double(buckets) / (x1 - x0), last = double(buckets - 1);
  auto bucketOf = [&](double x) {
    const double v = (x - x0) * scale;
    return v < last ? size_t(v) : buckets - 1;
  };
  std::vector<size_t> start(buckets + 1, 0);
  for (const Key& k : keys) ++start[bucketOf(k.x) + 1];
  for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<Key> sorted(n);
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (const Key& k : keys) sorted[next[bucketOf(k.x)]++] = k;
  }
  for (size_t b = 0; b < buckets; ++b)
    if (start[b + 1] - start[b] > 1) std::sort(sorted.begin() + long(start[b]), sorted.begin() + long(start[b + 1]), less);
  keys.swap(sorted);
}

// The distinct points among n (at(i) point i) in the tree's order, its
// first point of each x, y kept: a sort on x, y and the place given (NaN,
// which has no place in an order, is the callers' to keep out), of keys
// side by side in memory.  keep(i) takes each one's place, in that order,
// and xy its x and y.
template <class At, class Keep>
void rankPoints(size_t n, At at, std::vector<XY>& xy, Keep keep) {
  std::vector<Key> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const Point3d& p = at(i);
    keys[i] = Key{p.x, p.y, int(i)};
  }
  sortKeys(keys);
  xy.reserve(n);
  for (size_t i = 0; i < keys.size(); ++i)
    if (i == 0 || keys[i - 1].x < keys[i].x || keys[i - 1].y < keys[i].y) {
      keep(keys[i].at);
      xy.push_back(XY{keys[i].x, keys[i].y});
    }
}

}  // namespace

namespace {

// A triangle list being filled: should the run throw (memory running out),
// it goes with its triangles; otherwise it is handed over whole.
class FillingTriangles {
 public:
  FillingTriangles() : m_list(new NodeList<bstPolygon*>) {}
  ~FillingTriangles() {
    if (!m_list) return;
    bstPolygon* t = m_list->first();
    for (int k = 0; k < m_list->length(); ++k, t = m_list->next()) delete t;
    delete m_list;
  }
  FillingTriangles(const FillingTriangles&) = delete;
  FillingTriangles& operator=(const FillingTriangles&) = delete;
  NodeList<bstPolygon*>* get() const { return m_list; }
  NodeList<bstPolygon*>* release() {
    NodeList<bstPolygon*>* list = m_list;
    m_list = nullptr;
    return list;
  }

 private:
  NodeList<bstPolygon*>* m_list;
};

NodeList<bstPolygon*>* triangulateTree(RandomizedSearchTree<bstPoint*>& points, MateSearch search);

// The runs on points the rules below have admitted (they take NaN too).
NodeList<bstPolygon*>* triangulateGiven(const std::vector<bstPoint>& points, MateSearch search) {
  const bool nan = std::any_of(points.begin(), points.end(),
                               [](const bstPoint& p) { return std::isnan(p.x) || std::isnan(p.y); });
  if (nan || search == MateSearch::Plain || bst::traceEnabled()) {
    // The tree's run, on a tree filled in the order given.
    std::vector<bstPoint> copies(points);
    RandomizedSearchTree<bstPoint*> tree(comparePoints, -1);
    for (bstPoint& p : copies) tree.insert(&p);
    return triangulateTree(tree, search);
  }
  Ranked<PointsByRank> ranked;
  ranked.ranks.points.reserve(points.size());
  rankPoints(
      points.size(), [&](size_t i) -> const Point3d& { return points[i]; }, ranked.xy,
      [&](int i) { ranked.ranks.points.push_back(&points[size_t(i)]); });
  FillingTriangles triangles;
  triangulateRanked(ranked, triangles.get());
  return triangles.release();
}

// n >= 1.
NodeList<bstPolygon*>* triangulateInPlace(const Point3d* points, int n, MateSearch search) {
  const bool nan = std::any_of(points, points + n, [](const Point3d& p) { return std::isnan(p.x) || std::isnan(p.y); });
  if (nan || search == MateSearch::Plain || bst::traceEnabled()) {
    std::vector<bstPoint> copies(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) copies[size_t(i)] = bstPoint(points[i], i);
    return triangulateGiven(copies, search);
  }
  Ranked<PlacesByRank> ranked;
  ranked.ranks.array = points;
  ranked.ranks.places.reserve(size_t(n));
  rankPoints(
      size_t(n), [&](size_t i) -> const Point3d& { return points[i]; }, ranked.xy,
      [&](int i) { ranked.ranks.places.push_back(i); });
  FillingTriangles triangles;
  triangulateRanked(ranked, triangles.get());
  return triangles.release();
}

NodeList<bstPolygon*>* triangulateTree(RandomizedSearchTree<bstPoint*>& points, MateSearch search) {
  FillingTriangles filling;
  NodeList<bstPolygon*>* triangles = filling.get();
  if (points.isEmpty()) return filling.release();
  if (search == MateSearch::Plain) {
    DoneTree done;
    triangulateFrontier(
        points, done, [&](const bstEdge& e, bstPoint& p) { return mate(e, points, p, done.tree); }, triangles);
    return filling.release();
  }
  if (!bst::traceEnabled()) {
    Ranked<PointsByRank> ranked;
    std::vector<const bstPoint*>& byRank = ranked.ranks.points;
    points.collect(byRank);
    if (std::none_of(byRank.begin(), byRank.end(),
                     [](const bstPoint* p) { return std::isnan(p->x) || std::isnan(p->y); })) {
      ranked.xy.resize(byRank.size());
      for (size_t r = 0; r < ranked.xy.size(); ++r) ranked.xy[r] = XY{byRank[r]->x, byRank[r]->y};
      triangulateRanked(ranked, triangles);
      return filling.release();
    }
  }
  // The tree frontier prints itself in a trace; NaN coordinates fit no
  // order of ranks, so they keep the tree's own handling.
  const MateIndex index(points);
  DoneSet done(index);
  triangulateFrontier(
      points, done, [&](const bstEdge& e, bstPoint& p) { return index.mate(e, p, done); }, triangles);
  return filling.release();
}

// What every entry point takes of the points: those whose x and y are
// finite (a point at infinity or NaN has no side of anything), decided in
// the exact range of the predicates, brought there by a power of two
// (exact both ways, and it changes no decision); a set whose non-zero
// coordinates span more than that range gives no triangle at all.
struct Admission {
  bool refused = false;
  bool asGiven = true;  // every point finite, and in the range already
  int power = 0;
};

template <class At>
Admission admit(size_t n, At at) {
  bst::ExactRange range;
  Admission a;
  for (size_t i = 0; i < n; ++i)
    if (!range.add(at(i))) a.asGiven = false;
  a.refused = !range.fits();
  a.power = range.exponent();
  if (a.power != 0) a.asGiven = false;
  return a;
}

// The finite points of those given, times 2^power, in their order.
template <class At>
std::vector<bstPoint> admitted(size_t n, At at, int power) {
  std::vector<bstPoint> kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    bstPoint p = at(i);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    if (power != 0) bst::scaleInPlane(p, power);
    kept.push_back(p);
  }
  return kept;
}

// The triangles' corners back in the caller's coordinates.
NodeList<bstPolygon*>* scaledBack(NodeList<bstPolygon*>* triangles, int power) {
  if (power == 0) return triangles;
  bstPolygon* t = triangles->first();
  for (int k = 0; k < triangles->length(); ++k, t = triangles->next())
    for (int i = 0; i < t->size(); ++i, t->advance(Clockwise)) bst::scaleInPlane(*t->v(), -power);
  return triangles;
}

}  // namespace

NodeList<bstPolygon*>* delaunayTriangulation(const std::vector<bstPoint>& points, MateSearch search) {
  const Admission a = admit(points.size(), [&](size_t i) -> const Point3d& { return points[i]; });
  if (a.refused) return new NodeList<bstPolygon*>;
  if (a.asGiven) return triangulateGiven(points, search);
  const auto at = [&](size_t i) { return points[i]; };
  return scaledBack(triangulateGiven(admitted(points.size(), at, a.power), search), a.power);
}

NodeList<bstPolygon*>* delaunayTriangulation(const Point3d* points, int n, MateSearch search) {
  if (n <= 0) return new NodeList<bstPolygon*>;
  const Admission a = admit(size_t(n), [&](size_t i) -> const Point3d& { return points[i]; });
  if (a.refused) return new NodeList<bstPolygon*>;
  if (a.asGiven) return triangulateInPlace(points, n, search);
  const auto at = [&](size_t i) { return bstPoint(points[i], int(i)); };
  return scaledBack(triangulateGiven(admitted(size_t(n), at, a.power), search), a.power);
}

NodeList<bstPolygon*>* delaunayTriangulation(RandomizedSearchTree<bstPoint*>& points, MateSearch search) {
  std::vector<const bstPoint*> inOrder;
  points.collect(inOrder);
  const Admission a = admit(inOrder.size(), [&](size_t i) -> const Point3d& { return *inOrder[i]; });
  if (a.refused) return new NodeList<bstPolygon*>;
  if (a.asGiven) return triangulateTree(points, search);
  // A tree of their own for the points admitted, in the tree's order (a
  // trace then shows them as they were decided).
  std::vector<bstPoint> kept = admitted(inOrder.size(), [&](size_t i) { return *inOrder[i]; }, a.power);
  RandomizedSearchTree<bstPoint*> tree(comparePoints, -1);
  for (bstPoint& p : kept) tree.insert(&p);
  return scaledBack(triangulateTree(tree, search), a.power);
}
