/*
 * Builds an XML document as a flat tree of index-linked nodes and writes it out piece by piece.
 * createElement and setAttribute fill nodes_ and attributes_, appendChild links them, and flush
 * turns a parent's finished children into text through open, writeChildren, writeWhole and close.
 * Each node keeps in written the last child already turned into text, so later flushes resume
 * where earlier ones stopped, and reclaim then pops written nodes off the end of the vectors. Text
 * collects in out_ and goes to the device in chunks through drain; finish writes the rest and
 * reports a failed write.
 */
#include "spline/StreamDoc.h"

#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QIODevice>

#include <algorithm>

#include "spline/XmlWrite.h"

namespace wq {
namespace xml {

namespace {

// Text is handed to the device in pieces of about this size.
constexpr int kChunk = 1 << 18;

}  // namespace

// ---- elements -----------------------------------------------------------------------

void StreamElement::setAttribute(const QString& name, const QString& value) {
  // A null element, whether default-constructed or returned by a refused appendChild, ignores
  // every setter.
  if (doc_) doc_->setAttribute(index_, name, value);
}

void StreamElement::setAttribute(const QString& name, qlonglong value) {
  if (doc_) doc_->setAttribute(index_, name, QString::number(value));
}

void StreamElement::setAttribute(const QString& name, qulonglong value) {
  if (doc_) doc_->setAttribute(index_, name, QString::number(value));
}

void StreamElement::setAttribute(const QString& name, float value) {
  if (!doc_) return;
  QString x;
  x.setNum(value, 'g', 8);
  doc_->setAttribute(index_, name, x);
}

void StreamElement::setAttribute(const QString& name, double value) {
  if (!doc_) return;
  QString x;
  x.setNum(value, 'g', 17);
  doc_->setAttribute(index_, name, x);
}

// The child is returned even when the document refuses to place it because it already has a parent
// or is this element; only a null or foreign element gives a null result.
StreamElement StreamElement::appendChild(const StreamElement& child) {
  if (!doc_ || child.doc_ != doc_) return StreamElement();
  doc_->appendChild(index_, child.index_);
  return child;
}

// ---- the document -------------------------------------------------------------------

StreamDoc::StreamDoc(const QString& docType, int indent, QIODevice* device)
    : docType_(docType), indent_(indent), device_(device) {
  // Node 0 stands for the document itself, so elements start at index 1. Reserving a chunk plus a
  // quarter lets out_ absorb the overshoot of a put past kChunk before it drains, without
  // reallocating.
  nodes_.emplace_back();
  out_.reserve(kChunk + kChunk / 4);
}

// The new node has no parent until an appendChild. Its index is valid only until reclaim pops it
// after it has been written.
StreamElement StreamDoc::createElement(const QString& tag) {
  nodes_.emplace_back();
  nodes_.back().name = tag;
  return StreamElement(this, int(nodes_.size()) - 1);
}

StreamElement StreamDoc::appendChild(const StreamElement& element) {
  if (element.doc_ != this) return StreamElement();
  appendChild(0, element.index_);
  return element;
}

// Refuses the document node as a child, a child that already has a parent, and a node as its own
// child. Otherwise it links the child at the end of the parent's list in constant time through
// lastChild.
void StreamDoc::appendChild(int parent, int child) {
  Node& c = nodes_[std::size_t(child)];
  if (child == 0 || c.parent >= 0 || parent == child) return;
  c.parent = parent;
  Node& p = nodes_[std::size_t(parent)];
  if (p.lastChild < 0)
    p.firstChild = child;
  else
    nodes_[std::size_t(p.lastChild)].nextSibling = child;
  p.lastChild = child;
}

void StreamDoc::setAttribute(int node, const QString& name, const QString& value) {
  Node& n = nodes_[std::size_t(node)];
  // Setting an attribute again changes its value and keeps its place.
  for (int a = n.firstAttribute; a >= 0; a = attributes_[std::size_t(a)].next) {
    if (attributes_[std::size_t(a)].name == name) {
      attributes_[std::size_t(a)].value = value;
      return;
    }
  }
  // New attributes go to the end of the shared attributes_ vector and are chained through next, so
  // one node's attributes need not be contiguous.
  const int a = int(attributes_.size());
  attributes_.push_back(Attribute{name, value, node, -1});
  if (n.lastAttribute < 0)
    n.firstAttribute = a;
  else
    attributes_[std::size_t(n.lastAttribute)].next = a;
  n.lastAttribute = a;
  ++n.attributeCount;
}

// Recurses once per level of the DOM element and copies element children only, so text, comments
// and other DOM nodes are dropped.
StreamElement StreamDoc::import(const QDomElement& element) {
  const StreamElement e = createElement(element.tagName());
  importAttributes(element, e);
  for (QDomElement c = element.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
    appendChild(e.index_, import(c).index_);
  return e;
}

void StreamDoc::importAttributes(const QDomElement& from, const StreamElement& element) {
  const QDomNamedNodeMap map = from.attributes();
  for (int i = 0; i < map.count(); ++i) {
    const QDomNode a = map.item(i);
    setAttribute(element.index_, a.nodeName(), a.nodeValue());
  }
}

// The order the DOM's text is written in (documentText): one for every
// process.
const QVector<int>& StreamDoc::attributeOrder(const Node& n) {
  // order_ is reused by every call, so the returned list holds only until the next call. The
  // stable sort keeps ties in the order the attributes were set.
  order_.resize(0);
  for (int a = n.firstAttribute; a >= 0; a = attributes_[std::size_t(a)].next) order_.append(a);
  std::stable_sort(order_.begin(), order_.end(), [this](int x, int y) {
    return attributeBefore(attributes_[std::size_t(x)].name, attributes_[std::size_t(y)].name);
  });
  return order_;
}

// ---- writing --------------------------------------------------------------------------

void StreamDoc::put(const char* text, int n) {
  // Text accumulates until out_ reaches kChunk (262144 bytes); then drain hands it to the device,
  // and without a device out_ just keeps growing.
  out_.append(text, n);
  if (out_.size() >= kChunk) drain(false);
}

void StreamDoc::put(const QString& text) {
  const int n = text.size();
  const QChar* c = text.constData();
  bool ascii = true;
  // All-ASCII text is copied byte by byte, skipping the UTF-8 conversion that any other text goes
  // through.
  for (int i = 0; i < n && ascii; ++i) ascii = c[i].unicode() < 0x80;
  if (ascii) {
    const int at = out_.size();
    out_.resize(at + n);
    char* d = out_.data() + at;
    for (int i = 0; i < n; ++i) d[i] = char(c[i].unicode());
  } else {
    out_.append(text.toUtf8());
  }
  if (out_.size() >= kChunk) drain(false);
}

// The DOM's escapes of attribute values (escapedAttribute), for the
// values that need any.
void StreamDoc::putEscaped(const QString& value) {
  const int n = value.size();
  const QChar* c = value.constData();
  // Only values made of printable ASCII other than <, ", & and > are written as they stand; any
  // control, non-ASCII or markup character sends the whole value through escapedAttribute.
  bool plain = true;
  for (int i = 0; i < n && plain; ++i) {
    const ushort u = c[i].unicode();
    plain = u >= 0x20 && u < 0x80 && u != '<' && u != '"' && u != '&' && u != '>';
  }
  put(plain ? value : escapedAttribute(value));
}

void StreamDoc::indentTo(int depth) {
  // An indent below 1 writes no spaces, and so does the document level at depth -1, because the
  // count comes out negative. For example, indent 2 at depth 3 gives 6 spaces.
  const int n = indent_ < 1 ? 0 : depth * indent_;
  if (n <= 0) return;
  const int at = out_.size();
  out_.resize(at + n);
  std::fill(out_.data() + at, out_.data() + at + n, ' ');
}

void StreamDoc::startTag(const Node& n, int depth, bool empty) {
  indentTo(depth);
  put("<", 1);
  put(n.name);
  for (int a : attributeOrder(n)) {
    const Attribute& at = attributes_[std::size_t(a)];
    put(" ", 1);
    put(at.name);
    put("=\"", 2);
    putEscaped(at.value);
    put("\"", 1);
  }
  if (empty)
    put("/>", 2);
  else
    put(">", 1);
  // Indent -1 puts everything on one line; any other value, 0 included, ends each tag with a
  // newline.
  if (indent_ != -1) put("\n", 1);
}

// Opening a node first opens its ancestors from the document down, so the doctype and every
// enclosing start tag come before it. An open node returns at once, so repeated flushes write each
// start tag only once.
void StreamDoc::open(int node, int depth) {
  Node& n = nodes_[std::size_t(node)];
  if (n.open) return;
  if (node == 0) {
    if (!docType_.isEmpty()) {
      put("<!DOCTYPE ", 10);
      put(docType_);
      put(">\n", 2);
    }
    n.open = true;
    return;
  }
  open(n.parent, depth - 1);
  // Everything before the node in its parent is written first.
  Node& p = nodes_[std::size_t(n.parent)];
  // Siblings that are still open were begun by an earlier flush and need only their remaining
  // children and end tag; the others are written whole. p.written advances so that no sibling is
  // written twice.
  for (int c = p.written < 0 ? p.firstChild : nodes_[std::size_t(p.written)].nextSibling; c >= 0 && c != node;
       c = nodes_[std::size_t(c)].nextSibling) {
    if (nodes_[std::size_t(c)].open)
      close(c, depth);
    else
      writeWhole(c, depth);
    p.written = c;
  }
  startTag(nodes_[std::size_t(node)], depth, false);
  nodes_[std::size_t(node)].open = true;
}

void StreamDoc::writeChildren(int node, int depth) {
  for (;;) {
    Node& n = nodes_[std::size_t(node)];
    // Resumes after the last child written, so the first child to go out is the earliest one
    // appended since the previous flush.
    const int c = n.written < 0 ? n.firstChild : nodes_[std::size_t(n.written)].nextSibling;
    if (c < 0) return;
    if (nodes_[std::size_t(c)].open)
      close(c, depth + 1);
    else
      writeWhole(c, depth + 1);
    nodes_[std::size_t(node)].written = c;
  }
}

void StreamDoc::writeWhole(int node, int depth) {
  // A node with no children gets the empty form, such as <Point x="1" y="2" z="0"/>.
  const bool empty = nodes_[std::size_t(node)].firstChild < 0;
  startTag(nodes_[std::size_t(node)], depth, empty);
  if (!empty) {
    for (int c = nodes_[std::size_t(node)].firstChild; c >= 0; c = nodes_[std::size_t(c)].nextSibling)
      writeWhole(c, depth + 1);
    indentTo(depth);
    put("</", 2);
    put(nodes_[std::size_t(node)].name);
    put(">", 1);
    if (indent_ != -1) put("\n", 1);
  }
  // reclaim pops a node only once done is set.
  nodes_[std::size_t(node)].done = true;
}

// Finishes a node whose start tag an earlier open wrote: first its remaining children, then the
// end tag at the node's own indentation.
void StreamDoc::close(int node, int depth) {
  writeChildren(node, depth);
  indentTo(depth);
  put("</", 2);
  put(nodes_[std::size_t(node)].name);
  put(">", 1);
  if (indent_ != -1) put("\n", 1);
  Node& n = nodes_[std::size_t(node)];
  n.open = false;
  n.done = true;
}

void StreamDoc::flush(const StreamElement& parent) {
  if (parent.doc_ != this) return;
  const int p = parent.index_;
  const Node& n = nodes_[std::size_t(p)];
  // When parent has nothing new, this returns before open, so the start tag of an element without
  // children stays unwritten and its attributes can still change.
  if ((n.written < 0 ? n.firstChild : nodes_[std::size_t(n.written)].nextSibling) < 0) return;
  // depth is the number of steps from parent up to the document, less one. The root element is at
  // depth 0, its children at 1 and the document at -1.
  int depth = -1;
  for (int a = p; a > 0; a = nodes_[std::size_t(a)].parent) ++depth;
  // Only a node placed in the document can be written.
  int top = p;
  while (top > 0 && nodes_[std::size_t(top)].parent >= 0) top = nodes_[std::size_t(top)].parent;
  if (top != 0) return;
  open(p, depth);
  writeChildren(p, depth);
  reclaim();
}

// Written nodes at the end of the lists are dropped, so that the lists hold
// about one item at a time.  A parent that stays forgets its written
// children: what is appended later starts a new list.
void StreamDoc::reclaim() {
  // Pops only from the end and stops at the first node not yet written, even if nodes below it are
  // done.
  while (nodes_.size() > 1) {
    const int c = int(nodes_.size()) - 1;
    const Node& n = nodes_[std::size_t(c)];
    if (!n.done) break;
    // The first written child to be popped empties its parent's lists and marks all its siblings
    // detached. When those siblings are popped later, they then leave the parent's new list alone.
    if (n.parent >= 0 && n.parent < c && !n.detached) {
      Node& p = nodes_[std::size_t(n.parent)];
      // When another node ends the parent's list, c still sits inside that list, and popping it
      // would leave a link to a slot that gets reused, so the loop stops.
      if (p.lastChild != c) break;
      for (int s = p.firstChild; s >= 0; s = nodes_[std::size_t(s)].nextSibling) nodes_[std::size_t(s)].detached = true;
      p.firstChild = p.lastChild = p.written = -1;
    }
    nodes_.pop_back();
  }
  while (!attributes_.empty() && attributes_.back().owner >= int(nodes_.size())) attributes_.pop_back();
}

void StreamDoc::drain(bool all) {
  // Without a device the text stays in out_ for bytes().
  if (!device_ || out_.isEmpty() || (!all && out_.size() < kChunk)) return;
  // Once a write fails, failed_ stays set for finish, and later chunks are dropped rather than
  // written after a gap.
  if (!failed_ && device_->write(out_) != out_.size()) failed_ = true;
  out_.resize(0);
}

bool StreamDoc::finish() {
  // Runs only if the document ever had a root, so an empty document does not even get its doctype.
  // drain(true) then pushes the last partial chunk whatever its size.
  if (nodes_[0].firstChild >= 0 || nodes_[0].written >= 0) {
    open(0, -1);
    writeChildren(0, -1);
  }
  drain(true);
  return !failed_;
}

}  // namespace xml
}  // namespace wq
