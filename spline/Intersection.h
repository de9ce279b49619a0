#pragma once
// A crossing of two curves, and the owning list of the crossings one search found.
#include "spline/Point3d.h"

#include <QList>

class Spline;

struct Intersection {
  int indexA = -1;  // knot index on the first curve, -1 when none
  int indexB = -1;
  double tA = 0.0;  // fraction of the first curve's length (or of an arc's sweep)
  double tB = 0.0;
  double lengthA = 0.0;
  double lengthB = 0.0;
  Point3d point;

  Intersection() = default;
  Intersection(double tA_, double tB_, const Point3d& p, double lengthA_, double lengthB_)
      : tA(tA_), tB(tB_), lengthA(lengthA_), lengthB(lengthB_), point(p) {}
  Intersection(const Intersection&) = default;
  Intersection& operator=(const Intersection&) = default;
  ~Intersection() {}

  int index(bool second) const { return second ? indexB : indexA; }
  bool isInside() const { return tA >= 0.0 && tA <= 1.0 && tB >= 0.0 && tB <= 1.0; }
};

// Owns its records: clearing or destroying the list deletes them; copies are deep.
class IntersectionList : public QList<Intersection*> {
 public:
  IntersectionList() = default;
  IntersectionList(const IntersectionList& other);
  IntersectionList& operator=(const IntersectionList& other);
  ~IntersectionList();

  void clear();
  int find(int key, bool second) const;
  int findNext(int position, bool second, int count, bool forward) const;
  int indexAt(int position, bool second) const;
  void sort(bool second);
  int findPoint(const Intersection& record, double eps) const;
  int addUnique(const Intersection& record, double eps);

  // ---- crossings (SplineIntersect.cpp) ----
  // For a spline whose knot order was reversed: every record's index (A or
  // B) is mirrored and its t, length and point re-read from that knot.
  void renumber(const Spline& spline, bool second);
};
