// Overlay world files and pictures: locating and reading world files
// (checked against GDAL's reading of the same files), probing sizes,
// writing world file and picture in every format, loading pictures and the
// KML ground overlay's JPEG copy.
#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include "scenery/BPW.h"
#include "scenery/SgiImage.h"
#include "tests/common/Files.h"
#include "tests/spline/OutsideTool.h"

using wqtest::FileSizeLimit;
using wqtest::readBytes;
using wqtest::writeBytes;

namespace {

QImage picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 9) & 0xFF, (y * 13) & 0xFF, (x + y) & 0xFF));
  return img;
}

int lineCount(const QString& path) { return readBytes(path).count('\n'); }

const QByteArray kSixLines = "0.25\n0\n0\n-0.5\n30\n60\n";

// Same pixels, alpha ignored.
bool samePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) return false;
  return true;
}

}  // namespace

TEST(WorldFile, SixLineFileBesidePictureAgainstGdal) {
  QTemporaryDir dir;
  ASSERT_TRUE(picture(80, 60).save(dir.filePath("a.png")));
  ASSERT_TRUE(writeBytes(dir.filePath("a.pgw"), kSixLines));

  for (const char* given : {"a.png", "a.pgw"}) {
    SCOPED_TRACE(given);
    const BPW b(dir.filePath(given), 0x10);
    EXPECT_TRUE(b.georeferenced);
    EXPECT_TRUE(b.flags.test(0x10));
    EXPECT_EQ(b.name, "a");
    EXPECT_EQ(b.px, 80);
    EXPECT_EQ(b.py, 60);
    EXPECT_EQ(b.overlap, 1);
    EXPECT_EQ(b.dx, 0.25);
    EXPECT_EQ(b.dy, -0.5);
    EXPECT_EQ(b.Longitude, 30.0);
    EXPECT_EQ(b.worldFile, QFileInfo(dir.filePath("a.pgw")).absoluteFilePath());
    EXPECT_EQ(b.fileName, QFileInfo(dir.filePath("a.png")).absoluteFilePath());
    EXPECT_EQ(lineCount(dir.filePath("a.pgw")), 9);
  }

  REQUIRE_TOOL("gdalinfo");
  // GDAL reads the first six lines of the nine-line file the same way.
  outside::Tool t;
  ASSERT_TRUE(outside::runTool("gdalinfo", {"-json", dir.filePath("a.png")}, t));
  const QJsonArray gt = QJsonDocument::fromJson(t.out).object()["geoTransform"].toArray();
  const BPW b(dir.filePath("a.png"), 0);
  const GeoPoint nw = b.pixelToGeo(0, 0, -1, -1);
  EXPECT_DOUBLE_EQ(gt[0].toDouble(), nw.Longitude);
  EXPECT_DOUBLE_EQ(gt[3].toDouble(), nw.Latitude);
  EXPECT_DOUBLE_EQ(gt[1].toDouble(), b.dx);
  EXPECT_DOUBLE_EQ(gt[5].toDouble(), b.dy);

  // Pixel centres through gdaltransform (pixel/line of a centre is c + 0.5).
  QProcess p;
  p.start("gdaltransform", {dir.filePath("a.png")});
  ASSERT_TRUE(p.waitForStarted());
  p.write("0.5 0.5\n79.5 59.5\n13.5 7.5\n");
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished());
  const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 3);
  const QPointF cr[] = {{0, 0}, {79, 59}, {13, 7}};
  for (int i = 0; i < 3; ++i) {
    const QList<QByteArray> v = lines[i].simplified().split(' ');
    const GeoPoint g = b.pixelToGeo(cr[i].x(), cr[i].y(), 0, 0);
    EXPECT_NEAR(v[0].toDouble(), g.Longitude, 1e-9);
    EXPECT_NEAR(v[1].toDouble(), g.Latitude, 1e-9);
  }
}

TEST(WorldFile, LocatingTheWorldFile) {
  QTemporaryDir dir;
  // Of several world files, the one of the picture's format as GDAL looks
  // for it (first and last letter of the extension), then the overlays'
  // own suffix, then the first in name order; a world file's own path
  // reads itself.
  ASSERT_TRUE(picture(8, 6).save(dir.filePath("a.jpg")));
  ASSERT_TRUE(picture(8, 6).save(dir.filePath("a.png")));
  ASSERT_TRUE(writeBytes(dir.filePath("a.jpw"), "1\n0\n0\n-1\n5\n6\n8\n6\n1\n"));
  ASSERT_TRUE(writeBytes(dir.filePath("a.jgw"), "2\n0\n0\n-2\n5\n6\n8\n6\n1\n"));
  ASSERT_TRUE(writeBytes(dir.filePath("a.pgw"), "4\n0\n0\n-4\n5\n6\n8\n6\n1\n"));
  ASSERT_TRUE(writeBytes(dir.filePath("a.aaw"), "8\n0\n0\n-8\n5\n6\n8\n6\n1\n"));
  const struct {
    const char* given;
    double dx;
  } found[] = {{"a.jpg", 2}, {"a.png", 4}, {"a.jpw", 1}, {"a.aaw", 8}};
  for (const auto& f : found) {
    SCOPED_TRACE(f.given);
    const BPW b(dir.filePath(f.given), 0);
    EXPECT_TRUE(b.georeferenced);
    EXPECT_EQ(b.dx, f.dx);
  }
  ASSERT_TRUE(QFile::remove(dir.filePath("a.jgw")));
  EXPECT_EQ(BPW(dir.filePath("a.jpg"), 0).dx, 1.0);  // the overlays' own suffix next
  // GDAL takes the same world file for the PNG.
  if (!QStandardPaths::findExecutable("gdalinfo").isEmpty()) {
    outside::Tool t;
    ASSERT_TRUE(outside::runTool("gdalinfo", {"-json", dir.filePath("a.png")}, t));
    EXPECT_EQ(QJsonDocument::fromJson(t.out).object()["geoTransform"].toArray()[1].toDouble(), 4.0);
  }

  // The base name stops at the first "."; case is ignored.
  QTemporaryDir other;
  ASSERT_TRUE(picture(8, 6).save(other.filePath("b.x.jpg")));
  ASSERT_TRUE(writeBytes(other.filePath("B.JPW"), "3\n0\n0\n-3\n5\n6\n8\n6\n1\n"));
  const BPW b(other.filePath("b.x.jpg"), 0);
  EXPECT_TRUE(b.georeferenced);
  EXPECT_EQ(b.dx, 3.0);
  EXPECT_EQ(b.name, "B");

  // Nothing to read.
  EXPECT_FALSE(BPW(other.filePath("missing.jpg"), 0).georeferenced);
  ASSERT_TRUE(picture(8, 6).save(other.filePath("lone.png")));
  EXPECT_FALSE(BPW(other.filePath("lone.png"), 0).georeferenced);
  // A six-line world file without any picture cannot be completed.
  ASSERT_TRUE(writeBytes(other.filePath("ghost.pgw"), kSixLines));
  EXPECT_FALSE(BPW(other.filePath("ghost.pgw"), 0).georeferenced);
}

TEST(WorldFile, GdalsFormsAgainstGdalinfo) {
  // The world files GDAL reads for a picture: "wld", which GDAL writes for
  // PNG, JPEG and BMP, and the four-letter forms, tried after the
  // overlays' own suffixes and named after the picture's whole name up to
  // the last dot; a damaged one (no pixel width) is passed over.  Each
  // placed as gdalinfo places the same picture, and left as it was.
  REQUIRE_TOOL("gdalinfo");
  const struct {
    const char* picture;
    QStringList files;  // world files, each of pixels as wide as its number
    double dx;          // the one taken; 0 for none
  } forms[] = {
      {"a.png", {"a.wld:2"}, 2},
      {"a.jpg", {"a.wld:2"}, 2},
      {"a.bmp", {"a.wld:2"}, 2},
      {"a.rgb", {"a.wld:2"}, 2},
      {"a.png", {"a.pngw:3"}, 3},
      {"a.jpg", {"a.jpgw:3"}, 3},
      {"a.png", {"a.pngw:3", "a.wld:2"}, 3},
      {"a.png", {"a.pgw:4", "a.pngw:3", "a.wld:2"}, 4},
      {"a.jpg", {"a.jpw:4", "a.wld:2"}, 4},
      {"A.PNG", {"A.WLD:5"}, 5},
      {"a.png", {"A.Wld:5"}, 5},
      {"a.b.png", {"a.b.wld:6"}, 6},
      {"a.b.png", {"a.b.pgw:6"}, 6},
      {"a.png", {"a.pgw:0", "a.wld:7"}, 7},
      {"a.png", {"a.jpgw:3", "a.bmpw:3"}, 0},
      {"a.rgb", {"a.rgbw:3"}, 0},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE((f.picture + (" " + f.files.join(' '))).toStdString());
    QTemporaryDir dir;
    const QString path = dir.filePath(f.picture);
    const QString format = QFileInfo(path).suffix().toLower();
    if (format == "rgb") {
      std::vector<unsigned char> samples(8 * 6 * 3, 100);
      const SgiImage sgi{kSgiMagicBigEndian, 1, 3, 8, 6, 3, samples.data()};
      ASSERT_EQ(sgi_write(path.toLocal8Bit().constData(), &sgi), 0);
    } else {
      ASSERT_TRUE(picture(8, 6).save(path, format.toLatin1().constData()));
    }
    for (const QString& file : f.files) {
      const QByteArray dx = file.section(':', 1).toLatin1();
      ASSERT_TRUE(writeBytes(dir.filePath(file.section(':', 0, 0)), dx + "\n0\n0\n-" + dx + "\n100\n200\n"));
    }
    const BPW b(path, 0);
    outside::Tool t;
    ASSERT_TRUE(outside::runTool("gdalinfo", {"-json", path}, t));
    ASSERT_EQ(t.code, 0);
    const QJsonArray gt = QJsonDocument::fromJson(t.out).object()["geoTransform"].toArray();
    if (f.dx == 0) {
      EXPECT_TRUE(gt.isEmpty());
      EXPECT_FALSE(b.georeferenced);
      continue;
    }
    ASSERT_TRUE(b.georeferenced);
    EXPECT_EQ(b.dx, f.dx);
    EXPECT_EQ(gt[1].toDouble(), b.dx);
    EXPECT_EQ(gt[5].toDouble(), b.dy);
    EXPECT_EQ(gt[0].toDouble(), b.pixelToGeo(0, 0, -1, -1).Longitude);
    EXPECT_EQ(gt[3].toDouble(), b.pixelToGeo(0, 0, -1, -1).Latitude);
    EXPECT_EQ(b.px, 8);
    EXPECT_EQ(b.fileName, QFileInfo(path).absoluteFilePath());
    // Read through its own path alike; GDAL's six lines are not completed.
    const BPW again(b.worldFile, 0);
    EXPECT_TRUE(again.georeferenced);
    EXPECT_EQ(again.dx, f.dx);
    EXPECT_EQ(again.fileName, b.fileName);
    if (QFileInfo(b.worldFile).suffix().size() != 3 || !b.worldFile.endsWith("w")) {
      EXPECT_EQ(lineCount(b.worldFile), 6);
    }
  }
}

TEST(WorldFile, EachPictureKeepsItsOwnWorldFile) {
  // Folders of several pictures and world files of one name, every world
  // file six lines with pixels as wide as its number.  Each picture (and
  // each world file, for its own picture) is read twice in every order and
  // gets the world file gdalinfo reads for it; a world file whose picture
  // is in the folder is taken for no other picture, and the only file
  // rewritten is a world file completed with its own picture's size.
  // "ours" marks the overlays' own look-up where GDAL finds none: a world
  // file of the overlays' form whose own picture is not there.
  REQUIRE_TOOL("gdalinfo");
  const struct {
    QStringList files;      // pictures as name:WxH, world files as name:dx
    QStringList expected;   // given:dx read (0: none), given:dx:ours
  } rows[] = {
      {{"map.jpg:60x30", "map.png:50x40", "map.jgw:1", "map.wld:2"}, {"map.jpg:1", "map.png:2", "map.jgw:1"}},
      {{"map.jpg:60x30", "map.png:50x40", "map.jpw:1", "map.pgw:3"}, {"map.jpg:1", "map.png:3", "map.pgw:3"}},
      {{"map.jpg:60x30", "map.png:50x40", "map.pgw:3"}, {"map.jpg:0", "map.png:3"}},
      {{"map.bmp:20x10", "map.png:50x40", "map.pgw:3"}, {"map.bmp:0", "map.png:3", "map.pgw:3"}},
      {{"map.bmp:20x10", "map.png:50x40", "map.pgw:3", "map.bpw:4"}, {"map.bmp:4", "map.png:3", "map.bpw:4"}},
      {{"map.jpg:60x30", "map.bmp:20x10", "map.bpw:4", "map.jpgw:5"}, {"map.jpg:5", "map.bmp:4"}},
      {{"a.png:50x40", "a.b.png:30x20", "a.pgw:3"}, {"a.png:3", "a.b.png:0"}},
      {{"a.png:50x40", "a.b.png:30x20", "a.pgw:3", "a.b.wld:6"}, {"a.png:3", "a.b.png:6"}},
      {{"map.png:50x40", "map.jgw:1"}, {"map.png:1:ours"}},
      {{"map.png:50x40", "map.bmp:20x10", "map.jgw:1"}, {"map.png:1:ours", "map.bmp:1:ours"}},
      {{"map.png:50x40", "map.jgw:1", "map.wld:2"}, {"map.png:2"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.files.join(' ').toStdString());
    QTemporaryDir dir;
    QMap<QString, QSize> pictures;
    QMap<QString, QByteArray> worldFiles;
    for (const QString& f : row.files) {
      const QString name = f.section(':', 0, 0), value = f.section(':', 1);
      if (value.contains('x')) {
        pictures[name] = QSize(value.section('x', 0, 0).toInt(), value.section('x', 1).toInt());
        ASSERT_TRUE(picture(pictures[name].width(), pictures[name].height())
                        .save(dir.filePath(name), QFileInfo(name).suffix().toLatin1().constData()));
      } else {
        worldFiles[name] = value.toLatin1() + "\n0\n0\n-" + value.toLatin1() + "\n100\n200\n";
        ASSERT_TRUE(writeBytes(dir.filePath(name), worldFiles[name]));
      }
    }
    // gdalinfo first, on the files as they were made.
    QMap<QString, double> gdal;
    for (const QString& p : pictures.keys()) {
      outside::Tool t;
      ASSERT_TRUE(outside::runTool("gdalinfo", {"-json", dir.filePath(p)}, t));
      ASSERT_EQ(t.code, 0) << p.toStdString();
      gdal[p] = QJsonDocument::fromJson(t.out).object()["geoTransform"].toArray()[1].toDouble();
    }
    QStringList order = row.expected;
    for (int round = 0; round < 4; ++round) {
      for (const QString& e : order) {
        const QString given = e.section(':', 0, 0);
        const double dx = e.section(':', 1, 1).toDouble();
        SCOPED_TRACE(given.toStdString());
        const BPW b(dir.filePath(given), 0);
        EXPECT_EQ(b.georeferenced, dx != 0);
        if (dx == 0) continue;
        EXPECT_EQ(b.dx, dx);
        // The picture it takes and that picture's size.
        const QString shown = QFileInfo(b.fileName).fileName();
        ASSERT_TRUE(pictures.contains(shown)) << shown.toStdString();
        EXPECT_EQ(QSize(b.px, b.py), pictures[shown]);
        if (pictures.contains(given)) {
          EXPECT_EQ(shown, given);
          EXPECT_EQ(gdal[given], e.endsWith(":ours") ? 0.0 : dx);
        } else {
          EXPECT_EQ(gdal[shown], dx);  // a world file's own picture
        }
      }
      std::reverse(order.begin(), order.end());
    }
    for (const QString& p : pictures.keys())
      if (!row.expected.contains(p + ":0") && !row.expected.join(' ').contains(p + ':'))
        ADD_FAILURE() << p.toStdString() << " not read";
    // Completed world files: the six lines and their own picture's size.
    for (const QString& w : worldFiles.keys()) {
      SCOPED_TRACE(w.toStdString());
      const QByteArray now = readBytes(dir.filePath(w));
      if (now == worldFiles[w]) continue;
      const QStringList lines = QString::fromLatin1(now).split('\n', Qt::SkipEmptyParts);
      ASSERT_EQ(lines.size(), 9);
      EXPECT_EQ(lines[0].toDouble(), worldFiles[w].split('\n')[0].toDouble());
      const QString suffix = QFileInfo(w).suffix();
      const QString own = QFileInfo(w).completeBaseName() + '.' +
                          (suffix == "jpw" ? QString("jpg") : suffix == "jgw" ? QString("jpg") :
                           suffix == "pgw" ? QString("png") : QString("bmp"));
      ASSERT_TRUE(pictures.contains(own)) << "rewritten without its own picture";
      EXPECT_EQ(lines[6].toInt(), pictures[own].width());
      EXPECT_EQ(lines[7].toInt(), pictures[own].height());
    }
  }

  // The probe of a world file's picture: its own, not the first of the
  // name; a world file whose own picture is missing learns another's size
  // and stays as it was.
  QTemporaryDir dir;
  ASSERT_TRUE(picture(20, 10).save(dir.filePath("p.bmp")));
  ASSERT_TRUE(picture(50, 40).save(dir.filePath("p.png")));
  ASSERT_TRUE(writeBytes(dir.filePath("p.pgw"), kSixLines));
  ASSERT_TRUE(writeBytes(dir.filePath("p.jgw"), kSixLines));
  for (const char* world : {"p.pgw", "p.jgw"}) {
    SCOPED_TRACE(world);
    BPW b;
    b.name = "p";
    b.worldFile = dir.filePath(world);
    EXPECT_TRUE(b.probeImage());
    const bool own = QByteArray(world) == "p.pgw";
    EXPECT_EQ(QSize(b.px, b.py), own ? QSize(50, 40) : QSize(20, 10));
    EXPECT_EQ(lineCount(dir.filePath(world)), own ? 9 : 6);
  }
}

TEST(WorldFile, EachLineReadWholeOrTheFileRefused) {
  // World files as users write them beside an 8 x 6 picture: each value
  // read whole, as GDAL reads the same file (lines ended by LF, CR or both,
  // blank ones skipped), or the read refused with the overlay and the
  // folder's files as they were.  GDAL takes pixels without width or
  // height as a damaged file.
  QTemporaryDir dir;
  ASSERT_TRUE(picture(8, 6).save(dir.filePath("w.png")));
  const struct {
    const char* what;
    QByteArray bytes;
    bool reads;
  } cases[] = {
      {"six lines", "0.25\n0\n0\n-0.5\n10.125\n50\n", true},
      {"comma decimals", "0,25\n0\n0\n-0,5\n10,125\n50\n", true},
      {"CR LF, spaces and blank lines after", "  0.25 \r\n0\r\n0\r\n-0.5\r\n1.0125e1\r\n50\r\n\r\n\n", true},
      {"nine lines", "0.25\n0\n0\n-0.5\n10.125\n50\n8\n6\n1\n", true},
      {"blank lines first and between", "\n0.25\n\n0\n \t\n0\n-0.5\n10.125\n50\n", true},
      {"CR line ends", "0.25\r0\r0\r-0.5\r10.125\r50\r", true},
      {"LF CR line ends", "0.25\n\r0\n\r0\n\r-0.5\n\r10.125\n\r50\n\r8\n\r6\n\r1\n\r", true},
      {"no pixel width", "0\n0\n0\n-0.5\n10.125\n50\n", false},
      {"no pixel height", "0.25\n0\n0\n0\n10.125\n50\n", false},
      {"word in a number line", "0.25\n0\nzero\n-0.5\n10.125\n50\n", false},
      {"word after a number", "0.25 ; dx\n0\n0\n-0.5\n10.125\n50\n", false},
      {"two numbers on a line", "0.25 0\n0\n-0.5\n10.125\n50\n", false},
      {"three lines", "0.25\n0\n0\n", false},
      {"seven lines", "0.25\n0\n0\n-0.5\n10.125\n50\n8\n", false},
      {"eight lines", "0.25\n0\n0\n-0.5\n10.125\n50\n8\n6\n", false},
      {"ten lines", "0.25\n0\n0\n-0.5\n10.125\n50\n8\n6\n1\nfoo\n", false},
      {"picture width not an integer", "0.25\n0\n0\n-0.5\n10.125\n50\n8.5\n6\n1\n", false},
      {"thousands and decimals", "0.25\n0\n0\n-0.5\n1,010.125\n50\n", false},
      {"not a number", "0.25\n0\n0\nnan\n10.125\n50\n", false},
      {"beyond the double range", "0.25\n0\n0\n-0.5\n1e999\n50\n", false},
      {"hexadecimal", "0x1p-2\n0\n0\n-0.5\n10.125\n50\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString world = dir.filePath("w.pgw");
    ASSERT_TRUE(writeBytes(world, c.bytes));
    BPW b;
    b.name = "kept";
    b.dx = 7;
    const bool read = b.readWorldFile(dir.filePath("w.png"));
    EXPECT_EQ(read, c.reads);
    EXPECT_EQ(b.georeferenced, c.reads);
    if (!c.reads) {
      EXPECT_EQ(readBytes(world), c.bytes);
      EXPECT_EQ(b.name, "kept");
      EXPECT_EQ(b.dx, 7.0);
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"w.pgw", "w.png"}));
      continue;
    }
    EXPECT_EQ(b.px, 8);
    EXPECT_EQ(b.py, 6);
    EXPECT_EQ(lineCount(world), 9);
    EXPECT_EQ(b.dx, 0.25);
    EXPECT_EQ(b.dy, -0.5);
    EXPECT_EQ(b.Longitude, 10.125);
    EXPECT_EQ(b.Latitude, 50.0);
    if (QStandardPaths::findExecutable("gdalinfo").isEmpty()) continue;
    ASSERT_TRUE(writeBytes(world, c.bytes));  // GDAL reads the file as the user wrote it
    outside::Tool t;
    ASSERT_TRUE(outside::runTool("gdalinfo", {"-json", dir.filePath("w.png")}, t));
    const QJsonArray gt = QJsonDocument::fromJson(t.out).object()["geoTransform"].toArray();
    const GeoPoint nw = b.pixelToGeo(0, 0, -1, -1);
    EXPECT_EQ(gt[0].toDouble(), nw.Longitude);
    EXPECT_EQ(gt[1].toDouble(), b.dx);
    EXPECT_EQ(gt[3].toDouble(), nw.Latitude);
    EXPECT_EQ(gt[5].toDouble(), b.dy);
  }
}

TEST(WorldFile, ReadSucceedsWhenTheRewriteFails) {
  QTemporaryDir dir;
  ASSERT_TRUE(picture(80, 60).save(dir.filePath("a.png")));
  ASSERT_TRUE(writeBytes(dir.filePath("a.pgw"), kSixLines));
  BPW b;
  {
    FileSizeLimit limit(64);  // the nine-line file does not fit
    EXPECT_TRUE(b.readWorldFile(dir.filePath("a.png")));
  }
  EXPECT_EQ(b.px, 80);
  EXPECT_TRUE(b.georeferenced);
  EXPECT_EQ(readBytes(dir.filePath("a.pgw")), kSixLines);  // old file kept
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
  BPW again;
  again.worldFile = dir.filePath("a.pgw");
  again.name = "a";
  {
    FileSizeLimit limit(64);
    EXPECT_FALSE(again.probeImage());  // the probe itself reports the failed rewrite
  }
  EXPECT_EQ(again.px, 80);
}

TEST(WorldFile, WritesPictureInEveryFormat) {
  QTemporaryDir dir;
  const QImage src = picture(70, 45);
  struct Case {
    const char* suffix;
    const char* ext;
    bool exact;
  } cases[] = {{"jpw", "jpg", false}, {"pgw", "png", true}, {"bpw", "bmp", true}, {"rbw", "rgb", true}, {"igw", "img", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    BPW b;
    b.name = QString("ov_") + c.ext;
    b.Longitude = 30;
    b.Latitude = 60;
    b.dx = 0.001;
    b.dy = -0.001;
    b.px = src.width();
    b.py = src.height();
    b.overlap = 1;
    const QString world = dir.filePath(b.name + "." + c.suffix);
    ASSERT_TRUE(b.writeWorldFile(world, &src));
    EXPECT_EQ(b.fileName, dir.filePath(b.name + "." + c.ext));
    EXPECT_EQ(lineCount(world), 9);

    const BPW back(dir.filePath(b.name + "." + c.ext), 0);
    ASSERT_TRUE(back.georeferenced);
    EXPECT_EQ(back.fileName, QFileInfo(b.fileName).absoluteFilePath());
    EXPECT_DOUBLE_EQ(back.Latitude, 60.0);
    EXPECT_EQ(back.px, 70);
    const QImage img = back.image();  // rows bottom-up
    ASSERT_EQ(img.size(), src.size());
    if (c.exact) {
      EXPECT_TRUE(samePixels(img.mirrored(false, true), src));
    }
  }

  // The SGI picture as ImageMagick reads it: natural order, RGB.
  if (!QStandardPaths::findExecutable("convert").isEmpty()) {
    outside::Tool t;
    ASSERT_TRUE(outside::runTool("convert", {"sgi:" + dir.filePath("ov_rgb.rgb"), "-depth", "8", "rgb:-"}, t));
    ASSERT_EQ(t.out.size(), 70 * 45 * 3);
    EXPECT_EQ(QRgb(qRgb(uchar(t.out[3 * 71]), uchar(t.out[3 * 71 + 1]), uchar(t.out[3 * 71 + 2]))),
              src.pixel(1, 1));
  }
  // The Imagine picture as GDAL reads it.
  if (!QStandardPaths::findExecutable("gdallocationinfo").isEmpty()) {
    outside::Tool t;
    ASSERT_TRUE(outside::runTool("gdallocationinfo", {"-valonly", "-wgs84", dir.filePath("ov_img.img"), "30.005", "59.99"}, t));
    const QList<QByteArray> v = t.out.split('\n');
    ASSERT_GE(v.size(), 3);
    EXPECT_EQ(v[0].toInt(), qRed(src.pixel(5, 10)));
    EXPECT_EQ(v[2].toInt(), qBlue(src.pixel(5, 10)));
  }
}

TEST(WorldFile, WriteRefusals) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  const QImage src = picture(4, 4);
  BPW b;
  b.name = "x";
  b.px = b.py = 4;
  // The suffix test is exact: the world file is written, the picture not.
  EXPECT_FALSE(b.writeWorldFile(dir.filePath("x.JPW"), &src));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("x.JPW")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("x.jpg")));
  EXPECT_FALSE(b.writeWorldFile(dir.filePath("x.tfw"), &src));
  EXPECT_TRUE(b.writeWorldFile(dir.filePath("x.tfw")));  // no picture: true

  // A name from a document never leads out of the world file's folder.
  for (const char* name : {"../evil", "..", "", "a/b"}) {
    SCOPED_TRACE(name);
    b.name = name;
    EXPECT_FALSE(b.writeWorldFile(dir.filePath("sub/w.pgw"), &src));
  }
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("evil.png")));
  EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::Files), QStringList{"w.pgw"});

  // Never over something that is not a regular file.
  b.name = "x";
  ASSERT_TRUE(QDir(dir.path()).mkdir("d.pgw"));
  EXPECT_FALSE(b.writeWorldFile(dir.filePath("d.pgw")));
  EXPECT_TRUE(QFileInfo(dir.filePath("d.pgw")).isDir());
}

TEST(WorldFile, SgiPictureSizeComesFromItsHeader) {
  QTemporaryDir dir;
  // A 7 x 5 one-channel picture under a world file that claims 3 x 3.
  std::vector<unsigned char> grey(7 * 5);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<unsigned char>(10 * i);
  SgiImage sgi{kSgiMagicBigEndian, 1, 2, 7, 5, 1, grey.data()};
  ASSERT_EQ(sgi_write(dir.filePath("g.rgb").toLocal8Bit().constData(), &sgi), 0);
  ASSERT_TRUE(writeBytes(dir.filePath("g.rbw"), "1\n0\n0\n-1\n0\n0\n3\n3\n1\n"));
  const BPW b(dir.filePath("g.rgb"), 0);
  ASSERT_TRUE(b.georeferenced);
  EXPECT_EQ(b.px, 7);  // the picture's own size wins
  EXPECT_EQ(b.py, 5);
  EXPECT_EQ(readBytes(dir.filePath("g.rbw")), "1\n0\n0\n-1\n0\n0\n3\n3\n1\n");
  const QImage img = b.image();
  ASSERT_EQ(img.size(), QSize(7, 5));
  EXPECT_EQ(img.pixel(2, 1), qRgba(90, 90, 90, 255));  // stored row 1, column 2

  // Probing learns the size from the header.
  ASSERT_TRUE(writeBytes(dir.filePath("g.rbw"), kSixLines));
  const BPW probed(dir.filePath("g.rbw"), 0);
  EXPECT_EQ(probed.px, 7);
  EXPECT_EQ(probed.py, 5);
  EXPECT_TRUE(BPW().image().isNull());
}

TEST(WorldFile, ImagineRasterWithoutWorldFile) {
  QTemporaryDir dir;
  BPW g;
  g.Longitude = 30;
  g.Latitude = 60;
  g.dx = 0.001;
  g.dy = -0.001;
  g.px = 20;
  g.py = 10;
  g.name = "r";
  const QImage src = picture(20, 10);
  ASSERT_TRUE(g.writeWorldFile(dir.filePath("r.igw"), &src));
  ASSERT_TRUE(QFile::remove(dir.filePath("r.igw")));

  const BPW b(dir.filePath("r.img"), 0);
  ASSERT_TRUE(b.georeferenced);
  EXPECT_EQ(b.name, "r");
  EXPECT_TRUE(b.worldFile.endsWith("r.igw"));
  EXPECT_FALSE(QFileInfo::exists(b.worldFile));
  EXPECT_NEAR(b.Longitude, 30.0, 1e-12);
  EXPECT_NEAR(b.dy, -0.001, 1e-15);
  EXPECT_EQ(b.px, 20);
  EXPECT_EQ(b.overlap, 1);
  EXPECT_TRUE(samePixels(b.image().mirrored(false, true), src));
}

TEST(WorldFile, KmlGroundOverlayAndItsJpegCopy) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("maps"));
  ASSERT_TRUE(picture(100, 50).save(dir.filePath("maps/apron.png")));
  BPW b;
  b.name = "apron";
  b.fileName = dir.filePath("maps/apron.png");
  b.Longitude = 30;
  b.Latitude = 60;
  b.dx = 0.001;
  b.dy = -0.001;
  b.px = 100;
  b.py = 50;
  QDomDocument doc;
  bool copied = false;
  const QDomElement e = b.writeKml(doc, dir.filePath("maps") + QDir::separator() + "apron.jpg", &copied);
  EXPECT_TRUE(copied);
  EXPECT_EQ(e.tagName(), "GroundOverlay");
  EXPECT_EQ(e.firstChildElement("name").text(), "apron");
  EXPECT_EQ(e.firstChildElement("drawOrder").text(), "1000");
  const QString href = e.firstChildElement("Icon").firstChildElement("href").text();
  EXPECT_EQ(href, dir.filePath("maps") + QDir::separator() + "apron.jpg");
  QImage jpeg;
  ASSERT_TRUE(jpeg.load(href, "JPG"));
  EXPECT_EQ(jpeg.size(), QSize(100, 50));
  const QDomElement box = e.firstChildElement("LatLonBox");
  EXPECT_EQ(box.firstChildElement("north").text(), "60.000500000000");
  EXPECT_EQ(box.firstChildElement("south").text(), "59.950500000000");
  EXPECT_EQ(box.firstChildElement("east").text(), "30.099500000000");
  EXPECT_EQ(box.firstChildElement("west").text(), "29.999500000000");

  // An overlay whose picture is that JPEG keeps it as it is; so does a
  // picture that cannot be read.  Neither counts as copied.
  b.fileName = href;
  ASSERT_TRUE(picture(100, 50).save(href, "JPG", 20));
  const QByteArray before = readBytes(href);
  b.writeKml(doc, href, &copied);
  EXPECT_FALSE(copied);
  EXPECT_EQ(readBytes(href), before);
  b.fileName = dir.filePath("maps/missing.png");
  b.writeKml(doc, dir.filePath("maps/other.jpg"), &copied);
  EXPECT_FALSE(copied);
  EXPECT_FALSE(QFile::exists(dir.filePath("maps/other.jpg")));
}
