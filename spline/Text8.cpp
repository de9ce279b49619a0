#include "spline/Text8.h"

#include <QTextCodec>

namespace wq {

QByteArray toAscii(const QString& text) { return text.toUtf8(); }

QString fromAscii(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

QString fromAscii(const char* bytes, int size) { return QString::fromUtf8(bytes, size); }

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
