/*
 * Builds a flat index over the bytes of an XML document while the plain reader checks it, and
 * answers DOM-like queries from that index. Each node stores offsets into the kept bytes plus
 * first-child and next-sibling indices, so PlainNode is only a tree pointer and an index.
 * Attributes are not stored: each lookup rescans the start tag, and a value is decoded only when
 * it holds '&' or a byte of 0x80 or above; plain numbers take a fast path over the raw bytes.
 */
#include "spline/PlainTree.h"

#include "spline/XmlPlain.h"

namespace wq {
namespace xml {

using namespace plain;

// Records the nodes while the plain reader checks the document.
struct PlainTreeBuilder {
  explicit PlainTreeBuilder(PlainTree& tree) : tree_(tree), base_(tree.bytes_.constData()) {
    // The files hold about one node per forty bytes.
    tree_.nodes_.reserve(std::size_t(tree.bytes_.size() / 40 + 16));
  }

  // at is the offset of the '<', so the name starts at at + 1; the element stays open, with no
  // child yet, until its endElement.
  void startElement(Range name, const std::vector<Attribute>&, const char* tagStart, int) {
    const int i = add(PlainTree::Element);
    PlainTree::Node& n = tree_.nodes_[std::size_t(i)];
    n.at = int(tagStart - base_);
    n.nameLength = name.n;
    open_.push_back(i);
    lastChild_.push_back(-1);
  }
  void endElement(int, const char* after) {
    // end is the offset just past the element, so elementBytes spans it from '<' to its end.
    tree_.nodes_[std::size_t(open_.back())].end = int(after - base_);
    open_.pop_back();
    lastChild_.pop_back();
  }
  // Outside the root there is white space only, and comments that no
  // reader asks for.
  void text(int depth) {
    if (depth > 0) add(PlainTree::Text);
  }
  void comment(int depth) {
    if (depth > 0) add(PlainTree::Comment);
  }
  const char* keep() const { return nullptr; }
  template <class F>
  void relocate(F) {}

 private:
  // Appends a node and links it as the first child, or after the last child, of the innermost open
  // element. Nodes outside every element get no link; since text and comments there are dropped,
  // only the root is such a node and it lands at index 0.
  int add(PlainTree::Kind kind) {
    const int i = int(tree_.nodes_.size());
    tree_.nodes_.emplace_back();
    tree_.nodes_.back().kind = kind;
    if (!open_.empty()) {
      int& last = lastChild_.back();
      if (last < 0)
        tree_.nodes_[std::size_t(open_.back())].firstChild = i;
      else
        tree_.nodes_[std::size_t(last)].nextSibling = i;
      last = i;
    }
    return i;
  }

  PlainTree& tree_;
  const char* base_;
  std::vector<int> open_;
  std::vector<int> lastChild_;  // of each open element
};

bool PlainTree::parse(const QByteArray& bytes) {
  // The tree holds the bytes for its whole life, since every node refers into them by offset.
  bytes_ = bytes;
  nodes_.clear();
  Input input(bytes_);
  PlainTreeBuilder builder(*this);
  Reader<PlainTreeBuilder> reader(input, builder);
  if (reader.read()) return true;
  // On failure nodes and bytes are emptied, so documentElement and every search give null nodes.
  nodes_.clear();
  nodes_.shrink_to_fit();
  bytes_.clear();
  return false;
}

PlainNode PlainTree::firstElementNamed(const QString& tag) const {
  // Nodes are stored in document order of their start, so this returns the first match anywhere,
  // root included.
  for (int i = 0; i < int(nodes_.size()); ++i) {
    const PlainNode n(this, i);
    if (nodes_[std::size_t(i)].kind == Element && n.nameIs(tag)) return n;
  }
  return PlainNode();
}

PlainNode PlainTree::documentElement() const { return nodes_.empty() ? PlainNode() : PlainNode(this, 0); }

// ---- nodes ------------------------------------------------------------------------

bool PlainNode::isElement() const { return tree_ && tree_->nodes_[std::size_t(index_)].kind == PlainTree::Element; }

QString PlainNode::nodeName() const {
  if (!tree_) return QString();
  const PlainTree::Node& n = tree_->nodes_[std::size_t(index_)];
  switch (n.kind) {
    case PlainTree::Text: return QStringLiteral("#text");
    case PlainTree::Comment: return QStringLiteral("#comment");
    case PlainTree::Element: break;
  }
  // The name is read as Latin-1 from the bytes after '<'.
  return QString::fromLatin1(tree_->bytes_.constData() + n.at + 1, n.nameLength);
}

PlainNode PlainNode::firstChild() const {
  if (!tree_) return PlainNode();
  const int c = tree_->nodes_[std::size_t(index_)].firstChild;
  return c < 0 ? PlainNode() : PlainNode(tree_, c);
}

PlainNode PlainNode::nextSibling() const {
  if (!tree_) return PlainNode();
  const int c = tree_->nodes_[std::size_t(index_)].nextSibling;
  return c < 0 ? PlainNode() : PlainNode(tree_, c);
}

bool PlainNode::nameIs(const char* b, int n) const {
  const PlainTree::Node& node = tree_->nodes_[std::size_t(index_)];
  return node.kind == PlainTree::Element && node.nameLength == n &&
         sameBytes(tree_->bytes_.constData() + node.at + 1, b, n);
}

bool PlainNode::nameIs(const QString& tag) const {
  const PlainTree::Node& node = tree_->nodes_[std::size_t(index_)];
  // Each character must equal the byte at its place; a character above 0xFF never matches.
  if (node.kind != PlainTree::Element || node.nameLength != tag.size()) return false;
  const char* b = tree_->bytes_.constData() + node.at + 1;
  for (int i = 0; i < node.nameLength; ++i)
    if (tag.at(i).unicode() != static_cast<unsigned char>(b[i])) return false;
  return true;
}

bool PlainNode::nameIs(QLatin1String tag) const {
  if (!tree_) return false;
  const PlainTree::Node& node = tree_->nodes_[std::size_t(index_)];
  // The other nodes' names start with '#', which no tag does.
  if (node.kind != PlainTree::Element) return tag == nodeName();
  return nameIs(tag.data(), tag.size());
}

PlainNode PlainNode::firstChildElement(const QString& tag) const {
  // An empty tag matches any child element.
  for (PlainNode c = firstChild(); !c.isNull(); c = c.nextSibling())
    if (c.isElement() && (tag.isEmpty() || c.nameIs(tag))) return c;
  return PlainNode();
}

PlainNode PlainNode::firstChildElement(QLatin1String tag) const {
  for (PlainNode c = firstChild(); !c.isNull(); c = c.nextSibling())
    if (c.isElement() && (tag.size() == 0 || c.nameIs(tag.data(), tag.size()))) return c;
  return PlainNode();
}

PlainNode PlainNode::nextSiblingElement(const QString& tag) const {
  for (PlainNode c = nextSibling(); !c.isNull(); c = c.nextSibling())
    if (c.isElement() && (tag.isEmpty() || c.nameIs(tag))) return c;
  return PlainNode();
}

QByteArray PlainNode::elementBytes() const {
  if (!isElement()) return QByteArray();
  const PlainTree::Node& n = tree_->nodes_[std::size_t(index_)];
  return tree_->bytes_.mid(n.at, n.end - n.at);
}

// ---- attributes -------------------------------------------------------------------

// The start tag was checked when the tree was read: names, '=', quotes and
// values are where the plain form puts them.
template <class Visit>
void PlainNode::scan(Visit visit) const {
  // visit gets each attribute's name and value span in order and returns true to stop the scan.
  if (!isElement()) return;
  const PlainTree::Node& node = tree_->nodes_[std::size_t(index_)];
  const char* p = tree_->bytes_.constData() + node.at + 1 + node.nameLength;
  for (;;) {
    while (isSpace(*p)) ++p;
    if (*p == '>' || *p == '/') return;
    const char* name = p;
    while (*p != '=' && !isSpace(*p)) ++p;
    const int nameLength = int(p - name);
    while (*p != '"' && *p != '\'') ++p;
    const char quote = *p++;
    Value v;
    v.b = p;
    while (*p != quote) {
      // An entity reference or a non-ASCII byte marks the value for decoding.
      if (*p == '&' || static_cast<unsigned char>(*p) >= 0x80) v.plain = false;
      ++p;
    }
    v.n = int(p - v.b);
    if (visit(name, nameLength, v)) return;
    // Steps past the closing quote to the next attribute.
    ++p;
  }
}

QVector<QPair<QString, QString>> PlainNode::attributes() const {
  QVector<QPair<QString, QString>> all;
  scan([&](const char* b, int n, const Value& v) {
    all.append(qMakePair(QString::fromLatin1(b, n), decoded(v)));
    return false;
  });
  return all;
}

bool PlainNode::find(QLatin1String name, Value& v) const {
  bool found = false;
  scan([&](const char* b, int n, const Value& value) {
    // Stops at the first attribute with the name, so a repeated name yields its first value.
    found = n == name.size() && sameBytes(b, name.data(), n);
    if (found) v = value;
    return found;
  });
  return found;
}

bool PlainNode::find(const QString& name, Value& v) const {
  bool found = false;
  scan([&](const char* b, int n, const Value& value) {
    if (n != name.size()) return false;
    for (int i = 0; i < n; ++i)
      if (name.at(i).unicode() != static_cast<unsigned char>(b[i])) return false;
    found = true;
    v = value;
    return true;
  });
  return found;
}

QString PlainNode::decoded(const Value& v) {
  Attribute a;
  a.value = Range{v.b, v.n};
  a.plain = v.plain;
  return decode(a);
}

NumberState PlainNode::numberOf(const Value& v, double& value) {
  double x;
  // Raw bytes are parsed directly when nothing needs decoding; otherwise, or when the fast parse
  // fails, the decoded text is parsed.
  if (v.plain && fastDouble(Range{v.b, v.n}, x)) return classifyNumber(x, true, value);
  return parseNumberText(decoded(v), value);
}

int PlainNode::integerOf(const Value& v, bool* ok) {
  int x;
  if (v.plain && fastInt(Range{v.b, v.n}, x, true)) {
    if (ok) *ok = true;
    return x;
  }
  // The fallback parses the decoded text in base 10; on failure Qt gives 0 and sets *ok false.
  return decoded(v).toInt(ok, 10);
}

std::uint32_t PlainNode::wordOf(const Value& v) {
  int x;
  if (v.plain && fastInt(Range{v.b, v.n}, x, false)) return std::uint32_t(x);
  return decoded(v).toUInt(nullptr, 10);
}

bool PlainNode::hasAttribute(const QString& name) const {
  Value v;
  return find(name, v);
}

bool PlainNode::hasAttribute(QLatin1String name) const {
  Value v;
  return find(name, v);
}

QString PlainNode::attribute(const QString& name, const QString& defaultValue) const {
  Value v;
  return find(name, v) ? decoded(v) : defaultValue;
}

QString PlainNode::text(QLatin1String name) const {
  Value v;
  return find(name, v) ? decoded(v) : QString();
}

NumberState PlainNode::number(QLatin1String name, double& value) const {
  // Zeroed first, so a missing attribute leaves value at 0.
  value = 0.0;
  Value v;
  return find(name, v) ? numberOf(v, value) : NumberState::Missing;
}

NumberState PlainNode::number(const QString& name, double& value) const {
  value = 0.0;
  Value v;
  return find(name, v) ? numberOf(v, value) : NumberState::Missing;
}

int PlainNode::integer(QLatin1String name, bool* ok) const {
  // ok stays false when the attribute is absent, and 0 is returned.
  if (ok) *ok = false;
  Value v;
  return find(name, v) ? integerOf(v, ok) : 0;
}

int PlainNode::integer(const QString& name, bool* ok) const {
  if (ok) *ok = false;
  Value v;
  return find(name, v) ? integerOf(v, ok) : 0;
}

std::uint32_t PlainNode::word(QLatin1String name) const {
  Value v;
  return find(name, v) ? wordOf(v) : 0;
}

std::uint32_t PlainNode::word(const QString& name) const {
  Value v;
  return find(name, v) ? wordOf(v) : 0;
}

double readDouble(const PlainNode& e, const QString& name) {
  double v;
  // A missing value or any state but Finite gives 0.
  return e.number(name, v) == NumberState::Finite ? v : 0.0;
}

int readInt(const PlainNode& e, const QString& name) { return e.integer(name); }

// Any nonzero integer is true; a missing or unreadable attribute reads as 0, so false.
bool readBool(const PlainNode& e, const QString& name) { return readInt(e, name) != 0; }

std::uint32_t readFlags(const PlainNode& e, const QString& name) { return e.word(name); }

}  // namespace xml
}  // namespace wq

Point3d readPointElement(const wq::xml::PlainNode& node) { return wq::xml::readPoint(node); }
