#pragma once
// The element view of the storage-form readers (XmlRead.h) over a DOM node.
// Attributes are the element's (none for a node of another kind); children
// are the node's child elements.  Internal to the library.
#include <QDomElement>
#include <QDomNode>
#include <QLatin1String>
#include <QString>

#include <cstdint>

#include "spline/XmlChildren.h"
#include "spline/XmlRead.h"

namespace wq {
namespace xml {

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
    forEachChildElement(node_, [&f](const QDomElement& c) { f(DomView(c)); });
  }

 private:
  QDomNode node_;
  QDomElement e_;
};

}  // namespace xml
}  // namespace wq
