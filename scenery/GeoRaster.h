#pragma once
// GeoRaster: an ERDAS Imagine raster (".img") read and written through GDAL's
// Imagine driver, block by block, with unsigned 8-bit bands and a geographic
// georeference in degrees.  Rasters of other samples or in another
// reference system are refused where they would be read as these (with a
// warning, kept in errorString).
//
// Channel maps hold four ints, one per byte of a 32-bit pixel in memory
// order (blue, green, red, alpha).  Reading: entry k is the 0-based band
// that fills byte k; negative leaves byte k alone.  Writing: entry j is the
// byte that fills band j + 1, one band per non-negative entry.
//
// A band's row 0 is the raster's northern row; pictures taken and given have
// their rows bottom-up, so every block copy flips the rows.
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>

#include "geomath/GeoPoint.h"
#include "scenery/BPW.h"

class Airport;
class QPainter;
class QTemporaryDir;
class Spline;

class GeoRaster {
 public:
  // The map information read at open: centres of the upper-left and
  // lower-right pixels and the (positive) pixel size, in degrees.
  struct MapInfo {
    double upperLeftX = 0.0, upperLeftY = 0.0;
    double lowerRightX = 0.0, lowerRightY = 0.0;
    double pixelWidth = 0.0, pixelHeight = 0.0;
  };

  explicit GeoRaster(const QString& path = QString());
  ~GeoRaster();
  GeoRaster(const GeoRaster&) = delete;
  GeoRaster& operator=(const GeoRaster&) = delete;

  // Opens an existing Imagine file for reading; meant for a closed raster.
  // Its map information is taken only when its reference system is
  // longitude and latitude in degrees.
  bool open(const QString& path);
  // Closes the file.  A file made by create is completed here and only then
  // takes its name, together with the data file the driver keeps beside a
  // large raster (".ige"); false when completing it failed (the old files
  // stay, and nothing of the new one is left).
  bool close();
  bool isOpen() const { return m_handle != nullptr; }

  int width() const;
  int height() const;
  int bandCount() const;
  double pixelWidth() const;
  double pixelHeight() const;  // negative: the pixel height negated
  GeoPoint upperLeft() const;
  const MapInfo* mapInfo() const { return m_hasMapInfo ? &m_mapInfo : nullptr; }
  const QFileInfo& file() const { return m_file; }
  // Why the last open, toImage or draw refused the raster's map
  // information or bands; empty when nothing was refused since open.
  QString errorString() const { return m_error; }

  // The ".igw" world file beside the raster when it exists, else the
  // raster's own map information: not georeferenced without any.
  BPW georeference() const;
  Spline fullOutline() const;
  Spline innerOutline() const;

  // A 32-bit RGB picture of the mapped bands, rows bottom-up; null while
  // closed and when a mapped band holds other than unsigned 8-bit samples
  // or blocks that no raster of its size has, or the raster claims more
  // pixels than its files can hold (a damaged file).
  QImage toImage(const int map[4]) const;
  // A new raster from a 32-bit RGB picture (rows bottom-up), one 8-bit band
  // per non-negative map entry; with a georeference its map information is
  // written.  The raster then holds the new file open; it is made in a
  // folder of its own beside the target under the target's name, so that
  // the data file the driver puts beside a raster above 2 GB is named
  // after the target too.  Options are those of GDAL's Imagine driver (for
  // example "USE_SPILL=YES", which asks for that data file at any size).
  bool create(const QString& path, const QImage* picture, const int map[4], const BPW* georeference,
              const QStringList& options = QStringList());
  // Geographic map information in degrees from an overlay.
  void writeMapInfo(const BPW& g);
  // Paints the mapped bands block by block, each block into its rectangle
  // in the airport's local frame.  Pen becomes blue.  Nothing for bands
  // toImage refuses or without a georeference.
  void draw(QPainter* painter, const int map[4], const Airport& airport) const;

 private:
  // A band's block layout: block size, blocks per row and column, and the
  // bytes a block buffer takes (one at least per sample).  False for a band
  // that does not exist or blocks that no raster of this size has (refused).
  struct Blocks {
    int bw = 0, bh = 0, perRow = 0, perColumn = 0;
    std::size_t bytes = 0;
  };
  bool blocksOf(int band, Blocks& b) const;
  // Keeps the reason, named after the file, and warns with it.
  void refuse(const QString& why) const;
  // Every mapped band that exists holds unsigned 8-bit samples; else
  // refused.
  bool byteBands(const int map[4]) const;
  // The band's blocks (b), or the raster's pixels (b null), are no more
  // than the raster's files can hold; else refused.
  bool heldByItsFiles(const Blocks* b, int band) const;

  void* m_handle = nullptr;  // GDALDatasetH
  bool m_hasMapInfo = false;
  MapInfo m_mapInfo;
  QFileInfo m_file;
  mutable QString m_error;
  QString m_pendingTarget;                // set while a created file waits for close
  std::unique_ptr<QTemporaryDir> m_stage;  // the folder it is made in
};

// Block copies between a picture of w x h pixels of `stride` bytes (rows
// bottom-up) and a block of bw x bh samples (rows top-down); byte `channel`
// of each pixel.  Samples outside the picture are left alone.
void copyBlockToImage(unsigned char* picture, int stride, int channel, int w, int h, int blockColumn,
                      int blockRow, const unsigned char* block, int bw, int bh);
void copyImageToBlock(const unsigned char* picture, int stride, int channel, int w, int h, int x0, int y0,
                      unsigned char* block, int bw, int bh);
