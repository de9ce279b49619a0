#pragma once
// Whole files as bytes for the scenery tests.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace scenerytest {

// Replaces the file with the bytes; a failed write fails the test.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace scenerytest
