// Imagine rasters through GDAL's "HFA" driver: files, bands, blocks and the
// geographic map information.
#include "scenery/GeoRaster.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "spline/ReplaceFiles.h"
#include "spline/Spline.h"
#include "spline/Text8.h"

namespace {

void registerDrivers() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

GDALDatasetH handle(void* h) { return static_cast<GDALDatasetH>(h); }

// Block layout of a band: size, data type bits and block counts.
// The reference system's name, or "none".
QString referenceName(OGRSpatialReferenceH srs) {
  const char* name = srs ? OSRGetName(srs) : nullptr;
  return name && *name ? QString::fromUtf8(name) : QStringLiteral("none");
}

// Longitude and latitude in degrees: the only map information an overlay
// takes.
bool isGeographicInDegrees(OGRSpatialReferenceH srs) {
  return srs && OSRIsGeographic(srs) && std::fabs(OSRGetAngularUnits(srs, nullptr) - M_PI / 180) < 1e-12;
}

// Unsigned 8-bit samples, one byte each as the pictures take them.
bool isByteBand(GDALRasterBandH band) {
  const char* pixelType = GDALGetMetadataItem(band, "PIXELTYPE", "IMAGE_STRUCTURE");
  return GDALGetRasterDataType(band) == GDT_Byte && !(pixelType && std::strcmp(pixelType, "SIGNEDBYTE") == 0);
}

bool validMap(const int map[4]) {
  for (int k = 0; k < 4; ++k)
    if (map[k] > 3) return false;
  return true;
}

}  // namespace

void copyBlockToImage(unsigned char* picture, int stride, int channel, int w, int h, int c, int r,
                      const unsigned char* block, int bw, int bh) {
  for (int i = 0; i < bh && r * bh + i < h; ++i) {
    unsigned char* row = picture + std::size_t(stride) * std::size_t(w) * (h - 1 - (r * bh + i));
    for (int j = 0; j < bw && c * bw + j < w; ++j)
      row[channel + std::size_t(stride) * (c * bw + j)] = block[j + std::size_t(bw) * i];
  }
}

void copyImageToBlock(const unsigned char* picture, int stride, int channel, int w, int h, int x0, int y0,
                      unsigned char* block, int bw, int bh) {
  for (int i = 0; i < bh && y0 + i < h; ++i) {
    const unsigned char* row = picture + std::size_t(stride) * std::size_t(w) * (h - 1 - (y0 + i));
    for (int j = 0; j < bw && x0 + j < w; ++j)
      block[j + std::size_t(bw) * i] = row[channel + std::size_t(stride) * (x0 + j)];
  }
}

GeoRaster::GeoRaster(const QString& path) {
  if (!path.isEmpty()) open(path);
}

GeoRaster::~GeoRaster() { close(); }

void GeoRaster::refuse(const QString& why) const {
  m_error = m_file.filePath() + QStringLiteral(": ") + why;
  qWarning("%s", qUtf8Printable(m_error));
}

bool GeoRaster::open(const QString& path) {
  m_handle = nullptr;
  m_hasMapInfo = false;
  m_error.clear();
  m_file = QFileInfo(path);
  if (!m_file.isFile()) return false;
  registerDrivers();
  const char* const drivers[] = {"HFA", nullptr};
  m_handle = GDALOpenEx(wq::toAscii(path).constData(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr,
                        nullptr);
  if (!m_handle) return false;
  double gt[6];
  if (GDALGetGeoTransform(handle(m_handle), gt) == CE_None) {
    // Map coordinates of another kind (metres of a projection) would be
    // taken as degrees.
    OGRSpatialReferenceH srs = GDALGetSpatialRef(handle(m_handle));
    if (!isGeographicInDegrees(srs)) {
      refuse(QStringLiteral("its reference system is not longitude and latitude in degrees (%1): no georeference "
                            "taken")
                 .arg(referenceName(srs)));
      return true;
    }
    m_hasMapInfo = true;
    m_mapInfo.pixelWidth = gt[1];
    m_mapInfo.pixelHeight = -gt[5];
    m_mapInfo.upperLeftX = gt[0] + gt[1] / 2;
    m_mapInfo.upperLeftY = gt[3] + gt[5] / 2;
    m_mapInfo.lowerRightX = m_mapInfo.upperLeftX + gt[1] * (width() - 1);
    m_mapInfo.lowerRightY = m_mapInfo.upperLeftY + gt[5] * (height() - 1);
  }
  return true;
}

bool GeoRaster::close() {
  bool ok = true;
  if (m_handle) {
    // The files the driver made: the raster and, for a large one, its data
    // file.
    QStringList made;
    if (m_stage) {
      char** list = GDALGetFileList(handle(m_handle));
      for (char** f = list; f && *f; ++f) made << QFile::decodeName(*f);
      CSLDestroy(list);
    }
    CPLErrorReset();
    GDALClose(handle(m_handle));
    if (m_stage) {
      // The driver reports a failed flush of the created file as an error.
      ok = CPLGetLastErrorType() < CE_Failure;
      const QFileInfo target(m_pendingTarget);
      QList<QPair<QString, QString>> staged;
      for (const QString& f : made) {
        const QFileInfo file(f);
        if (file.absolutePath() == QDir(m_stage->path()).absolutePath())
          staged.append({file.absoluteFilePath(), target.dir().filePath(file.fileName())});
      }
      // A data file of the raster replaced goes with it.
      const QString oldData = target.dir().filePath(target.completeBaseName() + QStringLiteral(".ige"));
      QStringList removed;
      if (std::none_of(staged.cbegin(), staged.cend(), [&](const auto& s) { return s.second == oldData; }))
        removed << oldData;
      ok = ok && wq::replaceTogether(staged, removed);
      m_stage.reset();  // with whatever is left in it
      m_file = target;
      m_pendingTarget.clear();
    }
  }
  m_handle = nullptr;
  m_hasMapInfo = false;
  return ok;
}

int GeoRaster::width() const { return m_handle ? GDALGetRasterXSize(handle(m_handle)) : 0; }
int GeoRaster::height() const { return m_handle ? GDALGetRasterYSize(handle(m_handle)) : 0; }
int GeoRaster::bandCount() const { return m_handle ? GDALGetRasterCount(handle(m_handle)) : 0; }
double GeoRaster::pixelWidth() const { return m_hasMapInfo ? m_mapInfo.pixelWidth : 0.0; }
double GeoRaster::pixelHeight() const { return m_hasMapInfo ? -m_mapInfo.pixelHeight : 0.0; }

GeoPoint GeoRaster::upperLeft() const {
  return m_hasMapInfo ? GeoPoint(m_mapInfo.upperLeftX, m_mapInfo.upperLeftY, 0.0) : GeoPoint();
}

BPW GeoRaster::georeference() const {
  const QString w = QDir(m_file.absolutePath()).filePath(m_file.baseName() + QStringLiteral(".igw"));
  if (QFileInfo(w).exists()) return BPW(QFileInfo(w).absoluteFilePath(), 0);
  BPW g;
  g.dx = pixelWidth();
  g.dy = pixelHeight();
  g.px = width();
  g.py = height();
  g.overlap = 1;
  g.rx = g.ry = 0.0;
  const GeoPoint ul = upperLeft();
  g.Longitude = ul.Longitude;
  g.Latitude = ul.Latitude;
  g.fileName = m_file.absoluteFilePath();
  g.setGeoreferenced(m_hasMapInfo);
  return g;
}

Spline GeoRaster::fullOutline() const { return georeference().fullOutline(); }
Spline GeoRaster::innerOutline() const { return georeference().innerOutline(); }

bool GeoRaster::byteBands(const int map[4]) const {
  for (int k = 0; k < 4; ++k) {
    if (map[k] < 0 || map[k] >= bandCount()) continue;
    GDALRasterBandH band = GDALGetRasterBand(handle(m_handle), map[k] + 1);
    if (!band || !isByteBand(band)) {
      const char* type = band ? GDALGetDataTypeName(GDALGetRasterDataType(band)) : nullptr;
      refuse(QStringLiteral("band %1 holds %2 samples, not unsigned 8-bit ones")
                 .arg(map[k] + 1)
                 .arg(QString::fromLatin1(type ? type : "unknown")));
      return false;
    }
  }
  return true;
}

bool GeoRaster::heldByItsFiles(const Blocks* b, int band) const {
  GDALDatasetH ds = handle(m_handle);
  if (!ds) return false;
  // Pictures and drawings go over every pixel and every block the header
  // claims, whole, and a damaged header may claim gigapixels or millions of
  // blocks in a few kilobytes.  Every block has an entry of its offset and
  // size (8 bytes at least) in the file's block map, and the densest block
  // GDAL writes (one value, run-length) holds some 136 samples a byte of the
  // file with its tables: a raster may claim a block for each 8 bytes of its
  // files and 256 samples (pixels) for each byte.
  double held = 0.0;
  char** files = GDALGetFileList(ds);
  for (char** f = files; f && *f; ++f) {
    const QFileInfo info(QFile::decodeName(*f));
    if (info.isFile()) held += double(info.size());
  }
  CSLDestroy(files);
  const QString place = QStringLiteral("for a raster of %1 x %2 in %3 bytes of files")
                            .arg(width())
                            .arg(height())
                            .arg(held, 0, 'f', 0);
  if (!b) {
    if (double(width()) * height() <= 256.0 * held) return true;
    refuse(QStringLiteral("a picture of every pixel ") + place);
    return false;
  }
  const double blocks = double(b->perRow) * b->perColumn;
  if (blocks * 8.0 <= held && blocks * b->bw * b->bh <= 256.0 * held) return true;
  refuse(QStringLiteral("band %1 claims %2 blocks of %3 x %4 samples ")
             .arg(band)
             .arg(blocks, 0, 'f', 0)
             .arg(b->bw)
             .arg(b->bh) +
         place);
  return false;
}

bool GeoRaster::blocksOf(int band, Blocks& b) const {
  GDALDatasetH ds = handle(m_handle);
  if (!ds || band < 1 || band > GDALGetRasterCount(ds)) return false;
  GDALRasterBandH h = GDALGetRasterBand(ds, band);
  if (!h) return false;
  GDALGetBlockSize(h, &b.bw, &b.bh);
  const int bits = GDALGetDataTypeSizeBits(GDALGetRasterDataType(h));
  if (b.bw <= 0 || b.bh <= 0 || bits <= 0) return false;
  // The block size comes from the file: a damaged one may claim blocks of
  // terabytes.  No block holds more samples than the raster itself, or
  // than the 2048 x 2048 any writer uses at most, whichever is more.
  const double samples = double(b.bw) * b.bh;
  if (samples > std::max(double(width()) * height(), 2048.0 * 2048.0)) {
    refuse(QStringLiteral("band %1 claims blocks of %2 x %3 samples for a raster of %4 x %5")
               .arg(band)
               .arg(b.bw)
               .arg(b.bh)
               .arg(width())
               .arg(height()));
    return false;
  }
  b.perRow = (width() + b.bw - 1) / b.bw;
  b.perColumn = (height() + b.bh - 1) / b.bh;
  // At least one byte per sample, as the block copies index it.
  const std::size_t n = std::size_t(b.bw) * b.bh;
  b.bytes = std::max(n, n * std::size_t(bits) / 8);
  return true;
}

QImage GeoRaster::toImage(const int map[4]) const {
  if (!m_handle || !byteBands(map) || !heldByItsFiles(nullptr, 0)) return QImage();
  // A band whose blocks cannot be read gives no picture, not a black one.
  Blocks blocks[4];
  for (int k = 0; k < 4; ++k) {
    if (map[k] < 0 || map[k] >= bandCount()) continue;
    if (!blocksOf(map[k] + 1, blocks[k]) || !heldByItsFiles(&blocks[k], map[k] + 1)) return QImage();
  }
  const int w = width(), h = height();
  QImage image(w, h, QImage::Format_RGB32);
  if (image.isNull()) return image;
  // Every byte 0, the unused fourth too (fill would set it to 0xFF).
  unsigned char* bits = image.bits();
  std::memset(bits, 0, std::size_t(image.sizeInBytes()));
  std::vector<unsigned char> buffer;
  for (int k = 0; k < 4; ++k) {
    if (map[k] < 0 || map[k] >= bandCount()) continue;
    const Blocks& b = blocks[k];
    GDALRasterBandH band = GDALGetRasterBand(handle(m_handle), map[k] + 1);
    buffer.assign(b.bytes, 0);
    for (int r = 0; r < b.perColumn; ++r)
      for (int c = 0; c < b.perRow; ++c)
        if (GDALReadBlock(band, c, r, buffer.data()) == CE_None)
          copyBlockToImage(bits, 4, k, w, h, c, r, buffer.data(), b.bw, b.bh);
  }
  return image;
}

bool GeoRaster::create(const QString& path, const QImage* picture, const int map[4], const BPW* georeference,
                       const QStringList& options) {
  if (!picture || picture->format() != QImage::Format_RGB32 || !validMap(map)) return false;
  const QFileInfo target(wq::finalTarget(path));
  if (target.exists() && !target.isFile()) return false;
  close();
  int n = 0;
  for (int k = 0; k < 4; ++k) n += map[k] >= 0;
  registerDrivers();
  GDALDriverH driver = GDALGetDriverByName("HFA");
  if (!driver) return false;

  // Made in a folder of its own beside the target, under the target's own
  // name: the driver names the data file of a large raster after the file
  // it creates and records that name inside it.  On close both replace the
  // old files; until then, and on any failure, the target stays as it was.
  m_stage = std::make_unique<QTemporaryDir>(target.dir().filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
  if (!m_stage->isValid()) {
    m_stage.reset();
    return false;
  }
  const QString stagedPath = QDir(m_stage->path()).filePath(target.fileName());
  std::vector<QByteArray> optionBytes;
  std::vector<char*> optionList;
  for (const QString& o : options) optionBytes.push_back(wq::toAscii(o));
  for (QByteArray& o : optionBytes) optionList.push_back(o.data());
  optionList.push_back(nullptr);
  m_handle = GDALCreate(driver, wq::toAscii(stagedPath).constData(), picture->width(), picture->height(), n,
                        GDT_Byte, optionList.data());
  if (!m_handle) {
    m_stage.reset();
    return false;
  }
  m_file = QFileInfo(stagedPath);
  m_pendingTarget = target.absoluteFilePath();

  const int w = picture->width(), h = picture->height();
  const unsigned char* bits = picture->constBits();
  bool ok = true;
  std::vector<unsigned char> buffer;
  for (int j = 1; j <= bandCount(); ++j) {
    Blocks b;
    if (map[j - 1] < 0 || !blocksOf(j, b)) continue;
    GDALRasterBandH band = GDALGetRasterBand(handle(m_handle), j);
    for (int r = 0; r < b.perColumn; ++r)
      for (int c = 0; c < b.perRow; ++c) {
        buffer.assign(b.bytes, 0);
        copyImageToBlock(bits, 4, map[j - 1], w, h, c * b.bw, r * b.bh, buffer.data(), b.bw, b.bh);
        ok = GDALWriteBlock(band, c, r, buffer.data()) == CE_None && ok;
      }
  }
  if (georeference) writeMapInfo(*georeference);
  if (!ok) {
    // Nothing of a partly written file takes the target's name.
    GDALClose(handle(m_handle));
    m_handle = nullptr;
    m_stage.reset();
    m_pendingTarget.clear();
    return false;
  }
  return true;
}

void GeoRaster::writeMapInfo(const BPW& g) {
  if (!m_handle) return;
  // Upper-left pixel centre and positive pixel sizes, north up, as the
  // driver stores "Geographic (Lat/Lon)" map information in "degrees".
  const double sx = std::fabs(g.dx), sy = std::fabs(g.dy);
  double gt[6] = {g.Longitude - sx / 2, sx, 0.0, g.Latitude + sy / 2, 0.0, -sy};
  GDALSetGeoTransform(handle(m_handle), gt);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (OSRImportFromEPSG(srs, 4326) == OGRERR_NONE) {
    char* wkt = nullptr;
    if (OSRExportToWkt(srs, &wkt) == OGRERR_NONE) GDALSetProjection(handle(m_handle), wkt);
    CPLFree(wkt);
  }
  OSRDestroySpatialReference(srs);
}
