#pragma once
// Everything a loaded shape holds, as text: each number as its exact bits,
// every spline and knot field, and the id registry's entries (which spline of
// the shape holds each id, or none).  Two loads gave the same shape when their
// dumps are equal.  And a device that hands out a document a few bytes at a
// time, so that the streaming loader meets the end of its bytes everywhere.
#include <QColor>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>

#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/Transform.h"

namespace shapedump {

inline QString bits(double v) {
  quint64 u;
  std::memcpy(&u, &v, sizeof u);
  return QString::number(u, 16);
}

inline QString point(const Point3d& p) { return bits(p.x) + ',' + bits(p.y) + ',' + bits(p.z); }

inline QString transform(const Transform& t) {
  QStringList rows;
  for (int i = 0; i < 4; ++i) rows << point(t.row(i));
  return rows.join(';');
}

inline QString color(const QColor& c) {
  return QStringLiteral("%1/%2/%3").arg(c.isValid()).arg(int(c.spec())).arg(c.rgba(), 8, 16, QLatin1Char('0'));
}

inline QString dump(const Shape& shape) {
  QStringList out;
  out << QStringLiteral("shape name=%1 flags=%2 z=%3 tm=%4 splines=%5")
             .arg(shape.name)
             .arg(shape.flags.value())
             .arg(bits(shape.zView))
             .arg(transform(shape.m_transform))
             .arg(shape.size());
  for (const Spline* s : shape) {
    out << QStringLiteral("spline name=%1 closed=%2 line=%3 fill=%4 filled=%5 thick=%6 flags=%7 z=%8 id=%9")
               .arg(s->name)
               .arg(s->closed)
               .arg(color(s->lineColor))
               .arg(color(s->fillColor))
               .arg(s->filled)
               .arg(bits(s->thickness))
               .arg(s->flags.value())
               .arg(bits(s->zView))
               .arg(s->m_id) +
               QStringLiteral(" owner=%1 tm=%2 length=%3 valid=%4 knots=%5")
                   .arg(s->m_shape == &shape)
                   .arg(transform(s->m_transform))
                   .arg(bits(s->length))
                   .arg(s->lengthValid)
                   .arg(s->count());
    for (const Knot* k : s->knots)
      out << QStringLiteral("  knot type=%1 flags=%2 speed=%3 p=%4 in=%5 out=%6 seg=%7 dist=%8 param=%9")
                 .arg(k->type)
                 .arg(k->flags.value())
                 .arg(bits(k->speed))
                 .arg(point(k->point))
                 .arg(point(k->inVec))
                 .arg(point(k->outVec))
                 .arg(bits(k->segmentLength))
                 .arg(bits(k->distance))
                 .arg(bits(k->param));
  }
  QStringList registry;
  for (auto it = Spline::idRegistry.cbegin(); it != Spline::idRegistry.cend(); ++it)
    registry << QStringLiteral("%1:%2").arg(it.key()).arg(it.value() ? shape.indexOf(it.value()) : -2);
  out << QStringLiteral("registry ") + registry.join(' ');
  return out.join('\n');
}

// Reads of 1 to 13 bytes, varying from read to read.
class TrickleDevice : public QIODevice {
 public:
  explicit TrickleDevice(const QByteArray& bytes) : bytes_(bytes) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    step_ = step_ % 13 + 1;
    const qint64 n = std::min<qint64>({maxSize, qint64(step_), qint64(bytes_.size()) - pos_});
    if (n <= 0) return 0;
    std::memcpy(data, bytes_.constData() + pos_, std::size_t(n));
    pos_ += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray bytes_;
  qint64 pos_ = 0;
  int step_ = 0;
};

}  // namespace shapedump
