// Elevation grids: header and samples against GDAL's EHdr driver, header
// reading rules and refusals, the no-data fill (against the plain walk),
// storing values and collecting files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <tuple>

#include <unistd.h>

#include <cpl_error.h>
#include <gdal.h>

#include "scenery/ElevationGrid.h"
#include "spline/ReplaceFiles.h"
#include "tests/common/Files.h"
#include "tests/spline/OutsideTool.h"

using wqtest::FileSizeLimit;
using wqtest::readBytes;
using wqtest::writeBytes;

namespace {

ElevationGrid sampleGrid() {
  ElevationGrid g(5, 3);
  g.NODATA = -9999;
  g.ULXMAP = 30.25;
  g.ULYMAP = 60.125;
  g.XDIM = 1.0 / 1200;
  g.YDIM = 1.0 / 600;
  const short values[15] = {10, -20, 300, 4000, -9999, 32767, -32768, 0, 1, 2, 7, 8, 9, 10, 11};
  for (int i = 0; i < 15; ++i) g.samples[i] = values[i];
  return g;
}

// The fill as a walk in four directions per sample, in place.
void plainFill(ElevationGrid& g) {
  const int w = g.NCOLS, h = g.NROWS, nd = g.NODATA;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      if (g.sample(c, r) > nd) continue;
      int sum = 0, k = 0;
      const int steps[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
      for (const auto& s : steps)
        for (int x = c + s[0], y = r + s[1]; x >= 0 && y >= 0 && x < w && y < h; x += s[0], y += s[1])
          if (g.sample(x, y) > nd) {
            sum += g.sample(x, y);
            ++k;
            break;
          }
      if (k) g.sample(c, r) = short(std::trunc(double(sum) / k));
    }
}

// Values at geographic points as gdallocationinfo reads them from the file
// (one "lon lat" a line on its input); empty when the tool fails.
QList<QByteArray> gdalValuesAt(const QString& file, const QByteArray& points) {
  QProcess p;
  p.start("gdallocationinfo", {"-valonly", "-geoloc", file});
  if (!p.waitForStarted()) return {};
  p.write(points);
  p.closeWriteChannel();
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
  return p.readAllStandardOutput().trimmed().split('\n');
}

// The grid's samples as gdallocationinfo reads them from its data file, at
// the places its fields give them, row by row.
std::vector<std::int16_t> gdalSamples(const QString& file, const ElevationGrid& g) {
  QByteArray points;
  for (int r = 0; r < g.NROWS; ++r)
    for (int c = 0; c < g.NCOLS; ++c)
      points += QByteArray::number(g.ULXMAP + c * g.XDIM, 'f', 12) + ' ' +
                QByteArray::number(g.ULYMAP - r * g.YDIM, 'f', 12) + '\n';
  std::vector<std::int16_t> out;
  for (const QByteArray& v : gdalValuesAt(file, points)) out.push_back(std::int16_t(v.trimmed().toInt()));
  return out;
}

}  // namespace

TEST(ElevationGrid, WriteAndReadBack) {
  QTemporaryDir dir;
  const ElevationGrid g = sampleGrid();
  ASSERT_TRUE(g.write(dir.filePath("g.dem")));
  EXPECT_EQ(readBytes(dir.filePath("g.hdr")),
            QByteArray("BYTEORDER\t    I\nLAYOUT\t\t0\nNROWS         3\nNCOLS         5\nNBANDS\t\t1\nNBITS\t\t\t16\n"
                       "PIXELTYPE\t\tSIGNEDINT\nBANDROWBYTES\t0\nTOTALROWBYTES\t0\nBANDGAPBYTES\t0\nNODATA\t\t-9999\n"
                       "ULXMAP\t\t30.25000000000000000000\nULYMAP\t\t60.12500000000000000000\n"
                       "XDIM\t\t\t0.00083333333333333339\nYDIM\t\t\t0.00166666666666666677\n"));
  const QByteArray data = readBytes(dir.filePath("g.dem"));
  ASSERT_EQ(data.size(), 30);
  EXPECT_EQ(data.left(4), QByteArray("\x0A\x00\xEC\xFF", 4));  // little-endian

  ElevationGrid back;
  ASSERT_TRUE(back.read(dir.filePath("g.dem"), false));
  EXPECT_TRUE(back.loaded);
  EXPECT_EQ(back.NCOLS, 5);
  EXPECT_EQ(back.NROWS, 3);
  EXPECT_EQ(back.NODATA, -9999);
  EXPECT_EQ(back.ULXMAP, 30.25);
  EXPECT_EQ(back.XDIM, g.XDIM);
  EXPECT_EQ(back.YDIM, g.YDIM);
  EXPECT_EQ(back.samples, g.samples);
  EXPECT_EQ(back.path, dir.filePath("g.dem"));
  EXPECT_EQ(back.errorString(), "");
}

TEST(ElevationGrid, GdalReadsTheGrid) {
  REQUIRE_TOOL("gdallocationinfo");
  // The header as written: little-endian signed samples in GDAL's words, so
  // that no sample reads byte-swapped and the no-data value marks its
  // samples.
  QTemporaryDir dir;
  const ElevationGrid g = sampleGrid();
  ASSERT_TRUE(g.write(dir.filePath("g.dem")));
  EXPECT_EQ(gdalSamples(dir.filePath("g.dem"), g), g.samples);

  outside::Tool t;
  ASSERT_TRUE(outside::runTool("gdalinfo", {"-json", dir.filePath("g.dem")}, t));
  ASSERT_EQ(t.code, 0);
  const QJsonObject info = QJsonDocument::fromJson(t.out).object();
  EXPECT_EQ(info["size"].toArray(), (QJsonArray{5, 3}));
  const QJsonObject band = info["bands"].toArray()[0].toObject();
  EXPECT_EQ(band["type"].toString(), "Int16");
  EXPECT_EQ(band["noDataValue"].toDouble(), -9999.0);
  const QJsonArray gt = info["geoTransform"].toArray();
  EXPECT_NEAR(gt[0].toDouble(), g.ULXMAP - g.XDIM / 2, 1e-12);
  EXPECT_NEAR(gt[1].toDouble(), g.XDIM, 1e-15);
  EXPECT_NEAR(gt[3].toDouble(), g.ULYMAP + g.YDIM / 2, 1e-12);
  EXPECT_NEAR(gt[5].toDouble(), -g.YDIM, 1e-15);

  // A grid of no-data samples only, as an export over no face writes it:
  // every sample no-data to GDAL.
  ElevationGrid empty(4, 2);
  empty.NODATA = -9999;
  empty.XDIM = empty.YDIM = 0.25;
  empty.samples.assign(8, -9999);
  ASSERT_TRUE(empty.write(dir.filePath("empty.dem")));
  EXPECT_EQ(gdalSamples(dir.filePath("empty.dem"), empty), empty.samples);
  ASSERT_TRUE(outside::runTool("gdalinfo", {"-json", "-stats", dir.filePath("empty.dem")}, t));
  const QJsonObject emptyBand = QJsonDocument::fromJson(t.out).object()["bands"].toArray()[0].toObject();
  EXPECT_EQ(emptyBand["noDataValue"].toDouble(), -9999.0);
  EXPECT_FALSE(emptyBand.contains("minimum")) << t.out.constData();

  // And back: GDAL's own header, whose small spacings carry an exponent.
  ASSERT_TRUE(outside::runTool("gdal_translate", {"-q", "-of", "EHdr", "-a_ullr", "10", "50", "10.00005",
                                                  "49.99997", dir.filePath("g.dem"), dir.filePath("gdal.bil")},
                               t));
  ASSERT_EQ(t.code, 0);
  ASSERT_TRUE(readBytes(dir.filePath("gdal.hdr")).contains("e-05")) << readBytes(dir.filePath("gdal.hdr")).constData();
  ElevationGrid fromGdal;
  ASSERT_TRUE(fromGdal.read(dir.filePath("gdal.bil"), false));
  EXPECT_EQ(fromGdal.NCOLS, 5);
  EXPECT_EQ(fromGdal.NROWS, 3);
  EXPECT_NEAR(fromGdal.XDIM, 1e-5, 1e-15);
  EXPECT_NEAR(fromGdal.YDIM, 1e-5, 1e-15);
  EXPECT_EQ(fromGdal.samples, g.samples);
}

namespace {

// The header with the line of the key replaced by line (removed for an
// empty line), or with line added when the key is missing.
QByteArray replaceLine(const QByteArray& header, const QByteArray& key, const QByteArray& line) {
  QByteArray out;
  bool found = false;
  for (const QByteArray& l : header.split('\n')) {
    if (l.simplified().split(' ').first() != key) {
      if (!l.isEmpty()) out += l + '\n';
    } else if (!found) {
      found = true;
      if (!line.isEmpty()) out += line + '\n';
    }
  }
  return found || line.isEmpty() ? out : out + line + '\n';
}

}  // namespace

TEST(ElevationGrid, HeaderWordsAndRefusals) {
  QTemporaryDir dir;
  const QString dem = dir.filePath("h.dem");
  const QByteArray base = "NROWS 2\nNCOLS 3\nNBITS 16\nULXMAP 12.5\nULYMAP 50\nXDIM 0.5\nYDIM 0.5\n";
  const int kNone = std::numeric_limits<int>::min();
  // Headers as users and other writers write them: every value read whole.
  // Samples 01 02: 513 little-endian, 258 big-endian.
  const struct {
    const char* what;
    QByteArray header;
    double ulx, uly, xdim, ydim;
    int nodata, sample;
  } reads[] = {
      {"the grid's own",
       "BYTEORDER\t    0\nLAYOUT\t\t0\nNROWS         2\nNCOLS         3\nNBANDS\t\t1\nNBITS\t\t\t16\n"
       "BANDROWBYTES\t0\nTOTALROWBYTES\t0\nBANDGAPBYTES\t0\nNODATA\t\t-5\nULXMAP\t\t12.5\n"
       "ULYMAP\t\t50\nXDIM\t\t\t0.00083333\nYDIM\t\t\t30\n",
       12.5, 50, 1.0 / 1200, 30, -5, 513},
      {"words and lower case", "byteorder I\nlayout bil\npixeltype signedint\nnodata_value -9999\n" + base.toLower(),
       12.5, 50, 0.5, 0.5, -9999, 513},
      {"no byte order", base, 12.5, 50, 0.5, 0.5, kNone, 258},
      {"byte order words", "BYTEORDER LSBFIRST\nPIXELTYPE SIGNED\n" + base, 12.5, 50, 0.5, 0.5, kNone, 513},
      {"big-endian word", "BYTEORDER MSBFIRST\n" + base, 12.5, 50, 0.5, 0.5, kNone, 258},
      {"CR LF and tabs", QByteArray(base).replace(' ', '\t').replace("\n", "\r\n"), 12.5, 50, 0.5, 0.5, kNone, 258},
      {"exponents", replaceLine(replaceLine(base, "XDIM", "XDIM 1.00000000002135e-05"), "YDIM", "YDIM 5E-1"), 12.5, 50,
       1.00000000002135e-05, 0.5, kNone, 258},
      {"comma decimals",
       replaceLine(replaceLine(base, "ULXMAP", "ULXMAP 12,5"), "XDIM", "XDIM 0,25") + "NODATA -9999,0", 12.5, 50, 0.25,
       0.5, -9999, 258},
      {"lower-left corner", replaceLine(replaceLine(base, "ULXMAP", "XLLCORNER 12.25"), "ULYMAP", "YLLCORNER 49.25"),
       12.5, 50, 0.5, 0.5, kNone, 258},
      {"cell size and lower-left centre",
       replaceLine(replaceLine(replaceLine(replaceLine(base, "ULXMAP", "XLLCENTER 12.5"), "ULYMAP", "YLLCENTER 49.5"),
                               "XDIM", "CELLSIZE 0.5"),
                   "YDIM", ""),
       12.5, 50, 0.5, 0.5, kNone, 258},
      {"no-data with an exponent", base + "NODATA -1e4", 12.5, 50, 0.5, 0.5, -10000, 258},
      {"no-data below the int range", base + "NODATA -1e10", 12.5, 50, 0.5, 0.5, kNone, 258},
  };
  ASSERT_TRUE(writeBytes(dem, QByteArray("\x01\x02\x01\x02\x01\x02\x01\x02\x01\x02\x01\x02", 12)));
  ElevationGrid g;
  for (const auto& c : reads) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeBytes(dir.filePath("h.hdr"), c.header));
    ASSERT_TRUE(g.read(dem, false));
    EXPECT_EQ(g.ULXMAP, c.ulx);
    EXPECT_EQ(g.ULYMAP, c.uly);
    EXPECT_EQ(g.XDIM, c.xdim);
    EXPECT_EQ(g.YDIM, c.ydim);
    EXPECT_EQ(g.NODATA, c.nodata);
    EXPECT_EQ(g.BYTEORDER, 0);
    EXPECT_EQ(g.samples, std::vector<std::int16_t>(6, std::int16_t(c.sample)));
  }

  // Header only: the header is read and the samples stay as they were.
  ASSERT_TRUE(writeBytes(dem, QByteArray(2 * 6, '\x02')));
  ASSERT_TRUE(g.read(dem, true));
  EXPECT_FALSE(g.loaded);
  EXPECT_EQ(g.samples, std::vector<std::int16_t>(6, 258));

  // Refused headers and data change nothing: each differs from a header
  // that reads by one line.
  const struct {
    const char* what;
    QByteArray header;
    int dataBytes;
  } refused[] = {
      {"no XDIM", replaceLine(base, "XDIM", ""), 12},
      {"zero rows", replaceLine(base, "NROWS", "NROWS 0"), 12},
      {"negative columns", replaceLine(base, "NCOLS", "NCOLS -3"), 12},
      {"too many samples", replaceLine(replaceLine(base, "NROWS", "NROWS 100000"), "NCOLS", "NCOLS 100000"), 12},
      {"overflowing count", replaceLine(base, "NROWS", "NROWS 99999999999"), 12},
      {"short data file", replaceLine(base, "NROWS", "NROWS 4"), 23},
      // Samples of another kind or layout.
      {"32-bit floats", replaceLine(base, "NBITS", "NBITS 32") + "PIXELTYPE FLOAT\n", 24},
      {"32-bit integers", replaceLine(base, "NBITS", "NBITS 32"), 24},
      {"bytes", replaceLine(base, "NBITS", "NBITS 8"), 12},
      {"no bits, a byte a sample: GDAL reads bytes", replaceLine(base, "NBITS", ""), 6},
      {"no bits, four bytes a sample: GDAL reads floats", replaceLine(base, "NBITS", ""), 24},
      {"no bits and a pixel type: GDAL reads bytes", replaceLine(base, "NBITS", "PIXELTYPE SIGNEDINT"), 12},
      {"unsigned", base + "PIXELTYPE UNSIGNEDINT\n", 12},
      {"three bands", base + "NBANDS 3\n", 36},
      // Bands beyond the first would be read as more rows of the first,
      // also where the data file holds just one band's samples.
      {"three bands, one band's bytes", base + "NBANDS 3\n", 12},
      {"no bands, one band's bytes", base + "NBANDS 0\n", 12},
      {"padded rows", base + "BANDROWBYTES 8\nTOTALROWBYTES 8\n", 16},
      // Keys in lower case count.
      {"lower-case bits", replaceLine(base, "NBITS", "") + "nbits 32\n", 24},
      {"lower-case unsigned", base + "PixelType UNSIGNEDINT\n", 12},
      {"lower-case bands", base + "nbands 2\n", 24},
      {"lower-case rows", replaceLine(base, "NROWS", "") + "nrows 3\n", 12},
      // Data files of another size belong to another header.
      {"long data file", base, 13},
      {"skipped bytes missing", base + "SKIPBYTES 1\n", 12},
      {"skipped bytes beyond", base + "SKIPBYTES 1\n", 14},
      {"negative skip", base + "SKIPBYTES -2\n", 10},
      {"skip beyond the int range", base + "SKIPBYTES 4294967296\n", 12},
      // One place, by one pair of keys.
      {"no place", replaceLine(replaceLine(base, "ULXMAP", ""), "ULYMAP", ""), 12},
      {"half a place", replaceLine(base, "ULYMAP", ""), 12},
      {"one corner key", replaceLine(replaceLine(base, "ULYMAP", ""), "ULXMAP", "") + "XLLCORNER 5\n", 12},
      {"corner and centre", base + "XLLCORNER 5\nYLLCORNER 5\n", 12},
      {"lower-left corner and centre",
       replaceLine(replaceLine(base, "ULYMAP", ""), "ULXMAP", "") + "XLLCENTER 5\nYLLCORNER 5\n", 12},
      // Values read whole or not at all.
      {"word after a number", replaceLine(base, "ULXMAP", "ULXMAP 12.5abc"), 12},
      {"two numbers", replaceLine(base, "ULXMAP", "ULXMAP 12.5 13"), 12},
      {"not a number", replaceLine(base, "ULYMAP", "ULYMAP nan"), 12},
      {"infinite", replaceLine(base, "ULYMAP", "ULYMAP inf"), 12},
      {"beyond the double range", replaceLine(base, "ULYMAP", "ULYMAP 1e999"), 12},
      {"hexadecimal", replaceLine(base, "XDIM", "XDIM 0x1p-1"), 12},
      {"thousands and decimals", replaceLine(base, "ULXMAP", "ULXMAP 1,234.5"), 12},
      {"real row count", replaceLine(base, "NROWS", "NROWS 2.0"), 12},
      {"key without a value", base + "NODATA\n", 12},
      {"no-data beyond 16 bits", base + "NODATA 99999999999\n", 12},
      {"no-data between integers", base + "NODATA -9999.5\n", 12},
      {"byte order of another word", base + "BYTEORDER X\n", 12},
      {"byte order 1", base + "BYTEORDER 1\n", 12},
      {"unknown layout", base + "LAYOUT ABC\n", 12},
      // Keys read once and known.
      {"key twice", base + "NROWS 2\n", 12},
      {"no-data under both names", base + "NODATA -5\nNODATA_value -5\n", 12},
      {"cell size beside XDIM", base + "CELLSIZE 0.5\n", 12},
      {"unknown key", base + "PROJECTION GEOGRAPHIC\n", 12},
      {"a comment", base + "# made by hand\n", 12},
  };
  const auto fields = [](const ElevationGrid& e) {
    return std::make_tuple(e.path, e.loaded, e.NCOLS, e.NROWS, e.XDIM, e.YDIM, e.BYTEORDER, e.LAYOUT, e.NBANDS, e.NBITS,
                           e.BANDROWBYTES, e.TOTALROWBYTES, e.BANDGAPBYTES, e.NODATA, e.ULXMAP, e.ULYMAP, e.samples);
  };
  ASSERT_TRUE(writeBytes(dir.filePath("h.hdr"), base + "NODATA -7\n"));
  ASSERT_TRUE(g.read(dem, false));
  const auto before = fields(g);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeBytes(dir.filePath("other.hdr"), c.header));
    ASSERT_TRUE(writeBytes(dir.filePath("other.dem"), QByteArray(c.dataBytes, '\x03')));
    EXPECT_FALSE(g.read(dir.filePath("other.dem"), false));
    EXPECT_FALSE(g.read(dir.filePath("other.dem"), true));
    EXPECT_TRUE(fields(g) == before);  // path and loaded included
    // The reason, after the file that gives it.
    EXPECT_TRUE(g.errorString().startsWith(dir.filePath("other.")) && g.errorString().size() > dir.path().size() + 12)
        << g.errorString().toStdString();
  }
  EXPECT_FALSE(g.read(dir.filePath("none.dem"), false));
  EXPECT_TRUE(fields(g) == before);
  EXPECT_EQ(g.errorString(), dir.filePath("none.dem") + ": no header none.hdr");

  // A header-only read of another size drops the samples.
  ASSERT_TRUE(
      writeBytes(dir.filePath("h.hdr"), replaceLine(replaceLine(base, "NROWS", "NROWS 4"), "NCOLS", "NCOLS 4")));
  ASSERT_TRUE(writeBytes(dem, QByteArray(2 * 16, '\x04')));
  ASSERT_TRUE(g.read(dem, true));
  EXPECT_TRUE(g.samples.empty());
  EXPECT_EQ(g.sample(1, 1), 0);  // outside the samples: scratch
  EXPECT_FALSE(g.write(dem));
}

TEST(ElevationGrid, RepeatingDecimals) {
  // Only a fraction of eight digits or more that ends in a run of three or
  // more equal digits is a cut repeating decimal; shorter spacings mean
  // what they say (GDAL writes 0.0111 as it is), and so do the 20 digits
  // this grid writes.
  const struct {
    QString text;
    double value;
  } cases[] = {
      {"0.25", 0.25},
      {"0.0111", 0.0111},
      {"0.1222", 0.1222},
      {"0.0004444", 0.0004444},
      {"0.0041666", 0.0041666},
      {"0.666", 0.666},
      {"0.5", 0.5},
      {"0.3", 0.3},
      {"0.1", 0.1},
      {"0.66", 0.66},
      {"1.", 1.0},
      {"30", 30.0},
      {"", 0.0},
      {"abc", 0.0},
      {"0.000", 0.0},
      {"0.00000000", 0.0},
      {"0.12345678", 0.12345678},  // eight digits, no run
      {"0.00083333", 1.0 / 1200},
      {"0.0083333333", 1.0 / 120},
      {"0.01111111", 1.0 / 90},
      {"-0.00277777", -1.0 / 360},
      {"0.000833333333333333", 1.0 / 1200},
      {QString::number(1.0 / 1200, 'f', 20), 1.0 / 1200},
      {QString::number(1.0 / 3600, 'f', 20), 1.0 / 3600},
      {QString::number(0.0111, 'f', 20), 0.0111},
      {QString::number(2.0 / 3, 'f', 20), 2.0 / 3},
      {"1.00000000002135e-05", 1.00000000002135e-05},  // an exponent ends no fraction
      {"8.3E+2", 830.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRepeatingDecimal(c.text), c.value) << c.text.toStdString();
}

namespace {

// The no-data value gdalinfo gives the grid; the lowest int (no sample is
// no-data) without one.
int gdalNoData(const QString& file) {
  outside::Tool t;
  EXPECT_TRUE(outside::runTool("gdalinfo", {"-json", file}, t));
  const QJsonObject band = QJsonDocument::fromJson(t.out).object().value("bands").toArray().at(0).toObject();
  return band.contains("noDataValue") ? int(band.value("noDataValue").toDouble()) : std::numeric_limits<int>::min();
}

QByteArray swappedSamples(QByteArray samples) {
  for (int i = 0; i + 1 < samples.size(); i += 2) {
    const char low = samples[i];
    samples[i] = samples[i + 1];
    samples[i + 1] = low;
  }
  return samples;
}

}  // namespace

TEST(ElevationGrid, ReadsWhatGdalWrites) {
  REQUIRE_TOOL("gdal_translate");
  REQUIRE_TOOL("gdallocationinfo");
  QTemporaryDir dir;
  // 40 columns: a spacing 2 % off puts the far columns on other pixels.
  const int cols = 40, rows = 3;
  auto source = [&](const QString& name, const char* cellsize) {
    QByteArray asc = "ncols 40\nnrows 3\nxllcorner 10\nyllcorner 50\ncellsize " + QByteArray(cellsize) +
                     "\nNODATA_value -9999\n";
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) asc += QByteArray::number(c == 7 && r == 1 ? -9999 : 100 + c - 300 * r) + ' ';
      asc += '\n';
    }
    ASSERT_TRUE(writeBytes(dir.filePath(name), asc));
  };
  source("quarter.asc", "0.25");
  source("arcsec.asc", "0.000833333333333333");
  outside::Tool t;
  // GDAL names the header after the name up to the last dot.
  const struct {
    const char* source;
    const char* type;
    const char* out;
    const char* options;
  } made[] = {{"quarter.asc", "Int16", "n50.e010.bil", ""},
              {"arcsec.asc", "Int16", "arcsec.bil", ""},
              {"quarter.asc", "Float32", "float.bil", ""},
              {"quarter.asc", "UInt16", "unsigned.bil", ""},
              {"quarter.asc", "Int16", "bands.bil", "two bands"}};
  for (const auto& m : made) {
    QStringList args{"-q", "-of", "EHdr", "-ot", m.type};
    if (*m.options) args << "-b" << "1" << "-b" << "1";
    ASSERT_TRUE(outside::runTool("gdal_translate", args << dir.filePath(m.source) << dir.filePath(m.out), t));
    ASSERT_EQ(t.code, 0) << m.out;
  }
  const QByteArray header = readBytes(dir.filePath("n50.e010.hdr")), samples = readBytes(dir.filePath("n50.e010.bil"));
  ASSERT_TRUE(header.contains("XDIM           0.25\n")) << header.constData();
  ASSERT_EQ(samples.size(), 2 * cols * rows);

  // Headers edited as other writers and users write them, each with its
  // data file; null data: GDAL's own file of that name.
  const struct {
    const char* name;
    QByteArray header;
    QByteArray data;
    bool reads;
  } cases[] = {
      {"n50.e010", header, QByteArray(), true},
      {"arcsec", QByteArray(), QByteArray(), true},
      {"skipped", header + "SKIPBYTES 5\n", "\x01\x02\x03\x04\x05" + samples, true},
      {"motorola", replaceLine(header, "BYTEORDER", "BYTEORDER      MOTOROLA"), swappedSamples(samples), true},
      {"lowerorder", replaceLine(header, "BYTEORDER", "byteorder M"), swappedSamples(samples), true},
      {"lowercase", header.toLower(), samples, true},
      {"corner", replaceLine(replaceLine(header, "ULXMAP", "XLLCORNER 10"), "ULYMAP", "yllcorner 50"), samples, true},
      {"centre", replaceLine(replaceLine(header, "ULXMAP", "XLLCENTER 10.125"), "ULYMAP", "yllcenter 50.125"), samples,
       true},
      {"cellsize", replaceLine(replaceLine(header, "XDIM", "CELLSIZE 0.25"), "YDIM", ""), samples, true},
      {"comma", replaceLine(replaceLine(header, "ULXMAP", "ULXMAP 10,125"), "XDIM", "XDIM 0,25"), samples, true},
      {"noorder", replaceLine(header, "BYTEORDER", ""), swappedSamples(samples), true},
      {"lsbfirst", replaceLine(header, "BYTEORDER", "BYTEORDER LSBFIRST"), samples, true},
      {"signed", replaceLine(header, "PIXELTYPE", "PIXELTYPE SIGNED"), samples, true},
      {"nodatavalue", replaceLine(header, "NODATA", "NODATA_value -9999"), samples, true},
      {"nodataexponent", replaceLine(header, "NODATA", "NODATA -1e4"), samples, true},
      {"nonodata", replaceLine(header, "NODATA", ""), samples, true},
      // GDAL reads these; as 16-bit signed samples they would be other heights.
      {"oversized", header, samples + QByteArray(2, '\0'), false},
      {"undersized", header + "SKIPBYTES 2\n", samples, false},
      {"float", readBytes(dir.filePath("float.hdr")).toLower(), readBytes(dir.filePath("float.bil")), false},
      {"unsigned", readBytes(dir.filePath("unsigned.hdr")).toLower(), readBytes(dir.filePath("unsigned.bil")), false},
      {"bands", readBytes(dir.filePath("bands.hdr")).toLower(), readBytes(dir.filePath("bands.bil")), false},
      // GDAL reads these too, at a place or with a no-data value that the
      // header does not say whole.
      {"noplace", replaceLine(replaceLine(header, "ULXMAP", ""), "ULYMAP", ""), samples, false},
      {"mixedplace", replaceLine(replaceLine(header, "ULXMAP", "XLLCENTER 10.125"), "ULYMAP", "YLLCORNER 50"), samples,
       false},
      {"wordafter", replaceLine(header, "ULXMAP", "ULXMAP 10.125abc"), samples, false},
      {"nodatabeyond", replaceLine(header, "NODATA", "NODATA 99999999999"), samples, false},
      {"nodataempty", replaceLine(header, "NODATA", "NODATA"), samples, false},
      {"orderword", replaceLine(header, "BYTEORDER", "BYTEORDER X"), swappedSamples(samples), false},
  };
  ElevationGrid g;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString data = dir.filePath(QString(c.name) + ".bil");
    if (!c.header.isNull()) {
      ASSERT_TRUE(writeBytes(dir.filePath(QString(c.name) + ".hdr"), c.header));
    }
    if (!c.data.isNull()) {
      ASSERT_TRUE(writeBytes(data, c.data));
    }
    if (!c.reads) {
      // GDAL reads the file; this grid refuses it and stays as it was.
      ASSERT_FALSE(gdalValuesAt(data, "10.125 50.625\n").isEmpty());
      const std::vector<std::int16_t> before = g.samples;
      const QString path = g.path;
      EXPECT_FALSE(g.read(data, false));
      EXPECT_FALSE(g.read(data, true));
      EXPECT_EQ(g.NCOLS, cols);
      EXPECT_EQ(g.NBITS, 16);
      EXPECT_EQ(g.path, path);
      EXPECT_EQ(g.samples, before);
      continue;
    }
    ASSERT_TRUE(g.read(data, false));
    ASSERT_EQ(g.NCOLS, cols);
    ASSERT_EQ(g.NROWS, rows);
    EXPECT_EQ(g.XDIM, QByteArray(c.name) == "arcsec" ? 1.0 / 1200 : 0.25);
    EXPECT_EQ(g.YDIM, g.XDIM);
    EXPECT_EQ(g.NODATA, gdalNoData(data));
    EXPECT_NEAR(g.ULXMAP, 10 + g.XDIM / 2, 1e-12);
    EXPECT_NEAR(g.ULYMAP, 50 + g.YDIM * (rows - 0.5), 1e-12);
    // Every sample at the position the header gives it, as GDAL reads it.
    QByteArray points;
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col)
        points += QByteArray::number(g.ULXMAP + col * g.XDIM, 'f', 12) + ' ' +
                  QByteArray::number(g.ULYMAP - r * g.YDIM, 'f', 12) + '\n';
    const QList<QByteArray> values = gdalValuesAt(data, points);
    ASSERT_EQ(values.size(), cols * rows);
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col) {
        EXPECT_EQ(values[r * cols + col].trimmed().toInt(), g.sample(col, r)) << col << "," << r;
        EXPECT_EQ(g.sample(col, r), col == 7 && r == 1 ? -9999 : 100 + col - 300 * r) << col << "," << r;
      }
  }
}

TEST(ElevationGrid, SampleTypesGdalWritesAreRefusedWithTheirType) {
  // Every other sample type GDAL's EHdr driver writes: refused, the
  // reason naming the type gdalinfo gives the band.
  REQUIRE_TOOL("gdal_translate");
  QTemporaryDir dir;
  ASSERT_TRUE(writeBytes(dir.filePath("s.asc"), "ncols 3\nnrows 2\nxllcorner 10\nyllcorner 50\ncellsize 0.5\n1 2 3\n4 5 6\n"));
  for (const char* type : {"Byte", "UInt16", "Int32", "UInt32", "Float32"}) {
    SCOPED_TRACE(type);
    const QString bil = dir.filePath(QString(type) + ".bil");
    outside::Tool t;
    ASSERT_TRUE(outside::runTool("gdal_translate", {"-q", "-of", "EHdr", "-ot", type, dir.filePath("s.asc"), bil}, t));
    ASSERT_EQ(t.code, 0);
    ASSERT_TRUE(outside::runTool("gdalinfo", {"-json", bil}, t));
    const QString gdalType =
        QJsonDocument::fromJson(t.out).object()["bands"].toArray()[0].toObject()["type"].toString();
    ASSERT_EQ(gdalType, type);
    ElevationGrid g;
    EXPECT_FALSE(g.read(bil, false));
    EXPECT_TRUE(g.errorString().startsWith(dir.filePath(QString(type) + ".hdr: NBITS ")));
    EXPECT_TRUE(g.errorString().contains("GDAL's type " + gdalType + ",")) << g.errorString().toStdString();
  }
}

namespace {

// A data file as GDAL's EHdr driver reads it through the C interface:
// whether it opens, band 1's type and count of bands, and (for 16-bit
// bands) the samples as 16-bit patterns, row by row.
struct GdalBand {
  bool opened = false;
  QString type;
  int bands = 0;
  std::vector<std::int16_t> samples;
};

GdalBand gdalBand(const QString& path) {
  static const bool registered = (GDALAllRegister(), true);
  (void)registered;
  GdalBand out;
  const char* const drivers[] = {"EHdr", nullptr};
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpenEx(path.toLocal8Bit().constData(), GDAL_OF_RASTER, drivers, nullptr, nullptr);
  if (ds) {
    out.opened = true;
    out.bands = GDALGetRasterCount(ds);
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

TEST(ElevationGrid, HeadersWithoutBitsReadAsGdalReadsThem) {
  // Without NBITS (or with GDAL's -1 for none) and without PIXELTYPE, GDAL
  // takes the bits from the data file's size.  Random headers and data
  // sizes of a fixed seed: the grid reads exactly the files that GDAL
  // reads as one band of 16-bit samples and that hold just those samples,
  // with GDAL's samples; every other file is refused with what GDAL makes
  // of it.
  QTemporaryDir dir;
  std::mt19937 random(74);
  const auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const QByteArray orders[] = {"", "BYTEORDER I", "byteorder LSBFIRST", "BYTEORDER M", "byteorder msbfirst"};
  const QByteArray nodata[] = {"", "nodata_value -32768", "NODATA -9999", "nodata 5"};
  struct Case {
    QByteArray header;
    qint64 size;
    int cols, rows, skip, bands;
    int pixelType;  // 0 none, 1 SIGNEDINT, 2 float
  };
  std::vector<Case> cases;
  // The grid: 300 x 200, as GDAL's header rewritten by hand.
  cases.push_back({"ncols 300\nnrows 200\nxllcorner 37\nyllcorner 55\ncellsize 0.005\nnodata_value -32768\n"
                   "byteorder LSBFIRST\n",
                   120000, 300, 200, 0, 1, 0});
  for (int i = 0; i < 120; ++i) {
    Case c;
    c.cols = 1 + pick(40);
    c.rows = 1 + pick(30);
    c.bands = pick(8) == 0 ? 2 : 1;
    c.skip = pick(4) == 0 ? 1 + pick(2 * c.cols) : 0;
    const qint64 n = qint64(c.cols) * c.rows * c.bands;
    // Whole bytes a sample from 0 to 8, with a rest under one sample a
    // band; now and then an exact 16-bit grid, or a file of 0 or 1 byte.
    const int bytes = pick(3) == 0 ? 2 : pick(9);
    c.size = bytes * n + (pick(3) == 0 ? pick(int(n)) : 0) + (bytes == 2 && pick(2) ? c.skip : 0);
    if (pick(20) == 0) c.size = pick(2);
    QByteArray h = "NCOLS " + QByteArray::number(c.cols) + "\nnrows " + QByteArray::number(c.rows) + "\n";
    h += pick(2) ? QByteArray("ULXMAP 10.25\nULYMAP 50.75\nXDIM 0.5\nYDIM 0.25\n")
                 : QByteArray("xllcorner 37\nyllcorner 55\ncellsize 0.005\n");
    for (const QByteArray& line : {orders[pick(5)], nodata[pick(4)]})
      if (!line.isEmpty()) h += line + "\n";
    if (c.skip) h += "SKIPBYTES " + QByteArray::number(c.skip) + "\n";
    if (c.bands != 1 || pick(4) == 0) h += "NBANDS " + QByteArray::number(c.bands) + "\n";
    if (pick(4) == 0) h += "NBITS -1\n";
    // A pixel type alone: GDAL reads bytes, or floats for F..., whatever
    // the size.
    c.pixelType = pick(10) == 0 ? 1 + pick(2) : 0;
    if (c.pixelType) h += c.pixelType == 1 ? "PIXELTYPE SIGNEDINT\n" : "pixeltype float\n";
    if (pick(2)) h += "LAYOUT BIL\n";
    c.header = h;
    cases.push_back(c);
  }
  int reads = 0, refusedBy[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ", " << c.size << " bytes:\n" << c.header.constData());
    const QString data = dir.filePath(QString("g%1.bil").arg(i));
    ASSERT_TRUE(writeBytes(dir.filePath(QString("g%1.hdr").arg(i)), c.header));
    QByteArray bytes(int(c.size), '\0');
    for (char& b : bytes) b = char(random());
    ASSERT_TRUE(writeBytes(data, bytes));
    const GdalBand gdal = gdalBand(data);
    const bool sixteen = gdal.type == "Int16" || gdal.type == "UInt16";
    const bool exact = c.size == c.skip + 2 * qint64(c.cols) * c.rows;
    ElevationGrid g, header;
    const bool read = g.read(data, false);
    EXPECT_EQ(header.read(data, true), read);
    EXPECT_EQ(header.errorString(), g.errorString());
    EXPECT_EQ(read, gdal.opened && sixteen && gdal.bands == 1 && exact) << g.errorString().toStdString();
    const std::string why = g.errorString().toStdString();
    if (read) {
      ++reads;
      EXPECT_EQ(g.NBITS, 16);
      EXPECT_EQ(g.samples, gdal.samples);
    } else if (c.pixelType) {
      ++refusedBy[2];
      const QString type = c.pixelType == 1 ? "Byte" : "Float32";
      if (gdal.opened) {
        EXPECT_EQ(gdal.type, type);
      }
      EXPECT_NE(why.find("GDAL reads samples of its type " + type.toStdString() + ","), std::string::npos) << why;
    } else if (c.bands != 1) {
      ++refusedBy[0];
      EXPECT_NE(why.find("NBANDS 2"), std::string::npos) << why;
    } else if (!gdal.opened) {
      ++refusedBy[1];
      EXPECT_TRUE(why.find("GDAL does not open") != std::string::npos ||
                  why.find("which it does not read") != std::string::npos)
          << why;
    } else if (!sixteen) {
      ++refusedBy[2];
      EXPECT_NE(why.find("of its type " + gdal.type.toStdString() + " from that size"), std::string::npos) << why;
    } else {
      ++refusedBy[3];
      EXPECT_NE(why.find("bytes where its header describes"), std::string::npos) << why;
    }
  }
  // Every kind of case came up.
  EXPECT_GT(reads, 10);
  for (int n : refusedBy) EXPECT_GT(n, 3);
}

TEST(ElevationGrid, HeadersWithoutBitsKeepTheirRasters) {
  // A header without NBITS is, to GDAL, the header of whatever file of its
  // name holds a sample or more of it: a byte raster "r.bil" beside keeps
  // it from being replaced by a grid written as "r.dem".  A grid of that
  // header with GDAL's side file beside it is written back in place.
  QTemporaryDir dir;
  const QByteArray header = "ncols 4\nnrows 3\nxllcorner 37\nyllcorner 55\ncellsize 0.5\nbyteorder LSBFIRST\n";
  ASSERT_TRUE(writeBytes(dir.filePath("r.hdr"), header));
  ASSERT_TRUE(writeBytes(dir.filePath("r.bil"), QByteArray(12, '\x07')));
  ASSERT_EQ(gdalBand(dir.filePath("r.bil")).type, "Byte");
  ElevationGrid g(4, 3);
  g.XDIM = g.YDIM = 0.5;
  QString error;
  EXPECT_FALSE(g.write(dir.filePath("r.dem"), &error));
  EXPECT_EQ(error, dir.filePath("r.hdr") + ": the header of " + dir.filePath("r.bil"));
  EXPECT_EQ(readBytes(dir.filePath("r.hdr")), header);

  ASSERT_TRUE(writeBytes(dir.filePath("r.bil"), QByteArray(24, '\x07')));
  ASSERT_TRUE(writeBytes(dir.filePath("r.bil.aux.xml"), "<PAMDataset/>\n"));
  ASSERT_TRUE(g.read(dir.filePath("r.bil"), false)) << g.errorString().toStdString();
  EXPECT_EQ(g.samples, std::vector<std::int16_t>(12, 0x0707));
  g.samples[5] = -3;
  ASSERT_TRUE(g.write(dir.filePath("r.bil"))) << g.errorString().toStdString();
  EXPECT_EQ(gdalBand(dir.filePath("r.bil")).samples, g.samples);
}

namespace {

// The header the writer writes for the grid's fields, line by line.
QByteArray writersHeader(const ElevationGrid& g) {
  QByteArray h;
  const auto real = [](double v) { return QByteArray::number(v, 'f', 20); };
  h += "BYTEORDER\t    I\nLAYOUT\t\t" + QByteArray::number(g.LAYOUT) + "\nNROWS         " + QByteArray::number(g.NROWS) +
       "\nNCOLS         " + QByteArray::number(g.NCOLS) + "\nNBANDS\t\t" + QByteArray::number(g.NBANDS) +
       "\nNBITS\t\t\t" + QByteArray::number(g.NBITS) + "\nPIXELTYPE\t\tSIGNEDINT\nBANDROWBYTES\t" +
       QByteArray::number(g.BANDROWBYTES) + "\nTOTALROWBYTES\t" + QByteArray::number(g.TOTALROWBYTES) +
       "\nBANDGAPBYTES\t" + QByteArray::number(g.BANDGAPBYTES) + "\nNODATA\t\t" + QByteArray::number(g.NODATA) +
       "\nULXMAP\t\t" + real(g.ULXMAP) + "\nULYMAP\t\t" + real(g.ULYMAP) + "\nXDIM\t\t\t" + real(g.XDIM) +
       "\nYDIM\t\t\t" + real(g.YDIM) + "\n";
  return h;
}

}  // namespace

TEST(ElevationGrid, WriterRefusesWhatItsReaderRefuses) {
  // Each grid's header, as the writer words it, is refused by the reader:
  // the writer refuses the grid with the reader's reason and writes nothing.
  static const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const auto base = [] {
    ElevationGrid g(3, 2);
    g.XDIM = g.YDIM = 0.5;
    g.ULXMAP = 10;
    g.ULYMAP = 50;
    return g;
  };
  const struct {
    const char* what;
    std::function<void(ElevationGrid&)> change;
    const char* reason;
  } grids[] = {
      {"no spacing", [](ElevationGrid& g) { g.XDIM = g.YDIM = 0; }, "no spacing"},
      {"no row spacing", [](ElevationGrid& g) { g.YDIM = 0; }, "no spacing"},
      {"a spacing not a number", [](ElevationGrid& g) { g.XDIM = nan; }, "not a finite"},
      {"an infinite spacing", [](ElevationGrid& g) { g.YDIM = -inf; }, "not a finite"},
      {"a place not a number", [](ElevationGrid& g) { g.ULXMAP = nan; }, "not a finite"},
      {"an infinite place", [](ElevationGrid& g) { g.ULYMAP = inf; }, "not a finite"},
      {"no-data above 16 bits", [](ElevationGrid& g) { g.NODATA = 32768; }, "above every 16-bit sample"},
      {"bytes", [](ElevationGrid& g) { g.NBITS = 8; }, "NBITS 8"},
      {"no bits as GDAL says it", [](ElevationGrid& g) { g.NBITS = -1; }, "no NBITS"},
      {"two bands", [](ElevationGrid& g) { g.NBANDS = 2; }, "NBANDS 2"},
      {"no band", [](ElevationGrid& g) { g.NBANDS = 0; }, "NBANDS 0"},
      {"padded rows", [](ElevationGrid& g) { g.BANDROWBYTES = 8; }, "BANDROWBYTES 8"},
      {"short rows", [](ElevationGrid& g) { g.TOTALROWBYTES = 2; }, "TOTALROWBYTES 2"},
      {"no columns", [](ElevationGrid& g) { g = ElevationGrid(); }, "not both positive"},
      {"negative columns", [](ElevationGrid& g) { g.NCOLS = -3; }, "not both positive"},
  };
  for (const auto& c : grids) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString data = dir.filePath("g.dem");
    ElevationGrid g = base();
    c.change(g);
    QString error;
    EXPECT_FALSE(g.write(data, &error));
    EXPECT_EQ(error, g.errorString());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The reader's reason for the header the writer would have written.
    ASSERT_TRUE(writeBytes(dir.filePath("g.hdr"), writersHeader(g)));
    ASSERT_TRUE(writeBytes(data, QByteArray(int(2 * g.samples.size()), '\0')));
    ElevationGrid back;
    EXPECT_FALSE(back.read(data, false));
    EXPECT_EQ(error, back.errorString());
    EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
  }
  // The grid.
  QTemporaryDir dir;
  ElevationGrid g(3, 2);
  EXPECT_FALSE(g.write(dir.filePath("g.dem")));
  EXPECT_EQ(g.errorString(), dir.filePath("g.hdr") + ": no spacing: XDIM and YDIM (or CELLSIZE) missing or 0");
  // Spacings that the 20 decimals written round to 0 (the reader would
  // find none): refused for that, and nothing written; 5e-21 and more
  // round to the last decimal and are written.
  const struct {
    double xdim, ydim;
    const char* reason;  // empty: written
  } spacings[] = {
      {1e-21, 1e-21, "XDIM 1e-21: a spacing below what the header's 20 decimals hold"},
      {0.5, -4.9e-21, "YDIM -4.9e-21: a spacing below what the header's 20 decimals hold"},
      {1e-300, 0.5, "XDIM 1e-300: a spacing below what the header's 20 decimals hold"},
      {5.1e-21, -5.1e-21, ""},
  };
  for (const auto& c : spacings) {
    SCOPED_TRACE(c.reason);
    QTemporaryDir in;
    ElevationGrid s(3, 2);
    s.XDIM = c.xdim;
    s.YDIM = c.ydim;
    const bool written = s.write(in.filePath("g.dem"));
    EXPECT_EQ(written, *c.reason == 0);
    EXPECT_EQ(s.errorString(), *c.reason ? in.filePath("g.hdr") + ": " + c.reason : QString());
    EXPECT_EQ(QDir(in.path()).entryList(QDir::Files | QDir::Hidden).isEmpty(), !written);
  }
}

TEST(ElevationGrid, WhatTheWriterWritesReadsBackEqual) {
  // Random grids of a fixed seed, edge values among them: each is written,
  // and reads back with its fields (places and spacings to within the 20
  // decimals written) and samples, which GDAL reads alike.
  std::mt19937 random(2074);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  QTemporaryDir dir;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    ElevationGrid g(1 + int(random() % 30), 1 + int(random() % 20));
    g.XDIM = i == 0 ? 1e-19 : i == 1 ? 1.0 / 1200 : uniform(1e-6, 2) * (random() % 5 == 0 ? -1 : 1);
    g.YDIM = i == 2 ? 1.0 / 3600 : uniform(1e-6, 2);
    g.ULXMAP = i == 3 ? -1e15 : i == 4 ? 4e-21 : uniform(-180, 180);
    g.ULYMAP = uniform(-90, 90);
    g.NODATA = i == 5 ? 32767 : i == 6 ? std::numeric_limits<int>::min() : int(random() % 65536) - 32768;
    g.LAYOUT = int(random() % 5);
    g.BANDROWBYTES = random() % 2 ? 2 * g.NCOLS : 0;
    g.TOTALROWBYTES = random() % 2 ? 2 * g.NCOLS : 0;
    for (std::int16_t& s : g.samples) s = std::int16_t(random());
    const QString data = dir.filePath(QString("w%1.dem").arg(i));
    ASSERT_TRUE(g.write(data)) << g.errorString().toStdString();
    ElevationGrid back;
    ASSERT_TRUE(back.read(data, false)) << back.errorString().toStdString();
    EXPECT_EQ(back.NCOLS, g.NCOLS);
    EXPECT_EQ(back.NROWS, g.NROWS);
    EXPECT_EQ(back.NODATA, g.NODATA);
    EXPECT_EQ(back.LAYOUT, g.LAYOUT);
    EXPECT_EQ(back.NBITS, 16);
    EXPECT_EQ(back.NBANDS, 1);
    EXPECT_EQ(back.BANDROWBYTES, g.BANDROWBYTES);
    EXPECT_EQ(back.TOTALROWBYTES, g.TOTALROWBYTES);
    for (const auto& f : {std::make_pair(back.XDIM, g.XDIM), std::make_pair(back.YDIM, g.YDIM),
                          std::make_pair(back.ULXMAP, g.ULXMAP), std::make_pair(back.ULYMAP, g.ULYMAP)})
      EXPECT_NEAR(f.first, f.second, std::max(2e-20, std::abs(f.second) * 1e-15));
    EXPECT_EQ(back.samples, g.samples);
    const GdalBand gdal = gdalBand(data);
    EXPECT_EQ(gdal.type, "Int16");
    EXPECT_EQ(gdal.samples, g.samples);
  }
}

TEST(ElevationGrid, EachReadStartsFromTheDefaults) {
  QTemporaryDir dir;
  // A first grid of 1000 columns in padded-free rows, with a no-data value
  // and a layout.
  ASSERT_TRUE(writeBytes(dir.filePath("wide.hdr"),
                         "NROWS 1\nNCOLS 1000\nNBITS 16\nBANDROWBYTES 2000\nTOTALROWBYTES 2000\n"
                         "NODATA -9999\nULXMAP 10\nULYMAP 50\nLAYOUT 3\nXDIM 1\nYDIM 1\n"));
  ASSERT_TRUE(writeBytes(dir.filePath("wide.dem"), QByteArray(2000, '\x01')));
  ASSERT_TRUE(writeBytes(dir.filePath("small.hdr"),
                         "BYTEORDER I\nNROWS 2\nNCOLS 3\nNBITS 16\nXLLCORNER 5\nYLLCORNER 6\nXDIM 0.5\n"
                         "YDIM 0.5\n"));
  ASSERT_TRUE(
      writeBytes(dir.filePath("small.dem"), QByteArray("\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\xFF\xFF", 12)));
  ElevationGrid g;
  ASSERT_TRUE(g.read(dir.filePath("wide.dem"), false));
  // The second header names none of those keys: they take their defaults,
  // and without a no-data value no sample is no-data.
  for (bool headerOnly : {true, false}) {
    SCOPED_TRACE(headerOnly);
    ASSERT_TRUE(g.read(dir.filePath("small.dem"), headerOnly));
    EXPECT_EQ(g.NCOLS, 3);
    EXPECT_EQ(g.BANDROWBYTES, 0);
    EXPECT_EQ(g.TOTALROWBYTES, 0);
    EXPECT_EQ(g.LAYOUT, 0);
    EXPECT_EQ(g.NODATA, std::numeric_limits<int>::min());
    EXPECT_EQ(g.ULXMAP, 5.25);
    EXPECT_EQ(g.ULYMAP, 6.75);
    EXPECT_EQ(g.path, dir.filePath("small.dem"));
  }
  EXPECT_EQ(g.samples, (std::vector<std::int16_t>{1, 2, 3, 4, 5, -1}));
  g.fillNoData();
  EXPECT_EQ(g.samples, (std::vector<std::int16_t>{1, 2, 3, 4, 5, -1}));
}

TEST(ElevationGrid, NamesRoundTrip) {
  // Grids as GDAL and users name them, read, written back to the same path
  // and read again: the writer writes the header the reader takes first
  // (GDAL's, named up to the last dot, in the case the folder holds it), so
  // the samples come back and GDAL reads them too.  The older writer's
  // header up to the first dot is read when there is no other and left as
  // it was.
  const struct {
    const char* data;
    const char* header;  // as found, big-endian samples 1 and 2
    QStringList after;   // the folder's files afterwards
  } names[] = {
      {"g.dem", "g.hdr", {"g.dem", "g.hdr"}},
      {"n45.e010.bil", "n45.e010.hdr", {"n45.e010.bil", "n45.e010.hdr"}},
      {"t.v2.dem", "t.v2.hdr", {"t.v2.dem", "t.v2.hdr"}},
      {"G.BIL", "G.HDR", {"G.BIL", "G.HDR"}},
      {"Mixed.Bil", "mixed.HDR", {"Mixed.Bil", "mixed.HDR"}},
      {"n46.e010.dem", "n46.hdr", {"n46.e010.dem", "n46.e010.hdr", "n46.hdr"}},
      {"v.dem.old", "v.hdr", {"v.dem.hdr", "v.dem.old", "v.hdr"}},
  };
  const QByteArray header = "BYTEORDER M\nNROWS 1\nNCOLS 2\nNBITS 16\nULXMAP 10\nULYMAP 45\nXDIM 0.5\nYDIM 0.5\n";
  for (const auto& n : names) {
    SCOPED_TRACE(n.data);
    QTemporaryDir dir;
    const QString data = dir.filePath(n.data);
    ASSERT_TRUE(writeBytes(dir.filePath(n.header), header));
    ASSERT_TRUE(writeBytes(data, QByteArray("\x00\x01\x00\x02", 4)));
    ElevationGrid g;
    ASSERT_TRUE(g.read(data, false)) << g.errorString().toStdString();
    ASSERT_EQ(g.samples, (std::vector<std::int16_t>{1, 2}));
    ASSERT_TRUE(g.write(data)) << g.errorString().toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), n.after);
    ElevationGrid back;
    ASSERT_TRUE(back.read(data, false)) << back.errorString().toStdString();
    EXPECT_EQ(back.samples, g.samples);
    EXPECT_EQ(back.ULXMAP, 10.0);
    if (!QStandardPaths::findExecutable("gdallocationinfo").isEmpty()) {
      EXPECT_EQ(gdalSamples(data, back), g.samples);
    }
  }

  // A header in two cases is refused, for reading and writing: GDAL would
  // read whichever the folder lists first.
  QTemporaryDir dir;
  ASSERT_TRUE(writeBytes(dir.filePath("d.hdr"), header));
  ASSERT_TRUE(writeBytes(dir.filePath("D.HDR"), header));
  ASSERT_TRUE(writeBytes(dir.filePath("d.bil"), QByteArray("\x00\x01\x00\x02", 4)));
  ElevationGrid g;
  EXPECT_FALSE(g.read(dir.filePath("d.bil"), false));
  EXPECT_EQ(g.errorString(), dir.filePath("d.bil") + ": headers d.hdr, D.HDR differ only in case");
  g = ElevationGrid(2, 1);
  g.XDIM = g.YDIM = 1;
  QString error;
  EXPECT_FALSE(g.write(dir.filePath("d.bil"), &error));
  EXPECT_EQ(error, g.errorString());
  EXPECT_EQ(readBytes(dir.filePath("d.hdr")), header);
}

TEST(ElevationGrid, GridsThatShareAHeader) {
  // "x.dem" and "x.bil" both read "x.hdr"; a grid whose older header is
  // named up to the first dot reads "n45.hdr" when it has no "n45.e011.hdr".
  // The writer never replaces a header that another grid beside it reads,
  // through links neither.
  QTemporaryDir dir;
  const auto grid = [](int cols, int rows, double ulx) {
    ElevationGrid g(cols, rows);
    g.XDIM = g.YDIM = 0.5;
    g.ULXMAP = ulx;
    g.ULYMAP = 45;
    for (std::size_t i = 0; i < g.samples.size(); ++i) g.samples[i] = std::int16_t(i + cols);
    return g;
  };
  const ElevationGrid a = grid(4, 3, 10), b = grid(4, 3, 11);  // same size: only the header tells them apart
  ASSERT_TRUE(a.write(dir.filePath("x.dem")));
  ASSERT_TRUE(writeBytes(dir.filePath("n45.hdr"), readBytes(dir.filePath("x.hdr"))));
  ASSERT_TRUE(writeBytes(dir.filePath("n45.e011.dem"), readBytes(dir.filePath("x.dem"))));
  const struct {
    const char* owner;
    const char* written;
  } shared[] = {{"x.dem", "x.bil"}, {"n45.e011.dem", "n45.dem"}};
  for (const auto& c : shared) {
    SCOPED_TRACE(c.written);
    const QString header = ElevationGrid::headerPath(dir.filePath(c.written));
    const QByteArray before = readBytes(header);
    QString error;
    EXPECT_FALSE(b.write(dir.filePath(c.written), &error));
    EXPECT_EQ(error, header + ": the header of " + dir.filePath(c.owner));
    EXPECT_EQ(readBytes(header), before);
    EXPECT_FALSE(QFile::exists(dir.filePath(c.written)));
    ElevationGrid back;
    ASSERT_TRUE(back.read(dir.filePath(c.owner), false));
    EXPECT_EQ(back.ULXMAP, 10.0);
  }
  // Grids whose names differ after the first dot have headers of their own.
  ASSERT_TRUE(b.write(dir.filePath("x.b.dem")));
  ElevationGrid back;
  ASSERT_TRUE(back.read(dir.filePath("x.b.dem"), false));
  EXPECT_EQ(back.ULXMAP, 11.0);
  ASSERT_TRUE(back.read(dir.filePath("x.dem"), false));
  EXPECT_EQ(back.ULXMAP, 10.0);

  // A header that is a link to another grid's.
  ASSERT_TRUE(QDir(dir.path()).mkdir("other"));
  const ElevationGrid o = grid(2, 2, 20);
  ASSERT_TRUE(o.write(dir.filePath("other/o.dem")));
  ASSERT_TRUE(QFile::link(dir.filePath("other/o.hdr"), dir.filePath("linked.hdr")));
  QString error;
  EXPECT_FALSE(a.write(dir.filePath("linked.dem"), &error));
  EXPECT_EQ(error, dir.filePath("other/o.hdr") + ": the header of " + dir.filePath("other/o.dem"));
  ASSERT_TRUE(back.read(dir.filePath("other/o.dem"), false));
  EXPECT_EQ(back.ULXMAP, 20.0);
}

// What gdalinfo reads for a file: its driver, size and first band's
// checksum; empty when GDAL does not open it.
QString gdalGrid(const QString& file) {
  outside::Tool t;
  if (!outside::runTool("gdalinfo", {"-json", "-checksum", file}, t) || t.code != 0) return QString();
  const QJsonObject info = QJsonDocument::fromJson(t.out).object();
  const QJsonArray size = info["size"].toArray();
  return QStringLiteral("%1 %2x%3 %4")
      .arg(info["driverShortName"].toString())
      .arg(size[0].toInt())
      .arg(size[1].toInt())
      .arg(info["bands"].toArray()[0].toObject()["checksum"].toInt());
}

TEST(ElevationGrid, GdalGridsKeepTheirHeaders) {
  // A grid GDAL wrote (EHdr or ENVI; ENVI's header named after the whole
  // data file with SUFFIX=ADD), then a grid of another size written beside
  // it: refused when its header, or a header GDAL would read its samples
  // with, belongs to GDAL's grid (a data file without a suffix included);
  // either way GDAL reads its grid as it was.
  REQUIRE_TOOL("gdal_translate");
  const struct {
    const char* format;
    const char* made;  // GDAL's data file
    const char* written;
    bool refused;
  } pairs[] = {
      {"EHdr", "dem", "dem.bil", true},
      {"EHdr", "dem", "DEM.dem", true},
      {"EHdr", "Dem", "dem.x", true},
      {"ENVI", "scene", "scene.dat", true},
      {"ENVI", "scene", "SCENE.BIL", true},
      {"ENVI+", "sc.dat", "sc.dat.bil", true},
      {"ENVI+", "sc.dat", "sc.dat", true},
      {"EHdr", "dem.bil", "dem", true},
      {"ENVI", "scene.img", "scene", true},
      {"EHdr", "a.b", "a", true},
      {"EHdr", "dem", "dem", false},
      {"EHdr", "dem", "dem.x.bil", false},
      {"ENVI", "scene", "scenery", false},
      {"EHdr", "n45", "n45.e010.dem", false},
      {"ENVI+", "sc.dat", "sc.bil", false},
  };
  QTemporaryDir sourceDir;
  const QString source = sourceDir.filePath("s.asc");
  QByteArray asc = "ncols 9\nnrows 6\nxllcorner 10\nyllcorner 50\ncellsize 0.5\n";
  for (int i = 0; i < 54; ++i) asc += QByteArray::number(i * 7 - 100) + (i % 9 == 8 ? "\n" : " ");
  ASSERT_TRUE(writeBytes(source, asc));
  ElevationGrid mine(4, 3);
  mine.XDIM = mine.YDIM = 0.25;
  mine.ULXMAP = 20;
  mine.ULYMAP = 40;
  for (std::size_t i = 0; i < mine.samples.size(); ++i) mine.samples[i] = std::int16_t(i * 3);
  const QString sourceChecksum = gdalGrid(source).section(' ', 2);
  for (const auto& p : pairs) {
    SCOPED_TRACE(QStringLiteral("%1 %2, then %3").arg(p.format, p.made, p.written).toStdString());
    QTemporaryDir dir;
    const QString made = dir.filePath(p.made), written = dir.filePath(p.written);
    QStringList args{"-q", "-ot", "Int16", "-of", QString(p.format).remove('+')};
    if (QByteArray(p.format).endsWith('+')) args << "-co" << "SUFFIX=ADD";
    outside::Tool t;
    ASSERT_TRUE(outside::runTool("gdal_translate", args << source << made, t));
    ASSERT_EQ(t.code, 0);
    const QString before = gdalGrid(made);
    ASSERT_TRUE(before.endsWith(" 9x6 " + sourceChecksum)) << before.toStdString();
    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QString error;
    EXPECT_EQ(mine.write(written, &error), !p.refused) << error.toStdString();
    if (p.refused) {
      EXPECT_FALSE(error.isEmpty());
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), files);
      EXPECT_EQ(gdalGrid(made), before);
      continue;
    }
    ElevationGrid back;
    ASSERT_TRUE(back.read(written, false)) << back.errorString().toStdString();
    EXPECT_EQ(back.samples, mine.samples);
    EXPECT_EQ(gdalSamples(written, back), mine.samples);
    if (made != written) {
      EXPECT_EQ(gdalGrid(made), before);
    }
  }
}

TEST(ElevationGrid, WriteRefusesTheHeaderAsDataFile) {
  QTemporaryDir dir;
  ElevationGrid g(3, 2);
  g.XDIM = g.YDIM = 1;
  ASSERT_TRUE(g.write(dir.filePath("g.dem")));
  const QByteArray header = readBytes(dir.filePath("g.hdr"));
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  ASSERT_TRUE(QFile::link(dir.filePath("g.hdr"), dir.filePath("g.link")));
  for (const char* path : {"g.hdr", "sub/../g.hdr", "g.link", "new.hdr", "sub/new.hdr"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(g.write(dir.filePath(path)));
  }
  // A data file that is a link to its own header.
  ASSERT_TRUE(QFile::link(dir.filePath("own.hdr"), dir.filePath("own.dem")));
  ASSERT_TRUE(writeBytes(dir.filePath("own.hdr"), "kept"));
  EXPECT_FALSE(g.write(dir.filePath("own.dem")));
  EXPECT_EQ(readBytes(dir.filePath("own.hdr")), "kept");
  EXPECT_EQ(readBytes(dir.filePath("g.hdr")), header);
  EXPECT_FALSE(QFile::exists(dir.filePath("new.hdr")));
  EXPECT_FALSE(QFile::exists(dir.filePath("sub/new.hdr")));
  EXPECT_TRUE(g.read(dir.filePath("g.dem"), false));
}

TEST(ElevationGrid, FailedWriteKeepsTheOldPair) {
  QTemporaryDir dir;
  const QString dem = dir.filePath("g.dem");
  ElevationGrid old(100, 100);
  old.XDIM = old.YDIM = 0.5;
  for (std::size_t i = 0; i < old.samples.size(); ++i) old.samples[i] = std::int16_t(i % 1000);
  ASSERT_TRUE(old.write(dem));

  // The header fits under the limit, the samples do not.
  ElevationGrid other(50, 150);
  other.XDIM = other.YDIM = 0.25;
  {
    FileSizeLimit limit(4096);
    EXPECT_FALSE(other.write(dem));
  }
  EXPECT_EQ(other.errorString(), dem + ": cannot be written in full");
  ElevationGrid back;
  ASSERT_TRUE(back.read(dem, false));
  EXPECT_EQ(back.NCOLS, 100);
  EXPECT_EQ(back.NROWS, 100);
  EXPECT_EQ(back.XDIM, 0.5);
  EXPECT_EQ(back.samples, old.samples);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"g.dem", "g.hdr"}));

  // A header that cannot be replaced leaves the samples alone too.
  ASSERT_TRUE(QDir(dir.path()).mkdir("h.hdr"));
  EXPECT_FALSE(other.write(dir.filePath("h.dem")));
  EXPECT_EQ(other.errorString(), dir.filePath("h.hdr") + ": not a regular file");
  EXPECT_FALSE(QFile::exists(dir.filePath("h.dem")));

  // Written through a link to the grid.
  ASSERT_TRUE(QFile::link(dem, dir.filePath("link.dem")));
  ASSERT_TRUE(QFile::link(dir.filePath("g.hdr"), dir.filePath("link.hdr")));
  ASSERT_TRUE(other.write(dir.filePath("link.dem")));
  EXPECT_TRUE(QFileInfo(dir.filePath("link.dem")).isSymLink());
  ASSERT_TRUE(back.read(dem, false));
  EXPECT_EQ(back.NCOLS, 50);
}

TEST(ReplaceTogether, AllOrNothing) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a"), b = dir.filePath("b"), gone = dir.filePath("gone");
  ASSERT_TRUE(writeBytes(a, "old a"));
  ASSERT_TRUE(writeBytes(gone, "old side file"));
  ASSERT_TRUE(QFile::setPermissions(a, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  const QString newA = wq::createTemporaryBeside(a), newB = wq::createTemporaryBeside(b);
  ASSERT_FALSE(newA.isEmpty());
  ASSERT_FALSE(newB.isEmpty());
  ASSERT_TRUE(writeBytes(newA, "new a"));
  ASSERT_TRUE(writeBytes(newB, "new b"));

  // The second staged file is missing: the first target is put back, the
  // file to remove stays.
  EXPECT_FALSE(wq::replaceTogether({{newA, a}, {dir.filePath("missing"), b}}, {gone}));
  EXPECT_EQ(readBytes(a), "old a");
  EXPECT_FALSE(QFile::exists(b));
  EXPECT_EQ(readBytes(gone), "old side file");
  ASSERT_TRUE(writeBytes(newA, "new a"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);  // a, gone, two staged

  ASSERT_TRUE(wq::replaceTogether({{newA, a}, {newB, b}}, {gone}));
  EXPECT_EQ(readBytes(a), "new a");
  EXPECT_EQ(readBytes(b), "new b");
  EXPECT_EQ(QFileInfo(a).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"a", "b"}));
}

TEST(ElevationGrid, GridsOfMoreThanTwoGigabytesAreWrittenInBlocks) {
  // 2^30 + 2^15 samples: more bytes than one byte array holds.  The write
  // stops at a file size limit; before, the bytes went past a byte array
  // whose size had wrapped.
  const long long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pages * pageSize < 8LL << 30) GTEST_SKIP() << "needs 8 GiB of free memory";
  QTemporaryDir dir;
  ElevationGrid big(1 << 15, (1 << 15) + 1);
  ASSERT_EQ(big.samples.size(), (std::size_t(1) << 30) + (1 << 15));
  big.XDIM = big.YDIM = 1.0;
  {
    FileSizeLimit limit(1 << 22);
    EXPECT_FALSE(big.write(dir.filePath("big.dem")));
  }
  EXPECT_FALSE(QFile::exists(dir.filePath("big.dem")));
}

TEST(ElevationGrid, SetTruncatesAndClamps) {
  ElevationGrid g(4, 1);
  g.NODATA = -9999;
  const struct {
    double value;
    int stored;
  } cases[] = {{12.9, 12}, {-12.9, -12}, {1e9, 32767}, {-1e300, -32768}, {HUGE_VAL, 32767}, {std::nan(""), -9999}};
  for (const auto& c : cases) {
    g.set(1, 0, c.value);
    EXPECT_EQ(g.sample(1, 0), c.stored) << c.value;
  }
  g.set(4, 0, 5);  // outside: ignored
  g.set(-1, 0, 5);
  EXPECT_EQ(g.samples, (std::vector<std::int16_t>{-1, -9999, -1, -1}));
  EXPECT_EQ(ElevationGrid(-3, 4).samples.size(), 0u);
  EXPECT_EQ(ElevationGrid(70000, 70000).NCOLS, 0);
}

TEST(ElevationGrid, FillNoData) {
  ElevationGrid row(3, 1);
  row.NODATA = -9999;
  row.samples = {5, -9999, 7};
  row.fillNoData();
  EXPECT_EQ(row.samples, (std::vector<std::int16_t>{5, 6, 7}));

  ElevationGrid one(1, 1);
  one.fillNoData();
  EXPECT_EQ(one.samples[0], -1);

  // Two columns, three rows: each filled value feeds the next.
  ElevationGrid g(2, 3);
  g.samples = {-1, 100, -1, 50, -1, 50};
  g.fillNoData();
  EXPECT_EQ(g.samples, (std::vector<std::int16_t>{100, 100, 75, 50, 62, 50}));

  // Random grids with voids of every size: the same as the plain walk.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40);
    ElevationGrid a(w, h);
    a.NODATA = trial % 2 ? -9999 : 0;
    for (auto& s : a.samples) s = short(int(rng() % 2000) - 500);
    // Rectangular voids.
    for (int v = 0; v < 3; ++v) {
      const int x0 = int(rng() % w), y0 = int(rng() % h), x1 = std::min(w, x0 + int(rng() % 20)),
                y1 = std::min(h, y0 + int(rng() % 20));
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) a.sample(x, y) = short(a.NODATA - int(rng() % 3));
    }
    ElevationGrid b(w, h);
    b.NODATA = a.NODATA;
    b.samples = a.samples;
    a.fillNoData();
    plainFill(b);
    ASSERT_EQ(a.samples, b.samples) << "trial " << trial;
  }
}

TEST(ElevationGrid, FindFilesRecursive) {
  QTemporaryDir dir;
  QList<QFileInfo> out;
  findFilesRecursive({"*.hdr"}, dir.path(), out);
  EXPECT_TRUE(out.isEmpty());

  QDir d(dir.path());
  ASSERT_TRUE(d.mkpath("a/b"));
  ASSERT_TRUE(writeBytes(dir.filePath("top.hdr"), ""));
  ASSERT_TRUE(writeBytes(dir.filePath("top.dem"), ""));
  ASSERT_TRUE(writeBytes(dir.filePath("a/mid.HDR"), ""));
  ASSERT_TRUE(writeBytes(dir.filePath("a/b/low.hdr"), ""));
  // A link back to the root is not followed.
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("a/loop")));
  findFilesRecursive({"*.hdr"}, dir.path(), out);
  QStringList names;
  for (const QFileInfo& f : out) names << f.fileName();
  EXPECT_EQ(names, (QStringList{"top.hdr", "mid.HDR", "low.hdr"}));
}

// Row byte counts in a header without NBITS and PIXELTYPE: GDAL takes the
// sample size from the data file's size, and the rows are counted in those
// samples.  A refusal names what GDAL reads, not rows of 16-bit samples
// the file does not hold.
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
    const GdalBand gdal = gdalBand(data);
    if (*c.gdalType) {
      EXPECT_EQ(gdal.type, QString(c.gdalType));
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
