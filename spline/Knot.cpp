/*
 * Keeps a spline vertex and its two absolute handle positions in line with the knot type.
 * updateVectors derives the handles from the type and the neighbouring knots, then sets the
 * fixed-handles flag so later calls leave them alone; setType clears that flag first. Frames,
 * transforms and translation move point and both handles together, and draw paints the knot and,
 * when marked, its handles.
 */
#include "spline/Knot.h"

#include "spline/BezierSegment.h"

#include <QLineF>
#include <QPainter>
#include <QPen>

namespace {
// Flag bit for handles already settled: updateVectors returns at once while it is set.
constexpr int kHandlesFixed = 256;
constexpr int kMarked = 8;
constexpr int kPlanar = 0x4000;
}  // namespace

#if WQ_NEWER_BUILD
#define WQ_KNOT_COPIES pointCopy(point), inVecCopy(inVec), outVecCopy(outVec)
#else
#define WQ_KNOT_COPIES
#endif

Knot::Knot(int type_) : type(type_) {}

Knot::Knot(const Knot& o)
    : flags(o.flags),
      point(o.point),
      inVec(o.inVec),
      outVec(o.outVec),
      param(o.param),
      type(o.type),
      speed(o.speed)
#if WQ_NEWER_BUILD
      ,
      WQ_KNOT_COPIES
#endif
{
}

Knot::Knot(const Point3d& p, double param_, int flags_)
    : flags(flags_),
      point(p),
      inVec(p),
      outVec(p),
      param(param_)
#if WQ_NEWER_BUILD
      ,
      WQ_KNOT_COPIES
#endif
{
}

Knot::Knot(const Point3d& p, const Point3d& in, const Point3d& out, int type_) : Knot(p, in, out, 0.0, type_) {}

// A Corner knot ignores in and out: both handles sit on the point.
Knot::Knot(const Point3d& p, const Point3d& in, const Point3d& out, double param_, int type_)
    : point(p), inVec(type_ == KnotType::Corner ? p : in), outVec(type_ == KnotType::Corner ? p : out), param(param_),
      type(type_)
#if WQ_NEWER_BUILD
      ,
      WQ_KNOT_COPIES
#endif
{
}

Point3d Knot::inDirection(bool normalize) const {
  const Point3d d = inVec - point;
  return normalize ? d.normalized() : d;
}

Point3d Knot::outDirection(bool normalize) const {
  const Point3d d = outVec - point;
  return normalize ? d.normalized() : d;
}

void Knot::translate(const Point3d& v) {
  point += v;
  inVec += v;
  outVec += v;
}

void Knot::swapVectors() { std::swap(inVec, outVec); }

void Knot::transform(const Transform& m) {
  point = m.map(point);
  inVec = m.map(inVec);
  outVec = m.map(outVec);
}

void Knot::transformIn(const Transform& m, const Transform& f) { transform(f.inverse() * m * f); }

Transform Knot::frame(const Point3d& up, bool outSide) const {
  const Point3d v = outSide ? outVec - point : inVec - point;
  // A handle shorter than .001 gives no direction, so the x axis falls back to (1, 0, 0).
  const Point3d x = v.length() < .001 ? Point3d(1, 0, 0) : v.normalized();
  const Point3d y = up.cross(x).normalized();
  return Transform(x, y, up, point);
}

void Knot::setFrame(const Transform& f) {
  // A Corner knot has no handle to set a frame from, so all three positions take f.Row3 and the
  // orientation is dropped.
  if (type == KnotType::Corner) {
    point = inVec = outVec = f.Row3;
    return;
  }
  const Transform k = frame(Point3d(0, 0, 1), true);
  transform(k.inverse() * f);
}

void Knot::setType(int type_, Knot* prev, Knot* next) {
  flags.remove(kHandlesFixed);
  // The flag is cleared so updateVectors recomputes, except when a knot whose type is not Corner
  // becomes BezierCorner: then its handles are kept as they are.
  if (type_ == KnotType::BezierCorner && type != KnotType::Corner) flags.set(kHandlesFixed, true);
  type = type_;
  updateVectors(prev, next);
}

void Knot::updateVectors(Knot* prev, Knot* next) {
  if (flags.test(kHandlesFixed)) return;
  switch (type) {
    case KnotType::Corner: {
      inVec = outVec = point;
      if (prev) {
        const Point3d s = prev->outVec - prev->point;
        // A neighbour's handle is collapsed onto its own point when it is longer than .001 and its
        // dot product with the chord to this knot exceeds 1 - 1e-10.
        if (s.length() > .001 && s.dot(point - prev->point) > 1 - 1e-10) prev->outVec = prev->point;
      }
      if (next) {
        const Point3d s = next->inVec - next->point;
        if (s.length() > .001 && s.dot(point - next->point) > 1 - 1e-10) next->inVec = next->point;
      }
      break;
    }
    case KnotType::Smooth: {
      const double lIn = (inVec - point).length();
      const double lOut = (outVec - point).length();
      // Both handles keep their lengths but turn onto the line from the in handle to the out
      // handle.
      const Point3d e = (outVec - inVec).normalized();
      inVec = point - e * lIn;
      outVec = point + e * lOut;
      break;
    }
    case KnotType::BezierCorner: {
      if (prev) {
        const Point3d s = prev->outVec - point;
        // The handle goes a third of the way towards the neighbour's facing handle: prev->outVec
        // at (3, 0, 0) and point at the origin give inVec (1, 0, 0).
        inVec = point + (s.normalized() * s.length()) / 3;
      } else {
        inVec = point;
      }
      if (next) {
        const Point3d s = next->inVec - point;
        outVec = point + (s.normalized() * s.length()) / 3;
      } else {
        outVec = point;
      }
      break;
    }
    case KnotType::Automatic: {
      inVec = outVec = point;
      if (prev && next) {
        const double d1 = (point - prev->point).length();
        const double d2 = (point - next->point).length();
        // A knot on top of both neighbours has no direction to take: its
        // handles stay on its point.
        if (d1 + d2 > 0.0) {
          const BezierSegment b(prev->point, prev->outVec, next->inVec, next->point);
          BezierSegment left, right;
          // The curve between the neighbours is split where this knot lies by distance, and its
          // tangents there become the handles: d1 = 1 and d2 = 3 split at 0.25.
          b.split(left, right, d1 / (d1 + d2));
          inVec = point + (left.P2 - left.P3);
          outVec = point + (right.P1 - right.P0);
        }
      }
      break;
    }
    default:
      break;
  }
  // Set for every type, so the handles stay until setType clears the flag.
  flags.set(kHandlesFixed, true);
}

bool Knot::isEqual(const Knot& o) const {
  if (flags.test(kPlanar) || o.flags.test(kPlanar)) return (point - o.point).length(true) < 1e-10;
  return (point - o.point).length() < .001 && (inVec - o.inVec).length() < .001 && (outVec - o.outVec).length() < .001;
}

void Knot::draw(QPainter& painter, double size, bool first) const {
  if (size == 0.0) return;
  painter.save();
  painter.setPen(QColor(Qt::darkGray));
  if (flags.test(kMarked))
    painter.setBrush(QBrush(Qt::red, Qt::SolidPattern));
  else if (first)
    painter.setBrush(QBrush(Qt::green, Qt::SolidPattern));
  else
    painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
  double r = size;
  // A negative size is in device pixels: it is divided by the painted length of one unit along x.
  // With a scale of 4, size -8 gives r = 2.
  if (size < 0.0) {
    const QLineF unit = painter.transform().map(QLineF(0, 0, 1, 0));
    r = -size / unit.length();
  }
  painter.drawEllipse(QPointF(point.x, point.y), r, r);
  // Handles are drawn only for marked Smooth or BezierCorner knots, and only where they lie at
  // least .001 from the point in x or y.
  if (flags.test(kMarked) && (type == KnotType::Smooth || type == KnotType::BezierCorner)) {
    auto differs = [this](const Point3d& h) {
      return std::fabs(h.x - point.x) >= .001 || std::fabs(h.y - point.y) >= .001;
    };
    const bool in = differs(inVec), out = differs(outVec);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(0, 0, 200, 120), Qt::SolidPattern));
    if (in) painter.drawEllipse(QPointF(inVec.x, inVec.y), r, r);
    if (out) painter.drawEllipse(QPointF(outVec.x, outVec.y), r, r);
    painter.setPen(QPen(QBrush(Qt::lightGray), 0.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    if (in) painter.drawLine(QPointF(point.x, point.y), QPointF(inVec.x, inVec.y));
    if (out) painter.drawLine(QPointF(point.x, point.y), QPointF(outVec.x, outVec.y));
  }
  painter.restore();
}

BezierSegment::BezierSegment(const Knot& a, const Knot& b) : P0(a.point), P1(a.outVec), P2(b.inVec), P3(b.point) {}
