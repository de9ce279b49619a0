// Noding of the mesh (cell by cell, or by a plane sweep over all edges) and
// the flattening of strips around polygons with their own heights.
#include <QHash>
#include <QPair>
#include <QVector>

#include <algorithm>
#include <cmath>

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
  // |det| / min(len1, len2) is how far the longer edge turns away from the
  // shorter one's direction over its own length: a length, compared with the
  // tolerance whatever the edges' sizes.
  if (!(std::fabs(det) > tolerance * std::min(len1, len2))) return false;
  t = w.cross(d2).z / det;
  u = w.cross(d1).z / det;
  hit = p0 + d1 * t;
  hit.z = p0.z;
  const double epsT = tolerance / len1;
  const double epsU = tolerance / len2;
  if (std::fabs(t) < epsT) t = 0.0;
  if (std::fabs(1.0 - t) < epsT) t = 1.0;
  if (std::fabs(u) < epsU) u = 0.0;
  if (std::fabs(1.0 - u) < epsU) u = 1.0;
  if (isNearEnd(t, epsT) && isNearEnd(u, epsU)) return false;
  return t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0;
}

namespace {

// The pairs of edges of two polygons of one cell.
void intersectEdges(MeshIndexNode& cell, MeshPolygon* A, MeshPolygon* B) {
  MeshBuilder& m = *cell.owner;
  Polyline& v = m.vertices;
  const bool aFixed = A->flags.test(Fixed), bFixed = B->flags.test(Fixed);
  const bool aHeights = A->flags.test(OwnHeights), bHeights = B->flags.test(OwnHeights);
  const bool aTerrain = A->flags.test(Terrain), bTerrain = B->flags.test(Terrain);
  for (int e = 0; e < A->count(); ++e) {
    if (!hasEdge(*A, e)) continue;
    const int ai = A->indices[e];
    int an = A->indices[(e + 1) % A->count()];
    if (B->hasIndex(ai) || B->hasIndex(an)) continue;
    const Point3d p = v.at(ai);
    Point3d q = v.at(an);
    for (int f = 0; f < B->count(); ++f) {
      if (!hasEdge(*B, f)) continue;
      const int bj = B->indices[f];
      const int bn = B->indices[(f + 1) % B->count()];
      const Point3d r = v.at(bj);
      const Point3d s = v.at(bn);
      Point3d hit;
      double t = 0.0, u = 0.0;
      if (!crossEdges(p, q, r, s, m.tolerance, hit, t, u)) continue;
      if (!cell.contains(hit)) continue;
      const bool t0 = isNearZero(t, kNear), t1 = isNearOne(t, kNear);
      const bool u0 = isNearZero(u, kNear), u1 = isNearOne(u, kNear);
      const bool tEnd = t0 || t1, uEnd = u0 || u1;
      if ((t0 || t1) && !uEnd && !bFixed) {
        // an end of A's edge lies inside B's edge f
        const int k = t0 ? ai : an;
        if (bHeights || bTerrain) v[k].z = r.z + u * (s.z - r.z);
        const int before = B->count();
        B->insertIndex(f, k);
        if (B->count() != before) --f;  // edge f now ends at k: look at it again
      } else if ((u0 || u1) && !tEnd && !aFixed) {
        // an end of B's edge lies inside A's edge e
        const int k = u0 ? bj : bn;
        if (aHeights || aTerrain) v[k].z = p.z + t * (q.z - p.z);
        A->insertIndex(e, k);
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
          cell.dropOnTerrain(Line3d(hit, Point3d(0, 0, 1)), c, false);
        }
        int k = cell.findVertex(c);
        if (k < 0) k = m.addVertex(c);
        if (!aFixed) {
          A->insertIndex(e, k);
          an = k;
          q = c;
        }
        if (!bFixed) B->insertIndex(f, k);
      }
    }
  }
}

}  // namespace

void MeshIndexNode::intersectPolygons() {
  if (!owner) return;
  MeshBuilder& m = *owner;
  QList<MeshPolygon*>& list = polygons;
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
      if (a->isSubsetOf(*b)) {
        b->flags.set(Removed);
        list.removeAt(j);
        continue;
      }
      if (b->isSubsetOf(*a)) {
        a->flags.set(Removed);
        list.removeAt(i);
        aRemoved = true;
        break;
      }
      if (!(a->flags.test(Fixed) && b->flags.test(Fixed))) intersectEdges(*this, a, b);
      ++j;
    }
    m.flattenStrips(a);
    if (!aRemoved) ++i;
  }
  progress.finish();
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
  if (!sweep) {
    for (MeshIndexNode* c : cells) c->intersectPolygons();
    weld();
    return;
  }
  RandomizedSearchTree<bstEdge*> edges(compareEdges);
  // Edges with an end that is not a finite point cannot be ordered by the
  // sweep: they come back as segments of their own, unsplit.
  QVector<QPair<int, int>> unordered;
  const auto finite = [](const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  for (const MeshPolygon* p : root.polygons) {
    for (int i = 0; i < p->count(); ++i) {
      if (!hasEdge(*p, i)) continue;
      const int ia = p->indices[i], ib = p->indices[(i + 1) % p->count()];
      if (ia < 0 || ia >= vertices.size() || ib < 0 || ib >= vertices.size()) continue;
      if (!finite(vertices.at(ia)) || !finite(vertices.at(ib))) {
        unordered.append(qMakePair(ia, ib));
        continue;
      }
      bstPoint a(vertices.at(ia), ia), b(vertices.at(ib), ib);
      if (b < a) std::swap(a, b);
      auto* e = new bstEdge(a, b);
      if (!edges.insert(e)) delete e;
    }
  }
  sweepSegments(edges);
  // The segments replace every polygon; the cells would list deleted ones.
  dropPolygons();
  // Pieces that end at one crossing share its point exactly: one vertex.
  QHash<QPair<double, double>, int> crossings;
  auto vertexOf = [&](const bstPoint& p) {
    if (p.index >= 0) return p.index;
    const QPair<double, double> key(p.x == 0.0 ? 0.0 : p.x, p.y == 0.0 ? 0.0 : p.y);
    auto it = crossings.constFind(key);
    if (it != crossings.constEnd()) return it.value();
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
  weld();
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
