/*
 * Reads and writes a runway's "Runway" element (sizes, ends, properties, profile, strip shape and
 * lights), optionally putting the strip and the lights into side files. It keeps the frame and the
 * two ends consistent, answers geometry queries and draws the markings. m_frame maps runway
 * coordinates (x along the axis from end0, y to the left, z up) into the airport's local frame;
 * setFrame derives both ends' local positions from it and length, and updateEnds then derives
 * their geographic positions. The runway owns strip and lights, and each light is also entered in
 * lightGroups, so lights are added and removed only through addLightToGroups, takeLight,
 * deleteLight and clearLights.
 */
#include "airport/Runway.h"

#include <QDomDocument>
#include <QDomElement>
#include <QPainter>
#include <QtGlobal>

#include <cmath>

#include "airport/Airport.h"
#include "airport/AirportPath.h"
#include "airport/AirportXml.h"
#include "spline/Shape.h"
#include "spline/ShapeXmlLoad.h"
#include "spline/SplineDraw.h"
#include "spline/SplineXml.h"
#include "spline/Text8.h"
#include "spline/XmlChildren.h"
#include "spline/XmlWrite.h"

// The glyph folder buildMarkingShape uses for the end designations; rebuildShapes takes its folder
// as an argument instead.
const QString Runway::kGlyphFolder = QStringLiteral(":/images");

namespace {

const Point3d kUp(0, 0, 1);

// The runway's name as it goes into its side files' names: characters that
// would lead the name out of the side folder (separators, drive colons,
// control characters) become "_".  Ordinary names are unchanged.
QString fileNamePart(const QString& name) {
  // A name such as "09L/27R" becomes "09L_27R".
  QString out = name;
  for (QChar& c : out)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
      c = QLatin1Char('_');
  return out;
}

// A size of the runway element.  One that is no number from 0 to the limit
// is refused, with a warning, reads as 0 and is kept with its text: such
// sizes belong to no runway and would only ask the markings for work.  A
// missing or empty one reads as 0.
double readSize(const QDomElement& e, const QString& attribute, double limit, const QString& runway,
                QList<Runway::RefusedSize>& refused) {
  const QString text = e.attribute(attribute);
  bool ok = false;
  const double v = text.toDouble(&ok);
  // "45" is read normally; "-5", "abc" or a value above the limit is refused.
  if (text.trimmed().isEmpty() || (ok && v >= 0.0 && v <= limit)) return wq::xml::readSingle(e, attribute);
  const QString reason = QStringLiteral("runway \"%1\": %2=\"%3\" refused, a runway's size lies between 0 and %4 m")
                             .arg(runway, attribute, text, QString::number(limit));
  qWarning("%s", qUtf8Printable(reason));
  // The refused text is kept so that write() can put it back and a round trip does not turn the
  // bad value into 0.
  refused.append(Runway::RefusedSize{attribute, text, reason});
  return 0.0;
}

// The rows of the frame the system builds along a horizontal direction.
Transform frameAlong(const Point3d& d, const Point3d& origin) {
  // For d (1, 0, 0), up × d is (0, 1, 0), so y lies to the left of d; d must be horizontal for the
  // three rows to be at right angles.
  return Transform(d, kUp.cross(d).normalized(), kUp, origin);
}

}  // namespace

// ---- lifecycle -----------------------------------------------------------------

Runway::Runway() { setDefaults(); }

Runway::Runway(const QDomNode& node, const QString& dir, wq::airport::ReadLog* log) {
  // setDefaults nulls strip, and read() deletes strip before replacing it, so it has to run first.
  setDefaults();
  read(node, dir, log);
}

Runway::Runway(const Runway& o)
    : m_frame(o.m_frame),
      name(o.name),
      end0(o.end0),
      end1(o.end1),
      width(o.width),
      safeWidth(o.safeWidth),
      length(o.length),
      profile(o.profile),
      runwayProp(o.runwayProp),
      refusedSizes(o.refusedSizes) {
  end0 = o.end0;  // the ends' own flags too
  end1 = o.end1;
  // Each copied light is entered in this runway's own groups; the groups are rebuilt from the
  // copies rather than copied.
  if (o.strip) strip = new Shape(*o.strip);
  for (const Light* l : o.lights) {
    auto* copy = new Light(*l);
    lights.append(copy);
    addLightToGroups(copy);
  }
}

Runway::~Runway() { clear(); }

void Runway::setDefaults() {
  length = 3000.0;
  width = 40.0;
  safeWidth = 20.0;
  end0.name = QStringLiteral("01");
  end1.name = QStringLiteral("02");
  name = QStringLiteral("Runway");
  strip = nullptr;
}

// ---- XML -----------------------------------------------------------------------

bool Runway::write(QDomDocument& doc, QDomNode& parent, bool separate, const QString& prefix, const QString& dir,
                   const QString& fileBase) const {
  // A runway with bit 4 is skipped without counting as a failure.
  if (flags.test(4)) return true;
  bool ok = true;
  const QString base = fileBase.isEmpty() ? fileNamePart(name) : fileBase;
  QDomElement e = doc.createElement(QStringLiteral("Runway"));
  // A zero whose attribute was refused writes back the refused text; once a real value is set, the
  // number is written. Width "-5" thus reads as 0 and saves as "-5", but saves as 45 once width is
  // set to 45.
  const auto writeSize = [&](const QString& attribute, double v) {
    for (const RefusedSize& s : refusedSizes) {
      if (v == 0.0 && s.attribute == attribute) {
        e.setAttribute(attribute, wq::xml::xmlText(s.text));
        return;
      }
    }
    e.setAttribute(attribute, v);
  };
  writeSize(QStringLiteral("Width"), width);
  writeSize(QStringLiteral("Length"), length);
  writeSize(QStringLiteral("safe_width"), safeWidth);
  e.setAttribute(QStringLiteral("Name"), wq::xml::xmlText(name));
  wq::xml::writeFlags(e, QStringLiteral("flags"), flags.word());
  parent.appendChild(e);

  end0.write(doc, e, QStringLiteral("TCH_0"));
  end1.write(doc, e, QStringLiteral("TCH_1"));
  runwayProp.write(doc, e);
  profile.write(doc, e);

  // An empty but non-null prefix still selects side files; only a null prefix keeps everything
  // inline.
  const bool sideFiles = separate && !prefix.isNull();
  if (strip) {
    if (sideFiles) {
      QDomElement s = doc.createElement(QStringLiteral("Strip"));
      // Prefix "rw_" and base "09L_27R" give "rw_09L_27R_Strip.xml"; dir is joined without a
      // separator, so it must end in one.
      const QString file = prefix + base + QStringLiteral("_Strip.xml");
      s.setAttribute(QStringLiteral("filename"), wq::xml::xmlText(file));
      e.appendChild(s);
      // Failures are collected in ok, and the rest is still written.
      ok = strip->save(dir + file) && ok;
    } else {
      strip->writeXml(doc, e, QStringLiteral("Strip"));
    }
  }

  if (!lights.isEmpty()) {
    QDomElement l = doc.createElement(QStringLiteral("Lights"));
    e.appendChild(l);
    if (sideFiles) {
      const QString file = prefix + base + QStringLiteral("_Lights.xml");
      l.setAttribute(QStringLiteral("filename"), wq::xml::xmlText(file));
      // The side document's root is a "Lights" element, which read() looks up by tag.
      QDomDocument side(QStringLiteral("VESK"));
      QDomElement root = side.createElement(QStringLiteral("Lights"));
      side.appendChild(root);
      for (const Light* light : lights) light->write(side, root);
      ok = wq::xml::writeFileAtomically(dir + file, wq::toAscii(wq::xml::documentText(side, 4))) && ok;
    } else {
      for (const Light* light : lights) light->write(doc, l);
    }
  }
  return ok;
}

void Runway::read(const QDomNode& node, const QString& dir, wq::airport::ReadLog* log) {
  using namespace wq::xml;
  using wq::airport::readSideFile;
  const QDomElement e = node.toElement();
  name = through8Bit(e.attribute(QStringLiteral("Name")));
  // Cleared first so refusals from an earlier read do not carry over into this one.
  refusedSizes.clear();
  width = readSize(e, QStringLiteral("Width"), kMaxWidth, name, refusedSizes);
  safeWidth = readSize(e, QStringLiteral("safe_width"), kMaxWidth, name, refusedSizes);
  length = readSize(e, QStringLiteral("Length"), kMaxLength, name, refusedSizes);
  flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));

  end0.read(e.firstChildElement(QStringLiteral("TCH_0")));
  end1.read(e.firstChildElement(QStringLiteral("TCH_1")));
  runwayProp.read(e.firstChildElement(QStringLiteral("RunwayProp")));

  profile.read(e.firstChildElement(QStringLiteral("Profile")));
  profile.buildShape(width);
  if (profile.shape) {
    profile.shape->setFlags(0x8000, flags.test(0x8000));
    profile.shape->flags.remove(0x8000);
  }

  // The old strip is dropped; with no "Strip" element, strip stays null and draw() builds the
  // markings.
  delete strip;
  strip = nullptr;
  const QDomElement s = e.firstChildElement(QStringLiteral("Strip"));
  if (!s.isNull()) {
    if (!s.hasAttribute(QStringLiteral("filename"))) {
      strip = new Shape(static_cast<const QDomNode&>(s));
    } else {
      // Shape XML or a shapefile, as for the routes and objects.
      strip = new Shape;
      wq::airport::readShapeFile(*strip, dir, s.attribute(QStringLiteral("filename")), log);
    }
    // A strip that reads as empty (for example a side file that failed) is discarded.
    if (strip->isEmpty()) {
      delete strip;
      strip = nullptr;
    }
  }

  QDomElement lightsElement = e.firstChildElement(QStringLiteral("Lights"));
  // The side document lives outside the callback because lightsElement may point into it
  // afterwards. If the side file fails, lightsElement stays the runway's own element and only its
  // children are read; a side file without "Lights" gives a null element and no lights.
  QDomDocument side;
  if (lightsElement.hasAttribute(QStringLiteral("filename"))) {
    readSideFile(dir, lightsElement.attribute(QStringLiteral("filename")), {QStringLiteral("xml")}, log,
                 [&](const QByteArray& bytes) {
                   if (!parseDocument(side, bytes)) return false;
                   lightsElement = side.elementsByTagName(QStringLiteral("Lights")).item(0).toElement();
                   return true;
                 });
  }
  // Old lights and their group entries go even when no new lights follow.
  clearLights();
  forEachChildElement(lightsElement, [this](const QDomElement& l) {
    auto* light = new Light(l);
    lights.append(light);
    addLightToGroups(light);
  });
}

// ---- frame and ends ------------------------------------------------------------

void Runway::setFrame(const Transform& t) {
  m_frame = t;
  // Row0 may carry a z component; it is kept in d, but both ends' z are then replaced by their
  // geographic altitudes.
  Point3d d = t.Row0.normalized();
  if (d == Point3d()) {
    // No direction (coincident or missing ends): the x axis, so that the
    // frame stays invertible and nothing downstream divides by zero.
    d = Point3d(1, 0, 0);
    // Substituting the x axis into Row0 is tried first; if the frame still cannot be inverted, a
    // fresh frame along x at the same origin is built.
    m_frame.Row0 = d;
    bool ok = false;
    m_frame.inverse(&ok);
    if (!ok) m_frame = frameAlong(d, t.Row3);
  }
  end0.direction = d;
  end1.direction = -d;
  end0.localPosition = t.Row3;
  end0.localPosition.z = end0.geoPosition.Altitude;
  // Origin (100, 200), d (0, 1, 0) and length 3000 put end1 at (100, 3200).
  end1.localPosition = end0.localPosition + d * length;
  end1.localPosition.z = end1.geoPosition.Altitude;
}

void Runway::updateEnds(const Airport* airport) {
  if (!airport || !airport->isLoaded()) return;
  setFrame(m_frame);
  // Bit 64 keeps the ends' geographic positions as they are; only their local positions have just
  // been recomputed.
  if (flags.test(64)) return;
  end0.geoPosition = airport->localToGeo(end0.localPosition);
  end1.geoPosition = airport->localToGeo(end1.localPosition);
}

Transform Runway::frameOfEnds() const {
  Point3d v = end1.localPosition - end0.localPosition;
  v.z = 0.0;
  Point3d d = v.normalized();
  if (d == Point3d()) d = Point3d(1, 0, 0);  // coincident ends: the x axis
  return frameAlong(d, end0.localPosition);
}

void Runway::frameFromEnds() {
  Point3d v = end1.localPosition - end0.localPosition;
  v.z = 0.0;
  // end0 at (0, 0) and end1 at (300, 400) give length 500 and direction (0.6, 0.8).
  length = v.length();
  setFrame(frameOfEnds());
}

// ---- geometry ------------------------------------------------------------------

Point3d Runway::slopedAxis() const {
  // Length 3000 with a rise of 30 gives u of about (0.99995, 0, 0.01). A near-vertical or zero u
  // falls back to the x axis, because outline() divides by u.x.
  const Point3d u = Point3d(length, 0.0, end1.localPosition.z - end0.localPosition.z).normalized();
  return u.x > 1e-10 ? u : Point3d(1, 0, 0);
}

void Runway::bounds(Point3d& min, Point3d& max) const {
  Point3d lo, hi;
  profile.bounds(lo, hi);
  if (strip) strip->bounds(lo, hi, true);
  for (const Light* l : lights) extendBounds(l->position, lo, hi);
  // Every corner of the box: a turned runway's box is not that of two of them.
  for (int i = 0; i < 8; ++i) {
    const Point3d corner((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    // The box is collected in runway coordinates and its corners are mapped, so min and max end up
    // in the airport's local frame.
    extendBounds(m_frame.map(corner), min, max);
  }
  // The ends are already in local coordinates and are added as they are.
  extendBounds(end0.localPosition, min, max);
  extendBounds(end1.localPosition, min, max);
}

Spline Runway::outline(bool safeArea, bool world) const {
  Spline s(QStringLiteral("Spline"), false, -1, QColor(Qt::black), false, QColor(Qt::gray));
  s.name = name + QStringLiteral("_rect");
  s.lineColor = QColor(Qt::transparent);
  double h = width / 2;
  s.fillColor = QColor(0, 0, 100, 40);
  if (safeArea) {
    h = safeWidth / 2;
    s.fillColor = QColor(100, 100, 100, 40);
  }
  s.filled = true;
  s.closed = true;
  s.thickness = 0;

  Point3d a, b(length, 0.0, end1.localPosition.z - end0.localPosition.z);
  if (safeArea) {
    const Point3d u = slopedAxis();
    // Dividing by u.x makes each extension safeLength long horizontally: safeLength 60 with u.x
    // 0.99995 gives a at x -60.
    a = u * -(end0.safeLength / u.x);
    b = u * ((length + end1.safeLength) / u.x);
  }
  const Point3d side(0, h, 0);
  s.appendPoint(a + side);
  s.appendPoint(b + side);
  s.appendPoint(b - side);
  s.appendPoint(a - side);
  // The label bit is cleared so the outline itself shows no name.
  s.flags.assign(flags.value() & ~0x8000);
  // With world, the knots end up in airport local coordinates; otherwise they stay in runway
  // coordinates.
  if (world) s.transformKnots(m_frame);
  s.updateLength();
  return s;
}

Spline Runway::axisLine(bool withSafeLengths, bool world) const {
  Spline s(QStringLiteral("Spline"), false, -1, QColor(Qt::darkGreen), false, QColor(Qt::gray));
  const Point3d u = slopedAxis();
  // Here safeLength is measured along the sloped axis.
  if (withSafeLengths) s.appendPoint(u * -end0.safeLength);
  s.appendPoint(Point3d());
  s.appendPoint(u * length);
  if (withSafeLengths) s.appendPoint(u * (length + end1.safeLength));
  if (world) s.transformKnots(m_frame);
  s.updateLength();
  return s;
}

bool Runway::heightAt(Point3d& p) const {
  Transform m = m_frame;
  m.Row3.z = 0.0;
  bool ok = false;
  // The frame's height is dropped so that q.z keeps p's incoming z, which then serves as the
  // ground height.
  const Transform inv = m.inverse(&ok);
  if (!ok) return false;
  Point3d q = inv.map(p);
  const double a = std::fabs(q.y);
  const double hs = safeWidth / 2;
  // Points farther from the axis than half the safe width are outside the runway; the profile is
  // asked first.
  if (a > hs) return false;
  const double hw = width / 2;
  if (profile.heightAt(q, hw, hs)) {
    p.z = q.z;
    return true;
  }
  const double z0 = end0.localPosition.z, z1 = end1.localPosition.z;
  const double s0 = end0.safeLength, s1 = end1.safeLength;
  // Inside the runway, the height runs linearly from end to end and blends to the ground between
  // hw and hs; q.x exactly at 0 or at length falls to the tests below and, without a safe length
  // there, to false.
  if (0 < q.x && q.x < length) {
    p.z = z0 + (q.x / length) * (z1 - z0);
    if (a > hw) p.z = p.z + ((a - hw) / (hs - hw)) * (q.z - p.z);
    return true;
  }
  if (-s0 < q.x && q.x < 0) {
    // z0 10, ground 4, s0 60 and q.x -30 give 10 + 0.5 * (4 - 10) = 7.
    p.z = z0 + (q.x / -s0) * (q.z - z0);
    return true;
  }
  if (length < q.x && q.x < length + s1) {
    p.z = z1 + ((q.x - length) / s1) * (q.z - z1);
    return true;
  }
  return false;
}

void Runway::setProfileFromShape(const Shape& shape) {
  Shape k(shape);
  k.recentre(true, true, true);
  Transform f = m_frame;
  f.Row3.z = 0.0;
  profile.clear();
  k.setTransform(false, f);
  // One spline makes a flat picket (no section) at each knot, with the knot's height; several
  // splines each become a picket with that spline as its section. The pickets are appended in
  // shape order.
  if (k.size() == 1) {
    Spline* s = k.first();
    s->setTransform(Transform());
    for (const Knot* knot : s->knots) profile.addPicket(Picket(knot->point));
  } else {
    for (const Spline* s : k) profile.addPicket(Picket(*s));
  }
  profile.buildShape(width);
}

// ---- marking shape and drawing -------------------------------------------------

Shape* Runway::buildMarkingShape() const {
  // The caller owns the new shape: the safe area first, then the runway rectangle over it, then
  // the strip markings and both designations.
  auto* s = new Shape;
  const Spline safe = outline(true, false);
  const Spline rect = outline(false, false);
  s->addSplineCopy(&safe);
  s->addSplineCopy(&rect);
  runwayProp.buildStrip(s, length, width);
  end0.buildDesignation(*s, m_frame, kGlyphFolder);
  end1.buildDesignation(*s, m_frame, kGlyphFolder);
  s->flags = flags;
  s->name = name + QStringLiteral("_shape");
  return s;
}

void Runway::rebuildShapes(const QString& folder) {
  delete strip;
  // The new strip holds the markings and the safe area but not the runway rectangle, and carries
  // bit 64.
  strip = new Shape;
  runwayProp.buildStrip(strip, length, width);
  const Spline safe = outline(true, false);
  strip->addSplineCopy(&safe);
  strip->setFlags(64, true);
  end0.buildDesignation(*strip, m_frame, folder);
  end1.buildDesignation(*strip, m_frame, folder);
}

void Runway::draw(QPainter* painter) {
  if (flags.test(4 | 32)) return;
  painter->save();
  // The runway frame is composed with the painter's, and save/restore puts the painter back
  // afterwards.
  painter->setTransform(m_frame.toQTransform(), true);
  if (strip) {
    outline(true, false).draw(painter);
    outline(false, false).draw(painter);
  } else {
    // With no strip, the full marking shape is built once and kept in strip, which is why draw is
    // not const.
    strip = buildMarkingShape();
  }
  strip->draw(painter);
  for (const Light* l : lights) l->draw(painter);
  drawLabel(painter, name, 18, flags.value());
  painter->restore();
}

// ---- lights ----------------------------------------------------------------------

void Runway::addLightToGroups(Light* light) {
  if (light) lightGroups.addToGroups(light);
}

bool Runway::takeLight(Light* light) {
  // The light leaves the groups even when it is not in the list. A light that is found passes to
  // the caller, with the runway frame folded into its transform so that it keeps its place in
  // local coordinates.
  lightGroups.removeLight(light);
  const int i = lights.indexOf(light);
  if (i < 0) return false;
  lights.removeAt(i);
  light->setTransform(light->transform() * m_frame);
  return true;
}

bool Runway::deleteLight(Light* light) {
  // Only a light in this runway's list is ungrouped and deleted; for any other, false is returned
  // and nothing changes.
  const int i = lights.indexOf(light);
  if (i < 0) return false;
  lightGroups.removeLight(light);
  lights.removeAt(i);
  delete light;
  return true;
}

void Runway::clearLights() {
  // The groups are emptied before the lights are deleted, so no group is left holding a freed
  // light.
  lightGroups.clearChildren();
  qDeleteAll(lights);
  lights.clear();
}

void Runway::clear() {
  delete strip;
  strip = nullptr;
  lightGroups.clearChildren();
  clearLights();
}
