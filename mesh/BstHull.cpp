// Convex hulls and the star-shaped polygon of the bst package.  Every side
// and collinearity decision of the hulls is taken in the plane by the exact
// predicates: heights play no part, and nearly collinear points are never
// decided by rounding.
#include <vector>

#include "mesh/BstAlgorithms.h"
#include "mesh/BstPredicates.h"

using bst::classifyInPlane;

namespace {

bool sameXY(const Point3d& a, const Point3d& b) { return a.x == b.x && a.y == b.y; }

// Gift wrapping of s[0 .. n-1], all of them finite, with the free slot s[n].
bstPolygon* wrap(bstPoint* s, int n) {
  int a = 0;
  for (int i = 1; i < n; ++i)
    if (s[i] < s[a]) a = i;
  s[n] = s[a];
  bstPolygon* p = new bstPolygon;
  for (int i = 0; i < n; ++i) {
    std::swap(s[a], s[i]);
    p->insert(s[i]);
    // A point on top of the current vertex is never the next one: as the
    // first candidate it would pass every test (BEYOND a zero-length edge),
    // and a copy of the start reached before the start itself would send the
    // wrap round the set a second time.
    a = -1;
    for (int j = i + 1; j <= n; ++j) {
      if (sameXY(s[j], s[i])) continue;
      if (a < 0) {
        a = j;
        continue;
      }
      const PointClass c = classifyInPlane(s[j], s[i], s[a]);
      if (c == LEFT || c == BEYOND) a = j;
    }
    if (a < 0 || a == n || sameXY(s[a], s[n])) return p;
  }
  return p;
}

void scaleRing(bstPolygon& p, int k) {
  for (int i = 0; i < p.size(); ++i, p.advance(Clockwise)) bst::scaleInPlane(*p.v(), k);
}

}  // namespace

// Points that are not finite have no side of anything: they move behind
// the others and take no part.  The rest are decided in the predicates'
// exact range, brought there by a power of two (exact both ways); a set too
// wide for one power of two gets no hull.
bstPolygon* hullByGiftWrapping(bstPoint* s, int n) {
  if (n <= 0) return nullptr;
  bst::ExactRange range;
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (range.add(s[i])) std::swap(s[i], s[m++]);
  if (m == 0 || !range.fits()) return nullptr;
  const int k = range.exponent();
  // s[m] is the free slot of the finite points; the point there waits in
  // the array's own free slot meanwhile.
  std::swap(s[m], s[n]);
  if (k != 0)
    for (int i = 0; i < m; ++i) bst::scaleInPlane(s[i], k);
  bstPolygon* p = wrap(s, m);
  if (k != 0) {
    for (int i = 0; i < m; ++i) bst::scaleInPlane(s[i], -k);
    scaleRing(*p, -k);
  }
  std::swap(s[m], s[n]);
  return p;
}

int closerToInsertionPoint(const bstPoint& a, const bstPoint& b) {
  const double da = (a - insertionPoint).length();
  const double db = (b - insertionPoint).length();
  if (da < db) return -1;
  if (db < da) return 1;
  return 0;
}

int polarCmp(const bstPoint& a, const bstPoint& b) {
  const bstPoint u(a - starOrigin);
  const bstPoint w(b - starOrigin);
  const double au = u.polarAngle();
  const double aw = w.polarAngle();
  if (au < aw) return -1;
  if (au > aw) return 1;
  const double lu = u.length();
  const double lw = w.length();
  if (lu < lw) return -1;
  if (lu > lw) return 1;
  return 0;
}

bool pointInConvexPolygon(const bstPoint& s, bstPolygon& p) {
  if (p.size() == 1) return sameXY(s, p.point());
  if (p.size() == 2) {
    const bstEdge e = p.edge();
    const PointClass c = classifyInPlane(s, e.org, e.dest);
    return c == BETWEEN || c == ORIGIN || c == DESTINATION;
  }
  Vertex* org = p.v();
  for (int i = 0; i < p.size(); ++i, p.advance(Clockwise)) {
    const bstEdge e = p.edge();
    if (classifyInPlane(s, e.org, e.dest) == LEFT) {
      p.setV(org);
      return false;
    }
  }
  return true;
}

void supportingLine(const bstPoint& s, bstPolygon* p, int side) {
  const int rotation = (side == LEFT) ? Clockwise : CounterClockwise;
  // A convex ring never needs more steps than it has vertices; the bound only
  // guards degenerate rings from turning for ever.
  for (int steps = 0; steps <= 2 * p->size(); ++steps) {
    Vertex* a = p->v();
    Vertex* b = p->neighbor(rotation);
    const PointClass c = classifyInPlane(b->point(), s, a->point());
    if (c == side || c == BEYOND) {
      p->advance(rotation);
      continue;
    }
    if (c == BETWEEN && p->size() != 2) {
      p->advance(rotation);
      continue;
    }
    return;
  }
}

Vertex* leastVertex(bstPolygon& p, int (*cmp)(const bstPoint&, const bstPoint&)) {
  Vertex* best = p.v();
  if (!best) return nullptr;
  p.advance(Clockwise);
  for (int i = 1; i < p.size(); ++i, p.advance(Clockwise))
    if (cmp(p.v()->point(), best->point()) < 0) best = p.v();
  p.setV(best);
  return best;
}

namespace {
// The tangent searches must start on the chain of edges the point sees (the
// point LEFT of them).  The vertex nearest to the point need not lie on that
// chain: beside a long edge facing the point, a vertex round the corner can
// be nearer than both ends of the edge.  Then the window moves clockwise to
// the start of the first edge the point sees.
void startOnVisibleEdge(const bstPoint& q, bstPolygon& p) {
  if (p.size() < 2) return;
  Vertex* v = p.v();
  if (classifyInPlane(q, *v, *v->cw()) == LEFT || classifyInPlane(q, *v->ccw(), *v) == LEFT) return;
  for (int i = 0; i < p.size(); ++i, v = v->cw()) {
    if (classifyInPlane(q, *v, *v->cw()) == LEFT) {
      p.setV(v);
      return;
    }
  }
}
}  // namespace

bstPolygon* hullByInsertion(RandomizedSearchTree<bstPoint*>& points) {
  bstPolygon* p = new bstPolygon;
  // The finite points in the tree's order (the walk leaves the cursor on
  // the first point, as a walk of the hull itself would), then, brought
  // into the exact range, the hull of them.
  std::vector<bstPoint> finite;
  bst::ExactRange range;
  if (bstPoint* s = points.first()) {
    if (range.add(*s)) finite.push_back(*s);
    for (bstPoint* q = points.next(); q && q != s; q = points.next())
      if (range.add(*q)) finite.push_back(*q);
  }
  const int k = range.exponent();
  if (range.fits() && !finite.empty()) {
    if (k != 0)
      for (bstPoint& q : finite) bst::scaleInPlane(q, k);
    p->insert(finite[0]);
    for (size_t i = 1; i < finite.size(); ++i) {
      const bstPoint& q = finite[i];
      insertionPoint = q;
      if (pointInConvexPolygon(q, *p)) continue;
      leastVertex(*p, closerToInsertionPoint);
      startOnVisibleEdge(q, *p);
      supportingLine(q, p, LEFT);
      Vertex* r = p->v();
      supportingLine(q, p, RIGHT);
      delete p->split(r);
      p->insert(q);
    }
    if (k != 0) scaleRing(*p, -k);
  }
  p->print();
  return p;
}

bstPolygon* starPolygon(RandomizedSearchTree<bstPoint*>& points) {
  bstPolygon* p = new bstPolygon;
  for (int i = 0; i < 12; ++i) points.next();
  bstPoint* s = points.next();
  if (!s) return p;
  bstPoint* q = points.next();
  Vertex* origin = p->insert(*s);
  starOrigin = *s;
  while (q && q != s) {
    p->setV(origin);
    p->advance(Clockwise);
    while (polarCmp(*q, p->point()) < 0) p->advance(Clockwise);
    p->advance(CounterClockwise);
    p->insert(*q);
    q = points.next();
  }
  return p;
}
