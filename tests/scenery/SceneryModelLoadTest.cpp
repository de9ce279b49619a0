// Loading a model from files that are not regular files: a pipe in place of
// the model file or of its material file reads as a missing file instead
// of blocking the load; material files of many small blocks load within a
// small multiple of their size.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <new>

#include "scenery/SceneryModel.h"
#include "tests/common/AddressSanitizer.h"
#include "tests/common/AddressSpace.h"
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

#ifndef WQ_TEST_ASAN
namespace {

// Loads the model in a child process whose address space is held to what
// it has plus limitMiB: exits 0 when the load gives the object named
// "last" the texture "t.png", 1 when it gives it another, 2 when the load
// fails (memory running out included).
void loadWithinLimit(const QString& model, int limitMiB) {
  wqtest::limitAddressSpaceMiB(limitMiB);
  bool loaded = false;
  SceneryModel m;
  try {
    loaded = m.load(model, false);
  } catch (const std::bad_alloc&) {
    std::_Exit(2);
  }
  if (!loaded) std::_Exit(2);
  for (const SceneryObject& o : m.objects)
    if (o.nameBytes() == "last") std::_Exit(o.material.texture == "t.png" ? 0 : 1);
  std::_Exit(1);
}

}  // namespace

// A material file of many small blocks (runs of braces are runs of empty
// blocks; short distinct names; one name again and again) loads within a
// small multiple of its size, and the material an object names still
// reaches it from the file's end.
TEST(SceneryModelDeathTest, MaterialFilesOfManyBlocksLoadWithinASmallMultipleOfTheirSize) {
  QTemporaryDir dir;
  SceneryModel src;
  for (const char* name : {"wall", "", "last"}) {
    SceneryObject o;
    std::strncpy(o.name, name, sizeof o.name);
    src.objects.append(o);
  }
  {
    QFile f(dir.filePath("m.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && src.writeBinary(f));
  }
  constexpr int kBytes = 8 << 20;
  QByteArray names;
  for (int i = 0; names.size() < kBytes; ++i) {
    char n[5];
    for (int k = 0; k < 4; ++k) n[k] = char('A' + (i >> (5 * k)) % 26);
    names += QByteArray(n, 4) + " {\n}\n";
  }
  const struct {
    const char* what;
    QByteArray mtl;
  } files[] = {
      {"closing braces", QByteArray(kBytes, '}')},
      {"empty blocks", QByteArray(kBytes, '{').replace(1, kBytes - 1, QByteArray(kBytes - 1, '}'))},
      {"brace pairs", QByteArray("{}").repeated(kBytes / 2)},
      {"distinct names", names},
      {"one name", QByteArray("wall {\nculling = yes\n}\n").repeated(kBytes / 22)},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    ASSERT_TRUE(writeBytes(dir.filePath("m.mtl"), f.mtl + "last {\ntexture = t.png\n}\n"));
    EXPECT_EXIT(loadWithinLimit(dir.filePath("m.bin"), 64), ::testing::ExitedWithCode(0), "");
  }
}
#endif
