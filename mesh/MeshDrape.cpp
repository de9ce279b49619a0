// Draping onto the terrain triangles, terrain queries, and the whole-mesh
// outputs (convex hull, vertex export).
#include "mesh/BstAlgorithms.h"
#include "mesh/BstPredicates.h"
#include "mesh/MeshBuilder.h"
#include "mesh/MeshProgress.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

// Drops points straight along a line onto the mesh's terrain triangles and uses this to lift
// polygons and shape knots onto the terrain. It also builds the vertices' convex hull and writes
// them out as a spline. Draping reads and writes the owner's shared vertex list, and it needs a
// built index, because cellAt picks the one cell whose terrain is searched. A knot goes into mesh
// space through composed transforms, is dropped there, and comes back through their inverse. The
// hull reports vertices it could not use in m_message.
bool MeshIndexNode::dropOnTerrain(const Line3d& line, Point3d& hit, bool nearest) const {
  // hit starts at the origin, so a miss leaves the caller the unchanged origin.
  hit = line.origin;
  if (!owner) return false;
  const Polyline& v = owner->vertices;
  bool found = false;
  for (const MeshPolygon* p : polygons) {
    if (!p->flags.test(Terrain) || p->count() != 3) continue;
    const int i0 = p->indices[0], i1 = p->indices[1], i2 = p->indices[2];
    // Triangles that name a vertex outside the list are skipped, not read.
    if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= v.size() || i1 >= v.size() || i2 >= v.size()) continue;
    Point3d h;
    if (!line.intersectTriangle(v.at(i0), v.at(i1), v.at(i2), h)) continue;
    // Each hit is kept only if it lies nearer to the origin than the best so far; with nearest
    // false the first hit ends the search.
    if (!found || (h - line.origin).length() < (hit - line.origin).length()) hit = h;
    found = true;
    if (!nearest) break;
  }
  return found;
}

void MeshIndexNode::drape(MeshPolygon* polygon) {
  if (!polygon) {
    for (int i = 0; i < polygons.size(); ++i) drape(polygons[i]);
    return;
  }
  if (!owner || polygon->flags.test(OwnHeights | Fixed | Terrain)) return;
  Polyline& v = owner->vertices;
  for (int i : polygon->indices) {
    if (i < 0 || i >= v.size()) continue;
    Point3d h;
    // A vertex shared by several polygons is dropped again for each one, starting from its already
    // moved position.
    if (dropOnTerrain(Line3d(v.at(i), Point3d(0, 0, 1)), h, false)) v[i] = h;
  }
  // Draped is set even when no vertex met the terrain.
  polygon->flags.set(Draped);
}

void MeshBuilder::drape() {
  ProgressPass progress(progressWindow, cells.size());
  for (MeshIndexNode* c : cells) {
    c->drape(nullptr);
    progress.step();
  }
  progress.finish();
}

bool MeshBuilder::terrainHeightAt(const Line3d& line, Point3d& hit, bool nearest) {
  // Only the cell holding the line's origin is searched, so terrain triangles held only by other
  // cells are not seen.
  MeshIndexNode* c = cellAt(line.origin);
  if (!c) {
    hit = line.origin;
    return false;
  }
  return c->dropOnTerrain(line, hit, nearest);
}

void MeshBuilder::drapeShape(Shape* shape, double heightOffset, const Transform& toMesh) {
  if (!shape) return;
  for (Spline* spline : *shape) {
    if (!spline) continue;
    // Knot points go from spline space through shape space into mesh space, and the inverse brings
    // hits back.
    const Transform m = spline->transform() * shape->transform() * toMesh;
    bool invertible = false;
    const Transform back = m.inverse(&invertible);
    if (!invertible) continue;
    bool moved = false;
    for (Knot* k : spline->knots) {
      Point3d hit;
      if (!terrainHeightAt(Line3d(k->point * m, Point3d(0, 0, 1)), hit, false)) continue;
      hit.z += heightOffset;
      k->moveTo(hit * back);
      moved = true;
    }
    // The length is recomputed only when at least one knot moved.
    if (moved) spline->updateLength();
  }
}

bstPolygon* MeshBuilder::convexHull() const {
  const int n = vertices.size();
  // Clearing the message first means it only ever describes the latest call.
  m_message.clear();
  if (n == 0) return nullptr;
  // The hull leaves out what it cannot place, and refuses what it cannot
  // decide: the message says so.
  bst::ExactRange range;
  int left = 0;
  for (int i = 0; i < n; ++i)
    if (!range.add(vertices.at(i))) ++left;
  if (!range.fits())
    m_message = QStringLiteral("The vertices have no hull: %1.").arg(spanReason(range));
  else if (left == n)
    m_message = QStringLiteral("The vertices have no hull: none of the %1 has finite coordinates.").arg(n);
  else if (left > 0)
    m_message = QStringLiteral("%1 of %2 vertices were left out: their coordinates are not finite.").arg(left).arg(n);
  // The hull is still built when a message was set.
  bstPoint* points = new bstPoint[size_t(n) + 1];
  for (int i = 0; i < n; ++i) points[i] = bstPoint(vertices.at(i), i);
  bstPolygon* hull = hullByGiftWrapping(points, n);
  delete[] points;
  return hull;
}

bool MeshBuilder::exportVertices(const QString& fileName) const {
  auto* spline = new Spline(QStringLiteral("Spline"), false, -1.0, QColor(Qt::black), false, QColor(Qt::gray));
  for (int i = 0; i < vertices.size(); ++i) spline->appendPoint(vertices.at(i), 0);
  Shape shape;
  shape.addSpline(spline);
  if (!shape.contains(spline)) delete spline;  // refused: one knot or none
  return shape.save(fileName);
}
