#pragma once
// Plane sweep of segments: splits every segment where it crosses another (or
// where an end of another lies inside it, collinear and overlapping segments
// included), so that afterwards segments meet only at their ends; pieces
// that come out equal are kept once.  A vertical line sweeps left to right over a schedule
// of the segments' left and right ends; each step is traced.
#include "mesh/BstGeometry.h"

class EventPoint {
 public:
  bstPoint* point = nullptr;  // the end member of the segment itself
  bstEdge* edge = nullptr;
  int id = 0;                 // creation order: the last tie-break of the schedule

  EventPoint(bstEdge* e, bstPoint* p, int id_) : point(p), edge(e), id(id_) {}
  virtual ~EventPoint() = default;
  EventPoint(const EventPoint&) = delete;
  EventPoint& operator=(const EventPoint&) = delete;

  virtual void print() const = 0;
  virtual int side() const = 0;  // 0 left end, 1 right end
  bstEdge* segment() const { return edge; }
};

class LeftEndPoint : public EventPoint {
 public:
  LeftEndPoint(bstEdge* e, int id);
  void print() const override;
  int side() const override { return 0; }
};

class RightEndPoint : public EventPoint {
 public:
  RightEndPoint(bstEdge* e, int id);
  void print() const override;
  int side() const override { return 1; }
};

// The x of the current event.
extern double sweepX;

// Order of the schedule: by point (x, then y); at one point right ends, then
// a zero-length segment's left and right end, then left ends; then by
// creation.  Never 0 for two different events, and transitive.
int compareEvents(EventPoint* a, EventPoint* b);
// Order of two segments just left of the sweep position: by y on their lines
// at sweepX - 1e-10, then the steeper first.
int compareAtSweep(bstEdge* e, bstEdge* f);

// Nodes the segments of the tree (each directed from its smaller to its
// greater end, x then y).  On return the tree holds the pieces; a piece end
// made by a split carries index -1.  The tree's segments belong to the
// caller before and after; segments the sweep refuses as duplicates of
// others are deleted.
void sweepSegments(RandomizedSearchTree<bstEdge*>& segments);
