#include "spline/Text8.h"

#include <gtest/gtest.h>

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
