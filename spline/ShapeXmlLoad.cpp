// The streaming road of Shape::load.  The DOM road builds a node for every
// element, attribute and text of a file before a single knot is read: about
// thirty times the file in memory and seconds per hundred thousand knots.
// This road reads the document once, in chunks: it checks that the bytes are
// well-formed while it goes, keeps only the element it is reading (a knot
// with its point and handles, a transform with its rows), and reads it with
// the same readers as the DOM road (XmlRead.h).  The shape is touched only
// when the whole document has been read.
//
// It takes on the plain form (XmlPlain.h); anything else is declined and
// left to the DOM road, which has the last word on it.
#include "spline/ShapeXmlLoad.h"

#include <QIODevice>
#include <QLatin1String>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/XmlPlain.h"
#include "spline/XmlRead.h"

namespace wq {
namespace xml {
namespace {

using namespace plain;

// Elements of the part of the document being read: node 0 and its child
// elements (not theirs).
struct Node {
  Range name;
  int firstAttribute = 0;
  int attributeCount = 0;
};

struct Arena {
  std::vector<Node> nodes;
  std::vector<Attribute> attributes;
  void clear() {
    nodes.clear();
    attributes.clear();
  }
  void add(Range name, const std::vector<Attribute>& attrs) {
    nodes.push_back(Node{name, int(attributes.size()), int(attrs.size())});
    attributes.insert(attributes.end(), attrs.begin(), attrs.end());
  }
};


// The element view of the readers (XmlRead.h) over an arena: the node at
// index, whose children are the arena's other nodes when it is node 0.
class ArenaView {
 public:
  ArenaView() = default;
  ArenaView(const Arena* arena, int index) : arena_(arena), index_(index) {}

  bool nameIs(QLatin1String tag) const { return arena_ && same(node().name, tag); }
  bool hasAttribute(QLatin1String name) const { return find(name) != nullptr; }
  QString text(QLatin1String name) const {
    const Attribute* a = find(name);
    return a ? decode(*a) : QString();
  }
  NumberState number(QLatin1String name, double& value) const {
    value = 0.0;
    const Attribute* a = find(name);
    if (!a) return NumberState::Missing;
    if (!a->numbered) {
      double v;
      if (a->plain && fastDouble(a->value, v))
        a->state = classifyNumber(v, true, a->number);
      else
        a->state = parseNumberText(decode(*a), a->number);
      a->numbered = true;
    }
    value = a->number;
    return a->state;
  }
  int integer(QLatin1String name, bool* ok = nullptr) const {
    if (ok) *ok = false;
    const Attribute* a = find(name);
    if (!a) return 0;
    int v;
    if (a->plain && fastInt(a->value, v, true)) {
      if (ok) *ok = true;
      return v;
    }
    return decode(*a).toInt(ok, 10);
  }
  std::uint32_t word(QLatin1String name) const {
    const Attribute* a = find(name);
    if (!a) return 0;
    int v;
    if (a->plain && fastInt(a->value, v, false)) return std::uint32_t(v);
    return decode(*a).toUInt(nullptr, 10);
  }
  ArenaView firstChildElement(QLatin1String tag) const {
    if (!arena_ || index_ != 0) return ArenaView();
    for (int i = 1; i < int(arena_->nodes.size()); ++i)
      if (same(arena_->nodes[std::size_t(i)].name, tag)) return ArenaView(arena_, i);
    return ArenaView();
  }
  template <class F>
  void forEachChild(F f) const {
    if (!arena_ || index_ != 0) return;
    for (int i = 1; i < int(arena_->nodes.size()); ++i) f(ArenaView(arena_, i));
  }

 private:
  const Node& node() const { return arena_->nodes[std::size_t(index_)]; }
  const Attribute* find(QLatin1String name) const {
    if (!arena_) return nullptr;
    const Node& n = node();
    for (int i = 0; i < n.attributeCount; ++i) {
      const Attribute& a = arena_->attributes[std::size_t(n.firstAttribute + i)];
      if (same(a.name, name)) return &a;
    }
    return nullptr;
  }

  const Arena* arena_ = nullptr;
  int index_ = 0;
};


// The first "Shape" element of the document, read as Shape::readXml reads it,
// into temporaries, while the plain reader checks the document.
class ShapeHandler {
 public:
  explicit ShapeHandler(const Transform& shapeTransform) : shapeTransform_(shapeTransform) {}

  bool foundShape() const { return shapeDepth_ != 0; }
  void applyTo(Shape& shape);

  void startElement(Range name, const std::vector<Attribute>& attrs, const char* tagStart, int depth);
  void endElement(int depth, const char* after);
  void text(int) {}
  void comment(int) {}
  const char* keep() const { return captureStart_; }
  template <class F>
  void relocate(F f) {
    if (captureStart_) f(captureStart_);
    for (Node& n : arena_.nodes) f(n.name.b);
    for (Attribute& a : arena_.attributes) {
      f(a.name.b);
      f(a.value.b);
    }
  }

 private:
  enum class Capture { None, Knot, SplineTransform, ShapeTransform };

  int shapeDepth_ = 0;  // 0 before the "Shape" element, -1 after it
  int splineDepth_ = 0;
  int captureDepth_ = 0;
  const char* captureStart_ = nullptr;  // the captured element's start tag
  Capture capture_ = Capture::None;
  Arena arena_;       // the element being captured
  Arena shapeArena_;  // the "Shape" element's attributes, over shapeBytes_
  std::string shapeBytes_;
  Transform shapeTransform_;
  std::unique_ptr<Spline> spline_;
  int splineId_ = -1;
  struct Built {
    std::unique_ptr<Spline> spline;
    int id;
  };
  std::vector<Built> built_;
};

void ShapeHandler::startElement(Range n, const std::vector<Attribute>& attrs, const char* tagStart, int depth) {
  auto beginCapture = [&](Capture kind) {
    capture_ = kind;
    captureDepth_ = depth;
    captureStart_ = tagStart;
    arena_.add(n, attrs);
  };
  if (captureDepth_ > 0) {
    if (depth == captureDepth_ + 1) arena_.add(n, attrs);
  } else if (splineDepth_ > 0) {
    if (depth != splineDepth_ + 1) return;
    if (same(n, QLatin1String("Knot")))
      beginCapture(Capture::Knot);
    else if (same(n, QLatin1String("Transform")))
      beginCapture(Capture::SplineTransform);
  } else if (shapeDepth_ > 0) {
    if (depth != shapeDepth_ + 1) return;
    if (same(n, QLatin1String("Spline"))) {
      spline_ = std::make_unique<Spline>();
      arena_.add(n, attrs);
      const ArenaView e(&arena_, 0);
      readSplineAttributes(*spline_, e);
      splineId_ = storedSplineId(e);
      arena_.clear();
      splineDepth_ = depth;
    } else if (same(n, QLatin1String("Transform"))) {
      beginCapture(Capture::ShapeTransform);
    }
  } else if (shapeDepth_ == 0 && same(n, QLatin1String("Shape"))) {
    shapeDepth_ = depth;
    // Kept to the end of the document, beyond the bytes the buffer holds.
    std::size_t total = 0;
    for (const Attribute& a : attrs) total += std::size_t(a.name.n + a.value.n);
    shapeBytes_.reserve(total);
    std::vector<Attribute> own = attrs;
    for (Attribute& a : own) {
      for (Range* r : {&a.name, &a.value}) {
        const std::size_t at = shapeBytes_.size();
        shapeBytes_.append(r->b, std::size_t(r->n));
        r->b = shapeBytes_.data() + at;
      }
    }
    shapeArena_.add(Range{"Shape", 5}, own);
  }
}

void ShapeHandler::endElement(int depth, const char*) {
  if (captureDepth_ == depth) {
    const ArenaView e(&arena_, 0);
    switch (capture_) {
      case Capture::Knot: readSplineKnot(*spline_, e); break;
      case Capture::SplineTransform: readTransform(spline_->m_transform, e); break;
      case Capture::ShapeTransform: readTransform(shapeTransform_, e); break;
      case Capture::None: break;
    }
    arena_.clear();
    captureDepth_ = 0;
    captureStart_ = nullptr;
    capture_ = Capture::None;
  } else if (splineDepth_ == depth) {
    finishSplineRead(*spline_);
    built_.push_back(Built{std::move(spline_), splineId_});
    splineDepth_ = 0;
  } else if (shapeDepth_ == depth) {
    shapeDepth_ = -1;
  }
}

void ShapeHandler::applyTo(Shape& shape) {
  readShapeAttributes(shape, ArenaView(&shapeArena_, 0));
  shape.m_transform = shapeTransform_;
  // In document order, each spline taking its id and then being kept or
  // deleted before the next: the id registry sees what the DOM road does.
  for (Built& b : built_) {
    std::unique_ptr<Spline> s = std::move(b.spline);
    applyStoredId(*s, b.id);
    const int before = shape.size();
    shape.addSpline(s.get());
    if (shape.size() > before) s.release();  // kept: the Shape owns it now
  }
  built_.clear();
}

StreamResult stream(Shape& shape, Input& input) {
  ShapeHandler handler(shape.m_transform);
  Reader<ShapeHandler> reader(input, handler);
  if (!reader.read()) return StreamResult::Declined;
  if (!handler.foundShape()) return StreamResult::NoShape;
  handler.applyTo(shape);
  return StreamResult::Loaded;
}

}  // namespace

StreamResult streamShapeDocument(Shape& shape, const QByteArray& bytes) {
  Input input(bytes);
  return stream(shape, input);
}

StreamResult streamShapeDocument(Shape& shape, QIODevice& device) {
  Input input(device);
  return stream(shape, input);
}

}  // namespace xml
}  // namespace wq