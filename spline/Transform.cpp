/*
 * Implements the affine frame. Composition turns every row, the translation included, by the
 * second transform's axes. Inversion widens the rows into a 4x4 matrix with a fixed last column
 * and runs a full-pivoting Gauss-Jordan pass on it. Translations and rotations are built as small
 * transforms and composed either before this one (in its local axes) or after it (in the parent
 * axes).
 */
#include "spline/Transform.h"

#include "spline/Intersection.h"

#include <algorithm>
#include <cmath>
#include <utility>

bool invert4x4(double m[4][4]) {
  int rowTag[4] = {0, 1, 2, 3};
  int colTag[4] = {0, 1, 2, 3};
  // A tag of -1 marks a row or column already pivoted. The scan runs from index 3 down with a
  // strict >, so ties go to the highest row, then the highest column; the identity pivots at (3,3)
  // first.
  for (int pass = 0; pass < 4; ++pass) {
    double best = -1.0;
    int pr = 0, pc = 0;
    for (int i = 3; i >= 0; --i) {
      if (rowTag[i] == -1) continue;
      for (int j = 3; j >= 0; --j) {
        if (colTag[j] == -1) continue;
        if (std::fabs(m[i][j]) > best) {
          best = std::fabs(m[i][j]);
          pr = i;
          pc = j;
        }
      }
    }
    if (best < 1e-99) {
      for (int i = 0; i < 4; ++i) {
        if (rowTag[i] != -1)
          for (int j = 0; j < 4; ++j) m[i][j] = kSingularFill;
        if (colTag[i] != -1)
          for (int j = 0; j < 4; ++j) m[j][i] = kSingularFill;
      }
      return false;
    }
    const int r = rowTag[pr];
    const int c = colTag[pc];
    for (int j = 0; j < 4; ++j) std::swap(m[c][j], m[pr][j]);
    for (int i = 0; i < 4; ++i) std::swap(m[i][r], m[i][pc]);
    rowTag[pr] = rowTag[c];
    colTag[pc] = colTag[r];
    colTag[r] = -1;
    rowTag[c] = -1;
    const double piv = m[c][r];
    // Writing 1 into the pivot cell makes the updates store the inverse in place: the pivot column
    // ends as 1/piv in row c and as -m[k][r]/piv in each other row.
    m[c][r] = 1.0;
    for (int k = 0; k < 4; ++k) {
      if (k == c) continue;
      const double f = m[k][r] / piv;
      m[k][r] = 0.0;
      for (int j = 0; j < 4; ++j) m[k][j] -= m[c][j] * f;
    }
    for (int j = 0; j < 4; ++j) m[c][j] /= piv;
  }
  return true;
}

Transform Transform::operator*(const Transform& b) const {
  // The loop covers row 3 too, so the translation is turned by b's axes before b's translation is
  // added: translating by (1,0,0) and then scaling by 2 gives (2,0,0).
  Transform p(0);
  for (int j = 0; j < 4; ++j) {
    const Point3d& a = (*this)[j];
    Point3d& out = p[j];
    for (int k = 0; k < 3; ++k) out[k] = a.x * b.Row0[k] + a.y * b.Row1[k] + a.z * b.Row2[k];
  }
  p.Row3 += b.Row3;
  return p;
}

bool Transform::invert() {
  double m[4][4];
  // Column 3 is 0, 0, 0, 1, the form of an affine map, and the inverse keeps that column, so only
  // the first three columns are copied back.
  for (int i = 0; i < 4; ++i) {
    const Point3d& r = (*this)[i];
    m[i][0] = r.x;
    m[i][1] = r.y;
    m[i][2] = r.z;
    m[i][3] = i == 3 ? 1.0 : 0.0;
  }
  const bool ok = invert4x4(m);
  for (int i = 0; i < 4; ++i) (*this)[i] = Point3d(m[i][0], m[i][1], m[i][2]);
  return ok;
}

Transform Transform::inverse(bool* ok) const {
  Transform t(*this);
  const bool done = t.invert();
  if (ok) *ok = done;
  return t;
}

void Transform::translate(const Point3d& v, bool pre) {
  // pre shifts in the local axes, so v goes through the axis rows: with axes scaled by 2, v =
  // (1,0,0) moves Row3 by (2,0,0), while the post form adds v as it is.
  if (pre) {
    Transform t(1);
    t.Row3 = v;
    *this = t * *this;
  } else {
    Row3 += v;
  }
}

namespace {
// pre puts r first, turning in the local axes; otherwise r turns the result in the parent axes.
void applyRotation(Transform& m, const Transform& r, bool pre) { m = pre ? r * m : m * r; }
}  // namespace

void Transform::rotateX(double angle, bool pre) {
  const double c = std::cos(angle), s = std::sin(angle);
  applyRotation(*this, Transform({1, 0, 0}, {0.0, c, s}, {0.0, -s, c}, {}), pre);
}

void Transform::rotateY(double angle, bool pre) {
  const double c = std::cos(angle), s = std::sin(angle);
  applyRotation(*this, Transform({c, 0.0, -s}, {0, 1, 0}, {s, 0.0, c}, {}), pre);
}

void Transform::rotateZ(double angle, bool pre) {
  const double c = std::cos(angle), s = std::sin(angle);
  applyRotation(*this, Transform({c, s, 0.0}, {-s, c, 0.0}, {0, 0, 1}, {}), pre);
}

void Transform::scale(const Point3d& s, bool keepTranslation) {
  Row0 *= s.x;
  Row1 *= s.y;
  Row2 *= s.z;
  if (!keepTranslation) Row3 = Row3.multiply(s);
}

void Transform::normalizeAxes() {
  for (Point3d* r : {&Row0, &Row1, &Row2}) {
#if WQ_NEWER_BUILD
    const double l = std::sqrt(r->x * r->x + r->y * r->y + r->z * r->z);
    *r = l < 1e-10 ? Point3d() : Point3d(r->x / l, r->y / l, r->z / l);
#else
    *r = r->normalized();
#endif
  }
}

void Transform::clearRotation() {
  Row0 = Point3d(Row0.length(), 0.0, 0.0);
  Row1 = Point3d(0.0, Row1.length(), 0.0);
  Row2 = Point3d(0.0, 0.0, Row2.length());
}

void Transform::orthonormalize(const Point3d& z) {
  // When z is parallel to Row0, z x Row0 vanishes, so Row1 supplies the second direction instead.
  if (z.cross(Row0).length() < 1e-10) {
    Row0 = z.cross(Row1);
    Row1 = Row0.cross(z);
  } else {
    Row1 = z.cross(Row0);
    Row0 = Row1.cross(z);
  }
  Row2 = z;
}

#if WQ_NEWER_BUILD
Transform Transform::fromQuaternion(const Quaternion& q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  double n = std::sqrt(x * x + y * y + z * z + w * w);
  // A tiny quaternion is first divided by the sum of its magnitudes, so the norm is not lost to
  // underflow; the all-zero one becomes the identity.
  if (n < 1e-10) {
    const double s = std::fabs(x) + std::fabs(y) + std::fabs(z) + std::fabs(w);
    if (s > 0.0) {
      x /= s;
      y /= s;
      z /= s;
      w /= s;
    } else {
      x = y = z = 0.0;
      w = 1.0;
    }
    n = std::sqrt(x * x + y * y + z * z + w * w);
  }
  const double inv = 1.0 / n;
  x *= inv;
  y *= inv;
  z *= inv;
  w *= inv;
  // With row vectors, this matrix turns by the inverse of q's rotation: q = (0, 0, 0.7071, 0.7071)
  // maps the x axis to (0, -1, 0).
  return Transform({1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w},
                   {2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w},
                   {2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y}, {});
}

void Transform::rotate(const Quaternion& q) {
  const Transform r = fromQuaternion(q);
  const double l0 = Row0.length(), l1 = Row1.length(), l2 = Row2.length();
  normalizeAxes();
  *this = r * *this;
  Row0 *= l0;
  Row1 *= l1;
  Row2 *= l2;
}

void Transform::rotate(double angle, const Point3d& axis) {
  Point3d a = axis;
  const double d = a.length();
  a = d < 1e-10 ? Point3d() : a / d;
  const double h = angle * 0.5;
  const double s = std::sin(h), c = std::cos(h);
  // The negated vector part undoes that inverse turn: pi/2 about z maps the x axis to (0, 1, 0),
  // as rotateZ does.
  rotate(Quaternion{-a.x * s, -a.y * s, -a.z * s, c});
}
#else
void Transform::rotate(double, const Point3d&, bool) {}
#endif

void Transform::makeRightHanded() {
  if (Row0.cross(Row1).dot(Row2) <= 0.0) {
    Row0 = -Row0;
    Row1 = -Row1;
    Row2 = -Row2;
  }
}

double Transform::heading() const {
  const Point3d n = Row0.normalized();
  // Rounding may push a unit component a hair past 1.
  const double a = std::acos(std::clamp(n.y, -1.0, 1.0));
  // acos gives the angle from +y in [0, pi], and a negative x mirrors it: Row0 = (-1,0,0) gives
  // 3pi/2.
  return n.x >= 0.0 ? a : 6.283185307179586 - a;
}

double Transform::elevation() const { return std::asin(std::clamp(Row1.z, -1.0, 1.0)); }

bool Transform::intersectSegment(const Point3d& p0, const Point3d& p1, Intersection& out, int i) const {
  const Point3d d = p1 - p0;
  const double len = d.length();
  if (len < 1e-10) return false;
  const Point3d n = axis(i, true);
  const double num = (-n).dot(p0 - Row3);
  const double den = n.dot(d);
  if (std::fabs(den) < 1e-10) return false;
  // The hit lies on the segment's line, not necessarily between its ends. For the plane z = 0 with
  // p0 = (0,0,1) and p1 = (0,0,-3), num/den is 0.25, tA is 0.25 and tB is 0.75.
  const Point3d hit = p0 + d * (num / den);
  out.point = hit;
  out.tA = (p0 - hit).length() / len;
  out.tB = (p1 - hit).length() / len;
  return true;
}
