// SGI codec against ImageMagick: files ImageMagick writes (verbatim and
// run-length) read back sample for sample; files the codec writes read by
// ImageMagick; hand-made run-length rows; and headers the reader refuses.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scenery/SgiImage.h"
#include "tests/common/Files.h"
#include "tests/scenery/SgiFiles.h"
#include "tests/spline/OutsideTool.h"

using wqtest::readBytes;
using wqtest::writeBytes;
using sgifiles::header;
using sgifiles::put32;
using sgifiles::runLengthFile;

namespace {

// Samples of a w x h picture with c channels, top row first, interleaved:
// runs and noise, so that run-length files hold both packet kinds.
std::vector<unsigned char> pattern(int w, int h, int c) {
  // The count is computed as std::size_t(w) * h * c, so the product is taken in size_t rather than
  // int.
  std::vector<unsigned char> v(std::size_t(w) * h * c);
  // A fixed seed gives the same samples for the same sizes on every call. Expectations built from
  // pattern() therefore match what ImageMagick was given.
  unsigned seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        // The generator advances for every sample, including run samples. Only bits 16 to 23 of
        // the seed become a noise sample.
        seed = seed * 1103515245u + 12345u;
        // Columns fall into stretches of seven, and every third stretch (shifted by the row) is a
        // run. On row 0, columns 0..6 and 21..27 are runs and columns 7..20 are noise.
        const bool run = (x / 7 + y) % 3 == 0;
        // A run sample depends only on the channel and the row, so neighbouring pixels in a run
        // repeat. For example, channel 2 on row 5 gives 40 * 2 + 5 = 85.
        v[(std::size_t(y) * w + x) * c + k] = run ? static_cast<unsigned char>(40 * k + y) : (seed >> 16) & 0xFF;
      }
  return v;
}

// A netpbm file of the samples: P5 (1 channel), P6 (3) or P7 RGB_ALPHA (4).
QByteArray netpbm(int w, int h, int c, const std::vector<unsigned char>& samples) {
  QByteArray out;
  // Any count other than 1 or 3 takes the four-channel P7 form, so callers pass only 1, 3 or 4.
  if (c == 1)
    out = QByteArray("P5\n") + QByteArray::number(w) + ' ' + QByteArray::number(h) + "\n255\n";
  else if (c == 3)
    out = QByteArray("P6\n") + QByteArray::number(w) + ' ' + QByteArray::number(h) + "\n255\n";
  else
    out = "P7\nWIDTH " + QByteArray::number(w) + "\nHEIGHT " + QByteArray::number(h) +
          "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // Samples follow the header unchanged: top row first, channels interleaved.
  out.append(reinterpret_cast<const char*>(samples.data()), int(samples.size()));
  return out;
}

// The temporary folder and every file the test puts in it are removed when the Scratch object goes
// out of scope.
struct Scratch {
  QTemporaryDir dir;
  QString path(const QString& name) const { return dir.filePath(name); }
};

}  // namespace

// ImageMagick writes each case with its own sizes and compression, and the loaded result is
// compared with the pattern it started from. The cases include a 300-pixel row, which needs
// several packets of at most 127 pixels each, and a single 1 x 1 pixel.
TEST(SgiImage, ReadsWhatImageMagickWrites) {
  REQUIRE_TOOL("convert");
  Scratch s;
  struct Case {
    int w, h, c;
    const char* compress;
  } cases[] = {{37, 23, 3, "RLE"}, {37, 23, 3, "None"}, {300, 5, 4, "RLE"},
               {19, 7, 4, "None"},  {13, 11, 1, "RLE"}, {1, 1, 3, "RLE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1x%2x%3 %4").arg(c.w).arg(c.h).arg(c.c).arg(c.compress).toStdString());
    const std::vector<unsigned char> px = pattern(c.w, c.h, c.c);
    ASSERT_TRUE(writeBytes(s.path("in.pam"), netpbm(c.w, c.h, c.c, px)));
    outside::Tool t;
    // "-depth 8" keeps one byte per sample. The "sgi:" prefix chooses the format regardless of the
    // file's extension.
    ASSERT_TRUE(outside::runTool("convert", {s.path("in.pam"), "-depth", "8", "-compress", c.compress,
                                             "sgi:" + s.path("im.rgb")},
                                 t));
    ASSERT_EQ(t.code, 0);
    SgiImage* img = sgi_load(s.path("im.rgb").toLocal8Bit().constData());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->magic, kSgiMagicBigEndian);
    // The high byte of type holds the storage byte, as header() in the test helpers shows: 1 for
    // RLE and 0 for verbatim.
    EXPECT_EQ(img->type >> 8, std::strcmp(c.compress, "RLE") == 0 ? 1 : 0);
    ASSERT_EQ(img->xsize, c.w);
    ASSERT_EQ(img->ysize, c.h);
    ASSERT_EQ(img->zsize, c.c);
    // Stored rows run bottom to top.
    const std::size_t row = std::size_t(c.w) * c.c;
    for (int y = 0; y < c.h; ++y)
      ASSERT_EQ(0, std::memcmp(img->data + row * y, px.data() + row * (c.h - 1 - y), row)) << "row " << y;

    // A rectangle of the same file.
    if (c.w > 4 && c.h > 3) {
      SgiReader* r = sgi_open(s.path("im.rgb").toLocal8Bit().constData());
      ASSERT_NE(r, nullptr);
      // The rectangle starts at pixel 2 of row 1 and is w - 4 pixels wide and 2 rows high. Its
      // rows are packed at that width, while the full image's rows are offset by 2 * c bytes.
      SgiImage* part = sgi_load_rect(r, 2, 1, c.w - 4, 2);
      ASSERT_NE(part, nullptr);
      for (int y = 0; y < 2; ++y)
        EXPECT_EQ(0, std::memcmp(part->data + std::size_t(y) * (c.w - 4) * c.c,
                                 img->data + row * (1 + y) + 2 * c.c, std::size_t(c.w - 4) * c.c));
      sgi_free(part);
      sgi_close(r);
    }
    sgi_free(img);
  }
}

TEST(SgiImage, ImageMagickReadsWhatTheCodecWrites) {
  REQUIRE_TOOL("convert");
  Scratch s;
  for (int c : {1, 3, 4}) {
    SCOPED_TRACE(c);
    const int w = 29, h = 17;
    const std::vector<unsigned char> px = pattern(w, h, c);
    // Type 1 is verbatim storage with one byte per channel. The data pointer is filled in once the
    // rows are flipped.
    SgiImage img{kSgiMagicBigEndian, 1, 3, w, h, std::uint16_t(c), nullptr};
    std::vector<unsigned char> data(px.size());
    const std::size_t row = std::size_t(w) * c;
    // The rows are reversed into bottom-to-top order, the inverse of what the read test checks.
    for (int y = 0; y < h; ++y) std::memcpy(data.data() + row * y, px.data() + row * (h - 1 - y), row);
    img.data = data.data();
    const QString out = s.path("codec.rgb");
    ASSERT_EQ(sgi_write(out.toLocal8Bit().constData(), &img), 0);
    // A verbatim file is 512 header bytes plus one byte per sample. For c = 3 that is 29 * 17 * 3
    // + 512 = 1991 bytes.
    EXPECT_EQ(QFileInfo(out).size(), 512 + qint64(px.size()));

    outside::Tool t;
    // The raw map matches the channel count, so ImageMagick's standard output is interleaved, top
    // row first, and can be compared byte for byte with pattern().
    const char* map = c == 1 ? "gray:" : c == 3 ? "rgb:" : "rgba:";
    ASSERT_TRUE(outside::runTool("convert", {"sgi:" + out, "-depth", "8", map + QString("-")}, t));
    ASSERT_EQ(t.code, 0);
    ASSERT_EQ(t.out.size(), int(px.size()));
    EXPECT_EQ(0, std::memcmp(t.out.constData(), px.data(), px.size()));
    // %z reports the depth, expected here to be 8 bits.
    ASSERT_TRUE(outside::runTool("identify", {"-format", "%w %h %z", "sgi:" + out}, t));
    EXPECT_EQ(t.out.trimmed(), QByteArray("29 17 8"));
  }
}

TEST(SgiImage, WrittenLayoutAndLittleEndianRoundTrip) {
  Scratch s;
  unsigned char pix[] = {1, 2, 3, 4, 5, 6};  // two pixels, RGB
  SgiImage img{kSgiMagicBigEndian, 1, 3, 2, 1, 3, pix};
  ASSERT_EQ(sgi_write(s.path("a.rgb").toLocal8Bit().constData(), &img), 0);
  const QByteArray f = readBytes(s.path("a.rgb"));
  // 512 header bytes plus the six samples.
  ASSERT_EQ(f.size(), 518);
  EXPECT_EQ(f.left(12), QByteArray("\x01\xDA\x00\x01\x00\x03\x00\x02\x00\x01\x00\x03", 12));
  EXPECT_EQ(f.mid(16, 4), QByteArray("\x00\x00\x00\xFF", 4));
  // Samples are stored one plane per channel. The red values of both pixels (1, 4) come first,
  // then green (2, 5), then blue (3, 6).
  EXPECT_EQ(f.mid(512), QByteArray("\x01\x04\x02\x05\x03\x06", 6));  // planar

  // Another magic writes every field little-endian and reads back the same.
  img.magic = kSgiMagic;
  ASSERT_EQ(sgi_write(s.path("b.rgb").toLocal8Bit().constData(), &img), 0);
  // Bytes 6 and 7 hold xsize, as in header(). In little-endian order the low byte 2 comes first.
  EXPECT_EQ(readBytes(s.path("b.rgb")).mid(6, 2), QByteArray("\x02\x00", 2));
  SgiImage* back = sgi_load(s.path("b.rgb").toLocal8Bit().constData());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->magic, kSgiMagic);
  EXPECT_EQ(back->xsize, 2);
  // Reading the file back interleaves the planes again, giving pix's original order.
  EXPECT_EQ(0, std::memcmp(back->data, pix, 6));
  sgi_free(back);
}

TEST(SgiImage, RunLengthRows) {
  Scratch s;
  const QString path = s.path("r.rgb");
  // Row 0: a b c d d.  Row 1: packets that would give 8 bytes for xsize 5.
  // Row 2: a run of the whole row without an ending zero.
  const QList<QByteArray> rows = {QByteArray("\x83" "abc" "\x02" "d" "\x00", 7),
                                  QByteArray("\x04" "x" "\x84" "1234", 7), QByteArray("\x05" "z", 2)};
  for (bool big : {true, false}) {
    SCOPED_TRACE(big);
    ASSERT_TRUE(writeBytes(path, runLengthFile(5, rows, big)));
    SgiImage* img = sgi_load(path.toLocal8Bit().constData());
    ASSERT_NE(img, nullptr);
    // Three rows of width 5 give 15 samples, in stored order. Row 1 keeps only its first five
    // samples, and row 2 stops once five pixels are filled.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(img->data), 15), QByteArray("abcddxxxx1zzzzz", 15));
    sgi_free(img);

    SgiReader* r = sgi_open(path.toLocal8Bit().constData());
    ASSERT_NE(r, nullptr);
    unsigned char part[2];
    // The arguments are row, channel, first pixel and count, so row 0 from pixel 2 for two pixels
    // gives "cd".
    ASSERT_EQ(sgi_read_row_part(r, part, 0, 0, 2, 2), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(part), 2), QByteArray("cd"));
    // 4 + 2 runs past the 5 pixels of a row.
    EXPECT_EQ(sgi_read_row_part(r, part, 0, 0, 4, 2), -1);  // beyond the row
    // Only rows 0 to 2 exist.
    EXPECT_EQ(sgi_read_row_part(r, part, 3, 0, 0, 1), -1);  // beyond the rows
    testing::internal::CaptureStderr();
    // A rectangle 6 pixels wide is wider than xsize 5. It is refused without any message on
    // stderr.
    EXPECT_EQ(sgi_load_rect(r, 0, 0, 6, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    sgi_close(r);
  }
}

TEST(SgiImage, DamagedRunTables) {
  // A run-length file of ImageMagick's with one row damaged: rows whose
  // runs do not fill the row are refused; the rows around it still read.
  REQUIRE_TOOL("convert");
  Scratch s;
  const int w = 40, h = 6, c = 3;
  const std::vector<unsigned char> px = pattern(w, h, c);
  ASSERT_TRUE(writeBytes(s.path("in.pam"), netpbm(w, h, c, px)));
  outside::Tool t;
  ASSERT_TRUE(outside::runTool("convert", {s.path("in.pam"), "-depth", "8", "-compress", "RLE", "sgi:" + s.path("im.rgb")}, t));
  ASSERT_EQ(t.code, 0);
  const QByteArray good = readBytes(s.path("im.rgb"));
  // Table entries run channel by channel, with rows in order inside each channel. Row 2 of channel
  // 1 with h = 6 is entry 8 of the 18, and the length table begins after the 18 start entries.
  const int y = 2, z = 1, index = y + z * h, rows = h * c;
  // ImageMagick writes big-endian tables, so entries are read big-endian.
  auto entry = [&](const QByteArray& f, int at) { return qFromBigEndian<quint32>(f.constData() + at); };
  const quint32 start = entry(good, 512 + 4 * index), length = entry(good, 512 + 4 * (rows + index));
  // At least 3 bytes are needed so that length - 2 stays positive and still cuts the row short.
  ASSERT_GE(length, 3u);
  auto withLength = [&](quint32 n) {
    QByteArray table;
    put32(table, n);
    // Each case is a copy of the good file with only this row's length entry replaced.
    return QByteArray(good).replace(512 + 4 * (rows + index), 4, table);
  };
  // A zero count at the row's start: the row ends before its first pixel.
  QByteArray endsAtOnce = good;
  // The first byte of the row's data is a count byte, and here it is set to zero.
  endsAtOnce[int(start)] = '\0';

  const struct {
    const char* what;
    QByteArray bytes;
    bool imageMagickRefuses;
  } cases[] = {
      {"length of the count byte only", withLength(1), true},
      {"length 0", withLength(0), true},
      {"length cutting the last packet", withLength(length - 2), true},
      {"zero count first", endsAtOnce, false},
  };
  for (const auto& d : cases) {
    SCOPED_TRACE(d.what);
    const QString path = s.path("damaged.rgb");
    ASSERT_TRUE(writeBytes(path, d.bytes));
    // The process is run directly here so that its exit code and error output can be checked
    // against the case.
    QProcess convert;
    convert.start("convert", {"sgi:" + path, "-depth", "8", "rgb:-"});
    ASSERT_TRUE(convert.waitForFinished(60000));
    const QByteArray message = convert.readAllStandardError();
    EXPECT_EQ(convert.exitCode() != 0, d.imageMagickRefuses) << message.constData();
    if (d.imageMagickRefuses) {
      EXPECT_TRUE(message.contains("improper image header")) << message.constData();
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(sgi_load(path.toLocal8Bit().constData()), nullptr);
    // The message counts the row and channel as y and z do, and gives the width of 40 pixels.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              path.toStdString() + ": row 2 of channel 1 cannot be read or its runs do not fill its 40 pixels\n");
    SgiReader* r = sgi_open(path.toLocal8Bit().constData());
    ASSERT_NE(r, nullptr);
    std::vector<unsigned char> row(w);
    // The damaged row is refused by whole-row reads, partial reads and rectangles alike.
    EXPECT_EQ(sgi_read_row(r, row.data(), y, z), -1);
    EXPECT_EQ(sgi_read_row_part(r, row.data(), y, z, 0, 2), -1);
    EXPECT_EQ(sgi_load_rect(r, 0, y, w, 1), nullptr);
    ASSERT_EQ(sgi_read_row(r, row.data(), y + 1, z), 0);
    // Data row y + 1 is pattern row h - 2 - y, which is row 2 for h = 6 and y = 2. Channel z is
    // picked from the interleaved samples.
    for (int x = 0; x < w; ++x) ASSERT_EQ(row[x], px[(std::size_t(h - 2 - y) * w + x) * c + z]) << x;
    // Rows 0 and 1 stop before the damaged row 2, so this rectangle still loads.
    SgiImage* other = sgi_load_rect(r, 0, 0, w, y);
    EXPECT_NE(other, nullptr);
    sgi_free(other);
    sgi_close(r);
  }
}

TEST(SgiImage, RefusesBadHeaders) {
  Scratch s;
  const QString path = s.path("bad.rgb");
  // Fills the header with 0x7f samples. A 2 x 2 picture with one channel takes 4 of them.
  auto verbatim = [](QByteArray h, int samples) { return h + QByteArray(samples, '\x7f'); };
  QByteArray badMagic = verbatim(header(0, 1, 2, 2, 1), 4);
  badMagic[0] = 'P';
  QByteArray outside = runLengthFile(4, {QByteArray("\x04" "a", 2)});
  // Byte 512 + 3 is the low byte of the first start entry. Changing 520 (0x208) to 0x240 gives
  // 576, beyond the 522-byte file.
  outside[512 + 3] = char(0x40);  // row start far beyond the file
  QByteArray longRow = runLengthFile(4, {QByteArray("\x04" "a", 2)});
  // The low byte of the first length entry goes from 2 to 0x30. The row then claims bytes 520 to
  // 568 of a 522-byte file.
  longRow[512 + 7] = char(0x30);  // row length beyond the file
  // Four rows of one channel need 32 table bytes, but only 20 follow the header.
  QByteArray shortTable = header(1, 1, 4, 4, 1) + QByteArray(20, '\0');

  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"empty", QByteArray()},
      {"short header", header(0, 1, 2, 2, 1).left(100)},
      {"bad magic", badMagic},
      {"storage 2", verbatim(header(2, 1, 2, 2, 1), 4)},
      {"two bytes per channel", verbatim(header(0, 2, 2, 2, 1), 8)},
      {"five channels", verbatim(header(0, 1, 2, 2, 5), 20)},
      {"zero width", verbatim(header(0, 1, 0, 2, 1), 4)},
      {"zero channels", verbatim(header(0, 1, 2, 2, 0), 4)},
      {"truncated samples", verbatim(header(0, 1, 20, 20, 3), 1199)},
      {"table beyond file", shortTable},
      {"row start beyond file", outside},
      {"row length beyond file", longRow},
  };
  // Each refusal gives its reason, after the path, once for each call.
  const std::string prefix = path.toStdString() + ": ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeBytes(path, c.bytes));
    testing::internal::CaptureStderr();
    EXPECT_EQ(sgi_open(path.toLocal8Bit().constData()), nullptr);
    const std::string reason = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests that the message starts with the path and ": ".
    EXPECT_EQ(reason.rfind(prefix, 0), 0u) << reason;
    EXPECT_GT(reason.size(), prefix.size() + 10) << reason;
    // Exactly one line is written for each refused call.
    EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sgi_load(path.toLocal8Bit().constData()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), reason);
    // The caller that asks is given the same reason, without the path.
    std::string given;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sgi_open(path.toLocal8Bit().constData(), &given), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), reason);
    // The returned reason is exactly the printed line without the path prefix and the newline.
    EXPECT_EQ(prefix + given + "\n", reason);
  }
  // 16-bit samples, as ImageMagick writes them at depth 16.
  if (!QStandardPaths::findExecutable("convert").isEmpty()) {
    ASSERT_TRUE(writeBytes(s.path("in.pam"), netpbm(5, 4, 3, pattern(5, 4, 3))));
    outside::Tool t;
    // At "-depth 16" ImageMagick stores two bytes per channel, which the reader refuses.
    ASSERT_TRUE(outside::runTool("convert", {s.path("in.pam"), "-depth", "16", "sgi:" + path}, t));
    ASSERT_EQ(t.code, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sgi_load(path.toLocal8Bit().constData()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix + "2 bytes per channel: only samples of one byte (8 bits) are read\n");
  }
  // The largest exact verbatim file is accepted.
  ASSERT_TRUE(writeBytes(path, verbatim(header(0, 1, 20, 20, 3), 1200)));
  // 20 * 20 * 3 = 1200 samples fill the file exactly. The "truncated samples" case above gives one
  // fewer and is refused.
  SgiImage* ok = sgi_load(path.toLocal8Bit().constData());
  EXPECT_NE(ok, nullptr);
  sgi_free(ok);
}

TEST(SgiImage, RowsSharingOneStoredRow) {
  // 2000 x 2000 pixels from one stored row of 33 bytes: sixteen runs of
  // 127 pixels and fewer, values 0, 16, 32, ...
  REQUIRE_TOOL("convert");
  Scratch s;
  const int side = 2000;
  QByteArray row;
  // 2000 = 15 * 127 + 95, so there are 16 runs with values 0 to 240. That gives 2 * 16 + 1 = 33
  // bytes.
  for (int left = side, k = 0; left > 0; left -= 127, ++k) row.append(char(std::min(left, 127))).append(char(16 * k));
  row.append('\0');
  ASSERT_EQ(row.size(), 33);
  QByteArray file = header(1, 1, side, side, 1);
  // All 2000 start entries point at 512 + 8 * 2000 = 16512, directly after the two tables.
  for (int i = 0; i < side; ++i) put32(file, 512 + 8 * side);
  for (int i = 0; i < side; ++i) put32(file, row.size());
  file.append(row);
  const QString path = s.path("shared.rgb");
  ASSERT_TRUE(writeBytes(path, file));

  SgiImage* img = sgi_load(path.toLocal8Bit().constData());
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->xsize, side);
  ASSERT_EQ(img->ysize, side);
  outside::Tool t;
  ASSERT_TRUE(outside::runTool("identify", {"-format", "%w %h", "sgi:" + path}, t));
  EXPECT_EQ(t.out.trimmed(), QByteArray("2000 2000"));
  ASSERT_TRUE(outside::runTool("convert", {"sgi:" + path, "-depth", "8", "gray:-"}, t));
  ASSERT_EQ(t.code, 0);
  ASSERT_EQ(t.out.size(), side * side);
  // Every row is identical, so the bottom-to-top order of img->data does not affect this
  // comparison.
  EXPECT_EQ(0, std::memcmp(t.out.constData(), img->data, std::size_t(side) * side));
  // Pixel 126 is the last of the first run. Pixel 127 starts the second run, and the final pixel
  // falls in run 15, whose value is 240.
  EXPECT_EQ(img->data[126], 0);
  EXPECT_EQ(img->data[127], 16);
  EXPECT_EQ(img->data[std::size_t(side) * side - 1], 16 * 15);
  sgi_free(img);
}

TEST(SgiImage, OpenAndWriteFailures) {
  Scratch s;
  // The folder "none" does not exist, so both opening and writing fail.
  const QByteArray missing = s.path("none/a.rgb").toLocal8Bit();
  testing::internal::CaptureStderr();
  EXPECT_EQ(sgi_open(missing.constData()), nullptr);
  const std::string openMsg = testing::internal::GetCapturedStderr();
  EXPECT_EQ(openMsg.rfind(missing.constData() + std::string(": "), 0), 0u) << openMsg;

  unsigned char pix[3] = {1, 2, 3};
  SgiImage img{kSgiMagicBigEndian, 1, 3, 1, 1, 3, pix};
  testing::internal::CaptureStderr();
  EXPECT_EQ(sgi_write(missing.constData(), &img), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open file " + missing.toStdString() + "\n");

  // Never replaces what is not a regular file.
  ASSERT_TRUE(QDir(s.dir.path()).mkdir("folder.rgb"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(sgi_write(s.path("folder.rgb").toLocal8Bit().constData(), &img), -1);
  testing::internal::GetCapturedStderr();
  // The refused write leaves the folder named folder.rgb in place as a folder.
  EXPECT_TRUE(QFileInfo(s.path("folder.rgb")).isDir());

  // Only one byte per channel is written: other sample sizes are refused
  // and leave no file; a run-length picture as loaded is written verbatim.
  const struct {
    std::uint16_t type;
    int result;
  } types[] = {{0x0002, -1}, {0x0102, -1}, {0x0000, -1}, {0x0004, -1}, {0x0101, 0}, {0x0001, 0}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.type);
    img.type = t.type;
    const QString out = s.path("typed.rgb");
    // The file is removed first so that the existence check reflects only this write.
    QFile::remove(out);
    EXPECT_EQ(sgi_write(out.toLocal8Bit().constData(), &img), t.result);
    EXPECT_EQ(QFile::exists(out), t.result == 0);
  }
}
