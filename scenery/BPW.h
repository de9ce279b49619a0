#pragma once
// BPW: a georeferenced image overlay.  It names a picture and carries the
// six affine numbers of its world file (pixel centres to longitude and
// latitude in degrees), the picture's size in pixels and the overlap by
// which it is cut into tiles.  Rasters and elevation grids use it as their
// georeference.
//
// Pixel (c, r), c from the west edge and r from the top, has its centre at
// (Longitude + c*dx, Latitude + r*dy); rx and ry are kept, never used.  The
// geometric queries assume a north-up picture (dx > 0, dy < 0).
//
// Pictures handed out (image) have their rows bottom-up: row 0 is the
// southern row.  Pictures written (writeWorldFile) come in natural row order.
#include <QDomElement>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>

#include "geomath/GeoPoint.h"
#include "spline/Flags.h"
#include "spline/Point3d.h"

class QDomDocument;
class QDomNode;
class Shape;
class Spline;

class BPW {
 public:
  Flags flags;
  bool georeferenced = false;       // not saved
  std::shared_ptr<Spline> spline;   // outline spline, shared by copies and tiles
  QString name;                     // also the base name of world file and picture
  QString worldFile;                // world file last read or written; not saved
  QString fileName;                 // the picture, as the file gives it
  // The folder of the document the overlay was read from (the airport
  // file's, as its path was given, made absolute), not saved: a relative
  // picture path is that folder's.  Empty: the path as it stands, a
  // relative one the working folder's.
  QString folder;
  double Longitude = 0.0;           // centre of the upper-left pixel
  double Latitude = 0.0;
  double dx = 0.0;                  // pixel width, degrees eastwards
  double dy = 0.0;                  // pixel height, negative for north-up
  double rx = 0.0;
  double ry = 0.0;
  int px = -1;                      // size in pixels; -1 until read
  int py = -1;
  int overlap = 0;                  // pixels shared by neighbouring tiles

  BPW() = default;
  // Reads the world file found for a picture or world file path; the flag
  // bits are then set on.  georeferenced tells whether the read succeeded.
  BPW(const QString& path, int flagBits);

  // ---- the "BPW" element ----------------------------------------------------
  // Appends a "BPW" element (and the outline spline inside it) to parent.
  void write(QDomDocument& doc, QDomNode& parent) const;
  // Reads the attributes (missing ones as empty text or 0) and the outline
  // spline; touches no file and leaves the georeferenced flag alone.
  void read(const QDomNode& node);
  void writeXml(QDomDocument& doc, QDomNode& parent) const { write(doc, parent); }
  void readXml(const QDomNode& node) { read(node); }

  void setGeoreferenced(bool on) { georeferenced = on; }
  bool isGeoreferenced() const { return georeferenced; }

  // ---- geometry ---------------------------------------------------------------
  // Centre of pixel (c, r) moved half a pixel west/north (-1) or east/south
  // (+1) per corner argument.
  GeoPoint pixelToGeo(double c, double r, int kx, int ky) const;
  // (dx*(n-1), dy*(m-1), 1), widened (k = -1) or narrowed (k = +1) by a pixel.
  GeoPoint extent(int n, int m, int k) const;
  // Closed rectangle through the pixel centres, inset by the margins (in
  // pixels); named after the overlay.
  Spline outline(double mx, double my) const;
  // The part a tile owns alone: margins (overlap - 1)/2.
  Spline innerOutline() const;
  // The outer pixel edges.
  Spline fullOutline() const;
  // The pixel-centre rectangle with nx x ny steps along its edges (counts
  // below 1 count as 1), named name + "_region".
  Spline region(int nx, int ny) const;
  bool contains(const GeoPoint& p, double mx, double my) const;
  bool containsInner(const GeoPoint& p) const;
  // (0, 0) at the south-west outer corner, (1, 1) at the north-east; z 0.5.
  Point3d textureCoords(const GeoPoint& p) const;

  // ---- tiles -------------------------------------------------------------------
  // Tile (i, j) of size s with overlap d: a copy whose px = py = s and whose
  // Longitude/Latitude is the tile's first pixel centre.
  BPW tile(int i, int j, int s, int d) const;
  // (px/s + 2) x (py/s + 2) tiles, column by column; the caller owns them.
  // Empty for s <= 0, for s not above the overlap (tiles that would not
  // step across the picture) and for tiles that would take more than the
  // budget (bytes; tilingBudget() unless given) at kTileBytes each: refused
  // before anything is built.
  QList<BPW*> tiles(int s) const;
  QList<BPW*> tiles(int s, long long budget) const;
  // Lines through the tiles' first pixel centres: all of them, or only the
  // outer ones.  Empty for the sizes tiles refuses and for knots and lines
  // that would take more than the budget at kKnotBytes and kLineBytes each.
  Shape tileGrid(int s, bool all) const;
  Shape tileGrid(int s, bool all, long long budget) const;

  // The memory a tiling, or a picture, may take: half of what the system reports
  // available (MemAvailable), or a quarter of the physical memory where
  // that cannot be read.  Read anew at each call.
  static long long tilingBudget();
  // Peak bytes per tile, knot and grid line (BPW.cpp ties them to the
  // sizes of what they hold): a tile is its record's heap block and its
  // list entry; a grid knot is held three times over (its line, the
  // working shape, the copy returned), each time a knot's heap block, its
  // list entry and its segment's length memo; a line is three spline
  // records with their name and lists.
  static constexpr long long kTileBytes = 136;
  static constexpr long long kKnotBytes = 744;
  static constexpr long long kLineBytes = 1024;

  // ---- world files and pictures -------------------------------------------------
  // Finds the world file for a picture or world file path and reads it:
  // the path itself when it is one; else of the overlays' world files
  // (base name up to the first dot + ".??w", case ignored) the one GDAL
  // takes for the picture's extension (its first and last letter and "w":
  // "jgw" for ".jpg"), then the overlays' own suffix; else the forms GDAL's
  // drivers read for the picture, named after its name up to the last dot:
  // the extension and "w" (".pngw", ".jpgw"), "jpw" for JPEG, then ".wld"
  // (only ".wld" for SGI and netpbm pictures, none for Imagine rasters);
  // else the first other world file of the overlays' form in name order.
  // A world file of the overlays' form belongs to the pictures of its name
  // whose form its suffix names ("a.jgw" to "a.jpg" and "a.jpeg"): while
  // the folder holds one, it is not taken for another picture, and the
  // picture of a world file's own path is its own before the first in name
  // order.  Lines end at LF or CR and blank
  // ones are skipped, as GDAL reads them; the six others must each be a
  // number (C locale; a decimal comma reads as GDAL reads it), optionally
  // followed by three integers; else the read fails with the overlay and
  // every file as they were.  A world file whose pixels have no width or
  // no height is passed over, as GDAL does.  The picture (the path itself
  // when it is one of the overlay's) gives its own size, which wins over
  // lines 7 and 8; a world file of the overlays' form without a size (or
  // with px or py not positive) then gets the picture's and is completed
  // to nine lines, only when that picture is its own.  An ".img" raster
  // without world file gives its own georeference when it has one in
  // degrees.  Sets georeferenced to the result.
  bool readWorldFile(const QString& path);
  // Writes the nine-line world file and, with a picture (natural row order),
  // the picture named after the overlay in the format the world file's
  // suffix names (jpw, pgw, bpw, igw, rbw; case counts).  False when either
  // write fails, for another suffix, or for a name that is no plain file
  // name; the world file stays written then.
  bool writeWorldFile(const QString& path, const QImage* picture = nullptr);
  // Learns px, py (overlap 1) and the picture path from the picture named
  // after the overlay beside the world file (the world file's own first),
  // then rewrites the world file when that picture is its own; true when
  // both succeeded.
  bool probeImage();
  // The picture, rows bottom-up; a null image when it cannot be read.  A
  // picture whose header claims more than it may take is refused before
  // it is allocated: more bytes than budget (tilingBudget() unless given;
  // at least four a pixel, more for formats of wider pixels), or more
  // pixels than the file's bytes can fill (SGI rows, PNG rows at the
  // deflate limit, uncompressed BMP rows, sequential Huffman JPEG
  // blocks).  reason, when given, tells why there is no picture (empty
  // when there is one).
  QImage image() const;
  QImage image(long long budget, QString* reason = nullptr) const;
  // The path the picture is read from: fileName, or with a folder, the
  // file that fileName names there as the system resolves it (backslashes
  // count as separators; an absolute path, or one through "..", leads
  // wherever it points: a picture is only read).  Empty, with why telling
  // it ("missing", "a link to nothing"), when it names no picture there.
  QString picturePath(QString* why = nullptr) const;
  // fileName as a document in documentFolder names the same picture: as
  // it stands when that is the overlay's folder (the working folder for an
  // overlay of none), when it is empty or absolute (a drive path too);
  // else relative to the new folder's real path, through ".." where
  // needed (the picture's folder's real path, its own name as written).
  QString fileNameIn(const QString& documentFolder) const;

  // ---- KML -------------------------------------------------------------------
  // A "GroundOverlay" element (not attached) whose icon is a JPEG copy of
  // the picture, saved at the path jpeg, which the caller chooses (the
  // airport export: beside its KML file).  copied tells whether the copy
  // was written; it never replaces the overlay's own picture.
  QDomElement writeKml(QDomDocument& doc, const QString& jpeg, bool* copied = nullptr) const;
  // The parts of writeKml: the picture as the bytes of its JPEG copy (empty
  // when it cannot be read, with reason telling why), and the element
  // whose icon is href.
  QByteArray jpegCopy(QString* reason = nullptr) const;
  QByteArray jpegCopy(long long budget, QString* reason = nullptr) const;
  QDomElement kmlOverlay(QDomDocument& doc, const QString& href) const;

 private:
  // The picture size from the picture named after the overlay; false when
  // none is found or readable.
  bool probeSize();
};

// World file suffix of a picture extension ("jpg" -> "jpw"), empty when the
// extension names no picture format of the overlays.
QString worldFileSuffix(const QString& pictureExtension);
