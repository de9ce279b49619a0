/*
 * Builds and queries a runway's longitudinal profile: pickets read from and written to "Profile",
 * "Picket" and "Pk_point" elements, or generated along a straight slope, each picket owning an
 * optional cross-section spline. Profile owns its pickets and its shape; read() sorts the pickets
 * by distance, and heightAt relies on that order to find the two pickets around a point.
 * buildShape stands every section across the runway with acrossAxis and adds the height line.
 * heightAt interpolates linearly between two neighbouring pickets, each of which blends its
 * section into the ground with rampHeight.
 */
#include "airport/Profile.h"

#include <QColor>
#include <QDomDocument>
#include <QDomElement>

#include <algorithm>
#include <cmath>

#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/XmlChildren.h"

namespace {

// A spline as the profile makes them from scratch.
Spline* newSpline(const QColor& line) {
  auto* s = new Spline(QStringLiteral("Spline"), false, -1, QColor(Qt::black), false, QColor(Qt::gray));
  s->lineColor = line;
  return s;
}

// The point goes into all three positions of the knot, and the knot is a corner, so a section made
// of these knots is a plain polyline.
Knot cornerAt(const Point3d& p) { return Knot(p, p, p, KnotType::Corner); }

// Stands a section across the runway: its x becomes the runway's -y.
Transform acrossAxis() {
  Transform r;
  // A section point at x = +5 (5 m to the right of the axis) lands on runway y = -5, which is to
  // the right because runway y points left.
  r.rotateZ(-M_PI / 2, true);
  return r;
}

}  // namespace

// ---- heights -----------------------------------------------------------------

void rampHeight(double h0, double& height, double dist, double edge, double far) {
  // With h0 10, an incoming height of 4, edge 20 and far 40: dist 10 gives 10, dist 30 gives 10 +
  // 0.5 * (4 - 10) = 7, and dist 50 leaves 4; dist exactly at edge takes the blend branch and
  // still gives h0.
  if (dist < edge) {
    height = h0;
  } else if (dist > far) {
    return;
  } else if (far == edge) {
    // The blend band has no width: the point lies on the edge itself.
    height = h0;
  } else {
    height = h0 + ((dist - edge) / (far - edge)) * (height - h0);
  }
}

bool picketLessThan(const Picket* a, const Picket* b) { return a->position.x < b->position.x; }

// ---- Picket --------------------------------------------------------------------

Picket::Picket(const Point3d& point) : position(point) {}

Picket::Picket(const Spline& spline) : section(new Spline(spline)), name(spline.name) {
  position = section->transform().Row3;
  Transform down = section->transform();
  down.Row3.z = 0.0;
  section->setTransform(down);
}

Picket::Picket(const QDomNode& node) { read(node); }

Picket::Picket(const Picket& o)
    : section(o.section ? new Spline(*o.section) : nullptr), position(o.position), name(o.name) {}

Picket::~Picket() { delete section; }

void Picket::read(const QDomNode& node) {
  const QDomElement e = node.toElement();
  position.x = wq::xml::readDouble(e, QStringLiteral("d"));
  position.z = wq::xml::readDouble(e, QStringLiteral("h"));
  name = e.attribute(QStringLiteral("name"));
  // Without child elements the current section is kept; a picket built from a node then has none.
  if (e.firstChildElement().isNull()) return;
  clearSection();
  section = newSpline(QColor(Qt::darkGray));
  section->name = name;
  // Every child element is read as a point, whatever its tag, and the knots are then sorted so
  // that the first and last knots are the section's outer edges.
  wq::xml::forEachChildElement(e, [this](const QDomElement& p) {
    addPoint(wq::xml::readDouble(p, QStringLiteral("d")), wq::xml::readDouble(p, QStringLiteral("h")));
  });
  sortKnots(*section, 0);
  section->lengthValid = false;  // the parameters follow the sorted order when next used
}

void Picket::write(QDomDocument& doc, QDomNode& parent) const {
  if (flags.test(4)) return;
  QDomElement e = doc.createElement(QStringLiteral("Picket"));
  e.setAttribute(QStringLiteral("d"), position.x);
  e.setAttribute(QStringLiteral("h"), position.z);
  if (!name.isEmpty()) e.setAttribute(QStringLiteral("name"), wq::xml::xmlText(name));
  if (section) {
    // Only each knot's x and z are written: its y, its handles and the section's frame are not
    // kept in the file.
    for (const Knot* k : section->knots) {
      QDomElement p = doc.createElement(QStringLiteral("Pk_point"));
      p.setAttribute(QStringLiteral("d"), k->point.x);
      p.setAttribute(QStringLiteral("h"), k->point.z);
      e.appendChild(p);
    }
  }
  parent.appendChild(e);
}

void Picket::addPoint(double d, double h) {
  if (!section) section = newSpline(QColor(Qt::gray));
  section->appendKnot(cornerAt(Point3d(d, 0.0, h)));
  section->lengthValid = false;
}

bool Picket::point(int i, double& d, double& h) const {
  const Knot* k = knot(i);
  if (!k) return false;
  d = k->point.x;
  h = k->point.z;
  return true;
}

Knot* Picket::knot(int i) const { return section ? section->knot(i) : nullptr; }

void Picket::clearSection() {
  delete section;
  section = nullptr;
}

void Picket::bounds(Point3d& min, Point3d& max) const {
  extendBounds(position, min, max);
  if (!section) return;
  Point3d lo, hi;
  section->bounds(lo, hi, false, true);
  Transform t = acrossAxis();
  t.Row3 = Point3d(position.x, position.y, 0.0);
  extendBounds(t.map(lo), min, max);
  extendBounds(t.map(hi), min, max);
}

void Picket::heightAt(double& height, double across, double hw, double hs) const {
  if (!section || section->count() == 0) {
    rampHeight(position.z, height, std::fabs(across), hw, hs);
    return;
  }
  const Point3d k0 = section->firstPoint();
  const Point3d kn = section->lastPoint();
  // A zero span with the point elsewhere gives an infinite t, which lands in one of the two ramps
  // below.
  const double span = kn.x - k0.x;
  if (span == 0.0 && across == k0.x) {
    // One abscissa only, and the point on it: the knot's own height.
    height = k0.z;
    return;
  }
  // With knots at x -20 and 20 and across 10, t is 0.75; beyond the last knot (at x 20, height 5,
  // hs 30), across 25 blends halfway from 5 to the ground height.
  const double t = (across - k0.x) / span;
  if (t < 0)
    rampHeight(k0.z, height, std::fabs(across), std::fabs(k0.x), hs);
  else if (t > 1)
    rampHeight(kn.z, height, std::fabs(across), std::fabs(kn.x), hs);
  else
    height = section->pointAt(t).z;
}

// ---- Profile -------------------------------------------------------------------

Profile::Profile() = default;

Profile::Profile(const QDomNode& node) { read(node); }

Profile::Profile(double spacing, double width, double length, double z0, double z1) : step(spacing) {
  // A step that is not positive (or NaN) or an infinite length would never end the loop below, so
  // no pickets are made at all.
  if (!(step > 0) || !std::isfinite(length)) return;
  // Pickets are spaced by step along the slope, not horizontally: for length 3000 rising from 0 to
  // 30, the picket at s 1000 sits at x about 999.95 and z about 10, and the last one falls just
  // short of x 3000.
  const Point3d u = Point3d(length, 0.0, z1 - z0).normalized();
  for (int i = 0;; ++i) {
    const double s = i * step;
    if (!(s <= length)) break;
    Point3d p = u * s;
    p.z += z0;
    auto* pk = new Picket(p);
    for (double d : {-width / 2, 0.0, width / 2}) pk->addPoint(d, p.z);
    pickets.append(pk);
  }
  buildShape(width);
}

Profile::Profile(const Profile& other) { assign(other); }

Profile& Profile::operator=(const Profile& other) {
  if (this != &other) assign(other);
  return *this;
}

Profile::~Profile() { clear(); }

void Profile::assign(const Profile& other) {
  if (this == &other) return;
  // Flags are not copied; the old shape and pickets are freed before the deep copies are made.
  clear();
  if (other.shape) shape = new Shape(*other.shape);
  step = other.step;
  for (const Picket* p : other.pickets) pickets.append(new Picket(*p));
}

void Profile::clear() {
  delete shape;
  shape = nullptr;
  qDeleteAll(pickets);
  pickets.clear();
}

void Profile::read(const QDomNode& node) {
  if (node.isNull()) return;
  // The old shape is kept here; Runway::read rebuilds it with buildShape right after reading.
  qDeleteAll(pickets);
  pickets.clear();
  wq::xml::forEachChildElement(node, [this](const QDomElement& e) { pickets.append(new Picket(e)); });
  // heightAt needs pickets in ascending distance; addPicket appends without sorting.
  std::sort(pickets.begin(), pickets.end(), picketLessThan);
}

void Profile::write(QDomDocument& doc, QDomNode& parent) const {
  // A profile without pickets writes no element at all.
  if (flags.test(4) || pickets.isEmpty()) return;
  QDomElement e = doc.createElement(QStringLiteral("Profile"));
  for (const Picket* p : pickets) p->write(doc, e);
  parent.appendChild(e);
}

void Profile::addPicket(const Picket& picket) { pickets.append(new Picket(picket)); }

void Profile::buildShape(double width) {
  delete shape;
  shape = new Shape;
  // Three pickets give the name "Profile|3pickets".
  shape->name = QStringLiteral("Profile|%1pickets").arg(pickets.size());
  for (int i = 0; i < pickets.size(); ++i) {
    const Picket* pk = pickets.at(i);
    Transform t = acrossAxis();
    // Each section stands on the ground (z 0) at its picket's distance, so its knots' z values are
    // the heights.
    t.Row3 = Point3d(pk->position.x, pk->position.y, 0.0);
    Spline* s = nullptr;
    if (pk->section) {
      s = new Spline(*pk->section);
    } else {
      s = newSpline(QColor(Qt::darkGray));
      // A picket without a section gets a flat three-knot line at its own height across the given
      // width.
      for (double d : {-width / 2, 0.0, width / 2}) s->appendKnot(cornerAt(Point3d(d, 0.0, pk->position.z)));
    }
    s->thickness = -1;
    // The third picket at x 150 with height 12.5 is named "2:150|12.5".
    s->name = QStringLiteral("%1:%2|%3").arg(i).arg(pk->position.x).arg(pk->position.z);
    s->assignTransform(t);
    shape->addSpline(s);
    if (s->shape() != shape) delete s;  // a section of fewer than two knots
  }
  Spline* line = heightLine();
  line->name = QString();
  // The height line is copied in only when there are pickets; the temporary is freed either way.
  if (line->count() > 0) shape->addSplineCopy(line);
  delete line;
  // An empty shape is dropped, so shape may be null after this call; otherwise length() is called
  // on the finished shape.
  if (shape->isEmpty()) {
    delete shape;
    shape = nullptr;
  } else {
    shape->length();
  }
}

// The caller owns the returned spline: one point per picket at its (x, y, z) position.
Spline* Profile::heightLine() const {
  Spline* s = newSpline(QColor(Qt::green));
  s->thickness = -1;
  for (const Picket* p : pickets) s->appendPoint(p->position);
  return s;
}

Spline* Profile::contour(double width) const {
  const double h = width / 2;
  const Transform r = acrossAxis();
  Spline a(QStringLiteral("Spline"), false, -1, QColor(Qt::blue), false, QColor(Qt::gray));
  Spline b(QStringLiteral("Spline"), false, -1, QColor(Qt::blue), false, QColor(Qt::gray));
  for (const Picket* p : pickets) {
    Spline s;
    if (p->section) {
      s = *p->section;
    } else {
      for (double d : {-h, 0.0, h}) s.appendPoint(Point3d(d, 0.0, p->position.z));
    }
    if (s.count() == 0) continue;  // a section without knots has no edge
    s.transform().Row3 = p->position;
    s.transform().Row3.z = 0.0;
    s.transformKnots(r);
    s.setTransform(Transform());
    // Each section is turned across the axis and placed at its picket on the ground; its first
    // knot adds to one edge and its last knot to the other.
    a.appendPoint(s.firstPoint());
    b.appendPoint(s.lastPoint());
  }
  // The second edge is reversed and appended, so the outline runs up one side and back down the
  // other before being closed; the new spline is the caller's.
  b.reverse();
  a.appendKnots(b, 0);
  a.setClosed(true);
  a.filled = true;
  a.thickness = -1;
  return new Spline(a);
}

// Returns the number of pickets; with none, the box is left as it was.
int Profile::bounds(Point3d& min, Point3d& max) const {
  for (const Picket* p : pickets) p->bounds(min, max);
  return pickets.size();
}

bool Profile::heightAt(Point3d& q, double hw, double hs) const {
  int i = 0;
  while (i < pickets.size() && !(pickets.at(i)->position.x > q.x)) ++i;
  if (i == pickets.size() || i == 0) return false;
  const Picket* lo = pickets.at(i - 1);
  const Picket* hi = pickets.at(i);
  double hLo = q.z, hHi = q.z;
  // Runway y points left while a section's x points right, hence -q.y; both pickets start from q.z
  // as the ground height.
  lo->heightAt(hLo, -q.y, hw, hs);
  hi->heightAt(hHi, -q.y, hw, hs);
  // Pickets at 0 and 100 with heights 10 and 20 give 12.5 at q.x 25.
  q.z = hLo + ((q.x - lo->position.x) / (hi->position.x - lo->position.x)) * (hHi - hLo);
  return true;
}
