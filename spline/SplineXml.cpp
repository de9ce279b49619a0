// XML form of points, transforms, knots and splines.  Every writer appends to
// the node its caller gives; every reader merges what it finds into an
// existing object and never fails: unknown elements are ignored, absent or
// unparsable numbers read as 0.
#include "spline/SplineXml.h"

#include <QLocale>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <cmath>

#include "spline/Knot.h"
#include "spline/Spline.h"
#include "spline/Transform.h"

namespace wq {
namespace xml {

namespace {

enum class NumberState { Missing, Finite, NonFinite };

// Beyond this magnitude the squares that every length and distance takes
// overflow: such a number is no more usable than an infinite one.
constexpr double kMaxMagnitude = 1e150;

// QString::toDouble accepts "nan" and "inf" and reports an overflow such as
// "1e999" as a failure with an infinite value; both count as non-finite.
NumberState parseDouble(const QDomElement& e, const QString& name, double& value) {
  value = 0.0;
  if (!e.hasAttribute(name)) return NumberState::Missing;
  bool ok = false;
  const double v = e.attribute(name).toDouble(&ok);
  if (!std::isfinite(v) || std::fabs(v) > kMaxMagnitude) return NumberState::NonFinite;
  if (ok) value = v;
  return NumberState::Finite;
}

}  // namespace

double readDouble(const QDomElement& e, const QString& name) {
  double v;
  return parseDouble(e, name, v) == NumberState::Finite ? v : 0.0;
}

int readInt(const QDomElement& e, const QString& name) { return e.attribute(name).toInt(nullptr, 10); }

bool readBool(const QDomElement& e, const QString& name) { return readInt(e, name) != 0; }

std::uint32_t readFlags(const QDomElement& e, const QString& name) {
  return e.attribute(name).toUInt(nullptr, 10);
}

void writeFlags(QDomElement& e, const QString& name, std::uint32_t bits) {
  e.setAttribute(name, QString::number(bits));
}

QString numberText(double v) {
  // QString::number is independent of the locale; 'f' and 'g' with the
  // shortest precision both give the fewest digits that read back exactly.
  const double a = std::fabs(v);
  const bool plain = a == 0.0 || (a >= 1e-4 && a < 1e17);
  return QString::number(v, plain ? 'f' : 'g', QLocale::FloatingPointShortest);
}

void writeDouble(QDomElement& e, const QString& name, double v) { e.setAttribute(name, numberText(v)); }

QString xmlText(const QString& text) {
  QString out = text;
  const int n = out.size();
  for (int i = 0; i < n; ++i) {
    const ushort c = out.at(i).unicode();
    bool ok;
    if (QChar::isHighSurrogate(c)) {
      ok = i + 1 < n && QChar::isLowSurrogate(out.at(i + 1).unicode());
      if (ok) {
        ++i;
        continue;
      }
    } else if (QChar::isLowSurrogate(c)) {
      ok = false;
    } else {
      ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
    }
    if (!ok) out[i] = QChar(QChar::ReplacementCharacter);
  }
  return out;
}

bool parseDocument(QDomDocument& doc, const QByteArray& bytes, bool namespaceProcessing) {
  // The stream reader keeps no stack of its own per level.  Where it stops on
  // an error of another kind, the DOM parser gives its own verdict.
  QXmlStreamReader reader(bytes);
  reader.setNamespaceProcessing(false);
  int depth = 0;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType t = reader.readNext();
    if (t == QXmlStreamReader::StartElement && ++depth > kMaxXmlDepth) return false;
    if (t == QXmlStreamReader::EndElement) --depth;
  }
  return doc.setContent(bytes, namespaceProcessing);
}

bool writeFileAtomically(const QString& fileName, const QByteArray& bytes) {
  QSaveFile file(fileName);
  // Unbuffered, so that a short write (file size limit, full disk) shows in
  // the count written instead of vanishing in a later flush.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool hasFiniteCoordinates(const QDomElement& e) {
  double v;
  for (const char* name : {"x", "y", "z"})
    if (parseDouble(e, QString::fromLatin1(name), v) == NumberState::NonFinite) return false;
  return true;
}

namespace {

// All three coordinates present and finite.
bool readCompletePoint(const QDomNode& node, Point3d& p) {
  const QDomElement e = node.toElement();
  double c[3];
  const char* names[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i)
    if (parseDouble(e, QString::fromLatin1(names[i]), c[i]) != NumberState::Finite) return false;
  p = Point3d(c[0], c[1], c[2]);
  return true;
}

}  // namespace
}  // namespace xml
}  // namespace wq

using namespace wq::xml;

// ---- points -----------------------------------------------------------------

QDomElement createPointElement(QDomDocument& doc, const Point3d& p, QString tag) {
  QDomElement e = doc.createElement(tag);
  writeDouble(e, QStringLiteral("x"), p.x);
  writeDouble(e, QStringLiteral("y"), p.y);
  writeDouble(e, QStringLiteral("z"), p.z);
  return e;
}

Point3d readPointElement(const QDomNode& node) {
  Point3d p;
  return wq::xml::readCompletePoint(node, p) ? p : Point3d();
}

void Point3d::writeXml(QDomDocument& doc, QDomNode& parent, QString tag) const {
  parent.appendChild(createPointElement(doc, *this, tag));
}

void Point3d::readXml(const QDomNode& node) { wq::xml::readCompletePoint(node, *this); }

// ---- transforms --------------------------------------------------------------

void Transform::writeXml(QDomDocument& doc, QDomNode& parent) const {
  QDomElement e = doc.createElement(QStringLiteral("Transform"));
  parent.appendChild(e);
  for (int i = 0; i < 4; ++i) row(i).writeXml(doc, e, QStringLiteral("Row%1").arg(i));
}

void Transform::readXml(const QDomNode& node) {
  // One scratch point for all rows: an incomplete row element repeats the
  // last complete one.
  Point3d scratch;
  for (QDomNode c = node.firstChild(); !c.isNull(); c = c.nextSibling()) {
    const QString n = c.nodeName();
    if (n.size() != 4 || !n.startsWith(QLatin1String("Row"))) continue;
    const int i = n.at(3).unicode() - '0';
    if (i < 0 || i > 3) continue;
    scratch.readXml(c);
    setRow(i, scratch);
  }
}

// ---- knots -------------------------------------------------------------------

Knot::Knot(const QDomNode& node) : Knot(KnotType::Corner) {
  flags.clear();
  point = inVec = outVec = Point3d();
  segmentLength = distance = param = 0.0;
  type = KnotType::Corner;
  speed = 0.0;
  readXml(node);
}

void Knot::writeXml(QDomDocument& doc, QDomNode& parent) const {
  QDomElement e = doc.createElement(QStringLiteral("Knot"));
  e.setAttribute(QStringLiteral("type"), type);
  writeDouble(e, QStringLiteral("speed"), speed);
  writeFlags(e, QStringLiteral("flags"), flags.word());
  parent.appendChild(e);
  e.appendChild(createPointElement(doc, point, QStringLiteral("Point")));
  if (type != KnotType::Corner) {
    e.appendChild(createPointElement(doc, inVec, QStringLiteral("inVec")));
    e.appendChild(createPointElement(doc, outVec, QStringLiteral("outVec")));
  }
}

void Knot::readXml(const QDomNode& node) {
  const QDomElement e = node.toElement();
  type = readInt(e, QStringLiteral("type"));
  speed = readDouble(e, QStringLiteral("speed"));
  flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));

  // Knots are stored flat: whatever z the file holds is dropped.
  point = readPointElement(e.firstChildElement(QStringLiteral("Point")));
  point.z = 0.0;
  if (type != KnotType::Corner) {
    inVec = readPointElement(e.firstChildElement(QStringLiteral("inVec")));
    outVec = readPointElement(e.firstChildElement(QStringLiteral("outVec")));
    inVec.z = outVec.z = 0.0;
  }
  if (type == KnotType::Smooth) {
    const double a = (inVec - point).length();
    const double b = (outVec - point).length();
    const Point3d d = (outVec - inVec).normalized();
    inVec = point - d * a;
    outVec = point + d * b;
  } else if (type == KnotType::Corner) {
    inVec = outVec = point;
  }
  flags.set(256);  // handles are final as read
}

// ---- splines -----------------------------------------------------------------

namespace {

// A knot element whose point or handles hold a non-finite number is not
// geometry: the spline reader leaves it out.
bool isFiniteKnotElement(const QDomElement& k) {
  for (const char* tag : {"Point", "inVec", "outVec"})
    if (!hasFiniteCoordinates(k.firstChildElement(QString::fromLatin1(tag)))) return false;
  return true;
}

bool isFinite(const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

Spline::Spline(const QDomNode& node) : Spline() {
  readXml(node);
}

void Spline::writeXml(QDomDocument& doc, QDomNode& parent) const {
  if (knots.isEmpty() || flags.test(4)) return;
  QDomElement e = doc.createElement(QStringLiteral("Spline"));
  e.setAttribute(QStringLiteral("Name"), xmlText(name));
  e.setAttribute(QStringLiteral("Closed"), closed ? 1 : 0);
  e.setAttribute(QStringLiteral("line_color"), lineColor.name());
  e.setAttribute(QStringLiteral("line_alpha"), lineColor.alpha());
  writeDouble(e, QStringLiteral("thickness"), thickness);
  e.setAttribute(QStringLiteral("fill_color"), fillColor.name());
  e.setAttribute(QStringLiteral("fill_alpha"), fillColor.alpha());
  e.setAttribute(QStringLiteral("filled"), filled ? 1 : 0);
  writeFlags(e, QStringLiteral("flags"), flags.word());
  writeDouble(e, QStringLiteral("z_view"), zView);
  // The stored id only: writing never hands out a new one.
  if (m_id >= 0) e.setAttribute(QStringLiteral("id"), m_id);
  parent.appendChild(e);
  m_transform.writeXml(doc, e);
  for (const Knot* k : knots) k->writeXml(doc, e);
}

void Spline::readXml(const QDomNode& node) {
  const QDomElement e = node.toElement();
  name = e.attribute(QStringLiteral("Name"));
  if (name.isEmpty()) name = QStringLiteral("Spline");
  closed = readBool(e, QStringLiteral("Closed"));

  lineColor.setNamedColor(e.attribute(QStringLiteral("line_color")));
  lineColor.setAlpha(qBound(0, readInt(e, QStringLiteral("line_alpha")), 255));
  fillColor.setNamedColor(e.attribute(QStringLiteral("fill_color")));
  fillColor.setAlpha(qBound(0, readInt(e, QStringLiteral("fill_alpha")), 255));

  thickness = readDouble(e, QStringLiteral("thickness"));
  filled = readBool(e, QStringLiteral("filled"));

  // A stored id is taken only where no live spline holds it; no id (or a
  // negative one, which means none, or one an int cannot hold) leaves the
  // spline unregistered.
  bool idRead = false;
  const int storedId = e.attribute(QStringLiteral("id")).toInt(&idRead, 10);
  if (idRead && storedId >= 0)
    registerId(storedId);
  else
    releaseId();

  flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));
  flags.remove(8);
  zView = readDouble(e, QStringLiteral("z_view"));

  for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
    const QString n = c.nodeName();
    if (n == QLatin1String("Knot")) {
      if (!isFiniteKnotElement(c.toElement())) continue;
      const Knot k(c);
      // Finite input can still overflow while the handles are aligned.
      if (!isFinite(k.point) || !isFinite(k.inVec) || !isFinite(k.outVec)) continue;
      appendKnot(k, -1);
    } else if (n == QLatin1String("Transform")) {
      m_transform.readXml(c);
    }
  }
  removeShortSegments(0.001, 0);
  updateLength();
}
