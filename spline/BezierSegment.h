#pragma once
// The cubic Bezier piece between two neighbouring knots of a spline: P0 the
// start, P1 and P2 the absolute handle positions, P3 the end.
#include "spline/Point3d.h"
#include "spline/Polyline.h"
#include "spline/Transform.h"

#include <vector>

class Knot;
class Arc;
class IntersectionList;

class BezierSegment {
 public:
  Point3d P0;
  Point3d P1;
  Point3d P2;
  Point3d P3;

  BezierSegment() = default;
  BezierSegment(const Point3d& p0, const Point3d& p1, const Point3d& p2, const Point3d& p3)
      : P0(p0), P1(p1), P2(p2), P3(p3) {}
  BezierSegment(const BezierSegment&) = default;
  BezierSegment& operator=(const BezierSegment&) = default;
  // The segment from knot a to knot b.
  BezierSegment(const Knot& a, const Knot& b);
  // One segment in place of two consecutive ones (a knot between them removed).
  BezierSegment(const BezierSegment& first, const BezierSegment& second, double minHandle);
  ~BezierSegment() {}

  // True when every control point is finite; the measuring operations give an
  // invalid (NaN) length for any other segment.
  bool isFinite() const;
  bool isLine(bool flat = false) const;
  // The handles lie on the chord to within the rounding of the coordinates:
  // the curve is its chord, whatever its length.
  bool isStraight() const;
  Point3d pointAt(double t) const;
  // left covers [0, t], right [t, 1].  A straight segment (its handles on
  // its chord) is cut along the chord with straight handles; any other, short
  // curves too, by de Casteljau, which leaves the curve where it was.
  void split(BezierSegment& left, BezierSegment& right, double t) const;
  static double lerp(double a, double b, double t) { return a + (b - a) * t; }
  static Point3d lerp(const Point3d& a, const Point3d& b, double t) { return a + (b - a) * t; }
  // The arc length (NaN when a control point is not finite): within 1e-11
  // of the curve's extent, by Gauss-Legendre quadrature over the pieces of
  // a halving, each with as many points as a bound on its error asks for.
  // A segment that isLine measures as its chord.
  double length(bool flat = false) const;
  // The length from the start to t along the same pieces: it grows with t
  // and ends at length ().
  double lengthTo(double t, bool flat = false) const;
  double sampledLength(int n) const;
  // The parameter at which lengthTo reaches length (its inverse; 0 below
  // eps, 1 beyond the end, NaN for a NaN length).
  double paramAtLength(double length, double eps) const;
  // The same without the test against eps.
  double paramAtLengthSearch(double length, double eps) const;
  Point3d inHandleAt(double t) const;
  Point3d outHandleAt(double t) const;
  Line3d tangentAt(double t) const;
  // frame: in, its Row2 (the up hint); out, the frame at t.
  void frameAt(double t, Transform& frame) const;
  void transform(const Transform& m);
  bool bendExceeds(double angle) const;
  void flatten(Polyline& out, double angle) const;
  // The same, with the parameter of each point appended to params.
  void flatten(Polyline& out, double angle, std::vector<double>& params) const;
  // The fraction of the length at the nearest point of the curve; the
  // frame, when asked for, lies at that point.
  double closestParam(const Point3d& point, double& distance, Transform* frame = nullptr) const;
  // The same point by the curve's own parameter (as pointAt takes it; 0 or
  // 1 at an end), and the fraction of the length at a parameter: together
  // closestParam.
  double nearestParam(const Point3d& point, double& distance) const;
  double lengthFraction(double t) const;
  // The nearest point of the curve (as pointAt evaluates it) when it lies
  // inside the segment and closer than both ends and than distance (unless
  // negative): false otherwise, and nothing is written.
  bool closestOnSegment(const Point3d& point, double& distance, Point3d& foot, double& lengthToFoot) const;
  bool isCollapsed() const;
  void offset(double distance, BezierSegment& out, const Point3d& prevDir, const Point3d& nextDir,
              const Point3d& up) const;
  double offsetLength(double distance, const Point3d& startBack, const Point3d& endForward, const Point3d& up,
                      int pieces) const;
  Point3d pointTowardsStartHandle(double d) const { return moveTowards(P0, P1, d); }
  Point3d pointTowardsEndHandle(double d) const { return moveTowards(P3, P2, d); }

  // ---- crossings (SplineIntersect.cpp) ----
  // Crossings with other, this segment being the first curve; tolerance is
  // both the relative length fit of the arc route and the touching distance.
  // The arcs' answers stand only where the segments themselves cross (or
  // touch) within the tolerance, else the flattened route answers; its
  // crossings are moved onto the curves.
  bool intersect(const BezierSegment& other, IntersectionList& list, double tolerance) const;
  // The arc through P0, the middle point and P3.
  Arc arcThrough() const;
  bool fitsArc(const Arc& arc, double tolerance) const;
  bool intersectFlattened(const BezierSegment& other, IntersectionList& list, double angleStep, double eps) const;
  bool intersectSampled(const BezierSegment& other, IntersectionList& list, int n, double eps) const;
  // Crossings with the plane through line.origin normal to line.direction.
  bool intersectPlane(const Line3d& line, IntersectionList& list, double angleStep) const;
};
