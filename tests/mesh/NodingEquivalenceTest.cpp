// Cell-wise noding compares only the edges whose boxes meet the cell and
// each other, and finds vertices and held indices without scanning
// polygons.  Its result must be, bit for bit, the one of the plain pass that
// compares every edge of every pair of polygons in a cell (restated here):
// the same vertices in the same order, the same polygons with the same
// indices and flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mesh/BstAlgorithms.h"
#include "mesh/MeshBuilder.h"

namespace {

bool hasEdge(const MeshPolygon& p, int i) { return (i + 1) % p.count() >= i || p.closed; }

Point3d along(const Point3d& a, const Point3d& b, double t) { return a + (b - a) * t; }

// Whether to, taking vertex k, would hold every vertex of from.
bool completes(const MeshPolygon& from, const MeshPolygon& to, int k) {
  for (int i : from.indices)
    if (i != k && !to.hasIndex(i)) return false;
  return true;
}

void plainEdges(MeshIndexNode& cell, MeshPolygon* A, MeshPolygon* B) {
  MeshBuilder& m = *cell.owner;
  Polyline& v = m.vertices;
  const bool aFixed = A->flags.test(Fixed), bFixed = B->flags.test(Fixed);
  const bool aHeights = A->flags.test(OwnHeights), bHeights = B->flags.test(OwnHeights);
  const bool aTerrain = A->flags.test(Terrain), bTerrain = B->flags.test(Terrain);
  for (int e = 0; e < A->count(); ++e) {
    if (!hasEdge(*A, e)) continue;
    const int ai = A->indices[e];
    int an = A->indices[(e + 1) % A->count()];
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
      const bool shared = bj == ai || bj == an || bn == ai || bn == an;
      const bool parallel = shared || !crossEdges(p, q, r, s, m.tolerance, hit, t, u);
      if (parallel) {
        // too nearly parallel: the first end inside the other edge in this
        // cell that the other polygon takes without then holding all of it
        EdgeEnd ends[2];
        const int n = endsOnParallelEdge(p, q, r, s, m.tolerance, ends);
        int k = 0;
        for (; k < n; ++k) {
          const EdgeEnd& end = ends[k];
          if (!cell.contains(end.hit) || isNearEnd(end.ofFirst ? end.u : end.t, 1e-10)) continue;
          if (end.ofFirst ? !bFixed && !completes(*A, *B, end.t == 0.0 ? ai : an)
                          : !aFixed && !completes(*B, *A, end.u == 0.0 ? bj : bn))
            break;
        }
        if (k == n) continue;
        hit = ends[k].hit;
        t = ends[k].t;
        u = ends[k].u;
      }
      if (!(cell.contains(hit) || (!parallel && cell.takesCrossing(hit, p, q, r, s)))) continue;
      const bool t0 = isNearZero(t, 1e-10), t1 = isNearOne(t, 1e-10);
      const bool u0 = isNearZero(u, 1e-10), u1 = isNearOne(u, 1e-10);
      const bool tEnd = t0 || t1, uEnd = u0 || u1;
      if (tEnd && !uEnd && !bFixed) {
        const int k = t0 ? ai : an;
        if (bHeights || bTerrain) v[k].z = r.z + u * (s.z - r.z);
        const int before = B->count();
        B->insertIndex(f, k);
        if (B->count() != before) --f;
      } else if (uEnd && !tEnd && !aFixed) {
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
          c = aFixed ? along(r, s, u) : bFixed ? along(p, q, t) : (along(p, q, t) + along(r, s, u)) / 2.0;
        } else if (aTerrain) {
          c = along(p, q, t);
        } else if (bTerrain) {
          c = along(r, s, u);
        } else {
          cell.dropOnTerrain(Line3d(hit, Point3d(0, 0, 1)), c, false);
        }
        int k = cell.findVertex(c);
        // else the first listed vertex where the edges cross, within rounding
        for (int i = 0; i < cell.polygons.size() && k < 0; ++i)
          for (int x : cell.polygons[i]->indices)
            if (liesAtCrossing(v.at(x), p, q, r, s)) {
              k = x;
              break;
            }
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

void plainCell(MeshIndexNode& cell) {
  QList<MeshPolygon*>& list = cell.polygons;
  for (int i = 0; i < list.size();) {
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
      if (!(a->flags.test(Fixed) && b->flags.test(Fixed))) plainEdges(cell, a, b);
      ++j;
    }
    cell.owner->flattenStrips(a);
    if (!aRemoved) ++i;
  }
}

void plainIntersect(MeshBuilder& m) {
  for (MeshIndexNode* c : m.cells) plainCell(*c);
  m.weld();
}

bool sameBits(const Point3d& a, const Point3d& b) { return std::memcmp(&a, &b, 3 * sizeof(double)) == 0; }

void expectSame(const MeshBuilder& a, const MeshBuilder& b, const std::string& what) {
  ASSERT_EQ(a.vertexCount(), b.vertexCount()) << what;
  for (int i = 0; i < a.vertexCount(); ++i) ASSERT_TRUE(sameBits(a.vertex(i), b.vertex(i))) << what << " vertex " << i;
  ASSERT_EQ(a.polygonCount(), b.polygonCount()) << what;
  for (int k = 0; k < a.polygonCount(); ++k) {
    ASSERT_EQ(a.polygon(k)->indices, b.polygon(k)->indices) << what << " polygon " << k;
    ASSERT_EQ(a.polygon(k)->flags.value(), b.polygon(k)->flags.value()) << what << " polygon " << k;
  }
  ASSERT_EQ(a.cells.size(), b.cells.size()) << what;
  for (int c = 0; c < a.cells.size(); ++c) {
    const auto& la = a.cells[c]->polygons;
    const auto& lb = b.cells[c]->polygons;
    ASSERT_EQ(la.size(), lb.size()) << what << " cell " << c;
    for (int k = 0; k < la.size(); ++k)
      ASSERT_EQ(a.root.polygons.indexOf(la[k]), b.root.polygons.indexOf(lb[k])) << what << " cell " << c;
  }
}

// A random mesh: polylines, closed rings, segments (many of them axis
// aligned) and terrain triangles with mixed flags, their points often on a
// coarse lattice or within about the tolerance of it (shared points, ends on
// or just off other edges, collinear overlaps, vertices that the weld leaves
// within the tolerance of one another), and some repeated polygons.
void randomMesh(MeshBuilder& m, std::mt19937& rng, double extent, double lattice, double tolerance) {
  std::uniform_real_distribution<double> u(0.0, extent), h(0.0, 10.0), step(-0.15, 0.15), unit(0.0, 1.0),
      jitter(-1.5 * tolerance, 1.5 * tolerance);
  auto point = [&]() {
    Point3d p(u(rng), u(rng), h(rng));
    const double kind = unit(rng);
    if (kind < 0.7) {
      p.x = std::round(p.x / lattice) * lattice;
      p.y = std::round(p.y / lattice) * lattice;
    }
    if (kind > 0.4 && kind < 0.7) p = p + Point3d(jitter(rng), jitter(rng), 0.0);
    return p;
  };
  const int flagSet[] = {0, 0, 0, Fixed, OwnHeights, Terrain, Terrain | Fixed, OwnHeights | Fixed};
  std::uniform_int_distribution<int> flagPick(0, 7), shape(0, 4), length(3, 40);
  for (int k = 0; k < 40; ++k) {
    const int flags = flagSet[flagPick(rng)];
    const int kind = shape(rng);
    if (kind == 0) {  // a terrain triangle
      const int a = m.addVertex(point()), b = m.addVertex(point()), c = m.addVertex(point());
      m.addTriangle(a, b, c, Terrain | (flags & Fixed), 0.0);
    } else if (kind <= 2) {  // a segment, axis aligned for kind 2
      const Point3d a = point();
      Point3d b = point();
      if (kind == 2) {
        const bool vertical = unit(rng) < 0.5;
        const double off = unit(rng) < 0.5 ? 0.0 : jitter(rng);
        (vertical ? b.x : b.y) = (vertical ? a.x : a.y) + off;
      }
      m.addSegment(m.addVertex(a), m.addVertex(b), flags & ~Terrain, flags & OwnHeights ? 1.0 : 0.0);
    } else {  // a wandering polyline, closed for kind 4
      QVector<int> idx;
      Point3d p = point();
      const Point3d dir(step(rng) * extent, step(rng) * extent, 0.0);
      for (int i = 0, n = length(rng); i < n; ++i) {
        idx.append(m.addVertex(p));
        p = p + dir + Point3d(step(rng), step(rng), h(rng) * 0.1) * lattice * 4.0;
        if (unit(rng) < 0.3) p = Point3d(std::round(p.x / lattice) * lattice, std::round(p.y / lattice) * lattice, p.z);
      }
      m.addPolygon(new MeshPolygon(idx.constData(), idx.size(), kind == 4, flags & ~Terrain, 0,
                                   flags & OwnHeights ? 1.5 : 0.0));
    }
    const MeshPolygon* last = m.polygon(m.polygonCount() - 1);
    if (unit(rng) < 0.05) m.addPolygon(new MeshPolygon(*last));
    if (unit(rng) < 0.05) m.addSegment(last->indices[0], last->indices[1], 0, 0.0);
  }
}

// Two vertices the weld leaves within the tolerance (1) of each other (a
// point between them in x, far in y, keeps them apart), both within it of
// where two segments cross: the first of them in the cell's order becomes
// the crossing's vertex.
void twoNearVertices(MeshBuilder& m, std::mt19937&, double) {
  for (const Point3d& p : {Point3d(0, 0, 0), Point3d(0.5, 5, 0), Point3d(0.9, -0.5, 0)})
    m.addPolygon(new MeshPolygon(m.addVertex(p), 0, 0.0));
  const Point3d c(0.45, -0.2, 0);
  m.addSegment(m.addVertex(c - Point3d(3, 3, 0)), m.addVertex(c + Point3d(3, 3, 0)), 0, 0.0);
  m.addSegment(m.addVertex(c + Point3d(-3, 3, 0)), m.addVertex(c + Point3d(3, -3, 0)), 0, 0.0);
}

// Long zigzags across each other, some listed twice: the copies leave the
// cells' lists while the long lines are being noded.
void repeatedLongLines(MeshBuilder& m, std::mt19937&, double) {
  for (int dir = 0; dir < 2; ++dir)
    for (int j = 0; j < 4; ++j) {
      QVector<int> idx;
      for (int i = 0; i < 20; ++i) {
        const double a = i * 5.0, b = j * 20.0 + 7.0 + (i % 2) * 3.0;
        idx.append(m.addVertex(dir == 0 ? Point3d(a, b, 0) : Point3d(b, a, 0)));
      }
      m.addPolygon(new MeshPolygon(idx.constData(), idx.size(), false, 0, 0, 0.0));
      if (j % 2) m.addPolygon(new MeshPolygon(*m.polygon(m.polygonCount() - 1)));
    }
}

// Polylines along a few shared lines (boundaries digitised more than once),
// their vertices at random places along them, some flagged, and stems
// leaving them at shallow angles.
void alongSharedLines(MeshBuilder& m, std::mt19937& rng, double) {
  std::uniform_real_distribution<double> along(0.0, 100.0), unit(0.0, 1.0);
  const Point3d directions[] = {{1, 0, 0}, {0, 1, 0}, {0.6, 0.8, 0}, {std::cos(0.37), std::sin(0.37), 0}};
  const int flagSet[] = {0, 0, Fixed, OwnHeights, Terrain};
  for (int line = 0; line < 4; ++line) {
    const Point3d origin(10.0 * line, 5.0 * line, 0), d = directions[line];
    for (int k = 0; k < 4; ++k) {
      std::vector<double> at;
      for (int i = 0, n = 2 + int(unit(rng) * 4); i < n; ++i) at.push_back(along(rng));
      std::sort(at.begin(), at.end());
      QVector<int> idx;
      for (double a : at) idx.append(m.addVertex(origin + d * a + Point3d(0, 0, a * 0.1)));
      const int flags = flagSet[int(unit(rng) * 5) % 5];
      m.addPolygon(new MeshPolygon(idx.constData(), idx.size(), false, flags, 0, flags & OwnHeights ? 1.0 : 0.0));
      const double a = along(rng), turn = (unit(rng) - 0.5) * 1e-6;
      const Point3d foot = origin + d * a;
      const Point3d away = foot + Point3d(d.x * std::cos(turn) - d.y * std::sin(turn),
                                          d.x * std::sin(turn) + d.y * std::cos(turn), 0) * 15.0;
      m.addSegment(m.addVertex(foot), m.addVertex(away), 0, 0.0);
    }
  }
}

void randomCase(MeshBuilder& m, std::mt19937& rng, double tolerance) { randomMesh(m, rng, 100.0, 2.5, tolerance); }

}  // namespace

TEST(NodingEquivalence, PrunedPassMatchesThePlainOne) {
  struct Case {
    std::string name;
    void (*make)(MeshBuilder&, std::mt19937&, double);
    double tolerance;
  };
  std::vector<Case> cases = {{"two near vertices", twoNearVertices, 1.0},
                             {"repeated long lines", repeatedLongLines, 1e-3}};
  for (int k = 0; k < 4; ++k) cases.push_back({"along shared lines " + std::to_string(k), alongSharedLines, 1e-3});
  const double tolerances[] = {1e-3, 1e-9, 0.05};
  for (unsigned seed = 0; seed < 16; ++seed)
    cases.push_back({"random " + std::to_string(seed), randomCase, tolerances[seed % 3]});
  for (size_t k = 0; k < cases.size(); ++k) {
    for (int mode = 0; mode < 2; ++mode) {
      MeshBuilder fast, plain;
      for (MeshBuilder* m : {&fast, &plain}) {
        std::mt19937 rng{unsigned(k)};
        cases[k].make(*m, rng, cases[k].tolerance);
        m->setIndexMode(mode);
        // The weld's point sort draws from the package's generator, which
        // decides among equal points: both runs start from one state.
        randomSeed = 1;
        m->buildIndex(-1, cases[k].tolerance);
        if (m == &fast)
          fast.intersect(false);
        else
          plainIntersect(plain);
      }
      expectSame(fast, plain, cases[k].name + (mode ? ", kd-tree" : ", grid"));
    }
  }
}
