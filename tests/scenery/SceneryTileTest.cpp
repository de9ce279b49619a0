// Scenery materials, loading a model with its material file, the tile tree
// (the origin's tile against GeographicLib's CartConvert -r) and the
// elevation export.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "airport/Airport.h"
#include "geomath/TileBucket.h"
#include "scenery/ElevationGrid.h"
#include "scenery/SceneryModel.h"
#include "spline/Text8.h"
#include "tests/common/Files.h"
#include "tests/common/ModelEllipsoid.h"
#include "tests/spline/OutsideTool.h"

using wqtest::FileSizeLimit;
using wqtest::readBytes;
using wqtest::writeBytes;

namespace {

const double kLon = 30.1, kLat = 60.06;

void setName(char (&name)[32], const char* text) {
  std::memset(name, 0, sizeof name);
  std::memcpy(name, text, std::min(sizeof name, std::strlen(text)));
}

double plane(double x, double y) { return 100 + 0.001 * x + 0.002 * y; }

// A terrain sheet over the tile of (kLon, kLat) in the local frame of that
// point, stored as earth-centred offsets; the cells of holeRow/holeColumn
// are left out.
SceneryModel terrain(const char* objectName, int holeColumn = -1) {
  Airport a;
  a.setReferencePoint(GeoPoint(kLon, kLat, 0));
  SceneryModel m;
  m.origin = Airport::geoToCartesian(GeoPoint(kLon, kLat, 0));
  SceneryObject o;
  setName(o.name, objectName);
  const int n = 24;
  const double x0 = -7000, y0 = -8000, step = 17000.0 / n;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = x0 + i * step, y = y0 + j * step;
      SceneryVertex v;
      v.position = Airport::geoToCartesian(a.localToGeo(Point3d(x, y, plane(x, y)))) - m.origin;
      o.vertices.append(v);
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      if (i == holeColumn || i == holeColumn + 1) continue;
      const int p = j * (n + 1) + i;
      SceneryFace f1, f2;
      f1.index[0] = p, f1.index[1] = p + 1, f1.index[2] = p + n + 2;
      f2.index[0] = p, f2.index[1] = p + n + 2, f2.index[2] = p + n + 1;
      o.faces.append(f1);
      o.faces.append(f2);
    }
  m.objects.append(o);
  return m;
}

// Saves the model as dir/name.bin with its material file (base name + ".mtl").
QString saveModel(const SceneryModel& m, const QTemporaryDir& dir, const QString& name, const QByteArray& mtl) {
  QFile f(dir.filePath(name + ".bin"));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  EXPECT_TRUE(m.writeBinary(f));
  f.close();
  EXPECT_TRUE(writeBytes(dir.filePath(name.section('.', 0, 0) + ".mtl"), mtl));
  return dir.filePath(name + ".bin");
}

// The tile file of the terrain's origin under the root dir.
QString tileOfTerrain(const QTemporaryDir& dir) {
  const TileBucket b = setTileBucket(kLon, kLat);
  std::string folder, tile;
  EXPECT_TRUE(b.paths(folder, tile));
  return dir.filePath(QString("scenery/%1/%2/%3.bin").arg(folder.c_str(), tile.c_str()).arg(b.index()));
}

}  // namespace

TEST(SceneryMaterial, Blocks) {
  const SceneryMaterial m(
      "  wall   {\n"
      "texture = bricks.png extra\n"
      "ambient = 0.2 0.2 0.2\n"
      "diffuse = 0.1 0.2\n"
      "specular = 1 0.5 0 0.25 9\n"
      "emissive = 1.5 0 0\n"
      "culling = yes\n"
      "lighting = no\n"
      "wrap = yes\n"
      "max_distance = 1.5\n"
      "resolution =\n"
      "level = 3\n"
      "mask_file_name= ignored.png\n"
      "blend_file_name =b.png\n"
      "self_color = 0 0 1 = 2\n"
      "unknown = 4\n");
  EXPECT_EQ(m.name, "wall");
  EXPECT_EQ(m.texture, "bricks.png");
  EXPECT_EQ(m.ambient, QColor::fromRgbF(0.2, 0.2, 0.2));
  EXPECT_EQ(m.ambient.alpha(), 255);
  EXPECT_FALSE(m.diffuse.isValid());  // two values
  EXPECT_NEAR(m.specular.alphaF(), 0.25, 1e-4);
  EXPECT_FALSE(m.emissive.isValid());  // out of range
  EXPECT_FALSE(m.self_color.isValid());  // three parts: line skipped
  EXPECT_TRUE(m.culling);
  EXPECT_FALSE(m.lighting);
  EXPECT_FALSE(m.wrap);  // only "repeat" sets it
  EXPECT_EQ(m.max_distance, 1.5);
  EXPECT_EQ(m.resolution, 0.0);
  EXPECT_EQ(m.level, 3);
  EXPECT_TRUE(m.mask_file_name.isEmpty());  // no white space before "="
  EXPECT_EQ(m.blend_file_name, "b.png");
  EXPECT_TRUE(SceneryMaterial("wrap = repeat\n").name.isEmpty());  // no "{"
  EXPECT_TRUE(SceneryMaterial("w {\nwrap = repeat\n").wrap);
  EXPECT_EQ(SceneryMaterial("w {\n").level, 0);
  EXPECT_EQ(SceneryMaterial().level, 0);
}

// A block is read whole or refused: each of these fills what it can but
// is not taken for a material by a load.
TEST(SceneryMaterial, BlocksReadWholeOrRefused) {
  struct Case {
    const char* block;
    bool whole;
  };
  const Case cases[] = {
      {"wall {\nambient = 0.2 0.2 0.2\nspecular = 1 0.5 0 0.25\ntexture = w.png\nculling = yes\n"
       "lighting = no\nwrap = clamp\nmax_distance = -1.5e2\nresolution = 2\nlevel = -3\n\n  \n",
       true},
      {"", true},      // a run of braces
      {" \n\t", true},  // likewise, with white space
      {"wall {\nunknown = 4\n", false},
      {"wall {\ntexture = bricks.png extra\n", false},
      {"wall {\nmask_file_name= m.png\n", false},  // no white space before "="
      {"wall {\nself_color = 0 0 1 = 2\n", false},
      {"wall {\njust words\n", false},
      {"wall {\ndiffuse = 0.1 0.2\n", false},
      {"wall {\nspecular = 1 0.5 0 0.25 9\n", false},
      {"wall {\nemissive = 1.5 0 0\n", false},
      {"wall {\nambient = 0,2 0,2 0,2\n", false},
      {"wall {\nmax_distance = 1.5m\n", false},
      {"wall {\nmax_distance = 1,5\n", false},
      {"wall {\nresolution = nan\n", false},
      {"wall {\nresolution =\n", false},
      {"wall {\nlevel = 3.5\n", false},
      {"wall {\nlevel = 99999999999\n", false},
      {"wall {\nculling = 1\n", false},
      {"wall {\nwrap = repeat clamp\n", false},
      {"wrap = repeat\n", false},    // no "{"
      {" {\nlevel = 1\n", false},    // no name
      {"a {\nb {\nlevel = 1\n", false},
  };
  for (const Case& c : cases) {
    SceneryMaterial m;
    EXPECT_EQ(m.parse(c.block), c.whole) << c.block;
    SceneryMaterial fromBytes;
    EXPECT_EQ(SceneryMaterial::fromBytes(QByteArray(c.block), fromBytes), c.whole) << c.block;
  }
}

TEST(SceneryModel, LoadAttachesMaterials) {
  QTemporaryDir dir;
  SceneryModel src = terrain("wall");
  src.objects.append(src.objects[0]);
  setName(src.objects[1].name, "roof");
  src.objects.append(src.objects[0]);
  setName(src.objects[2].name, "other");
  for (SceneryObject& o : src.objects) o.material.name = QString::fromLatin1(o.name);
  const QString path = saveModel(src, dir, "model",
                                 "wall {\ntexture = w.png\n}\nroof {\ntexture = r.png\nwrap = repeat\n}\n"
                                 "wall {\ntexture = second.png\n}\n \n");
  SceneryModel m;
  ASSERT_TRUE(m.load(path, false));
  EXPECT_EQ(m.name, "model");
  ASSERT_EQ(m.objects.size(), 3);
  EXPECT_EQ(m.objects[0].material.texture, "w.png");  // the first "wall"
  EXPECT_FALSE(m.objects[0].material.wrap);
  EXPECT_EQ(m.objects[1].material.texture, "r.png");
  EXPECT_TRUE(m.objects[1].material.wrap);
  EXPECT_TRUE(m.objects[2].material.name.isEmpty());

  // Runs of braces: each "{" of a run that ends in "}" closes a block (an
  // empty one after the first).
  const QString braces = saveModel(src, dir, "braces", "wall {\ntexture = w.png\n{{}roof {\ntexture = r.png\n}}");
  SceneryModel b;
  ASSERT_TRUE(b.load(braces, false));
  EXPECT_EQ(b.objects[0].material.texture, "w.png");
  EXPECT_EQ(b.objects[1].material.texture, "r.png");
  EXPECT_TRUE(b.objects[2].material.name.isEmpty());

  // A material file that is cut short, or holds a block not read whole,
  // loads nothing: no object is given a material the file does not say.
  for (const char* mtl : {"wall {\ntexture = w.png\n}\nroof {\ntexture = r.p",
                          "wall {\ntexture = w.png\nlevel = 2x\n}\n",
                          "wall {\ntexture = w.png\n}\ntrailing text"}) {
    const QString bad = saveModel(src, dir, "bad", mtl);
    for (const bool headerOnly : {false, true}) {
      SceneryModel r;
      EXPECT_FALSE(r.load(bad, headerOnly)) << mtl;
      EXPECT_TRUE(r.objects.isEmpty());
    }
  }

  SceneryModel h;
  ASSERT_TRUE(h.load(path, true));
  EXPECT_TRUE(h.objects.isEmpty());
  EXPECT_EQ(h.origin.x, src.origin.x);

  // Without its material file a model is not loaded, not even the header.
  ASSERT_TRUE(QFile::remove(dir.filePath("model.mtl")));
  SceneryModel none;
  EXPECT_FALSE(none.load(path, true));
  EXPECT_TRUE(none.name.isEmpty());
  EXPECT_FALSE(none.load(dir.filePath("missing.bin"), false));
}

TEST(SceneryModel, AFailedLoadLeavesTheModelAsItWas) {
  // A refused file leaves name, file name and objects as they were, so
  // that the elevation files still go beside the model's own file.
  QTemporaryDir dir;
  const SceneryModel src = terrain("ground");
  SceneryModel m;
  ASSERT_TRUE(m.load(saveModel(src, dir, "m", "ground {\n}\n"), false));
  const QString path = saveModel(src, dir, "other", "ground {\n}\n");
  const QByteArray whole = readBytes(path);
  QByteArray badMagic = whole;
  badMagic[0] = 'x';
  const struct {
    const char* what;
    QByteArray model, mtl;
  } refused[] = {{"cut in an object", whole.left(whole.size() - 7), "ground {\n}\n"},
                 {"wrong magic", badMagic, "ground {\n}\n"},
                 {"material cut short", whole, "ground {\ntexture = a"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeBytes(path, c.model));
    ASSERT_TRUE(writeBytes(dir.filePath("other.mtl"), c.mtl));
    EXPECT_FALSE(m.load(path, false));
    EXPECT_EQ(m.name, "m");
    EXPECT_EQ(m.fileName, QFileInfo(dir.filePath("m.bin")).absoluteFilePath());
    EXPECT_EQ(m.objects.size(), 1);
    EXPECT_EQ(m.objects[0].material.nameBytes, "ground");
  }
  ASSERT_TRUE(m.exportDem(0.05, 0.05));
  EXPECT_TRUE(QFile::exists(dir.filePath("m.dem")));
  EXPECT_TRUE(QFile::exists(dir.filePath("m.hdr")));
  EXPECT_FALSE(QFile::exists(dir.filePath("other.dem")));
  EXPECT_FALSE(QFile::exists(dir.filePath("other.hdr")));
}

TEST(SceneryModel, WriteTileAgainstCartConvert) {
  REQUIRE_TOOL("CartConvert");
  QTemporaryDir dir;
  SceneryModel m = terrain("wall");
  m.objects[0].material.name = "wall";
  // The origin's position as GeographicLib reads it, on the toolkit's
  // ellipsoid.
  QProcess p;
  p.start("CartConvert", QStringList{"-r", "-p", "9"} + wqtest::modelEllipsoidArgs());
  ASSERT_TRUE(p.waitForStarted());
  p.write(QString("%1 %2 %3\n").arg(m.origin.x, 0, 'f', 6).arg(m.origin.y, 0, 'f', 6).arg(m.origin.z, 0, 'f', 6).toLatin1());
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished());
  const QList<QByteArray> v = p.readAllStandardOutput().simplified().split(' ');
  ASSERT_GE(v.size(), 2);
  EXPECT_NEAR(v[1].toDouble(), kLon, 1e-9);
  const TileBucket b = setTileBucket(v[1].toDouble(), v[0].toDouble());
  std::string folder, tile;
  ASSERT_TRUE(b.paths(folder, tile));
  EXPECT_EQ(folder, "e030n60");

  ASSERT_TRUE(m.writeTile(QDir(dir.path())));
  const QString path = dir.filePath(QString("scenery/%1/%2/%3.bin").arg(folder.c_str(), tile.c_str()).arg(b.index()));
  QByteArray want;
  QBuffer buf(&want);
  buf.open(QIODevice::WriteOnly);
  ASSERT_TRUE(m.writeBinary(buf));
  EXPECT_EQ(readBytes(path), want);

  // A failed write reports it and keeps the old tile.
  {
    FileSizeLimit limit(1000);
    EXPECT_FALSE(m.writeTile(QDir(dir.path())));
  }
  EXPECT_EQ(readBytes(path), want);
  // A tile folder that cannot be made.
  QTemporaryDir blocked;
  ASSERT_TRUE(writeBytes(blocked.filePath("scenery"), "a file"));
  EXPECT_FALSE(m.writeTile(QDir(blocked.path())));
}

TEST(SceneryModel, TileKeepsNamesAndPlacements) {
  QTemporaryDir dir;
  SceneryModel src = terrain("wall");
  src.objects.append(src.objects[0]);
  setName(src.objects[1].name, "no_material");
  const QString path = saveModel(src, dir, "model", "wall {\ntexture = w.png\n}\n");
  // A placement after the objects, as the format lays it out: tag 10, size
  // 168, name1, name3, position, two directions, name2.
  QByteArray placement;
  auto u32 = [&](quint32 v) {
    for (int i = 0; i < 4; ++i) placement.append(char(v >> (8 * i)));
  };
  auto f64 = [&](double d) {
    quint64 v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) placement.append(char(v >> (8 * i)));
  };
  auto name = [&](const char* n) { placement.append(QByteArray(n).leftJustified(32, '\0')); };
  u32(10);
  u32(168);
  name("gate");
  name("jetway");
  for (double v : {10.5, -20.25, 3.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0}) f64(v);
  name("B7");
  ASSERT_TRUE(writeBytes(path, readBytes(path) + placement));

  SceneryModel m;
  ASSERT_TRUE(m.load(path, false));
  ASSERT_EQ(m.placements.size(), 1);
  EXPECT_TRUE(m.objects[1].material.name.isEmpty());
  ASSERT_TRUE(m.writeTile(QDir(dir.path())));
  QFile file(tileOfTerrain(dir));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().right(placement.size()), placement);
  file.seek(0);
  SceneryModel back;
  ASSERT_TRUE(back.readBinary(file, false));
  ASSERT_EQ(back.objects.size(), 2);
  EXPECT_EQ(back.objects[0].nameBytes(), "wall");
  EXPECT_EQ(back.objects[1].nameBytes(), "no_material");
  ASSERT_EQ(back.placements.size(), 1);
  const SceneryPlacement& p = back.placements[0];
  EXPECT_EQ(QByteArray(p.name1), "gate");
  EXPECT_EQ(QByteArray(p.name2), "B7");
  EXPECT_EQ(QByteArray(p.name3), "jetway");
  EXPECT_EQ(p.position.y, -20.25);
  EXPECT_EQ(p.direction1.z, 1.0);
  EXPECT_EQ(p.direction2.x, 1.0);
}

TEST(SceneryModel, NamesThatAreNotUtf8KeepTheirBytes) {
  // Latin-1, cp1251 and UTF-8 names side by side: each object takes the
  // material of its own bytes and the tile writes those bytes back.
  const QByteArray names[] = {"caf\xE9", "caf\xE8", "\xCA\xE0\xF4\xE5", "caf\xC3\xA9", "\xEF\xBF\xBD", "nb\xA0sp\x85"};
  QTemporaryDir dir;
  SceneryModel src = terrain("x");
  QByteArray mtl;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) src.objects.append(src.objects[0]);
    setName(src.objects[i].name, names[i].constData());
    mtl += names[i] + " {\ntexture = t" + QByteArray::number(i) + "_" + names[i] + ".png\n}\n";
  }
  const QString path = saveModel(src, dir, "model", mtl);
  SceneryModel m;
  ASSERT_TRUE(m.load(path, false));
  ASSERT_EQ(m.objects.size(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const SceneryMaterial& material = m.objects[i].material;
    EXPECT_EQ(material.nameBytes, names[i]);
    EXPECT_EQ(material.name, wq::through8Bit(wq::fromAscii(names[i])));
    EXPECT_EQ(material.texture, wq::fromAscii("t" + QByteArray::number(i) + "_" + names[i] + ".png"));
  }
  // A material renamed after the load is written by its new name.
  m.objects[5].material.name = QString::fromUtf8("r\u00E9");

  ASSERT_TRUE(m.writeTile(QDir(dir.path())));
  QFile file(tileOfTerrain(dir));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  SceneryModel back;
  ASSERT_TRUE(back.readBinary(file, false));
  ASSERT_EQ(back.objects.size(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back.objects[i].nameBytes(), names[i]) << i;
  EXPECT_EQ(back.objects[5].nameBytes(), "r\xC3\xA9");
}

TEST(SceneryModel, ExportDem) {
  QTemporaryDir dir;
  const SceneryModel src = terrain("ground", 3);
  const QString path = saveModel(src, dir, "field.v1", "ground {\n}\n");
  SceneryModel m;
  ASSERT_TRUE(m.load(path, false));
  const SceneryModel before = m;

  EXPECT_FALSE(m.exportDem(0, 0.01));
  EXPECT_FALSE(m.exportDem(0.01, -1));
  EXPECT_FALSE(m.exportDem(std::nan(""), 0.01));
  ASSERT_TRUE(m.exportDem(0.01, 0.01));
  // The model is as it was: a later tile write stores its own offsets.
  EXPECT_EQ(m.objects[0].vertices[7].position.x, before.objects[0].vertices[7].position.x);
  EXPECT_EQ(m.objects[0].center.x, before.objects[0].center.x);

  // Beside the model, named after its base name.
  ElevationGrid g;
  ASSERT_TRUE(g.read(dir.filePath("field.dem"), false));
  EXPECT_EQ(g.NCOLS, 26);
  EXPECT_EQ(g.NROWS, 13);
  EXPECT_EQ(g.NODATA, -9999);
  EXPECT_DOUBLE_EQ(g.ULXMAP, 30.0);
  EXPECT_DOUBLE_EQ(g.ULYMAP, 60.125);
  EXPECT_DOUBLE_EQ(g.XDIM, 0.01);
  Airport a;
  a.setReferencePoint(GeoPoint(kLon, kLat, 0));
  int filled = 0;
  for (int j = 0; j < g.NROWS; ++j)
    for (int i = 0; i < g.NCOLS; ++i) {
      const Point3d p = a.geoToLocal(GeoPoint(30.0 + i * 0.01, 60.125 - j * 0.01, 0));
      const int s = g.sample(i, j);
      ASSERT_NE(s, -9999) << i << "," << j;
      if (p.x > -7000 + 3 * 17000.0 / 24 - 1 && p.x < -7000 + 5 * 17000.0 / 24 + 1) {
        ++filled;  // under the hole: the mean of its neighbours
        continue;
      }
      EXPECT_NEAR(s, plane(p.x, p.y), 1.0) << i << "," << j;
    }
  EXPECT_GT(filled, 0);

  // A grid that cannot be written is reported.
  ASSERT_TRUE(QDir(dir.path()).mkdir("busy"));
  const QString other = saveModel(src, dir, "busy/m", "ground {\n}\n");
  SceneryModel b;
  ASSERT_TRUE(b.load(other, false));
  ASSERT_TRUE(QDir(dir.filePath("busy")).mkdir("m.dem"));
  EXPECT_FALSE(b.exportDem(0.05, 0.05));
}
