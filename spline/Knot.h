#pragma once
// One vertex of a spline: position, absolute handle positions, type, speed,
// marker flags and the measurements its spline caches in it.
#include "spline/Flags.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

class QPainter;
class QDomDocument;
class QDomNode;
#include "spline/XmlFwd.h"

struct KnotType {
  enum Value : int {
    Corner = 0,        // both handles on the point
    Smooth = 1,        // handles on one line through the point, lengths kept
    BezierCorner = 2,  // independent handles
    Automatic = 3      // handles computed from the neighbours
  };
};

class Knot {
 public:
  Flags flags;
  Point3d point;
  Point3d inVec;   // absolute position of the incoming handle
  Point3d outVec;  // absolute position of the outgoing handle
  double segmentLength = 0.0;
  double distance = 0.0;
  double param = 0.0;
  int type = KnotType::Corner;
  double speed = 0.0;
#if WQ_NEWER_BUILD
  // Set by every constructor and never read; part of the newer knot record.
  Point3d pointCopy;
  Point3d inVecCopy;
  Point3d outVecCopy;
#endif

  explicit Knot(int type = KnotType::Corner);
  // Copies everything but the length caches, which start at 0.
  Knot(const Knot& other);
  Knot& operator=(const Knot& other) = default;
  Knot(const Point3d& p, double param, int flags);
  Knot(const Point3d& p, const Point3d& in, const Point3d& out, int type);
  Knot(const Point3d& p, const Point3d& in, const Point3d& out, double param, int type);
  ~Knot() = default;

  Point3d inDirection(bool normalize = false) const;
  Point3d outDirection(bool normalize = false) const;
  void translate(const Point3d& v);
  void moveTo(const Point3d& p) { translate(p - point); }
  void resetInVec() { inVec = point; }
  void resetOutVec() { outVec = point; }
  void resetVectors() { inVec = outVec = point; }
  void swapVectors();
  void transform(const Transform& m);
  // m acts in the coordinates of the frame f.
  void transformIn(const Transform& m, const Transform& f);
  Transform frame(const Point3d& up = Point3d(0, 0, 1), bool outSide = true) const;
  void setFrame(const Transform& f);
  void setType(int type, Knot* prev, Knot* next);
  void updateVectors(Knot* prev, Knot* next);
  bool isEqual(const Knot& other) const;
  void draw(QPainter& painter, double size, bool first) const;

  // ---- XML storage (SplineXml.cpp) ----
  // All fields 0, then readXml of the "Knot" element.
  explicit Knot(const QDomNode& node);
  void writeXml(QDomDocument& doc, QDomNode& parent) const;
  void writeXml(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) const;
  // Type, speed, flags, point and handles; z forced to 0, flag 256 set.
  void readXml(const QDomNode& node);
};

inline double kmhToMs(double v) { return (v * 10.0) / 36.0; }
inline double msToKmh(double v) { return v * 3.6; }
