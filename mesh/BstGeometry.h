#pragma once
// Values of the bst geometry package: points that carry a vertex number,
// directed edges, and polygons held as rings of vertices with a current
// vertex (the window).  Everything is planar: orders, classifications and
// intersections use x and y, z is carried along.  Polygons made by the
// package run clockwise: the ring successor of a vertex is its clockwise
// neighbour.
#include <cstddef>
#include <cstdint>

#include "mesh/BstTree.h"
#include "spline/Point3d.h"

class bstPoint : public Point3d {
 public:
  double lengthSquared2D = 0.0;
  int index = -1;  // the vertex the point stands for; -1 none

  bstPoint() = default;
  bstPoint(const Point3d& p) : Point3d(p), lengthSquared2D(p.x * p.x + p.y * p.y) {}
  bstPoint(const Point3d& p, int i) : Point3d(p), lengthSquared2D(p.x * p.x + p.y * p.y), index(i) {}
  bstPoint(double x_, double y_, double z_) : Point3d(x_, y_, z_), lengthSquared2D(x_ * x_ + y_ * y_) {}

  double lengthSquared(bool flat) const { return x * x + y * y + (flat ? 0.0 : z * z); }
  // Angle of (x, y) in degrees in [0, 360); -1 for the zero vector.
  double polarAngle() const;
};

enum EdgeRelation : int { Collinear = 0, Parallel = 1, Skew = 2, SkewCrossing = 3, SkewApart = 4 };
enum PolygonPosition : int { Inside = 0, Outside = 1, Boundary = 2 };
enum EdgeCrossing : int { Touching = 0, Crossing = 1, Ignored = 2 };
enum Rotation : int { Clockwise = 0, CounterClockwise = 1 };

class bstEdge {
 public:
  bstPoint org;
  bstPoint dest;

  bstEdge() = default;
  bstEdge(const bstPoint& o, const bstPoint& d) : org(o), dest(d) {}

  bstPoint pointAt(double t) const;
  // This edge now ends at pointAt(t); the new edge (the caller's) runs from
  // there to the old end.
  bstEdge* splitAt(double t);
  double slope() const;
  double yAt(double x) const;
  // Parameter along this edge of the point where the lines of both meet.
  EdgeRelation intersectionParameter(const bstEdge& f, double& t) const;
  // SkewCrossing when the segments cross or an end of one lies inside the
  // other (t then as intersectionParameter gives it); SkewApart when they
  // miss or only share end points, decided exactly.  Parallel and Collinear
  // as intersectionParameter tells them, and Collinear for lines that are
  // exactly one.
  EdgeRelation crossingKind(const bstEdge& f, double& t) const;
  // A quarter turn clockwise about the midpoint.
  bstEdge& rotate90();
  bstEdge& reverse();
  void print() const;
};

bool edgeLess(const bstEdge& a, const bstEdge& b);
bool edgeGreater(const bstEdge& a, const bstEdge& b);
bool edgesEqual(const bstEdge& a, const bstEdge& b);
double dot2D(const Point3d& a, const Point3d& b);

// Tree orders: x, then y; edges by origin, then destination.  Points with a
// NaN coordinate come after all others (a NaN after every number).
int comparePoints(bstPoint* a, bstPoint* b);
int compareEdges(bstEdge* a, bstEdge* b);

class TrianglePool;

class Vertex : public bstNode, public bstPoint {
 public:
  explicit Vertex(const bstPoint& p) : bstPoint(p) {}
  ~Vertex() override;
  // A vertex made by bstPolygon::ring lives in its polygon's block; deleting
  // it there releases its share of the block.
  static void* operator new(std::size_t size);
  static void operator delete(void* p);

  Vertex* cw() const { return static_cast<Vertex*>(next); }
  Vertex* ccw() const { return static_cast<Vertex*>(prev); }
  Vertex* neighbor(int rotation) const { return rotation == Clockwise ? cw() : ccw(); }
  const bstPoint& point() const { return *this; }

  Vertex* insert(Vertex* v) { return static_cast<Vertex*>(bstNode::insert(v)); }
  Vertex* remove() { return static_cast<Vertex*>(bstNode::remove()); }
  void splice(Vertex* b) { bstNode::splice(b); }
  // Cuts the ring along the chord from this vertex to b; returns the copy of
  // b that starts the other ring.
  Vertex* split(Vertex* b);

 private:
  friend class bstPolygon;
  // 0: allocated alone; else the slot of its polygon in the block (above
  // the low 8 bits) and its place in the slot's ring, from 1.
  std::uint32_t m_where = 0;
};

class bstPolygon {
 public:
  bstPolygon() = default;
  explicit bstPolygon(Vertex* v);
  // Copies the ring from p's current vertex clockwise.
  bstPolygon(bstPolygon& p);
  ~bstPolygon();
  bstPolygon& operator=(const bstPolygon&) = delete;

  // A new polygon with the n points inserted in their order (clockwise, the
  // last one current), made with its vertices in one allocation, or for a
  // triangle with a pool in the pool's storage: a polygon made many times
  // over (the triangles of a triangulation) costs one allocation in place of
  // n + 1, or none.  It is deleted like any other, and its vertices may
  // leave it (remove, split) and be deleted one by one; the storage goes
  // when the polygon and its last vertex are gone.
  static bstPolygon* ring(const bstPoint* const* points, int n, TrianglePool* pool = nullptr);
  static void* operator new(std::size_t size);
  static void operator delete(void* p);

  void resize();
  Vertex* insert(const bstPoint& p);
  void remove();
  Vertex* advance(int rotation);
  Vertex* neighbor(int rotation) const;
  bstPoint point() const;
  bstEdge edge() const;
  Vertex* v() const { return current; }
  void setV(Vertex* v) { current = v; }
  int size() const { return m_size; }
  bstPolygon* split(Vertex* b);
  void print();

 private:
  Vertex* current = nullptr;
  int m_size = 0;
  std::uint32_t m_where = 0;  // 0: allocated alone; else 1 and its slot in the block above the low 8 bits
};

// Storage for the triangles of a triangulation: each triangle's polygon and
// its three vertices lie in one slot of a block of a few hundred, so that a
// triangle costs no allocation of its own.  The triangles outlive the pool;
// a block goes when the pool has moved past it and everything in it is
// deleted.
class TrianglePool {
 public:
  TrianglePool() = default;
  ~TrianglePool();
  TrianglePool(const TrianglePool&) = delete;
  TrianglePool& operator=(const TrianglePool&) = delete;

 private:
  friend class bstPolygon;
  // The next free slot and its number in the block.
  char* take(std::uint32_t& slot);
  void retire();
  char* m_block = nullptr;
  std::uint32_t m_used = 0;
};

PolygonPosition pointInPolygon(const bstPoint& a, bstPolygon& p);
EdgeCrossing edgeType(const bstPoint& a, const bstEdge& e);

// Process-wide values of the hull and star algorithms.
extern bstPoint starOrigin;
extern bstPoint insertionPoint;
