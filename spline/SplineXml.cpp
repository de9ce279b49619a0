// XML form of points, transforms, knots and splines.  Every writer appends to
// the node its caller gives; every reader merges what it finds into an
// existing object and never fails: unknown elements are ignored, absent or
// unparsable numbers read as 0.
#include "spline/SplineXml.h"

#include <QFileInfo>
#include <QLocale>
#include <QXmlStreamReader>

#include <cerrno>
#include <cmath>
#include <utility>

#include "spline/DomView.h"
#include "spline/Knot.h"
#include "spline/PlainTree.h"
#include "spline/RegularFile.h"
#include "spline/SaveFile.h"
#include "spline/StreamDoc.h"
#include "spline/Spline.h"
#include "spline/Transform.h"
#include "spline/XmlRead.h"

namespace wq {
namespace xml {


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

void writeFlags(StreamElement& e, const QString& name, std::uint32_t bits) {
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

void writeDouble(StreamElement& e, const QString& name, double v) { e.setAttribute(name, numberText(v)); }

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

namespace {
thread_local int firstWriteFailure = 0;
}  // namespace

bool writeFileAtomically(const QString& fileName, const QByteArray& bytes) {
  // The new file is renamed into place: a device, a pipe or a folder there
  // would be replaced by a plain file, and a write-protected file would
  // lose its protection.  A link is written through.
  if (!wq::mayReplace(fileName)) return false;
  wq::SaveFile file(fileName);
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
  // The failure's reason ("No space left on device"), not that of clearing
  // up after it.
  const int error = file.systemError() != 0 ? file.systemError() : EIO;
  if (firstWriteFailure == 0) firstWriteFailure = error;
  errno = error;
  return false;
}

int takeWriteFailure() { return std::exchange(firstWriteFailure, 0); }

bool hasFiniteCoordinates(const QDomElement& e) { return hasFiniteCoordinates(DomView(e)); }

}  // namespace xml
}  // namespace wq

using namespace wq::xml;

// ---- writers, once for the DOM and once for the streaming document --------

namespace {

template <class Doc>
auto pointElement(Doc& doc, const Point3d& p, const QString& tag) {
  auto e = doc.createElement(tag);
  writeDouble(e, QStringLiteral("x"), p.x);
  writeDouble(e, QStringLiteral("y"), p.y);
  writeDouble(e, QStringLiteral("z"), p.z);
  return e;
}

template <class Doc, class Parent>
void writeTransform(const Transform& t, Doc& doc, Parent& parent) {
  auto e = doc.createElement(QStringLiteral("Transform"));
  parent.appendChild(e);
  for (int i = 0; i < 4; ++i) t.row(i).writeXml(doc, e, QStringLiteral("Row%1").arg(i));
}

template <class Doc, class Parent>
void writeKnot(const Knot& k, Doc& doc, Parent& parent) {
  auto e = doc.createElement(QStringLiteral("Knot"));
  e.setAttribute(QStringLiteral("type"), k.type);
  writeDouble(e, QStringLiteral("speed"), k.speed);
  writeFlags(e, QStringLiteral("flags"), k.flags.word());
  parent.appendChild(e);
  e.appendChild(createPointElement(doc, k.point, QStringLiteral("Point")));
  if (k.type != KnotType::Corner) {
    e.appendChild(createPointElement(doc, k.inVec, QStringLiteral("inVec")));
    e.appendChild(createPointElement(doc, k.outVec, QStringLiteral("outVec")));
  }
}

template <class Doc, class Parent>
void writeSpline(const Spline& s, Doc& doc, Parent& parent) {
  if (s.knots.isEmpty() || s.flags.test(4)) return;
  auto e = doc.createElement(QStringLiteral("Spline"));
  e.setAttribute(QStringLiteral("Name"), xmlText(s.name));
  e.setAttribute(QStringLiteral("Closed"), s.closed ? 1 : 0);
  e.setAttribute(QStringLiteral("line_color"), s.lineColor.name());
  e.setAttribute(QStringLiteral("line_alpha"), s.lineColor.alpha());
  writeDouble(e, QStringLiteral("thickness"), s.thickness);
  e.setAttribute(QStringLiteral("fill_color"), s.fillColor.name());
  e.setAttribute(QStringLiteral("fill_alpha"), s.fillColor.alpha());
  e.setAttribute(QStringLiteral("filled"), s.filled ? 1 : 0);
  writeFlags(e, QStringLiteral("flags"), s.flags.word());
  writeDouble(e, QStringLiteral("z_view"), s.zView);
  // The stored id only: writing never hands out a new one.
  if (s.m_id >= 0) e.setAttribute(QStringLiteral("id"), s.m_id);
  parent.appendChild(e);
  s.m_transform.writeXml(doc, e);
  for (const Knot* k : s.knots) k->writeXml(doc, e);
}

}  // namespace

// ---- points -----------------------------------------------------------------

QDomElement createPointElement(QDomDocument& doc, const Point3d& p, QString tag) { return pointElement(doc, p, tag); }

StreamElement createPointElement(StreamDoc& doc, const Point3d& p, QString tag) { return pointElement(doc, p, tag); }

Point3d readPointElement(const QDomNode& node) { return readPoint(DomView(node)); }

void Point3d::writeXml(QDomDocument& doc, QDomNode& parent, QString tag) const {
  parent.appendChild(createPointElement(doc, *this, tag));
}

void Point3d::writeXml(StreamDoc& doc, StreamElement& parent, QString tag) const {
  parent.appendChild(createPointElement(doc, *this, tag));
}

void Point3d::readXml(const QDomNode& node) { readCompletePoint(DomView(node), *this); }

// ---- transforms --------------------------------------------------------------

void Transform::writeXml(QDomDocument& doc, QDomNode& parent) const { writeTransform(*this, doc, parent); }

void Transform::writeXml(StreamDoc& doc, StreamElement& parent) const { writeTransform(*this, doc, parent); }

void Transform::readXml(const QDomNode& node) { readTransform(*this, DomView(node)); }

// ---- knots -------------------------------------------------------------------

Knot::Knot(const QDomNode& node) : Knot(KnotType::Corner) {
  clearKnotForReading(*this);
  readXml(node);
}

void Knot::writeXml(QDomDocument& doc, QDomNode& parent) const { writeKnot(*this, doc, parent); }

void Knot::writeXml(StreamDoc& doc, StreamElement& parent) const { writeKnot(*this, doc, parent); }

void Knot::readXml(const QDomNode& node) { readKnot(*this, DomView(node)); }

// ---- splines -----------------------------------------------------------------

Spline::Spline(const QDomNode& node) : Spline() {
  readXml(node);
}

void Spline::writeXml(QDomDocument& doc, QDomNode& parent) const { writeSpline(*this, doc, parent); }

void Spline::writeXml(StreamDoc& doc, StreamElement& parent) const { writeSpline(*this, doc, parent); }

void Spline::readXml(const QDomNode& node) { readSplineElement(*this, DomView(node.toElement())); }

void Spline::readXml(const PlainNode& node) { readSplineElement(*this, node.toElement()); }
