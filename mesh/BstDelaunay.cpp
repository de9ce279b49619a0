// Incremental Delaunay triangulation of the bst package: a frontier of edges
// whose right side is still open; each edge taken from it gets its mate, the
// point whose circle through the edge's ends is the smallest on that side.
//
// The mate of an edge is decided by the circumcentre parameter t along the
// edge's right-hand bisector, computed the same way for every candidate: the
// least t wins, a tie goes to the later point in x-then-y order.  The plain
// search computes t for every point.  The indexed search buckets the points
// in a grid and computes t only for the points that can beat the best found
// so far: for points right of the edge, a smaller t means lying inside the
// circle of the current best, so once a candidate is known only the cells
// under that circle's box (with a margin far above rounding error) remain.
// Both searches therefore pick the same point from the same floating-point
// values.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "mesh/BstAlgorithms.h"

namespace {

// t of the circle through e's ends and q along f (e's bisector, turned to
// its right); false when q is not to the right of e or the bisectors do not
// meet.
bool circumParameter(const bstEdge& e, const bstEdge& f, const bstPoint& q, double& t) {
  if (classify(q, e.org, e.dest) != RIGHT) return false;
  bstEdge g(e.dest, q);
  g.rotate90();
  return f.intersectionParameter(g, t) == Skew;
}

// The triangle e.org, e.dest, q is refused when its edge q - e.dest (as the
// doubly turned bisector gives it back) was closed already.
bool closedAlready(const bstEdge& e, const bstPoint& q, RandomizedSearchTree<bstEdge*>& done) {
  bstEdge g(e.dest, q);
  g.rotate90();
  g.rotate90();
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
    }
    const double w = x1 - x0, h = y1 - y0;
    m_x1 = x1;
    m_y1 = y1;
    // Points beyond any finite box: one cell, searched whole, never pruned.
    m_prune = std::isfinite(w) && std::isfinite(h) && std::isfinite(m_scale);
    if (!m_prune) {
      m_start.assign(2, 0);
      m_start[1] = n;
      m_items.resize(n);
      for (int r = 0; r < n; ++r) m_items[r] = r;
      return;
    }
    // About two points per cell; a strip-like set gets cells along its length.
    double cell = std::sqrt(2.0 * w * h / n);
    const double longest = std::max(w, h);
    if (!(cell > 0.0) || !std::isfinite(cell) || longest / cell > 4.0 * n) cell = longest > 0.0 ? 2.0 * longest / n : 1.0;
    if (!(cell > 0.0) || !std::isfinite(cell)) cell = 1.0;
    m_x0 = x0;
    m_y0 = y0;
    m_cell = cell;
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
    std::vector<int> fill(m_start.begin(), m_start.end() - 1);
    for (int r = 0; r < n; ++r) m_items[fill[cellOf[r]]++] = r;
  }

  bool mate(const bstEdge& e, bstPoint& p, RandomizedSearchTree<bstEdge*>& done) const {
    if (m_points.empty()) return false;
    bstEdge f(e);
    f.rotate90();
    const Point3d d = e.dest - e.org;
    const double dl = std::sqrt(d.x * d.x + d.y * d.y);
    const Point3d mid = (e.org + e.dest) * 0.5;
    const int cx = column(mid.x), cy = row(mid.y);
    const int maxRing = std::max(std::max(cx, m_cols - 1 - cx), std::max(cy, m_rows - 1 - cy));

    double bestT = 0.0;
    int best = -1;
    auto visit = [&](int i, int j) {
      if (leftOfEdge(e, d, dl, i, j)) return;
      const int c = cellIndex(i, j);
      for (int k = m_start[c]; k < m_start[c + 1]; ++k) {
        const int r = m_items[k];
        if (r == 0) continue;  // the first point starts the first hull edge and is never a mate
        double t;
        if (!circumParameter(e, f, *m_points[r], t) || !(t <= double(FLT_MAX))) continue;
        if (best < 0 || t < bestT || (t == bestT && r > best)) {
          bestT = t;
          best = r;
        }
      }
    };

    for (int k = 0; k <= maxRing; ++k) {
      const int i0 = cx - k, i1 = cx + k, j0 = cy - k, j1 = cy + k;
      for (int i = std::max(i0, 0); i <= std::min(i1, m_cols - 1); ++i) {
        if (j0 >= 0) visit(i, j0);
        if (j1 < m_rows && j1 != j0) visit(i, j1);
      }
      for (int j = std::max(j0 + 1, 0); j <= std::min(j1 - 1, m_rows - 1); ++j) {
        if (i0 >= 0) visit(i0, j);
        if (i1 < m_cols && i1 != i0) visit(i1, j);
      }
      if (best >= 0 && circleVisited(f, e, bestT, dl, i0, i1, j0, j1)) break;
    }
    if (best < 0 || closedAlready(e, *m_points[best], done)) return false;
    p = *m_points[best];
    return true;
  }

 private:
  std::vector<bstPoint*> m_points;  // in the tree's x-then-y order: rank = position
  std::vector<int> m_start;         // cell c holds m_items[m_start[c] .. m_start[c + 1])
  std::vector<int> m_items;
  double m_x0 = 0.0, m_y0 = 0.0, m_x1 = 0.0, m_y1 = 0.0, m_cell = 1.0, m_scale = 0.0;
  bool m_prune = false;
  int m_cols = 1, m_rows = 1;

  int column(double x) const { return clampCell((x - m_x0) / m_cell, m_cols); }
  int row(double y) const { return clampCell((y - m_y0) / m_cell, m_rows); }
  static int clampCell(double v, int count) {
    if (!(v > 0.0)) return 0;
    if (v >= count - 1) return count - 1;
    return int(v);
  }
  int cellIndex(int i, int j) const { return i + j * m_cols; }

  // Every point of the cell lies so far left of e that classify cannot call
  // it RIGHT: the cross product is affine, so its least value is at a corner.
  bool leftOfEdge(const bstEdge& e, const Point3d& d, double dl, int i, int j) const {
    if (!m_prune) return false;
    const double xa = m_x0 + i * m_cell - m_cell * 1e-9;
    const double ya = m_y0 + j * m_cell - m_cell * 1e-9;
    double xb = m_x0 + (i + 1) * m_cell + m_cell * 1e-9;
    double yb = m_y0 + (j + 1) * m_cell + m_cell * 1e-9;
    if (i == m_cols - 1) xb = std::max(xb, m_x1);
    if (j == m_rows - 1) yb = std::max(yb, m_y1);
    const double margin = 1e-9 * dl * (m_scale + dl + m_cell) + 1e-300;
    const double xs[2] = {xa, xb}, ys[2] = {ya, yb};
    for (double x : xs)
      for (double y : ys)
        if (d.x * (y - e.org.y) - d.y * (x - e.org.x) <= margin) return false;
    return true;
  }

  // The rings visited so far cover every cell under the box of the circle
  // through e's ends with parameter t, widened by a margin that dwarfs the
  // rounding of the t values compared.
  bool circleVisited(const bstEdge& f, const bstEdge& e, double t, double dl, int i0, int i1, int j0, int j1) const {
    const Point3d c = f.org + (f.dest - f.org) * t;
    const double dx = c.x - e.org.x, dy = c.y - e.org.y;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double margin = 1e-7 * (r + dl) + 1e-12 * m_scale + 1e-300;
    const double reach = r + margin;
    if (!std::isfinite(reach)) return false;
    const double lo[2] = {(c.x - reach - m_x0) / m_cell, (c.y - reach - m_y0) / m_cell};
    const double hi[2] = {(c.x + reach - m_x0) / m_cell, (c.y + reach - m_y0) / m_cell};
    // Cells of the grid that the box meets, clamped to the grid.
    auto lowCell = [](double v) { return v <= 0.0 ? 0.0 : std::floor(v); };
    const double bi0 = lowCell(lo[0]), bj0 = lowCell(lo[1]);
    const double bi1 = std::min(std::floor(hi[0]), double(m_cols - 1));
    const double bj1 = std::min(std::floor(hi[1]), double(m_rows - 1));
    return bi0 >= i0 && bi1 <= i1 && bj0 >= j0 && bj1 <= j1;
  }
};

}  // namespace

bstEdge* hullEdge(RandomizedSearchTree<bstPoint*>& points) {
  bstPoint* a = points.first();
  bstPoint* b = points.next();
  for (bstPoint* r = points.next(); r && r != a; r = points.next()) {
    const PointClass c = classify(*r, *a, *b);
    if (c == LEFT || c == BETWEEN) b = r;
  }
  return new bstEdge(*a, *b);
}

bool mate(const bstEdge& e, RandomizedSearchTree<bstPoint*>& points, bstPoint& p, RandomizedSearchTree<bstEdge*>& done) {
  double bestT = double(FLT_MAX);
  const bstPoint* best = nullptr;
  bstEdge f(e);
  f.rotate90();
  bstPoint* first = points.first();
  for (bstPoint* q = points.next(); q && q != first; q = points.next()) {
    double t;
    if (!circumParameter(e, f, *q, t)) continue;
    if (t <= bestT) {
      best = closedAlready(e, *q, done) ? nullptr : q;
      bestT = t;
    }
  }
  if (!best) return false;
  p = *best;
  return true;
}

void updateFrontier(RandomizedSearchTree<bstEdge*>& frontier, const bstPoint& a, const bstPoint& b) {
  bstEdge* e = new bstEdge(a, b);
  if (frontier.find(e)) {
    delete frontier.removeValue(e);
    delete e;
    return;
  }
  e->reverse();
  if (!frontier.insert(e)) delete e;
}

bstPolygon* triangle(const bstPoint& a, const bstPoint& b, const bstPoint& c) {
  bstPolygon* t = new bstPolygon;
  t->insert(a);
  t->insert(b);
  t->insert(c);
  return t;
}

NodeList<bstPolygon*>* delaunayTriangulation(RandomizedSearchTree<bstPoint*>& points, MateSearch search) {
  auto* triangles = new NodeList<bstPolygon*>;
  if (points.isEmpty()) return triangles;
  RandomizedSearchTree<bstEdge*> frontier(compareEdges);
  RandomizedSearchTree<bstEdge*> done(compareEdges);
  std::vector<bstEdge*> owned;  // every edge the trees held, deleted at the end
  const int n = points.size();
  const MateIndex* index = search == MateSearch::Indexed ? new MateIndex(points) : nullptr;

  frontier.insert(hullEdge(points));
  // A sound run takes each of the at most 3n edges twice; the bound only
  // stops degenerate input from circling for ever.
  const long long maxSteps = 64LL * n + 64;
  for (long long step = 0; !frontier.isEmpty() && step < maxSteps; ++step) {
    if (bst::traceEnabled()) frontier.print();
    bstEdge* e = frontier.removeMin();
    bstPoint p;
    const bool found = index ? index->mate(*e, p, done) : mate(*e, points, p, done);
    if (found) {
      updateFrontier(frontier, p, e->org);
      updateFrontier(frontier, e->dest, p);
      bst::trace("...insert triangle: [%d, %d, %d]\n", e->org.index, e->dest.index, p.index);
      triangles->insert(triangle(e->org, e->dest, p));
    }
    bstEdge* back = new bstEdge(e->dest, e->org);
    if (done.insert(e))
      owned.push_back(e);
    else
      delete e;
    if (done.insert(back))
      owned.push_back(back);
    else
      delete back;
  }
  while (bstEdge* e = frontier.removeMin()) delete e;
  for (bstEdge* e : owned) delete e;
  delete index;
  return triangles;
}
