// Row byte counts in a header without NBITS and PIXELTYPE: GDAL takes the
// sample size from the data file's size, and the rows are counted in those
// samples.  A refusal names what GDAL reads, not rows of 16-bit samples
// the file does not hold.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cpl_error.h>
#include <gdal.h>

#include <string>
#include <vector>

#include "scenery/ElevationGrid.h"
#include "tests/common/Files.h"

using wqtest::writeBytes;

namespace {

// GDAL's sample type of the file's first band through the EHdr driver,
// with its samples as stored when they are 16-bit; empty when GDAL does
// not open it.
struct Gdal {
  std::string type;
  std::vector<std::int16_t> samples;
};

Gdal gdalRead(const QString& path) {
  static const bool registered = (GDALAllRegister(), true);
  (void)registered;
  Gdal out;
  const char* const drivers[] = {"EHdr", nullptr};
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpenEx(path.toLocal8Bit().constData(), GDAL_OF_RASTER, drivers, nullptr, nullptr);
  if (ds) {
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    const GDALDataType type = GDALGetRasterDataType(band);
    out.type = GDALGetDataTypeName(type);
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    if (type == GDT_Int16 || type == GDT_UInt16) {
      out.samples.resize(std::size_t(w) * std::size_t(h));
      if (GDALRasterIO(band, GF_Read, 0, 0, w, h, out.samples.data(), w, h, type, 0, 0) != CE_None)
        out.samples.clear();
    }
    GDALClose(ds);
  }
  CPLPopErrorHandler();
  return out;
}

}  // namespace

TEST(ElevationGridRowBytes, RowsCountInTheSamplesGdalTakesFromTheSize) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray place = "NCOLS 30\nNROWS 20\nULXMAP 37.0025\nULYMAP 55.9975\nXDIM 0.005\nYDIM 0.005\nBYTEORDER I\n";
  struct Case {
    const char* what;
    QByteArray keys;
    int bytesPerSample;
    const char* gdalType;  // what GDAL reads; empty: not checked against GDAL
    const char* reason;    // part of the refusal; empty: read
  };
  const Case cases[] = {
      {"byte rows, a byte a sample", "BANDROWBYTES 30\nTOTALROWBYTES 30\n", 1, "Byte", "of its type Byte from that size"},
      {"byte rows alone in the total", "TOTALROWBYTES 30\n", 1, "Byte", "of its type Byte from that size"},
      {"float rows, four bytes a sample", "BANDROWBYTES 120\n", 4, "Float32", "of its type Float32 from that size"},
      {"float rows, GDAL's none for NBITS", "NBITS -1\nTOTALROWBYTES 120\n", 4, "Float32",
       "of its type Float32 from that size"},
      {"16-bit rows, two bytes a sample", "BANDROWBYTES 60\nTOTALROWBYTES 60\n", 2, "", ""},
      {"padded rows, two bytes a sample", "BANDROWBYTES 70\n", 2, "",
       "GDAL takes 16-bit samples from that size; BANDROWBYTES 70: rows of other than NCOLS samples (60 bytes)"},
      {"byte rows with NBITS 16", "NBITS 16\nBANDROWBYTES 30\n", 2, "",
       "BANDROWBYTES 30: rows of other than NCOLS samples (60 bytes)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString data = dir.filePath(QString("g%1.bil").arg(n));
    ASSERT_TRUE(writeBytes(dir.filePath(QString("g%1.hdr").arg(n++)), place + c.keys));
    QByteArray bytes(30 * 20 * c.bytesPerSample, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 3);
    ASSERT_TRUE(writeBytes(data, bytes));
    const Gdal gdal = gdalRead(data);
    if (*c.gdalType) {
      EXPECT_EQ(gdal.type, c.gdalType);
    }
    ElevationGrid g, header;
    const bool read = g.read(data, false);
    EXPECT_EQ(header.read(data, true), read);
    EXPECT_EQ(header.errorString(), g.errorString());
    const std::string why = g.errorString().toStdString();
    if (!*c.reason) {
      ASSERT_TRUE(read) << why;
      EXPECT_EQ(g.samples, gdal.samples);
      continue;
    }
    EXPECT_FALSE(read);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}
