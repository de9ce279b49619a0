// Every reader of the scenery files opens only regular files: a named pipe
// whose writer holds it open, without writing, is refused at once.  (A
// pipe without a writer reads as empty, and the readers fail on that even
// without the check; with the writer there, a reader without it waits for
// good, and the watchdog fails the case.)
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <functional>

#include "scenery/BPW.h"
#include "scenery/ElevationGrid.h"
#include "scenery/GeoRaster.h"
#include "scenery/SceneryModel.h"
#include "scenery/SgiImage.h"
#include "tests/common/Files.h"
#include "tests/common/HeldPipe.h"

using wqtest::writeBytes;

namespace {

// A grid of 5 x 3 samples, header and data.
void writeGrid(const QDir& d) {
  ASSERT_TRUE(writeBytes(d.filePath("g.hdr"), "BYTEORDER I\nLAYOUT BIL\nNROWS 3\nNCOLS 5\nNBITS 16\nULXMAP 30\n"
                                              "ULYMAP 60\nXDIM 0.001\nYDIM 0.001\n"));
  ASSERT_TRUE(writeBytes(d.filePath("g.dem"), QByteArray(30, '\x01')));
}

// A model file without objects (its 44-byte header) and its materials.
void writeModel(const QDir& d) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  out.setFloatingPointPrecision(QDataStream::DoublePrecision);
  out << quint32(0x012438A0) << quint32(1) << quint32(32) << 1.0 << 2.0 << 3.0 << 4.0;
  ASSERT_TRUE(writeBytes(d.filePath("m.bin"), bytes));
  ASSERT_TRUE(writeBytes(d.filePath("m.mtl"), "wall {\ntexture = w.png\n}\n"));
}

// A picture "a.png" with its world file "a.pgw".
void writeOverlay(const QDir& d) {
  QImage picture(4, 3, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(d.filePath("a.png")));
  ASSERT_TRUE(writeBytes(d.filePath("a.pgw"), "0.25\n0\n0\n-0.5\n30\n60\n"));
}

bool noPicture(const QDir& d, const char* name) {
  BPW b;
  b.fileName = d.filePath(QString::fromLatin1(name));
  QString why;
  return b.image(64 << 20, &why).isNull() && b.jpegCopy(64 << 20).isEmpty() && why == "not a regular file";
}

}  // namespace

// Each reader, with a held pipe where it looks for its file (the rest of
// its files regular): it returns at once, refusing.  The same readers read
// the files when they are regular.
TEST(ReadersHeldPipe, EachSceneryReaderRefusesAPipeAtOnce) {
  struct Case {
    const char* what;
    const char* pipe;                          // the name the pipe takes
    std::function<bool(const QDir&)> refuses;  // the read, true when it refused
  };
  const Case cases[] = {
      {"world file beside the picture", "a.pgw", [](const QDir& d) { return !BPW(d.filePath("a.png"), 0).georeferenced; }},
      {"world file named", "a.pgw", [](const QDir& d) { return !BPW(d.filePath("a.pgw"), 0).georeferenced; }},
      {"picture", "a.png", [](const QDir& d) { return noPicture(d, "a.png"); }},
      {"SGI picture", "p.rgb", [](const QDir& d) { return noPicture(d, "p.rgb"); }},
      {"raster picture", "p.img", [](const QDir& d) { return noPicture(d, "p.img"); }},
      {"SGI codec", "p.rgb",
       [](const QDir& d) {
         const QByteArray path = QFile::encodeName(d.filePath("p.rgb"));
         testing::internal::CaptureStderr();
         const bool refused = !sgi_open(path.constData()) && !sgi_load(path.constData());
         const std::string said = testing::internal::GetCapturedStderr();
         return refused && said == path.toStdString() + ": not a regular file\n" + path.toStdString() +
                                       ": not a regular file\n";
       }},
      {"raster", "p.img", [](const QDir& d) { return !GeoRaster().open(d.filePath("p.img")); }},
      {"grid header", "g.hdr", [](const QDir& d) { return !ElevationGrid().read(d.filePath("g.dem"), false); }},
      {"grid samples", "g.dem", [](const QDir& d) { return !ElevationGrid().read(d.filePath("g.dem"), false); }},
      {"model", "m.bin", [](const QDir& d) { return !SceneryModel().load(d.filePath("m.bin"), false); }},
      {"model materials", "m.mtl", [](const QDir& d) { return !SceneryModel().load(d.filePath("m.bin"), true); }},
  };
  const auto writeAll = [](const QDir& d) {
    writeGrid(d);
    writeModel(d);
    writeOverlay(d);
  };
  for (const Case& c : cases)
    EXPECT_EQ(wqtest::refusesAtOnce(writeAll, QString::fromLatin1(c.pipe), c.refuses), "") << c.what;
  // The files as written are read.
  QTemporaryDir tmp;
  const QDir dir(tmp.path());
  writeAll(dir);
  ElevationGrid grid;
  EXPECT_TRUE(grid.read(dir.filePath("g.dem"), false)) << grid.errorString().toStdString();
  EXPECT_TRUE(SceneryModel().load(dir.filePath("m.bin"), false));
  const BPW overlay(dir.filePath("a.png"), 0);
  EXPECT_TRUE(overlay.georeferenced);
  EXPECT_EQ(overlay.image().size(), QSize(4, 3));
}
