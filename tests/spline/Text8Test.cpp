#include "spline/Text8.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Text8, RoundTripsUnicodeThroughUtf8) {
  const QString text = QString::fromUtf8("Шереметьево °N 55");
  EXPECT_EQ(wq::toAscii(text), text.toUtf8());
  EXPECT_EQ(wq::fromAscii(wq::toAscii(text)), text);
}

TEST(Text8, KmlTextIsWindows1251) {
  const QString text = QString::fromUtf8("Аэропорт");
  const QByteArray bytes = wq::toKmlEncoding(text);
  ASSERT_EQ(bytes.size(), text.size());  // one byte per Cyrillic letter
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xC0);  // 'А' in cp1251
  EXPECT_EQ(wq::fromKmlEncoding(bytes), text);
}

// Bytes kept through Unicode: well-formed UTF-8 reads as its characters,
// every other byte as U+DC00 plus its value, each case as Python's
// "surrogateescape" reads it (overlong forms, encoded surrogates, beyond
// U+10FFFF, cut sequences, windows-1251 letters, a byte-order mark).
TEST(Text8, KeepingBytesReadsAsSurrogateEscape) {
  const struct {
    QByteArray bytes;
    std::vector<ushort> units;
  } cases[] = {
      {"\xc0\xaf", {0xdcc0, 0xdcaf}},
      {"\xed\xa0\x80", {0xdced, 0xdca0, 0xdc80}},
      {"\xf4\x90\x80\x80", {0xdcf4, 0xdc90, 0xdc80, 0xdc80}},
      {"a\xe2\x82", {0x61, 0xdce2, 0xdc82}},
      {"\xf0\x9f\x92\xa1", {0xd83d, 0xdca1}},
      {"\xce\xe3\xed\xe8 {", {0xdcce, 0xdce3, 0xdced, 0xdce8, 0x20, 0x7b}},
      {"\xef\xbb\xbf" "A", {0xfeff, 0x41}},
      {"\xe0\x80\x80", {0xdce0, 0xdc80, 0xdc80}},
      {"\xf0\x8f\xbf\xbf", {0xdcf0, 0xdc8f, 0xdcbf, 0xdcbf}},
      {"\xc2", {0xdcc2}},
      {QByteArray("\0\x1a\x7f", 3), {0x0, 0x1a, 0x7f}},
  };
  for (const auto& c : cases) {
    const QString text = wq::fromAsciiKeepingBytes(c.bytes.constData(), c.bytes.size());
    std::vector<ushort> units;
    for (const QChar ch : text) units.push_back(ch.unicode());
    EXPECT_EQ(units, c.units) << c.bytes.toHex().toStdString();
    QByteArray back;
    ASSERT_TRUE(wq::toAsciiKeepingBytes(text, back));
    EXPECT_EQ(back, c.bytes);
  }
  // Text that no bytes read as: a surrogate that stands for no byte, and
  // stand-ins that would join into a character.
  QByteArray bytes;
  EXPECT_FALSE(wq::toAsciiKeepingBytes(QString(QChar(0xd800)), bytes));
  EXPECT_FALSE(wq::toAsciiKeepingBytes(QString(QChar(0xdc41)), bytes));
  EXPECT_FALSE(wq::toAsciiKeepingBytes(QString(QChar(0xdcc3)) + QChar(0xdca9), bytes));
}

// Random mixtures of characters and stray bytes (fixed seeds): every byte
// string comes back whole, and where Qt's own decoder finds well-formed
// UTF-8 (no replacement character, no leading mark, which it drops) both
// read the same text.
TEST(Text8, KeepingBytesRoundTripsAnyBytes) {
  const char* const pieces[] = {"a", " ", "\n", "\xc3\xa9", "\xd0\x96", "\xe2\x82\xac", "\xf0\x9f\x92\xa1", "\xef\xbb\xbf"};
  for (quint32 seed = 1; seed <= 400; ++seed) {
    quint32 x = seed;
    const auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    QByteArray bytes;
    const bool stray = seed % 2;
    for (int n = next() % 40; n > 0; --n) {
      if (stray && next() % 4 == 0)
        bytes += char(next() % 256);
      else
        bytes += pieces[next() % (sizeof pieces / sizeof *pieces)];
    }
    const QString text = wq::fromAsciiKeepingBytes(bytes.constData(), bytes.size());
    QByteArray back;
    ASSERT_TRUE(wq::toAsciiKeepingBytes(text, back)) << seed;
    EXPECT_EQ(back, bytes) << seed;
    const QString qt = QString::fromUtf8(bytes.constData(), bytes.size());
    if (!qt.contains(QChar(QChar::ReplacementCharacter)) && !bytes.startsWith("\xef\xbb\xbf")) {
      EXPECT_EQ(text, qt) << seed;
      EXPECT_EQ(wq::toAscii(text), bytes) << seed;
    }
  }
}
