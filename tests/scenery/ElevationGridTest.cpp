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
#include <QTemporaryDir>

#include <cmath>
#include <random>

#include <unistd.h>

#include "scenery/ElevationGrid.h"
#include "scenery/ReplaceFiles.h"
#include "tests/scenery/FileSizeLimit.h"
#include "tests/scenery/FileBytes.h"
#include "tests/spline/OutsideTool.h"

using scenerytest::readBytes;
using scenerytest::writeBytes;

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

}  // namespace

TEST(ElevationGrid, WriteAndReadBack) {
  QTemporaryDir dir;
  const ElevationGrid g = sampleGrid();
  ASSERT_TRUE(g.write(dir.filePath("g.dem")));
  EXPECT_EQ(readBytes(dir.filePath("g.hdr")),
            QByteArray("BYTEORDER\t    0\nLAYOUT\t\t0\nNROWS         3\nNCOLS         5\nNBANDS\t\t1\nNBITS\t\t\t16\n"
                       "BANDROWBYTES\t0\nTOTALROWBYTES\t0\nBANDGAPBYTES\t0\nNODATA\t\t-9999\n"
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
}

TEST(ElevationGrid, GdalReadsTheGrid) {
  REQUIRE_TOOL("gdalinfo");
  QTemporaryDir dir;
  const ElevationGrid g = sampleGrid();
  ASSERT_TRUE(g.write(dir.filePath("g.dem")));
  // GDAL names the byte order by a letter and needs the signed type said.
  QByteArray hdr = readBytes(dir.filePath("g.hdr"));
  hdr.replace("BYTEORDER\t    0", "BYTEORDER I\nPIXELTYPE SIGNEDINT");
  writeBytes(dir.filePath("g.hdr"), hdr);

  outside::Tool t;
  ASSERT_TRUE(outside::runTool("gdalinfo", {"-if", "EHdr", "-json", dir.filePath("g.dem")}, t));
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

  ASSERT_TRUE(outside::runTool("gdal_translate", {"-q", "-if", "EHdr", "-of", "XYZ", dir.filePath("g.dem"),
                                                  dir.filePath("g.xyz")},
                               t));
  const QList<QByteArray> lines = readBytes(dir.filePath("g.xyz")).trimmed().split('\n');
  ASSERT_EQ(lines.size(), 15);
  for (int i = 0; i < 15; ++i) {
    const QList<QByteArray> v = lines[i].simplified().split(' ');
    ASSERT_EQ(v.size(), 3);
    EXPECT_NEAR(v[0].toDouble(), g.ULXMAP + (i % 5) * g.XDIM, 1e-9);
    EXPECT_NEAR(v[1].toDouble(), g.ULYMAP - (i / 5) * g.YDIM, 1e-9);
    EXPECT_EQ(v[2].toDouble(), g.samples[i]) << i;
  }

  // And back: GDAL's own header, whose small spacings carry an exponent.
  ASSERT_TRUE(outside::runTool("gdal_translate", {"-q", "-if", "EHdr", "-of", "EHdr", "-a_ullr", "10", "50", "10.00005",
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

TEST(ElevationGrid, HeaderWordsAndRefusals) {
  QTemporaryDir dir;
  const QString dem = dir.filePath("h.dem");
  writeBytes(dem, QByteArray(2 * 6, '\x01'));
  // Word values as other BIL headers write them read 0 and do not stop the
  // header; XDIM with few repeating digits reads as the full fraction.
  writeBytes(dir.filePath("h.hdr"), "BYTEORDER I\nLAYOUT BIL\nNROWS 2\nNCOLS 3\nNODATA -5\nXDIM 0.00083333\nYDIM 30\n"
                               "ULXMAP 12.5abc\nULYMAP nan\n");
  ElevationGrid g;
  ASSERT_TRUE(g.read(dem, false));
  EXPECT_EQ(g.BYTEORDER, 0);
  EXPECT_EQ(g.LAYOUT, 0);
  EXPECT_EQ(g.NODATA, -5);
  EXPECT_EQ(g.XDIM, 1.0 / 1200);
  EXPECT_EQ(g.YDIM, 30.0);
  EXPECT_EQ(g.ULXMAP, 12.5);
  EXPECT_EQ(g.ULYMAP, 0.0);
  EXPECT_EQ(g.samples, std::vector<std::int16_t>(6, 0x0101));
  writeBytes(dir.filePath("h.hdr"), "NROWS 2\nNCOLS 3\nXDIM 1.00000000002135e-05\nYDIM 9.99999999962142e-06\n");
  ASSERT_TRUE(g.read(dem, false));
  EXPECT_EQ(g.XDIM, 1.00000000002135e-05);
  EXPECT_EQ(g.YDIM, 9.99999999962142e-06);

  // Header only: the header is read and the samples stay as they were.
  writeBytes(dem, QByteArray(2 * 6, '\x02'));
  ASSERT_TRUE(g.read(dem, true));
  EXPECT_FALSE(g.loaded);
  EXPECT_EQ(g.samples, std::vector<std::int16_t>(6, 0x0101));

  // Refused headers and data change nothing: sizes and samples still agree.
  const struct {
    const char* what;
    QByteArray header;
    int dataBytes;
  } refused[] = {
      {"no XDIM", "NROWS 2\nNCOLS 3\nYDIM 1\n", 12},
      {"zero rows", "NROWS 0\nNCOLS 3\nXDIM 1\nYDIM 1\n", 12},
      {"negative columns", "NROWS 2\nNCOLS -3\nXDIM 1\nYDIM 1\n", 12},
      {"too many samples", "NROWS 100000\nNCOLS 100000\nXDIM 1\nYDIM 1\n", 12},
      {"overflowing count", "NROWS 99999999999\nNCOLS 3\nXDIM 1\nYDIM 1\n", 12},
      {"short data file", "NROWS 4\nNCOLS 3\nXDIM 1\nYDIM 1\n", 23},
      // Samples of another kind or layout.
      {"32-bit floats", "NROWS 2\nNCOLS 3\nNBITS 32\nPIXELTYPE FLOAT\nXDIM 1\nYDIM 1\n", 24},
      {"32-bit integers", "NROWS 2\nNCOLS 3\nNBITS 32\nXDIM 1\nYDIM 1\n", 24},
      {"bytes", "NROWS 2\nNCOLS 3\nNBITS 8\nXDIM 1\nYDIM 1\n", 12},
      {"unsigned", "NROWS 2\nNCOLS 3\nNBITS 16\nPIXELTYPE UNSIGNEDINT\nXDIM 1\nYDIM 1\n", 12},
      {"three bands", "NROWS 2\nNCOLS 3\nNBANDS 3\nXDIM 1\nYDIM 1\n", 36},
      {"padded rows", "NROWS 2\nNCOLS 3\nBANDROWBYTES 8\nTOTALROWBYTES 8\nXDIM 1\nYDIM 1\n", 16},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    writeBytes(dir.filePath("h.hdr"), c.header);
    writeBytes(dem, QByteArray(c.dataBytes, '\x03'));
    EXPECT_FALSE(g.read(dem, false));
    EXPECT_FALSE(g.loaded);
    EXPECT_EQ(g.NCOLS, 3);
    EXPECT_EQ(g.NROWS, 2);
    EXPECT_EQ(g.samples.size(), 6u);
  }
  EXPECT_FALSE(g.read(dir.filePath("none.dem"), false));

  // A header-only read of another size drops the samples.
  writeBytes(dir.filePath("h.hdr"), "NROWS 4\nNCOLS 4\nXDIM 1\nYDIM 1\n");
  ASSERT_TRUE(g.read(dem, true));
  EXPECT_TRUE(g.samples.empty());
  EXPECT_EQ(g.sample(1, 1), 0);  // outside the samples: scratch
  EXPECT_FALSE(g.write(dem));
}

TEST(ElevationGrid, RepeatingDecimals) {
  // Only a fraction that ends in a run of three or more equal digits is
  // lengthened; GDAL writes 0.25 and 1/1200 as below.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0.25", 0.25},
      {"0.5", 0.5},
      {"0.3", 0.3},
      {"0.1", 0.1},
      {"0.66", 0.66},
      {"1.", 1.0},
      {"30", 30.0},
      {"", 0.0},
      {"abc", 0.0},
      {"0.000", 0.0},
      {"0.666", 2.0 / 3},
      {"0.00083333", 1.0 / 1200},
      {"0.000833333333333333", 1.0 / 1200},
      {"0.0041666", 1.0 / 240},
      {"1.00000000002135e-05", 1.00000000002135e-05},  // an exponent ends no fraction
      {"8.3E+2", 830.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRepeatingDecimal(c.text), c.value) << c.text;
}

namespace {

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
    writeBytes(dir.filePath(name), asc);
  };
  source("quarter.asc", "0.25");
  source("arcsec.asc", "0.000833333333333333");
  outside::Tool t;
  const struct {
    const char* source;
    const char* type;
    const char* out;
  } made[] = {{"quarter.asc", "Int16", "quarter.bil"},
              {"arcsec.asc", "Int16", "arcsec.bil"},
              {"quarter.asc", "Float32", "float.bil"}};
  for (const auto& m : made) {
    ASSERT_TRUE(outside::runTool("gdal_translate", {"-q", "-of", "EHdr", "-ot", m.type, dir.filePath(m.source),
                                                    dir.filePath(m.out)},
                                 t));
    ASSERT_EQ(t.code, 0) << m.out;
  }
  // A big-endian copy, as GDAL reads it: samples swapped, byte order "M".
  QByteArray samples = readBytes(dir.filePath("quarter.bil"));
  for (int i = 0; i + 1 < samples.size(); i += 2) {
    const char low = samples[i];
    samples[i] = samples[i + 1];
    samples[i + 1] = low;
  }
  writeBytes(dir.filePath("motorola.bil"), samples);
  QByteArray hdr = readBytes(dir.filePath("quarter.hdr"));
  ASSERT_TRUE(hdr.contains("XDIM           0.25\n")) << hdr.constData();
  hdr.replace("BYTEORDER      I", "BYTEORDER      M");
  writeBytes(dir.filePath("motorola.hdr"), hdr);

  for (const char* name : {"quarter.bil", "arcsec.bil", "motorola.bil"}) {
    SCOPED_TRACE(name);
    ElevationGrid g;
    ASSERT_TRUE(g.read(dir.filePath(name), false));
    ASSERT_EQ(g.NCOLS, cols);
    ASSERT_EQ(g.NROWS, rows);
    EXPECT_EQ(g.XDIM, QByteArray(name) == "arcsec.bil" ? 1.0 / 1200 : 0.25);
    EXPECT_EQ(g.YDIM, g.XDIM);
    EXPECT_EQ(g.NODATA, -9999);
    // Every sample at the position the header gives it, as GDAL reads it.
    QByteArray points;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        points += QByteArray::number(g.ULXMAP + c * g.XDIM, 'f', 12) + ' ' +
                  QByteArray::number(g.ULYMAP - r * g.YDIM, 'f', 12) + '\n';
    const QList<QByteArray> values = gdalValuesAt(dir.filePath(name), points);
    ASSERT_EQ(values.size(), cols * rows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        EXPECT_EQ(values[r * cols + c].trimmed().toInt(), g.sample(c, r)) << c << "," << r;
        EXPECT_EQ(g.sample(c, r), c == 7 && r == 1 ? -9999 : 100 + c - 300 * r) << c << "," << r;
      }
  }

  // GDAL reads the float grid; this grid refuses it and stays as it was.
  const QList<QByteArray> floats = gdalValuesAt(dir.filePath("float.bil"), "10.125 50.625\n10.375 50.625\n");
  EXPECT_EQ(floats, (QList<QByteArray>{"100", "101"}));
  ElevationGrid g;
  ASSERT_TRUE(g.read(dir.filePath("quarter.bil"), false));
  const std::vector<std::int16_t> before = g.samples;
  EXPECT_FALSE(g.read(dir.filePath("float.bil"), false));
  EXPECT_FALSE(g.read(dir.filePath("float.bil"), true));
  EXPECT_EQ(g.NBITS, 16);
  EXPECT_EQ(g.samples, before);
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
  writeBytes(a, "old a");
  writeBytes(gone, "old side file");
  ASSERT_TRUE(QFile::setPermissions(a, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  const QString newA = wq::createTemporaryBeside(a), newB = wq::createTemporaryBeside(b);
  ASSERT_FALSE(newA.isEmpty());
  ASSERT_FALSE(newB.isEmpty());
  writeBytes(newA, "new a");
  writeBytes(newB, "new b");

  // The second staged file is missing: the first target is put back, the
  // file to remove stays.
  EXPECT_FALSE(wq::replaceTogether({{newA, a}, {dir.filePath("missing"), b}}, {gone}));
  EXPECT_EQ(readBytes(a), "old a");
  EXPECT_FALSE(QFile::exists(b));
  EXPECT_EQ(readBytes(gone), "old side file");
  writeBytes(newA, "new a");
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
  writeBytes(dir.filePath("top.hdr"), "");
  writeBytes(dir.filePath("top.dem"), "");
  writeBytes(dir.filePath("a/mid.HDR"), "");
  writeBytes(dir.filePath("a/b/low.hdr"), "");
  // A link back to the root is not followed.
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("a/loop")));
  findFilesRecursive({"*.hdr"}, dir.path(), out);
  QStringList names;
  for (const QFileInfo& f : out) names << f.fileName();
  EXPECT_EQ(names, (QStringList{"top.hdr", "mid.HDR", "low.hdr"}));
}
