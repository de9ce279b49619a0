// 3D scenery models: the binary file, the conversion into an airport's
// local frame and the height query.
#include "scenery/SceneryModel.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <cmath>
#include <cstring>

#include "airport/Airport.h"
#include "spline/Polyline.h"
#include "spline/Text8.h"

namespace {

// The first two words of every file; readBinary refuses a file that starts with anything else.
constexpr quint32 kMagic = 0x012438A0;
constexpr quint32 kVersion = 1;
// Name and placement chunks start items at the top level; sphere, vertex and face chunks are taken
// only inside an object after its name.
constexpr quint32 kTagName = 5, kTagSphere = 7, kTagVertices = 2, kTagFaces = 11, kTagPlacement = 10;
// A vertex is eight 4-byte floats (position, normal, uv); a face is three 4-byte indices plus
// three 3-float points; the placement size includes its 8-byte head, so its size field holds 168.
constexpr qint64 kVertexBytes = 32, kFaceBytes = 48, kPlacementBytes = 176;

// Exact little-endian reads; a short read clears ok and gives zeros.
class Reader {
 public:
  explicit Reader(QIODevice& in) : m_in(in) {}
  bool ok = true;

  // After the first short read every later read gives zeros without touching the device, so
  // callers read a whole record and test ok once.
  void bytes(char* out, qint64 n) {
    if (!ok) {
      std::memset(out, 0, size_t(n));
      return;
    }
    if (m_in.read(out, n) != n) {
      ok = false;
      std::memset(out, 0, size_t(n));
    }
  }
  quint32 u32() {
    uchar b[4];
    bytes(reinterpret_cast<char*>(b), 4);
    return qFromLittleEndian<quint32>(b);
  }
  qint32 i32() { return qint32(u32()); }
  // The little-endian word's bits are taken as a float; memcpy avoids aliasing the integer as a
  // float.
  double f32() {
    const quint32 v = u32();
    float f;
    std::memcpy(&f, &v, 4);
    return double(f);
  }
  double f64() {
    uchar b[8];
    bytes(reinterpret_cast<char*>(b), 8);
    const quint64 v = qFromLittleEndian<quint64>(b);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  Point3d point32() {
    const double x = f32(), y = f32(), z = f32();
    return Point3d(x, y, z);
  }
  Point3d point64() {
    const double x = f64(), y = f64(), z = f64();
    return Point3d(x, y, z);
  }
 private:
  QIODevice& m_in;
};

// A chunk's tag and size: the number of bytes that follow the size within
// the chunk.
struct ChunkHead {
  quint32 tag = 0;
  quint32 size = 0;
};

// The next chunk's head without consuming it; false with fewer than eight
// bytes left.
bool peekHead(QIODevice& in, ChunkHead& h) {
  uchar b[8];
  // peek leaves the device position where it was, so the caller can look at the tag and still hand
  // the whole chunk to another reader.
  if (in.peek(reinterpret_cast<char*>(b), 8) != 8) return false;
  h.tag = qFromLittleEndian<quint32>(b);
  h.size = qFromLittleEndian<quint32>(b + 4);
  return true;
}

// Consumes the head of the next chunk; false when there is none or when
// its size reaches beyond the bytes that remain.
bool enterChunk(QIODevice& in, ChunkHead& h) {
  // The size must fit in what follows the head: with 20 bytes left a size of 12 is accepted and 13
  // refused.
  return peekHead(in, h) && in.bytesAvailable() - 8 >= qint64(h.size) && in.skip(8) == 8;
}

class Writer {
 public:
  explicit Writer(QDataStream& out) : m_out(out) {}
  bool ok = true;
  // ok stays false after any short write, but later writes still run.
  void bytes(const char* b, int n) { ok = m_out.writeRawData(b, n) == n && ok; }
  void u32(quint32 v) {
    uchar b[4];
    qToLittleEndian(v, b);
    bytes(reinterpret_cast<const char*>(b), 4);
  }
  // Values are narrowed to float, so they lose precision on a round trip through the file.
  void f32(double d) {
    const float f = float(d);
    quint32 v;
    std::memcpy(&v, &f, 4);
    u32(v);
  }
  void f64(double d) {
    quint64 v;
    std::memcpy(&v, &d, 8);
    uchar b[8];
    qToLittleEndian(v, b);
    bytes(reinterpret_cast<const char*>(b), 8);
  }
  void point32(const Point3d& p) {
    f32(p.x);
    f32(p.y);
    f32(p.z);
  }
  void point64(const Point3d& p) {
    f64(p.x);
    f64(p.y);
    f64(p.z);
  }

 private:
  QDataStream& m_out;
};

void growBox(const Point3d& p, Point3d& min, Point3d& max) {
  min = Point3d(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
  max = Point3d(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
}

// The face's three indices must be valid for v; the box is that of its three corners.
void recomputeBounds(SceneryFace& f, const QVector<SceneryVertex>& v) {
  f.boundsMax = v[f.index[0]].position;
  f.boundsMin = f.boundsMax;
  growBox(v[f.index[1]].position, f.boundsMin, f.boundsMax);
  growBox(v[f.index[2]].position, f.boundsMin, f.boundsMax);
}

}  // namespace

// The box is closed: a point on any of its faces counts as inside.
bool SceneryFace::contains(const Point3d& p) const {
  return boundsMin.x <= p.x && p.x <= boundsMax.x && boundsMin.y <= p.y && p.y <= boundsMax.y &&
         boundsMin.z <= p.z && p.z <= boundsMax.z;
}

// ---- reading --------------------------------------------------------------------

QByteArray SceneryObject::nameBytes() const { return QByteArray(name, int(qstrnlen(name, sizeof name))); }

bool SceneryObject::read(QIODevice& in) {
  ChunkHead h;
  // The object must begin with a name chunk of exactly the name field's size.
  if (!enterChunk(in, h) || h.tag != kTagName || h.size != sizeof name) return false;
  Reader r(in);
  r.bytes(name, sizeof name);
  // The object's own chunks follow in their order, each at most once; a
  // chunk of another kind is skipped by its size.  The next name or
  // placement ends the object.
  enum Stage { Named, Sphere, Vertices, Faces } stage = Named;
  // The count at the chunk's start, of items of `each` bytes that fill the
  // rest of the chunk exactly; -1 for any other.
  const auto itemCount = [&r](const ChunkHead& h, qint64 each) -> qint32 {
    if (h.size < 4) return -1;
    const qint32 n = r.i32();
    // The count word is consumed here. Three vertices need a size of 4 + 3 * 32 = 100; with 99 or
    // 101 the chunk is refused. A size under 4 is refused without reading.
    return n >= 0 && qint64(n) * each == qint64(h.size) - 4 ? n : -1;
  };
  while (r.ok && !in.atEnd()) {
    if (!peekHead(in, h)) return false;
    // The next item's chunk is only peeked, so it stays for readBinary.
    if (h.tag == kTagName || h.tag == kTagPlacement) break;
    if (!enterChunk(in, h)) return false;
    if (h.tag == kTagSphere) {
      // 32 bytes: three doubles of centre, then one double of radius.
      if (stage != Named || h.size != 32) return false;
      center = r.point64();
      radius = r.f64();
      stage = Sphere;
    } else if (h.tag == kTagVertices) {
      const qint32 n = stage < Vertices ? itemCount(h, kVertexBytes) : -1;
      if (n < 0) return false;
      vertices.resize(n);
      for (SceneryVertex& v : vertices) {
        v.position = r.point32();
        v.normal = r.point32();
        v.uv[0] = r.f32();
        v.uv[1] = r.f32();
      }
      stage = Vertices;
    } else if (h.tag == kTagFaces) {
      const qint32 m = stage < Faces ? itemCount(h, kFaceBytes) : -1;
      if (m < 0) return false;
      faces.resize(m);
      // The file holds all index triples first, then all normal and bounds records; a bad index
      // returns at once, leaving the object partly filled for the caller to drop.
      for (SceneryFace& f : faces)
        for (int& i : f.index) {
          i = r.i32();
          if (i < 0 || i >= vertices.size()) return false;
        }
      for (SceneryFace& f : faces) {
        f.normal = r.point32();
        f.boundsMin = r.point32();
        f.boundsMax = r.point32();
      }
      stage = Faces;
    } else if (in.skip(h.size) != qint64(h.size)) {
      return false;
    }
  }
  if (!r.ok) return false;
  // Stored bounds are not trusted: they are taken from the corners.
  for (SceneryFace& f : faces) recomputeBounds(f, vertices);
  return true;
}

bool SceneryPlacement::read(QIODevice& in) {
  ChunkHead h;
  // The placement chunk has a fixed size; anything else is refused.
  if (!enterChunk(in, h) || h.tag != kTagPlacement || h.size != kPlacementBytes - 8) return false;
  Reader r(in);
  r.bytes(name1, sizeof name1);
  r.bytes(name3, sizeof name3);
  position = r.point64();
  direction1 = r.point64();
  direction2 = r.point64();
  r.bytes(name2, sizeof name2);
  return r.ok;
}

// The header is magic, version, one word that is read but not checked, then the origin and the
// radius as doubles. With headerOnly only these are taken and the chunks are left unread.
bool SceneryModel::readBinary(QIODevice& in, bool headerOnly) {
  Reader r(in);
  if (r.u32() != kMagic || !r.ok) return false;
  if (r.u32() != kVersion || !r.ok) return false;
  r.u32();
  const Point3d o = r.point64();
  const double rad = r.f64();
  if (!r.ok) return false;

  // Everything is read before anything is kept.  Chunks of other kinds are
  // skipped by their size; a chunk that reaches beyond the file, or an
  // object's chunk outside an object, fails the read.
  QVector<SceneryObject> newObjects;
  QList<SceneryPlacement> newPlacements;
  if (!headerOnly) {
    while (!in.atEnd()) {
      ChunkHead h;
      if (!peekHead(in, h)) return false;
      if (h.tag == kTagName) {
        SceneryObject obj;
        if (!obj.read(in)) return false;
        newObjects.append(obj);
      } else if (h.tag == kTagPlacement) {
        SceneryPlacement p;
        if (!p.read(in)) return false;
        newPlacements.append(p);
      } else if (h.tag == kTagSphere || h.tag == kTagVertices || h.tag == kTagFaces || !enterChunk(in, h) ||
                 in.skip(h.size) != qint64(h.size)) {
        return false;
      }
    }
  }
  // Origin and radius are replaced, but objects and placements are appended, so reading a second
  // file adds to those already held.
  origin = o;
  radius = rad;
  objects += newObjects;
  placements += newPlacements;
  return true;
}

// ---- writing --------------------------------------------------------------------

bool SceneryObject::write(QDataStream& out) const {
  Writer w(out);
  // The material's name is the key that attaches it again on loading; an
  // object without a material keeps its own name.
  char chunkName[32] = {};
  // chunkName starts zeroed, so a shorter name is zero-padded; a name of 32 bytes has no
  // terminator, which nameBytes allows by bounding its length.
  if (material.name.isEmpty()) {
    std::memcpy(chunkName, name, sizeof chunkName);
  } else {
    const QByteArray materialName = material.name8Bit().left(32);
    std::memcpy(chunkName, materialName.constData(), size_t(materialName.size()));
  }
  w.u32(kTagName);
  w.u32(32);
  w.bytes(chunkName, 32);
  w.u32(kTagSphere);
  w.u32(32);
  w.point64(center);
  w.f64(radius);
  w.u32(kTagVertices);
  // The size field counts the 4-byte count word plus the items, matching itemCount's check when
  // the file is read back.
  w.u32(quint32(vertices.size() * kVertexBytes + 4));
  w.u32(quint32(vertices.size()));
  for (const SceneryVertex& v : vertices) {
    w.point32(v.position);
    w.point32(v.normal);
    w.f32(v.uv[0]);
    w.f32(v.uv[1]);
  }
  w.u32(kTagFaces);
  w.u32(quint32(faces.size() * kFaceBytes + 4));
  w.u32(quint32(faces.size()));
  // Index triples first, then per-face records, in the order read expects.
  for (const SceneryFace& f : faces)
    for (int i : f.index) w.u32(quint32(i));
  for (const SceneryFace& f : faces) {
    w.point32(f.normal);
    w.point32(f.boundsMin);
    w.point32(f.boundsMax);
  }
  return w.ok && out.status() == QDataStream::Ok;
}

bool SceneryPlacement::write(QDataStream& out) const {
  Writer w(out);
  w.u32(kTagPlacement);
  w.u32(quint32(kPlacementBytes - 8));
  w.bytes(name1, sizeof name1);
  w.bytes(name3, sizeof name3);
  w.point64(position);
  w.point64(direction1);
  w.point64(direction2);
  w.bytes(name2, sizeof name2);
  return w.ok && out.status() == QDataStream::Ok;
}

// The third header word is written as 32; readBinary does not check it.
bool SceneryModel::writeBinary(QIODevice& device) const {
  QDataStream out(&device);
  Writer w(out);
  w.u32(kMagic);
  w.u32(kVersion);
  w.u32(32);
  w.point64(origin);
  w.f64(radius);
  bool ok = w.ok;
  // Placing ok after the call keeps every item written even after one fails; objects come first,
  // then placements.
  for (const SceneryObject& o : objects) ok = o.write(out) && ok;
  for (const SceneryPlacement& p : placements) ok = p.write(out) && ok;
  return ok && out.status() == QDataStream::Ok;
}

// ---- local frame and heights ---------------------------------------------------------

void SceneryObject::toAirportFrame(const Airport* airport, const Point3d& origin) {
  // Positions are taken as offsets from origin and replaced by local coordinates, so a second call
  // would add origin again. The centre becomes the mean of the vertices; the radius becomes half
  // the horizontal diagonal of their box: a box 6 by 8 wide gives 5.
  if (!airport || vertices.isEmpty()) return;
  Point3d sum, min, max;
  for (int i = 0; i < vertices.size(); ++i) {
    Point3d& p = vertices[i].position;
    p = airport->cartesianToLocal(p + origin);
    if (i == 0) {
      sum = min = max = p;
    } else {
      sum += p;
      growBox(p, min, max);
    }
  }
  center = sum / double(vertices.size());
  const Point3d d = max - min;
  radius = std::sqrt(d.x * d.x + d.y * d.y) / 2;
  for (SceneryFace& f : faces) {
    recomputeBounds(f, vertices);
    const Point3d& a = vertices[f.index[0]].position;
    // Each face's normal is rebuilt from its corners in index order (b - a) x (c - a).
    f.normal = normalize((vertices[f.index[1]].position - a).cross(vertices[f.index[2]].position - a));
  }
}

void SceneryPlacement::toAirportFrame(const Airport* airport, const Point3d& origin) {
  if (!airport) return;
  // The old position is kept because both directions are converted as points relative to it and
  // then taken back as differences from the new position.
  const Point3d q = position;
  position = airport->cartesianToLocal(q + origin);
  direction2 = normalize(airport->cartesianToLocal(q + direction2 + origin) - position);
  direction1 = normalize(airport->cartesianToLocal(q + direction1 + origin) - position);
}

void SceneryModel::toAirportFrame(const Airport* airport) {
  for (SceneryObject& o : objects) o.toAirportFrame(airport, origin);
  for (SceneryPlacement& p : placements) p.toAirportFrame(airport, origin);
}

// Objects whose centre lies more than twice the radius away horizontally are skipped: with radius
// 5, a point 12 away returns false. Faces are tried in their order and the first that
// intersectTriangle accepts with the line through p and (0,0,-1) gives hit, not necessarily the
// highest one.
bool SceneryObject::heightAt(const Point3d& p, Point3d& hit) const {
  const double hx = p.x - center.x, hy = p.y - center.y;
  if (std::sqrt(hx * hx + hy * hy) > 2 * radius) return false;
  const Line3d line(p, Point3d(0, 0, -1));
  for (const SceneryFace& f : faces)
    if (line.intersectTriangle(vertices[f.index[0]].position, vertices[f.index[1]].position,
                               vertices[f.index[2]].position, hit))
      return true;
  return false;
}

// The first object in order that answers gives hit; later objects are not tried.
bool SceneryModel::heightAt(const Point3d& p, Point3d& hit) const {
  for (const SceneryObject& o : objects)
    if (o.heightAt(p, hit)) return true;
  return false;
}
