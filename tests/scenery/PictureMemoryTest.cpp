// Pictures held within bounded memory: an SGI file, or a PNG, JPEG or BMP
// header, that claims a picture beyond the memory it may take, or beyond
// what the file's bytes can fill, is refused with its reason before the
// picture is allocated.  The budgets are given, so that no case allocates
// much, with or without the guards.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QTemporaryDir>

#include <climits>
#include <cstring>
#include <string>

#include "scenery/BPW.h"
#include "scenery/SgiImage.h"
#include "tests/common/Files.h"
#include "tests/scenery/SgiFiles.h"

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

    const long long shown = 4LL * w * h;
    QString why;
    EXPECT_TRUE(overlayPicture(path, shown - 1, why).isNull());
    EXPECT_EQ(why.toStdString(), QString("a picture of 65535 x 64 pixels takes %1 bytes, more than the %2 bytes of "
                                         "memory it may take")
                                     .arg(shown)
                                     .arg(shown - 1)
                                     .toStdString());
    const QImage picture = overlayPicture(path, shown, why);
    EXPECT_EQ(picture.size(), QSize(w, h));
    EXPECT_EQ(why.toStdString(), "");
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
// below and at what they take, in each format the overlay reads, the
// Imagine raster included; the JPEG copy is refused alike.
TEST(PictureMemory, PicturesBeyondTheBudgetAreRefused) {
  Scratch s;
  QImage big(2048, 2048, QImage::Format_RGB32);
  big.fill(qRgb(10, 200, 30));
  const long long shown = 4LL * big.width() * big.height();
  const QString over = QString("a picture of 2048 x 2048 pixels takes %1 bytes, more than the %2 bytes of memory it may take")
                           .arg(shown)
                           .arg(shown - 1);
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
    QString why;
    EXPECT_TRUE(overlayPicture(file, shown - 1, why).isNull());
    EXPECT_EQ(why.toStdString(), over.toStdString());
    BPW b;
    b.fileName = file;
    EXPECT_TRUE(b.jpegCopy(shown - 1, &why).isEmpty());
    EXPECT_EQ(why.toStdString(), over.toStdString());
    EXPECT_EQ(overlayPicture(file, shown, why).size(), big.size());
    EXPECT_EQ(why.toStdString(), "");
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
  } cases[] = {{20000, 16000}, {65535, 4000}, {16385, 2048}};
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
  QString why;
  EXPECT_EQ(overlayPicture(path, 32 * kMiB, why).size(), QSize(2048, 2048));
  EXPECT_EQ(why.toStdString(), "");
}
