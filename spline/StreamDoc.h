#pragma once
// A document written as it is built: the writers make elements and set
// attributes with the calls of QDomDocument and QDomElement, and flush(parent)
// turns the complete children of parent into text at once, so that only the
// item being written is held.  The text is the one wq::xml::documentText
// gives for the same calls (the attributes in its order, the DOM's escapes
// and indentation), in the 8-bit form of the toolkit's files.  A QDomDocument holds every element, attribute and text
// until the end, about forty times the file in memory.
//
// Elements hold attributes and child elements only.  Once an element's start
// tag has been written (its first child flushed) its attributes are final.
#include <QByteArray>
#include <QString>
#include <QVector>

#include <vector>

class QDomElement;
class QIODevice;

namespace wq {
namespace xml {

class StreamDoc;

class StreamElement {
 public:
  StreamElement() = default;
  bool isNull() const { return !doc_; }

  // The overloads of QDomElement::setAttribute, with its texts of numbers.
  void setAttribute(const QString& name, const QString& value);
  void setAttribute(const QString& name, qlonglong value);
  void setAttribute(const QString& name, qulonglong value);
  void setAttribute(const QString& name, int value) { setAttribute(name, qlonglong(value)); }
  void setAttribute(const QString& name, uint value) { setAttribute(name, qulonglong(value)); }
  void setAttribute(const QString& name, float value);
  void setAttribute(const QString& name, double value);

  // Appends an element made by the same document and not yet placed.
  StreamElement appendChild(const StreamElement& child);

 private:
  friend class StreamDoc;
  StreamElement(StreamDoc* doc, int index) : doc_(doc), index_(index) {}

  StreamDoc* doc_ = nullptr;
  int index_ = -1;
};

class StreamDoc {
 public:
  // A document of that type, indented as QDomDocument::toString(indent)
  // does.  With a device, the text goes there as it is made; without one it
  // is kept for bytes().
  StreamDoc(const QString& docType, int indent, QIODevice* device = nullptr);
  StreamDoc(const StreamDoc&) = delete;
  StreamDoc& operator=(const StreamDoc&) = delete;

  StreamElement createElement(const QString& tag);
  // Makes element the root.
  StreamElement appendChild(const StreamElement& element);

  // Writes the children appended to parent so far, with whatever comes
  // before them (the document type, the start tags of parent and its
  // ancestors, earlier siblings), and frees them.
  void flush(const StreamElement& parent);
  // Writes the rest of the document.  False when a write to the device
  // failed.
  bool finish();
  // The text, when there is no device.
  const QByteArray& bytes() const { return out_; }

  // Copies the DOM element, with its attributes and its child elements, as
  // a new element not yet placed.
  StreamElement import(const QDomElement& element);
  // Copies the attributes of the DOM element onto element, which has none
  // yet.
  void importAttributes(const QDomElement& from, const StreamElement& element);

 private:
  friend class StreamElement;
  struct Node {
    QString name;
    int parent = -1;
    int firstChild = -1;
    int lastChild = -1;
    int nextSibling = -1;
    int firstAttribute = -1;
    int lastAttribute = -1;
    int attributeCount = 0;
    int written = -1;       // the last child written whole
    bool open = false;      // the start tag has been written
    bool done = false;      // written whole
    bool detached = false;  // written, and forgotten by its parent
  };
  struct Attribute {
    QString name;
    QString value;
    int owner = -1;
    int next = -1;
  };

  void setAttribute(int node, const QString& name, const QString& value);
  void appendChild(int parent, int child);
  // The order the attributes of the node are written in.
  const QVector<int>& attributeOrder(const Node& n);
  void open(int node, int depth);
  void writeChildren(int node, int depth);
  void writeWhole(int node, int depth);
  void close(int node, int depth);
  void startTag(const Node& n, int depth, bool empty);
  void indentTo(int depth);
  void put(const char* text, int n);
  void put(const QString& text);
  void putEscaped(const QString& value);
  void drain(bool all);
  void reclaim();

  QString docType_;
  int indent_;
  QIODevice* device_;
  bool failed_ = false;
  std::vector<Node> nodes_;  // node 0: the document
  std::vector<Attribute> attributes_;
  QByteArray out_;
  QVector<int> order_;
};

}  // namespace xml
}  // namespace wq
