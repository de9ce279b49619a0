#pragma once
// 3D scenery models: textured triangle meshes (objects) placed around one
// earth-centred origin, their binary file (".bin"), their material file
// (".mtl"), the scenery tile tree and the elevation export.
//
// Binary file, little-endian throughout: header (magic 0x012438A0,
// version 1, 32, origin as 3 float64, radius as float64), then chunks of a
// uint32 tag, a uint32 size (the bytes that follow within the chunk) and
// the size's bytes.  An object is chunk 5 (name, char[32]), then chunk 7
// (bounding sphere, float64), chunk 2 (vertices: int32 n, then per vertex
// position, normal, uv as float32) and chunk 11 (faces: int32 m, all corner
// triples as int32, then per face normal, min and max as float32), each at
// most once and in that order.  Chunk 10 is a placement (names, position,
// two directions).  Chunks of other tags are skipped by their size.
#include <QColor>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include "spline/Point3d.h"

class Airport;
class QDataStream;
class QIODevice;

struct SceneryMaterial {
  QString name;  // through the 8-bit conversion
  // The name as the material file has it, byte for byte (names need not be
  // UTF-8): the key that attaches the material to an object's name.
  QByteArray nameBytes;
  QString texture;
  QString blend_file_name;
  QString mask_file_name;
  QColor ambient;
  QColor diffuse;
  QColor specular;
  QColor self_color;
  QColor emissive;
  bool culling = false;
  bool lighting = false;
  bool wrap = false;
  bool self_light = false;
  bool ignore_alpha = false;
  bool use_distance = false;
  double max_distance = 0.0;
  double resolution = 0.0;
  int level = 0;

  SceneryMaterial() = default;
  // A material parsed from one block of the material file.
  explicit SceneryMaterial(const QString& block);
  // "name {" then lines "key = values"; see the material file.  White
  // space is space, tab and line break.  Fills what it reads; false when
  // the block holds anything else: no name, a line that is no "key =
  // values", a key it does not know, or values not read whole (a colour is
  // three or four numbers from 0 to 1, every other key one value; flags
  // "yes" or "no").
  bool parse(const QString& block);
  // The same from the block's 8-bit bytes as the file holds them.
  static bool fromBytes(const QByteArray& block, SceneryMaterial& material);
  // The name as 8-bit text: nameBytes while name is still what they read
  // as, else name through the 8-bit conversion.
  QByteArray name8Bit() const;
};

// Three or four numbers from 0 to 1 (red, green, blue, alpha); anything
// else gives an invalid colour.
QColor parseColor(const QStringList& values);

struct SceneryVertex {
  Point3d position;  // offset from the model origin; local after toAirportFrame
  Point3d normal;
  double uv[2] = {0.0, 0.0};
  QList<int> links;
};

struct SceneryFace {
  int index[3] = {0, 0, 0};  // into the object's vertices
  Point3d normal;
  Point3d boundsMin;
  Point3d boundsMax;

  // The point lies in the bounding box (bounds included).
  bool contains(const Point3d& p) const;
};

struct SceneryPlacement {
  char name1[32] = {};
  char name2[32] = {};
  Point3d position;
  Point3d direction1;
  Point3d direction2;
  char name3[32] = {};

  // Reads one chunk 10 of its own size; false for another chunk or a short
  // read.
  bool read(QIODevice& in);
  // One chunk 10 (size 168); false when a write failed.
  bool write(QDataStream& out) const;
  void toAirportFrame(const Airport* airport, const Point3d& origin);
};

struct SceneryObject {
  char name[32] = {};
  Point3d center;
  double radius = 0.0;
  QVector<SceneryVertex> vertices;
  QVector<SceneryFace> faces;
  SceneryMaterial material;

  // The name as 8-bit text up to its first zero byte (or all 32 bytes).
  QByteArray nameBytes() const;

  // Chunk 5 from the device, then the object's chunks up to the next chunk
  // 5 or 10 or the end; chunks of other tags are skipped by their size.  An
  // object without a chunk 7 keeps a zero sphere (the local frame gives it
  // one), without a chunk 2 or 11 no vertices or faces.  False when a chunk
  // reaches beyond the device's end, when a size differs from its chunk's
  // layout, when the object's chunks repeat or come out of order, or on a
  // face index outside the vertices.
  bool read(QIODevice& in);
  // Chunks 5 (the material's name, or the object's own without a
  // material), 7, 2 and 11; false when a write failed.
  bool write(QDataStream& out) const;
  void toAirportFrame(const Airport* airport, const Point3d& origin);
  // The first face crossed by the vertical line through p.
  bool heightAt(const Point3d& p, Point3d& hit) const;
};

class SceneryModel {
 public:
  QString name;      // base name of the model file
  QString fileName;  // the model file of the last load; elevation files go beside it
  Point3d origin;    // earth-centred, metres
  double radius = 0.0;
  QList<SceneryPlacement> placements;
  QVector<SceneryObject> objects;

  // Header and (unless headerOnly) the objects and placements, appended.
  // False for a wrong magic or version, a short read, a chunk that does not
  // fit (see SceneryObject::read), bytes after the last chunk too few for
  // a chunk, or an object's chunk 7, 2 or 11 outside an object; the model
  // is then as it was.
  bool readBinary(QIODevice& in, bool headerOnly);
  // The header, every object, then every placement.
  bool writeBinary(QIODevice& out) const;
  // Every object and placement into the airport's local frame, in place.
  void toAirportFrame(const Airport* airport);
  // The first face of the first object crossed by the vertical line
  // through p (local frame).
  bool heightAt(const Point3d& p, Point3d& hit) const;

  // The model file with the material file beside it (needed even for the
  // header only); objects get the first material of their name (no other
  // is kept, and a block of only white space gives none), and the
  // model takes the file's base name and path.  False, the model as it was
  // (name and file name included), when either file is missing or cannot
  // be read, the model file is refused (readBinary), a material block is
  // not read whole (SceneryMaterial::parse) or text follows the last block.
  bool load(const QString& path, bool headerOnly);
  // root/scenery/<10-degree>/<1-degree>/<tile index>.bin of the origin's
  // tile, replaced only once written in full.
  bool writeTile(const QDir& root) const;
  // Samples the model's surface every dx, dy degrees over its tile into an
  // elevation grid written beside the model file (name + ".dem" and
  // ".hdr").  The model is left as it is.  False for spacings that are not
  // positive or when a file cannot be written.
  bool exportDem(double dx, double dy) const;
};

// A grid of the faces of each object over x and y, giving the same answer
// as SceneryModel::heightAt (the first face in model order) for models in
// a local frame.
class SceneryHeightIndex {
 public:
  explicit SceneryHeightIndex(const SceneryModel& model);
  bool heightAt(const Point3d& p, Point3d& hit) const;

 private:
  struct Grid {
    double x0 = 0, y0 = 0, cell = 1;
    int nx = 0, ny = 0;
    QVector<int> start;  // nx*ny + 1 offsets into faces
    QVector<int> faces;  // per cell, ascending
  };
  const SceneryModel& m_model;
  QVector<Grid> m_grids;
};
