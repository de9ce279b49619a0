// 3D scenery models: the binary layout byte for byte, reading rules and
// refusals, the local frame against GeographicLib's CartConvert, and the
// height query (by hand, and the face index against the plain walk).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <random>

#include "airport/Airport.h"
#include "scenery/SceneryModel.h"
#include "tests/common/ModelEllipsoid.h"
#include "tests/spline/OutsideTool.h"

namespace {

// Builds a little-endian byte string by chained calls, so a test can spell out a file or chunk
// field by field and compare it or splice it into other bytes.
struct Bytes {
  QByteArray b;
  Bytes& u32(quint32 v) {
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
    return *this;
  }
  Bytes& f32(float f) {
    quint32 v;
    // Copies the float's bit pattern into an integer, so the value is written as its 4-byte IEEE
    // form and not converted to a number.
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  Bytes& f64(double d) {
    // Same as f32 but for 8-byte doubles, written low byte first.
    quint64 v;
    std::memcpy(&v, &d, 8);
    char c[8];
    qToLittleEndian(v, c);
    b.append(c, 8);
    return *this;
  }
  Bytes& raw(const QByteArray& r) {
    b.append(r);
    return *this;
  }
  // The header is 44 bytes: magic, version, the header size 32, then origin x, y, z and radius as
  // doubles. The 32 counts only the four doubles after it, so the "short header" refusal case, cut
  // at 40 bytes, ends inside the radius.
  Bytes& header(double x = 1, double y = 2, double z = 3, double r = 4, quint32 version = 1) {
    return u32(0x012438A0).u32(version).u32(32).f64(x).f64(y).f64(z).f64(r);
  }
};

SceneryObject triangleObject() {
  SceneryObject o;
  o.material.name = "wall";
  o.center = Point3d(1, 2, 3);
  o.radius = 4.5;
  // Vertex 0's x of 0.1 has no exact float form, so the read-back test can see the 32-bit
  // narrowing.
  const Point3d pos[3] = {{0.1, 0, 10}, {10, 0, 20}, {0, 10, 30}};
  for (int i = 0; i < 3; ++i) {
    SceneryVertex v;
    v.position = pos[i];
    v.normal = Point3d(0, 0, 1);
    v.uv[0] = 0.25 * i;
    v.uv[1] = 1 - 0.25 * i;
    o.vertices.append(v);
  }
  SceneryFace f;
  f.index[0] = 0, f.index[1] = 1, f.index[2] = 2;
  f.normal = Point3d(0, 0, 1);
  f.boundsMin = Point3d(-7, -7, -7);  // stale bounds: the reader recomputes them
  f.boundsMax = Point3d(7, 7, 7);
  o.faces.append(f);
  return o;
}

// EXPECT_TRUE only records a failed write; the bytes written so far are still returned.
QByteArray writeObject(const SceneryObject& o) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  QDataStream s(&buf);
  EXPECT_TRUE(o.write(s));
  return out;
}

// bytes with the uint32 at offset replaced.
QByteArray patched(QByteArray bytes, int offset, quint32 v) {
  // Overwrites 4 bytes in place, so the array keeps its size and only one count or size field
  // changes.
  return bytes.replace(offset, 4, Bytes().u32(v).b);
}

bool readModel(SceneryModel& m, const QByteArray& bytes, bool headerOnly = false) {
  // Reads from a copy, so the QBuffer never touches the caller's bytes and the same array can be
  // read again.
  QByteArray copy = bytes;
  QBuffer buf(&copy);
  buf.open(QIODevice::ReadOnly);
  return m.readBinary(buf, headerOnly);
}

}  // namespace

TEST(SceneryModel, ObjectLayoutByteForByte) {
  const SceneryObject o = triangleObject();
  Bytes want;
  // Name chunk: tag 5, size 32, the name padded with zeros to 32 bytes; 40 bytes in all, so the
  // sphere chunk starts at offset 40.
  want.u32(5).u32(32).raw(QByteArray("wall") + QByteArray(28, '\0'));
  // Sphere chunk: tag 7, size 32 for centre x, y, z and radius as doubles; it ends at offset 80,
  // where the vertex chunk starts.
  want.u32(7).u32(32).f64(1).f64(2).f64(3).f64(4.5);
  // Vertex chunk: the size is a 4-byte count plus 32 bytes per vertex (position, normal and uv as
  // 8 floats). Here that is 3 * 32 + 4 = 100.
  want.u32(2).u32(3 * 32 + 4).u32(3);
  const float pos[3][3] = {{0.1f, 0, 10}, {10, 0, 20}, {0, 10, 30}};
  for (int i = 0; i < 3; ++i)
    want.f32(pos[i][0]).f32(pos[i][1]).f32(pos[i][2]).f32(0).f32(0).f32(1).f32(0.25f * i).f32(1 - 0.25f * i);
  // Face chunk: a count, then 48 bytes per face, which are three uint32 indices followed by 9
  // floats for the normal, bounds min and bounds max.
  want.u32(11).u32(48 + 4).u32(1).u32(0).u32(1).u32(2);
  // The stale bounds are expected in the output exactly as stored, so only reading rebuilds them.
  want.f32(0).f32(0).f32(1).f32(-7).f32(-7).f32(-7).f32(7).f32(7).f32(7);
  EXPECT_EQ(writeObject(o), want.b);

  // A 40-character material name is cut to 32 bytes, without a zero.
  SceneryObject longName = o;
  longName.material.name = QString(40, 'n');
  // Bytes 8 to 39 are the name payload after the tag and size fields; all 32 are 'n' with no
  // terminator.
  EXPECT_EQ(writeObject(longName).mid(8, 32), QByteArray(32, 'n'));
  SceneryModel m;
  ASSERT_TRUE(readModel(m, Bytes().header().b + writeObject(longName)));
  EXPECT_EQ(m.objects[0].nameBytes(), QByteArray(32, 'n'));
}

TEST(SceneryModel, ReadsWhatItWrites) {
  SceneryModel m;
  m.origin = Point3d(2.8e6, 1.6e6, 5.5e6);
  m.radius = 123.5;
  m.objects.append(triangleObject());
  QByteArray file;
  QBuffer buf(&file);
  buf.open(QIODevice::WriteOnly);
  ASSERT_TRUE(m.writeBinary(buf));

  SceneryModel back;
  ASSERT_TRUE(readModel(back, file));
  EXPECT_EQ(back.origin.z, 5.5e6);
  EXPECT_EQ(back.radius, 123.5);
  ASSERT_EQ(back.objects.size(), 1);
  const SceneryObject& o = back.objects[0];
  EXPECT_EQ(o.nameBytes(), "wall");
  EXPECT_EQ(o.vertices[0].position.x, double(0.1f));  // narrowed to 32 bits
  EXPECT_EQ(o.vertices[2].uv[0], 0.5);
  EXPECT_EQ(o.faces[0].boundsMin.x, double(0.0f));  // from the corners
  EXPECT_EQ(o.faces[0].boundsMax.z, 30.0);
  EXPECT_EQ(o.faces[0].normal.z, 1.0);

  // Reading appends.
  ASSERT_TRUE(readModel(back, file));
  EXPECT_EQ(back.objects.size(), 2);
}

TEST(SceneryModel, ReadingRules) {
  SceneryModel m;
  ASSERT_TRUE(readModel(m, Bytes().header().b));  // the header alone
  EXPECT_TRUE(m.objects.isEmpty());
  EXPECT_EQ(m.radius, 4.0);

  const QByteArray object = writeObject(triangleObject());
  SceneryModel h;
  // With headerOnly set, the object bytes after the header are not turned into objects.
  ASSERT_TRUE(readModel(h, Bytes().header().b + object, true));
  EXPECT_TRUE(h.objects.isEmpty());

  SceneryModel v2;
  EXPECT_FALSE(readModel(v2, Bytes().header(1, 2, 3, 4, 2).b + object));
  // A refused version leaves the radius at 0, so no header field is kept from a file that fails.
  EXPECT_EQ(v2.radius, 0.0);
  // The magic differs from the good one only in its last bit and is still refused.
  EXPECT_FALSE(readModel(v2, Bytes().u32(0x012438A1).b + Bytes().header().b.mid(4)));

  // Every chunk carries its size: one of another tag is skipped by it,
  // wherever it stands, and an object without its sphere keeps its other
  // chunks.  The objects after either are read.
  const int sphere = 40, vertices = 80;  // chunk starts
  Bytes placement;
  // Placement chunk: 168 = 32 + 32 + 9 * 8 + 32, which is name1, name3, a position and two
  // directions as doubles, then name2.
  placement.u32(10).u32(168).raw(QByteArray(32, 'a')).raw(QByteArray(32, 'c'));
  placement.f64(1).f64(2).f64(3).f64(0).f64(0).f64(1).f64(1).f64(0).f64(0).raw(QByteArray(32, 'b'));
  // The unknown tag 9 carries one double in its 8 bytes. The empty chunk is a bare tag 0 with size
  // 0, so it is 8 bytes long.
  const QByteArray unknown = Bytes().u32(9).u32(8).f64(77).b, empty = Bytes().u32(0).u32(0).b;
  // Drops bytes 40 to 79, the whole sphere chunk, and keeps the name, vertex and face chunks.
  const QByteArray noSphere = object.left(sphere) + object.mid(vertices);
  const struct {
    const char* what;
    QByteArray chunks;
    int objects, placements, vertices;  // vertices of the first object
  } read[] = {
      {"unknown chunk between objects", object + unknown + object + object, 3, 0, 3},
      {"unknown chunks inside an object", object.left(sphere) + unknown + object.mid(sphere, 40) + empty +
                                              object.mid(vertices) + object, 2, 0, 3},
      {"unknown chunk first and last", unknown + object + object + empty, 2, 0, 3},
      {"object without its sphere", noSphere + object, 2, 0, 3},
      {"second object without its sphere", object + noSphere + object, 3, 0, 3},
      {"object of its name only", object.left(sphere) + object + object, 3, 0, 0},
      {"placements before, between and after", placement.b + object + placement.b + object + placement.b, 2, 3, 3},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.what);
    SceneryModel model;
    ASSERT_TRUE(readModel(model, Bytes().header().b + c.chunks));
    ASSERT_EQ(model.objects.size(), c.objects);
    EXPECT_EQ(model.placements.size(), c.placements);
    // The "name only" case expects 0 here: a name chunk alone still becomes an object, and the
    // next name chunk starts a new one.
    EXPECT_EQ(model.objects[0].vertices.size(), c.vertices);
    for (const SceneryObject& o : model.objects) EXPECT_EQ(o.nameBytes(), "wall");
    EXPECT_EQ(model.objects.last().faces.size(), 1);
  }
  SceneryModel n;
  ASSERT_TRUE(readModel(n, Bytes().header().b + noSphere));
  // With no sphere chunk the radius stays 0, yet the face bounds are still rebuilt from the
  // corners (max z 30).
  EXPECT_EQ(n.objects[0].radius, 0.0);
  EXPECT_EQ(n.objects[0].vertices.size(), 3);
  EXPECT_EQ(n.objects[0].faces[0].boundsMax.z, 30.0);
  SceneryModel p;
  ASSERT_TRUE(readModel(p, Bytes().header().b + placement.b));
  // name3 is the second 32-byte field, filled with 'c'. The doubles after it are position (1,2,3),
  // direction1 (0,0,1) and direction2 (1,0,0).
  EXPECT_EQ(QByteArray(p.placements[0].name3, 32), QByteArray(32, 'c'));
  EXPECT_EQ(p.placements[0].direction1.z, 1.0);
}

TEST(SceneryModel, RefusesBadFiles) {
  const QByteArray object = writeObject(triangleObject());
  // The face chunk starts at 80 + 12 + 96 = 188: the vertex chunk's 8-byte tag and size, its
  // count, and 3 vertices of 32 bytes.
  const int vertices = 80, faces = 80 + 12 + 3 * 32;  // chunk starts
  // Offset 88 is the vertex count, just after the vertex chunk's tag and size. 0xFFFFFFFF there is
  // -1 when read as signed.
  const QByteArray hugeCount = patched(object, vertices + 8, 0x10000000);
  const QByteArray negativeCount = patched(object, vertices + 8, 0xFFFFFFFF);
  // faces + 12 skips the tag, size and count; + 8 reaches the third index of face 0. Set to 3, it
  // points past vertices 0 to 2.
  const QByteArray badIndex = patched(object, faces + 12 + 8, 3);  // corner 2 of face 0
  const QByteArray manyFaces = patched(object, faces + 8, 1000);
  const QByteArray unknown = Bytes().u32(9).u32(8).f64(77).b;
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"short header", Bytes().header().b.left(40)},
      {"vertex count beyond the file", hugeCount},
      {"negative vertex count", negativeCount},
      {"face index beyond the vertices", badIndex},
      {"face count beyond the file", manyFaces},
      {"truncated object", object.left(object.size() - 5)},
      {"truncated placement", Bytes().u32(10).u32(168).raw(QByteArray(100, 'x')).b},
      {"two stray bytes", QByteArray("\x01\x02", 2)},
      // Chunks that do not fit: beyond the file, or of another size than
      // their layout.
      {"unknown chunk beyond the file", object + Bytes().u32(9).u32(9).f64(77).b},
      {"unknown chunk of a huge size", Bytes().u32(9).u32(0xFFFFFFF0).b + object},
      {"stray bytes after the last chunk", object + QByteArray(7, '\0')},
      {"name of 31 bytes", patched(object, 4, 31)},
      {"sphere of 40 bytes", patched(object, 44, 40)},
      {"vertex chunk longer than its vertices", patched(object, vertices + 4, 3 * 32 + 8)},
      {"vertex chunk shorter than its vertices", patched(object, vertices + 4, 3 * 32)},
      {"face chunk longer than its faces", patched(object, faces + 4, 48 + 8) + QByteArray(4, '\0')},
      {"placement of 160 bytes", Bytes().u32(10).u32(160).raw(QByteArray(160, 'x')).b},
      // An object's chunks once each and in order, never outside an object.
      {"sphere twice", object.left(80) + object.mid(40, 40) + object.mid(80)},
      {"vertices after the faces", object + object.mid(vertices, faces - vertices)},
      {"sphere after the vertices", object.left(40) + object.mid(80, faces - 80) + object.mid(40, 40)},
      {"vertices before any object", object.mid(vertices) + object},
      {"sphere after a placement", object + Bytes().u32(10).u32(168).raw(QByteArray(168, 'x')).b + object.mid(40, 40)},
      {"bad chunk after an unknown one", unknown + hugeCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SceneryModel m;
    m.objects.append(triangleObject());
    // Every case except the short header gets a valid header with origin 9, so the checks below
    // show that the origin from a refused file is not applied.
    const QByteArray bytes = QByteArray(c.what) == "short header" ? c.bytes : Bytes().header(9, 9, 9, 9).b + c.bytes;
    EXPECT_FALSE(readModel(m, bytes));
    // The object added before the read survives and nothing is appended, so a refused read leaves
    // the model as it was.
    EXPECT_EQ(m.objects.size(), 1);  // as it was
    EXPECT_EQ(m.origin.x, 0.0);
  }
}

TEST(SceneryModel, LocalFrameAgainstCartConvert) {
  REQUIRE_TOOL("CartConvert");
  // Earth-centred points of three geodetic positions, from GeographicLib.
  const double geo[3][3] = {{60.001, 30.002, 12}, {59.999, 30.0, 40}, {60.0, 29.997, 5}};
  QProcess p;
  // The first line sent is the origin at latitude 60, longitude 30, height 0. Each later line
  // gives one earth-centred x y z per input, in the same order.
  p.start("CartConvert", wqtest::modelEllipsoidArgs() + QStringList{"-p", "9"});
  ASSERT_TRUE(p.waitForStarted());
  p.write("60 30 0\n");
  for (const auto& g : geo) p.write(QString("%1 %2 %3\n").arg(g[0], 0, 'f', 9).arg(g[1], 0, 'f', 9).arg(g[2]).toLatin1());
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished());
  const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 4);
  auto point = [&](int i) {
    const QList<QByteArray> v = lines[i].simplified().split(' ');
    return Point3d(v[0].toDouble(), v[1].toDouble(), v[2].toDouble());
  };

  SceneryModel m;
  m.origin = point(0);
  SceneryObject o;
  for (int i = 0; i < 3; ++i) {
    SceneryVertex v;
    // Vertices are stored as earth-centred offsets from the origin, which is the form
    // toAirportFrame converts.
    v.position = point(i + 1) - m.origin;
    o.vertices.append(v);
  }
  SceneryFace f;
  f.index[0] = 0, f.index[1] = 1, f.index[2] = 2;
  o.faces.append(f);
  m.objects.append(o);
  // An object without vertices keeps its centre of (7,7,7), as checked below.
  m.objects.append(SceneryObject());  // no vertices: untouched
  m.objects[1].center = Point3d(7, 7, 7);
  Airport a;
  // GeoPoint takes longitude first; the geo table holds latitude first, in CartConvert's input
  // order, so the indices are swapped at the call below.
  a.setReferencePoint(GeoPoint(30.0, 60.0, 0.0));
  m.toAirportFrame(&a);
  const SceneryObject& c = m.objects[0];
  Point3d sum;
  for (int i = 0; i < 3; ++i) {
    const Point3d want = a.geoToLocal(GeoPoint(geo[i][1], geo[i][0], geo[i][2]));
    EXPECT_NEAR(c.vertices[i].position.x, want.x, 1e-4) << i;
    EXPECT_NEAR(c.vertices[i].position.y, want.y, 1e-4) << i;
    EXPECT_NEAR(c.vertices[i].position.z, want.z, 1e-4) << i;
    sum += want;
  }
  // The new centre is the mean of the three converted vertices; only x is checked.
  EXPECT_NEAR(c.center.x, sum.x / 3, 1e-4);
  const Point3d& p0 = c.vertices[0].position;
  const Point3d n = (c.vertices[1].position - p0).cross(c.vertices[2].position - p0).normalized();
  // The face normal is rebuilt as the unit normal of corners 0, 1, 2 in their winding order, so
  // the dot product with the cross-product normal is 1.
  EXPECT_NEAR(c.faces[0].normal.dot(n), 1.0, 1e-12);
  EXPECT_NEAR(c.faces[0].boundsMax.z, 40.0, 1e-4);
  EXPECT_EQ(m.objects[1].center.x, 7.0);
  m.toAirportFrame(nullptr);  // nothing happens
}

TEST(SceneryModel, HeightAt) {
  SceneryObject o = triangleObject();  // plane z = 10 + x + 2y (nearly)
  // With x moved from 0.1 to 0, the corners (0,0,10), (10,0,20) and (0,10,30) lie exactly on z =
  // 10 + x + 2y. At (2,3) that gives 10 + 2 + 6 = 18.
  o.vertices[0].position.x = 0;
  o.center = Point3d(0, 0, 0);
  o.radius = 2.5;  // faces tested up to 5 from the centre
  Point3d hit;
  // Only x and y of the query count: z = -100 still finds the face above.
  ASSERT_TRUE(o.heightAt(Point3d(2, 3, -100), hit));
  EXPECT_NEAR(hit.x, 2, 1e-12);
  EXPECT_NEAR(hit.y, 3, 1e-12);
  EXPECT_NEAR(hit.z, 18, 1e-12);
  EXPECT_TRUE(o.heightAt(Point3d(3, 4, 0), hit));    // exactly twice the radius
  EXPECT_FALSE(o.heightAt(Point3d(3, 4.01, 0), hit));  // beyond

  // Two faces over the same ground: the first in the array wins, not the
  // highest.
  SceneryModel m;
  SceneryObject two = o;
  two.radius = 100;
  SceneryVertex v = two.vertices[0];
  // The copied vertex brings its normal and uv; only the positions change, to a copy of the
  // triangle raised to z = 90.
  for (const Point3d p : {Point3d(0, 0, 90), Point3d(10, 0, 90), Point3d(0, 10, 90)}) {
    v.position = p;
    two.vertices.append(v);
  }
  SceneryFace high;
  high.index[0] = 3, high.index[1] = 4, high.index[2] = 5;
  two.faces.prepend(high);
  m.objects.append(two);
  // (1,1) lies under both faces. The lower one would give 10 + 1 + 2 = 13, so 90 shows that the
  // prepended face was taken.
  ASSERT_TRUE(m.heightAt(Point3d(1, 1, 0), hit));
  EXPECT_NEAR(hit.z, 90, 1e-12);
  const SceneryHeightIndex index(m);
  ASSERT_TRUE(index.heightAt(Point3d(1, 1, 0), hit));
  EXPECT_NEAR(hit.z, 90, 1e-12);
  // x + y = 22 lies outside both triangles, whose hypotenuse is x + y = 10.
  EXPECT_FALSE(m.heightAt(Point3d(11, 11, 0), hit));
}

TEST(SceneryModel, FaceIndexGivesThePlainWalksAnswers) {
  // Two overlapping terrain sheets of 30 x 20 cells (two triangles each,
  // split both ways) and a few large triangles across them.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  SceneryModel m;
  for (int sheet = 0; sheet < 2; ++sheet) {
    SceneryObject o;
    const int nx = 30, ny = 20;
    for (int y = 0; y <= ny; ++y)
      for (int x = 0; x <= nx; ++x) {
        SceneryVertex v;
        // The sheets overlap for x from 40 to 90. Sheet 0 lies near z 0 and sheet 1 near z 50,
        // each jittered by up to ±3.
        v.position = Point3d(x * 3.0 + sheet * 40, y * 3.0, sheet * 50 + jitter(rng) * 10);
        o.vertices.append(v);
      }
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        // a is the cell's lower-left vertex, b the one to its right, c the one above a, and d the
        // one above b.
        const int a = y * (nx + 1) + x, b = a + 1, c = a + nx + 1, d = c + 1;
        SceneryFace f1, f2;
        if ((x + y) % 2) {
          f1.index[0] = a, f1.index[1] = b, f1.index[2] = d;
          f2.index[0] = a, f2.index[1] = d, f2.index[2] = c;
        } else {
          f1.index[0] = a, f1.index[1] = b, f1.index[2] = c;
          f2.index[0] = b, f2.index[1] = d, f2.index[2] = c;
        }
        o.faces.append(f1);
        o.faces.append(f2);
      }
    for (int k = 0; k < 3; ++k) {
      SceneryFace big;
      big.index[0] = int(rng() % o.vertices.size()), big.index[1] = int(rng() % o.vertices.size());
      big.index[2] = int(rng() % o.vertices.size());
      // Big faces go in at random places in the array, so the first-in-array rule must pick the
      // same face in both walks and not simply the highest one.
      o.faces.insert(int(rng() % o.faces.size()), big);
    }
    // From the centre (45, 30) the farthest grid corner is about 54 away, within the radius of 60.
    o.center = Point3d(45 + sheet * 40, 30, 0);
    o.radius = 60;
    m.objects.append(o);
  }
  const SceneryHeightIndex index(m);
  std::uniform_real_distribution<double> across(-10, 140);
  int hits = 0;
  for (int i = 0; i < 4000; ++i) {
    // Every other point on a vertex or an edge of the grid.
    Point3d p(across(rng), across(rng) / 2, 0);
    // Odd steps round x to a multiple of 3 and y to an integer, so the point falls on a vertical
    // grid line. For example, 7.4 rounds to 7 and becomes 6; -7 becomes -6, since % keeps the
    // sign.
    if (i % 2) p = Point3d(std::round(p.x) - int(std::round(p.x)) % 3, std::round(p.y), 0);
    // Different start values make a stale, untouched result show up as a mismatch.
    Point3d a(7, 7, 7), b(7, 7, 7);
    const bool ha = m.heightAt(p, a), hb = index.heightAt(p, b);
    ASSERT_EQ(ha, hb) << p.x << "," << p.y;
    if (ha) {
      ++hits;
      // The heights must match exactly, not within a tolerance, so the index must pick the very
      // same face as the plain walk.
      ASSERT_EQ(a.z, b.z) << p.x << "," << p.y;
    }
  }
  // The y range runs from -5 to 70 and x from -10 to 140, so some points miss both sheets; more
  // than 1000 hits shows the comparison covers real faces.
  EXPECT_GT(hits, 1000);
}
