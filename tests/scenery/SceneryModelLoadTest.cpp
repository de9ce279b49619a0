// Loading a model from files that are not regular files: a pipe in place of
// the model file or of its material file reads as a missing file instead
// of blocking the load.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include "scenery/SceneryModel.h"
#include "tests/common/Deadline.h"
#include "tests/common/Files.h"

using wqtest::makePipe;
using wqtest::writeBytes;

namespace {

// The 44-byte header of a model file without objects.
QByteArray headerOnly() {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  out.setFloatingPointPrecision(QDataStream::DoublePrecision);
  out << quint32(0x012438A0) << quint32(1) << quint32(32) << 1.0 << 2.0 << 3.0 << 4.0;
  return bytes;
}

}  // namespace

TEST(SceneryModel, LoadOpensOnlyRegularFiles) {
  QTemporaryDir dir;
  const QString model = dir.filePath("m.bin");
  ASSERT_TRUE(writeBytes(model, headerOnly()));
  ASSERT_TRUE(writeBytes(dir.filePath("m.mtl"), "wall {\ntexture = w.png\n}\n"));
  SceneryModel m;
  ASSERT_TRUE(m.load(model, false));
  EXPECT_EQ(m.radius, 4.0);

  const wqtest::Deadline deadline(30);
  ASSERT_TRUE(makePipe(model));
  EXPECT_FALSE(SceneryModel().load(model, false));
  QFile::remove(model);
  ASSERT_TRUE(writeBytes(model, headerOnly()));
  ASSERT_TRUE(makePipe(dir.filePath("m.mtl")));
  EXPECT_FALSE(SceneryModel().load(model, true));
}
