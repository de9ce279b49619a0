// The C library's generator is the caller's: no operation of the mesh or
// of the bst package draws from rand() or reseeds it, and what they make
// does not depend on where the caller's sequence stands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "MeshState.h"
#include "PointTree.h"
#include "mesh/BstAlgorithms.h"
#include "mesh/BstSweep.h"
#include "mesh/MeshBuilder.h"

namespace {

// n random points in a square of the side at the place, and segments
// joining random pairs of them.
struct RandomSet {
  std::vector<Point3d> points;
  std::vector<std::pair<int, int>> segments;
};

// Draws from its own mt19937 seeded by seed, so the set depends only on the arguments and never on
// rand(); a pair that picks one point twice is dropped, so fewer segments than asked for can come
// back.
RandomSet randomSet(unsigned seed, int n, int segments, const Point3d& at, double side) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side);
  std::uniform_int_distribution<int> pick(0, n - 1);
  RandomSet s;
  for (int i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng);
    // The height is a hundredth of the local x, before the offset is added, so heights stay small
    // even at map offsets.
    s.points.emplace_back(at.x + x, at.y + y, 0.01 * x);
  }
  for (int k = 0; k < segments; ++k) {
    const int a = pick(rng), b = pick(rng);
    if (a != b) s.segments.emplace_back(a, b);
  }
  return s;
}

void fill(MeshBuilder& m, const RandomSet& s) {
  for (const Point3d& p : s.points) m.addVertex(p);
  for (const auto& [a, b] : s.segments) m.addSegment(a, b, 0, 0.0);
}

// The set noded cell by cell over an index of the mode.
std::string cellWise(const RandomSet& s, int mode) {
  MeshBuilder m;
  fill(m, s);
  // The index mode is set before the index is built, and intersect(false) then nodes cell by cell
  // over that index, unlike the sweep case, which calls intersect(true) with no index.
  m.setIndexMode(mode);
  m.buildIndex(2, 0.001);
  m.intersect(false);
  return meshstate::of(m);
}

// Reads each triangle's vertex indices clockwise from its current vertex, the list's length times,
// deleting each triangle and then the list; the string lets runs under different seeds be
// compared.
std::string triangles(NodeList<bstPolygon*>* list) {
  std::string out;
  bstPolygon* t = list->first();
  for (int k = 0; k < list->length(); ++k, t = list->next()) {
    const Vertex* v = t->v();
    for (int i = 0; i < t->size(); ++i, v = v->cw()) out += std::to_string(v->index) + ",";
    out += ";";
    delete t;
  }
  delete list;
  return out;
}

// One clockwise round of the polygon's size, then the polygon is deleted.
std::string ring(bstPolygon* p) {
  std::string out;
  for (int i = 0; i < p->size(); ++i, p->advance(Clockwise)) out += std::to_string(p->v()->index) + ",";
  delete p;
  return out;
}

}  // namespace

TEST(CallersRand, NoOperationMovesTheCallersSequence) {
  const Point3d map(5e5, 5e6, 0.0);
  const RandomSet near = randomSet(3, 300, 50, Point3d(), 100.0);
  const RandomSet far = randomSet(4, 300, 50, map, 1000.0);
  // Built once, so every seed of the indexed and plain searches gets the very same points.
  const std::vector<bstPoint> given = [&] {
    std::vector<bstPoint> v;
    for (size_t i = 0; i < far.points.size(); ++i) v.emplace_back(far.points[i], int(i));
    return v;
  }();
  struct Case {
    std::string name;
    std::function<std::string()> body;
  };
  const std::vector<Case> cases{
      {"the sweep noding", [&] {
         MeshBuilder m;
         fill(m, far);
         m.intersect(true);
         return meshstate::of(m);
       }},
      {"the cell-wise noding over a kd-tree", [&] { return cellWise(near, 1); }},
      {"the cell-wise noding over a grid", [&] { return cellWise(far, 0); }},
      {"the own triangulation", [&] {
         MeshBuilder m;
         fill(m, far);
         m.triangulate(true);
         return meshstate::of(m);
       }},
      {"the Triangle way", [&] {
         MeshBuilder m;
         fill(m, near);
         m.triangulate(false);
         return meshstate::of(m);
       }},
      {"the plain Delaunay search on points given", [&] { return triangles(delaunayTriangulation(given, MateSearch::Plain)); }},
      {"the indexed Delaunay search on points given", [&] { return triangles(delaunayTriangulation(given)); }},
      {"Delaunay over a tree", [&] {
         PointTree t;
         for (size_t i = 0; i < near.points.size(); ++i) t.add(near.points[i], int(i));
         return triangles(delaunayTriangulation(t.tree, MateSearch::Plain));
       }},
      {"the hulls and the star polygon", [&] {
         PointTree t;
         for (size_t i = 0; i < near.points.size(); ++i) t.add(near.points[i], int(i));
         return ring(hullByInsertion(t.tree)) + "/" + ring(starPolygon(t.tree));
       }},
      {"the sweep of the package", [&] {
         RandomizedSearchTree<bstEdge*> segments(compareEdges);
         for (const auto& [a, b] : far.segments) {
           bstPoint p(far.points[size_t(a)], a), q(far.points[size_t(b)], b);
           // Each edge starts at the lesser point; an edge the tree refuses as a duplicate is
           // deleted here, since the tree does not take it.
           if (q < p) std::swap(p, q);
           auto* e = new bstEdge(p, q);
           if (!segments.insert(e)) delete e;
         }
         sweepSegments(segments);
         std::string out;
         // removeMin drains the tree in its order, and each edge is deleted as it comes out.
         while (bstEdge* e = segments.removeMin()) {
           out += std::to_string(e->org.x) + "," + std::to_string(e->org.y) + ";";
           delete e;
         }
         return out;
       }},
      {"a tree with a seed of its own", [&] {
         int values[] = {5, 3, 8, 1, 9};
         // A tree given a seed of its own must still leave the caller's sequence where it was.
         RandomizedSearchTree<int*> t([](int* a, int* b) { return *a < *b ? -1 : (*a > *b ? 1 : 0); }, 77);
         for (int& v : values) t.insert(&v);
         return std::to_string(t.size());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first;
    for (unsigned seed : {4242u, 1u, 99u}) {
      // Reseeding and reading one value gives the first number of the sequence; after reseeding
      // again and running the body, the next rand() must equal it, so any draw or srand inside the
      // body shows as a mismatch.
      std::srand(seed);
      const int expected = std::rand();
      std::srand(seed);
      const std::string made = c.body();
      EXPECT_EQ(std::rand(), expected) << "seed " << seed;
      // The same whatever the caller's sequence.
      if (first.empty()) first = made;
      EXPECT_EQ(made, first) << "seed " << seed;
    }
    // An empty result under every seed would make the comparison pass with nothing compared.
    EXPECT_FALSE(first.empty());
  }
}
