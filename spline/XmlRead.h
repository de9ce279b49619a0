#pragma once
// The readers of the XML storage form, written once over an element view, so
// that readXml of a DOM node and the streaming file loader (ShapeXmlLoad.cpp)
// read every element the same way.  Internal to the library.
//
// An element view E provides:
//   bool nameIs(QLatin1String tag) const;          // the node's name is tag
//   bool hasAttribute(QLatin1String name) const;
//   QString text(QLatin1String name) const;        // the value; null when absent
//   NumberState number(QLatin1String name, double& value) const;  // see classifyNumber
//   int integer(QLatin1String name, bool* ok = nullptr) const;  // QString::toInt(ok, 10);
//                                                   // 0, not ok, when absent
//   std::uint32_t word(QLatin1String name) const;   // QString::toUInt(nullptr, 10); 0 when absent
//   E firstChildElement(QLatin1String tag) const;   // null view when none
//   template <class F> void forEachChild(F f) const;  // f(const E& child) for each child
//                                                   // element (forEachChildElement), in document order
#include <QLatin1String>
#include <QString>

#include <cmath>
#include <cstdint>
#include <memory>

#include "spline/Knot.h"
#include "spline/Point3d.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/Transform.h"

namespace wq {
namespace xml {

enum class NumberState { Missing, Finite, NonFinite };

// The number of an attribute's text as the storage form reads it.
// QString::toDouble accepts "nan" and "inf" and reports an overflow such as
// "1e999" as a failure with an infinite value; both count as non-finite.
// Every finite double is a number, up to the largest: what the writers put
// out reads back as it was.  Unparsable text is a finite 0.
inline NumberState classifyNumber(double v, bool ok, double& value) {
  value = 0.0;
  if (!std::isfinite(v)) return NumberState::NonFinite;
  if (ok) value = v;
  return NumberState::Finite;
}

inline NumberState parseNumberText(const QString& text, double& value) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  return classifyNumber(v, ok, value);
}

// ---- points and transforms ----

// All three coordinates present and finite.
template <class E>
bool readCompletePoint(const E& e, Point3d& p) {
  double c[3];
  const QLatin1String names[3] = {QLatin1String("x"), QLatin1String("y"), QLatin1String("z")};
  for (int i = 0; i < 3; ++i)
    if (e.number(names[i], c[i]) != NumberState::Finite) return false;
  p = Point3d(c[0], c[1], c[2]);
  return true;
}

template <class E>
Point3d readPoint(const E& e) {
  Point3d p;
  return readCompletePoint(e, p) ? p : Point3d();
}

template <class E>
bool hasFiniteCoordinates(const E& e) {
  double v;
  for (const char* name : {"x", "y", "z"})
    if (e.number(QLatin1String(name), v) == NumberState::NonFinite) return false;
  return true;
}

template <class E>
void readTransform(Transform& t, const E& e) {
  // One scratch point for all rows: an incomplete row element repeats the
  // last complete one.
  Point3d scratch;
  e.forEachChild([&](const E& c) {
    static const QLatin1String rows[4] = {QLatin1String("Row0"), QLatin1String("Row1"), QLatin1String("Row2"),
                                          QLatin1String("Row3")};
    for (int i = 0; i < 4; ++i) {
      if (!c.nameIs(rows[i])) continue;
      readCompletePoint(c, scratch);
      t.setRow(i, scratch);
    }
  });
}

// ---- knots ----

// The state a knot is read into: all zero, no flags.
inline void clearKnotForReading(Knot& k) {
  k.flags.clear();
  k.point = k.inVec = k.outVec = Point3d();
  k.segmentLength = k.distance = k.param = 0.0;
  k.type = KnotType::Corner;
  k.speed = 0.0;
}

template <class E>
void readKnot(Knot& k, const E& e) {
  k.type = e.integer(QLatin1String("type"));
  double speed;
  k.speed = e.number(QLatin1String("speed"), speed) == NumberState::Finite ? speed : 0.0;
  k.flags.set(static_cast<int>(e.word(QLatin1String("flags"))));

  // Knots are stored flat: whatever z the file holds is dropped.
  k.point = readPoint(e.firstChildElement(QLatin1String("Point")));
  k.point.z = 0.0;
  if (k.type != KnotType::Corner) {
    k.inVec = readPoint(e.firstChildElement(QLatin1String("inVec")));
    k.outVec = readPoint(e.firstChildElement(QLatin1String("outVec")));
    k.inVec.z = k.outVec.z = 0.0;
  }
  if (k.type == KnotType::Smooth) {
    const double a = (k.inVec - k.point).length();
    const double b = (k.outVec - k.point).length();
    const Point3d d = (k.outVec - k.inVec).normalized();
    k.inVec = k.point - d * a;
    k.outVec = k.point + d * b;
  } else if (k.type == KnotType::Corner) {
    k.inVec = k.outVec = k.point;
  }
  k.flags.set(256);  // handles are final as read
}

// A knot element whose point or handles hold a non-finite number is not
// geometry: the spline reader leaves it out.
template <class E>
bool isFiniteKnotElement(const E& k) {
  for (const char* tag : {"Point", "inVec", "outVec"})
    if (!hasFiniteCoordinates(k.firstChildElement(QLatin1String(tag)))) return false;
  return true;
}

inline bool isFinitePoint(const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// ---- splines ----

template <class E>
double readDoubleAttribute(const E& e, QLatin1String name) {
  double v;
  return e.number(name, v) == NumberState::Finite ? v : 0.0;
}

// Every attribute but the id, which the caller takes with applyStoredId.
template <class E>
void readSplineAttributes(Spline& s, const E& e) {
  s.name = e.text(QLatin1String("Name"));
  if (s.name.isEmpty()) s.name = QStringLiteral("Spline");
  s.closed = e.integer(QLatin1String("Closed")) != 0;

  s.lineColor.setNamedColor(e.text(QLatin1String("line_color")));
  s.lineColor.setAlpha(qBound(0, e.integer(QLatin1String("line_alpha")), 255));
  s.fillColor.setNamedColor(e.text(QLatin1String("fill_color")));
  s.fillColor.setAlpha(qBound(0, e.integer(QLatin1String("fill_alpha")), 255));

  s.thickness = readDoubleAttribute(e, QLatin1String("thickness"));
  s.filled = e.integer(QLatin1String("filled")) != 0;

  s.flags.set(static_cast<int>(e.word(QLatin1String("flags"))));
  s.flags.remove(8);
  s.zView = readDoubleAttribute(e, QLatin1String("z_view"));
}

// The stored id; -1 (none) when absent or not a number an int can hold.
template <class E>
int storedSplineId(const E& e) {
  bool ok = false;
  const int id = e.integer(QLatin1String("id"), &ok);
  return ok ? id : -1;
}

// A stored id is taken only where no live spline holds it; no id (or a
// negative one, which means none, or one an int cannot hold) leaves the
// spline unregistered.
inline void applyStoredId(Spline& s, int storedId) {
  if (storedId >= 0)
    s.registerId(storedId);
  else
    s.releaseId();
}

// Appends the knot of a "Knot" element unless it holds a non-finite number.
template <class E>
void readSplineKnot(Spline& s, const E& e) {
  if (!isFiniteKnotElement(e)) return;
  Knot k(KnotType::Corner);
  clearKnotForReading(k);
  readKnot(k, e);
  // Finite input can still overflow while the handles are aligned.
  if (!isFinitePoint(k.point) || !isFinitePoint(k.inVec) || !isFinitePoint(k.outVec)) return;
  s.appendKnot(k, -1);
}

// removeShortSegments measures the spline anew as it ends: a second
// updateLength would find every segment remembered and change nothing.
inline void finishSplineRead(Spline& s) { s.removeShortSegments(0.001, 0); }

// Spline::readXml of a "Spline" element.
template <class E>
void readSplineElement(Spline& s, const E& e) {
  readSplineAttributes(s, e);
  applyStoredId(s, storedSplineId(e));
  e.forEachChild([&s](const E& c) {
    if (c.nameIs(QLatin1String("Knot")))
      readSplineKnot(s, c);
    else if (c.nameIs(QLatin1String("Transform")))
      readTransform(s.m_transform, c);
  });
  finishSplineRead(s);
}

// ---- shapes ----

template <class E>
void readShapeAttributes(Shape& shape, const E& e) {
  shape.name = e.text(QLatin1String("Name"));
  if (shape.name.isEmpty()) shape.name = QStringLiteral("Shape");
  shape.flags.set(static_cast<int>(e.word(QLatin1String("flags"))));
  shape.zView = readDoubleAttribute(e, QLatin1String("z_view"));
}

// Shape::readXml of a shape element: each "Spline" child read into a new
// spline, taking its id and then kept or deleted before the next.
template <class E>
void readShapeElement(Shape& shape, const E& e) {
  readShapeAttributes(shape, e);
  e.forEachChild([&shape](const E& c) {
    if (c.nameIs(QLatin1String("Spline"))) {
      auto s = std::make_unique<Spline>();
      readSplineElement(*s, c);
      const int before = shape.size();
      shape.addSpline(s.get());
      if (shape.size() > before) s.release();  // kept: the Shape owns it now
    } else if (c.nameIs(QLatin1String("Transform"))) {
      readTransform(shape.m_transform, c);
    }
  });
}

}  // namespace xml
}  // namespace wq
