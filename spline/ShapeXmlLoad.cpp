// The streaming road of Shape::load.  The DOM road builds a node for every
// element, attribute and text of a file before a single knot is read: about
// thirty times the file in memory and seconds per hundred thousand knots.
// This road reads the document once, in chunks: it checks that the bytes are
// well-formed while it goes, keeps only the element it is reading (a knot
// with its point and handles, a transform with its rows), and reads it with
// the same readers as the DOM road (XmlRead.h).  The shape is touched only
// when the whole document has been read.
//
// It takes on the plain form the toolkit writes and the usual hand edits of
// it: UTF-8 without a byte order mark, an optional XML declaration of version
// 1.0 (and encoding UTF-8), comments, a document type of a bare name, ASCII
// element and attribute names without a colon, the five predefined entities
// and character references within the Basic Multilingual Plane.  Anything
// else, and every document that is not well-formed or nests deeper than
// kMaxXmlDepth, is declined and left to the DOM road, which has the last
// word on it.
#include "spline/ShapeXmlLoad.h"

#include <QIODevice>
#include <QLatin1String>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/XmlRead.h"

namespace wq {
namespace xml {
namespace {

// Bytes of the document.
struct Range {
  const char* b = nullptr;
  int n = 0;
};

// Names are short: a loop beats a call to memcmp.
bool sameBytes(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
bool same(Range r, QLatin1String s) { return r.n == s.size() && sameBytes(r.b, s.data(), r.n); }
bool same(Range a, Range b) { return a.n == b.n && sameBytes(a.b, b.b, a.n); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isXmlChar(long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point of the UTF-8 sequence at q (a byte of 0x80 or above); q
// moves past it.  -1 for a sequence that is not well-formed UTF-8 (overlong,
// a surrogate, beyond U+10FFFF, cut short) or not an XML character.
long utf8At(const char*& q, const char* end) {
  const auto b0 = static_cast<unsigned char>(*q);
  int length;
  long c;
  long least;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    c = b0 & 0x1F;
    least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    c = b0 & 0x0F;
    least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    c = b0 & 0x07;
    least = 0x10000;
  } else {
    return -1;
  }
  if (end - q < length) return -1;
  for (int i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(q[i]);
    if ((b & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < least || (c >= 0xD800 && c <= 0xDFFF) || !isXmlChar(c)) return -1;
  q += length;
  return c;
}

// The character of the reference at q ('&'); q moves past its ';'.  -1 for
// anything but a predefined entity or a character reference to an XML
// character of the Basic Multilingual Plane.
long referenceAt(const char*& q, const char* end) {
  const char* r = q + 1;
  const char* semi = r;
  while (semi < end && semi - r < 10 && *semi != ';') ++semi;
  if (semi >= end || *semi != ';') return -1;
  const Range name{r, int(semi - r)};
  long c = -1;
  if (same(name, QLatin1String("lt")))
    c = '<';
  else if (same(name, QLatin1String("gt")))
    c = '>';
  else if (same(name, QLatin1String("amp")))
    c = '&';
  else if (same(name, QLatin1String("quot")))
    c = '"';
  else if (same(name, QLatin1String("apos")))
    c = '\'';
  else if (name.n >= 2 && r[0] == '#') {
    const bool hex = r[1] == 'x';
    const char* d = r + (hex ? 2 : 1);
    if (d == semi || semi - d > 6) return -1;
    c = 0;
    for (; d < semi; ++d) {
      int v;
      if (isDigit(*d))
        v = *d - '0';
      else if (hex && *d >= 'a' && *d <= 'f')
        v = *d - 'a' + 10;
      else if (hex && *d >= 'A' && *d <= 'F')
        v = *d - 'A' + 10;
      else
        return -1;
      c = c * (hex ? 16 : 10) + v;
    }
    if (!isXmlChar(c) || c > 0xFFFF) return -1;
  }
  if (c < 0) return -1;
  q = semi + 1;
  return c;
}

struct Attribute {
  Range name;
  Range value;  // the bytes between the quotes
  bool plain;   // ASCII without references: the bytes are the text
  // The number of the text, once read (a knot's coordinates are checked
  // for finiteness before they are read).
  mutable bool numbered = false;
  mutable NumberState state = NumberState::Missing;
  mutable double number = 0.0;
};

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

QString decode(const Attribute& a) {
  if (a.plain) return QString::fromLatin1(a.value.b, a.value.n);
  QString out;
  out.reserve(a.value.n);
  const char* q = a.value.b;
  const char* end = q + a.value.n;
  while (q < end) {
    long c;
    if (*q == '&')
      c = referenceAt(q, end);
    else if (static_cast<unsigned char>(*q) >= 0x80)
      c = utf8At(q, end);
    else
      c = static_cast<unsigned char>(*q++);
    if (c > 0xFFFF) {
      out += QChar(QChar::highSurrogate(uint(c)));
      out += QChar(QChar::lowSurrogate(uint(c)));
    } else {
      out += QChar(ushort(c));
    }
  }
  return out;
}

// Plain decimal text ("-12.5", "3", "1.25e-07") that QString::toDouble reads
// to the correctly rounded double, as this does; other text (signs, blanks,
// "nan", long exponents that could overflow) goes through QString::toDouble
// itself.  A mantissa below 2^53 with a power of ten up to 22 is exact in a
// double, so one multiplication or division rounds the value correctly;
// other plain text goes through std::from_chars, also correctly rounded.
bool fastDouble(Range r, double& v) {
  static const double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* q = r.b;
  const char* end = q + r.n;
  const bool negative = q < end && *q == '-';
  if (negative) ++q;
  std::uint64_t mantissa = 0;
  int digits = 0;
  const char* start = q;
  while (q < end && isDigit(*q)) {
    mantissa = mantissa * 10 + std::uint64_t(*q - '0');
    ++q;
  }
  digits = int(q - start);
  if (digits == 0) return false;
  int scale = 0;
  if (q < end && *q == '.') {
    const char* f = ++q;
    while (q < end && isDigit(*q)) {
      mantissa = mantissa * 10 + std::uint64_t(*q - '0');
      ++q;
    }
    if (q == f) return false;
    scale = -int(q - f);
    digits += int(q - f);
  }
  if (digits > 20) return false;
  int exponent = 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    const bool down = q < end && *q == '-';
    if (q < end && (*q == '-' || *q == '+')) ++q;
    const char* e = q;
    while (q < end && isDigit(*q)) exponent = exponent * 10 + (*q++ - '0');
    if (q == e || q - e > 2) return false;
    if (down) exponent = -exponent;
  }
  if (q != end) return false;
  const int power = scale + exponent;
  if (digits <= 19 && mantissa <= (std::uint64_t(1) << 53) && power >= -22 && power <= 22) {
    const double m = double(mantissa);
    v = power < 0 ? m / kPowers[-power] : m * kPowers[power];
    if (negative) v = -v;
    return true;
  }
  const auto res = std::from_chars(r.b, end, v);
  return res.ec == std::errc() && res.ptr == end;
}

// "-?[0-9]{1,9}": what QString::toInt reads without doubt.
bool fastInt(Range r, int& v, bool negativeAllowed) {
  const char* q = r.b;
  const char* end = q + r.n;
  const bool negative = q < end && *q == '-';
  if (negative && !negativeAllowed) return false;
  if (negative) ++q;
  if (q == end || end - q > 9) return false;
  int x = 0;
  for (; q < end; ++q) {
    if (!isDigit(*q)) return false;
    x = x * 10 + (*q - '0');
  }
  v = negative ? -x : x;
  return true;
}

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

// The document's bytes: a byte array held whole, or a device read in chunks
// into a buffer that keeps what the reader still needs.
class Input {
 public:
  explicit Input(const QByteArray& bytes) : begin_(bytes.constData()), end_(begin_ + bytes.size()), eof_(true) {}
  explicit Input(QIODevice& device) : device_(&device), buffer_(kChunk) {
    begin_ = end_ = buffer_.data();
  }

  const char* begin() const { return begin_; }
  const char* end() const { return end_; }
  bool eof() const { return eof_; }
  bool failed() const { return failed_; }

  // Keeps the bytes from keep on, moved to the start of the buffer, and
  // reads more behind them: a pointer q into the kept bytes then lies at
  // begin() + (q - keep).  False when no more bytes came.  Not at eof().
  bool fill(const char* keep) {
    const std::size_t kept = std::size_t(end_ - keep);
    // A single element larger than half the buffer makes it grow.
    if (kept > buffer_.size() / 2) {
      std::vector<char> larger(buffer_.size() * 2);
      std::memcpy(larger.data(), keep, kept);
      buffer_.swap(larger);
    } else {
      std::memmove(buffer_.data(), keep, kept);
    }
    const qint64 n = device_->read(buffer_.data() + kept, qint64(buffer_.size() - kept));
    if (n < 0) failed_ = true;
    if (n <= 0) eof_ = true;
    begin_ = buffer_.data();
    end_ = begin_ + kept + std::size_t(std::max<qint64>(n, 0));
    return n > 0;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t(1) << 18;
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  bool eof_ = false;
  bool failed_ = false;
  QIODevice* device_ = nullptr;
  std::vector<char> buffer_;
};

// One pass over the document: well-formedness of the plain form, and the
// first "Shape" element read as Shape::readXml reads it, into temporaries.
class StreamReader {
 public:
  StreamReader(Input& input, const Transform& shapeTransform)
      : input_(input), p_(input.begin()), end_(input.end()), shapeTransform_(shapeTransform) {}

  // False: declined.
  bool read();

  bool foundShape() const { return shapeDepth_ != 0; }
  void applyTo(Shape& shape);

 private:
  enum class Capture { None, Knot, SplineTransform, ShapeTransform };
  enum class Step { Ok, Fail, Starved };

  // True when k bytes lie ahead; else false, and starved_ set when more may
  // come (the construct is then read again after more was read).
  bool have(std::ptrdiff_t k) {
    if (end_ - p_ >= k) return true;
    if (!input_.eof()) starved_ = true;
    return false;
  }
  bool more(const char* keep);

  bool xmlDeclaration();
  Step text(bool inRoot);
  bool markup(bool& seenRoot, bool& seenDoctype);
  bool comment();
  bool doctype();
  bool startTag();
  bool endTag();
  bool name(Range& r);
  bool attributeValue(Attribute& a);
  void skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
  }
  bool literal(const char* s) {
    const std::size_t n = std::strlen(s);
    if (!have(std::ptrdiff_t(n)) || std::memcmp(p_, s, n) != 0) return false;
    p_ += n;
    return true;
  }

  void startElement(Range name, const char* tagStart);
  void endElement();

  Input& input_;
  const char* p_;
  const char* end_;
  bool starved_ = false;
  // Names of the open elements, one after the other.
  std::string openNames_;
  std::vector<int> openEnds_;
  std::vector<Attribute> attrs_;  // of the start tag being read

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

bool StreamReader::more(const char* keep) {
  if (input_.eof()) return false;
  if (captureStart_ && captureStart_ < keep) keep = captureStart_;
  const char* oldKeep = keep;
  const bool grew = input_.fill(keep);
  // The kept bytes moved to the start of the buffer, whether or not more
  // came behind them.
  const char* base = input_.begin();
  auto relocate = [&](const char*& q) { q = base + (q - oldKeep); };
  relocate(p_);
  end_ = input_.end();
  if (captureStart_) relocate(captureStart_);
  for (Node& n : arena_.nodes) relocate(n.name.b);
  for (Attribute& a : arena_.attributes) {
    relocate(a.name.b);
    relocate(a.value.b);
  }
  return grew;
}

bool StreamReader::read() {
  // Enough bytes to tell a declaration, then the declaration, read again
  // whenever the bytes end inside it.
  while (end_ - p_ < 5 && more(p_)) {
  }
  if (end_ - p_ >= 5 && std::memcmp(p_, "<?xml", 5) == 0) {
    const char* start = p_;
    for (;;) {
      starved_ = false;
      if (xmlDeclaration()) break;
      if (!starved_) return false;
      p_ = start;
      if (!more(start)) return false;
      start = p_;
    }
  }
  bool seenRoot = false, seenDoctype = false;
  for (;;) {
    const Step t = text(!openEnds_.empty());
    if (t == Step::Fail) return false;
    if (t == Step::Starved || p_ == end_) {
      if (input_.eof()) {
        if (t == Step::Starved) return false;
        break;
      }
      if (!more(p_)) {
        if (input_.failed() || t == Step::Starved) return false;
        break;
      }
      continue;
    }
    // At '<'.
    const char* token = p_;
    starved_ = false;
    if (!markup(seenRoot, seenDoctype)) {
      if (!starved_) return false;
      p_ = token;
      if (!more(token)) return false;
    }
  }
  return !input_.failed() && seenRoot && openEnds_.empty();
}

// One construct that starts with '<'.
bool StreamReader::markup(bool& seenRoot, bool& seenDoctype) {
  if (!have(2)) return false;
  const char next = p_[1];
  if (next == '/') return !openEnds_.empty() && endTag();
  if (next == '!') {
    if (!have(4)) return false;
    if (std::memcmp(p_, "<!--", 4) == 0) return comment();
    if (seenRoot || seenDoctype || !doctype()) return false;
    seenDoctype = true;
    return true;
  }
  // Processing instructions are declined with everything else.
  if (seenRoot && openEnds_.empty()) return false;
  if (!startTag()) return false;
  seenRoot = true;
  return true;
}

bool StreamReader::xmlDeclaration() {
  p_ += 5;
  if (!have(1) || !isSpace(*p_)) return false;
  skipSpace();
  auto pseudoAttribute = [this](const char* key, Range& value) {
    if (!literal(key)) return false;
    skipSpace();
    if (!literal("=")) return false;
    skipSpace();
    if (!have(1) || (*p_ != '"' && *p_ != '\'')) return false;
    const char quote = *p_++;
    const char* b = p_;
    while (p_ < end_ && *p_ != quote && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '<') ++p_;
    if (!have(1) || *p_ != quote) return false;
    value = Range{b, int(p_ - b)};
    ++p_;
    return true;
  };
  Range version, encoding;
  if (!pseudoAttribute("version", version) || !same(version, QLatin1String("1.0"))) return false;
  const char* beforeSpace = p_;
  skipSpace();
  if (p_ != beforeSpace && !have(2)) return false;
  if (p_ != beforeSpace && *p_ != '?') {
    if (!pseudoAttribute("encoding", encoding)) return false;
    if (QString::fromLatin1(encoding.b, encoding.n).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0)
      return false;
    skipSpace();
  }
  return literal("?>");
}

// Text up to the next '<' or the end of the bytes read: any XML characters
// and references inside the root element, blanks only outside it.  Starved
// leaves p_ at a reference or character cut off by the end of the bytes.
StreamReader::Step StreamReader::text(bool inRoot) {
  const bool last = input_.eof();
  while (p_ < end_) {
    const char c = *p_;
    if (c == '<') return Step::Ok;
    if (!inRoot) {
      if (!isSpace(c)) return Step::Fail;
      ++p_;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x80 && c != '&' && c != ']') {
      ++p_;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      ++p_;
    } else if (c == '&') {
      if (end_ - p_ < 12 && !last) return Step::Starved;
      if (referenceAt(p_, end_) < 0) return Step::Fail;
    } else if (c == ']') {
      if (end_ - p_ < 3 && !last) return Step::Starved;
      if (end_ - p_ >= 3 && p_[1] == ']' && p_[2] == '>') return Step::Fail;
      ++p_;
    } else if (u >= 0x80) {
      if (end_ - p_ < 4 && !last) return Step::Starved;
      if (utf8At(p_, end_) < 0) return Step::Fail;
    } else {
      return Step::Fail;
    }
  }
  return Step::Ok;
}

bool StreamReader::comment() {
  p_ += 4;
  for (;;) {
    if (!have(1)) return false;
    const char c = *p_;
    if (c == '-') {
      if (!have(2)) return false;
      if (p_[1] == '-') {
        if (!have(3) || p_[2] != '>') return false;
        p_ += 3;
        return true;
      }
      ++p_;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      if (!have(4) && starved_) return false;
      if (utf8At(p_, end_) < 0) return false;
    } else if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
      ++p_;
    } else {
      return false;
    }
  }
}

// "<!DOCTYPE name>" only: an external identifier or declarations are the DOM
// road's.
bool StreamReader::doctype() {
  if (!literal("<!DOCTYPE")) return false;
  if (!have(1) || !isSpace(*p_)) return false;
  skipSpace();
  Range n;
  if (!name(n)) return false;
  skipSpace();
  return literal(">");
}

bool StreamReader::name(Range& r) {
  const char* b = p_;
  if (!have(1) || !isNameStart(*p_)) return false;
  ++p_;
  while (p_ < end_ && isNameChar(*p_)) ++p_;
  // The byte after the name decides where it ends: one outside the plain
  // set (a colon, a byte of a longer character) is declined.
  if (!have(1)) return false;
  if (*p_ == ':' || static_cast<unsigned char>(*p_) >= 0x80) return false;
  r = Range{b, int(p_ - b)};
  return true;
}

bool StreamReader::attributeValue(Attribute& a) {
  if (!have(1) || (*p_ != '"' && *p_ != '\'')) return false;
  const char quote = *p_++;
  const char* b = p_;
  bool plain = true;
  for (;;) {
    if (!have(1)) return false;
    const char c = *p_;
    if (c == quote) {
      a.value = Range{b, int(p_ - b)};
      a.plain = plain;
      ++p_;
      return true;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x80 && c != '&' && c != '<') {
      ++p_;
    } else if (c == '&') {
      if (!have(12) && starved_) return false;
      if (referenceAt(p_, end_) < 0) return false;
      plain = false;
    } else if (u >= 0x80) {
      if (!have(4) && starved_) return false;
      if (utf8At(p_, end_) < 0) return false;
      plain = false;
    } else {
      // '<', and blanks other than ' ' that attribute value normalisation
      // would turn into spaces.
      return false;
    }
  }
}

bool StreamReader::startTag() {
  const char* tagStart = p_;
  ++p_;
  Range n;
  if (!name(n)) return false;
  attrs_.clear();
  bool selfClosing = false;
  for (;;) {
    const char* beforeSpace = p_;
    skipSpace();
    if (!have(1)) return false;
    if (*p_ == '>') {
      ++p_;
      break;
    }
    if (*p_ == '/') {
      if (!have(2) || p_[1] != '>') return false;
      p_ += 2;
      selfClosing = true;
      break;
    }
    if (p_ == beforeSpace) return false;
    Attribute a;
    if (!name(a.name)) return false;
    skipSpace();
    if (!literal("=")) return false;
    skipSpace();
    if (!attributeValue(a)) return false;
    for (const Attribute& other : attrs_)
      if (same(other.name, a.name)) return false;
    attrs_.push_back(a);
  }
  // The whole tag has been read: from here on nothing is read again.
  if (int(openEnds_.size()) >= kMaxXmlDepth) return false;
  openNames_.append(n.b, std::size_t(n.n));
  openEnds_.push_back(int(openNames_.size()));
  startElement(n, tagStart);
  if (selfClosing) {
    endElement();
    openEnds_.pop_back();
    openNames_.resize(openEnds_.empty() ? 0 : std::size_t(openEnds_.back()));
  }
  return true;
}

bool StreamReader::endTag() {
  p_ += 2;
  Range n;
  if (!name(n)) return false;
  skipSpace();
  if (!literal(">")) return false;
  const int from = openEnds_.size() > 1 ? openEnds_[openEnds_.size() - 2] : 0;
  if (n.n != openEnds_.back() - from || !sameBytes(n.b, openNames_.data() + from, n.n)) return false;
  endElement();
  openEnds_.pop_back();
  openNames_.resize(std::size_t(from));
  return true;
}

void StreamReader::startElement(Range n, const char* tagStart) {
  const int depth = int(openEnds_.size());
  auto beginCapture = [&](Capture kind) {
    capture_ = kind;
    captureDepth_ = depth;
    captureStart_ = tagStart;
    arena_.add(n, attrs_);
  };
  if (captureDepth_ > 0) {
    if (depth == captureDepth_ + 1) arena_.add(n, attrs_);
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
      arena_.add(n, attrs_);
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
    for (const Attribute& a : attrs_) total += std::size_t(a.name.n + a.value.n);
    shapeBytes_.reserve(total);
    std::vector<Attribute> own = attrs_;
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

void StreamReader::endElement() {
  const int depth = int(openEnds_.size());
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

void StreamReader::applyTo(Shape& shape) {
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
  StreamReader reader(input, shape.m_transform);
  if (!reader.read()) return StreamResult::Declined;
  if (!reader.foundShape()) return StreamResult::NoShape;
  reader.applyTo(shape);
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
