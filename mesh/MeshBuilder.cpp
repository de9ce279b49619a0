// The mesh builder's record: vertices, polygons, clearing and the small
// polygon-list utilities.
#include "mesh/MeshBuilder.h"

#include <cstring>

#include "spline/Shape.h"
#include "spline/Spline.h"

// ---- MeshPolygon ----

MeshPolygon::MeshPolygon(const MeshPolygon& other)
    : indices(other.indices),
      flags(other.flags),
      boundsMin(other.boundsMin),
      boundsMax(other.boundsMax),
      closed(other.closed),
      width(other.width) {}

MeshPolygon::MeshPolygon(const int* values, int count, bool closed_, int flags_, int offset, double width_)
    : indices(count > 0 ? count : 0), flags(flags_), closed(closed_), width(width_) {
  // Made at its size and filled in place: a triangulation makes millions.
  if (count <= 0) return;
  int* out = indices.data();
  for (int k = 0; k < count; ++k) out[k] = offset + values[k];
}

// An open polygon of one index.
MeshPolygon::MeshPolygon(int index, int flags_, double width_) : flags(flags_), width(width_) { indices.append(index); }

// Each index is looked up linearly in other; an empty polygon is a subset of any.
bool MeshPolygon::isSubsetOf(const MeshPolygon& other) const {
  for (int i : indices)
    if (!other.hasIndex(i)) return false;
  return true;
}

void MeshPolygon::insertIndex(int i, int index) {
  if (flags.test(Fixed) || hasIndex(index) || i < 0) return;
  const int n = indices.size();
  // A closed polygon with n indices has edges 0 to n-1, an open one 0 to n-2. On a closed
  // triangle, i = 2 appends the index inside the closing edge; an open three-index polygon takes
  // at most i = 1.
  if (closed ? i + 1 > n : i + 1 > n - 1) return;
  indices.insert(i + 1, index);
  // The box is not recomputed here; the flag marks it out of date.
  flags.set(BoundsStale);
}

MeshPolygon* MeshPolygon::edge(int i) const {
  const int n = indices.size();
  if (i < 0 || i >= n) return nullptr;
  const int next = (i + 1) % n;
  // Only the last index wraps to 0, and an open polygon has no closing edge.
  if (next < i && !closed) return nullptr;
  const int pair[2] = {indices[i], indices[next]};
  return new MeshPolygon(pair, 2, false, flags.value(), 0, 0.0);
}

bool MeshPolygon::boundsContain(const Point3d& p) const { return isInBounds(p, boundsMin, boundsMax, false); }

void MeshPolygon::replaceIndex(int removed, int replacement) {
  // The shift runs after the replacement, so a replacement above removed drops by one too. With
  // removed 5 and replacement 7 the index becomes 6, its number once 5 is taken out of the array.
  for (int& i : indices) {
    if (i == removed) i = replacement;
    if (i > removed) --i;
  }
}

void MeshPolygon::dropIndex(int removed) {
  for (int& i : indices)
    if (i > removed) --i;
}

void MeshPolygon::removeRepeatedIndices() {
  int i = 0;
  // Each index is compared with its ring successor; with more than one index the last-first pair
  // is skipped, since next is below i there. i stays put after a removal, so 4, 4, 4 shrinks to
  // one.
  while (i < indices.size()) {
    const int n = indices.size();
    const int next = (i + 1) % n;
    if (i <= next && indices[next] == indices[i]) {
      indices.remove(next);
      continue;
    }
    ++i;
  }
}

int countPolygonsOfSize(const MeshIndexNode& node, int n) {
  int k = 0;
  for (const MeshPolygon* p : node.polygons)
    if (p->count() == n) ++k;
  return k;
}

// ---- MeshBuilder ----

MeshBuilder::MeshBuilder() { root.owner = this; }

MeshBuilder::~MeshBuilder() { clear(true); }

void MeshBuilder::dropIndex() {
  // Only grid cells are deleted through the list; in kd-tree mode the list holds tree nodes, which
  // go with the root's children below.
  if (m_builtMode == 0) qDeleteAll(cells);
  // kd-tree nodes belong to their parents, the top ones to the root.
  delete root.upper;
  delete root.lower;
  root.upper = root.lower = nullptr;
  cells.clear();
  m_builtMode = -1;
  forgetIndexedMesh();
  cellSize = 0.0;
  gridColumns = gridRows = 0;
}

void MeshBuilder::clear(bool all) {
  dropIndex();
  if (all) {
    ++m_edits;
    vertices.clear();
    qDeleteAll(root.polygons);
    root.polygons.clear();
    indexMode = -1;
  }
  triangulated = false;
}

int MeshBuilder::addVertex(const Point3d& p) {
  // Each edit is counted so that an index stamped before it no longer counts as current.
  ++m_edits;
  if (vertices.isEmpty()) {
    boundsMin = boundsMax = p;
  } else {
    extendBounds(p, boundsMin, boundsMax);
  }
  vertices.append(p);
  return vertices.size() - 1;
}

MeshPolygon* MeshBuilder::addSegment(int a, int b, int flags_, double width) {
  const int pair[2] = {a, b};
  return addPolygon(new MeshPolygon(pair, 2, false, flags_, 0, width));
}

MeshPolygon* MeshBuilder::addTriangle(int a, int b, int c, int flags_, double width) {
  const int three[3] = {a, b, c};
  return addPolygon(new MeshPolygon(three, 3, true, flags_, 0, width));
}

MeshPolygon* MeshBuilder::addPolygon(MeshPolygon* polygon) {
  // The builder takes the polygon over, and clear deletes the root's polygons. It joins no cell;
  // the counted edit marks the index stale.
  if (polygon) {
    ++m_edits;
    root.polygons.append(polygon);
  }
  return polygon;
}

int MeshBuilder::addShape(const Shape& shape, int flags_, double width, double angleStep) {
  for (const Spline* spline : shape) {
    if (!spline) continue;
    Polyline line;
    spline->flatten(line, angleStep, false);
    // For a closed spline the last flattened point is dropped before the ring is joined.
    if (spline->closed && !line.isEmpty()) line.removeLast();
    const int base = vertices.size();
    const int m = line.size();
    for (int j = 0; j < m; ++j) {
      addVertex(static_cast<const Polyline&>(line)[j] * shape.transform());
      const int next = (j + 1) % m;
      // With four points this gives segments 0-1, 1-2 and 2-3, and 3-0 only when the spline is
      // closed.
      if (next >= j)
        addSegment(base + j, base + next, flags_, width);
      else if (spline->closed)
        addSegment(base + j, base, flags_, width);
    }
  }
  return shape.size();
}

int MeshBuilder::append(const MeshBuilder& other, const Transform& m) {
  const int base = vertices.size();
  for (int i = 0; i < other.vertices.size(); ++i) addVertex(other.vertex(i) * m);
  for (const MeshPolygon* p : other.root.polygons) {
    auto* copy = new MeshPolygon(*p);
    for (int& i : copy->indices) i += base;
    addPolygon(copy);
  }
  return other.polygonCount();
}

MeshIndexNode* MeshBuilder::cell(int i) const {
  if (i < 0 || i >= cells.size()) return nullptr;
  return cells.at(i);
}

MeshIndexNode* MeshBuilder::cell(int column, int row) const { return cell(column + row * gridColumns); }

MeshIndexNode* MeshBuilder::collectPolygons(int flags_) const {
  auto* node = new MeshIndexNode;
  // The node lists, but does not own, each root polygon for which flags.test(flags_) is false; the
  // node itself is the caller's.
  for (MeshPolygon* p : root.polygons)
    if (!p->flags.test(flags_)) node->polygons.append(p);
  return node;
}

void MeshBuilder::keepPolygons(int size, int flags_) {
  // The cells may list polygons about to go: the index goes first.
  dropIndex();
  ++m_edits;
  QList<MeshPolygon*> kept;
  for (MeshPolygon* p : root.polygons) {
    if (p->count() == size && !p->flags.test(flags_))
      kept.append(p);
    else
      delete p;
  }
  // Polygons of another size or with a tested flag were deleted above.
  root.polygons = kept;
  // Box, owner and child links of a fresh node until the next buildIndex.
  root.setBox(Point3d(), Point3d());
  root.owner = nullptr;
  root.parent = nullptr;
  root.count = 0;
  root.depth = root.axis = root.side = 0;
  root.splitValue = 0.0;
}

void MeshBuilder::forgetInCells(MeshPolygon* polygon) {
  for (MeshIndexNode* c : cells) c->polygons.removeAll(polygon);
}

void MeshBuilder::deletePolygon(MeshPolygon* polygon) {
  if (!polygon) return;
  ++m_edits;
  // The polygon leaves every list before the delete, so no cell keeps a dangling pointer.
  root.polygons.removeAll(polygon);
  forgetInCells(polygon);
  delete polygon;
}

void MeshBuilder::stampIndex() {
  m_indexed.valid = m_builtMode == 0 || m_builtMode == 1;
  m_indexed.edits = m_edits;
  m_indexed.tolerance = tolerance;
  m_indexed.vertices = vertices;
  m_indexed.polygons = root.polygons;
  m_indexed.indices.clear();
  m_indexed.closed.clear();
  m_indexed.indices.reserve(root.polygons.size());
  m_indexed.closed.reserve(root.polygons.size());
  // Indices and closedness are copied per polygon because a polygon can change in place
  // (insertIndex) without the edit count moving.
  for (const MeshPolygon* p : root.polygons) {
    m_indexed.indices.append(p->indices);
    m_indexed.closed.append(p->closed);
  }
}

namespace {

// Bit for bit: a vertex that is NaN where it was NaN has not moved.
bool sameCoordinate(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool MeshBuilder::indexIsCurrent() const {
  const IndexedMesh& was = m_indexed;
  // The cheap checks come first: the stamp, the mode, the edits, the tolerance, the vertex count
  // and the polygon pointers in order.
  if (!was.valid || cells.isEmpty() || (m_builtMode != 0 && m_builtMode != 1) || was.edits != m_edits ||
      !sameCoordinate(was.tolerance, tolerance) || was.vertices.size() != vertices.size() ||
      was.polygons != root.polygons)
    return false;
  const Point3d* now = vertices.constData();
  const Point3d* then = was.vertices.constData();
  // When both point at one buffer the contents are identical. Otherwise only x and y are compared,
  // so changed heights leave the index current.
  if (now != then)
    for (int i = 0; i < vertices.size(); ++i)
      if (!sameCoordinate(now[i].x, then[i].x) || !sameCoordinate(now[i].y, then[i].y)) return false;
  for (int k = 0; k < root.polygons.size(); ++k) {
    const MeshPolygon* p = root.polygons[k];
    // A polygon whose indices or closedness changed in place makes the index stale.
    if (p->closed != was.closed[k] || p->indices != was.indices[k]) return false;
  }
  return true;
}
