// Noding of the mesh (cell by cell, or by a plane sweep over all edges) and
// the flattening of strips around polygons with their own heights.
#include <QHash>
#include <QPair>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_set>
#include <vector>

#include "mesh/BstPredicates.h"
#include "mesh/BstSweep.h"
#include "mesh/MeshBuilder.h"
#include "mesh/MeshProgress.h"

namespace {

constexpr double kNear = 1e-10;

bool hasEdge(const MeshPolygon& p, int i) {
  const int n = p.count();
  if (i < 0 || i >= n) return false;
  return (i + 1) % n >= i || p.closed;
}

Point3d along(const Point3d& a, const Point3d& b, double t) { return a + (b - a) * t; }

// How far from where it belongs a point may lie that was worked out from
// coordinates of this size (a crossing, rounded to doubles; an end of a
// piece of a split edge): a few units in the last place of the largest
// coordinate and length.  A point this near an edge's line lies on it, and
// edges turning apart by no more than this over their length run along each
// other, whatever the tolerance, 0 included.
double roundingNear(const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1, double len1,
                    double len2) {
  const double reach = std::max({std::fabs(p0.x), std::fabs(p0.y), std::fabs(p1.x), std::fabs(p1.y), std::fabs(q0.x),
                                 std::fabs(q0.y), std::fabs(q1.x), std::fabs(q1.y)});
  return 16.0 * DBL_EPSILON * (reach + len1 + len2);
}

// The distance of point from the line through a along d (of length len),
// and the parameter of its foot.
double offLine(const Point3d& point, const Point3d& a, const Point3d& d, double len, double& s) {
  const double wx = point.x - a.x, wy = point.y - a.y;
  s = (wx * d.x + wy * d.y) / (len * len);
  return std::fabs(wx * d.y - wy * d.x) / len;
}

}  // namespace

bool crossEdges(const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1, double tolerance,
                Point3d& hit, double& t, double& u) {
  Point3d d1 = p1 - p0;
  Point3d d2 = q1 - q0;
  Point3d w = q0 - p0;
  d1.z = d2.z = w.z = 0.0;
  const double len1 = d1.length(true);
  const double len2 = d2.length(true);
  const double det = d1.cross(d2).z;
  const double rounding = roundingNear(p0, p1, q0, q1, len1, len2);
  // |det| / min(len1, len2) is how far the longer edge turns away from the
  // shorter one's direction over its own length: a length, compared with the
  // tolerance whatever the edges' sizes.
  if (!(std::fabs(det) > std::max(tolerance, rounding) * std::min(len1, len2))) return false;
  t = w.cross(d2).z / det;
  u = w.cross(d1).z / det;
  // An end lying on the other edge's line within the rounding meets it
  // there, however the parameters of the lines' crossing came out (at a
  // shallow angle a rounding across the line moves it far along).
  const auto meets = [&](const Point3d& end, const Point3d& a, const Point3d& d, double len, double& s) {
    const double slack = rounding / len;
    return offLine(end, a, d, len, s) <= rounding && s >= -slack && s <= 1.0 + slack;
  };
  double s = 0.0;
  if (meets(p0, q0, d2, len2, s)) {
    t = 0.0;
    u = s;
  } else if (meets(p1, q0, d2, len2, s)) {
    t = 1.0;
    u = s;
  } else if (meets(q0, p0, d1, len1, s)) {
    u = 0.0;
    t = s;
  } else if (meets(q1, p0, d1, len1, s)) {
    u = 1.0;
    t = s;
  }
  hit = p0 + d1 * t;
  hit.z = p0.z;
  const double epsT = tolerance / len1;
  const double epsU = tolerance / len2;
  if (snapToEnds(t, u, epsT, epsU)) return false;
  return t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0;
}

bool liesAtCrossing(const Point3d& v, const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1) {
  Point3d d1 = p1 - p0, d2 = q1 - q0;
  d1.z = d2.z = 0.0;
  const double len1 = d1.length(true), len2 = d2.length(true);
  const double rounding = roundingNear(p0, p1, q0, q1, len1, len2);
  double s = 0.0;
  return offLine(v, p0, d1, len1, s) <= rounding && offLine(v, q0, d2, len2, s) <= rounding;
}

namespace {

// Whether the point lies inside the edge a + s d (0 <= s <= 1, of length
// len): within the tolerance of it, and farther than the tolerance from
// both ends; s is the parameter of its foot, off its distance from the
// edge.  Written so that a distance lost to NaN never counts.
bool liesInside(const Point3d& point, const Point3d& a, const Point3d& d, double len, double tolerance, double& s,
                double& off) {
  const double wx = point.x - a.x, wy = point.y - a.y;
  const double cross = std::fabs(wx * d.y - wy * d.x);
  if (!(cross <= tolerance * len)) return false;
  off = cross / len;
  s = (wx * d.x + wy * d.y) / (len * len);
  return s * len > tolerance && (1.0 - s) * len > tolerance;
}

}  // namespace

int endsOnParallelEdge(const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1, double tolerance,
                       EdgeEnd ends[2]) {
  Point3d d1 = p1 - p0;
  Point3d d2 = q1 - q0;
  d1.z = d2.z = 0.0;
  const double len1 = d1.length(true);
  const double len2 = d2.length(true);
  // The edges crossEdges decides itself (and any NaN) are left to it.
  tolerance = std::max(tolerance, roundingNear(p0, p1, q0, q1, len1, len2));
  if (!(std::fabs(d1.cross(d2).z) <= tolerance * std::min(len1, len2))) return 0;
  int found = 0;
  // Of the two ends of one edge, only the one nearer to the other edge: for
  // an edge lying wholly along the other the choice then does not hang on
  // which of its ends a cell holds.
  const auto take = [&](const Point3d& first, const Point3d& second, const Point3d& a, const Point3d& d, double len,
                        bool ofFirst) {
    double s[2] = {0.0, 0.0}, off[2] = {HUGE_VAL, HUGE_VAL};
    const bool in0 = liesInside(first, a, d, len, tolerance, s[0], off[0]);
    const bool in1 = liesInside(second, a, d, len, tolerance, s[1], off[1]);
    if (!in0 && !in1) return;
    const int k = in0 && (!in1 || off[0] <= off[1]) ? 0 : 1;
    EdgeEnd& e = ends[found++];
    e.ofFirst = ofFirst;
    e.t = ofFirst ? double(k) : s[k];
    e.u = ofFirst ? s[k] : double(k);
    e.hit = k == 0 ? first : second;
    e.hit.z = p0.z;
  };
  take(p0, p1, q0, d2, len2, true);
  take(q0, q1, p0, d1, len1, false);
  return found;
}

namespace {

// Which long polygons hold each vertex: whether such a polygon holds an
// index is then answered without scanning it.  A polygon's indices are
// gathered at the first question about it and kept up as the pass inserts
// indices.
class Holders {
 public:
  bool holds(const MeshPolygon* p, int k) {
    if (p->count() <= 8 || k < 0) return p->hasIndex(k);
    if (m_known.insert(p).second)
      for (int i : p->indices) add(p, i);
    if (size_t(k) >= m_head.size()) return false;
    for (int h = m_head[size_t(k)]; h >= 0; h = m_entries[size_t(h)].next)
      if (m_entries[size_t(h)].polygon == p) return true;
    return false;
  }
  bool isSubset(const MeshPolygon& a, const MeshPolygon& b) {
    for (int k : a.indices)
      if (!holds(&b, k)) return false;
    return true;
  }
  // p took the index k.
  void inserted(const MeshPolygon* p, int k) {
    if (m_known.count(p)) add(p, k);
  }

 private:
  struct Entry {
    const MeshPolygon* polygon;
    int next;
  };
  std::unordered_set<const MeshPolygon*> m_known;
  std::vector<int> m_head;  // per vertex, its last entry
  std::vector<Entry> m_entries;

  void add(const MeshPolygon* p, int k) {
    if (k < 0) return;
    if (size_t(k) >= m_head.size()) m_head.resize(size_t(k) + 1, -1);
    m_entries.push_back({p, m_head[size_t(k)]});
    m_head[size_t(k)] = int(m_entries.size() - 1);
  }
};

struct Edge {
  int pos;  // the edge's position in its polygon
  double x0, y0, x1, y1;
};

// A polygon of the cell and its gathered edges.
struct Slot {
  const MeshPolygon* polygon;
  int edges;  // position in NodingStore::lists; -1 not gathered
};

struct Near {
  double x;
  int vertex;
  bool operator<(const Near& o) const { return x < o.x || (x == o.x && vertex < o.vertex); }
};

// What the cells of one pass share: the holders, and storage that the
// cells use one after another (edge lists in a deque, so that one stays in
// place while another is added).
struct NodingStore {
  Holders holders;
  std::vector<Slot> taking;
  std::vector<int> slotAt;
  std::vector<std::pair<const MeshPolygon*, int>> order;
  std::deque<std::vector<Edge>> lists;
  size_t listsUsed = 0;
  std::vector<Edge> scratchA, scratchB;
  // The vertices of the listed polygons in or near the cell, by x, gathered
  // at the first crossing; the crossings' new vertices beside them.
  bool nearBuilt = false;
  std::vector<Near> near;
  std::vector<int> added;
};

// One cell's pass.  Only edges whose boxes, grown by a margin, meet the cell
// and each other are compared: the margin covers the tolerance by which
// parameters snap to ends and ends of edges move while they are split, and
// the rounding of the crossing point.  Each polygon that takes part keeps
// the list of its edges that meet the cell, in step with the indices the
// pass inserts.
class CellNoding {
 public:
  CellNoding(MeshIndexNode& cell, NodingStore& store)
      : m_cell(cell),
        m_mesh(*cell.owner),
        m_v(cell.owner->vertices),
        m_store(store),
        m_slots(store.taking),
        m_slotAt(store.slotAt) {
    m_slots.clear();
    double reach = 0.0, longest = 0.0;
    bool finite = true;
    for (const MeshPolygon* p : cell.polygons) {
      const int n = p->count();
      for (int i = 0; i < n; ++i) {
        const int k = p->indices[i];
        if (k < 0 || k >= m_v.size()) continue;
        const Point3d& a = m_v.at(k);
        if (!std::isfinite(a.x) || !std::isfinite(a.y)) finite = false;
        reach = std::max({reach, std::fabs(a.x), std::fabs(a.y)});
        const int next = p->indices[(i + 1) % n];
        if (hasEdge(*p, i) && next >= 0 && next < m_v.size()) {
          const Point3d d = m_v.at(next) - a;
          longest = std::max(longest, d.x * d.x + d.y * d.y);
        }
      }
    }
    // One slot per polygon, shared by the list positions that hold it.
    std::vector<std::pair<const MeshPolygon*, int>>& order = store.order;
    order.clear();
    for (int i = 0; i < cell.polygons.size(); ++i) order.push_back({cell.polygons[i], i});
    std::sort(order.begin(), order.end());
    m_slotAt.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || order[i].first != order[i - 1].first) m_slots.push_back({order[i].first, -1});
      m_slotAt[size_t(order[i].second)] = int(m_slots.size() - 1);
    }
    // For edges that pass the parallel test (they turn apart by at least the
    // tolerance over the longer one's length) a crossing computed on one
    // and tested against the other's parameters lies within about
    // eps * (distance of their starts + lengths) * length / tolerance of
    // the true one (the differences of the points are rounded relative to
    // themselves).  While that factor eps * length / tolerance stays small,
    // a margin of that many times the lengths over covers it.
    longest = std::sqrt(longest);
    const double tolerance = m_mesh.tolerance;
    const double eps = std::numeric_limits<double>::epsilon();
    const double ratio = 64.0 * eps * longest / tolerance;
    m_margin = 4.0 * tolerance + 4.0 * ratio * (3.0 * longest + 2.0 * tolerance) + 64.0 * eps * (reach + longest);
    m_prune = finite && tolerance > 0.0 && ratio < 0.25 && std::isfinite(m_margin);
    store.listsUsed = 0;
    store.nearBuilt = false;
    store.near.clear();
    store.added.clear();
  }
  CellNoding(const CellNoding&) = delete;
  CellNoding& operator=(const CellNoding&) = delete;

  // The cell's list lost the polygon at this position: the vertices near the
  // cell are gathered anew.
  void unlist(int position) {
    m_slotAt.erase(m_slotAt.begin() + position);
    m_store.nearBuilt = false;
    m_store.near.clear();
    m_store.added.clear();
  }

  // The polygons at list positions i and j.
  void intersectEdges(int i, int j);

 private:
  MeshIndexNode& m_cell;
  MeshBuilder& m_mesh;
  Polyline& m_v;
  NodingStore& m_store;
  std::vector<Slot>& m_slots;
  std::vector<int>& m_slotAt;  // per list position, its polygon's slot
  double m_margin = HUGE_VAL;
  bool m_prune = false;  // without pruning every edge is compared with every other

  bool validEdge(const MeshPolygon& p, int i) const {
    if (!hasEdge(p, i)) return false;
    const int a = p.indices[i], b = p.indices[(i + 1) % p.count()];
    return a >= 0 && a < m_v.size() && b >= 0 && b < m_v.size();
  }
  Edge edgeAt(const MeshPolygon& p, int i) const {
    const Point3d& a = m_v.at(p.indices[i]);
    const Point3d& b = m_v.at(p.indices[(i + 1) % p.count()]);
    return {i, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  }
  bool meets(const Edge& e, double x0, double y0, double x1, double y1) const {
    if (!m_prune) return true;
    return e.x0 <= x1 + m_margin && e.x1 >= x0 - m_margin && e.y0 <= y1 + m_margin && e.y1 >= y0 - m_margin;
  }
  bool nearCell(const Point3d& p, double grow) const {
    return p.x >= m_cell.corner[0].x - grow && p.x <= m_cell.corner[1].x + grow && p.y >= m_cell.corner[0].y - grow &&
           p.y <= m_cell.corner[1].y + grow;
  }
  // The edges of p to compare.  A small polygon not gathered yet lends all
  // its edges, for this pair only, without a box test.
  std::vector<Edge>& edges(int position, std::vector<Edge>& scratch) {
    Slot* s = &m_slots[size_t(m_slotAt[size_t(position)])];
    const MeshPolygon* p = s->polygon;
    if (s->edges >= 0) return m_store.lists[size_t(s->edges)];
    if (p->count() <= 8) {
      scratch.clear();
      for (int i = 0; i < p->count(); ++i)
        if (validEdge(*p, i)) scratch.push_back(edgeAt(*p, i));
      return scratch;
    }
    if (m_store.listsUsed == m_store.lists.size()) m_store.lists.emplace_back();
    s->edges = int(m_store.listsUsed++);
    std::vector<Edge>& list = m_store.lists[size_t(s->edges)];
    list.clear();
    const Point3d& lo = m_cell.corner[0];
    const Point3d& hi = m_cell.corner[1];
    for (int i = 0; i < p->count(); ++i) {
      if (!validEdge(*p, i)) continue;
      const Edge e = edgeAt(*p, i);
      if (meets(e, lo.x, lo.y, hi.x, hi.y)) list.push_back(e);
    }
    return list;
  }
  // Inserts k into p's edge at list entry j; true when p took it (the entry
  // now ends at k, a new one after it runs on from k).
  bool insert(MeshPolygon* p, std::vector<Edge>& list, size_t j, int k) {
    const int before = p->count();
    const int pos = list[j].pos;
    p->insertIndex(pos, k);
    if (p->count() == before) return false;
    m_store.holders.inserted(p, k);
    for (size_t i = j + 1; i < list.size(); ++i) ++list[i].pos;
    list[j] = edgeAt(*p, pos);
    list.insert(list.begin() + std::ptrdiff_t(j) + 1, edgeAt(*p, pos + 1));
    return true;
  }
  // Whether to, taking vertex k of from, would then hold every vertex of from.
  bool completes(const MeshPolygon* from, const MeshPolygon* to, int k) {
    for (int i : from->indices)
      if (i != k && !m_store.holders.holds(to, i)) return false;
    return true;
  }
  int addVertex(const Point3d& c) {
    const int k = m_mesh.addVertex(c);
    if (m_store.nearBuilt) m_store.added.push_back(k);
    return k;
  }
  int findVertex(const Point3d& c);
  int crossingVertex(const Point3d& c, const Point3d& p, const Point3d& q, const Point3d& r, const Point3d& s);
  // The listed vertices within reach of c in x and y, by the near list.
  template <class F>
  bool nearVertices(const Point3d& c, double reach, F&& consider);
};

template <class F>
bool CellNoding::nearVertices(const Point3d& c, double reach, F&& consider) {
  // The gathered vertices cover every point within the margin of the cell;
  // a point farther out is looked up the plain way.
  if (!m_prune || !(reach < m_margin) || !nearCell(c, m_margin - reach)) return false;
  std::vector<Near>& near = m_store.near;
  if (!m_store.nearBuilt) {
    m_store.nearBuilt = true;
    for (const MeshPolygon* p : m_cell.polygons)
      for (int k : p->indices)
        if (k >= 0 && k < m_v.size() && nearCell(m_v.at(k), m_margin)) near.push_back({m_v.at(k).x, k});
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end(),
                           [](const Near& a, const Near& b) { return a.vertex == b.vertex && a.x == b.x; }),
               near.end());
  }
  for (auto it = std::lower_bound(near.begin(), near.end(), Near{c.x - reach, -1});
       it != near.end() && it->x <= c.x + reach; ++it)
    consider(it->vertex);
  for (int k : m_store.added) consider(k);
  return true;
}

// The cell's findVertex: the first index, over the listed polygons in order
// and their indices in order, whose vertex lies within the tolerance of c in
// x and y.
int CellNoding::findVertex(const Point3d& c) {
  const double tolerance = m_mesh.tolerance;
  if (!(tolerance > 0.0)) return -1;  // nothing is that near
  int found = -1, count = 0;
  const bool listed = nearVertices(c, tolerance, [&](int k) {
    if (!m_v.at(k).isEqual(c, tolerance, true)) return;
    ++count;
    found = k;
  });
  // Several listed vertices so near one another: the plain order decides.
  return !listed || count > 1 ? m_cell.findVertex(c) : found;
}

// A vertex lying where p-q and r-s cross, within the rounding of their
// coordinates (an end of another edge put there, or the same crossing
// worked out before): the first, over the listed polygons in order and
// their indices in order; -1 when none.
int CellNoding::crossingVertex(const Point3d& c, const Point3d& p, const Point3d& q, const Point3d& r,
                               const Point3d& s) {
  // Such a vertex lies within the rounding of both lines, so within a few
  // roundings over the sine of their angle of where they cross, and c is
  // as near that place.
  const double dx1 = q.x - p.x, dy1 = q.y - p.y, dx2 = s.x - r.x, dy2 = s.y - r.y;
  const double len1 = std::hypot(dx1, dy1), len2 = std::hypot(dx2, dy2);
  const double rounding = roundingNear(p, q, r, s, len1, len2);
  const double reach = rounding + 3.0 * rounding * len1 * len2 / std::fabs(dx1 * dy2 - dy1 * dx2);
  int found = -1, count = 0;
  const bool listed = nearVertices(c, reach, [&](int k) {
    const Point3d& x = m_v.at(k);
    if (!(std::fabs(x.x - c.x) <= reach && std::fabs(x.y - c.y) <= reach) || !liesAtCrossing(x, p, q, r, s)) return;
    if (k != found) ++count;
    found = k;
  });
  if (listed && count <= 1) return found;
  for (const MeshPolygon* poly : m_cell.polygons)
    for (int k : poly->indices)
      if (k >= 0 && k < m_v.size() && liesAtCrossing(m_v.at(k), p, q, r, s)) return k;
  return -1;
}

// The pairs of edges of two polygons of one cell, in the order of their
// positions; a pair whose grown boxes do not meet cannot be noded and is
// passed over.
void CellNoding::intersectEdges(int i, int j) {
  MeshPolygon* A = m_cell.polygons[i];
  MeshPolygon* B = m_cell.polygons[j];
  Polyline& v = m_v;
  const bool aFixed = A->flags.test(Fixed), bFixed = B->flags.test(Fixed);
  const bool aHeights = A->flags.test(OwnHeights), bHeights = B->flags.test(OwnHeights);
  const bool aTerrain = A->flags.test(Terrain), bTerrain = B->flags.test(Terrain);
  std::vector<Edge>& ea = edges(i, m_store.scratchA);
  std::vector<Edge>& eb = edges(j, m_store.scratchB);
  for (size_t ie = 0; ie < ea.size(); ++ie) {
    const int e = ea[ie].pos;
    const int ai = A->indices[e];
    int an = A->indices[(e + 1) % A->count()];
    const Point3d p = v.at(ai);
    Point3d q = v.at(an);
    for (size_t jf = 0; jf < eb.size(); ++jf) {
      if (!meets(eb[jf], std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y))) continue;
      const int f = eb[jf].pos;
      const int bj = B->indices[f];
      const int bn = B->indices[(f + 1) % B->count()];
      const Point3d r = v.at(bj);
      const Point3d s = v.at(bn);
      // Two edges that share a vertex cannot cross; they can still run
      // along each other.  (Only this pair: the edge may cross B's others.)
      const bool shared = bj == ai || bj == an || bn == ai || bn == an;
      Point3d hit;
      double t = 0.0, u = 0.0;
      const bool parallel = shared || !crossEdges(p, q, r, s, m_mesh.tolerance, hit, t, u);
      if (parallel) {
        // Too nearly parallel to cross (or sharing a vertex): an
        // end lying inside the other edge goes into it, the first one here
        // that the other polygon can take, as for a crossing's parameters.
        // A polygon given every vertex of the other would be marked
        // Removed by a later cell: the last of those vertices stays out.
        EdgeEnd ends[2];
        const int n = endsOnParallelEdge(p, q, r, s, m_mesh.tolerance, ends);
        int k = 0;
        for (; k < n; ++k) {
          const EdgeEnd& end = ends[k];
          if (!m_cell.contains(end.hit) || isNearEnd(end.ofFirst ? end.u : end.t, kNear)) continue;
          if (end.ofFirst ? !bFixed && !completes(A, B, end.t == 0.0 ? ai : an)
                          : !aFixed && !completes(B, A, end.u == 0.0 ? bj : bn))
            break;
        }
        if (k == n) continue;
        hit = ends[k].hit;
        t = ends[k].t;
        u = ends[k].u;
      }
      if (!(m_cell.contains(hit) || (!parallel && m_cell.takesCrossing(hit, p, q, r, s)))) continue;
      const bool t0 = isNearZero(t, kNear), t1 = isNearOne(t, kNear);
      const bool u0 = isNearZero(u, kNear), u1 = isNearOne(u, kNear);
      const bool tEnd = t0 || t1, uEnd = u0 || u1;
      if (tEnd && !uEnd && !bFixed) {
        // an end of A's edge lies inside B's edge f
        const int k = t0 ? ai : an;
        if (bHeights || bTerrain) v[k].z = r.z + u * (s.z - r.z);
        if (insert(B, eb, jf, k)) --jf;  // edge f now ends at k: look at it again
      } else if (uEnd && !tEnd && !aFixed) {
        // an end of B's edge lies inside A's edge e
        const int k = u0 ? bj : bn;
        if (aHeights || aTerrain) v[k].z = p.z + t * (q.z - p.z);
        insert(A, ea, ie, k);
        an = k;
        q = v.at(k);
      } else if (!tEnd && !uEnd) {
        Point3d c;
        if (aHeights) {
          c = along(p, q, t);
          if (bHeights) c = (c + along(r, s, u)) / 2.0;
        } else if (bHeights) {
          c = along(r, s, u);
        } else if (aTerrain && bTerrain) {
          if (aFixed)
            c = along(r, s, u);
          else if (bFixed)
            c = along(p, q, t);
          else
            c = (along(p, q, t) + along(r, s, u)) / 2.0;
        } else if (aTerrain) {
          c = along(p, q, t);
        } else if (bTerrain) {
          c = along(r, s, u);
        } else {
          m_cell.dropOnTerrain(Line3d(hit, Point3d(0, 0, 1)), c, false);
        }
        int k = findVertex(c);
        if (k < 0) k = crossingVertex(c, p, q, r, s);
        if (k < 0) k = addVertex(c);
        if (!aFixed) {
          insert(A, ea, ie, k);
          an = k;
          q = c;
        }
        if (!bFixed) insert(B, eb, jf, k);
      }
    }
  }
}

void nodeCell(MeshIndexNode& cell, NodingStore& store) {
  MeshBuilder& m = *cell.owner;
  QList<MeshPolygon*>& list = cell.polygons;
  Holders& holders = store.holders;
  CellNoding pass(cell, store);
  ProgressPass progress(m.progressWindow, list.size());
  for (int i = 0; i < list.size();) {
    progress.step();
    MeshPolygon* a = list[i];
    if (a->flags.test(Removed)) {
      ++i;
      continue;
    }
    bool aRemoved = false;
    for (int j = i + 1; j < list.size();) {
      MeshPolygon* b = list[j];
      if (b->flags.test(Removed)) {
        ++j;
        continue;
      }
      if (holders.isSubset(*a, *b)) {
        b->flags.set(Removed);
        list.removeAt(j);
        pass.unlist(j);
        continue;
      }
      if (holders.isSubset(*b, *a)) {
        a->flags.set(Removed);
        list.removeAt(i);
        pass.unlist(i);
        aRemoved = true;
        break;
      }
      if (!(a->flags.test(Fixed) && b->flags.test(Fixed))) pass.intersectEdges(i, j);
      ++j;
    }
    m.flattenStrips(a);
    if (!aRemoved) ++i;
  }
  progress.finish();
}

void gatherLeaves(MeshIndexNode* node, std::vector<MeshIndexNode*>& leaves) {
  if (node->lower && node->upper) {
    gatherLeaves(node->lower, leaves);
    gatherLeaves(node->upper, leaves);
  } else {
    leaves.push_back(node);
  }
}

// The cell-wise pass over a kd-tree of its own, for a mesh that no index
// of the builder covers as it stands: the tree buildTree would build, over
// the box of the vertices as they lie now (moved ones included), without
// the weld of buildIndex.  The tree goes when the pass ends.
void nodeOverOwnTree(MeshBuilder& m, NodingStore& store) {
  MeshIndexNode top;
  top.owner = &m;
  Point3d lo, hi;
  m.vertices.bounds(lo, hi);
  top.setBox(lo, hi);
  for (MeshPolygon* p : m.root.polygons)
    if (!p->flags.test(Removed)) top.polygons.append(p);
  top.count = top.polygons.size();
  top.split(0);
  std::vector<MeshIndexNode*> leaves;
  gatherLeaves(&top, leaves);
  for (MeshIndexNode* leaf : leaves) nodeCell(*leaf, store);
}

}  // namespace

bool MeshIndexNode::takesCrossing(const Point3d& hit, const Point3d& p0, const Point3d& p1, const Point3d& q0,
                                  const Point3d& q1) const {
  if (contains(hit)) return true;
  // The crossing's rounding, and how far the pieces the segments have here
  // stand off the segments as given (their new ends were rounded), moved
  // along the other segment by the angle between them: a few units in the
  // last place of the coordinates and lengths, over the sine.
  const double dx1 = p1.x - p0.x, dy1 = p1.y - p0.y, dx2 = q1.x - q0.x, dy2 = q1.y - q0.y;
  const double len1 = std::hypot(dx1, dy1), len2 = std::hypot(dx2, dy2);
  const double sine = std::fabs(dx1 * dy2 - dy1 * dx2) / len1 / len2;
  const double reach = std::max({std::fabs(p0.x), std::fabs(p0.y), std::fabs(q0.x), std::fabs(q0.y)});
  double slack = 16.0 * std::numeric_limits<double>::epsilon() * (reach + len1 + len2) / sine;
  // Never more than a quarter of the cell: a crossing that far out is
  // another cell's.
  slack = std::fmin(slack, 0.25 * std::fmax(corner[1].x - corner[0].x, corner[1].y - corner[0].y));
  if (!(slack > 0.0)) return false;
  return corner[0].x - slack <= hit.x && hit.x <= corner[1].x + slack && corner[0].y - slack <= hit.y &&
         hit.y <= corner[1].y + slack;
}

void MeshIndexNode::intersectPolygons() {
  if (!owner) return;
  NodingStore store;
  nodeCell(*this, store);
}

void MeshIndexNode::insertVertexOnEdges(int vertex) {
  if (!owner) return;
  if (vertex == -1) {
    for (int k = 0; k < polygons.size(); ++k)
      for (int i = 0; i < polygons[k]->count(); ++i) insertVertexOnEdges(polygons[k]->indices[i]);
    return;
  }
  const Polyline& v = owner->vertices;
  if (vertex < 0 || vertex >= v.size()) return;
  for (MeshPolygon* p : polygons) {
    if (p->flags.test(Fixed) || p->hasIndex(vertex)) continue;
    for (int i = 0; i < p->count(); ++i) {
      if (!hasEdge(*p, i)) continue;
      const Point3d& a = v.at(p->indices[i]);
      const Point3d& b = v.at(p->indices[(i + 1) % p->count()]);
      if (classify(v.at(vertex), a, b, true) == BETWEEN) p->insertIndex(i, vertex);
    }
  }
}

void MeshBuilder::intersect(bool sweep) {
  m_message.clear();
  // Crossings are worked out, and the sweep decides, on the range where
  // the predicates are exact and products of lengths neither overflow nor
  // vanish: a mesh far from 1 is noded there, brought in and back by a
  // power of two (exact), as the triangulations do; one spanning more than
  // a power of two can bring in is refused.  Vertices that are not finite
  // take no part in the range.
  bst::ExactRange range;
  for (int i = 0; i < vertices.size(); ++i) range.add(vertices.at(i));
  if (!range.fits()) {
    m_message = QStringLiteral("The polygons were not noded: %1.").arg(spanReason(range));
    return;
  }
  // A mesh that must be brought in is brought near 1 (its largest
  // coordinate about 2^20) where its smallest stays in the range: the
  // lengths that strips, terrain drops and parallel tests compare with
  // fixed bounds are then those of the mesh at 1.
  int power = range.exponent();
  if (power != 0) power = std::max(20 - range.highest(), bst::kLowestExponent - range.lowest());
  // Heights go along where they stay normal doubles, so that crossing
  // heights, terrain drops and strips are worked out on a mesh of the same
  // shape; otherwise only x and y are scaled.
  const auto staysNormal = [&](double v) {
    const double a = std::fabs(v), scaled = std::ldexp(a, power);
    return !std::isfinite(a) || a == 0.0 || (scaled >= DBL_MIN && scaled <= DBL_MAX);
  };
  bool heights = power != 0;
  for (int i = 0; i < vertices.size() && heights; ++i) heights = staysNormal(vertices.at(i).z);
  for (int i = 0; i < root.polygons.size() && heights; ++i) heights = staysNormal(root.polygons[i]->width);
  const double givenTolerance = tolerance, givenCellSize = cellSize;
  // Cells that miss polygons added since, or boxes that vertices have left,
  // would leave their crossings unsplit without a word.
  const bool ownCells = !sweep && indexIsCurrent();
  scale(power, heights);
  if (sweep) {
    sweepNode();
  } else if (ownCells) {
    NodingStore store;
    for (MeshIndexNode* c : cells)
      if (c->owner) nodeCell(*c, store);
  } else {
    NodingStore store;
    nodeOverOwnTree(*this, store);
  }
  scale(-power, heights);
  tolerance = givenTolerance;
  cellSize = givenCellSize;
  weld();
  // A mesh the pass changed is no longer the one the cells were built over
  // (the weld moved vertices within the tolerance): the record of that one
  // goes, with the copies it held.  One the pass left as it was is
  // recorded anew: the pass's writes parted the record's copies from the
  // mesh's data, which would otherwise stand twice and be compared whole
  // at every pass.
  if (ownCells) {
    if (indexIsCurrent())
      stampIndex();
    else
      forgetIndexedMesh();
  }
  if (!sweep) return;
  // Overlapping segments leave one piece each over their common part; the
  // weld can make pieces that ended a rounding apart one and the same: one
  // segment stays for each pair of vertices.
  // (No cells list them: the index went with the polygons.)
  QSet<QPair<int, int>> seen;
  QList<MeshPolygon*> kept;
  for (MeshPolygon* p : root.polygons) {
    const int a = p->indices.value(0), b = p->indices.value(1);
    const QPair<int, int> ends(std::min(a, b), std::max(a, b));
    if (seen.contains(ends)) {
      delete p;
      continue;
    }
    seen.insert(ends);
    kept.append(p);
  }
  root.polygons = kept;
}

void MeshBuilder::scale(int k, bool heights) {
  if (k == 0) return;
  const auto scaled = [&](Point3d& p) {
    bst::scaleInPlane(p, k);
    if (heights) p.z = std::ldexp(p.z, k);
  };
  for (int i = 0; i < vertices.size(); ++i) scaled(vertices[i]);
  scaled(boundsMin);
  scaled(boundsMax);
  for (MeshPolygon* p : root.polygons) {
    scaled(p->boundsMin);
    scaled(p->boundsMax);
    if (heights) p->width = std::ldexp(p->width, k);
  }
  tolerance = std::ldexp(tolerance, k);
  cellSize = std::ldexp(cellSize, k);
  std::vector<MeshIndexNode*> nodes{&root};
  if (m_builtMode == 0) nodes.insert(nodes.end(), cells.begin(), cells.end());
  while (!nodes.empty()) {
    MeshIndexNode* node = nodes.back();
    nodes.pop_back();
    for (Point3d& c : node->corner) scaled(c);
    node->splitValue = std::ldexp(node->splitValue, k);
    if (node->lower) nodes.push_back(node->lower);
    if (node->upper) nodes.push_back(node->upper);
  }
}

void MeshBuilder::sweepNode() {
  RandomizedSearchTree<bstEdge*> edges(compareEdges);
  // Edges with an end that is not a finite point cannot be ordered by the
  // sweep: they come back as segments of their own, unsplit.
  QVector<QPair<int, int>> unordered;
  const auto finite = [](const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  std::vector<Near> ends;  // the segments' ends, by x
  for (const MeshPolygon* p : root.polygons) {
    for (int i = 0; i < p->count(); ++i) {
      if (!hasEdge(*p, i)) continue;
      const int ia = p->indices[i], ib = p->indices[(i + 1) % p->count()];
      if (ia < 0 || ia >= vertices.size() || ib < 0 || ib >= vertices.size()) continue;
      if (!finite(vertices.at(ia)) || !finite(vertices.at(ib))) {
        unordered.append(qMakePair(ia, ib));
        continue;
      }
      ends.push_back({vertices.at(ia).x, ia});
      ends.push_back({vertices.at(ib).x, ib});
      bstPoint a(vertices.at(ia), ia), b(vertices.at(ib), ib);
      if (b < a) std::swap(a, b);
      auto* e = new bstEdge(a, b);
      if (!edges.insert(e)) delete e;
    }
  }
  sweepSegments(edges);
  // The segments replace every polygon; the cells would list deleted ones.
  dropPolygons();
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end(), [](const Near& a, const Near& b) { return a.vertex == b.vertex; }),
             ends.end());
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const Near& e : ends) {
    const Point3d& v = vertices.at(e.vertex);
    x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
  }
  const double extent = ends.empty() ? 0.0 : std::max(x1 - x0, y1 - y0);
  // Pieces that end at one crossing share its point exactly: one vertex.
  // A crossing within the rounding of a segment's end (an end put where
  // two other segments cross) is that end.
  QHash<QPair<double, double>, int> crossings;
  auto vertexOf = [&](const bstPoint& p) {
    if (p.index >= 0) return p.index;
    const QPair<double, double> key(p.x == 0.0 ? 0.0 : p.x, p.y == 0.0 ? 0.0 : p.y);
    auto it = crossings.constFind(key);
    if (it != crossings.constEnd()) return it.value();
    const double near = 32.0 * DBL_EPSILON * (std::max(std::fabs(p.x), std::fabs(p.y)) + extent);
    int end = -1;
    double best = HUGE_VAL;
    for (auto e = std::lower_bound(ends.begin(), ends.end(), Near{p.x - near, -1});
         e != ends.end() && e->x <= p.x + near; ++e) {
      const Point3d& v = vertices.at(e->vertex);
      const double d = std::max(std::fabs(v.x - p.x), std::fabs(v.y - p.y));
      if (d <= near && d < best) {
        best = d;
        end = e->vertex;
      }
    }
    if (end >= 0) {
      crossings.insert(key, end);
      return end;
    }
    const int k = addVertex(p);
    crossings.insert(key, k);
    return k;
  };
  while (bstEdge* e = edges.removeMin()) {
    const int a = vertexOf(e->org);
    const int b = vertexOf(e->dest);
    addSegment(a, b, 0, 0.0);
    delete e;
  }
  for (const QPair<int, int>& e : unordered) addSegment(e.first, e.second, 0, 0.0);
}

void MeshBuilder::flattenStrips(MeshPolygon* polygon) {
  if (!polygon) {
    ProgressPass progress(progressWindow, root.polygons.size());
    for (int i = 0; i < root.polygons.size(); ++i) {
      progress.step();
      flattenStrips(root.polygons[i]);
    }
    progress.finish();
    return;
  }
  if (!polygon->flags.test(OwnHeights) || polygon->width == 0.0) return;
  for (int i = 0; i < polygon->count(); ++i)
    if (hasEdge(*polygon, i))
      flattenAroundEdge(polygon->indices[i], polygon->indices[(i + 1) % polygon->count()], polygon->width);
}

void MeshBuilder::flattenAroundEdge(int a, int b, double width) {
  if (a < 0 || a >= vertices.size() || b < 0 || b >= vertices.size()) return;
  const Point3d A = vertices.at(a), B = vertices.at(b);
  const Point3d direction = A - B;
  const double length = direction.length();
  const Point3d unit = direction.normalized();
  for (int k = 0; k < vertices.size(); ++k) {
    if (k == a || k == b) continue;
    const Point3d c = vertices.at(k);
    const Point3d proj = A + unit * unit.dot(c - A);
    const double d = (c - proj).length(true);
    if (d > width) continue;
    if ((proj - A).length() / length > 1.0 || (proj - B).length() / length > 1.0) continue;
    vertices[k].z = proj.z + (d / width) * (c.z - proj.z);
  }
}
