/*
 * Bodies of Polyline, a point vector with a length cache and an optional owned index array, and of
 * Line3d's triangle test and the line–plane test. Copy and assignment carry points, flags and
 * cache but never the index, which its owner frees on reassignment or destruction. Every writing
 * member drops the cache through touch(), and length() refills it on demand.
 */
#include "spline/Polyline.h"

#include <cmath>

// A negative count gives an empty polyline.
Polyline::Polyline(int n) : Base(n > 0 ? n : 0) {}

Polyline::Polyline(const Base& points) : Base(points) {}

// index keeps its null default, so the copy owns no index array.
Polyline::Polyline(const Polyline& other)
    : Base(other), flags(other.flags), m_length(other.m_length), m_lengthCount(other.m_lengthCount) {}

Polyline& Polyline::operator=(const Polyline& other) {
  // Without this guard, self-assignment would free the polyline's own index.
  if (this == &other) return *this;
  delete[] index;
  index = nullptr;
  Base::operator=(other);
  flags = other.flags;
  m_length = other.m_length;
  m_lengthCount = other.m_lengthCount;
  return *this;
}

Polyline::~Polyline() { delete[] index; }

double Polyline::length() const {
  // The cache counts as valid while the stored count equals the size; touch() sets it to -1, which
  // no size matches. Example: (0,0,0),(3,4,0),(3,4,12) gives 5+12=17.
  if (m_lengthCount != size()) {
    double sum = 0.0;
    for (int i = 1; i < size(); ++i) sum += (at(i) - at(i - 1)).length();
    m_length = sum;
    m_lengthCount = size();
  }
  return m_length;
}

bool Polyline::contains(const Point3d& p) const {
  const int n = size();
  int c = 0;
  for (int i = 0; i < n; ++i) {
    const Point3d& a = at(i);
    const Point3d& b = at((i + 1) % n);
    // Half-open y test: an edge counts when p.y lies in [low, high) of its ends, so a shared
    // vertex counts once and horizontal edges, which would divide by zero below, never pass.
    // Example: square (0,0),(2,0),(2,2),(0,2) with p (1,1): only the right edge crosses, at x=2>1,
    // so c=1 and p is inside.
    if ((p.y >= a.y && b.y > p.y) || (a.y > p.y && p.y >= b.y)) {
      const double x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
      if (x > p.x) ++c;
    }
  }
  return (c & 1) != 0;
}

void Polyline::makeIdentityIndex() {
  const int n = size();
  // An empty polyline keeps any earlier index.
  if (n == 0) return;
  delete[] index;
  index = new int[n];
  for (int i = 0; i < n; ++i) index[i] = i;
}

void Polyline::bounds(Point3d& min, Point3d& max, const Transform* m) const {
  // When empty, min and max keep their values.
  if (isEmpty()) return;
  min = max = m ? m->map(at(0)) : at(0);
  for (int i = 1; i < size(); ++i) extendBounds(m ? m->map(at(i)) : at(i), min, max);
}

void Polyline::transform(const Transform& m) {
  // This non-const range-for goes through Polyline::begin, which drops the length cache.
  for (Point3d& p : *this) p = m.map(p);
}

// Each point of this must equal some mapped point of other; the match is one-way and several
// points may match the same one, so equal sizes don't make it a one-to-one pairing.
bool Polyline::matchesTransformed(const Polyline& other, const Transform& m, double eps) const {
  if (size() != other.size()) return false;
  for (const Point3d& p : *this) {
    bool found = false;
    for (const Point3d& q : other)
      if (p.isEqual(m.map(q), eps, false)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

// Same as matchesTransformed, with each point of other scaled per axis by s.
bool Polyline::matchesScaled(const Polyline& other, const Point3d& s, double eps) const {
  if (size() != other.size()) return false;
  for (const Point3d& p : *this) {
    bool found = false;
    for (const Point3d& q : other)
      if (p.isEqual(q.multiply(s), eps, false)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

void Polyline::rotate(unsigned n, bool forward) {
  if (isEmpty()) return;
  touch();
  // n turns of a cyclic sequence: only n modulo the size changes anything.
  const unsigned k = n % unsigned(size());
  // Forward moves the first point to the end. Example: [A,B,C,D] with n=6 gives k=2 and [C,D,A,B].
  for (unsigned i = 0; i < k; ++i) {
    if (forward) {
      const Point3d p = Base::first();
      Base::removeFirst();
      Base::append(p);
    } else {
      const Point3d p = Base::last();
      Base::removeLast();
      Base::prepend(p);
    }
  }
}

bool Line3d::intersectTriangle(const Point3d& p0, const Point3d& p1, const Point3d& p2, Point3d& hit) const {
  const Point3d u = p1 - p0;
  const Point3d v = p2 - p0;
  const Point3d n = u.cross(v);
  // A degenerate triangle, whose normal is shorter than 1e-10, is never hit.
  if (n.length() < 1e-10) return false;
  const double a = (-n).dot(origin - p0);
  const double b = n.dot(direction);
  // A nearly parallel line and plane are rejected by an absolute bound, though n's length is twice
  // the triangle's area.
  if (std::fabs(b) < .001) return false;
  // r may be negative, since the line extends both ways from origin.
  const double r = a / b;
  hit = origin + direction * r;
  const double uu = u.dot(u), uv = u.dot(v), vv = v.dot(v);
  const Point3d w = hit - p0;
  const double wu = w.dot(u), wv = w.dot(v);
  const double D = uv * uv - uu * vv;
  // s and t are hit's coordinates along u and v; D is nonzero for a non-degenerate triangle, and
  // the point is inside when s, t ≥ 0 and s+t ≤ 1.
  const double s = (uv * wv - vv * wu) / D;
  if (s < 0.0 || s > 1.0) return false;
  const double t = (uv * wu - uu * wv) / D;
  if (t < 0.0 || s + t > 1.0) return false;
  return true;
}

bool intersectLinePlane(const Line3d& line, const Line3d& plane, Point3d& hit) {
  const double den = line.direction.dot(plane.direction);
  if (std::fabs(den) < 1e-7) return false;
  // num/den is the line parameter where n·(x−plane.origin)=0.
  const double num = plane.direction.dot(plane.origin - line.origin);
  // If the line origin already lies on the plane, it is a hit whatever the direction's sign.
  if (num == 0.0) {
    hit = line.origin;
    return true;
  }
  // Otherwise only a direction running against the normal counts.
  if (den > 0.0) return false;
  hit = line.origin + line.direction * (num / den);
  return true;
}
