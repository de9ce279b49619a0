// The strip builders: marking parameters and a runway's length and width
// turned into marking geometry in the runway frame.
#include "airport/RunwayProp.h"

#include <QColor>

#include <algorithm>
#include <cmath>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// One mark: a filled white rectangle (or, for the central strip, its centre
// line) of extent a along x and b across, centred at (x, y).
void addMark(Shape* target, bool rectangle, const QString& name, double a, double b, double x, double y) {
  auto* s = new Spline(QStringLiteral("Spline"), false, -1, QColor(Qt::black), false, QColor(Qt::gray));
  if (rectangle) {
    s->makeRectangle(a, b);
  } else {
    s->appendPoint(-a / 2, 0.0, 0.0);
    s->appendPoint(a / 2, 0.0, 0.0);
  }
  s->name = name;
  s->setStyle(QColor(Qt::white), 0, QColor(Qt::white), true);
  s->transform().Row3.x = x;
  s->transform().Row3.y = y;
  target->addSpline(s);
  if (s->shape() != target) delete s;  // refused: a mark of fewer than two knots
}

// How many of the count may be made: counts driven by outside numbers are
// checked finite and capped before they become ints.
int cappedCount(double n, int cap) {
  if (!std::isfinite(n) || n <= 0) return 0;
  return static_cast<int>(std::min(std::floor(n), static_cast<double>(cap)));
}

void build(const RunwayProp& p, Shape* target, bool rectangles, double L, double W) {
  if (!target) return;
  target->name = rectangles ? QStringLiteral("Runway_strip") : QStringLiteral("Runway_central_strip");

  // n dashes and the n - 1 gaps between them are stretched to the length
  // of the stretch between the two offsets, but dash i is centred at
  // offset + i * (dash + gap): the row begins half a dash before the first
  // offset and ends half a dash before the second, half a dash nearer the
  // first end than the stretch (with the defaults on 3000 m, from 53.8 m
  // after the first end to 84.2 m before the second).
  const double c = L - 2 * p.CenterLineOffset;
  const int n = cappedCount(c / (p.CenterLineLength + p.CenterLineDistance), RunwayProp::kMaxDashes);
  if (n > 0) {
    const double l = n * p.CenterLineLength + (n - 1) * p.CenterLineDistance;
    double k = c / l;
    if (!std::isfinite(k)) k = 1.0;  // dashes of length 0: nothing to stretch
    const double dash = p.CenterLineLength * k;
    const double gap = p.CenterLineDistance * k;
    for (int i = 0; i < n; ++i)
      addMark(target, rectangles, QStringLiteral("center_line_%1").arg(i), dash, p.CenterLineWidth,
              p.CenterLineOffset + i * (dash + gap), 0.0);
  }

  for (int side : {1, -1}) {
    const QString letter = side > 0 ? QStringLiteral("L") : QStringLiteral("R");
    addMark(target, rectangles, QStringLiteral("ruler_line_%1").arg(letter), L - 2 * p.RulerOffset, p.RulerWidth,
            L / 2, side * (W / 2 - p.RulerCOffset));
    for (const LandBrake& r : p.LandBrakes) {
      const int count = std::min(r.Count, RunwayProp::kMaxMarksPerRow);
      for (int j = 0; j < count; ++j) {
        const double y = side * (r.COffset + j * (r.Width + r.Distance));
        addMark(target, rectangles, r.Name + QStringLiteral("_0_%1%2").arg(letter).arg(j), r.Length, r.Width,
                r.Offset, y);
        addMark(target, rectangles, r.Name + QStringLiteral("_1_%1%2").arg(letter).arg(j), r.Length, r.Width,
                L - (r.Offset + r.flip_offset), y);
      }
    }
  }
}

}  // namespace

void RunwayProp::buildStrip(Shape* target, const double& length, const double& width) const {
  build(*this, target, true, length, width);
}

void RunwayProp::buildCentralStrip(Shape* target, const double& length, const double& width) const {
  build(*this, target, false, length, width);
}
