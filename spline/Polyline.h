#pragma once
// Flattened curves: a point sequence with marker flags, a cached length and an
// optional index array; and Line3d, a line through a point along a direction.
#include "spline/Flags.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

#include <QVector>

class Polyline : public QVector<Point3d> {
 public:
  using Base = QVector<Point3d>;

  Flags flags;
  // One entry per point at the time it was made; owned, never shared by copies.
  int* index = nullptr;

  explicit Polyline(int n = 0);
  explicit Polyline(const Base& points);
  Polyline(const Polyline& other);
  Polyline& operator=(const Polyline& other);
  ~Polyline();

  // Sum of the 3D distances between consecutive points.  The cache is dropped
  // by every write through this class, so moved points are measured anew.
  double length() const;
  // Even-odd inside test in XY against the implicitly closed polygon.
  bool contains(const Point3d& p) const;
  void makeIdentityIndex();
  void bounds(Point3d& min, Point3d& max, const Transform* m = nullptr) const;
  void transform(const Transform& m);
  bool matchesTransformed(const Polyline& other, const Transform& m, double eps) const;
  bool matchesScaled(const Polyline& other, const Point3d& s, double eps) const;
  void rotate(unsigned n, bool forward);

  // Writing members of the vector: each one drops the length cache.
  Point3d& operator[](int i) { touch(); return Base::operator[](i); }
  const Point3d& operator[](int i) const { return Base::operator[](i); }
  Point3d* data() { touch(); return Base::data(); }
  const Point3d* data() const { return Base::data(); }
  iterator begin() { touch(); return Base::begin(); }
  iterator end() { touch(); return Base::end(); }
  const_iterator begin() const { return Base::begin(); }
  const_iterator end() const { return Base::end(); }
  Point3d& first() { touch(); return Base::first(); }
  const Point3d& first() const { return Base::first(); }
  Point3d& last() { touch(); return Base::last(); }
  const Point3d& last() const { return Base::last(); }
  Point3d& front() { return first(); }
  const Point3d& front() const { return Base::first(); }
  Point3d& back() { return last(); }
  const Point3d& back() const { return Base::last(); }
  void append(const Point3d& p) { touch(); Base::append(p); }
  void append(const Base& v) { touch(); Base::append(v); }
  void push_back(const Point3d& p) { append(p); }
  void prepend(const Point3d& p) { touch(); Base::prepend(p); }
  void push_front(const Point3d& p) { prepend(p); }
  void insert(int i, const Point3d& p) { touch(); Base::insert(i, p); }
  void insert(int i, int n, const Point3d& p) { touch(); Base::insert(i, n, p); }
  void replace(int i, const Point3d& p) { touch(); Base::replace(i, p); }
  void remove(int i) { touch(); Base::remove(i); }
  void remove(int i, int n) { touch(); Base::remove(i, n); }
  void removeAt(int i) { touch(); Base::removeAt(i); }
  void removeFirst() { touch(); Base::removeFirst(); }
  void removeLast() { touch(); Base::removeLast(); }
  void pop_back() { removeLast(); }
  void pop_front() { removeFirst(); }
  Point3d takeAt(int i) { touch(); return Base::takeAt(i); }
  Point3d takeFirst() { touch(); return Base::takeFirst(); }
  Point3d takeLast() { touch(); return Base::takeLast(); }
  iterator erase(iterator b, iterator e) { touch(); return Base::erase(b, e); }
  iterator erase(iterator p) { touch(); return Base::erase(p); }
  void resize(int n) { touch(); Base::resize(n); }
  void clear() { touch(); Base::clear(); }
  Polyline& fill(const Point3d& p, int n = -1) { touch(); Base::fill(p, n); return *this; }
  Polyline& operator+=(const Point3d& p) { append(p); return *this; }
  Polyline& operator+=(const Base& v) { append(v); return *this; }
  Polyline& operator<<(const Point3d& p) { append(p); return *this; }
  Polyline& operator<<(const Base& v) { append(v); return *this; }

 private:
  void touch() { m_lengthCount = -1; }
  mutable double m_length = 0.0;
  mutable int m_lengthCount = -1;  // point count the cache was computed for; -1: empty
};

class Line3d {
 public:
  Point3d origin;
  Point3d direction;  // kept as passed: makers pass unit vectors

  Line3d() = default;
  Line3d(const Point3d& o, const Point3d& d) : origin(o), direction(d) {}
  ~Line3d() = default;

  // Where the whole line (both sides of the origin) meets the triangle; hit is
  // written once the line is known to meet the triangle's plane.
  bool intersectTriangle(const Point3d& p0, const Point3d& p1, const Point3d& p2, Point3d& hit) const;
};

// Line against the plane through plane.origin with normal plane.direction.
bool intersectLinePlane(const Line3d& line, const Line3d& plane, Point3d& hit);
