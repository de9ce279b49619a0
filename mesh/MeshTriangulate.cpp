// Triangulation of the mesh: the own Delaunay triangulation over the
// vertices, or Triangle's over the vertices with the polygons' edges as
// segments.
#include <memory>
#include <vector>

#include "mesh/BstAlgorithms.h"
#include "mesh/MeshBuilder.h"
#include "mesh/TriangleMesh.h"

void MeshBuilder::dropPolygons() {
  dropIndex();
  qDeleteAll(root.polygons);
  root.polygons.clear();
}

MeshBuilder& MeshBuilder::triangulate(bool own) {
  if (own) {
    RandomizedSearchTree<bstPoint*> tree(comparePoints, -1);
    std::vector<bstPoint> points(size_t(vertices.size()));
    for (int i = 0; i < vertices.size(); ++i) {
      points[size_t(i)] = bstPoint(vertices.at(i), i);
      tree.insert(&points[size_t(i)]);  // a second vertex at one x, y is refused
    }
    std::unique_ptr<NodeList<bstPolygon*>> list(delaunayTriangulation(tree));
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
