#pragma once
// A circular arc in a local frame: Row0 points from the centre to the start,
// Row1 lies 90 degrees ahead in the direction of travel, Row2 is the plane
// normal and Row3 the centre.  The arc runs counter-clockwise about Row2 from
// angle 0 to sweep.
#include "spline/Intersection.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

#include <QList>

class Arc {
 public:
  bool valid = false;
  int index[3] = {-1, -1, -1};  // knot indices of the first, middle and last point
  double sweep = 0.0;
  double radius = 0.0;
  Transform frame;

  Arc() = default;
  // The arc from start through via to end, or an invalid arc.
  Arc(const Point3d& start, const Point3d& via, const Point3d& end);
  Arc(const Arc&) = default;
  Arc& operator=(const Arc&) = default;

  void clear();
  bool isValid() const { return valid; }
  void setIndices(int first, int middle, int last) {
    index[0] = first;
    index[1] = middle;
    index[2] = last;
  }
  int firstIndex() const { return index[0]; }
  int middleIndex() const { return index[1]; }
  int lastIndex() const { return index[2]; }
  bool hasIndex(int key) const { return key == index[0] || key == index[1] || key == index[2]; }
  bool sharesIndex(const Arc& other) const;
  // key in the cyclic range [first, last) of a closed sequence of count knots.
  bool coversIndex(int key, int count) const;
  bool overlapsRange(const Arc& other, int count) const;

  Point3d centre() const { return frame.Row3; }
  Point3d startPoint() const { return centre() + frame.Row0 * radius; }
  Point3d endPoint() const { return pointAtAngle(sweep); }
  Point3d pointAtAngle(double angle, Point3d* tangent = nullptr) const;
  Point3d pointAt(double t, Point3d* tangent = nullptr) const { return pointAtAngle(sweep * t, tangent); }
  double lengthAtAngle(double angle) const;
  double angleOf(const Point3d& point) const;
  bool contains(const Point3d& point) const;
  double distanceTo(const Point3d& point, double* angle = nullptr) const;
  // Crossings are appended as new records owned by the list's owner.
  bool intersect(const Arc& other, QList<Intersection*>& crossings) const;
  bool intersectLine(const Point3d& p0, const Point3d& p1, QList<Intersection*>& crossings) const;
  void alignTo(const Transform& reference);
  Arc join(const Arc& other, double eps) const;
};
