// XML form of shapes and the shape file: a document of type "VESK" whose
// root is one "Shape" element, in the 8-bit text of the toolkit (UTF-8, no
// XML declaration).
#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include <memory>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/Text8.h"

using namespace wq::xml;

Shape::Shape(const QDomNode& node) : Shape() {
  name.clear();
  readXml(node);
}

void Shape::writeXml(QDomDocument& doc, QDomNode& parent, QString tag) const {
  if (flags.test(4) || isEmpty()) return;
  QDomElement e = doc.createElement(tag);
  e.setAttribute(QStringLiteral("Name"), xmlText(name));
  writeFlags(e, QStringLiteral("flags"), flags.word());
  wq::xml::writeDouble(e, QStringLiteral("z_view"), zView);
  m_transform.writeXml(doc, e);
  for (const Spline* s : *this) s->writeXml(doc, e);
  parent.appendChild(e);
}

void Shape::readXml(const QDomNode& node) {
  const QDomElement e = node.toElement();
  name = e.attribute(QStringLiteral("Name"));
  if (name.isEmpty()) name = QStringLiteral("Shape");
  flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));
  zView = readDouble(e, QStringLiteral("z_view"));

  for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
    const QString n = c.nodeName();
    if (n == QLatin1String("Spline")) {
      auto s = std::make_unique<Spline>(c);
      const int before = size();
      addSpline(s.get());
      if (size() > before) s.release();  // kept: the Shape owns it now
    } else if (n == QLatin1String("Transform")) {
      m_transform.readXml(c);
    }
  }
}

bool Shape::save(const QString& fileName) const {
  QDomDocument doc(QStringLiteral("VESK"));
  writeXml(doc, doc, QStringLiteral("Shape"));

  // A document without a root element would serialise to nothing; the
  // file then holds the document type alone.
  const QString text = doc.documentElement().isNull() ? QStringLiteral("<!DOCTYPE VESK>\n") : doc.toString(4);
  return writeFileAtomically(fileName, wq::toAscii(text));
}

bool Shape::load(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QDomDocument doc;
  if (!parseDocument(doc, file.readAll())) return false;
  const QDomNodeList shapes = doc.elementsByTagName(QStringLiteral("Shape"));
  if (shapes.isEmpty()) return false;
  readXml(shapes.at(0));
  return true;
}
