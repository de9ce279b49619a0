// Triangulation of the mesh: the own Delaunay triangulation over the
// vertices, or Triangle's over the vertices with the polygons' edges as
// segments.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "mesh/BstAlgorithms.h"
#include "mesh/BstPredicates.h"
#include "mesh/MeshBuilder.h"
#include "mesh/TriangleMesh.h"

void MeshBuilder::dropPolygons() {
  dropIndex();
  qDeleteAll(root.polygons);
  root.polygons.clear();
}

QString spanReason(const bst::ExactRange& range) {
  return QStringLiteral("their coordinates span from about 1e%1 to 1e%2, more than the 2^400 (1e120) that can be "
                        "decided exactly")
      .arg(int(std::floor(range.lowest() * 0.30103)))
      .arg(int(std::floor(range.highest() * 0.30103)));
}

namespace {

// The own triangulation's list, whose triangles are taken one by one (each
// then the taker's to delete); those not taken go with the list however
// the call ends.
class TriangleList {
 public:
  explicit TriangleList(NodeList<bstPolygon*>* list) : m_list(list) {}
  ~TriangleList() {
    while (bstPolygon* t = take()) delete t;
    delete m_list;
  }
  TriangleList(const TriangleList&) = delete;
  TriangleList& operator=(const TriangleList&) = delete;
  int length() const { return m_list->length(); }
  // The next triangle in the list's order; null after the last.
  bstPolygon* take() {
    if (m_taken == m_list->length()) return nullptr;
    return m_taken++ == 0 ? m_list->first() : m_list->next();
  }

 private:
  NodeList<bstPolygon*>* m_list;
  int m_taken = 0;
};

// Why no triangle can be made of the points (finite, scaled into the exact
// range): fewer than three distinct ones, or all on one line; empty when
// some three are not collinear.
QString noTriangle(std::vector<bstPoint> points, int total) {
  std::sort(points.begin(), points.end(),
            [](const bstPoint& a, const bstPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const bstPoint& a, const bstPoint& b) { return a.x == b.x && a.y == b.y; }),
               points.end());
  const QString finite = points.size() < size_t(total) ? QStringLiteral(" with finite coordinates") : QString();
  if (points.size() < 3)
    return QStringLiteral("The vertices were not triangulated: %1 distinct vertices%2 among %3, and a triangle needs "
                          "three not on one line.")
        .arg(points.size())
        .arg(finite)
        .arg(total);
  for (size_t i = 2; i < points.size(); ++i)
    if (bst::orient2d(points[0], points[1], points[i]) != 0) return QString();
  return QStringLiteral("The vertices were not triangulated: all %1 distinct vertices%2 lie on one line.")
      .arg(points.size())
      .arg(finite);
}

}  // namespace

MeshBuilder& MeshBuilder::triangulate(bool own) {
  m_message.clear();
  if (own) {
    // The triangulation leaves out a point that is not finite and decides
    // the others in the predicates' exact range, brought there by a power
    // of two where needed; here the set it refuses gets its message.
    const int n = vertices.size();
    bst::ExactRange range;
    int finite = 0;
    for (const Point3d& v : static_cast<const Polyline::Base&>(vertices))
      if (range.add(v)) ++finite;
    if (!range.fits()) {
      m_message = QStringLiteral("The vertices were not triangulated: %1.").arg(spanReason(range));
      triangulated = false;
      return *this;
    }
    const int power = range.exponent();
    auto pointsOf = [&] {
      std::vector<bstPoint> points;
      points.reserve(size_t(finite));
      for (int i = 0; i < n; ++i) {
        bstPoint p(vertices.at(i), i);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (power != 0) bst::scaleInPlane(p, power);
        points.push_back(p);
      }
      return points;
    };
    // Read in place and sorted inside, not filled into a search tree (a
    // third of the time at 100k points); a second vertex at one x, y is
    // left out.
    TriangleList list(delaunayTriangulation(vertices.constData(), n));
    // The list holds triangles: room for as many.
    PendingPolygons triangles;
    triangles.polygons.reserve(list.length());
    while (bstPolygon* taken = list.take()) {
      const std::unique_ptr<bstPolygon> t(taken);
      if (t->size() != 3) continue;
      int corners[3];
      const Vertex* v = t->v();
      for (int i = 0; i < 3; ++i, v = v->cw()) corners[i] = v->index;
      triangles.add(new MeshPolygon(corners, 3, true, 0, 0, 0.0));
    }
    if (triangles.polygons.isEmpty()) {
      // Nothing to replace the polygons with: they stay.
      m_message = noTriangle(pointsOf(), n);
      if (m_message.isEmpty()) m_message = QStringLiteral("The vertices were not triangulated: no triangle was found.");
      triangulated = false;
      return *this;
    }
    if (finite < n)
      m_message = QStringLiteral("%1 of %2 vertices were left out: their coordinates are not finite.")
                      .arg(n - finite)
                      .arg(n);
    // The triangles replace every polygon; the cells would list deleted
    // ones.  Nothing from here on allocates: the mesh changes whole or not.
    dropPolygons();
    root.polygons.swap(triangles.polygons);
    triangulated = true;
    return *this;
  }

  TriangleMesh mesh;
  mesh.setDumpPath(m_dumpPath);
  bool ok = false;
  {
    const std::unique_ptr<MeshIndexNode> selected(collectPolygons(Removed | Fixed));
    PendingPolygons segments;  // the edges are made for the call
    for (const MeshPolygon* p : selected->polygons)
      for (int l = 0; l < p->count(); ++l)
        if (MeshPolygon* e = p->edge(l)) segments.add(e);
    ok = mesh.triangulate(vertices, &segments.polygons, tolerance);
  }
  m_message = mesh.message();
  if (!ok) {  // Triangle refused or gave nothing: the mesh stays as it was
    triangulated = false;
    return *this;
  }
  // Triangle's points and triangles are the mesh's own: taken over as they
  // are, with nothing from here on allocating, so that the builder changes
  // whole or not at all.  The vertex array is replaced, not emptied first
  // (emptying an array another copy shares would copy it).
  QList<MeshPolygon*> triangles;
  triangles.swap(mesh.triangles);
  dropPolygons();
  ++m_edits;
  vertices = mesh.points;
  indexMode = -1;
  root.polygons.swap(triangles);
  root.setBox(Point3d(), Point3d());
  root.owner = nullptr;
  triangulated = true;
  return *this;
}
