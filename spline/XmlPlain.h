#pragma once
// The plain form of the XML storage files: what the toolkit writes and the
// usual hand edits of it, read straight from the bytes.  Internal to the
// library: the streaming shape loader (ShapeXmlLoad.cpp) and the document
// tree of the airport file (PlainTree.h) share it.
//
// The plain form is UTF-8 without a byte order mark, an optional XML
// declaration of version 1.0 (and encoding UTF-8), comments, a document type
// of a bare name, ASCII element and attribute names without a colon, the
// five predefined entities and character references within the Basic
// Multilingual Plane.  Anything else, and every document that is not
// well-formed or nests deeper than kMaxXmlDepth, is declined and left to the
// DOM parser, which has the last word on it.
#include <QChar>
#include <QIODevice>
#include <QLatin1String>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "spline/SplineXml.h"
#include "spline/XmlRead.h"

namespace wq {
namespace xml {
namespace plain {

// Bytes of the document.
struct Range {
  const char* b = nullptr;
  int n = 0;
};

// Names are short: a loop beats a call to memcmp.
inline bool sameBytes(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
inline bool same(Range r, QLatin1String s) { return r.n == s.size() && sameBytes(r.b, s.data(), r.n); }
inline bool same(Range a, Range b) { return a.n == b.n && sameBytes(a.b, b.b, a.n); }

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool isXmlChar(long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point of the UTF-8 sequence at q (a byte of 0x80 or above); q
// moves past it.  -1 for a sequence that is not well-formed UTF-8 (overlong,
// a surrogate, beyond U+10FFFF, cut short) or not an XML character.
inline long utf8At(const char*& q, const char* end) {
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
inline long referenceAt(const char*& q, const char* end) {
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

inline QString decode(const Attribute& a) {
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
inline bool fastDouble(Range r, double& v) {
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
    // Two digits at most: longer exponents go to the library reader before
    // they could overflow the sum.
    while (q < end && isDigit(*q)) {
      if (q - e == 2) return false;
      exponent = exponent * 10 + (*q++ - '0');
    }
    if (q == e) return false;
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
inline bool fastInt(Range r, int& v, bool negativeAllowed) {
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

// One pass over the document: the well-formedness of the plain form, told to
// a handler as it goes.  The handler provides
//   void startElement(Range name, const std::vector<Attribute>& attrs,
//                     const char* tagStart, int depth);  // depth of the element, from 1
//   void endElement(int depth, const char* after);       // after: the byte behind its end
//   void text(int depth);     // text that the DOM keeps (not blank) inside the element at depth
//   void comment(int depth);  // a comment inside the element at depth (0: outside the root)
//   const char* keep() const; // the earliest byte it still points into, or null
//   template <class F> void relocate(F f);  // f(const char*&) for each of its pointers
// Each is told once, when the whole construct has been read.  Pointers into
// the input stay valid until the next refill, which relocate announces.
template <class Handler>
class Reader {
 public:
  Reader(Input& input, Handler& handler) : input_(input), h_(handler), p_(input.begin()), end_(input.end()) {}

  // False: declined.
  bool read();

 private:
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
  // Text that the DOM keeps as a node is told before the construct that
  // ends it.
  void endText() {
    if (!textSeen_) return;
    textSeen_ = false;
    h_.text(int(openEnds_.size()));
  }
  // The DOM drops text that is white space alone (as QString::simplified
  // sees it), references and all.
  void seeCharacter(long c) {
    if (c > 0xFFFF || !QChar::isSpace(uint(c))) textSeen_ = true;
  }

  Input& input_;
  Handler& h_;
  const char* p_;
  const char* end_;
  bool starved_ = false;
  bool textSeen_ = false;
  // Names of the open elements, one after the other.
  std::string openNames_;
  std::vector<int> openEnds_;
  std::vector<Attribute> attrs_;  // of the start tag being read
};

template <class Handler>
bool Reader<Handler>::more(const char* keep) {
  if (input_.eof()) return false;
  if (const char* k = h_.keep()) keep = std::min(keep, k);
  const char* oldKeep = keep;
  const bool grew = input_.fill(keep);
  // The kept bytes moved to the start of the buffer, whether or not more
  // came behind them.
  const char* base = input_.begin();
  auto relocate = [&](const char*& q) { q = base + (q - oldKeep); };
  relocate(p_);
  end_ = input_.end();
  h_.relocate(relocate);
  return grew;
}

template <class Handler>
bool Reader<Handler>::read() {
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
template <class Handler>
bool Reader<Handler>::markup(bool& seenRoot, bool& seenDoctype) {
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

template <class Handler>
bool Reader<Handler>::xmlDeclaration() {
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
template <class Handler>
typename Reader<Handler>::Step Reader<Handler>::text(bool inRoot) {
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
      if (c != ' ') textSeen_ = true;
      ++p_;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      ++p_;
    } else if (c == '&') {
      if (end_ - p_ < 12 && !last) return Step::Starved;
      const long r = referenceAt(p_, end_);
      if (r < 0) return Step::Fail;
      seeCharacter(r);
    } else if (c == ']') {
      if (end_ - p_ < 3 && !last) return Step::Starved;
      if (end_ - p_ >= 3 && p_[1] == ']' && p_[2] == '>') return Step::Fail;
      textSeen_ = true;
      ++p_;
    } else if (u >= 0x80) {
      if (end_ - p_ < 4 && !last) return Step::Starved;
      const long r = utf8At(p_, end_);
      if (r < 0) return Step::Fail;
      seeCharacter(r);
    } else {
      return Step::Fail;
    }
  }
  return Step::Ok;
}

template <class Handler>
bool Reader<Handler>::comment() {
  p_ += 4;
  for (;;) {
    if (!have(1)) return false;
    const char c = *p_;
    if (c == '-') {
      if (!have(2)) return false;
      if (p_[1] == '-') {
        if (!have(3) || p_[2] != '>') return false;
        p_ += 3;
        endText();
        h_.comment(int(openEnds_.size()));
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
template <class Handler>
bool Reader<Handler>::doctype() {
  if (!literal("<!DOCTYPE")) return false;
  if (!have(1) || !isSpace(*p_)) return false;
  skipSpace();
  Range n;
  if (!name(n)) return false;
  skipSpace();
  return literal(">");
}

template <class Handler>
bool Reader<Handler>::name(Range& r) {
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

template <class Handler>
bool Reader<Handler>::attributeValue(Attribute& a) {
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

template <class Handler>
bool Reader<Handler>::startTag() {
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
  endText();
  openNames_.append(n.b, std::size_t(n.n));
  openEnds_.push_back(int(openNames_.size()));
  h_.startElement(n, attrs_, tagStart, int(openEnds_.size()));
  if (selfClosing) {
    h_.endElement(int(openEnds_.size()), p_);
    openEnds_.pop_back();
    openNames_.resize(openEnds_.empty() ? 0 : std::size_t(openEnds_.back()));
  }
  return true;
}

template <class Handler>
bool Reader<Handler>::endTag() {
  p_ += 2;
  Range n;
  if (!name(n)) return false;
  skipSpace();
  if (!literal(">")) return false;
  const int from = openEnds_.size() > 1 ? openEnds_[openEnds_.size() - 2] : 0;
  if (n.n != openEnds_.back() - from || !sameBytes(n.b, openNames_.data() + from, n.n)) return false;
  endText();
  h_.endElement(int(openEnds_.size()), p_);
  openEnds_.pop_back();
  openNames_.resize(std::size_t(from));
  return true;
}

}  // namespace plain
}  // namespace xml
}  // namespace wq
