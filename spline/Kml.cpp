// KML export of a Shape (one placemark per spline, six shared styles) and the
// import of every "coordinates" element of a KML file as an open spline.
// Knot points carry longitude (x) and latitude (y) in degrees and altitude (z)
// in metres; transforms and handles play no part.
#include "spline/Kml.h"

#include <QDomNode>
#include <QRegularExpression>

#include <cmath>
#include <memory>

#include "spline/RegularFile.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/Text8.h"
#include "spline/XmlWrite.h"

namespace {

const char* const kKmlNamespace = "http://www.opengis.net/kml/2.2";

struct StyleBit {
  int bit;
  const char* url;
};
// The first bit set, in this order, chooses the placemark's style.
const StyleBit kStyleBits[] = {
    {0x10000000, "#runway"},
    {0x20000000, "#rout"},
    {0x40000000, "#object"},
    {static_cast<int>(0x80000000u), "#parking"},
};

QString coordinateTuple(const Point3d& p) {
  return QStringLiteral("%1,%2,%3 ").arg(p.x, 0, 'f', 8).arg(p.y, 0, 'f', 8).arg(p.z, 0, 'f', 8);
}

// KML needs a ring of at least four positions around three distinct points;
// fewer distinct positions (compared in longitude and latitude) make no ring.
bool hasThreeDistinctPoints(const QList<Knot*>& knots) {
  Point3d seen[2];
  int n = 0;
  for (const Knot* k : knots) {
    bool isNew = true;
    for (int i = 0; i < n && isNew; ++i) isNew = !k->point.isEqual(seen[i], 1e-10, true);
    if (!isNew) continue;
    if (n == 2) return true;
    seen[n++] = k->point;
  }
  return false;
}

}  // namespace

QString kmlColor(const QColor& c) {
  return QStringLiteral("%1%2%3%4")
      .arg(c.alpha(), 2, 16, QLatin1Char('0'))
      .arg(c.blue(), 2, 16, QLatin1Char('0'))
      .arg(c.green(), 2, 16, QLatin1Char('0'))
      .arg(c.red(), 2, 16, QLatin1Char('0'));
}

QDomElement createTextElement(QDomDocument doc, QString tag, QString text) {
  QDomElement e = doc.createElement(tag);
  e.appendChild(doc.createTextNode(wq::xml::xmlText(text)));
  return e;
}

QDomElement createKmlStyle(QDomDocument doc, const QString& id, const QColor& lineColor,
                           const QColor& polyColor) {
  QDomElement style = doc.createElement(QStringLiteral("Style"));
  style.setAttribute(QStringLiteral("id"), id);
  QDomElement line = doc.createElement(QStringLiteral("LineStyle"));
  line.appendChild(createTextElement(doc, QStringLiteral("color"), kmlColor(lineColor)));
  style.appendChild(line);
  QDomElement poly = doc.createElement(QStringLiteral("PolyStyle"));
  poly.appendChild(createTextElement(doc, QStringLiteral("color"), kmlColor(polyColor)));
  style.appendChild(poly);
  return style;
}

QDomElement Spline::writeKmlPlacemark(QDomDocument& doc) const {
  QDomElement placemark = doc.createElement(QStringLiteral("Placemark"));
  placemark.appendChild(createTextElement(doc, QStringLiteral("name"), name));
  for (const StyleBit& s : kStyleBits) {
    if (flags.test(s.bit)) {
      placemark.appendChild(createTextElement(doc, QStringLiteral("styleUrl"), QString::fromLatin1(s.url)));
      break;
    }
  }

  QString text;
  for (const Knot* k : knots) text += coordinateTuple(k->point);
  if (closed && !knots.isEmpty()) text += coordinateTuple(knots.first()->point);
  QDomElement coordinates = createTextElement(doc, QStringLiteral("coordinates"), text);

  if (closed && filled && hasThreeDistinctPoints(knots)) {
    QDomElement polygon = doc.createElement(QStringLiteral("Polygon"));
    QDomElement outer = doc.createElement(QStringLiteral("outerBoundaryIs"));
    QDomElement ring = doc.createElement(QStringLiteral("LinearRing"));
    ring.appendChild(coordinates);
    outer.appendChild(ring);
    polygon.appendChild(outer);
    placemark.appendChild(polygon);
  } else {
    QDomElement line = doc.createElement(QStringLiteral("LineString"));
    line.appendChild(coordinates);
    placemark.appendChild(line);
  }
  return placemark;
}

namespace {

// The file bytes of a serialised document in the declared code page.  A
// character the code page lacks becomes a reference to its whole code point:
// left to the DOM, one outside the Basic Multilingual Plane came out as a
// '?' and a reference to a lone surrogate, which no XML parser takes.  The
// text holds such characters only in text and attribute values, where a
// reference stands for the character.
QByteArray kmlFileBytes(const QString& text) {
  QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n").arg(QLatin1String(wq::kKmlEncoding));
  out.reserve(out.size() + text.size());
  const int n = text.size();
  for (int i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c.unicode() < 0x80) {
      out += c;
      continue;
    }
    uint code = c.unicode();
    int length = 1;
    if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
      code = QChar::surrogateToUcs4(c, text.at(i + 1));
      length = 2;
    } else if (c.isSurrogate()) {
      code = QChar::ReplacementCharacter;
    }
    const QString one = text.mid(i, length);
    if (length == 1 && !c.isSurrogate() && wq::fromKmlEncoding(wq::toKmlEncoding(one)) == one)
      out += c;
    else
      out += QStringLiteral("&#x%1;").arg(code, 0, 16);
    i += length - 1;
  }
  return wq::toKmlEncoding(out);
}

}  // namespace

bool Shape::exportKml(const QString& fileName) const {
  const QByteArray bytes = toKml();
  return !bytes.isEmpty() && wq::xml::writeFileAtomically(fileName, bytes);
}

QByteArray Shape::toKml() const {
  // "nan" or "inf" in a tuple is no coordinate to any reader.
  for (const Spline* s : *this) {
    if (s->count() == 0 || s->flags.test(4)) continue;
    for (const Knot* k : s->knots)
      if (!std::isfinite(k->point.x) || !std::isfinite(k->point.y) || !std::isfinite(k->point.z)) return QByteArray();
  }

  // The XML declaration is written with the bytes (kmlFileBytes), not as a
  // node: a document that knows its code page escapes on its own.
  QDomDocument doc;
  QDomElement kml = doc.createElement(QStringLiteral("kml"));
  kml.setAttribute(QStringLiteral("xmlns"), QLatin1String(kKmlNamespace));
  doc.appendChild(kml);
  QDomElement document = doc.createElement(QStringLiteral("Document"));
  kml.appendChild(document);
  document.appendChild(createTextElement(doc, QStringLiteral("name"), name));

  document.appendChild(createKmlStyle(doc, QStringLiteral("runway"), QColor(0, 0, 0, 0), QColor(0, 0, 255, 128)));
  document.appendChild(createKmlStyle(doc, QStringLiteral("rout"), QColor(255, 255, 0, 255), QColor(0, 0, 0, 0)));
  document.appendChild(createKmlStyle(doc, QStringLiteral("object"), QColor(0, 0, 255, 255), QColor(0, 0, 255, 128)));
  document.appendChild(createKmlStyle(doc, QStringLiteral("parking"), QColor(255, 0, 0, 255), QColor(0, 255, 0, 128)));
  document.appendChild(
      createKmlStyle(doc, QStringLiteral("white_fill"), QColor(255, 255, 255, 255), QColor(255, 255, 255, 128)));
  document.appendChild(createKmlStyle(doc, QStringLiteral("TCH"), QColor(255, 0, 255, 255), QColor(0, 255, 255, 128)));

  for (const Spline* s : *this)
    if (s->count() > 0 && !s->flags.test(4)) document.appendChild(s->writeKmlPlacemark(doc));

  return kmlFileBytes(wq::xml::documentText(doc, 4));
}

bool Shape::importKml(const QString& fileName) {
  // Only a regular file within the size limit: a pipe would block the
  // import for good.
  QByteArray bytes;
  if (wq::readRegularFile(fileName, bytes) != wq::FileRead::Ok) return false;
  QDomDocument doc;
  // With namespaces resolved, so that "coordinates" is found under any
  // prefix bound to KML.  A document that is well-formed only without
  // namespaces (a prefix bound twice, say) is read as before.
  if (!wq::xml::parseDocument(doc, bytes, true) && !wq::xml::parseDocument(doc, bytes)) return false;
  readKmlNode(doc);
  return true;
}

namespace {

// One spline of corner knots from the text of a "coordinates" element: the
// text is parted at white space into tuples, and a tuple of two or three
// numbers joined by commas, and nothing else, is a point (the altitude 0
// where it is left out); any other tuple is skipped whole, so that no point
// is made up of the readable rest of one ("nan,1,0" is no point (1, 0, 0)).
// The numbers are those of XML: an optional sign, digits with an optional
// point, an optional exponent; one too large for a double is none.
std::unique_ptr<Spline> splineFromCoordinates(const QString& text) {
  static const QString number = QStringLiteral("([-+]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?)");
  static const QRegularExpression tuple(QRegularExpression::anchoredPattern(
      number + QLatin1Char(',') + number + QStringLiteral("(?:,") + number + QStringLiteral(")?")));
  auto spline = std::make_unique<Spline>();
  const auto isSpace = [](QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
  };
  const int n = text.size();
  for (int i = 0; i < n;) {
    while (i < n && isSpace(text.at(i))) ++i;
    const int start = i;
    while (i < n && !isSpace(text.at(i))) ++i;
    if (i == start) break;
    const QRegularExpressionMatch m = tuple.match(text.midRef(start, i - start));
    if (!m.hasMatch()) continue;
    double v[3] = {0.0, 0.0, 0.0};
    bool finite = true;
    for (int j = 0; j < 3; ++j) {
      if (m.capturedLength(j + 1) <= 0) continue;
      v[j] = m.capturedRef(j + 1).toDouble();
      finite = finite && std::isfinite(v[j]);
    }
    if (finite) spline->appendPoint(Point3d(v[0], v[1], v[2]), 0);
  }
  return spline;
}

// The namespaces KML has been written in: the OGC one and Google's earlier
// ones, which files of older writers still carry.
const char* const kKmlNamespaces[] = {kKmlNamespace, "http://earth.google.com/kml/2.0",
                                      "http://earth.google.com/kml/2.1", "http://earth.google.com/kml/2.2"};

// A "coordinates" element in no namespace (as any document without
// namespaces has it) or in one of KML's.
bool isCoordinates(const QDomNode& n) {
  if (!n.isElement()) return false;
  if (n.nodeName() == QLatin1String("coordinates")) return true;
  if (n.localName() != QLatin1String("coordinates")) return false;
  const QString uri = n.namespaceURI();
  for (const char* known : kKmlNamespaces)
    if (uri == QLatin1String(known)) return true;
  return false;
}

}  // namespace

void Shape::readKmlNode(const QDomNode& node) {
  // Walks the tree in document order without recursion, so that no depth of
  // nesting can exhaust the stack.
  QDomNode n = node.firstChild();
  while (!n.isNull()) {
    if (isCoordinates(n)) {
      std::unique_ptr<Spline> s = splineFromCoordinates(n.toElement().text());
      const int before = size();
      addSpline(s.get());
      if (size() > before) s.release();  // kept: the Shape owns it now
    } else if (n.hasChildNodes()) {
      n = n.firstChild();
      continue;
    }
    while (n.nextSibling().isNull()) {
      n = n.parentNode();
      if (n.isNull() || n == node) return;
    }
    n = n.nextSibling();
  }
}
