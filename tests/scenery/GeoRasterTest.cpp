// Imagine rasters against GDAL's own tools: fixtures made by gdal_translate
// read back; files made by GeoRaster::create checked by gdalinfo,
// gdallocationinfo and gdal_translate.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

#include <unistd.h>

#include "airport/Airport.h"
#include "scenery/GeoRaster.h"
#include "spline/Spline.h"
#include "tests/common/Files.h"
#include "tests/spline/OutsideTool.h"

using wqtest::FileSizeLimit;
using wqtest::readBytes;
using wqtest::writeBytes;

namespace {

// A natural-order picture of w x h with distinct red, green and blue.
QImage picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 7 + y) & 0xFF, (y * 5 + 3) & 0xFF, (x ^ y) & 0xFF));
  return img;
}

// The picture as a binary PPM, which GDAL reads.
QByteArray ppm(const QImage& img) {
  QByteArray out = "P6\n" + QByteArray::number(img.width()) + ' ' + QByteArray::number(img.height()) + "\n255\n";
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      out.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
    }
  return out;
}

QJsonObject gdalinfo(const QString& path) {
  outside::Tool t;
  EXPECT_TRUE(outside::runTool("gdalinfo", {"-json", path}, t));
  EXPECT_EQ(t.code, 0) << t.out.constData();
  return QJsonDocument::fromJson(t.out).object();
}

// Imagine fixture of the picture made by GDAL, geographic, upper-left
// outer corner (ulx, uly), pixels of `size` degrees.
QString fixture(const QTemporaryDir& dir, const QImage& img, double ulx, double uly, double size) {
  const QString in = dir.filePath("src.ppm"), out = dir.filePath("fixture.img");
  EXPECT_TRUE(writeBytes(in, ppm(img)));
  outside::Tool t;
  EXPECT_TRUE(outside::runTool("gdal_translate",
                               {"-q", "-of", "HFA", "-a_srs", "EPSG:4326", "-a_ullr", QString::number(ulx, 'g', 17),
                                QString::number(uly, 'g', 17), QString::number(ulx + size * img.width(), 'g', 17),
                                QString::number(uly - size * img.height(), 'g', 17), in, out},
                               t));
  EXPECT_EQ(t.code, 0);
  return out;
}

// Every entry of the folder, hidden ones and folders included, by name.
std::string entries(const QTemporaryDir& dir) {
  return QDir(dir.path())
      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
      .join(' ')
      .toStdString();
}

// The names of the files gdalinfo reports for the raster.
std::string gdalFiles(const QString& path) {
  QStringList names;
  for (const QJsonValue& f : gdalinfo(path)["files"].toArray()) names << QFileInfo(f.toString()).fileName();
  return names.join(' ').toStdString();
}

// Band values at pixel (x, y) as gdallocationinfo reads them.
QList<int> gdalPixel(const QString& path, int x, int y) {
  outside::Tool t;
  QList<int> v;
  if (!outside::runTool("gdallocationinfo", {"-valonly", path, QString::number(x), QString::number(y)}, t) || t.code)
    return v;
  for (const QByteArray& line : t.out.trimmed().split('\n')) v << line.toInt();
  return v;
}

// The red, green and blue of a natural-order picture's pixel.
QList<int> rgb(const QImage& img, int x, int y) {
  const QRgb c = img.pixel(x, y);
  return {qRed(c), qGreen(c), qBlue(c)};
}

}  // namespace

TEST(GeoRaster, ReadsImagineFilesMadeByGdal) {
  REQUIRE_TOOL("gdal_translate");
  QTemporaryDir dir;
  const QImage src = picture(130, 67);  // partial blocks on both edges
  const QString path = fixture(dir, src, 30.0, 60.0, 0.001);

  GeoRaster r;
  ASSERT_TRUE(r.open(path));
  EXPECT_EQ(r.width(), 130);
  EXPECT_EQ(r.height(), 67);
  EXPECT_EQ(r.bandCount(), 3);
  EXPECT_NEAR(r.pixelWidth(), 0.001, 1e-15);
  EXPECT_NEAR(r.pixelHeight(), -0.001, 1e-15);
  EXPECT_NEAR(r.upperLeft().Longitude, 30.0005, 1e-12);
  EXPECT_NEAR(r.upperLeft().Latitude, 59.9995, 1e-12);

  // Bytes 0, 1, 2 from bands 3, 2, 1; byte 3 stays 0 (no band 4).
  const int map[4] = {2, 1, 0, 3};
  const QImage img = r.toImage(map);
  ASSERT_EQ(img.size(), src.size());
  ASSERT_EQ(img.format(), QImage::Format_RGB32);
  const QImage natural = img.mirrored(false, true);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      ASSERT_EQ(natural.pixel(x, y) & 0xFFFFFF, src.pixel(x, y) & 0xFFFFFF) << x << "," << y;
      ASSERT_EQ(natural.constScanLine(y)[4 * x + 3], 0);
    }

  const BPW g = r.georeference();
  EXPECT_NEAR(g.dy, -0.001, 1e-15);
  EXPECT_NEAR(g.Longitude, 30.0005, 1e-12);
  EXPECT_EQ(g.px, 130);
  EXPECT_EQ(g.py, 67);
  EXPECT_EQ(g.overlap, 1);
  EXPECT_EQ(g.rx, 0.0);
  EXPECT_TRUE(g.name.isEmpty());
  EXPECT_TRUE(g.georeferenced);
  EXPECT_EQ(g.fileName, QFileInfo(path).absoluteFilePath());
  EXPECT_DOUBLE_EQ(r.fullOutline().knotPoint(0).x, 30.0);

  // An ".igw" world file beside it wins.
  ASSERT_TRUE(writeBytes(dir.filePath("fixture.igw"), "0.5\n0\n0\n-0.25\n10\n20\n130\n67\n1\n"));
  const BPW w = r.georeference();
  EXPECT_EQ(w.dx, 0.5);
  EXPECT_EQ(w.Longitude, 10.0);
  EXPECT_EQ(w.name, "fixture");
  EXPECT_TRUE(w.georeferenced);
  EXPECT_EQ(w.fileName, QFileInfo(path).absoluteFilePath());
}

TEST(GeoRaster, RefusesWhatWouldReadAsOtherValues) {
  // Rasters GDAL makes that an overlay cannot take as they are: samples of
  // more than a byte would read as their bytes, metres as degrees.  The
  // picture or the georeference is refused with a message; a single grey
  // band is grey.
  REQUIRE_TOOL("gdal_translate");
  QTemporaryDir dir;
  const QImage src = picture(70, 40);
  ASSERT_TRUE(writeBytes(dir.filePath("src.ppm"), ppm(src)));
  const QStringList geographic{"-a_srs", "EPSG:4326", "-a_ullr", "30", "60", "30.07", "59.96"};
  const QStringList utm{"-a_srs", "EPSG:32633", "-a_ullr", "500000", "5000000", "500070", "4999960"};
  const QStringList wide{"-ot", "UInt16", "-scale", "0", "255", "0", "65535"};
  const struct {
    const char* name;
    QStringList options;
    bool picture, georeferenced;
    const char* message;
  } cases[] = {
      {"rgb", geographic, true, true, ""},
      {"uint16", geographic + wide, false, true, "band 3 holds UInt16 samples, not unsigned 8-bit ones"},
      {"float32", geographic + QStringList{"-ot", "Float32"}, false, true, "band 3 holds Float32 samples"},
      {"utm", utm, true, false, "(WGS 84 / UTM zone 33N): no georeference taken"},
      {"grey", geographic + QStringList{"-b", "2"}, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString(c.name) + ".img");
    outside::Tool t;
    ASSERT_TRUE(outside::runTool("gdal_translate", QStringList{"-q", "-of", "HFA"} + c.options +
                                                        QStringList{dir.filePath("src.ppm"), path}, t));
    ASSERT_EQ(t.code, 0);
    const BPW overlay(path, 0);
    EXPECT_EQ(overlay.georeferenced, c.georeferenced);
    GeoRaster r;
    ASSERT_TRUE(r.open(path));
    EXPECT_EQ(r.georeference().georeferenced, c.georeferenced);
    EXPECT_EQ(r.mapInfo() != nullptr, c.georeferenced);
    const int map[4] = {2, 1, 0, 3};
    const QImage img = r.toImage(map);
    EXPECT_EQ(!img.isNull(), c.picture);
    EXPECT_TRUE(r.errorString().contains(c.message)) << r.errorString().toStdString();
    EXPECT_EQ(r.errorString().isEmpty(), !*c.message);
    if (!c.georeferenced) {
      EXPECT_TRUE(r.errorString().startsWith(path + ": its reference system is not longitude and latitude"));
      continue;
    }
    BPW named = overlay;
    const QImage shown = named.image();
    EXPECT_EQ(!shown.isNull(), c.picture);
    if (!c.picture) continue;
    // Pixels as gdallocationinfo reads the bands; a single band in all three
    // colours.
    const QImage natural = shown.mirrored(false, true);
    for (const QPoint p : {QPoint(0, 0), QPoint(69, 39), QPoint(33, 17)}) {
      const QList<int> bands = gdalPixel(path, p.x(), p.y());
      const QRgb px = natural.pixel(p);
      const QList<int> want = bands.size() == 1 ? QList<int>{bands[0], bands[0], bands[0]} : bands;
      EXPECT_EQ((QList<int>{qRed(px), qGreen(px), qBlue(px)}), want) << p.x() << "," << p.y();
    }
  }
}

TEST(GeoRaster, CreateWritesWhatGdalReads) {
  REQUIRE_TOOL("gdalinfo");
  QTemporaryDir dir;
  const QString path = dir.filePath("made.img");
  const QImage src = picture(100, 50);
  const QImage bottomUp = src.mirrored(false, true);
  BPW g;
  g.Longitude = 30;
  g.Latitude = 60;
  g.dx = 0.001;
  g.dy = -0.001;
  g.px = 100;
  g.py = 50;
  const int map[4] = {2, 1, 0, -1};  // band 1 red, 2 green, 3 blue
  {
    GeoRaster r;
    ASSERT_TRUE(r.create(path, &bottomUp, map, &g));
    EXPECT_EQ(r.bandCount(), 3);
    EXPECT_FALSE(QFileInfo::exists(path));  // completed at close
    ASSERT_TRUE(r.close());
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"made.img"});

  const QJsonObject info = gdalinfo(path);
  EXPECT_EQ(info["driverShortName"].toString(), "HFA");
  EXPECT_EQ(info["size"].toArray(), (QJsonArray{100, 50}));
  const QJsonArray bands = info["bands"].toArray();
  ASSERT_EQ(bands.size(), 3);
  EXPECT_EQ(bands[0].toObject()["type"].toString(), "Byte");
  const QJsonArray gt = info["geoTransform"].toArray();
  const double want[6] = {29.9995, 0.001, 0, 60.0005, 0, -0.001};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(gt[i].toDouble(), want[i], 1e-12) << i;
  EXPECT_TRUE(info["coordinateSystem"].toObject()["wkt"].toString().contains("WGS 84"));
  // The driver names the map units itself ("dd", decimal degrees).
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.contains("Geographic (Lat/Lon)"));

  // Map information as read back: centres of the corner pixels.
  GeoRaster back;
  ASSERT_TRUE(back.open(path));
  ASSERT_NE(back.mapInfo(), nullptr);
  EXPECT_NEAR(back.mapInfo()->lowerRightX, 30.099, 1e-12);
  EXPECT_NEAR(back.mapInfo()->lowerRightY, 59.951, 1e-12);

  // Samples: gdallocationinfo at a few pixels, then the whole picture.
  outside::Tool t;
  for (const QPoint p : {QPoint(0, 0), QPoint(99, 0), QPoint(37, 49), QPoint(64, 20)}) {
    ASSERT_TRUE(outside::runTool("gdallocationinfo", {"-valonly", path, QString::number(p.x()), QString::number(p.y())}, t));
    const QList<QByteArray> v = t.out.split('\n');
    const QRgb c = src.pixel(p);
    ASSERT_GE(v.size(), 3);
    EXPECT_EQ(v[0].toInt(), qRed(c));
    EXPECT_EQ(v[1].toInt(), qGreen(c));
    EXPECT_EQ(v[2].toInt(), qBlue(c));
  }
  ASSERT_TRUE(outside::runTool("gdal_translate", {"-q", "-of", "PNM", path, dir.filePath("back.ppm")}, t));
  QFile pnm(dir.filePath("back.ppm"));
  ASSERT_TRUE(pnm.open(QIODevice::ReadOnly));
  EXPECT_EQ(pnm.readAll(), ppm(src));
}

TEST(GeoRaster, RefusalsAndClosedRaster) {
  QTemporaryDir dir;
  const int map[4] = {2, 1, 0, -1};
  const QImage argb(4, 4, QImage::Format_ARGB32);
  GeoRaster r;
  EXPECT_FALSE(r.create(dir.filePath("a.img"), &argb, map, nullptr));
  EXPECT_FALSE(r.create(dir.filePath("a.img"), nullptr, map, nullptr));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  const QImage rgb = picture(4, 4);
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.img"));
  EXPECT_FALSE(r.create(dir.filePath("folder.img"), &rgb, map, nullptr));

  EXPECT_EQ(r.width(), 0);
  EXPECT_EQ(r.bandCount(), 0);
  EXPECT_FALSE(r.upperLeft().isValid());
  EXPECT_TRUE(r.toImage(map).isNull());
  EXPECT_FALSE(r.open(dir.filePath("missing.img")));
  ASSERT_TRUE(writeBytes(dir.filePath("junk.img"), QByteArray(600, 'x')));
  EXPECT_FALSE(r.open(dir.filePath("junk.img")));
  EXPECT_FALSE(r.isOpen());

  // A file without map information: degenerate georeference.
  const int mapAll[4] = {0, 1, 2, -1};
  ASSERT_TRUE(r.create(dir.filePath("bare.img"), &rgb, mapAll, nullptr));
  ASSERT_TRUE(r.close());
  ASSERT_TRUE(r.open(dir.filePath("bare.img")));
  EXPECT_EQ(r.pixelWidth(), 0.0);
  EXPECT_EQ(r.mapInfo(), nullptr);
}

// A damaged layer whose block size claims terabytes is refused, not
// allocated: the file made by GDAL with its "blockWidth" and "blockHeight"
// (the two 32-bit fields after width, height, layer and pixel type) raised.
// Sizes in a damaged layer header that no picture or drawing is made for:
// blocks of terabytes, a raster of gigapixels or of tens of thousands of
// blocks in a few kilobytes (allocated, cleared or drawn whole before).
TEST(GeoRaster, SizesBeyondWhatTheFileHoldsAreRefused) {
  REQUIRE_TOOL("gdal_translate");
  struct Case {
    const char* name;
    int at;               // offset of the replaced sizes in the layer record
    const char* sizes;    // the fields from there, little-endian
    const char* message;  // part of the reason
    bool noPicture;       // not even one of no band
  } cases[] = {
      {"blocks of 65536 x 65536", 12, "00000100" "00000100", "65536 x 65536", false},
      {"a raster of 50000 x 40000", 0, "50c30000" "409c0000", "for a raster of 50000 x 40000 in", true},
      {"one column of a million rows", 0, "01000000" "40420f00", "for a raster of 1 x 1000000 in", false},
      // Pixels the files could hold, in blocks their block map cannot.
      {"400 x 400 in blocks of 4 x 4", 0, "90010000" "90010000" "0100" "0300" "04000000" "04000000",
       "claims 10000 blocks of 4 x 4 samples for a raster of 400 x 400 in", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = fixture(dir, picture(5, 3), 10.0, 50.0, 1e-3);
    QByteArray bytes = readBytes(path);
    // width 5, height 3, layerType 1 (athematic), pixelType 3 (u8), blocks 64 x 64
    const QByteArray layer = QByteArray::fromHex("05000000" "03000000" "0100" "0300" "40000000" "40000000");
    int at = bytes.indexOf(layer);
    ASSERT_GE(at, 0);
    int layers = 0;
    for (; at >= 0; at = bytes.indexOf(layer, at + 1), ++layers)
      bytes.replace(at + c.at, QByteArray::fromHex(c.sizes).size(), QByteArray::fromHex(c.sizes));
    EXPECT_EQ(layers, 3);
    ASSERT_TRUE(writeBytes(path, bytes));

    GeoRaster r;
    ASSERT_TRUE(r.open(path));
    const int map[4] = {2, 1, 0, -1};
    EXPECT_TRUE(r.toImage(map).isNull());
    EXPECT_TRUE(r.errorString().contains(c.message)) << r.errorString().toStdString();
    // A picture of no band is as large as the raster.
    const int none[4] = {-1, 7, -1, -1};
    EXPECT_EQ(r.toImage(none).isNull(), c.noPicture);
    Airport a;
    a.setReferencePoint(GeoPoint(10.0, 50.0, 0.0));
    QImage device(16, 16, QImage::Format_RGB32);
    device.fill(Qt::white);
    {
      QPainter p(&device);
      r.draw(&p, map, a);
    }
    EXPECT_EQ(device.pixel(8, 8), QColor(Qt::white).rgb());
  }
}

TEST(GeoRaster, DrawsEachBlockOnItsPixels) {
  QTemporaryDir dir;
  // 100 x 100 pixels in 64 x 64 blocks: four block pictures, the right and
  // bottom ones reaching 28 pixels beyond the raster.
  const int n = 100;
  QImage src(n, n, QImage::Format_RGB32);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) src.setPixel(x, y, qRgb(x * 2, y * 2, (x + y) % 2 ? 255 : 0));
  BPW g;
  g.Longitude = 30.0;
  g.Latitude = 60.0;
  g.dx = 1e-4;
  g.dy = -5e-5;  // about 5.6 m both ways at 60 degrees
  g.px = g.py = n;
  const QImage bottomUp = src.mirrored(false, true);
  const int map[4] = {2, 1, 0, -1};
  GeoRaster made;
  ASSERT_TRUE(made.create(dir.filePath("d.img"), &bottomUp, map, &g));
  ASSERT_TRUE(made.close());
  GeoRaster r;
  ASSERT_TRUE(r.open(dir.filePath("d.img")));

  Airport a;
  a.setReferencePoint(GeoPoint(30.0, 60.0, 0.0));
  const double scale = 2.0;  // device pixels per metre, y up
  QImage device(1500, 1500, QImage::Format_RGB32);
  device.fill(Qt::white);
  QTransform view(scale, 0, 0, -scale, 50, 50);  // the raster lies south-east of the origin
  {
    QPainter p(&device);
    p.setTransform(view);
    const int readMap[4] = {2, 1, 0, -1};
    r.draw(&p, readMap, a);
    EXPECT_EQ(p.pen().color(), QColor(Qt::blue));
  }
  // A point a quarter pixel north-west of each pixel centre lies on that
  // pixel: blocks sit on their pixels, not half a pixel off.
  for (int y = 0; y < n; y += 3)
    for (int x = 0; x < n; x += 3) {
      const GeoPoint geo = g.pixelToGeo(x - 0.25, y - 0.25, 0, 0);
      const QPointF at = view.map(QPointF(a.geoToLocal(geo).x, a.geoToLocal(geo).y));
      ASSERT_EQ(device.pixel(at.toPoint()) & 0xFFFFFF, src.pixel(x, y) & 0xFFFFFF) << x << "," << y;
    }
  // The samples stored beyond the raster's edge (zero) are drawn too.
  const GeoPoint beyond = g.pixelToGeo(n + 10, 5, 0, 0);
  const QPointF at = view.map(QPointF(a.geoToLocal(beyond).x, a.geoToLocal(beyond).y));
  EXPECT_EQ(device.pixel(at.toPoint()) & 0xFFFFFF, 0u);

  // Byte 0 unmapped: the layout comes from the first mapped byte.
  QImage other(1500, 1500, QImage::Format_RGB32);
  other.fill(Qt::white);
  {
    QPainter p(&other);
    p.setTransform(view);
    const int greenOnly[4] = {-1, 1, -1, 7};
    r.draw(&p, greenOnly, a);
  }
  const GeoPoint mid = g.pixelToGeo(40, 70, 0, 0);
  const QPointF m = view.map(QPointF(a.geoToLocal(mid).x, a.geoToLocal(mid).y));
  EXPECT_EQ(other.pixel(m.toPoint()) & 0xFFFFFF, QRgb(qGreen(src.pixel(40, 70))) << 8);
}

TEST(GeoRaster, DataFileTakesTheTargetsName) {
  // The driver keeps the samples of a raster above 2 GB in a data file
  // beside it; asked to, it does so for a small one too.
  REQUIRE_TOOL("gdallocationinfo");
  QTemporaryDir dir;
  const QString path = dir.filePath("ov.img");
  const int map[4] = {2, 1, 0, -1};
  const QImage first = picture(130, 67), second = picture(70, 90).transformed(QTransform().rotate(90));
  const QImage firstUp = first.mirrored(false, true), secondUp = second.mirrored(false, true);
  const QStringList spill{"USE_SPILL=YES"};
  {
    GeoRaster r;
    ASSERT_TRUE(r.create(path, &firstUp, map, nullptr, spill));
    ASSERT_TRUE(r.close());
  }
  EXPECT_EQ(entries(dir), "ov.ige ov.img");
  EXPECT_EQ(gdalFiles(path), "ov.img ov.ige");
  EXPECT_EQ(gdalPixel(path, 129, 66), rgb(first, 129, 66));

  // Made again: both files replaced, nothing orphaned.
  GeoRaster r;
  ASSERT_TRUE(r.create(path, &secondUp, map, nullptr, spill));
  ASSERT_TRUE(r.close());
  EXPECT_EQ(entries(dir), "ov.ige ov.img");
  EXPECT_EQ(gdalPixel(path, 89, 69), rgb(second, 89, 69));

  // A raster made where the old one kept a data file takes it away.
  ASSERT_TRUE(r.create(path, &firstUp, map, nullptr));
  ASSERT_TRUE(r.close());
  EXPECT_EQ(entries(dir), "ov.img");
  EXPECT_EQ(gdalFiles(path), "ov.img");

  // A data file that cannot take its name: the old raster stays, and
  // nothing of the new one is left.
  ASSERT_TRUE(QDir(dir.path()).mkdir("ov.ige"));
  ASSERT_TRUE(r.create(path, &secondUp, map, nullptr, spill));
  EXPECT_FALSE(r.close());
  EXPECT_EQ(entries(dir), "ov.ige ov.img");
  EXPECT_TRUE(QFileInfo(dir.filePath("ov.ige")).isDir());
  EXPECT_EQ(gdalPixel(path, 129, 66), rgb(first, 129, 66));
  ASSERT_TRUE(QDir(dir.path()).rmdir("ov.ige"));

  // A write that fails on the way leaves the old raster alone too.
  const QImage big = picture(600, 400).mirrored(false, true);
  {
    FileSizeLimit limit(64 * 1024);
    EXPECT_FALSE(r.create(path, &big, map, nullptr) && r.close());
    r.close();
  }
  EXPECT_EQ(entries(dir), "ov.img");
  EXPECT_EQ(gdalPixel(path, 129, 66), rgb(first, 129, 66));
}

TEST(GeoRaster, RasterAboveTwoGigabytes) {
  // 23200 x 23200 pixels of four bands: 2.16 GB of samples, held once in
  // memory and written once.
  if (qEnvironmentVariableIsEmpty("WQ_LARGE_TESTS")) GTEST_SKIP() << "set WQ_LARGE_TESTS=1 to write a raster of 2.2 GB";
  REQUIRE_TOOL("gdallocationinfo");
  QTemporaryDir dir;
  const long long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pages * pageSize < 4LL << 30) GTEST_SKIP() << "needs 4 GiB of free memory";
  if (QStorageInfo(dir.path()).bytesAvailable() < 5LL << 30) GTEST_SKIP() << "needs 5 GiB of free disk";
  const int side = 23200;
  QImage img(side, side, QImage::Format_RGB32);
  ASSERT_FALSE(img.isNull());
  for (int y = 0; y < side; ++y) std::memset(img.scanLine(y), y & 0xFF, std::size_t(side) * 4);
  img.setPixel(side - 1, 0, 0x01020304);  // alpha 255; the picture's first row: the raster's last
  img.setPixel(5, side - 1, 0x05060708);
  const QString path = dir.filePath("ov.img");
  const int map[4] = {0, 1, 2, 3};
  {
    GeoRaster r;
    ASSERT_TRUE(r.create(path, &img, map, nullptr));
    ASSERT_TRUE(r.close());
  }
  img = QImage();
  EXPECT_EQ(entries(dir), "ov.ige ov.img");
  EXPECT_GT(QFileInfo(dir.filePath("ov.ige")).size(), 2LL << 30);
  EXPECT_EQ(gdalFiles(path), "ov.img ov.ige");
  EXPECT_EQ(gdalPixel(path, side - 1, side - 1), (QList<int>{4, 3, 2, 255}));
  EXPECT_EQ(gdalPixel(path, 5, 0), (QList<int>{8, 7, 6, 255}));
  EXPECT_EQ(gdalPixel(path, 100, 100), (QList<int>{(side - 101) & 0xFF, (side - 101) & 0xFF, (side - 101) & 0xFF,
                                                   (side - 101) & 0xFF}));
}
