#pragma once
// Affine frame: a 4x3 matrix of doubles stored as four rows.  Rows 0-2 are the
// images of the x, y and z axes, row 3 the translation; points are row
// vectors, p' = p.x Row0 + p.y Row1 + p.z Row2 + Row3, and A*B applies A first.
#include "spline/Point3d.h"

#include <QTransform>

class QDomDocument;
class QDomNode;
#include "spline/XmlFwd.h"

struct Intersection;

#if WQ_NEWER_BUILD
// Rotation quaternion, vector part first and the scalar w last.  Need not be
// of unit length: every reader normalises it.
struct Quaternion {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double w = 1.0;
};
#endif

// Inverts the row-major 4x4 matrix m in place (Gauss-Jordan, full pivoting).
// A singular matrix is filled with kSingularFill where the elimination had
// not reached yet and false is returned.
bool invert4x4(double m[4][4]);
constexpr double kSingularFill = 6.196334159211e223;

class Transform {
 public:
  Point3d Row0;
  Point3d Row1;
  Point3d Row2;
  Point3d Row3;

  // Diagonal s: 1 is the identity, 0 the zero matrix.
  explicit Transform(int s = 1) : Row0(s, 0, 0), Row1(0, s, 0), Row2(0, 0, s) {}
  Transform(const Point3d& r0, const Point3d& r1, const Point3d& r2, const Point3d& r3)
      : Row0(r0), Row1(r1), Row2(r2), Row3(r3) {}
  explicit Transform(const QTransform& q)
      : Row0(q.m11(), q.m12(), 0.0), Row1(q.m21(), q.m22(), 0.0), Row2(0, 0, 1), Row3(q.dx(), q.dy(), 0.0) {}

  Point3d& operator[](int i) { return i == 0 ? Row0 : (i == 1 ? Row1 : (i == 2 ? Row2 : Row3)); }
  const Point3d& operator[](int i) const { return i == 0 ? Row0 : (i == 1 ? Row1 : (i == 2 ? Row2 : Row3)); }
  Point3d row(int i) const { return (*this)[i]; }
  void setRow(int i, const Point3d& p) { (*this)[i] = p; }
  Point3d& translation() { return Row3; }
  const Point3d& translation() const { return Row3; }
  void setTranslation(const Point3d& p) { Row3 = p; }
  void clearTranslation() { Row3 = Point3d(); }
  Point3d axis(int i, bool normalize = false) const {
    const Point3d& r = (*this)[i];
    return normalize ? r.normalized() : r;
  }
  Point3d xAxis(bool normalize = false) const { return axis(0, normalize); }
  Point3d yAxis(bool normalize = false) const { return axis(1, normalize); }
  Point3d zAxis(bool normalize = false) const { return axis(2, normalize); }
  Point3d axisScales() const { return {Row0.length(), Row1.length(), Row2.length()}; }
  QTransform toQTransform() const { return QTransform(Row0.x, Row0.y, Row1.x, Row1.y, Row3.x, Row3.y); }

  Point3d map(const Point3d& p) const {
    return {p.x * Row0.x + p.y * Row1.x + p.z * Row2.x + Row3.x, p.x * Row0.y + p.y * Row1.y + p.z * Row2.y + Row3.y,
            p.x * Row0.z + p.y * Row1.z + p.z * Row2.z + Row3.z};
  }
  // this applied first, then b.
  Transform operator*(const Transform& b) const;

  // Inverts in place.  A singular transform keeps the fill value where the
  // elimination left it and the result is false, so callers can keep their data.
  bool invert();
  // An inverted copy; ok (when given) receives the success of the inversion.
  Transform inverse(bool* ok = nullptr) const;

  void translate(const Point3d& v, bool pre = false);
  void rotateX(double angle, bool pre = false);
  void rotateY(double angle, bool pre = false);
  void rotateZ(double angle, bool pre = false);
  void scale(const Point3d& s, bool keepTranslation = false);
  void scale(double x, double y, double z, bool keepTranslation = false) { scale(Point3d(x, y, z), keepTranslation); }
  void normalizeAxes();
  void clearRotation();
  void orthonormalize(const Point3d& z);
#if WQ_NEWER_BUILD
  static Transform fromQuaternion(const Quaternion& q);
  // Turns the transform in its local axes; each axis row keeps its length.
  void rotate(const Quaternion& q);
  // +angle about axis, in the transform's local axes.
  void rotate(double angle, const Point3d& axis);
#else
  // The older state has no arbitrary-axis rotation: the transform stays as it is.
  void rotate(double angle, const Point3d& axis, bool pre = false);
#endif
  // Negates the three axes when they form a left-handed (or flat) triad.
  void makeRightHanded();

  // Clockwise angle from +y to the x axis, in [0, 2pi).
  double heading() const;
  double azimuth() const { return heading(); }
  double elevation() const;
  double inclination() const { return elevation(); }

  // Crossing of the segment p0-p1 with the plane through Row3 normal to axis i.
  bool intersectSegment(const Point3d& p0, const Point3d& p1, Intersection& out, int axis) const;

  // ---- XML storage (SplineXml.cpp) ----
  // Appends "Transform" with the children "Row0" to "Row3".
  void writeXml(QDomDocument& doc, QDomNode& parent) const;
  void writeXml(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) const;
  // Reads the "Row0" to "Row3" children; a row without a complete element
  // takes the last complete row read before it, or (0, 0, 0).
  void readXml(const QDomNode& node);
};

inline Point3d operator*(const Point3d& p, const Transform& m) { return m.map(p); }
