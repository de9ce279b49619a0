// Pictures held within bounded memory: an SGI file, or a PNG, JPEG, GIF or
// BMP header, that claims a picture beyond the memory it may take, or
// beyond what the file's bytes can fill, is refused with its reason before
// the picture is allocated; the memory counted is what the reading takes
// (the picture, the decoder's buffers), checked in child processes whose
// address space is limited.  The budgets are given, so that no case
// allocates much, with or without the guards.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <malloc.h>

#include "scenery/BPW.h"
#include "scenery/SgiImage.h"
#include "tests/common/AddressSanitizer.h"
#include "tests/common/AddressSpace.h"
#include "tests/common/Files.h"
#include "tests/mesh/Isolated.h"
#include "tests/scenery/SgiFiles.h"
#include "tests/spline/OutsideTool.h"

using sgifiles::runs;
using sgifiles::sharedRowFile;
using wqtest::writeBytes;

namespace {

constexpr long long kMiB = 1LL << 20;

struct Scratch {
  QTemporaryDir dir;
  QString path(const QString& name) const { return dir.filePath(name); }
};

// The overlay's picture through BPW::image with the budget; why it gave none.
QImage overlayPicture(const QString& file, long long budget, QString& why) {
  BPW b;
  b.fileName = file;
  return b.image(budget, &why);
}

// The bytes the overlay counts for reading the picture: the figure its
// refusal names where it may take none; -1 when it names none.
long long countedBytes(const QString& file) {
  QString why;
  overlayPicture(file, 0, why);
  const QRegularExpressionMatch m = QRegularExpression("takes (\\d+) bytes").match(why);
  return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Refused at one byte less than it counts with that figure as the
// reason, read at the figure.
void expectReadAtItsFigure(const QString& file, long long counted, const QSize& size) {
  QString why;
  EXPECT_TRUE(overlayPicture(file, counted - 1, why).isNull());
  EXPECT_EQ(why.toStdString(), QString("a picture of %1 x %2 pixels takes %3 bytes, more than the %4 bytes of memory "
                                       "it may take")
                                   .arg(size.width())
                                   .arg(size.height())
                                   .arg(counted)
                                   .arg(counted - 1)
                                   .toStdString());
  EXPECT_EQ(overlayPicture(file, counted, why).size(), size);
  EXPECT_EQ(why.toStdString(), "");
}

// A figure of /proc/self/status ("VmRSS:", "VmHWM:") in bytes.
long long statusBytes(const char* key) {
  long long kib = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (!std::strncmp(line, key, std::strlen(key))) kib = std::atoll(line + std::strlen(key));
    std::fclose(f);
  }
  return kib * 1024;
}

// What the overlay's reading of the picture with the budget held at its
// most, measured in a child process as the growth of its resident memory
// from the start of a second reading (freed memory given back first, the
// peak mark reset): "W x H" and that peak, else what stopped it and -1.
struct Peak {
  std::string read;
  long long bytes = -1;
};

Peak readingPeak(const QString& file, long long budget) {
  const isolated::Outcome o = isolated::run([&] {
    // Read once first, so that the code the reading runs is in memory
    // before it is measured.
    QString first;
    overlayPicture(file, budget, first);
    malloc_trim(0);
    FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (!reset || std::fputs("5", reset) < 0 || std::fclose(reset) != 0) return std::string("no peak mark");
    const long long start = statusBytes("VmRSS:");
    QString why;
    const QImage picture = overlayPicture(file, budget, why);
    const long long peak = statusBytes("VmHWM:") - start;
    if (picture.isNull() || start <= 0) return "refused: " + why.toStdString() + "\n-1";
    return std::to_string(picture.width()) + " x " + std::to_string(picture.height()) + "\n" + std::to_string(peak);
  });
  Peak p;
  if (!o.finished) {
    p.read = "ended: " + o.fault;
    return p;
  }
  const std::size_t cut = o.text.rfind('\n');
  p.read = o.text.substr(0, cut);
  p.bytes = std::atoll(o.text.c_str() + cut + 1);
  return p;
}

// Room for what the measure itself and the reader's small allocations
// take.
constexpr long long kRoom = kMiB;

// The overlay's picture read with the budget in a child process whose
// address space may grow by no more than the budget and room: "W x H", or
// why it was refused.  A reading that would take more fails there instead
// of taking the memory.
std::string readUnderLimit(const QString& file, long long budget, long long room = 0) {
  const isolated::Outcome o = isolated::run([&] {
#ifndef WQ_TEST_ASAN
    if (!wqtest::limitAddressSpace(budget + room)) return std::string("no limit set");
#endif
    QString why;
    const QImage picture = overlayPicture(file, budget, why);
    if (picture.isNull()) return why.toStdString();
    return std::to_string(picture.width()) + " x " + std::to_string(picture.height());
  });
  return o.finished ? o.text : "ended: " + o.fault;
}

std::string sizeText(const QSize& size) {
  return std::to_string(size.width()) + " x " + std::to_string(size.height());
}

// The codec's load with its refusal on the standard error stream.
SgiImage* loadSgi(const QString& path, long long budget, std::string& said) {
  testing::internal::CaptureStderr();
  SgiImage* image = sgi_load(path.toLocal8Bit().constData(), budget);
  said = testing::internal::GetCapturedStderr();
  return image;
}

std::string fillRefusal(const QString& path, int y, int z, int xsize) {
  return path.toStdString() + ": row " + std::to_string(y) + " of channel " + std::to_string(z) +
         " cannot be read or its runs do not fill its " + std::to_string(xsize) + " pixels\n";
}

quint32 crc32(const QByteArray& bytes) {
  quint32 c = 0xFFFFFFFFu;
  for (char b : bytes) {
    c ^= quint8(b);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void putBig(QByteArray& b, int at, quint32 v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = char(v >> (8 * (bytes - 1 - i)));
}
void putLittle(QByteArray& b, int at, quint32 v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = char(v >> (8 * i));
}

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes;
}

// A small picture of the format whose header is made to claim w x h pixels.
// A GIF of a w x h screen whose one frame, its first pixel, is all its
// codes give (Qt writes no GIF).
QByteArray gifScreen(int w, int h) {
  QByteArray b("GIF89a");
  const auto put16 = [&b](int v) {
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
  };
  put16(w);
  put16(h);
  b.append("\x80\x00\x00", 3);                  // two colours, background 0
  b.append("\x00\x00\x00\xFF\xFF\xFF", 6);     // black, white
  b.append(',');                                  // the frame at 0, 0 of 1 x 1
  put16(0);
  put16(0);
  put16(1);
  put16(1);
  b.append('\x00');
  b.append("\x02\x02\x44\x01\x00", 5);          // codes of 3 bits: clear, 0, end
  b.append(';');
  return b;
}

QByteArray claiming(const char* format, int w, int h) {
  if (!std::strcmp(format, "gif")) return gifScreen(w, h);
  QImage small(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < small.height(); ++y)
    for (int x = 0; x < small.width(); ++x) small.setPixel(x, y, qRgb(x * 3, y * 5, (x * y) & 0xFF));
  QByteArray b = encoded(small, format);
  if (!std::strcmp(format, "png")) {  // IHDR, and its checksum
    putBig(b, 16, quint32(w), 4);
    putBig(b, 20, quint32(h), 4);
    putBig(b, 29, crc32(b.mid(12, 17)), 4);
  } else if (!std::strcmp(format, "bmp")) {
    putLittle(b, 18, quint32(w), 4);
    putLittle(b, 22, quint32(h), 4);
  } else {  // JPEG: the frame header
    const int sof = b.indexOf("\xFF\xC0");
    EXPECT_GT(sof, 0);
    putBig(b, sof + 5, quint32(h), 2);
    putBig(b, sof + 7, quint32(w), 2);
  }
  return b;
}

}  // namespace

// The report's file: 65535 x 16384 pixels whose 16,384 table entries all
// name one row of 1,033 bytes, which fills 65,532 pixels.  The codec and the
// overlay refuse it before they allocate the picture (the budget given
// would refuse it too, later and for another reason).  So do rows that do
// not share: one short row of eight, in another channel.
TEST(PictureMemory, SgiRowsThatCannotFillThePictureAreRefusedFirst) {
  Scratch s;
  const QString path = s.path("claims.rgb");
  const QByteArray row = runs(65532, 'a');
  ASSERT_EQ(row.size(), 1033);
  ASSERT_TRUE(writeBytes(path, sharedRowFile(65535, 16384, 1, row)));
  std::string said;
  EXPECT_EQ(loadSgi(path, 64 * kMiB, said), nullptr);
  EXPECT_EQ(said, fillRefusal(path, 0, 0, 65535));
  QString why;
  EXPECT_TRUE(overlayPicture(path, 64 * kMiB, why).isNull());
  EXPECT_EQ(why.toStdString(), "its rows cannot fill its 65535 x 16384 pixels");

  // Three channels of eight rows, each stored apart; row 5 of channel 1 is
  // one pixel short, and the load of a rectangle that needs it is refused too.
  const int w = 3000, h = 8, z = 3;
  QByteArray file = sgifiles::header(1, 1, w, h, z);
  QList<QByteArray> stored;
  for (int c = 0; c < z; ++c)
    for (int y = 0; y < h; ++y) stored << runs(c == 1 && y == 5 ? w - 1 : w, char('a' + y));
  quint32 at = 512 + 8 * quint32(stored.size());
  for (const QByteArray& r : stored) {
    sgifiles::put32(file, at);
    at += quint32(r.size());
  }
  for (const QByteArray& r : stored) sgifiles::put32(file, quint32(r.size()));
  for (const QByteArray& r : stored) file += r;
  ASSERT_TRUE(writeBytes(path, file));
  EXPECT_EQ(loadSgi(path, 64 * kMiB, said), nullptr);
  EXPECT_EQ(said, fillRefusal(path, 5, 1, w));
  EXPECT_TRUE(overlayPicture(path, 64 * kMiB, why).isNull());
  EXPECT_EQ(why.toStdString(), "its rows cannot fill its 3000 x 8 pixels");
  SgiReader* r = sgi_open(path.toLocal8Bit().constData());
  ASSERT_NE(r, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sgi_load_rect(r, 0, 4, 10, 2, 64 * kMiB), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), fillRefusal(path, 5, 1, w));
  SgiImage* below = sgi_load_rect(r, 0, 0, w, 5, 64 * kMiB);  // rows 0 to 4 fill
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(below->data[std::size_t(4) * w * z + 1], 'e');
  sgi_free(below);
  sgi_close(r);

  // One byte more fills the report's row: such a picture is a picture.
  ASSERT_TRUE(writeBytes(path, sharedRowFile(65535, 64, 1, runs(65535, 'b'))));
  SgiImage* filled = loadSgi(path, 64 * kMiB, said);
  ASSERT_NE(filled, nullptr);
  EXPECT_EQ(said, "");
  EXPECT_EQ(filled->data[std::size_t(65535) * 64 - 1], 'b');
  sgi_free(filled);
}

// Pictures whose rows fill them but that take more than the budget: the
// codec counts a byte a sample (four channels take four), the overlay four
// bytes a pixel.  At the budget exactly they load.
TEST(PictureMemory, SgiPicturesBeyondTheBudgetAreRefused) {
  Scratch s;
  const QString path = s.path("wide.rgb");
  const int w = 65535, h = 64;
  for (const int z : {1, 4}) {
    SCOPED_TRACE(z);
    ASSERT_TRUE(writeBytes(path, sharedRowFile(w, h, z, runs(w, 'c'))));
    const long long samples = (long long)w * h * z;
    std::string said;
    EXPECT_EQ(loadSgi(path, samples - 1, said), nullptr);
    EXPECT_EQ(said, path.toStdString() + ": a picture of 65535 x 64 x " + std::to_string(z) + " samples takes " +
                        std::to_string(samples) + " bytes, more than the " + std::to_string(samples - 1) +
                        " bytes of memory it may take\n");
    SgiReader* r = sgi_open(path.toLocal8Bit().constData());
    ASSERT_NE(r, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sgi_load_rect(r, 0, 0, w, h, samples - 1), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("more than the"), std::string::npos);
    sgi_close(r);
    SgiImage* image = loadSgi(path, samples, said);
    EXPECT_NE(image, nullptr);
    sgi_free(image);

    // The picture at four bytes a pixel, and the reader's tables and
    // rows beside it.
    const long long shown = 4LL * w * h, counted = countedBytes(path);
    EXPECT_GE(counted, shown);
    EXPECT_LE(counted, shown + kMiB);
    expectReadAtItsFigure(path, counted, QSize(w, h));
  }
}

// PNG, JPEG and BMP headers made to claim pictures far beyond the file's
// bytes (at the deflate limit, one bit a block, the rows' bytes): refused
// for that, whatever the budget, before the reader allocates the picture.
TEST(PictureMemory, HeadersClaimingMoreThanTheFileCanFill) {
  Scratch s;
  const struct {
    const char* format;
    int w, h;
  } cases[] = {{"png", 3000, 3000}, {"png", 30000, 300}, {"jpg", 4000, 4000},
               {"bmp", 3000, 2000}, {"bmp", 2, 90000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.w) + " x " + std::to_string(c.h));
    const QString path = s.path(QString("claims.") + c.format);
    const QByteArray bytes = claiming(c.format, c.w, c.h);
    ASSERT_TRUE(writeBytes(path, bytes));
    QString why;
    EXPECT_TRUE(overlayPicture(path, LLONG_MAX, why).isNull());
    EXPECT_TRUE(why.startsWith(QString("its %1 bytes cannot fill a picture of %2 x %3 pixels (at least ")
                                   .arg(bytes.size())
                                   .arg(c.w)
                                   .arg(c.h)))
        << why.toStdString();
    BPW b;
    b.fileName = path;
    EXPECT_TRUE(b.jpegCopy(LLONG_MAX, &why).isEmpty());
    EXPECT_TRUE(why.contains("cannot fill")) << why.toStdString();
  }
  // The pictures as they were made read, a PNG named as a JPEG too.
  for (const char* format : {"png", "jpg", "bmp", "gif", "misnamed"}) {
    const bool misnamed = !std::strcmp(format, "misnamed");
    const QString path = s.path(QString("true.") + (misnamed ? "jpg" : format));
    ASSERT_TRUE(writeBytes(path, claiming(misnamed ? "png" : format, 64, 48)));
    QString why;
    EXPECT_EQ(overlayPicture(path, 64 * kMiB, why).size(), QSize(64, 48)) << format;
    EXPECT_EQ(why.toStdString(), "") << format;
  }
}

// Real pictures of 2048 x 2048 pixels (16 MiB shown) against budgets just
// below and at what they take (the picture at four bytes a pixel and the
// decoder's few rows and tables), in each format the overlay reads, the
// Imagine raster included; the JPEG copy is refused alike.
TEST(PictureMemory, PicturesBeyondTheBudgetAreRefused) {
  Scratch s;
  QImage big(2048, 2048, QImage::Format_RGB32);
  big.fill(qRgb(10, 200, 30));
  const long long shown = 4LL * big.width() * big.height();
  BPW raster;
  raster.name = "r";
  raster.dx = 0.001;
  raster.dy = -0.001;
  raster.px = raster.py = 2048;
  ASSERT_TRUE(raster.writeWorldFile(s.path("r.igw"), &big));
  QStringList files{raster.fileName};
  for (const char* format : {"png", "jpg", "bmp"}) {
    files << s.path(QString("big.") + format);
    ASSERT_TRUE(writeBytes(files.last(), encoded(big, format)));
  }
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    // The decoder's rows and tables, and the file's first MiB held twice
    // while the header is judged.
    const long long counted = countedBytes(file);
    EXPECT_GE(counted, shown);
    EXPECT_LE(counted, shown + 3 * kMiB);
    expectReadAtItsFigure(file, counted, big.size());
    QString why;
    BPW b;
    b.fileName = file;
    EXPECT_TRUE(b.jpegCopy(counted - 1, &why).isEmpty());
    EXPECT_TRUE(why.startsWith(QString("a picture of 2048 x 2048 pixels takes %1 bytes").arg(counted)))
        << why.toStdString();
  }
}

// A GIF's reader makes a picture of the whole screen, though it tells the
// size of a frame where the screen is wide: a screen beyond the budget is
// refused by its own size before the reader allocates it, and one within
// it reads whole, its background where its one frame of a pixel does not
// cover it.
TEST(PictureMemory, GifScreensAreJudgedWholeAgainstTheBudget) {
  Scratch s;
  const struct {
    int w, h;
  } cases[] = {{16000, 16000}, {65535, 4000}, {16385, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const QString path = s.path("screen.gif");
    ASSERT_TRUE(writeBytes(path, gifScreen(c.w, c.h)));
    QString why;
    EXPECT_TRUE(overlayPicture(path, 64 * kMiB, why).isNull());
    EXPECT_TRUE(why.startsWith(QString("a picture of %1 x %2 pixels takes ").arg(c.w).arg(c.h))) << why.toStdString();
  }
  const QString path = s.path("within.gif");
  ASSERT_TRUE(writeBytes(path, gifScreen(2048, 2048)));
  const long long counted = countedBytes(path);
  EXPECT_LE(counted, 2048LL * 2048 * 4 + kMiB);
  expectReadAtItsFigure(path, counted, QSize(2048, 2048));
}

namespace {

// A picture of pseudo-random colours (a fixed seed), saved where the
// outside tools take it.
QImage noise(int w, int h) {
  QImage picture(w, h, QImage::Format_RGB32);
  quint32 x = 12345;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      x = x * 1664525u + 1013904223u;
      picture.setPixel(c, r, qRgb(int(x >> 24), int((x >> 16) & 0xFF), int(((x >> 8) & 0xFF) / 2 + c % 128)));
    }
  return picture;
}

// The tool's run, which must succeed.
void run(const QString& program, const QStringList& args) {
  outside::Tool t;
  ASSERT_TRUE(outside::runTool(program, args, t)) << program.toStdString() << " is not installed";
  ASSERT_EQ(t.code, 0) << program.toStdString() << " " << args.join(' ').toStdString();
}

// The JPEG's frame made to claim w x h pixels.
QByteArray claimingJpeg(QByteArray b, int w, int h) {
  int sof = -1;
  for (const char m : {'\xC0', '\xC2'})
    if (sof < 0) sof = b.indexOf(QByteArray("\xFF") + m);
  EXPECT_GT(sof, 0);
  putBig(b, sof + 5, quint32(h), 2);
  putBig(b, sof + 7, quint32(w), 2);
  return b;
}

long long blocks(long long size, long long samples) { return (size + samples - 1) / samples; }
long long roundedUp(long long n, long long unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

// Progressive JPEGs, and sequential ones whose first scan holds fewer
// components than the frame, are decoded from coefficients libjpeg keeps
// for the whole picture: 128 bytes for each 8 x 8 block of each component
// at its sampling, beside the picture.  The reports' files (16 x 16
// pictures from ImageMagick at 1 x 1 sampling and from GDAL at its 2 x 2,
// their frames made to claim 23000 x 23000 and 20000 x 20000 pixels) under
// their budgets of 2.2 and 1.7 GB, and other sizes: refused, naming what
// the picture and its coefficients take, and not much more.  A sequential
// JPEG counts no coefficients.  Nothing is allocated.
TEST(PictureMemory, JpegsDecodedFromWholeCoefficientsCountThem) {
  Scratch s;
  ASSERT_TRUE(noise(16, 16).save(s.path("in.ppm"), "PPM"));
  run("convert", {s.path("in.ppm"), "-interlace", "Plane", "-sampling-factor", "1x1", s.path("magick.jpg")});
  run("gdal_translate", {"-q", "-of", "JPEG", "-co", "PROGRESSIVE=ON", s.path("in.ppm"), s.path("gdal.jpg")});
  run("convert", {s.path("in.ppm"), "-interlace", "Plane", "-sampling-factor", "2x1", s.path("wide.jpg")});
  run("convert", {s.path("in.ppm"), "-colorspace", "CMYK", "-interlace", "Plane", s.path("cmyk.jpg")});
  const QByteArray magick = wqtest::readBytes(s.path("magick.jpg")), gdal = wqtest::readBytes(s.path("gdal.jpg"));
  ASSERT_GT(magick.indexOf("\xFF\xC2"), 0);
  ASSERT_GT(gdal.indexOf("\xFF\xC2"), 0);
  // Qt's sequential JPEG (2 x 2 sampling), its first scan made to hold one
  // component of three.
  const QByteArray sequential = encoded(noise(16, 16), "jpg");
  const int sos = sequential.indexOf("\xFF\xDA");
  ASSERT_GT(sos, 0);
  ASSERT_EQ(sequential[sos + 4], '\x03');
  const QByteArray oneComponent = sequential.left(sos) + QByteArray("\xFF\xDA\x00\x08\x01", 5) +
                                  sequential.mid(sos + 5, 2) + QByteArray("\x00\x3F\x00", 3) +
                                  sequential.mid(sos + 2 + 12);

  // Coefficient bytes at 1 x 1 sampling, and at 2 x 2 for the first of three
  // components (its blocks padded to whole pairs).
  const auto fullSampling = [](long long w, long long h) { return 3 * blocks(w, 8) * blocks(h, 8) * 128; };
  const auto halfSampling = [](long long w, long long h) {
    return roundedUp(blocks(w, 8), 2) * roundedUp(blocks(h, 8), 2) * 128 + 2 * blocks(w, 16) * blocks(h, 16) * 128;
  };
  // 2 x 1 for the first of three, and four components at 1 x 1.
  const auto wideSampling = [](long long w, long long h) {
    return roundedUp(blocks(w, 8), 2) * blocks(h, 8) * 128 + 2 * blocks(w, 16) * blocks(h, 8) * 128;
  };
  const auto fourComponents = [](long long w, long long h) { return 4 * blocks(w, 8) * blocks(h, 8) * 128; };
  const QByteArray wide = wqtest::readBytes(s.path("wide.jpg")), cmyk = wqtest::readBytes(s.path("cmyk.jpg"));
  const struct {
    const char* what;
    QByteArray bytes;
    int w, h;
    long long coefficients;
    long long budget;
  } cases[] = {
      {"2 x 1, 7001 x 2999", wide, 7001, 2999, wideSampling(7001, 2999), 7001LL * 2999 * 4 + kMiB},
      {"CMYK, 3333 x 4444", cmyk, 3333, 4444, fourComponents(3333, 4444), 3333LL * 4444 * 4 + kMiB},
      {"ImageMagick, 23000 x 23000", magick, 23000, 23000, fullSampling(23000, 23000), 2200000000LL},
      {"GDAL, 20000 x 20000", gdal, 20000, 20000, halfSampling(20000, 20000), 1700000000LL},
      {"ImageMagick, 5001 x 3003", magick, 5001, 3003, fullSampling(5001, 3003), 5001LL * 3003 * 4 + kMiB},
      {"GDAL, 4097 x 3001", gdal, 4097, 3001, halfSampling(4097, 3001), 4097LL * 3001 * 4 + kMiB},
      {"one component first, 6000 x 4000", oneComponent, 6000, 4000, halfSampling(6000, 4000), 6000LL * 4000 * 4 + kMiB},
      {"sequential, 6000 x 4000", sequential, 6000, 4000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = s.path("claims.jpg");
    ASSERT_TRUE(writeBytes(path, claimingJpeg(c.bytes, c.w, c.h)));
    const long long picture = 4LL * c.w * c.h, counted = countedBytes(path);
    EXPECT_GE(counted, picture + c.coefficients);
    // A few rows a component and the decoder's tables besides.
    EXPECT_LE(counted, picture + c.coefficients + 2 * kMiB);
    if (c.budget == 0) continue;
    const std::string why = readUnderLimit(path, c.budget);
    const std::string expected = QString("a picture of %1 x %2 pixels takes %3 bytes, more than the %4 bytes")
                                     .arg(c.w)
                                     .arg(c.h)
                                     .arg(counted)
                                     .arg(c.budget)
                                     .toStdString();
    EXPECT_EQ(why.substr(0, expected.size()), expected) << why;
  }
}

// Real pictures of each format, read in a child process: the memory the
// reading holds at its most stays within what the overlay counts for it
// (with a little room).  What progressive colour JPEGs take beside the
// picture is real: their reading holds more than the picture.
TEST(PictureMemory, ReadingStaysWithinWhatItCounts) {
#ifdef WQ_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer's shadow and quarantine are held with the reading";
#endif
  Scratch s;
  const QSize size(2400, 1800);
  const QImage picture = noise(size.width(), size.height());
  ASSERT_TRUE(picture.save(s.path("in.ppm"), "PPM"));
  const QString in = s.path("in.ppm");
  run("convert", {in, "-interlace", "Plane", "-sampling-factor", "1x1", s.path("p11.jpg")});
  run("gdal_translate", {"-q", "-of", "JPEG", "-co", "PROGRESSIVE=ON", in, s.path("pgdal.jpg")});
  run("convert", {in, "-colorspace", "gray", "-interlace", "Plane", s.path("pgrey.jpg")});
  run("convert", {in, "-colorspace", "CMYK", "-interlace", "Plane", s.path("pcmyk.jpg")});
  run("convert", {in, "-interlace", "PNG", s.path("interlaced.png")});
  run("convert", {in, "-colors", "200", s.path("colours.gif")});
  run("convert", {in, "sgi:" + s.path("rle.rgb")});
  for (const char* format : {"jpg", "png", "bmp"})
    ASSERT_TRUE(writeBytes(s.path(QString("qt.") + format), encoded(picture, format)));
  const struct {
    const char* file;
    bool beyondThePicture;  // the picture's room alone cannot hold the reading
  } cases[] = {{"p11.jpg", true},   {"pgdal.jpg", true},       {"pcmyk.jpg", true},
               {"pgrey.jpg", false}, {"qt.jpg", false},         {"qt.png", false},
               {"qt.bmp", false},    {"interlaced.png", false}, {"colours.gif", false},
               {"rle.rgb", false}};
  const std::string read = sizeText(size);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString file = s.path(c.file);
    const long long counted = countedBytes(file);
    ASSERT_GT(counted, 0);
    const Peak peak = readingPeak(file, counted);
    EXPECT_EQ(peak.read, read);
    EXPECT_LE(peak.bytes, counted + kRoom) << "counted " << counted;
    if (c.beyondThePicture) {
      EXPECT_GT(peak.bytes, 4LL * size.width() * size.height() + kRoom);
    }
  }
}

namespace {

// The overlay's picture read with the budget in a child process (so that
// the test's own memory stays small), checked there: "ok", or what was
// wrong.  The child works in a folder removed before the reading, where
// no file can be made (not even by root).
std::string checkedInChild(const QString& file, long long budget, const QSize& size,
                           const std::function<std::string(const QImage&)>& check) {
  const QString gone = QFileInfo(file).absolutePath() + "/gone";
  const isolated::Outcome o = isolated::run([&] {
    if (!QDir().mkdir(gone) || !QDir::setCurrent(gone) || !QDir().rmdir(gone)) return std::string("no removed folder");
    QString why;
    const QImage picture = overlayPicture(file, budget, why);
    if (picture.isNull()) return "refused: " + why.toStdString();
    if (picture.size() != size) return "read " + sizeText(picture.size());
    return check(picture);
  });
  return o.finished ? o.text : "ended: " + o.fault;
}

// The entries of a folder whose names start with prefix.
QStringList entriesStartingWith(const QString& folder, const QString& prefix) {
  return QDir(folder).entryList({prefix + "*"}, QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

// GIF and BMP pictures just beyond the 2^28 pixels Qt's readers take are
// read through GDAL's readers, as GDAL reads them, where they fit the
// budget: a 16400 x 16400 GIF made by GDAL from a 64 x 64 grey picture
// (its pixels those of the picture it was made from), the same GIF
// interlaced (GDAL keeps its work file in a folder of its own, not in the
// working folder, which is removed, nor beside the picture), and a BMP of
// 16400 x 16400 indexed pixels (a sparse file, its first stored row red
// and its last blue: rows bottom-up, as the overlay gives them).  A BMP header
// alone is refused for what GDAL says, not for a size its header tells.
TEST(PictureMemory, GifAndBmpBeyondQtAreReadAsGdalReadsThem) {
  Scratch s;
  const int side = 16400;
  const QSize size(side, side);
  QImage source(64, 64, QImage::Format_Grayscale8);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) source.scanLine(y)[x] = uchar((x * 4 + y * 7) & 0xFF);
  ASSERT_TRUE(source.save(s.path("source.png"), "PNG"));
  run("gdal_translate", {"-q", "-of", "GIF", "-outsize", "16400", "16400", s.path("source.png"), s.path("big.gif")});
  run("gdal_translate", {"-q", "-of", "GIF", "-co", "INTERLACING=ON", "-outsize", "16400", "16400",
                         s.path("source.png"), s.path("interlaced.gif")});
  for (const QString& made : entriesStartingWith(s.dir.path(), "")) {
    if (made.endsWith(".aux.xml")) {
      ASSERT_TRUE(QFile::remove(s.path(made)));  // gdal_translate's own
    }
  }
  // GDAL's nearest pixel: at the middle of each source pixel's block.
  const auto sameAsSource = [&source](const QImage& picture) {
    for (int y = 0; y < 64; y += 3)
      for (int x = 0; x < 64; x += 5) {
        const int px = int((x + 0.5) * side / 64), py = int((y + 0.5) * side / 64);
        const int shown = qGray(picture.pixel(px, side - 1 - py)), made = source.constScanLine(y)[x];
        if (shown != made)
          return "pixel " + std::to_string(px) + ", " + std::to_string(py) + ": " + std::to_string(shown) +
                 ", not " + std::to_string(made);
      }
    return std::string("ok");
  };
  const QString working = QDir::currentPath();
  const QStringList leftBefore = entriesStartingWith(working, "biggif");
  for (const char* name : {"big.gif", "interlaced.gif"}) {
    SCOPED_TRACE(name);
    const QString file = s.path(name);
    const long long counted = countedBytes(file);
    EXPECT_GE(counted, 4LL * side * side);
    EXPECT_EQ(checkedInChild(file, counted, size, sameAsSource), "ok");
    QString why;
    EXPECT_TRUE(overlayPicture(file, counted - 1, why).isNull());
    EXPECT_TRUE(why.startsWith(QString("a picture of 16400 x 16400 pixels takes %1 bytes").arg(counted)))
        << why.toStdString();
  }
  EXPECT_EQ(entriesStartingWith(s.dir.path(), "biggif"), QStringList());
  EXPECT_EQ(entriesStartingWith(working, "biggif"), leftBefore);
  EXPECT_EQ(QDir(s.dir.path()).entryList({"*.aux.xml"}, QDir::Files), QStringList());

  // A BMP of 8-bit indices: header, a table of 256 colours, rows of 16400
  // bytes (a multiple of four) from the bottom up.
  QByteArray head("BM");
  const quint32 offset = 14 + 40 + 1024, rows = quint32(side) * side;
  const auto put = [&head](quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i) head.append(char(v >> (8 * i)));
  };
  put(offset + rows, 4);
  put(0, 4);
  put(offset, 4);
  for (const quint32 v : {40u, quint32(side), quint32(side)}) put(v, 4);
  put(1, 2);
  put(8, 2);
  for (const quint32 v : {0u, rows, 2835u, 2835u, 256u, 0u}) put(v, 4);
  for (int i = 0; i < 256; ++i) put(i == 1 ? 0x00FF0000u : i == 2 ? 0x000000FFu : 0x00000000u, 4);
  const QString bmp = s.path("big.bmp");
  ASSERT_TRUE(writeBytes(s.path("header.bmp"), head));
  {
    QFile f(bmp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(head), head.size());
    ASSERT_TRUE(f.write(QByteArray(side, '\x01')) == side && f.seek(offset + rows - side) &&
                f.write(QByteArray(side, '\x02')) == side);
  }
  const long long counted = countedBytes(bmp);
  EXPECT_GE(counted, 4LL * side * side);
  EXPECT_EQ(checkedInChild(bmp, counted, size,
                           [](const QImage& picture) {
                             const QRgb bottom = picture.pixel(7, 0), top = picture.pixel(side - 8, side - 1),
                                        between = picture.pixel(side / 2, side / 2);
                             return bottom == qRgb(255, 0, 0) && top == qRgb(0, 0, 255) && between == qRgb(0, 0, 0)
                                        ? std::string("ok")
                                        : std::string("rows not where they were written");
                           }),
            "ok");
  QString why;
  EXPECT_TRUE(overlayPicture(s.path("header.bmp"), LLONG_MAX, why).isNull());
  EXPECT_TRUE(why.startsWith("GDAL's BMP reader cannot open it")) << why.toStdString();
}

namespace {

// A GIF of a w x h screen whose frames (each fw x fh pixels of colour 0)
// are coded as LZW codes them: runs of one value take ever longer codes,
// so that a frame of 81 million pixels takes some 60 kB.
QByteArray gifOfRuns(int w, int h, int fw, int fh, int frames) {
  QByteArray codes;
  quint64 bits = 0;
  int held = 0, width = 9, next = 258;
  const auto code = [&](int c) {
    bits |= quint64(c) << held;
    for (held += width; held >= 8; held -= 8, bits >>= 8) codes.append(char(bits & 0xFF));
  };
  code(256);  // clear
  long long longest = 1;  // the longest run the table holds: code 256 + n for n from 2
  for (long long left = (long long)fw * fh; left > 0;) {
    const long long take = std::min(left, longest);
    code(take == 1 ? 0 : int(256 + take));
    left -= take;
    if (next > (1 << width) - 1 && width < 12) ++width;
    if (left == 0) break;
    if (next < 4096) {
      if (take == longest) ++longest;
      ++next;
    } else {
      code(256);
      width = 9;
      next = 258;
      longest = 1;
    }
  }
  code(257);  // end
  if (held > 0) codes.append(char(bits & 0xFF));
  QByteArray frame(",");
  const auto put16 = [](QByteArray& b, int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
  put16(frame, 0);
  put16(frame, 0);
  put16(frame, fw);
  put16(frame, fh);
  frame.append('\0').append('\x08');  // no local colours; codes from 8 bits
  for (int at = 0; at < codes.size(); at += 255) {
    const QByteArray block = codes.mid(at, 255);
    frame.append(char(block.size())).append(block);
  }
  frame.append('\0');
  QByteArray gif("GIF89a");
  put16(gif, w);
  put16(gif, h);
  gif.append("\xF7\x00\x00", 3);  // 256 colours
  for (int i = 0; i < 256; ++i) gif.append(char(i)).append(char(255 - i)).append(char(i / 2));
  for (int i = 0; i < frames; ++i) gif += frame;
  return gif.append(';');
}

}  // namespace

// A GIF beyond Qt's reader of many large frames, each a few kB of runs:
// read as its first frame alone, within the memory that frame takes (GDAL
// has a reader that would take every frame into memory, 1.6 GB here).
TEST(PictureMemory, GifsOfManyFramesTakeTheirFirst) {
  Scratch s;
  const QString path = s.path("frames.gif");
  ASSERT_TRUE(writeBytes(path, gifOfRuns(16400, 16400, 9000, 9000, 20)));
  const long long counted = countedBytes(path);
  EXPECT_GE(counted, 4LL * 9000 * 9000);
  EXPECT_LE(counted, 4LL * 9000 * 9000 + 4 * kMiB);
  EXPECT_EQ(readUnderLimit(path, counted, kRoom), "9000 x 9000");
  EXPECT_EQ(checkedInChild(path, counted, QSize(9000, 9000),
                           [](const QImage& picture) {
                             return picture.pixel(0, 0) == qRgb(0, 255, 0) &&
                                            picture.pixel(8999, 8999) == qRgb(0, 255, 0)
                                        ? std::string("ok")
                                        : std::string("not colour 0");
                           }),
            "ok");
}

// SGI pictures are judged by the budget, as every other format: a file of
// 20000 x 20000 pixels of three channels (1.2 billion samples, whose rows
// share one stored row) opens, gives its size to its world file's
// overlay, and is refused where it does not fit, for that reason.
TEST(PictureMemory, SgiPicturesAreJudgedByTheBudgetAlone) {
  Scratch s;
  const QString path = s.path("wide.rgb");
  ASSERT_TRUE(writeBytes(path, sharedRowFile(20000, 20000, 3, runs(20000, 'd'))));
  SgiReader* r = sgi_open(path.toLocal8Bit().constData());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sgi_xsize(r), 20000);
  EXPECT_EQ(sgi_ysize(r), 20000);
  sgi_close(r);
  std::string said;
  EXPECT_EQ(loadSgi(path, 64 * kMiB, said), nullptr);
  EXPECT_EQ(said, path.toStdString() + ": a picture of 20000 x 20000 x 3 samples takes 1200000000 bytes, more than " +
                      "the 67108864 bytes of memory it may take\n");
  QString why;
  EXPECT_TRUE(overlayPicture(path, 4LL * 20000 * 20000, why).isNull());
  EXPECT_TRUE(why.startsWith("a picture of 20000 x 20000 pixels takes ")) << why.toStdString();
  ASSERT_TRUE(writeBytes(s.path("wide.rbw"), "0.001\n0\n0\n-0.001\n10\n50\n"));
  BPW b;
  ASSERT_TRUE(b.readWorldFile(path));
  EXPECT_EQ(b.px, 20000);
  EXPECT_EQ(b.py, 20000);
  // A file the codec refuses: the overlay's reason is the codec's.
  ASSERT_TRUE(writeBytes(path, sgifiles::header(0, 2, 4, 4, 3) + QByteArray(96, 'x')));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(overlayPicture(path, 64 * kMiB, why).isNull());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(why.toStdString(),
            "not an SGI image that can be read: 2 bytes per channel: only samples of one byte (8 bits) are read");
}

// Pictures of 8-bit pixels are counted at the four bytes a pixel they take
// once shown: grey and indexed PNGs of 1024 x 1024 pixels (1 MiB as read)
// do not fit 2 MiB, and read with the four bytes a pixel they count.
TEST(PictureMemory, EightBitPicturesCountAsShown) {
  Scratch s;
  QImage grey(1024, 1024, QImage::Format_Grayscale8);
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) grey.scanLine(y)[x] = uchar((x ^ y) & 0xFF);
  const QImage indexed = noise(1024, 1024).convertToFormat(QImage::Format_Indexed8);
  const struct {
    const char* name;
    QImage picture;
    QImage::Format read;
  } cases[] = {{"grey.png", grey, QImage::Format_Grayscale8}, {"indexed.png", indexed, QImage::Format_Indexed8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = s.path(c.name);
    ASSERT_TRUE(c.picture.save(path, "PNG"));
    ASSERT_EQ(QImageReader(path).imageFormat(), c.read);
    QString why;
    EXPECT_TRUE(overlayPicture(path, 2 * kMiB, why).isNull());
    EXPECT_TRUE(why.startsWith("a picture of 1024 x 1024 pixels takes ")) << why.toStdString();
    const long long counted = countedBytes(path);
    EXPECT_GE(counted, 4 * kMiB);
    expectReadAtItsFigure(path, counted, QSize(1024, 1024));
  }
}

// PNG samples deflate packs at most 1032 to 1: a 4096 x 4096 RGBA PNG of
// one colour packed as tightly as zlib packs it reads, and cut to 40,000
// bytes it is refused for what its bytes cannot fill, before it is read.
TEST(PictureMemory, PngsAreBoundByTheDeflateLimit) {
  Scratch s;
  const int side = 4096;
  QByteArray rows;
  rows.reserve((1 + 4 * side) * side);
  for (int y = 0; y < side; ++y) rows.append('\0').append(QByteArray(4 * side, '\0'));  // filter 0, black, clear
  const QByteArray deflated = qCompress(rows, 9).mid(4);  // the zlib stream without Qt's length
  rows.clear();
  const auto chunk = [](const char* type, const QByteArray& data) {
    QByteArray c(4, '\0');
    putBig(c, 0, quint32(data.size()), 4);
    const QByteArray body = QByteArray(type) + data;
    QByteArray crc(4, '\0');
    putBig(crc, 0, crc32(body), 4);
    return c + body + crc;
  };
  QByteArray header(13, '\0');
  putBig(header, 0, side, 4);
  putBig(header, 4, side, 4);
  header[8] = 8;  // bits a sample
  header[9] = 6;  // RGBA
  const QByteArray png =
      QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", deflated) + chunk("IEND", {});
  const long long least = 4LL * side * side / 1032;
  // Within a few hundred bytes of the limit.
  ASSERT_GE(png.size(), least);
  ASSERT_LE(png.size(), least + 1000);
  const QString path = s.path("tight.png");
  ASSERT_TRUE(writeBytes(path, png));
  QString why;
  const QImage read = overlayPicture(path, 128 * kMiB, why);
  EXPECT_EQ(read.size(), QSize(side, side));
  EXPECT_EQ(why.toStdString(), "");
  ASSERT_TRUE(writeBytes(path, png.left(40000)));
  EXPECT_TRUE(overlayPicture(path, 128 * kMiB, why).isNull());
  EXPECT_EQ(why.toStdString(),
            QString("its 40000 bytes cannot fill a picture of 4096 x 4096 pixels (at least %1 bytes)").arg(least).toStdString());
}
