/*
 * Converts between QString and UTF-8 bytes. The byte-keeping pair carries bytes that are not
 * well-formed UTF-8 through the text as lone surrogates U+DC80 to U+DCFF, and checks the way back
 * by reading the bytes again. The KML pair uses a codec looked up once by name, and falls back to
 * Latin-1 when the lookup gives none.
 */
#include "spline/Text8.h"

#include <QTextCodec>

namespace wq {

QByteArray toAscii(const QString& text) { return text.toUtf8(); }

QString fromAscii(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

QString fromAscii(const char* bytes, int size) { return QString::fromUtf8(bytes, size); }

// The 8-bit form is UTF-8: a character is a well-formed sequence (no
// overlong form, no surrogate, nothing beyond U+10FFFF).
QString fromAsciiKeepingBytes(const char* data, int size) {
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  QString out;
  out.reserve(size);
  for (int i = 0; i < size;) {
    const uint c = b[i];
    if (c < 0x80) {
      out += QChar(ushort(c));
      ++i;
      continue;
    }
    int more = 0;
    // low and high bound only the first continuation byte: E0 needs A0 or more (no overlong form),
    // ED allows at most 9F (no surrogate), F0 needs 90 or more, and F4 allows at most 8F (nothing
    // past U+10FFFF). Lead bytes 80 to C1 and F5 to FF leave more at 0.
    uint point = 0, low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      more = 1;
      point = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2;
      point = c & 0x0f;
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3;
      point = c & 0x07;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    }
    // i + more < size keeps every continuation byte inside the data; E2 82 AC builds point 0x2,
    // then 0x82, then 0x20AC.
    bool whole = more > 0 && i + more < size;
    for (int k = 1; whole && k <= more; ++k) {
      const uint next = b[i + k];
      whole = next >= (k == 1 ? low : 0x80u) && next <= (k == 1 ? high : 0xbfu);
      point = (point << 6) | (next & 0x3f);
    }
    if (!whole) {
      // c is 0x80 or above here, so a byte such as 0xFF stands as U+DCFF.
      out += QChar(ushort(0xdc00 + c));
      ++i;
      continue;
    }
    if (point > 0xffff) {
      out += QChar(QChar::highSurrogate(point));
      out += QChar(QChar::lowSurrogate(point));
    } else {
      out += QChar(ushort(point));
    }
    i += more + 1;
  }
  return out;
}

bool toAsciiKeepingBytes(const QString& text, QByteArray& bytes) {
  bytes.clear();
  bytes.reserve(text.size());
  const int size = text.size();
  for (int i = 0; i < size; ++i) {
    const QChar c = text[i];
    const ushort u = c.unicode();
    if (c.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
      bytes += QString(text.constData() + i, 2).toUtf8();
      ++i;
    } else if (u >= 0xdc80 && u <= 0xdcff) {
      bytes += char(u - 0xdc00);
    } else if (c.isSurrogate()) {
      return false;
    } else {
      bytes += QString(c).toUtf8();
    }
  }
  // Stand-ins that join into a character read back as that character.
  return fromAsciiKeepingBytes(bytes.constData(), bytes.size()) == text;
}

const char* const kKmlEncoding = "windows-1251";

static QTextCodec* kmlCodec() {
  static QTextCodec* codec = QTextCodec::codecForName(kKmlEncoding);
  return codec;
}

QByteArray toKmlEncoding(const QString& text) {
  QTextCodec* codec = kmlCodec();
  return codec ? codec->fromUnicode(text) : text.toLatin1();
}

QString fromKmlEncoding(const QByteArray& bytes) {
  QTextCodec* codec = kmlCodec();
  return codec ? codec->toUnicode(bytes) : QString::fromLatin1(bytes);
}

}  // namespace wq
