// The own Delaunay triangulation and the hulls on small point sets made from
// the input bytes: whole numbers, points worked out on a line between two
// others, points of integer circles, duplicates, single-ulp steps, map
// offsets, a power of two far from 1, and coordinates that are not finite.
// The builder's triangulation must be a Delaunay triangulation of the
// distinct finite points, decided exactly: every point used, no overlap,
// Triangle's triangle count, and every inner edge locally Delaunay; a set
// whose coordinates span more than the exact range, or of which no
// triangle can be made, must be refused with a message and the mesh as it
// was.  The Triangle way, scaled into range the same way, must give the
// distinct points and Triangle's triangle count, or refuse with a message;
// with crossing segments, sound triangles (counter-clockwise, not flat, no
// vertex doubled) or a refusal.
// The own Delaunay must give the plain search's triangle list, and the
// same list on points read in place as on points given by value; every
// entry point keeps the builder's rules (points not finite left out, sets
// too wide refused).  The hulls
// must hold every point.
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "mesh/BstAlgorithms.h"
#include "mesh/BstPredicates.h"
#include "mesh/MeshBuilder.h"
#include "tests/mesh/ExactPlane.h"
#include "tests/mesh/TriangleReference.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool empty() const { return m_at >= m_size; }
  int next() { return m_at < m_size ? m_data[m_at++] : 0; }
  int signedNext() { return next() - 128; }

 private:
  const std::uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// Points of the circles x^2 + y^2 = 25 and 65^2, whole numbers.
const int kCircle[][2] = {{5, 0},   {3, 4},   {0, 5},    {-4, 3},   {-5, 0},  {-3, -4}, {0, -5},  {4, -3},
                          {65, 0},  {63, 16}, {33, 56},  {-16, 63}, {-52, -39}, {25, -60}, {-60, 25}, {39, -52}};

// The point set: each step of the input adds one point.
std::vector<Point3d> makePoints(Bytes& in) {
  const int mode = in.next();
  static const Point3d offsets[] = {{0, 0, 0}, {5e5, 5e6, 0}, {-3.7e6, 2.9e5, 0}, {0.5, -0.25, 0}};
  const Point3d offset = offsets[mode & 3];
  std::vector<Point3d> pts;
  while (!in.empty() && pts.size() < 48) {
    const int op = in.next();
    const double z = double(op >> 4);
    const size_t n = pts.size();
    switch (op % 8) {
      case 0:
      case 1:  // a whole-number point
        pts.push_back(offset + Point3d(in.signedNext(), in.signedNext(), z));
        break;
      case 2:  // worked out on the line between two earlier points
        if (n >= 2) {
          const Point3d& a = pts[size_t(in.next()) % n];
          const Point3d& b = pts[size_t(in.next()) % n];
          const double t = in.signedNext() / 64.0;
          pts.emplace_back(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), z);
        }
        break;
      case 3: {  // on an integer circle about a whole-number centre
        const Point3d centre = offset + Point3d(in.signedNext() / 4, in.signedNext() / 4, 0);
        const auto& c = kCircle[in.next() % 16];
        pts.push_back(centre + Point3d(c[0], c[1], z));
        break;
      }
      case 4:  // a duplicate, with a height of its own
        if (n) pts.push_back(Point3d(pts[size_t(in.next()) % n].x, pts[size_t(in.next()) % n].y, z));
        break;
      case 5:  // an earlier point a single ulp away in x or y
        if (n) {
          Point3d p = pts[size_t(in.next()) % n];
          const int how = in.next();
          double& v = how & 1 ? p.y : p.x;
          v = std::nextafter(v, how & 2 ? HUGE_VAL : -HUGE_VAL);
          pts.push_back(p);
        }
        break;
      case 6:  // a whole number of 16 bits
        pts.push_back(offset + Point3d((in.next() << 8) + in.next() - 32768, (in.next() << 8) + in.next() - 32768, z));
        break;
      default: {  // not finite
        const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
        const int how = in.next();
        Point3d p = offset;
        (how & 1 ? p.y : p.x) = bad[(how >> 1) % 3];
        pts.push_back(p);
        break;
      }
    }
  }
  // A power of two far from 1, applied only where it is exact.
  static const int scales[] = {0, 0, 0, 0, -332, -600, 300, 800};
  const int k = scales[(mode >> 2) & 7];
  if (k != 0) {
    bool exact = true;
    for (const Point3d& p : pts)
      for (double v : {p.x, p.y})
        if (std::isfinite(v) && v != 0.0 && (std::ilogb(v) + k < -1022 || std::ilogb(v) + k > 1023)) exact = false;
    if (exact)
      for (Point3d& p : pts) p = Point3d(std::ldexp(p.x, k), std::ldexp(p.y, k), p.z);
  }
  return pts;
}

bool finite(const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The triangles of a run in list order, each from its current vertex
// clockwise.
std::vector<std::array<int, 3>> triangleList(NodeList<bstPolygon*>* triangles) {
  std::unique_ptr<NodeList<bstPolygon*>> list(triangles);
  std::vector<std::array<int, 3>> out;
  for (bstPolygon* t = list->first(); t; t = list->next()) {
    std::array<int, 3> corners{};
    for (int& c : corners) {
      c = t->point().index;
      t->advance(Clockwise);
    }
    out.push_back(corners);
    delete t;
  }
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// A hull ring, brought back by 2^k as the points were: its vertices are
// points of the set, it runs clockwise, and no point lies outside any of
// its edges.
void checkHull(bstPolygon* hull, int k, const std::vector<Point3d>& distinct, bool collinear) {
  check(hull != nullptr);
  std::vector<Point3d> ring;
  for (int i = 0; i < hull->size(); ++i, hull->advance(Clockwise))
    ring.emplace_back(std::ldexp(hull->point().x, k), std::ldexp(hull->point().y, k), 0.0);
  delete hull;
  for (const Point3d& v : ring) {
    bool input = false;
    for (const Point3d& p : distinct) input = input || (p.x == v.x && p.y == v.y);
    check(input);
  }
  if (collinear) return;
  check(ring.size() >= 3);
  for (size_t i = 0; i < ring.size(); ++i)
    for (const Point3d& p : distinct) check(exact::crossSign(ring[i], ring[(i + 1) % ring.size()], p) <= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  Bytes in(data, size);
  const std::vector<Point3d> pts = makePoints(in);

  // The range the builder must accept, found here on its own.
  int low = 0, high = 0;
  bool any = false;
  for (const Point3d& p : pts)
    if (finite(p))
      for (double v : {p.x, p.y})
        if (v != 0.0) {
          low = any ? std::min(low, std::ilogb(v)) : std::ilogb(v);
          high = any ? std::max(high, std::ilogb(v)) : std::ilogb(v);
          any = true;
        }
  const bool fits = high - low <= bst::kHighestExponent - bst::kLowestExponent;

  MeshBuilder mesh;
  for (const Point3d& p : pts) mesh.addVertex(p);
  // One segment that a refusal must leave in place.
  if (pts.size() >= 2) mesh.addSegment(0, 1, 0, 0.0);
  const int polygons = mesh.polygonCount();
  mesh.triangulate(true);
  const QString message = mesh.message();
  std::unique_ptr<bstPolygon> meshHull(mesh.convexHull());
  // Every entry point of the triangulation keeps the builder's rules: the
  // plain search over a tree of the points as they came (the finite ones
  // first, so that the first at each place stands for it) gives the
  // builder's triangles in its order, and none for a set it refuses.
  {
    std::vector<bstPoint> given;
    for (size_t i = 0; i < pts.size(); ++i) given.emplace_back(pts[i], int(i));
    RandomizedSearchTree<bstPoint*> tree(comparePoints);
    for (bool finiteFirst : {true, false})
      for (bstPoint& p : given)
        if (finite(p) == finiteFirst) tree.insert(&p);
    std::vector<std::array<int, 3>> built;
    for (int t = 0; mesh.triangulated && t < mesh.polygonCount(); ++t)
      built.push_back({mesh.polygon(t)->indices.value(0), mesh.polygon(t)->indices.value(1),
                       mesh.polygon(t)->indices.value(2)});
    check(triangleList(delaunayTriangulation(tree, MateSearch::Plain)) == built);
  }
  if (!fits) {
    check(!mesh.triangulated && !message.isEmpty() && mesh.polygonCount() == polygons);
    check(!meshHull && !mesh.message().isEmpty());
    return 0;
  }

  // The distinct finite points, the first vertex at each place standing for
  // it, checked brought back near 1 (every decision the same).
  int k = 0;
  if (any && high > 60) k = 60 - high;
  if (any && low < -60) k = -60 - low;
  std::map<std::pair<double, double>, int> first;
  std::vector<int> place(pts.size(), -1);
  std::vector<Point3d> distinct;
  for (size_t i = 0; i < pts.size(); ++i) {
    if (!finite(pts[i])) continue;
    const auto key = std::make_pair(pts[i].x == 0.0 ? 0.0 : pts[i].x, pts[i].y == 0.0 ? 0.0 : pts[i].y);
    if (first.count(key)) continue;
    first[key] = int(distinct.size());
    place[i] = int(distinct.size());
    distinct.emplace_back(std::ldexp(pts[i].x, k), std::ldexp(pts[i].y, k), 0.0);
  }
  bool collinear = true;
  for (size_t i = 2; i < distinct.size() && collinear; ++i)
    collinear = exact::sign(exact::cross(distinct[0], distinct[1], distinct[i])) == 0;

  const int n = int(distinct.size());
  // Refused, with the mesh as it was, exactly when no triangle can be made;
  // a message whenever a point was left out.
  bool allFinite = true;
  for (const Point3d& p : pts) allFinite = allFinite && finite(p);
  check(mesh.triangulated == (n >= 3 && !collinear));
  if (mesh.triangulated)
    check(message.isEmpty() == allFinite);
  else
    check(!message.isEmpty() && mesh.polygonCount() == polygons);
  std::map<std::pair<int, int>, int> third;
  std::vector<bool> used(size_t(n), false);
  for (int t = 0; mesh.triangulated && t < mesh.polygonCount(); ++t) {
    const MeshPolygon* tri = mesh.polygon(t);
    check(tri->count() == 3);
    int v[3];
    for (int c = 0; c < 3; ++c) {
      const int index = tri->indices[c];
      check(index >= 0 && index < int(pts.size()) && place[size_t(index)] >= 0);
      v[c] = place[size_t(index)];
      used[size_t(v[c])] = true;
    }
    check(exact::sign(exact::cross(distinct[size_t(v[0])], distinct[size_t(v[1])], distinct[size_t(v[2])])) < 0);
    for (int c2 = 0; c2 < 3; ++c2) check(third.emplace(std::make_pair(v[c2], v[(c2 + 1) % 3]), v[(c2 + 2) % 3]).second);
  }
  // Triangle's own exact tests hold while its products stay in range.
  const bool referenced = n >= 3 && !collinear && low + k > -100 && high + k < 100;
  const int referenceCount = referenced ? int(reference::triangleTriangles(distinct).size()) : 0;
  if (mesh.triangulated) {
    for (bool u : used) check(u);
    if (referenced) check(mesh.polygonCount() == referenceCount);
    for (const auto& [edge, w] : third) {
      const auto twin = third.find({edge.second, edge.first});
      if (twin == third.end()) continue;
      check(exact::inCircleSign(distinct[size_t(edge.second)], distinct[size_t(edge.first)], distinct[size_t(w)],
                                distinct[size_t(twin->second)]) <= 0);
    }
  }

  // The run over a triangulation built beforehand (or the indexed search,
  // where building gives up) takes the plain search's triangles in the
  // plain search's order.
  if (n >= 3) {
    std::vector<bstPoint> given;
    for (int i = 0; i < n; ++i) given.emplace_back(distinct[size_t(i)], i);
    check(triangleList(delaunayTriangulation(given, MateSearch::Indexed)) ==
          triangleList(delaunayTriangulation(given, MateSearch::Plain)));
  }
  // Read in place, the points as they came give the triangles of the same
  // points given by value.
  {
    std::vector<bstPoint> given;
    for (size_t i = 0; i < pts.size(); ++i) given.emplace_back(pts[i], int(i));
    check(triangleList(delaunayTriangulation(pts.data(), int(pts.size()))) ==
          triangleList(delaunayTriangulation(given)));
  }

  // The Triangle way, scaled into Triangle's range as the own way is: a set
  // with a point that is not finite, or without three points off one line
  // (to a margin), is refused with the mesh as it was; otherwise it holds
  // the distinct points as given and Triangle's triangles of them.  (On
  // the inputs with bit 5 of the first byte set, to keep the run short.)
  if (size > 0 && (data[0] & 0x20)) {
    MeshBuilder driven;
    for (const Point3d& p : pts) driven.addVertex(p);
    if (pts.size() >= 2) driven.addSegment(0, 1, 0, 0.0);
    driven.triangulate(false);
    if (!driven.triangulated) {
      check(!driven.message().isEmpty() && driven.polygonCount() == polygons && driven.vertexCount() == int(pts.size()));
    } else {
      check(allFinite && n >= 3 && !collinear && driven.message().isEmpty());
      check(driven.vertexCount() == n);
      for (int i = 0; i < driven.vertexCount(); ++i) {
        const Point3d& v = driven.vertices.at(i);
        check(first.count(std::make_pair(v.x == 0.0 ? 0.0 : v.x, v.y == 0.0 ? 0.0 : v.y)) == 1);
      }
      if (referenced) check(driven.polygonCount() == referenceCount);
    }
  }

  // The Triangle way with segments that cross (each point joined to the
  // next two): refused with the mesh as it was, or every triangle
  // counter-clockwise and not flat, decided exactly, no vertex doubled,
  // the distinct points first, each one used.  (On the inputs with bit 6
  // of the first byte set.)
  if (size > 0 && (data[0] & 0x40)) {
    MeshBuilder crossed;
    for (const Point3d& p : pts) crossed.addVertex(p);
    for (int i = 0; i + 1 < int(pts.size()); ++i) {
      crossed.addSegment(i, i + 1, 0, 0.0);
      if (i + 2 < int(pts.size())) crossed.addSegment(i, i + 2, 0, 0.0);
    }
    const int before = crossed.polygonCount();
    crossed.triangulate(false);
    if (!crossed.triangulated) {
      check(!crossed.message().isEmpty() && crossed.polygonCount() == before &&
            crossed.vertexCount() == int(pts.size()));
    } else {
      check(allFinite && n >= 3 && !collinear && crossed.vertexCount() >= n);
      std::map<std::pair<double, double>, int> at;
      for (int i = 0; i < crossed.vertexCount(); ++i) {
        const Point3d& v = crossed.vertices.at(i);
        check(at.emplace(std::make_pair(v.x == 0.0 ? 0.0 : v.x, v.y == 0.0 ? 0.0 : v.y), i).second);
        if (i < n) check(first.count(std::make_pair(v.x == 0.0 ? 0.0 : v.x, v.y == 0.0 ? 0.0 : v.y)) == 1);
      }
      std::vector<bool> corner(size_t(crossed.vertexCount()), false);
      for (int t = 0; t < crossed.polygonCount(); ++t) {
        const QVector<int>& c = crossed.polygon(t)->indices;
        check(c.size() == 3);
        for (int v : c) {
          check(v >= 0 && v < crossed.vertexCount());
          corner[size_t(v)] = true;
        }
        check(exact::sign(exact::cross(crossed.vertices.at(c[0]), crossed.vertices.at(c[1]), crossed.vertices.at(c[2]))) > 0);
      }
      for (int i = 0; i < n; ++i) check(corner[size_t(i)]);
    }
  }

  // The hulls of the points as given.
  if (n > 0) checkHull(meshHull.release(), k, distinct, collinear);
  std::vector<std::unique_ptr<bstPoint>> owned;
  RandomizedSearchTree<bstPoint*> tree(comparePoints);
  for (size_t i = 0; i < pts.size(); ++i) {
    owned.emplace_back(new bstPoint(pts[i], int(i)));
    if (!tree.insert(owned.back().get())) owned.pop_back();
  }
  bstPolygon* inserted = hullByInsertion(tree);
  if (n > 0)
    checkHull(inserted, k, distinct, collinear);
  else
    delete inserted;
  return 0;
}
