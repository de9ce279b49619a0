#pragma once
// The library's one point and vector type, and the small free functions of
// geometry that every other part of the toolkit shares.
#include <QColor>

#include <cmath>
#include <type_traits>

class QDomDocument;
class QDomNode;
#include "spline/XmlFwd.h"

struct Point3d {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  constexpr Point3d() = default;
  constexpr Point3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  // Floats, ints and mixed arithmetic arguments: each converted to double.
  template <typename X, typename Y, typename Z,
            typename = std::enable_if_t<std::is_arithmetic<X>::value && std::is_arithmetic<Y>::value &&
                                        std::is_arithmetic<Z>::value>>
  constexpr Point3d(X x_, Y y_, Z z_) : x(double(x_)), y(double(y_)), z(double(z_)) {}

  // 0 x, 1 y, 2 z; any other index is a caller error.
  double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  Point3d operator+(const Point3d& b) const { return {x + b.x, y + b.y, z + b.z}; }
  Point3d operator-(const Point3d& b) const { return {x - b.x, y - b.y, z - b.z}; }
  Point3d operator-() const { return {-x, -y, -z}; }
  Point3d operator/(double s) const { return {x / s, y / s, z / s}; }
  Point3d& operator+=(const Point3d& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  Point3d& operator-=(const Point3d& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  Point3d& operator*=(double s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  Point3d& operator/=(double s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }

  Point3d multiply(const Point3d& b) const { return {x * b.x, y * b.y, z * b.z}; }
  double dot(const Point3d& b) const { return x * b.x + y * b.y + z * b.z; }
  Point3d cross(const Point3d& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
  double length(bool flat = false) const { return flat ? std::sqrt(x * x + y * y) : std::sqrt(x * x + y * y + z * z); }
  double norm(bool flat = false) const { return length(flat); }
  // Unit vector; (0, 0, 0) when the length lies outside [1e-10, 1e13].
  Point3d normalized() const {
    const double l = length();
    if (l >= 1e-10 && l <= 1e13) return {x / l, y / l, z / l};
    return {};
  }

  // Strict per-coordinate comparison; flat ignores z.
  bool isEqual(const Point3d& b, double eps, bool flat = false) const {
    return std::fabs(x - b.x) < eps && std::fabs(y - b.y) < eps && (flat || std::fabs(z - b.z) < eps);
  }
  bool operator==(const Point3d& b) const { return isEqual(b, 1e-10, false); }
  bool operator!=(const Point3d& b) const { return !(*this == b); }
  // Planar lexicographic order, exact, z ignored.
  bool operator<(const Point3d& b) const { return x < b.x || (x == b.x && y < b.y); }
  bool operator>(const Point3d& b) const { return x > b.x || (x == b.x && y > b.y); }

  // Foot of this point on the segment a-b; true when the foot lies on the segment.
  bool projectOnSegment(const Point3d& a, const Point3d& b, double& dist, Point3d& foot) const;
  // True when the point lies within eps of the segment a-b; t is the foot's fraction.
  bool isNearSegment(const Point3d& a, const Point3d& b, double& t, double eps) const;

  // ---- XML storage (SplineXml.cpp) ----
  // Appends an element named tag with "x", "y", "z".
  void writeXml(QDomDocument& doc, QDomNode& parent, QString tag) const;
  void writeXml(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent, QString tag) const;
  // Takes "x", "y", "z" when all three are present and finite; else unchanged.
  void readXml(const QDomNode& node);
};

inline Point3d operator*(const Point3d& p, double s) { return {p.x * s, p.y * s, p.z * s}; }
inline Point3d operator*(double s, const Point3d& p) { return {p.x * s, p.y * s, p.z * s}; }

inline Point3d normalize(const Point3d& p) { return p.normalized(); }

enum PointClass : int { LEFT = 0, RIGHT = 1, BEYOND = 2, BEHIND = 3, BETWEEN = 4, ORIGIN = 5, DESTINATION = 6 };

inline double lerp(double a, double b, double t) { return t * b + (1.0 - t) * a; }
QColor lerpColor(const QColor& a, const QColor& b, double t);

inline bool isNearZero(const double& t, double eps) { return std::fabs(t) < eps; }
inline bool isNearOne(const double& t, double eps) { return std::fabs(1.0 - t) < eps; }
inline bool isNearEnd(const double& t, double eps) { return isNearZero(t, eps) || isNearOne(t, eps); }
// Moves the parameters t and u of a crossing of two edges onto the edges'
// ends when they lie within epsT and epsU of them; true when both then sit at
// ends, where the edges only touch.
inline bool snapToEnds(double& t, double& u, double epsT, double epsU) {
  if (std::fabs(t) < epsT) t = 0.0;
  if (std::fabs(1.0 - t) < epsT) t = 1.0;
  if (std::fabs(u) < epsU) u = 0.0;
  if (std::fabs(1.0 - u) < epsU) u = 1.0;
  return isNearEnd(t, epsT) && isNearEnd(u, epsU);
}
inline double clamp01(double t) { return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t); }
inline double clamp01InPlace(double& t) { return t = clamp01(t); }

// a moved the distance d towards b; a itself when a and b (nearly) coincide.
Point3d moveTowards(const Point3d& a, const Point3d& b, double d);

PointClass classify(const Point3d& p, const Point3d& org, const Point3d& dest, bool flat = false);

// Grows [min, max] by p; the caller seeds both, as a rule with the first point.
void extendBounds(const Point3d& p, Point3d& min, Point3d& max);
bool isInBounds(const Point3d& p, const Point3d& min, const Point3d& max, bool flat = false);

// Crossing of the lines p0-p1 and q0-q1, decided in the XY plane.
bool intersectLines(const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1, Point3d& hit, double& t,
                    double& u, bool segA, bool segB, double eps, bool flat);

// The point at distance d from both edges meeting at corner: a points back
// along the first edge, b forward along the second, up is the plane normal.
Point3d offsetCorner(double d, const Point3d& corner, const Point3d& a, const Point3d& b, const Point3d& up);
