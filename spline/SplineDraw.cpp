// QPainter output of splines and shapes, and their name labels.  Only x and y
// are drawn; z plays no part.
#include "spline/SplineDraw.h"

#include <QDebug>
#include <QFont>
#include <QPainter>
#include <QPen>

#include <cmath>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

const int kHidden = 4 | 32;

// Length of the painter's x axis: device pixels per local unit.
double painterScaleX(const QPainter* painter) { return Transform(painter->transform()).axisScales().x; }

}  // namespace

// Rebuilds the member path from scratch: one cubic per pair of neighbouring knots, using a's out
// handle and b's in handle. With three knots an open spline gives segments 0→1 and 1→2, and a
// closed one adds 2→0. The subpath is closed only when the spline is both closed and filled, so an
// unfilled closed spline still ends with its 2→0 cubic.
QPainterPath Spline::toPainterPath(bool local) {
  path = QPainterPath();
  const int n = knots.size();
  if (n > 0 && !flags.test(kHidden)) {
    for (int i = 0; i < n; ++i) {
      const int j = (i + 1) % n;
      if (j == 0 && !closed) break;
      const Knot* a = knots.at(i);
      const Knot* b = knots.at(j);
      if (i == 0) path.moveTo(a->point.x, a->point.y);
      path.cubicTo(a->outVec.x, a->outVec.y, b->inVec.x, b->inVec.y, b->point.x, b->point.y);
    }
    if (closed && filled) path.closeSubpath();
  }
  // local gives the knots' own coordinates; otherwise the path is mapped through the spline's
  // transform.
  return local ? path : m_transform.toQTransform().map(path);
}

void Spline::addToPath(QPainterPath& target) { target.addPath(toPainterPath(true)); }

void Spline::draw(QPainter* painter, double knotSize, bool keepPainterTransform) {
  if (flags.test(kHidden)) return;
  flags.set(1024);
  painter->save();
  // Composes the spline's transform onto the painter's. The painter->restore() at the end undoes
  // it.
  if (!keepPainterTransform) painter->setTransform(m_transform.toQTransform(), true);

  // A negative thickness is a width in device pixels.
  double w = thickness;
  // Example: thickness -2 at a scale of 4 pixels per unit gives w = 0.5 units, which is 2 pixels
  // on screen. A zero scale gives width 0.
  if (w < 0) {
    const double sx = painterScaleX(painter);
    w = sx > 0 ? std::fabs(thickness / sx) : 0.0;
  }

  QColor pen = lineColor;
  QColor fill = fillColor;
  // Flag 8 takes precedence over flag 64 when both are set.
  if (flags.test(8)) {
    pen = QColor(Qt::red);
    fill = lerpColor(fillColor, QColor(Qt::red), 0.5);
  } else if (flags.test(64)) {
    pen = lerpColor(lineColor, QColor(Qt::gray), 0.5);
    fill = lerpColor(fillColor, QColor(Qt::gray), 0.5);
  }

  const QPainterPath local = toPainterPath(true);
  painter->setBrush(closed && filled ? QBrush(fill, Qt::SolidPattern) : QBrush(Qt::NoBrush));
  // Flag 8 forces a pen even at width 0, which Qt draws as a one-pixel cosmetic line.
  if ((w > 0 && pen != QColor(Qt::transparent)) || flags.test(8))
    painter->setPen(QPen(QBrush(pen, Qt::SolidPattern), w, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  else
    painter->setPen(Qt::NoPen);
  painter->drawPath(local);

  if (knotSize != 0 && !knots.isEmpty()) {
    knots.first()->draw(*painter, knotSize, true);
    for (int i = 1; i < knots.size(); ++i) knots.at(i)->draw(*painter, knotSize, false);
  }
  // Drawn before restore(), so the label's pen and brush changes do not outlast this call.
  drawLabel(painter, name, 10, flags.value());
  painter->restore();
}

void Spline::dump() const {
  for (const Knot* k : knots) qDebug() << "[" << k->point.x << ", " << k->point.y << ", " << k->point.z << "]\n";
}

QPainterPath labelPath(const QString& text, double size, int flags) {
  if ((flags & kHidden) || !(flags & 0x8000) || text.isEmpty()) return QPainterPath();
  QFont font(QStringLiteral("Inconsolata LGC"), -1, -1, false);
  font.setPointSizeF(size);
  font.setKerning(true);
  font.setWordSpacing(0);
  QPainterPath p;
  p.addText(QPointF(3, -size * 0.5), font, text);
  return QTransform(1, 0, 0, -1, 0, 0).map(p);
}

void drawLabel(QPainter* painter, const QString& text, int size, int flags) {
  if ((flags & kHidden) || !(flags & 0x8000) || text.isEmpty()) return;
  painter->setPen(Qt::NoPen);
  const QColor colour = (flags & 64) ? QColor(Qt::darkGray) : ((flags & 8) ? QColor(Qt::red) : QColor(Qt::white));
  painter->setBrush(QBrush(colour, Qt::SolidPattern));
  const double sx = painterScaleX(painter);
  // Too small or too large on screen to be read: not drawn.
  if (!(sx >= size * 0.5 / 12 && sx <= size * 100.0 / 12)) return;
  const QPainterPath p = labelPath(text, size / sx, flags);
  if (!p.isEmpty()) painter->drawPath(p);
}

QPainterPath Shape::toPainterPath() const {
  QPainterPath result;
  if (isEmpty() || flags.test(kHidden)) return result;
  // Each spline is mapped by its own transform; the shape's m_transform is not applied here.
  for (Spline* s : *this) result.addPath(s->transform().toQTransform().map(s->toPainterPath(true)));
  return result;
}

void Shape::draw(QPainter* painter, bool keepPainterTransform) {
  if (flags.test(kHidden)) return;
  flags.set(1024);
  const QTransform saved = painter->transform();
  // Without save/restore, the painter's previous transform is put back by hand at the end.
  if (!keepPainterTransform) painter->setTransform(m_transform.toQTransform() * saved, false);
  // Knot size 0 draws no knots, and each spline adds its own transform on top of the shape's.
  for (Spline* s : *this) s->draw(painter, 0.0, false);
  drawLabel(painter, name, 12, flags.value());
  painter->setTransform(saved, false);
}
