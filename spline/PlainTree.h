#pragma once
// A document of the plain form (XmlPlain.h) as a tree over its own bytes:
// one small record per element, per comment and per text that the DOM keeps,
// the attributes read from the bytes of the start tag when asked for.  The
// DOM builds several objects for every element and attribute (about forty
// times the file in memory, and as much time to build it and to free it);
// this tree is a few times smaller than the file.
//
// PlainNode answers the reading calls of QDomNode and QDomElement that the
// item readers make, with the same results, and is an element view of the
// storage-form readers (XmlRead.h): a reader written once as a template
// reads the DOM and this tree alike.
#include <QByteArray>
#include <QLatin1String>
#include <QPair>
#include <QVector>
#include <QString>

#include <cstdint>
#include <vector>

#include "spline/XmlChildren.h"
#include "spline/XmlRead.h"

namespace wq {
namespace xml {

class PlainTree;

class PlainNode {
 public:
  PlainNode() = default;

  bool isNull() const { return !tree_; }
  bool isElement() const;
  // The tag name; "#text" and "#comment" for the other nodes, as the DOM.
  QString nodeName() const;
  // This node when it is an element, else a null node.
  PlainNode toElement() const { return isElement() ? *this : PlainNode(); }

  PlainNode firstChild() const;
  PlainNode nextSibling() const;
  // The first child (next sibling) element of that name; of any name when
  // the name is empty.
  PlainNode firstChildElement(const QString& tag = QString()) const;
  PlainNode nextSiblingElement(const QString& tag = QString()) const;

  bool hasAttribute(const QString& name) const;
  // The attribute's text, or defaultValue (a null text) when absent.
  QString attribute(const QString& name, const QString& defaultValue = QString()) const;

  // The attributes of the element in document order: (name, text).
  QVector<QPair<QString, QString>> attributes() const;

  // The bytes of the element from its start tag to its end tag: a document
  // of its own that the DOM parses to this element's subtree.
  QByteArray elementBytes() const;

  // ---- the element view of XmlRead.h ----
  bool nameIs(QLatin1String tag) const;
  bool hasAttribute(QLatin1String name) const;
  QString text(QLatin1String name) const;
  NumberState number(QLatin1String name, double& value) const;
  int integer(QLatin1String name, bool* ok = nullptr) const;
  std::uint32_t word(QLatin1String name) const;
  PlainNode firstChildElement(QLatin1String tag) const;
  template <class F>
  void forEachChild(F f) const {
    forEachChildElement(*this, f);
  }

  // The same texts and numbers for names given as text.
  NumberState number(const QString& name, double& value) const;
  int integer(const QString& name, bool* ok = nullptr) const;
  std::uint32_t word(const QString& name) const;

 private:
  friend class PlainTree;
  PlainNode(const PlainTree* tree, int index) : tree_(tree), index_(index) {}

  // The value bytes of the named attribute of an element; false when absent.
  struct Value {
    const char* b = nullptr;
    int n = 0;
    bool plain = true;  // ASCII without references: the bytes are the text
  };
  template <class Visit>
  void scan(Visit visit) const;  // visit(name, length, value): true stops
  bool find(QLatin1String name, Value& v) const;
  bool find(const QString& name, Value& v) const;
  static QString decoded(const Value& v);
  static NumberState numberOf(const Value& v, double& value);
  static int integerOf(const Value& v, bool* ok);
  static std::uint32_t wordOf(const Value& v);
  bool nameIs(const char* b, int n) const;
  bool nameIs(const QString& tag) const;

  const PlainTree* tree_ = nullptr;
  int index_ = -1;
};

class PlainTree {
 public:
  // Reads the document; false when it is outside the plain form or not
  // well-formed (the DOM then judges it).  The bytes are shared, not copied.
  bool parse(const QByteArray& bytes);

  // The first element of that name in document order, as
  // QDomDocument::elementsByTagName(tag).item(0) finds it.
  PlainNode firstElementNamed(const QString& tag) const;
  // The root element.
  PlainNode documentElement() const;

 private:
  friend class PlainNode;
  enum Kind : std::uint8_t { Element, Text, Comment };
  struct Node {
    int at = 0;   // the element's '<' in the bytes
    int end = 0;  // the byte behind its end tag
    int firstChild = -1;
    int nextSibling = -1;
    int nameLength = 0;
    Kind kind = Element;
  };
  friend struct PlainTreeBuilder;

  QByteArray bytes_;
  std::vector<Node> nodes_;  // in document order
};

// The readers of the storage form (SplineXml.h) over a node of the tree.
double readDouble(const PlainNode& e, const QString& name);
int readInt(const PlainNode& e, const QString& name);
bool readBool(const PlainNode& e, const QString& name);
std::uint32_t readFlags(const PlainNode& e, const QString& name);

}  // namespace xml
}  // namespace wq

Point3d readPointElement(const wq::xml::PlainNode& node);
