// The mesh's cell index (uniform grid or kd-tree) and the weld of
// coincident vertices.
#include <algorithm>
#include <cmath>

#include "mesh/BstAlgorithms.h"
#include "mesh/MeshBuilder.h"
#include "mesh/MeshProgress.h"

namespace {

// Whether the segment a-b meets the XY box [lo, hi] (Liang-Barsky clipping).
bool segmentMeetsBox(const Point3d& a, const Point3d& b, double x0, double y0, double x1, double y1) {
  double t0 = 0.0, t1 = 1.0;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - x0, x1 - a.x, a.y - y0, y1 - a.y};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0.0) {
      if (q[k] < 0.0) return false;
      continue;
    }
    const double r = q[k] / p[k];
    if (p[k] < 0.0) {
      if (r > t1) return false;
      if (r > t0) t0 = r;
    } else {
      if (r < t0) return false;
      if (r < t1) t1 = r;
    }
  }
  return t0 <= t1;
}

// Even-odd test in XY against the closed ring of the polygon's vertices.
bool ringContains(const MeshPolygon& polygon, const Polyline& vertices, const Point3d& p) {
  bool inside = false;
  const int n = polygon.count();
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const Point3d& a = vertices[polygon.indices[i]];
    const Point3d& b = vertices[polygon.indices[j]];
    // The fraction first: a product of two differences overflows far
    // from 1, where the fraction times one difference does not.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * ((p.y - a.y) / (b.y - a.y)) + a.x) inside = !inside;
  }
  return inside;
}

bool indicesValid(const MeshPolygon& polygon, int vertexCount) {
  for (int i : polygon.indices)
    if (i < 0 || i >= vertexCount) return false;
  return true;
}

// Column or row of a coordinate offset, as a double so that far points do
// not overflow the conversion.
double cellCoordinate(double offset, double cellSize) { return std::trunc(offset / cellSize); }

}  // namespace

// ---- MeshIndexNode ----

MeshIndexNode::MeshIndexNode(MeshIndexNode* parent_, int side_) : parent(parent_), side(side_) {
  if (!parent_) return;
  owner = parent_->owner;
  corner[0] = parent_->corner[0];
  corner[1] = parent_->corner[1];
  depth = parent_->depth + 1;
  axis = depth % 2;
  splitValue = (corner[0][axis] + corner[1][axis]) / 2.0;
  if (side_ > 0)
    corner[0][axis] = splitValue;
  else if (side_ < 0)
    corner[1][axis] = splitValue;
  corner[2] = Point3d(corner[0].x, corner[1].y, corner[0].z);
  corner[3] = Point3d(corner[1].x, corner[0].y, corner[1].z);
}

MeshIndexNode::MeshIndexNode(const QList<MeshPolygon*>& list) {
  for (const MeshPolygon* p : list) polygons.append(new MeshPolygon(*p));
}

MeshIndexNode::MeshIndexNode(const MeshIndexNode& other)
    : polygons(other.polygons),
      owner(other.owner),
      parent(other.parent),
      count(other.count),
      splitValue(other.splitValue),
      depth(other.depth),
      axis(other.axis),
      side(other.side) {
  for (int k = 0; k < 4; ++k) corner[k] = other.corner[k];
}

MeshIndexNode& MeshIndexNode::operator=(const MeshIndexNode& other) {
  if (this == &other) return *this;
  deleteChildren();
  polygons = other.polygons;
  for (int k = 0; k < 4; ++k) corner[k] = other.corner[k];
  owner = other.owner;
  parent = other.parent;
  count = other.count;
  splitValue = other.splitValue;
  depth = other.depth;
  axis = other.axis;
  side = other.side;
  return *this;
}

MeshIndexNode::~MeshIndexNode() { deleteChildren(); }

void MeshIndexNode::deleteChildren() {
  delete upper;
  upper = nullptr;
  delete lower;
  lower = nullptr;
}

int MeshIndexNode::subtreeSize() const {
  return 1 + (upper ? upper->subtreeSize() : 0) + (lower ? lower->subtreeSize() : 0);
}

void MeshIndexNode::setBox(const Point3d& min, const Point3d& max) {
  corner[0] = min;
  corner[1] = max;
  corner[2] = Point3d(min.x, max.y, min.z);
  corner[3] = Point3d(max.x, min.y, max.z);
}

bool MeshIndexNode::contains(const Point3d& p) const {
  return corner[0].x <= p.x && p.x <= corner[1].x && corner[0].y <= p.y && p.y <= corner[1].y;
}

bool MeshIndexNode::touches(MeshPolygon* polygon) {
  if (!polygon || !owner || polygon->indices.isEmpty()) return false;
  const Polyline& v = owner->vertices;
  if (!indicesValid(*polygon, v.size())) return false;
  if (polygon->flags.test(BoundsStale)) owner->updateBounds(polygon);
  // A polygon touches the box when one of its edges meets it (within the
  // tolerance), or when it is closed and surrounds the box.
  const double tol = owner->tolerance > 0.0 ? owner->tolerance : 0.0;
  const double x0 = corner[0].x - tol, y0 = corner[0].y - tol, x1 = corner[1].x + tol, y1 = corner[1].y + tol;
  const int n = polygon->count();
  for (int i = 0; i < n; ++i) {
    const int next = (i + 1) % n;
    if (next < i && !polygon->closed) continue;
    const Point3d& a = v[polygon->indices[i]];
    const Point3d& b = v[polygon->indices[next]];
    if (contains(a) || contains(b)) return true;
    if (segmentMeetsBox(a, b, x0, y0, x1, y1)) return true;
  }
  if (polygon->closed && n >= 3) return ringContains(*polygon, v, (corner[0] + corner[1]) / 2.0);
  return false;
}

bool MeshIndexNode::addPolygon(MeshPolygon* polygon, int size) {
  if (!touches(polygon)) return false;
  polygons.append(polygon);
  if (size <= 0 || polygon->count() == size) ++count;
  return true;
}

void MeshIndexNode::split(int size) {
  // The depth bound comes from the tree's top node: about 2 log2 n + 8 levels.
  const MeshIndexNode* top = this;
  while (top->parent) top = top->parent;
  const int n = std::max(top->count, 1);
  const int limit = int(2.0 * std::log2(double(n))) + 8;
  splitBounded(size, limit);
}

void MeshIndexNode::splitBounded(int size, int depthLimit) {
  if (count < 3 * depth || depth >= depthLimit) return;
  lower = new MeshIndexNode(this, -1);
  upper = new MeshIndexNode(this, +1);
  for (MeshPolygon* p : polygons) {
    lower->addPolygon(p, size);
    upper->addPolygon(p, size);
  }
  // A split that leaves both halves as full as this node, after this node was
  // already as full as its parent, separates nothing on either axis: stop.
  const bool stalled = parent && count >= parent->count;
  if (stalled && lower->count >= count && upper->count >= count) {
    deleteChildren();
    return;
  }
  lower->splitBounded(size, depthLimit);
  upper->splitBounded(size, depthLimit);
  if (!owner || this != &owner->root) polygons.clear();
}

void MeshIndexNode::appendLeaves() {
  if (upper && lower) {
    lower->appendLeaves();
    upper->appendLeaves();
  } else if (owner) {
    owner->cells.append(this);
  }
}

void MeshIndexNode::collectLeaves() {
  if (!owner) return;
  owner->cells.clear();
  appendLeaves();
  for (int i = 0; i < polygons.size();) {
    MeshPolygon* p = polygons[i];
    if (!p->flags.test(Removed)) {
      ++i;
      continue;
    }
    polygons.removeAt(i);
    owner->deletePolygon(p);
  }
}

MeshIndexNode* findLeaf(MeshIndexNode* node, const Point3d& p) {
  // A child's box lies inside its parent's: a subtree whose top misses the
  // point cannot hold it.
  if (!node || !node->contains(p)) return nullptr;
  if (MeshIndexNode* n = findLeaf(node->upper, p)) return n;
  if (MeshIndexNode* n = findLeaf(node->lower, p)) return n;
  return node;
}

int MeshIndexNode::findVertex(const Point3d& p) const {
  if (!owner) return -1;
  const Polyline& v = owner->vertices;
  for (const MeshPolygon* poly : polygons)
    for (int i : poly->indices)
      if (i >= 0 && i < v.size() && v[i].isEqual(p, owner->tolerance, true)) return i;
  return -1;
}

MeshPolygon* MeshIndexNode::addUnique(MeshPolygon* polygon) {
  if (!polygon || !owner || !owner->updateBounds(polygon) || !touches(polygon) || polygon->flags.test(Removed))
    return nullptr;
  for (const MeshPolygon* p : polygons)
    if (p->isSubsetOf(*polygon)) return nullptr;
  polygons.append(polygon);
  return polygon;
}

MeshPolygon* MeshIndexNode::findFlagged(int flags, int from) const {
  for (int i = std::max(from, 0); i < polygons.size(); ++i)
    if (polygons[i]->flags.test(flags)) return polygons[i];
  return nullptr;
}

// ---- MeshBuilder: index ----

bool MeshBuilder::buildIndex(int size, double tolerance_) {
  // A rebuild without clear(false) first would leak and double the cells.
  dropIndex();
  indexPolygonSize = size;
  tolerance = tolerance_;
  weld();
  root.setBox(boundsMin, boundsMax);
  const bool built = indexMode == 0 ? buildGrid() : indexMode == 1 ? buildTree() : false;
  if (built) stampIndex();
  return built;
}

bool MeshBuilder::buildGrid() {
  const double w = boundsMax.x - boundsMin.x;
  const double h = boundsMax.y - boundsMin.y;
  const int n = indexPolygonSize > 0 ? countPolygonsOfSize(root, indexPolygonSize) : root.polygons.size();
  if (n == 0) return false;
  // Worked out on the extents brought near 1 by an even power of two,
  // which the square root halves exactly: the same cells, scaled, for a
  // mesh at any scale, where the single-precision step would overflow or
  // vanish.
  const int e = w > 0.0 && h > 0.0 && std::isfinite(w) && std::isfinite(h) ? 2 * (std::ilogb(std::max(w, h)) / 2) : 0;
  cellSize = std::ldexp(double(std::sqrt(float(std::ldexp(w, -e) * std::ldexp(h, -e) / (n / 4.0)))), e);
  // A flat or nearly one-dimensional mesh would get a zero or a vanishing
  // cell: then the cells are laid along the longer side, about four counted
  // polygons each.
  const double target = std::max(1.0, n / 4.0);
  const double cap = 4.0 * target + 16.0;
  const double cellsWanted =
      cellSize > 0.0 && std::isfinite(cellSize) ? (std::trunc(w / cellSize) + 1.0) * (std::trunc(h / cellSize) + 1.0) : 0.0;
  if (!(cellsWanted > 0.0) || cellsWanted > cap || !std::isfinite(cellsWanted)) {
    const double longest = std::max(w, h);
    cellSize = longest > 0.0 && std::isfinite(longest) ? longest / std::ceil(target) : 1.0;
    if (!(std::trunc(w / cellSize) + 1.0 <= cap && std::trunc(h / cellSize) + 1.0 <= cap)) cellSize = 1.0;
  }
  // Counted as doubles: bounds at infinity or NaN give no valid int.
  const double columns = std::trunc(w / cellSize) + 1.0, rows = std::trunc(h / cellSize) + 1.0;
  if (columns * rows <= cap) {
    gridColumns = int(columns);
    gridRows = int(rows);
  } else {  // bounds beyond any finite extent: one cell over the whole plane
    gridColumns = gridRows = 1;
    cellSize = HUGE_VAL;
  }
  root.owner = this;
  m_builtMode = 0;
  for (int row = 0; row < gridRows; ++row) {
    for (int column = 0; column < gridColumns; ++column) {
      auto* c = new MeshIndexNode;
      c->owner = this;
      Point3d c0(boundsMin.x + column * cellSize, boundsMin.y + row * cellSize, 0.0);
      Point3d c1 = c0 + Point3d(cellSize, cellSize, 0.0);
      if (!std::isfinite(cellSize)) {
        c0 = Point3d(-HUGE_VAL, -HUGE_VAL, 0.0);
        c1 = Point3d(HUGE_VAL, HUGE_VAL, 0.0);
      }
      c->corner[0] = c0;
      c->corner[1] = c1;
      c->corner[2] = Point3d(c0.x, c1.y, 0.0);
      c->corner[3] = Point3d(c1.x, c0.y, 0.0);
      cells.append(c);
    }
  }
  for (MeshPolygon* p : root.polygons) indexPolygon(p, false);
  return true;
}

void MeshBuilder::indexPolygon(MeshPolygon* polygon, bool addToRoot) {
  if (!polygon || !updateBounds(polygon)) return;
  if (addToRoot) addPolygon(polygon);
  if (m_builtMode == 1) {
    if (!root.polygons.contains(polygon)) root.addPolygon(polygon, indexPolygonSize);
  } else if (m_builtMode == 0 && !std::isfinite(cellSize)) {
    cell(0, 0)->polygons.append(polygon);
  } else if (m_builtMode == 0 && cellSize > 0.0) {
    const double c0 = std::max(cellCoordinate(polygon->boundsMin.x - boundsMin.x, cellSize), 0.0);
    const double c1 = std::min(cellCoordinate(polygon->boundsMax.x - boundsMin.x, cellSize), double(gridColumns - 1));
    const double r0 = std::max(cellCoordinate(polygon->boundsMin.y - boundsMin.y, cellSize), 0.0);
    const double r1 = std::min(cellCoordinate(polygon->boundsMax.y - boundsMin.y, cellSize), double(gridRows - 1));
    if (!(c0 <= c1 && r0 <= r1)) return;
    for (int row = int(r0); row <= int(r1); ++row)
      for (int column = int(c0); column <= int(c1); ++column) cell(column, row)->polygons.append(polygon);
  }
}

bool MeshBuilder::buildTree() {
  root.owner = this;
  root.setBox(boundsMin, boundsMax);
  root.depth = 0;
  root.axis = 0;
  root.count = root.polygons.size();
  m_builtMode = 1;
  root.split(indexPolygonSize);
  root.collectLeaves();
  return !cells.isEmpty();
}

MeshIndexNode* MeshBuilder::cellAt(const Point3d& p) {
  if (m_builtMode == 1) return findLeaf(&root, p);
  if (m_builtMode != 0 || !(cellSize > 0.0)) return nullptr;
  if (!std::isfinite(cellSize)) return cell(0)->contains(p) ? cell(0) : nullptr;
  const double column = cellCoordinate(p.x - boundsMin.x, cellSize);
  const double row = cellCoordinate(p.y - boundsMin.y, cellSize);
  if (!(column >= 0.0 && column < gridColumns && row >= 0.0 && row < gridRows)) return nullptr;
  return cell(int(column), int(row));
}

bool MeshBuilder::updateBounds(MeshPolygon* polygon) const {
  if (!polygon) return false;
  polygon->flags.remove(BoundsStale);
  bool first = true;
  for (int i : polygon->indices) {
    if (i < 0 || i >= vertices.size()) continue;
    const Point3d& v = vertices[i];
    if (first) {
      polygon->boundsMin = polygon->boundsMax = v;
      first = false;
    } else {
      extendBounds(v, polygon->boundsMin, polygon->boundsMax);
    }
  }
  if (polygon->count() == 1) return true;
  // Only ends that lie within the tolerance collapse: a polygon with a
  // coordinate that is not finite has no such size and is kept.  The
  // length is not squared, which would lose boxes of 1e-160 and less to 0.
  const Point3d d = polygon->boundsMax - polygon->boundsMin;
  return !(std::hypot(d.x, d.y) <= tolerance);
}

void MeshBuilder::weld() {
  int n = vertices.size();
  if (n == 0) return;
  const int total = n;
  bstPoint* points = new bstPoint[size_t(n)];
  for (int i = 0; i < n; ++i) points[i] = bstPoint(static_cast<const Polyline&>(vertices)[i], i);
  int* map = weldPoints(points, n, tolerance, progressWindow);
  vertices.resize(n);
  for (int i = 0; i < n; ++i) vertices[i] = Point3d(points[i].x, points[i].y, points[i].z);
  delete[] points;

  ProgressPass progress(progressWindow, root.polygons.size());
  for (int k = 0; k < root.polygons.size();) {
    progress.step();
    MeshPolygon* p = root.polygons[k];
    // A polygon that names a vertex the mesh never had cannot be renumbered.
    bool valid = true;
    for (int& i : p->indices) {
      if (i < 0 || i >= total) {
        valid = false;
        break;
      }
      i = map[i];
    }
    if (valid && updateBounds(p)) {
      ++k;
      continue;
    }
    deletePolygon(p);
  }
  progress.finish();
  delete[] map;
}
