// Triangulation of the mesh: the own Delaunay triangulation over the
// vertices, or Triangle's over the vertices with the polygons' edges as
// segments.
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

MeshBuilder& MeshBuilder::triangulate(bool own) {
  if (own) {
    m_message.clear();
    // A point that is not finite has no side of anything: it is left out.
    // The others are decided on copies brought into the predicates' exact
    // range by a power of two, which changes no decision.
    bst::ExactRange range;
    std::vector<int> finite;
    finite.reserve(size_t(vertices.size()));
    for (int i = 0; i < vertices.size(); ++i)
      if (range.add(vertices.at(i))) finite.push_back(i);
    if (!range.fits()) {
      m_message = QStringLiteral("The vertices were not triangulated: their coordinates span from about 1e%1 to 1e%2, "
                                 "more than the 2^400 (1e120) that can be decided exactly.")
                      .arg(int(std::floor(range.lowest() * 0.30103)))
                      .arg(int(std::floor(range.highest() * 0.30103)));
      triangulated = false;
      return *this;
    }
    if (finite.size() < size_t(vertices.size()))
      m_message = QStringLiteral("%1 of %2 vertices were left out: their coordinates are not finite.")
                      .arg(vertices.size() - int(finite.size()))
                      .arg(vertices.size());
    const int power = range.exponent();
    std::vector<bstPoint> points(finite.size());
    for (size_t j = 0; j < finite.size(); ++j) {
      points[j] = bstPoint(vertices.at(finite[j]), finite[j]);
      if (power != 0) bst::scaleInPlane(points[j], power);
    }
    // Sorted inside, not filled into a search tree (a third of the time at
    // 100k points); a second vertex at one x, y is left out.
    std::unique_ptr<NodeList<bstPolygon*>> list(delaunayTriangulation(points));
    // The triangles replace every polygon; the cells would list deleted ones.
    dropPolygons();
    bstPolygon* t = list->first();
    for (int k = 0; k < list->length(); ++k, t = list->next()) {
      if (t->size() == 3) {
        int corners[3];
        for (int i = 0; i < 3; ++i, t->advance(Clockwise)) corners[i] = t->point().index;
        addPolygon(new MeshPolygon(corners, 3, true, 0, 0, 0.0));
      }
      delete t;
    }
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
  if (!ok) return *this;  // Triangle gave nothing: the mesh stays as it was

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
