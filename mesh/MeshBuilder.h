#pragma once
// The planar mesh: polygons over one shared vertex array, welded and indexed
// by cells (a uniform grid or a kd-tree) so that the passes that node, drape
// and triangulate compare only polygons that share a cell.
//
// Edge i of a polygon with n indices joins indices[i] and indices[(i+1) mod n];
// the closing edge (the last one) exists only for a closed polygon.
#include <QList>
#include <QString>
#include <QVector>

#include "host/progress/ProgressBar.h"
#include "spline/Flags.h"
#include "spline/Point3d.h"
#include "spline/Polyline.h"
#include "spline/Transform.h"

class Shape;
class MeshBuilder;
class bstPolygon;
namespace bst {
class ExactRange;
}

enum MeshPolygonFlag : int {
  Removed = 4,        // holds every vertex of another polygon of its cell; later passes skip it
  Terrain = 16,       // a terrain triangle onto which other polygons are draped
  Fixed = 64,         // receives no new vertices
  BoundsStale = 512,  // an index was inserted since the box was computed
  OwnHeights = 2048,  // imposes its heights on crossings and on the terrain around it
  Draped = 4096,      // its vertices were draped
};

class MeshPolygon {
 public:
  QVector<int> indices;
  Flags flags;
  Point3d boundsMin;
  Point3d boundsMax;
  bool closed = false;
  double width = 0.0;  // half-width of the strip flattened around its edges; 0 none

  MeshPolygon() = default;
  MeshPolygon(const MeshPolygon& other);
  MeshPolygon& operator=(const MeshPolygon&) = delete;
  // Indices offset + values[k], k = 0 .. count-1.
  MeshPolygon(const int* values, int count, bool closed, int flags, int offset, double width);
  MeshPolygon(int index, int flags, double width);
  ~MeshPolygon() = default;

  int count() const { return indices.size(); }
  bool hasIndex(int index) const { return indices.contains(index); }
  bool isSubsetOf(const MeshPolygon& other) const;
  // Inserts the index inside edge i (at position i + 1); nothing for a Fixed
  // polygon, an index already held, or an i that is not an edge number.
  void insertIndex(int i, int index);
  // An open two-index polygon for edge i (the caller's); null when there is
  // no such edge.
  MeshPolygon* edge(int i) const;
  bool boundsContain(const Point3d& p) const;
  // Renumbering after vertex removed was merged into replacement and taken
  // out of the array.
  void replaceIndex(int removed, int replacement);
  void dropIndex(int removed);
  void removeRepeatedIndices();
};

// Polygons made for a result that is not in place yet: deleted with the
// batch unless taken out of it first, so that memory running out half way
// (std::bad_alloc) leaves none behind.
class PendingPolygons {
 public:
  QList<MeshPolygon*> polygons;

  PendingPolygons() = default;
  ~PendingPolygons() { qDeleteAll(polygons); }
  PendingPolygons(const PendingPolygons&) = delete;
  PendingPolygons& operator=(const PendingPolygons&) = delete;
  // Takes the polygon over (deleting it where the list cannot grow).
  void add(MeshPolygon* polygon) {
    try {
      polygons.append(polygon);
    } catch (...) {
      delete polygon;
      throw;
    }
  }
};

class MeshIndexNode {
 public:
  QList<MeshPolygon*> polygons;  // not owned
  Point3d corner[4];             // 0 min, 1 max, 2 (min.x, max.y), 3 (max.x, min.y)
  MeshBuilder* owner = nullptr;
  MeshIndexNode* upper = nullptr;  // owned
  MeshIndexNode* lower = nullptr;  // owned
  MeshIndexNode* parent = nullptr;
  int count = 0;
  double splitValue = 0.0;
  int depth = 0;
  int axis = 0;
  int side = 0;

  explicit MeshIndexNode(MeshIndexNode* parent = nullptr, int side = 0);
  // A node without parent or owner holding a new copy of each polygon (the
  // receiver takes the copies over).
  explicit MeshIndexNode(const QList<MeshPolygon*>& list);
  // Copies share the polygon pointers.  The children belong to one node
  // only: a copy never takes them over (it is a leaf).
  MeshIndexNode(const MeshIndexNode& other);
  MeshIndexNode& operator=(const MeshIndexNode& other);
  ~MeshIndexNode();

  void setBox(const Point3d& min, const Point3d& max);
  bool contains(const Point3d& p) const;
  bool touches(MeshPolygon* polygon);
  bool addPolygon(MeshPolygon* polygon, int size);
  void split(int size);
  void appendLeaves();
  void collectLeaves();
  int findVertex(const Point3d& p) const;
  MeshPolygon* addUnique(MeshPolygon* polygon);
  MeshPolygon* findFlagged(int flags, int from) const;
  bool isLeaf() const { return !upper && !lower; }

  // ---- noding ----
  // Nodes the polygons listed in this cell.
  void intersectPolygons();
  // Whether this cell nodes a crossing of p0-p1 and q0-q1 worked out at
  // hit: it lies in the box, or within the rounding of the crossing and
  // of the pieces the edges have here (a crossing on the boundary between
  // two cells is worked out in each from other pieces and may round
  // outside both), at most a quarter of the box beyond it.
  bool takesCrossing(const Point3d& hit, const Point3d& p0, const Point3d& p1, const Point3d& q0,
                     const Point3d& q1) const;
  // Inserts the vertex into every edge of the listed polygons on which it
  // lies; -1 does so for every vertex of every listed polygon.
  void insertVertexOnEdges(int vertex);

  // ---- terrain ----
  // The first (or, with nearest, the nearest) intersection of the line with
  // the terrain triangles listed here; hit stays the line's origin without one.
  bool dropOnTerrain(const Line3d& line, Point3d& hit, bool nearest) const;
  // Moves the polygon's vertices (every listed polygon's for null) onto the
  // terrain listed here.
  void drape(MeshPolygon* polygon);
  // Nodes of the subtree, this one included.
  int subtreeSize() const;

 private:
  void splitBounded(int size, int depthLimit);
  void deleteChildren();
};

MeshIndexNode* findLeaf(MeshIndexNode* node, const Point3d& p);
// Where edge p0-p1 meets edge q0-q1 in the plane, as cell-wise noding takes
// it: t on the first edge, u on the second, hit at t (z of p0).  An end
// lying within the rounding of the edges' coordinates (a few units in the
// last place of the largest coordinate and length) of the other edge meets
// it at that end, whatever the tolerance; parameters within the tolerance
// (as a length) of an end snap to it.  False for edges that miss, meet only
// at ends of both, or turn away from each other by less than the tolerance,
// or that rounding, over the longer one's length (parallel).
bool crossEdges(const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1, double tolerance,
                Point3d& hit, double& t, double& u);
// Whether v lies where the lines of p0-p1 and q0-q1 cross, as near as the
// rounding of their coordinates tells (within it of both lines).
bool liesAtCrossing(const Point3d& v, const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1);
// An end of one edge lying inside another edge: t on the first edge and u
// on the second as crossEdges gives them (0 or 1 at that end, the parameter
// of its foot on the other edge), hit the end itself (z of the first
// edge's start).
struct EdgeEnd {
  Point3d hit;
  double t = 0.0, u = 0.0;
  bool ofFirst = false;  // an end of the first edge, lying inside the second
};
// For edges that crossEdges takes as parallel: the ends of either that lie
// inside the other (within the tolerance, or the rounding, of it and
// farther than that from its ends), at most one of each edge: where both lie inside, the one
// nearer to the other edge (the first among equals).  These are T-junctions
// at a shallow angle (the stem's foot) and the ends of edges that overlap
// along one line.  The first edge's end comes first; how many (0 to 2).
int endsOnParallelEdge(const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1, double tolerance,
                       EdgeEnd ends[2]);
int countPolygonsOfSize(const MeshIndexNode& node, int n);
// Why a set whose non-zero coordinates span more than 2^400 is refused, as
// a clause ("their coordinates span ...").
QString spanReason(const bst::ExactRange& range);

class MeshBuilder {
 public:
  Flags flags;
  Point3d boundsMin;
  Point3d boundsMax;
  QList<MeshIndexNode*> cells;
  double cellSize = 0.0;
  int gridColumns = 0;
  int gridRows = 0;
  Polyline vertices;
  MeshIndexNode root;
  int indexMode = -1;  // -1 none, 0 uniform grid, 1 kd-tree
  int indexPolygonSize = 0;
  bool triangulated = false;
  double tolerance = 0.0;
  ProgressWindow progressWindow = nullptr;

  MeshBuilder();
  ~MeshBuilder();
  MeshBuilder(const MeshBuilder&) = delete;
  MeshBuilder& operator=(const MeshBuilder&) = delete;

  void setIndexMode(int mode) { indexMode = mode; }
  void setProgressWindow(ProgressWindow window) { progressWindow = window; }
  // The kind of cells currently held (-1 none, 0 grid, 1 kd-tree), which may
  // differ from indexMode after setIndexMode.
  int builtIndexMode() const { return m_builtMode; }

  int addVertex(const Point3d& p);
  MeshPolygon* addSegment(int a, int b, int flags, double width);
  MeshPolygon* addTriangle(int a, int b, int c, int flags, double width);
  MeshPolygon* addPolygon(MeshPolygon* polygon);
  int addShape(const Shape& shape, int flags, double width, double angleStep);
  int append(const MeshBuilder& other, const Transform& m);
  void clear(bool all);

  MeshPolygon* polygon(int i) const { return root.polygons.at(i); }
  Point3d* vertex(int i) { return &vertices[i]; }
  const Point3d& vertex(int i) const { return vertices[i]; }
  int vertexCount() const { return vertices.size(); }
  int polygonCount() const { return root.polygons.size(); }
  MeshIndexNode* cell(int i) const;
  MeshIndexNode* cell(int column, int row) const;
  MeshIndexNode* collectPolygons(int flags) const;
  void keepPolygons(int size, int flags);

  // ---- cell index and welding ----
  bool buildIndex(int size, double tolerance);
  bool buildGrid();
  bool buildTree();
  void indexPolygon(MeshPolygon* polygon, bool addToRoot);
  MeshIndexNode* cellAt(const Point3d& p);
  bool updateBounds(MeshPolygon* polygon) const;
  void weld();

  // ---- noding and strip flattening ----
  // Makes the polygons meet only at vertices.  The sweep (sweep true)
  // replaces them by segments split wherever they cross or an end of one
  // lies on another, at any angle, and keeps one segment over the common
  // part of segments that overlap along one line.  The cell-wise road keeps
  // the polygons: it splits crossings, T-junctions (at shallow angles too)
  // and partial overlaps, in whatever order the polygons came, but never
  // gives a polygon the last vertex it lacks of another (a polygon holding
  // every vertex of another is marked Removed), so an edge lying wholly
  // along another one, within the tolerance, keeps one of its ends
  // unsplit.  Input with boundaries digitised twice belongs to the sweep.
  //
  // On both roads, at any tolerance (0 included), an end lying on another
  // segment within the rounding of their coordinates splits it, and a
  // crossing at a vertex already there (within that rounding: a vertex put
  // where two segments cross) takes that vertex, not a new one.
  //
  // Both roads node a mesh far from 1 (say near 1e-160 or 1e150) as at 1,
  // brought there by a power of two; a mesh whose non-zero coordinates
  // span more than 2^400 is refused, as by triangulate: nothing changes
  // and message() tells why.
  //
  // The cell-wise road nodes over the cells of the index while they index
  // the mesh as it stands (buildIndex succeeded, and no vertex has moved in
  // x or y and no polygon was added, taken out or given other indices
  // since, nor the tolerance changed: an index of the other mode than
  // setIndexMode now names is used as well).  Otherwise (no index, an index
  // that could not be built, or one left stale by edits) it nodes over a
  // kd-tree of its own for this pass, built as buildIndex builds one but
  // without welding first, and leaves the builder's index as it was.
  void intersect(bool sweep = false);
  void flattenStrips(MeshPolygon* polygon);
  void flattenAroundEdge(int a, int b, double width);

  // ---- draping and terrain queries ----
  void drape();
  // False, with hit the line's origin, when no cell lies under the origin.
  bool terrainHeightAt(const Line3d& line, Point3d& hit, bool nearest);
  void drapeShape(Shape* shape, double heightOffset, const Transform& toMesh);
  // Convex hull of all vertices (the caller's); null without vertices.
  // Vertices that are not finite are left out; null also when none is
  // finite, or when the coordinates span too far to be decided exactly (as
  // for triangulate).  message() tells which were left out, or why there is
  // no hull.
  bstPolygon* convexHull() const;
  bool exportVertices(const QString& fileName) const;

  // ---- triangulation ----
  // The own Delaunay triangulation (own) or Triangle's over the vertices
  // with the polygons' edges as segments.  Sets triangulated on success.
  // Where no triangle can be made (fewer than three distinct vertices with
  // finite coordinates, or all of them on one line), where the coordinates
  // span too far (below), and where Triangle refuses or fails, triangulated
  // is false, the mesh stays as it was and message() tells why.  Memory
  // running out on either way throws std::bad_alloc, the mesh again as it
  // was: the new polygons and vertices are made beside the old and put in
  // place whole.
  //
  // The own way leaves out a vertex with an x or y that is not finite (its
  // index carries no triangle) and triangulates the others; the Triangle
  // way refuses such a set.  Both decide exactly for any coordinates whose
  // non-zero magnitudes lie within 2^400 of one another (bst::ExactRange: a
  // set far from 1, say near 1e-100 or 1e100, is scaled by a power of two,
  // exactly, and the Triangle way's points scaled back); a set that spans
  // more, such as map coordinates beside a point at 1e300, is refused.
  //
  // The Triangle way replaces the vertices by Triangle's points: vertex i
  // stays vertex i where no vertices merged (within the tolerance in x and
  // y, or at one x, y), and the points where segments cross follow.  A merged group becomes one vertex at the place of its first
  // (lowest) index, with the x, y and z of its first vertex in x-then-y
  // order; every later vertex moves down by the number of vertices merged
  // away before it.  It hands Triangle the vertices in their own
  // coordinates, with the segments split at their crossings beforehand
  // (so Triangle adds no point): at map coordinates, where rounding
  // decides a tie, its triangles may differ from those of the same set
  // moved to the origin.  Segments given twice, of zero length or
  // overlapping along one line are handed over once.
  //
  // Both are Delaunay triangulations of the same points, and the own
  // triangles are Triangle's wherever that triangulation is unique.  Where
  // four or more points lie on one circle (integer lattices, regular
  // polygons) either may choose other diagonals: they agree up to such ties.
  MeshBuilder& triangulate(bool own = true);
  // What the last noding, triangulation or hull had to say: why it refused
  // the vertices, or how many it left out; empty when every vertex took
  // part.
  const QString& message() const { return m_message; }
  // Where the Triangle way writes its input dump; empty (the default)
  // writes none.
  void setTriangleDumpPath(const QString& path) { m_dumpPath = path; }
  const QString& triangleDumpPath() const { return m_dumpPath; }

  // Takes the polygon out of the root list and out of every cell, and deletes it.
  void deletePolygon(MeshPolygon* polygon);

 private:
  // The mesh as the cells were built over it, so that a pass can tell
  // whether they still index it.  Shared copies: they cost nothing until
  // the mesh changes.
  struct IndexedMesh {
    bool valid = false;
    quint64 edits = 0;
    double tolerance = 0.0;
    QVector<Point3d> vertices;
    QList<MeshPolygon*> polygons;
    QVector<QVector<int>> indices;
    QVector<bool> closed;
  };
  int m_builtMode = -1;
  // Vertices and polygons added or taken out through the builder: a
  // polygon deleted and another made at its address differ here.
  quint64 m_edits = 0;
  IndexedMesh m_indexed;
  // Records the mesh as the cells now index it.
  void stampIndex();
  // Whether there are cells and they index the mesh as it stands.
  bool indexIsCurrent() const;
  void forgetIndexedMesh() { m_indexed = IndexedMesh(); }
  QString m_dumpPath;
  mutable QString m_message;
  // Deletes every polygon and the index.
  void dropPolygons();
  // Deletes the cells (grid cells, or the kd-tree below the root) and resets
  // the grid dimensions.
  void dropIndex();
  void forgetInCells(MeshPolygon* polygon);
  // x and y of the vertices, the bounds, the boxes and cells, the cell size
  // and the tolerance times 2^k, with heights the heights and the strip
  // widths too (exact unless they leave the normal doubles).
  void scale(int k, bool heights);
  // The sweep road of intersect, up to the weld.
  void sweepNode();
};
