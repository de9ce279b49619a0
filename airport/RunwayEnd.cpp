/*
 * Builds, copies, stores and reads one runway end, and derives its frame. The geographic position
 * is the stored state: write and read carry it, the name and the designation parameters as
 * attributes of one element, while frame combines the derived direction and local position,
 * optionally refreshing the position from an airport first.
 */
#include "airport/RunwayEnd.h"

#include <QDomDocument>
#include <QDomElement>

#include "airport/Airport.h"
#include "airport/AirportXml.h"
#include "spline/SplineXml.h"

RunwayEnd::RunwayEnd() { setDefaults(); }

RunwayEnd::RunwayEnd(const QDomNode& node) {
  setDefaults();
  read(node);
}

// Flags is left out of the list, so a copy starts with default flags.
RunwayEnd::RunwayEnd(const RunwayEnd& o)
    : name(o.name),
      geoPosition(o.geoPosition),
      localPosition(o.localPosition),
      direction(o.direction),
      safeLength(o.safeLength),
      size(o.size),
      offset(o.offset) {}

void RunwayEnd::setDefaults() {
  name = QStringLiteral("20R");
  safeLength = 100.0;
  size = 1.0;
  offset = 16.0;
}

void RunwayEnd::write(QDomDocument& doc, QDomNode& parent, const QString& tag) const {
  QDomElement e = doc.createElement(tag);
  geoPosition.writeXml(e);
  if (!name.isEmpty()) e.setAttribute(QStringLiteral("Name"), wq::xml::xmlText(wq::xml::through8Bit(name)));
  e.setAttribute(QStringLiteral("safe_length"), safeLength);
  e.setAttribute(QStringLiteral("size"), size);
  e.setAttribute(QStringLiteral("offset"), offset);
  parent.appendChild(e);
}

void RunwayEnd::read(const QDomNode& node) {
  const QDomElement e = node.toElement();
  name = e.attribute(QStringLiteral("Name"));
  size = wq::xml::readDouble(e, QStringLiteral("size"));
  // A missing, zero or negative size would shrink the glyphs to nothing; e.g. size="0.0005" reads
  // as 1.0.
  if (size < 0.001) size = 1.0;
  offset = wq::xml::readDouble(e, QStringLiteral("offset"));
  geoPosition.readXml(e);
  safeLength = wq::xml::readSingle(e, QStringLiteral("safe_length"));
}

Transform RunwayEnd::frame(const Airport* airport) {
  if (airport) localPosition = airport->geoToLocal(geoPosition);
  // The cast selects the const overload; a plain frame() on a non-const object would pick this
  // overload again and recurse.
  return static_cast<const RunwayEnd*>(this)->frame();
}

Transform RunwayEnd::frame() const {
  // Row1 is up × direction, which points left of the direction: (1,0,0) gives (0,1,0), matching
  // the runway frame's positive y.
  return Transform(direction, Point3d(0, 0, 1).cross(direction).normalized(), Point3d(0, 0, 1), localPosition);
}
