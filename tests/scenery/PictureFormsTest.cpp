// Overlay pictures in the forms their writers make them, read as GDAL (or
// ImageMagick, where GDAL has no reader) reads them: BMPs of rows stored
// top-down and of OS/2's shortened headers, interlaced GIFs of every small
// height, files named in upper case; and the reasons given for headers
// that no reader takes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cpl_error.h>
#include <gdal.h>

#include <climits>
#include <string>
#include <vector>

#include "scenery/BPW.h"
#include "tests/common/Files.h"
#include "tests/scenery/OverlayFiles.h"
#include "tests/spline/OutsideTool.h"

using wqtest::readBytes;
using wqtest::writeBytes;

namespace {

void putLittle(QByteArray& b, quint32 v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.append(char(v >> (8 * i)));
}

// A BMP of w x |h| pixels of pseudo-random samples (rows top-down for a
// negative h), bits a pixel, with an information header of headerBytes:
// Windows' 40 or more (bit fields for 32 bits under a header of 108 or
// more), or OS/2's shortened ones of 16 to 39 bytes.
QByteArray bmpFile(int w, int h, int bits, int headerBytes, quint32 seed) {
  const int rows = h < 0 ? -h : h, rowBytes = (w * bits + 31) / 32 * 4;
  const int colours = bits <= 8 ? 1 << bits : 0;
  QByteArray info;
  putLittle(info, quint32(headerBytes), 4);
  putLittle(info, quint32(w), 4);
  putLittle(info, quint32(h), 4);
  putLittle(info, 1, 2);
  putLittle(info, quint32(bits), 2);
  const bool fields = bits == 32 && headerBytes >= 108;
  for (const quint32 v : {fields ? 3u : 0u, quint32(rowBytes * rows), 2835u, 2835u, 0u, 0u}) putLittle(info, v, 4);
  if (headerBytes > 40) {
    for (const quint32 v : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0u, 0x73524742u}) putLittle(info, fields ? v : 0, 4);
  }
  info.resize(headerBytes);
  QByteArray palette, pixels;
  quint32 x = seed;
  const auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (int i = 0; i < colours; ++i) putLittle(palette, next() >> 8 & 0xFFFFFF, 4);
  for (int r = 0; r < rows; ++r) {
    QByteArray row;
    for (int i = 0; i < rowBytes; ++i) row.append(char(next() >> 24));
    // Padding bits past the row's last pixel stay 0.
    const int used = (w * bits + 7) / 8;
    for (int i = used; i < rowBytes; ++i) row[i] = 0;
    if ((w * bits) % 8) row[used - 1] = char(quint8(row[used - 1]) & (0xFF00 >> ((w * bits) % 8)));
    pixels += row;
  }
  QByteArray file("BM");
  const quint32 offset = 14 + quint32(info.size() + palette.size());
  putLittle(file, offset + quint32(pixels.size()), 4);
  putLittle(file, 0, 4);
  putLittle(file, offset, 4);
  return file + info + palette + pixels;
}

// The picture as GDAL reads it (its first frame, for a GIF), red, green
// and blue; null where GDAL reads none.
QImage gdalReads(const QString& path) {
  GDALAllRegister();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH d = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
  CPLPopErrorHandler();
  if (!d) return QImage();
  const int w = GDALGetRasterXSize(d), h = GDALGetRasterYSize(d), n = GDALGetRasterCount(d);
  std::vector<unsigned char> samples(std::size_t(w) * h * n);
  QImage out;
  if (GDALDatasetRasterIO(d, GF_Read, 0, 0, w, h, samples.data(), w, h, GDT_Byte, n, nullptr, 0, 0, 0) == CE_None) {
    GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(d, 1));
    out = QImage(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t at = std::size_t(y) * w + x, plane = std::size_t(w) * h;
        QRgb c = qRgb(samples[at], samples[at], samples[at]);
        if (table) {
          GDALColorEntry e;
          GDALGetColorEntryAsRGB(table, samples[at], &e);
          c = qRgb(e.c1, e.c2, e.c3);
        } else if (n >= 3) {
          c = qRgb(samples[at], samples[plane + at], samples[2 * plane + at]);
        }
        out.setPixel(x, y, c);
      }
  }
  GDALClose(d);
  return out;
}

// The picture as ImageMagick reads it, red, green and blue.
QImage magickReads(const QString& path) {
  // A netpbm picture: no gamma of the header's to carry.
  const QString ppm = path + ".magick.ppm";
  outside::Tool t;
  if (!outside::runTool("convert", {path, "-depth", "8", "ppm:" + ppm}, t) || t.code != 0) return QImage();
  QImage out;
  out.load(ppm, "PPM");
  QFile::remove(ppm);
  return out.convertToFormat(QImage::Format_RGB32);
}

// The overlay's picture of the file in natural row order, red, green and
// blue; why it has none.
QImage overlayReads(const QString& file, QString& why, long long budget = LLONG_MAX) {
  BPW b;
  b.fileName = file;
  const QImage bottomUp = b.image(budget, &why);
  return bottomUp.isNull() ? QImage() : bottomUp.mirrored().convertToFormat(QImage::Format_RGB32);
}

// The pixels that differ, as text ("" when none; the sizes when they differ).
std::string differences(const QImage& a, const QImage& b) {
  if (a.size() != b.size())
    return std::to_string(a.width()) + " x " + std::to_string(a.height()) + " against " + std::to_string(b.width()) +
           " x " + std::to_string(b.height());
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n ? std::to_string(n) + " pixels differ" : std::string();
}

void run(const QString& program, const QStringList& args) {
  outside::Tool t;
  ASSERT_TRUE(outside::runTool(program, args, t)) << program.toStdString() << " is not installed";
  ASSERT_EQ(t.code, 0) << program.toStdString() << " " << args.join(' ').toStdString();
}

}  // namespace

// BMPs whose header height is negative store their rows top-down, as many
// writers make them: palette and colour forms, under Windows' header and
// under its 124-byte form (which GDAL does not read: ImageMagick is the
// reference there), read as those read them, and their size probed as the
// picture's.  The report's file is 78 bytes of 3 x -2 pixels, 24-bit.
TEST(PictureForms, TopDownBmpsReadAsTheirReadersReadThem) {
  QTemporaryDir dir;
  const QByteArray reported = bmpFile(3, -2, 24, 40, 1);
  ASSERT_EQ(reported.size(), 78);
  int n = 0;
  for (const int header : {40, 124})
    for (const int bits : {1, 4, 8, 24, 32})
      for (const QSize size : {QSize(3, -2), QSize(7, -5), QSize(13, -1), QSize(2, -9)}) {
        const std::string what = std::to_string(bits) + " bits, header " + std::to_string(header) + ", " +
                                 std::to_string(size.width()) + " x " + std::to_string(size.height());
        SCOPED_TRACE(what);
        const QString file = dir.filePath(QString("td%1.bmp").arg(n++));
        ASSERT_TRUE(writeBytes(file, bmpFile(size.width(), size.height(), bits, header, quint32(n))));
        const QImage reference = header == 40 ? gdalReads(file) : magickReads(file);
        ASSERT_FALSE(reference.isNull());
        QString why;
        EXPECT_EQ(differences(overlayReads(file, why), reference), "") << why.toStdString();
      }
  // Its size probed, through its world file.
  ASSERT_TRUE(writeBytes(dir.filePath("map.bmp"), reported));
  ASSERT_TRUE(writeBytes(dir.filePath("map.bpw"), "0.5\n0\n0\n-0.5\n10\n50\n"));
  BPW b(dir.filePath("map.bmp"), 0);
  EXPECT_TRUE(b.isGeoreferenced());
  EXPECT_EQ(b.px, 3);
  EXPECT_EQ(b.py, 2);
  EXPECT_EQ(readBytes(dir.filePath("map.bpw")).split('\n').mid(6, 3), QList<QByteArray>({"3", "2", "1"}));
}

// BMP headers of other forms than Qt's reader reads (OS/2's shortened
// ones of 16 to 39 bytes and Adobe's of 52 and 56 bytes, which it does not
// take, and OS/2's of 64 bytes, whose colour table it reads amiss), read
// as GDAL reads them (and ImageMagick, where it reads them); a header
// shorter than any form's is refused for that.
TEST(PictureForms, BmpHeadersBeyondQtReadAsGdalReadsThem) {
  QTemporaryDir dir;
  int n = 0;
  for (const int header : {20, 24, 39, 52, 56, 64})
    for (const int bits : {8, 24})
      for (const int h : {5, -3}) {
        SCOPED_TRACE("header " + std::to_string(header) + ", " + std::to_string(bits) + " bits, height " +
                     std::to_string(h));
        const QString file = dir.filePath(QString("form_%1.bmp").arg(n++));
        ASSERT_TRUE(writeBytes(file, bmpFile(6, h, bits, header, quint32(n))));
        const QImage reference = gdalReads(file);
        QString why;
        const QImage read = overlayReads(file, why);
        // GDAL takes a count of colours from beyond a header that holds
        // none (the table's first entries): no picture.
        ASSERT_EQ(reference.isNull(), bits == 8 && header < 36);
        if (reference.isNull()) {
          EXPECT_TRUE(read.isNull());
          EXPECT_TRUE(why.startsWith("GDAL's BMP reader cannot open it")) << why.toStdString();
          continue;
        }
        if (header >= 52 && h > 0) {
          EXPECT_EQ(differences(magickReads(file), reference), "");
        }
        EXPECT_EQ(differences(read, reference), "") << why.toStdString();
      }
  for (const int header : {0, 13, 15}) {
    QByteArray file = bmpFile(6, 5, 24, 40, 3);
    file[14] = char(header);
    ASSERT_TRUE(writeBytes(dir.filePath("short.bmp"), file));
    QString why;
    EXPECT_TRUE(overlayReads(dir.filePath("short.bmp"), why).isNull());
    EXPECT_EQ(why, QString("its BMP header of %1 bytes is of no form a reader takes (12, or 16 and more)").arg(header));
  }
}

// Interlaced GIFs of every height from 1 to 20 rows and several widths,
// made by GDAL from pictures of random colours, read as GDAL reads them
// and as they were made; the report's, made by ImageMagick, and one whose
// frame of 3 rows lies inside a larger screen, read as GDAL reads them.
TEST(PictureForms, InterlacedGifsReadAsGdalReadsThem) {
  QTemporaryDir dir;
  GDALAllRegister();
  GDALDriverH gif = GDALGetDriverByName("GIF"), memory = GDALGetDriverByName("MEM");
  ASSERT_NE(gif, nullptr);
  ASSERT_NE(memory, nullptr);
  quint32 x = 77;
  const auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (const int w : {1, 5, 13, 64})
    for (int h = 1; h <= 20; ++h) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
      GDALDatasetH made = GDALCreate(memory, "", w, h, 1, GDT_Byte, nullptr);
      ASSERT_NE(made, nullptr);
      GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
      for (int i = 0; i < 256; ++i) {
        const GDALColorEntry e{short(next() >> 24), short(next() >> 24), short(next() >> 24), 255};
        GDALSetColorEntry(table, i, &e);
      }
      GDALRasterBandH band = GDALGetRasterBand(made, 1);
      GDALSetRasterColorTable(band, table);
      std::vector<unsigned char> indices(std::size_t(w) * h);
      QImage expected(w, h, QImage::Format_RGB32);
      for (int i = 0; i < w * h; ++i) {
        indices[i] = static_cast<unsigned char>(next() >> 24);
        const GDALColorEntry* e = GDALGetColorEntry(table, indices[i]);
        expected.setPixel(i % w, i / w, qRgb(e->c1, e->c2, e->c3));
      }
      ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, w, h, indices.data(), w, h, GDT_Byte, 0, 0), CE_None);
      const QString file = dir.filePath(QString("i%1_%2.gif").arg(w).arg(h));
      const char* options[] = {"INTERLACING=ON", nullptr};
      GDALDatasetH copy = GDALCreateCopy(gif, QFile::encodeName(file).constData(), made, FALSE,
                                         const_cast<char**>(options), nullptr, nullptr);
      ASSERT_NE(copy, nullptr);
      GDALClose(copy);
      GDALClose(made);
      GDALDestroyColorTable(table);
      ASSERT_TRUE(readBytes(file).size() > 13 && (quint8(readBytes(file).at(13 + 3 * 256 + 9)) & 0x40));
      QString why;
      const QImage read = overlayReads(file, why);
      EXPECT_EQ(differences(read, gdalReads(file)), "") << why.toStdString();
      EXPECT_EQ(differences(read, expected), "");
    }
  REQUIRE_TOOL("convert");
  const QString reported = dir.filePath("ih.gif"), framed = dir.filePath("framed.gif");
  run("convert", {"-size", "5x4", "xc:gray50", "-seed", "4", "+noise", "Random", "-colors", "64", "-interlace", "GIF",
                  reported});
  run("convert", {"-size", "5x3", "xc:gray50", "-seed", "4", "+noise", "Random", "-colors", "64", "-set", "page",
                  "6x8+1+2", "-interlace", "GIF", framed});
  for (const QString& file : {reported, framed}) {
    QString why;
    EXPECT_EQ(differences(overlayReads(file, why), gdalReads(file)), "") << why.toStdString();
  }
}

// Pictures named in upper case, as case-blind file systems keep them:
// an SGI picture "UP.RGB" and an Imagine raster "UP.IMG" read as GDAL
// reads them and as their lower-case names read, directly and through
// their world files.
TEST(PictureForms, UpperCaseSuffixesNameTheirFormats) {
  QTemporaryDir dir;
  QImage picture(9, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) picture.setPixel(x, y, qRgb(25 * x, 60 * y, 255 - 20 * x));
  for (const char* kind : {"rgb", "img"}) {
    SCOPED_TRACE(kind);
    QDir().mkpath(dir.filePath(kind));
    const QString world = dir.filePath(QString("%1/up.%2").arg(kind, kind[0] == 'r' ? "rbw" : "igw"));
    ASSERT_TRUE(overlayfiles::writeNorthUp(world, "up", picture));
    const QString lower = dir.filePath(QString("%1/up.%1").arg(kind));
    const QString upper = dir.filePath(QString("%1/UP.%2").arg(kind, QString(kind).toUpper()));
    QString why;
    const QImage asLower = overlayReads(lower, why);
    ASSERT_EQ(differences(asLower, picture), "") << why.toStdString();
    ASSERT_TRUE(QFile::rename(lower, upper));
    ASSERT_TRUE(QFile::rename(world, QFileInfo(world).path() + "/" + QFileInfo(world).fileName().toUpper()));
    EXPECT_EQ(differences(overlayReads(upper, why), gdalReads(upper)), "") << why.toStdString();
    EXPECT_EQ(differences(overlayReads(upper, why), asLower), "") << why.toStdString();
    BPW b(upper, 0);
    EXPECT_TRUE(b.isGeoreferenced());
    EXPECT_EQ(b.fileName, upper);
    EXPECT_EQ(QSize(b.px, b.py), QSize(9, 4));
    EXPECT_EQ(differences(b.image(LLONG_MAX, &why).mirrored().convertToFormat(QImage::Format_RGB32), picture), "")
        << why.toStdString();
  }
}

namespace {

quint32 crc32(const QByteArray& bytes) {
  quint32 c = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    c ^= quint8(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A PNG whose header tells w x h pixels of grey, one byte of samples.
QByteArray pngClaiming(quint32 w, quint32 h) {
  QByteArray ihdr("IHDR");
  for (const quint32 v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr.append(char(v >> (8 * i)));
  ihdr.append("\x08\x00\x00\x00\x00", 5);
  QByteArray file("\x89PNG\r\n\x1a\n", 8);
  file.append("\x00\x00\x00\x0d", 4).append(ihdr);
  const quint32 crc = crc32(ihdr);
  for (int i = 3; i >= 0; --i) file.append(char(crc >> (8 * i)));
  return file + QByteArray("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
}

}  // namespace

// Headers that no reader takes are refused with the decoder's own words,
// the size the header tells and the limit met: a JPEG whose Huffman table
// is bogus, PNGs beyond libpng's limits and the format's, a JPEG frame
// beyond libjpeg's.  A GIF cut within its screen descriptor says so.  A
// BMP of more than 2^56 pixels, which GDAL opens, is refused for its
// memory, the count beyond the 64-bit range said as a bound.
TEST(PictureForms, RefusedHeadersSayWhy) {
  QTemporaryDir dir;
  QImage photo(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) photo.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) & 0xFF));
  ASSERT_TRUE(photo.save(dir.filePath("photo.jpg"), "JPG"));
  QByteArray jpeg = readBytes(dir.filePath("photo.jpg"));
  const int table = jpeg.indexOf("\xFF\xC4");
  ASSERT_GT(table, 0);
  for (int i = 0; i < 16; ++i) jpeg[table + 5 + i] = '\xFF';  // code counts beyond 256 codes
  QByteArray huge = readBytes(dir.filePath("photo.jpg"));
  const int frame = huge.indexOf("\xFF\xC0");
  ASSERT_GT(frame, 0);
  huge[frame + 5] = huge[frame + 6] = huge[frame + 7] = huge[frame + 8] = '\xFF';

  QByteArray bigBmp = bmpFile(8, 1, 1, 40, 1);
  bigBmp.resize(14 + 40 + 8 + 16);
  const auto putAt = [](QByteArray& b, int at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
  };
  QByteArray widest = bigBmp;
  putAt(bigBmp, 18, 2147483615u);  // the widest 1-bit BMP GDAL opens
  putAt(bigBmp, 22, 2147483647u);
  putAt(widest, 18, 2147483647u);
  putAt(widest, 22, 2147483647u);

  const struct {
    const char* name;
    QByteArray bytes;
    std::string reason;
  } cases[] = {
      {"huffman.jpg", jpeg, "the JPEG decoder refuses its header of 64 x 64 pixels: Bogus Huffman table definition"},
      {"huge.jpg", huge,
       "the JPEG decoder refuses its header of 65535 x 65535 pixels: Maximum supported image dimension is 65500 "
       "pixels"},
      {"wide.png", pngClaiming(2147483647u, 1),
       "the PNG decoder refuses its header of 2147483647 x 1 pixels: Image width exceeds user limit in IHDR; Invalid "
       "IHDR data (it takes at most 1000000 pixels a row)"},
      {"wider.png", pngClaiming(1000001u, 3),
       "the PNG decoder refuses its header of 1000001 x 3 pixels: Image width exceeds user limit in IHDR; Invalid "
       "IHDR data (it takes at most 1000000 pixels a row)"},
      {"tall.png", pngClaiming(2u, 1000001u),
       "the PNG decoder refuses its header of 2 x 1000001 pixels: Image height exceeds user limit in IHDR; Invalid "
       "IHDR data (it takes at most 1000000 rows)"},
      {"beyond.png", pngClaiming(2147483648u, 1),
       "the PNG decoder refuses its header of 2147483648 x 1 pixels: PNG unsigned integer out of range (the format "
       "holds at most 2147483647 pixels a side)"},
      {"cut.gif", QByteArray("GIF89a\x01\x00\x01\x00", 10), "it ends within its GIF header (10 of its 13 bytes)"},
      {"cut12.gif", QByteArray("GIF87a\xff\xff\xff\xff\x80\x00", 12),
       "it ends within its GIF header (12 of its 13 bytes)"},
      {"big.bmp", bigBmp,
       "a picture of 2147483615 x 2147483647 pixels takes more than 288230376151711744 bytes, more than the "
       "1073741824 bytes of memory it may take"},
      {"widest.bmp", widest,
       "GDAL's BMP reader cannot open it (The BMP file is probably corrupted or too large. Image width = "
       "2147483647)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeBytes(dir.filePath(c.name), c.bytes));
    QString why;
    EXPECT_TRUE(overlayReads(dir.filePath(c.name), why, 1LL << 30).isNull());
    EXPECT_EQ(why.toStdString(), c.reason);
  }
}
