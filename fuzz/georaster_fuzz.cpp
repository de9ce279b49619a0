// Feeds arbitrary bytes to the Imagine raster reader.  Imagine files are far
// larger than a fuzz input, so the bytes describe one instead: a small raster
// is made through GDAL's own Imagine driver from the first bytes (size,
// bands, sample type, reference system, geotransform, a sample pattern), then the
// rest of the bytes overwrite bytes of the file as (offset, value) pairs,
// damaging its header, its tables and its blocks.  The file is then opened,
// turned into a picture, georeferenced, outlined and drawn.
#include <QImage>
#include <QPainter>
#include <QString>

#include <gdal.h>
#include <ogr_srs_api.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FuzzScratch.h"
#include "airport/Airport.h"
#include "scenery/GeoRaster.h"
#include "spline/Spline.h"

namespace {

const char* const kName = "georaster_fuzz";

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  double number() {
    double v = 0.0;
    unsigned char b[sizeof v] = {};
    for (unsigned char& c : b) c = byte();
    std::memcpy(&v, b, sizeof v);
    return v;
  }
};

// Makes the raster the bytes describe; false when GDAL refuses it.
bool makeRaster(const std::string& path, Reader& in) {
  static const bool registered = [] {
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);
    return true;
  }();
  (void)registered;
  GDALDriverH driver = GDALGetDriverByName("HFA");
  if (!driver) return false;
  const int width = in.byte() % 24 + 1;
  const int height = in.byte() % 24 + 1;
  const int bands = in.byte() % 4 + 1;
  static const GDALDataType types[] = {GDT_Byte, GDT_Byte, GDT_UInt16, GDT_Int16, GDT_Float32, GDT_Float64};
  const GDALDataType type = types[in.byte() % (sizeof types / sizeof types[0])];
  const uint8_t srsChoice = in.byte() % 4;
  const bool geotransform = in.byte() % 4 != 0;
  double gt[6];
  const uint8_t gtKind = in.byte() % 2;
  if (gtKind == 0) {  // a plausible north-up raster near the bytes' place
    gt[0] = in.byte() - 128.0;
    gt[3] = (in.byte() % 180) - 90.0;
    gt[1] = (in.byte() + 1) * 1e-4;
    gt[5] = -(in.byte() + 1) * 1e-4;
    gt[2] = gt[4] = 0.0;
  } else {  // any numbers at all
    for (double& v : gt) v = in.number();
  }
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), width, height, bands, type, nullptr);
  if (!ds) return false;
  if (srsChoice != 3) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, srsChoice == 0 ? 4326 : srsChoice == 1 ? 32633 : 4269);
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);
  }
  if (geotransform) GDALSetGeoTransform(ds, gt);
  // Samples from one byte, so that the rest of the bytes damage the file.
  const uint8_t pattern = in.byte();
  std::vector<unsigned char> samples(std::size_t(width) * height);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<unsigned char>(i * pattern + pattern);
  for (int b = 1; b <= bands; ++b) {
    if (GDALRasterIO(GDALGetRasterBand(ds, b), GF_Write, 0, 0, width, height, samples.data(), width, height,
                     GDT_Byte, 0, 0) != CE_None)
      break;
  }
  GDALClose(ds);
  return true;
}

// Overwrites bytes of the file: each pair of a 16-bit offset (wrapped into
// the file) and a value.
void damage(const std::string& path, Reader& in) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  while (size > 0 && in.at + 3 <= in.size) {
    const long offset = (long(in.byte()) << 8 | in.byte()) % size;
    const uint8_t value = in.byte();
    std::fseek(f, offset, SEEK_SET);
    std::fputc(value, f);
  }
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzscratch::path(kName, "r.img");
  std::remove(path.c_str());
  std::remove(fuzzscratch::path(kName, "r.ige").c_str());
  std::remove(fuzzscratch::path(kName, "r.img.aux.xml").c_str());
  Reader in{data, size};
  if (!makeRaster(path, in)) return 0;
  damage(path, in);

  GeoRaster r;
  if (!r.open(QString::fromStdString(path))) return 0;
  const int maps[][4] = {{2, 1, 0, -1}, {0, 0, 0, -1}, {-1, 3, -1, 9}};
  for (const auto& map : maps) {
    const QImage img = r.toImage(map);
    (void)img;
  }
  const BPW g = r.georeference();
  (void)g;
  r.fullOutline();
  r.innerOutline();
  Airport a;
  a.setReferencePoint(GeoPoint(10.0, 50.0, 0.0));
  QImage device(64, 64, QImage::Format_RGB32);
  device.fill(Qt::white);
  {
    QPainter p(&device);
    r.draw(&p, maps[0], a);
  }
  r.close();
  return 0;
}
