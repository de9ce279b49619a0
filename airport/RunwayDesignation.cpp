// The painted designation of a runway end, built from glyph shape files.
#include "airport/RunwayEnd.h"

#include <QFileInfo>

#include <cmath>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// A glyph is drawn in its own x-y plane, 9 units tall; in a three-character
// designation the letter stands at the offset and the digits this many
// glyph units (its height and a gap of 6) further in.
constexpr double kGlyphHeight = 9.0;
constexpr double kLetterGap = 6.0;
// Gap between a digit's box and the runway axis, in glyph units.
constexpr double kAxisGap = 1.1;

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

void RunwayEnd::buildDesignation(Shape& target, const Transform& runwayFrame, const QString& folder) const {
  if (name.isEmpty()) return;
  bool ok = false;
  const Transform toRunway = runwayFrame.inverse(&ok);
  // A singular runway frame would scatter the glyphs over huge coordinates.
  if (!ok) return;
  const Transform endInRunway = frame() * toRunway;

  const double x0 = name.size() == 3 ? offset + kGlyphHeight * size + kLetterGap * size : offset;
  for (int i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    Shape glyph;
    if (!glyph.load(folder + QStringLiteral("/dig") + c + QStringLiteral(".XML"))) continue;
    glyph.transform().scale(size, size, 1.0);
    glyph.setTransform(true, Transform());
    for (Spline* s : glyph) s->zView = 1.0;

    Point3d lo, hi;  // the box starts as the point (0, 0, 0)
    glyph.bounds(lo, hi, true);
    const double w = hi.x - lo.x;

    Point3d t;
    if (!isDigit(c))
      t = Point3d(offset, 0, 0);
    else if (i == 0)
      t = Point3d(x0, w / 2 + kAxisGap * size, 0);
    else
      t = Point3d(x0, -(w / 2) - kAxisGap * size, 0);
    // Upright for an observer beyond the end looking along the runway.
    Transform place;
    place.rotateZ(-M_PI / 2);
    place.setTranslation(t);
    glyph.transformKnots(place * endInRunway);
    target.mergeCopy(glyph);
  }
}
