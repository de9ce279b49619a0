// XML form of shapes and the shape file: a document of type "VESK" whose
// root is one "Shape" element, in the 8-bit text of the toolkit (UTF-8, no
// XML declaration).
#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include <cmath>
#include <memory>

#include "spline/DomView.h"
#include "spline/PlainTree.h"
#include "spline/RegularFile.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/ShapeXmlLoad.h"
#include "spline/StreamDoc.h"
#include "spline/Text8.h"
#include "spline/XmlRead.h"
#include "spline/XmlWrite.h"

using namespace wq::xml;

Shape::Shape(const QDomNode& node) : Shape() {
  name.clear();
  readXml(node);
}

Shape::Shape(const PlainNode& node) : Shape() {
  name.clear();
  readXml(node);
}

namespace {

template <class Doc, class Parent>
void writeShape(const Shape& shape, Doc& doc, Parent& parent, const QString& tag) {
  if (shape.flags.test(4) || shape.isEmpty()) return;
  auto e = doc.createElement(tag);
  e.setAttribute(QStringLiteral("Name"), xmlText(shape.name));
  writeFlags(e, QStringLiteral("flags"), shape.flags.word());
  wq::xml::writeDouble(e, QStringLiteral("z_view"), shape.zView);
  shape.m_transform.writeXml(doc, e);
  for (const Spline* s : shape) s->writeXml(doc, e);
  parent.appendChild(e);
}

}  // namespace

void Shape::writeXml(QDomDocument& doc, QDomNode& parent, QString tag) const { writeShape(*this, doc, parent, tag); }

void Shape::writeXml(StreamDoc& doc, StreamElement& parent, QString tag) const { writeShape(*this, doc, parent, tag); }

void Shape::readXml(const QDomNode& node) { readShapeElement(*this, DomView(node.toElement())); }

void Shape::readXml(const PlainNode& node) { readShapeElement(*this, node.toElement()); }

namespace wq {
namespace xml {

bool writesFiniteNumbers(const Shape& shape) {
  const auto finite = [](const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
  const auto finiteFrame = [&](const Transform& t) {
    for (int i = 0; i < 4; ++i)
      if (!finite(t[i])) return false;
    return true;
  };
  // What the writers leave out is not looked at.
  if (shape.flags.test(4) || shape.isEmpty()) return true;
  if (!std::isfinite(shape.zView) || !finiteFrame(shape.m_transform)) return false;
  for (const Spline* s : shape) {
    if (!s || s->knots.isEmpty() || s->flags.test(4)) continue;
    if (!std::isfinite(s->thickness) || !std::isfinite(s->zView) || !finiteFrame(s->m_transform)) return false;
    for (const Knot* k : s->knots) {
      if (!std::isfinite(k->speed) || !finite(k->point)) return false;
      if (k->type != KnotType::Corner && (!finite(k->inVec) || !finite(k->outVec))) return false;
    }
  }
  return true;
}

}  // namespace xml
}  // namespace wq

bool Shape::save(const QString& fileName) const {
  // A number that would not read back fails the save before the file is
  // touched.
  if (!writesFiniteNumbers(*this)) return false;
  QDomDocument doc(QStringLiteral("VESK"));
  writeXml(doc, doc, QStringLiteral("Shape"));

  // A document without a root element would serialise to nothing; the
  // file then holds the document type alone.
  const QString text = doc.documentElement().isNull() ? QStringLiteral("<!DOCTYPE VESK>\n") : wq::xml::documentText(doc, 4);
  return writeFileAtomically(fileName, wq::toAscii(text));
}

bool Shape::load(const QString& fileName) {
  QFile file;
  if (wq::openRegularFile(file, fileName) != wq::FileRead::Ok) return false;
  // The streaming road reads the file in chunks; what it declines is read
  // whole for the DOM road.
  switch (streamShapeDocument(*this, file)) {
    case StreamResult::Loaded: return true;
    case StreamResult::NoShape: return false;
    case StreamResult::Declined: break;
  }
  if (!file.seek(0)) return false;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;
  return loadShapeDocument(*this, bytes, LoadRoad::Dom);
}

namespace wq {
namespace xml {

bool loadShapeDocument(Shape& shape, const QByteArray& bytes, LoadRoad road) {
  // The streaming road reads the files this toolkit writes, in a fraction of
  // the time and memory of the DOM; whatever it does not take on (see
  // ShapeXmlLoad.cpp) goes the DOM road, which has the last word.
  if (road == LoadRoad::Any) {
    switch (streamShapeDocument(shape, bytes)) {
      case StreamResult::Loaded: return true;
      case StreamResult::NoShape: return false;
      case StreamResult::Declined: break;
    }
  }
  QDomDocument doc;
  if (!parseDocument(doc, bytes)) return false;
  const QDomNodeList shapes = doc.elementsByTagName(QStringLiteral("Shape"));
  if (shapes.isEmpty()) return false;
  shape.readXml(shapes.at(0));
  return true;
}

}  // namespace xml
}  // namespace wq
