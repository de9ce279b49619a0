/*
 * Stores and restores runway markings as XML and keeps their rows of marks in order. A RunwayProp
 * element carries the two flags as attributes, a Ruler child and a CenterLine child, and a
 * LandBrakes child with one LandBrake element per row only when rows exist. Reading also accepts
 * the tag Markers for that child. Rows are found and removed by exact name; addLandBrake keeps the
 * list sorted by Offset, while read keeps the order the file gives.
 */
#include "airport/RunwayProp.h"

#include <QDomDocument>
#include <QDomElement>

#include <algorithm>

#include "airport/AirportXml.h"
#include "spline/SplineXml.h"
#include "spline/XmlChildren.h"

// ---- LandBrake -------------------------------------------------------------

LandBrake::LandBrake(double width, double length, int count, double offset, double cOffset, double distance,
                     double flipOffset, const QString& name)
    : Name(name),
      Width(width),
      Length(length),
      Count(count),
      Offset(offset),
      COffset(cOffset),
      Distance(distance),
      flip_offset(flipOffset) {}

// Read assigns every field, so the values come from the element and not from the in-class
// defaults.
LandBrake::LandBrake(const QDomNode& node) { read(node); }

void LandBrake::write(QDomDocument& doc, QDomNode& parent) const {
  QDomElement e = doc.createElement(QStringLiteral("LandBrake"));
  e.setAttribute(QStringLiteral("Name"), wq::xml::xmlText(Name));
  e.setAttribute(QStringLiteral("Width"), Width);
  e.setAttribute(QStringLiteral("Length"), Length);
  e.setAttribute(QStringLiteral("Count"), Count);
  e.setAttribute(QStringLiteral("Offset"), Offset);
  e.setAttribute(QStringLiteral("C-Offset"), COffset);
  e.setAttribute(QStringLiteral("Distance"), Distance);
  e.setAttribute(QStringLiteral("flip_offset"), flip_offset);
  // The flag word is written whole; read adds the bits it finds to those the row already has.
  wq::xml::writeFlags(e, QStringLiteral("flags"), flags.word());
  parent.appendChild(e);
}

void LandBrake::read(const QDomNode& node) {
  using namespace wq::xml;
  const QDomElement e = node.toElement();
  Name = through8Bit(e.attribute(QStringLiteral("Name")));
  // Each row thus has a non-empty name to be found and removed by.
  if (Name.isEmpty()) Name = QStringLiteral("marker");
  Width = readDouble(e, QStringLiteral("Width"));
  Length = readDouble(e, QStringLiteral("Length"));
  Count = readInt(e, QStringLiteral("Count"));
  Offset = readDouble(e, QStringLiteral("Offset"));
  COffset = readDouble(e, QStringLiteral("C-Offset"));
  Distance = readDouble(e, QStringLiteral("Distance"));
  flip_offset = readDouble(e, QStringLiteral("flip_offset"));
  flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));
}

// ---- RunwayProp --------------------------------------------------------------

RunwayProp::RunwayProp() { setDefaults(); }

// The constructor relies on this; the values match the in-class initializers, and the rows are
// never touched.
void RunwayProp::setDefaults() {
  used = true;
  center_line = true;
  RulerWidth = 0.9;
  RulerOffset = 90.0;
  RulerCOffset = 0.0;
  CenterLineWidth = 0.9;
  CenterLineOffset = 69.0;
  CenterLineDistance = 20.0;
  CenterLineLength = 30.0;
}

void RunwayProp::write(QDomDocument& doc, QDomNode& parent) const {
  QDomElement e = doc.createElement(QStringLiteral("RunwayProp"));
  // Booleans go out as 1 or 0; read treats any non-zero integer as true.
  e.setAttribute(QStringLiteral("used"), used ? 1 : 0);
  e.setAttribute(QStringLiteral("center_line"), center_line ? 1 : 0);
  QDomElement ruler = doc.createElement(QStringLiteral("Ruler"));
  ruler.setAttribute(QStringLiteral("Width"), RulerWidth);
  ruler.setAttribute(QStringLiteral("Offset"), RulerOffset);
  ruler.setAttribute(QStringLiteral("C-Offset"), RulerCOffset);
  e.appendChild(ruler);
  QDomElement centre = doc.createElement(QStringLiteral("CenterLine"));
  centre.setAttribute(QStringLiteral("Width"), CenterLineWidth);
  centre.setAttribute(QStringLiteral("Offset"), CenterLineOffset);
  centre.setAttribute(QStringLiteral("Distance"), CenterLineDistance);
  centre.setAttribute(QStringLiteral("Length"), CenterLineLength);
  e.appendChild(centre);
  // Without rows the child is left out; reading then keeps whatever rows the object already holds,
  // which for a new object is none.
  if (!LandBrakes.isEmpty()) {
    QDomElement rows = doc.createElement(QStringLiteral("LandBrakes"));
    for (const LandBrake& r : LandBrakes) r.write(doc, rows);
    e.appendChild(rows);
  }
  parent.appendChild(e);
}

void RunwayProp::read(const QDomNode& node) {
  using namespace wq::xml;
  // Returning before any assignment leaves every current value, e.g. the defaults, in place.
  if (node.isNull()) return;
  const QDomElement e = node.toElement();
  used = readInt(e, QStringLiteral("used")) != 0;
  center_line = readInt(e, QStringLiteral("center_line")) != 0;
  // These fields are assigned even when the child is missing (a null element), so they do not keep
  // their defaults.
  const QDomElement ruler = e.firstChildElement(QStringLiteral("Ruler"));
  RulerWidth = readDouble(ruler, QStringLiteral("Width"));
  RulerOffset = readDouble(ruler, QStringLiteral("Offset"));
  RulerCOffset = readDouble(ruler, QStringLiteral("C-Offset"));
  const QDomElement centre = e.firstChildElement(QStringLiteral("CenterLine"));
  CenterLineWidth = readDouble(centre, QStringLiteral("Width"));
  CenterLineLength = readDouble(centre, QStringLiteral("Length"));
  CenterLineOffset = readDouble(centre, QStringLiteral("Offset"));
  CenterLineDistance = readDouble(centre, QStringLiteral("Distance"));

  QDomElement rows = e.firstChildElement(QStringLiteral("LandBrakes"));
  if (rows.isNull()) rows = e.firstChildElement(QStringLiteral("Markers"));
  if (rows.isNull()) return;
  // Rows are replaced only once a rows element exists, and they are appended in file order without
  // sorting.
  LandBrakes.clear();
  // Only element children become rows; text and comment nodes between them are skipped.
  forEachChildElement(rows, [this](const QDomElement& r) { LandBrakes.append(LandBrake(r)); });
}

void RunwayProp::addLandBrake(const LandBrake& row) {
  LandBrakes.append(row);
  // std::sort is not stable, so rows with equal Offset may change their relative order.
  sortLandBrakes();
}

void RunwayProp::removeLandBrake(const QString& name) {
  // Only the first match goes; a second row of the same name stays.
  const int i = indexOfLandBrake(name);
  if (i >= 0) LandBrakes.removeAt(i);
}

int RunwayProp::indexOfLandBrake(const QString& name) const {
  for (int i = 0; i < LandBrakes.size(); ++i)
    if (LandBrakes.at(i).Name == name) return i;
  return -1;
}

void RunwayProp::sortLandBrakes() {
  // Ascending Offset: rows at 300 and 150 become 150, 300.
  std::sort(LandBrakes.begin(), LandBrakes.end(),
            [](const LandBrake& a, const LandBrake& b) { return a.Offset < b.Offset; });
}
