// XML form of points, transforms, knots and splines.  Every writer appends to
// the node its caller gives; every reader merges what it finds into an
// existing object and never fails: unknown elements are ignored, absent or
// unparsable numbers read as 0.
#include "spline/SplineXml.h"

#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <cmath>

#include "spline/Knot.h"
#include "spline/Spline.h"
#include "spline/Transform.h"
#include "spline/XmlRead.h"

namespace wq {
namespace xml {

namespace {

// The element view of the readers (XmlRead.h) over a DOM node.  Attributes
// are the element's (none for a node of another kind); children are the
// node's.
class DomView {
 public:
  explicit DomView(const QDomNode& node) : node_(node), e_(node.toElement()) {}
  bool nameIs(QLatin1String tag) const { return node_.nodeName() == tag; }
  bool hasAttribute(QLatin1String name) const { return e_.hasAttribute(name); }
  QString text(QLatin1String name) const { return e_.attribute(name); }
  NumberState number(QLatin1String name, double& value) const {
    value = 0.0;
    if (!e_.hasAttribute(name)) return NumberState::Missing;
    return parseNumberText(e_.attribute(name), value);
  }
  int integer(QLatin1String name, bool* ok = nullptr) const { return e_.attribute(name).toInt(ok, 10); }
  std::uint32_t word(QLatin1String name) const { return e_.attribute(name).toUInt(nullptr, 10); }
  DomView firstChildElement(QLatin1String tag) const { return DomView(e_.firstChildElement(tag)); }
  template <class F>
  void forEachChild(F f) const {
    for (QDomNode c = node_.firstChild(); !c.isNull(); c = c.nextSibling()) f(DomView(c));
  }

 private:
  QDomNode node_;
  QDomElement e_;
};

}  // namespace

double readDouble(const QDomElement& e, const QString& name) {
  double v = 0.0;
  if (!e.hasAttribute(name)) return 0.0;
  return parseNumberText(e.attribute(name), v) == NumberState::Finite ? v : 0.0;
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
  // The new file is renamed into place: a device, a pipe or a folder there
  // would be replaced by a plain file.  A link is written through.
  const QFileInfo target(fileName);
  if (target.exists() && !target.isFile()) return false;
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

bool hasFiniteCoordinates(const QDomElement& e) { return hasFiniteCoordinates(DomView(e)); }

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

Point3d readPointElement(const QDomNode& node) { return readPoint(DomView(node)); }

void Point3d::writeXml(QDomDocument& doc, QDomNode& parent, QString tag) const {
  parent.appendChild(createPointElement(doc, *this, tag));
}

void Point3d::readXml(const QDomNode& node) { readCompletePoint(DomView(node), *this); }

// ---- transforms --------------------------------------------------------------

void Transform::writeXml(QDomDocument& doc, QDomNode& parent) const {
  QDomElement e = doc.createElement(QStringLiteral("Transform"));
  parent.appendChild(e);
  for (int i = 0; i < 4; ++i) row(i).writeXml(doc, e, QStringLiteral("Row%1").arg(i));
}

void Transform::readXml(const QDomNode& node) { readTransform(*this, DomView(node)); }

// ---- knots -------------------------------------------------------------------

Knot::Knot(const QDomNode& node) : Knot(KnotType::Corner) {
  clearKnotForReading(*this);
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

void Knot::readXml(const QDomNode& node) { readKnot(*this, DomView(node)); }

// ---- splines -----------------------------------------------------------------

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
  const DomView e(node.toElement());
  readSplineAttributes(*this, e);
  applyStoredId(*this, storedSplineId(e));
  e.forEachChild([this](const DomView& c) {
    if (c.nameIs(QLatin1String("Knot")))
      readSplineKnot(*this, c);
    else if (c.nameIs(QLatin1String("Transform")))
      readTransform(m_transform, c);
  });
  finishSplineRead(*this);
}
