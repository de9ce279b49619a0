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
    std::unique_ptr<NodeList<bstPolygon*>> list(delaunayTriangulation(vertices.constData(), n));
    // The list holds triangles: room for as many.
    QList<MeshPolygon*> triangles;
    triangles.reserve(list->length());
    bstPolygon* t = list->first();
    for (int k = 0; k < list->length(); ++k, t = list->next()) {
      if (t->size() == 3) {
        int corners[3];
        const Vertex* v = t->v();
        for (int i = 0; i < 3; ++i, v = v->cw()) corners[i] = v->index;
        triangles.append(new MeshPolygon(corners, 3, true, 0, 0, 0.0));
      }
      delete t;
    }
    list.reset();
    if (triangles.isEmpty()) {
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
    // The triangles replace every polygon; the cells would list deleted ones.
    dropPolygons();
    root.polygons.swap(triangles);
    triangulated = true;
    return *this;
  }

  TriangleMesh mesh;
  mesh.setDumpPath(m_dumpPath);
  std::unique_ptr<MeshIndexNode> selected(collectPolygons(Removed | Fixed));
  QList<MeshPolygon*> segments;
  for (const MeshPolygon* p : selected->polygons)
    for (int l = 0; l < p->count(); ++l)
      if (MeshPolygon* e = p->edge(l)) segments.append(e);
  const bool ok = mesh.triangulate(vertices, &segments, tolerance);
  qDeleteAll(segments);  // the edges were made for the call
  m_message = mesh.message();
  if (!ok) {  // Triangle refused or gave nothing: the mesh stays as it was
    triangulated = false;
    return *this;
  }

  clear(true);
  vertices = mesh.points;
  MeshIndexNode fromTriangle(mesh.triangles);
  root.polygons = fromTriangle.polygons;
  fromTriangle.polygons.clear();
  root.setBox(Point3d(), Point3d());
  root.owner = nullptr;
  triangulated = true;
  return *this;
}
