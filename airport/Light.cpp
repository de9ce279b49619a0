/*
 * Gives the light records their file forms and drawing. Light elements are read from and written
 * to either a DOM or a streaming document through one pair of templates. LightType records are
 * turned into the key lines of the light-type file, reusing the numbers a colour was read with
 * while the colour is unchanged. LightGroupNode builds a tree of switching groups, each holding
 * type-name nodes, over lights and types that it does not own, and binds shared types to its nodes
 * and their lights.
 */
#include "airport/Light.h"

#include <QDomDocument>
#include <QDomElement>
#include <QLocale>
#include <QPainter>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <utility>

#include "airport/AirportXml.h"
#include "spline/PlainTree.h"
#include "spline/SplineDraw.h"
#include "spline/SplineXml.h"
#include "spline/StreamDoc.h"
#include "spline/Text8.h"

namespace {

// Reals as the light-type file writes them: the fewest digits that read
// back as the same double, "." whatever the locale, in exponent notation
// only below 1e-4 or from 1e6 up.
QString fileNumber(double v) {
  // Zero counts as plain. For example, 0.00005 is written in 'e' notation, while 0.1 and 123456
  // are written in 'f' with the fewest digits that read back.
  const double a = std::fabs(v);
  const bool plain = a == 0.0 || (a >= 1e-4 && a < 1e6);
  return QString::number(v, plain ? 'f' : 'e', QLocale::FloatingPointShortest);
}

// A colour line's numbers: the ones it was read with while the colour is
// still theirs; else the colour's components, whose 16 bits six digits
// give back.
QString colourText(const QColor& c, const ColourNumbers& read, bool transparentAsNone) {
  // Read numbers win only while they still map to the colour. An edit to the colour falls through
  // to its own components.
  if (read.given && LightType::colourOf(read.rgb) == c)
    return fileNumber(read.rgb[0]) + ' ' + fileNumber(read.rgb[1]) + ' ' + fileNumber(read.rgb[2]);
  // Only back and round ask for this. A transparent front therefore writes its components, "0 0
  // 0".
  if (transparentAsNone && c.isValid() && c.alpha() == 0 && c.red() == 0 && c.green() == 0 && c.blue() == 0)
    return QStringLiteral("-1 -1 -1");
  // An invalid colour with no numbers read for it is written as black.
  if (!c.isValid()) return QStringLiteral("0 0 0");
  const auto component = [](double v) { return QString::number(v, 'g', 6); };
  return component(c.redF()) + ' ' + component(c.greenF()) + ' ' + component(c.blueF());
}

// The element, written to a DOM or a streaming document.
template <class Doc, class Parent>
void writeLight(const Light& l, Doc& doc, Parent& parent) {
  if (l.flags.test(4)) return;
  auto e = doc.createElement(QStringLiteral("Light"));
  e.setAttribute(QStringLiteral("type"), wq::xml::xmlText(l.type));
  e.setAttribute(QStringLiteral("name"), wq::xml::xmlText(l.name));
  e.setAttribute(QStringLiteral("on_off_group"), wq::xml::xmlText(l.on_off_group));
  wq::xml::writeFlags(e, QStringLiteral("flags"), l.flags.word());
  e.setAttribute(QStringLiteral("size"), l.size);
  e.appendChild(createPointElement(doc, l.position, QStringLiteral("position")));
  e.appendChild(createPointElement(doc, l.heading, QStringLiteral("heading")));
  parent.appendChild(e);
}

// The element, read from a DOM node or a node of the plain tree.
template <class Node>
void readLight(Light& l, const Node& node) {
  const auto e = node.toElement();
  l.lightType = nullptr;
  l.type = wq::xml::through8Bit(e.attribute(QStringLiteral("type")));
  l.name = wq::xml::through8Bit(e.attribute(QStringLiteral("name")));
  l.on_off_group = wq::xml::through8Bit(e.attribute(QStringLiteral("on_off_group")));
  l.size = wq::xml::readDouble(e, QStringLiteral("size"));
  l.flags.set(static_cast<int>(wq::xml::readFlags(e, QStringLiteral("flags"))));
  l.flags.remove(16);
  l.position = readPointElement(e.firstChildElement(QStringLiteral("position")));
  l.heading = readPointElement(e.firstChildElement(QStringLiteral("heading")));
}

}  // namespace

// ---- LightType -------------------------------------------------------------

LightType::LightType(const QString& typeName) : name(typeName) { reset(); }

// The colour numbers are cleared too, so numbers from an earlier read cannot be written back over
// a reset colour.
void LightType::reset() {
  front = back = round = QColor(Qt::black);
  angle = 0.0;
  runway = false;
  ill_dist = ill_base = 0.0;
  spot = flare = false;
  flare_size = 0.0;
  taxiway = false;
  group = -1;
  rotation = false;
  // nightonly is the only flag whose default is on.
  nightonly = true;
  blink = false;
  blinkPeriod = 0.0;
  frontNumbers = backNumbers = roundNumbers = ColourNumbers();
}

QColor LightType::colourOf(const double rgb[3]) {
  // Only the exact triple -1 -1 -1 means none. A mix such as -1 0 0 fails the range test below and
  // gives an invalid colour.
  if (rgb[0] == -1 && rgb[1] == -1 && rgb[2] == -1) return QColor(Qt::transparent);
  for (int i = 0; i < 3; ++i)
    if (!(rgb[i] >= 0 && rgb[i] <= 1)) return QColor();
  return QColor::fromRgbF(rgb[0], rgb[1], rgb[2], 1.0);
}

const char* LightType::keyWord(Key key) {
  // The order of the entries must match the Key enumeration, since the key is used as the index.
  static const char* const words[KeyCount] = {"front", "back", "round", "angle", "ill_dist", "ill_base", "flare_size",
                                              "runway", "taxiway", "spot", "flare", "rotation", "nightonly", "blink",
                                              "group"};
  return key >= 0 && key < KeyCount ? words[key] : "";
}

QString LightType::keyLine(Key key) const {
  const auto flag = [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); };
  QString value;
  switch (key) {
    case Front: value = colourText(front, frontNumbers, false); break;
    case Back: value = colourText(back, backNumbers, true); break;
    case Round: value = colourText(round, roundNumbers, true); break;
    case Angle: value = fileNumber(angle); break;
    case IllDist: value = fileNumber(ill_dist); break;
    case IllBase: value = fileNumber(ill_base); break;
    case FlareSize: value = fileNumber(flare_size); break;
    case Runway: value = flag(runway); break;
    case Taxiway: value = flag(taxiway); break;
    case Spot: value = flag(spot); break;
    case Flare: value = flag(flare); break;
    case Rotation: value = flag(rotation); break;
    case NightOnly: value = flag(nightonly); break;
    // The period follows the flag on the same line, as in "blink = yes 0.5".
    case Blink: value = flag(blink) + QLatin1Char(' ') + fileNumber(blinkPeriod); break;
    case Group: value = QString::number(group); break;
    // KeyCount gives an empty string, with no key word or " = ".
    case KeyCount: return QString();
  }
  return QLatin1String(keyWord(key)) + QStringLiteral(" = ") + value;
}

void LightType::write(QTextStream& s) const {
  s << name << " {\n";
  // Values the reader keeps are written whatever their sign or flag: a
  // save must not drop what the file said.
  const std::pair<Key, bool> lines[] = {
      {Front, true},          {Back, true},        {Round, true},         {Angle, true},
      {Runway, runway},       {IllDist, ill_dist != 0}, {IllBase, ill_base != 0}, {Spot, spot},
      {Flare, flare},         {FlareSize, flare || flare_size != 0},       {Taxiway, taxiway},
      {Group, group != -1},   {Rotation, rotation}, {NightOnly, !nightonly}, {Blink, blink || blinkPeriod != 0}};
  for (const auto& line : lines)
    if (line.second) s << keyLine(line.first) << '\n';
  s << "\t}\n";
}

// ---- Light -------------------------------------------------------------------

Light::Light(const QDomNode& node) { read(node); }

Light::Light(const wq::xml::PlainNode& node) { read(node); }

Light::Light(const Point3d& p1, const Point3d& p2, const Point3d& p3, const QString& typeName,
             const QString& onOffGroup, double lightSize)
    : type(typeName), on_off_group(onOffGroup), size(lightSize) {
  // Each k is the absolute dot product of the two edges at one corner, so the smallest k marks the
  // corner nearest a right angle. For example, p1 (0,0,0), p2 (2,0,0) and p3 (0,1,0) give k1 0, k2
  // 4 and k3 1, so the light stands at p1 and faces p2, since d12 = 2 > d13 = 1, along (1,0,0).
  const double k1 = std::fabs((p2 - p1).dot(p3 - p1));
  const double k2 = std::fabs((p1 - p2).dot(p3 - p2));
  const double k3 = std::fabs((p1 - p3).dot(p2 - p3));
  const double d12 = (p2 - p1).length();
  const double d13 = (p3 - p1).length();
  const double d23 = (p2 - p3).length();
  if (k2 > k1 && k3 > k1) {
    position = p1;
    heading = ((d12 > d13 ? p2 : p3) - p1).normalized();
  } else if (k2 < k1 && k3 > k2) {
    position = p2;
    heading = ((d12 > d23 ? p1 : p3) - p2).normalized();
  } else {
    position = p3;
    heading = ((d13 > d23 ? p1 : p2) - p3).normalized();
  }
}

void Light::write(QDomDocument& doc, QDomNode& parent) const { writeLight(*this, doc, parent); }

void Light::write(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) const { writeLight(*this, doc, parent); }

void Light::read(const QDomNode& node) { readLight(*this, node); }

void Light::read(const wq::xml::PlainNode& node) { readLight(*this, node); }

Transform Light::transform() const {
  const Point3d h = heading.normalized();
  Point3d across = Point3d(0, 0, 1).cross(h);
  // The component of h across the z axis has length below .001 only when the heading is almost
  // vertical; then the cross product is taken with x instead.
  if (across.length() < .001) across = Point3d(1, 0, 0).cross(h);
  across = across.normalized();
  return Transform(h, across, across.cross(h).normalized(), position);
}

void Light::setTransform(const Transform& frame) {
  position = frame.Row3;
  // Row0 is taken as it stands; transform() normalizes it again.
  heading = frame.Row0;
}

QColor Light::typeColor() const { return lightType ? lightType->front : QColor(Qt::black); }

void Light::draw(QPainter* painter, bool keepPainterTransform) const {
  if (flags.test(4 | 32)) return;
  painter->save();
  // The light's frame is combined with the painter's transform, not set in place of it.
  if (!keepPainterTransform) painter->setTransform(transform().toQTransform(), true);

  double r = size;
  if (size < 0) {
    // With a negative size the radius is |size| divided by the painter's x scale, which keeps it
    // |size| device units at scale 1 and above. For example, size -4 at scale 2 gives r = 2. Below
    // 1 the divisor becomes exp(s), which lies between 1 and e: at scale 0.5, r ≈ 4 / 1.65 ≈ 2.43.
    double s = Transform(painter->transform()).axisScales().x;
    // A degenerate painter (scale 0, or not a number) draws at unit scale
    // instead of dividing by zero.
    if (!(s > 0) || !std::isfinite(s))
      s = 1.0;
    else if (s < 1)
      s = std::exp(s);
    r = std::fabs(size / s);
  }

  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(Qt::NoPen);
  const QColor c = typeColor();
  if (flags.test(8)) {
    // Highlighting mixes the type's colour halfway towards red.
    painter->setBrush(lerpColor(c, QColor(Qt::red), 0.5));
  } else if (flags.test(64)) {
    painter->setBrush(QColor(Qt::darkGray));
  } else {
    // Solid out to half the radius, then fading to transparent at the rim.
    QRadialGradient g(QPointF(0, 0), r);
    g.setColorAt(0.0, c);
    g.setColorAt(0.5, c);
    g.setColorAt(1.0, QColor(Qt::transparent));
    painter->setBrush(g);
  }
  painter->drawEllipse(QPointF(0, 0), r, r);
  drawLabel(painter, name, 12, flags.value());
  // Undoes the transform, pen, brush and render hint set here, so the label drawn above also used
  // the light's frame.
  painter->restore();
}

// ---- LightGroupNode ----------------------------------------------------------

LightGroupNode::~LightGroupNode() { clearChildren(); }

void LightGroupNode::clearChildren() {
  // Each deleted child deletes its own children in its destructor. Clearing the map keeps no
  // dangling pointers.
  qDeleteAll(children);
  children.clear();
}

void LightGroupNode::setType(LightType* type) {
  lightType = type;
  // Only this node's own lights are bound; child nodes keep their types.
  for (Light* l : lights) l->lightType = type;
}

void LightGroupNode::bindType(LightType* type) {
  // A null type leaves the tree unchanged.
  if (!type) return;
  const auto it = children.constFind(type->name);
  // The lookup looks at direct children only, while the recursion below reaches every node. A
  // switching group whose name equals the type's name is therefore bound as well.
  if (it != children.constEnd()) it.value()->setType(type);
  for (LightGroupNode* child : children) child->bindType(type);
}

void LightGroupNode::resetTypes() {
  // The record is shared, so the reset shows in every light bound to it.
  if (lightType) lightType->reset();
  for (LightGroupNode* child : children) child->resetTypes();
}

void LightGroupNode::collectTypes(QMap<QString, LightType*>& types) const {
  if (lightType) types.insert(lightType->name, lightType);
  for (const LightGroupNode* child : children) child->collectTypes(types);
}

void LightGroupNode::removeLight(const Light* light) {
  // The list holds non-const pointers, hence the cast. Only the first occurrence in each list is
  // removed.
  const int i = lights.indexOf(const_cast<Light*>(light));
  if (i >= 0) lights.removeAt(i);
  for (LightGroupNode* child : children) child->removeLight(light);
}

QColor LightGroupNode::typeColor() const { return lightType ? lightType->front : QColor(); }

void LightGroupNode::addToGroups(Light* light) {
  // The map's operator[] enters a null pointer for a new group, which is filled just below; the
  // root's own light list is left as it was.
  LightGroupNode*& group = children[light->on_off_group];
  if (!group) group = new LightGroupNode;
  group->lights.append(light);
  LightGroupNode*& typeNode = group->children[light->type];
  if (!typeNode) {
    typeNode = new LightGroupNode;
    // The light's type may still be null; a later bindType() fills it in by name.
    typeNode->setType(light->lightType);
  }
  typeNode->lights.append(light);
}
