/*
 * Checks the degree-minute-second text helpers and how GeoPoint reads positions from text and
 * reads or writes GPS tags in JPEG files. The text tests are tables: formatDms and parseDms in
 * each direction and as a round trip, parseText on hemisphere letters and plain numbers, and
 * toText with setFromText. The Photo fixture makes small JPEGs with ImageMagick's convert and sets
 * EXIF tags through exiv2 -M commands. GeoPoint then reads or writes the GPS tags, and exiv2 and
 * compare inspect the result. Photo tests are skipped when exiv2, convert or compare cannot be
 * found, and each one works in its own temporary directory.
 */
#include "geomath/GeoPoint.h"
#include "geomath/GeoPointText.h"
#include "tests/common/Files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>

#include <sys/stat.h>

namespace {

// U+00B0, the degree sign. T puts it in place of "@", and the component test passes it as the unit
// mark for degrees.
const QString kDeg(QChar(0x00B0));

// Texts are written with "@" for the degree sign.
QString T(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('@'), kDeg); }

// Decimal degrees from degrees, minutes and seconds, all added with the same sign. For example,
// dms(55, 45, 21.5) = 55 + 0.75 + 0.0059722… ≈ 55.7559722. Negative positions in the tables negate
// the whole result.
double dms(double d, double m, double s) { return d + m / 60 + s / 3600; }

// Each row pairs a decimal angle with the exact text expected, so the formatting must be stable
// down to the digits. 55.75 gives 45 minutes with a written zero second, and the seconds carry no
// trailing zeros.
TEST(GeoPointText, FormatDms) {
  struct Case {
    double degrees;
    const char* text;
  };
  const Case cases[] = {
      {55.75, "55@45'0\""},
      {dms(55, 45, 21.5), "55@45'21.5\""},
      // A negative angle is its magnitude with a minus, not -13 degrees 30 minutes.
      {-12.5, "-12@30'0\""},
      // The binary fraction of 37.6 leaves 5e-12 seconds, no exponent text.
      {37.6, "37@36'0\""},
      // Seconds that round to 60 at six digits stay 60: no carry.
      {10.99999999, "10@59'60\""},
  };
  // Streaming the degrees names the failing row in gtest's message.
  for (const Case& c : cases) EXPECT_EQ(formatDms(c.degrees), T(c.text)) << c.degrees;
}

// Parsing is lenient. Numbers are taken in order as degrees, minutes and seconds, and a missing
// field counts as zero. A text without digits gives 0, and so does one with more than three
// numbers. A leading minus applies to the whole value even when the degree field is zero, so "
// -0@30'0\"" gives -0.5.
TEST(GeoPointText, ParseDms) {
  struct Case {
    const char* text;
    double degrees;
  };
  const Case cases[] = {
      {"55@45'0\"", 55.75},
      {"55@45'21.5\"", dms(55, 45, 21.5)},
      {"55@45'21\"", dms(55, 45, 21)},
      {"55@45'", 55.75},
      {"55", 55},
      {"55.5", 55 + 5.0 / 60},  // a decimal point is a separator
      {"no digits", 0},
      {"1 2 3 4 5", 0},
      {"-12@30'0\"", -12.5},
      {" -0@30'0\"", -0.5},
  };
  for (const Case& c : cases) EXPECT_NEAR(parseDms(T(c.text)), c.degrees, 1e-12) << c.text;
  // The round trip is held only to 1e-6 degrees because formatDms rounds the seconds. -0.0001234
  // has a zero degree field, so its minus must survive formatting on its own for the value to come
  // back negative.
  for (double x : {0.0, 1.5, -1.5, 37.6, -37.6, 179.999, -0.0001234, dms(12, 34, 56.789)})
    EXPECT_NEAR(parseDms(formatDms(x)), x, 1e-6) << x;
}

// The result is the number just before the given unit mark. In 55°45'21" the minute mark yields 45
// and the degree sign yields 55. Fractional seconds come back whole, as in 21.5, and a mark that
// is not in the text yields 0.
TEST(GeoPointText, ParseDmsComponent) {
  EXPECT_EQ(parseDmsComponent(T("55@45'21\""), QStringLiteral("'")), 45);
  EXPECT_EQ(parseDmsComponent(T("55@45'21\""), kDeg), 55);
  EXPECT_EQ(parseDmsComponent(T("55@45'21.5\""), QStringLiteral("\"")), 21.5);
  EXPECT_EQ(parseDmsComponent(T("55@45'21\""), QStringLiteral("x")), 0);
}

// Hemisphere letters decide which number is the latitude and what its sign is, with S and W
// negative, so "37.6W 55.75N" gives lon -37.6 and lat 55.75. Two plain numbers are read as
// longitude and then latitude, and a third number is the altitude. A lone latitude leaves
// lonLatValid false, yet the latitude is still stored.
TEST(GeoPointText, ParseText) {
  struct Case {
    const char* text;
    bool valid;
    double lon, lat;
    bool altValid;
    double alt;
  };
  const Case cases[] = {
      {"55@45'21\"N 37@37'E", true, dms(37, 37, 0), dms(55, 45, 21), false, 0},
      {"55@45'21\"N 37@37'E 150", true, dms(37, 37, 0), dms(55, 45, 21), true, 150},
      {"37.6W 55.75N", true, -37.6, 55.75, false, 0},
      {"55.75S 37.6W 210.5", true, -37.6, -55.75, true, 210.5},
      {"37.6 55.75", true, 37.6, 55.75, false, 0},
      {"37.6 55.75 12", true, 37.6, 55.75, true, 12},
      // The sign comes from the letter of the match, not from later words.
      {"55.75N 37.6E Sheremetyevo, West Side", true, 37.6, 55.75, false, 0},
      {"37.6E 55.75N Station S", true, 37.6, 55.75, false, 0},
      // One hemisphere letter and one plain number: each number is used once,
      // the plain one for the coordinate without a letter.
      {"55.75N 37.6", true, 37.6, 55.75, false, 0},
      {"37.6E 55.75", true, 37.6, 55.75, false, 0},
      {"55.75N 37.6 150", true, 37.6, 55.75, true, 150},
      {"37.6W 55.75 20", true, -37.6, 55.75, true, 20},
      {"37.6 55.75N 150", true, 37.6, 55.75, true, 150},
      {"55@45'N 37.6", true, 37.6, 55.75, false, 0},
      {"55.75N", false, 0, 55.75, false, 0},
  };
  for (const Case& c : cases) {
    // A fresh point for each row, so nothing carries over from the previous text.
    GeoPoint p;
    p.parseText(T(c.text));
    EXPECT_EQ(p.lonLatValid, c.valid) << c.text;
    EXPECT_NEAR(p.Longitude, c.lon, 1e-12) << c.text;
    EXPECT_NEAR(p.Latitude, c.lat, 1e-12) << c.text;
    EXPECT_EQ(p.altValid, c.altValid) << c.text;
    // The altitude is compared only when a row expects one, because the other rows set nothing to
    // compare.
    if (c.altValid) {
      EXPECT_EQ(p.Altitude, c.alt) << c.text;
    }
  }

  // A text with no numbers clears both flags but leaves the earlier 1 and 2 in Longitude and
  // Latitude.
  GeoPoint p(1, 2, 3);
  p.parseText(QStringLiteral("nothing here"));
  EXPECT_FALSE(p.lonLatValid);
  EXPECT_FALSE(p.altValid);
  EXPECT_EQ(p.Longitude, 1);
  EXPECT_EQ(p.Latitude, 2);
}

// toText writes each coordinate as its magnitude, with seconds to four decimals and a hemisphere
// letter in place of a sign. Here -37.6 becomes 37°36'0.0000"W, and setFromText reads such texts
// back.
TEST(GeoPointText, CoordinateTexts) {
  GeoPoint p(-37.6, 55.75, 7);
  p.altValid = false;
  QString lon, lat;
  p.toText(lon, lat);
  EXPECT_EQ(lon, T("37@36'0.0000\"W"));
  EXPECT_EQ(lat, T("55@45'0.0000\"N"));

  GeoPoint q;
  q.setFromText(lon, lat);
  EXPECT_NEAR(q.Longitude, -37.6, 1e-9);
  EXPECT_NEAR(q.Latitude, 55.75, 1e-9);
  EXPECT_FALSE(q.lonLatValid);  // the flags are the caller's
  // Each text is read on its own. The longitude text carries S, which is no east or west letter,
  // and that does not stop 1@30'N from giving a latitude of 1.5.
  q.setFromText(T("12@30'S"), T("1@30'N"));
  EXPECT_TRUE(std::isinf(q.Longitude));  // no east or west
  EXPECT_NEAR(q.Latitude, 1.5, 1e-12);
}

// ------------------------------------------------------------ photos

QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// Runs a tool; false when it does not finish with exit code 0.
bool run(const QString& program, const QStringList& args, QString* output = nullptr) {
  // Waits at most 60 s. A timeout, an abnormal exit or a nonzero exit code all return false before
  // the output is read, so on failure the caller's string is left as it was.
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return false;
  if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
  return true;
}

// The standard output of a tool, empty when it failed.
QString output(const QString& program, const QStringList& args) {
  QString out;
  // The result of run is not checked here. On failure out stays empty, which gpsValues splits into
  // no lines and gpsValue turns into an empty string.
  run(program, args, &out);
  return out;
}

using wqtest::readBytes;
using wqtest::writeBytes;

// Fixture for tests that need real JPEG files. Each test gets its own QTemporaryDir, which is
// removed together with the fixture.
class Photo : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, so the tests below do not check for
    // the tools themselves.
    if (tool("exiv2").isEmpty() || tool("convert").isEmpty() || tool("compare").isEmpty())
      GTEST_SKIP() << "exiv2 or ImageMagick not installed";
    ASSERT_TRUE(dir.isValid());
  }

  // A small JPEG with the EXIF of a camera: make, model, times and exposure,
  // plus what the exiv2 "set" commands add.
  QString photo(const QString& name, const QStringList& sets = {}) {
    // Returns an empty string when convert or exiv2 fails, and every caller asserts against that.
    // The camera tags are passed first and the caller's sets after them, each as its own -M
    // argument to one exiv2 run.
    const QString path = dir.filePath(name);
    // A 64x48 gradient gives the file real pixel data, which the compare check later relies on.
    if (!run(tool("convert"), {QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("gradient:red-blue"),
                               QStringLiteral("-quality"), QStringLiteral("90"), path}))
      return QString();
    QStringList args;
    for (const char* set : {"set Exif.Image.Make WQCam", "set Exif.Image.Model X-100",
                            "set Exif.Photo.DateTimeOriginal 2021:06:01 10:20:30",
                            "set Exif.Photo.ExposureTime Rational 1/250", "set Exif.Photo.FNumber Rational 28/10",
                            "set Exif.Photo.ISOSpeedRatings Short 200"})
      args << QStringLiteral("-M") + QString::fromLatin1(set);
    for (const QString& s : sets) args << QStringLiteral("-M") + s;
    args << path;
    return run(tool("exiv2"), args) ? path : QString();
  }

  // The lines exiv2 -pv prints for the GPSInfo group, split on newlines with empty lines dropped.
  static QStringList gpsValues(const QString& path) {
    return output(tool("exiv2"), {QStringLiteral("-pv"), QStringLiteral("-g"), QStringLiteral("GPSInfo"), path})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // "Rational 3 37/1 300000/10000 0/1" of a GPS tag, as exiv2 -pv shows it.
  static QString gpsValue(const QString& path, const QString& tag) {
    for (const QString& line : gpsValues(path)) {
      const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      // On a -pv line, field 2 is the tag name and everything from field 3 on is the type, the
      // count and the values. A line therefore needs at least five fields to hold a type and a
      // count after the name. The fields are joined back with single spaces.
      if (f.size() >= 5 && f[2] == tag) return f.mid(3).join(QLatin1Char(' '));
    }
    return QString();
  }

  // The directory is checked with isValid in SetUp, and every file a test makes goes here.
  QTemporaryDir dir;
};

const char* const kCameraGps[] = {
    "set Exif.GPSInfo.GPSVersionID Byte 2 2 0 0",
    "set Exif.GPSInfo.GPSLatitudeRef S",
    "set Exif.GPSInfo.GPSLatitude Rational 33/1 51/1 4321/100",
    "set Exif.GPSInfo.GPSLongitudeRef W",
    "set Exif.GPSInfo.GPSLongitude Rational 70/1 40/1 1234/100",
    "set Exif.GPSInfo.GPSAltitudeRef Byte 1",
    "set Exif.GPSInfo.GPSAltitude Rational 15025/100",
    "set Exif.GPSInfo.GPSMapDatum WGS-84",
};

QStringList cameraGps() {
  QStringList sets;
  for (const char* s : kCameraGps) sets << QString::fromLatin1(s);
  return sets;
}

// The S and W references and altitude reference 1 all turn into negative values: latitude -(33 +
// 51/60 + 43.21/3600), longitude -(70 + 40/60 + 12.34/3600) and altitude -150.25.
TEST_F(Photo, ReadsCameraPositions) {
  const QString path = photo(QStringLiteral("camera.jpg"), cameraGps());
  ASSERT_FALSE(path.isEmpty());
  GeoPoint p;
  ASSERT_TRUE(p.readFromJpeg(path));
  EXPECT_NEAR(p.Latitude, -dms(33, 51, 43.21), 1e-12);
  EXPECT_NEAR(p.Longitude, -dms(70, 40, 12.34), 1e-12);
  EXPECT_NEAR(p.Altitude, -150.25, 1e-12);
  EXPECT_TRUE(p.lonLatValid);
  EXPECT_TRUE(p.altValid);
}

// Each row: the GPS tags of a photo and what reading it gives.
TEST_F(Photo, ReadsOrRefusesGpsTags) {
  // ok is what readFromJpeg returns. When a file is refused the point must keep its starting 1, 2,
  // 9 and altValid stays true. An accepted file without GPSAltitude clears altValid and keeps the
  // altitude 9.
  struct Case {
    const char* name;
    QStringList sets;
    bool ok;
    double lon, lat, alt;
    bool altValid;
  };
  const QString lon = QStringLiteral("set Exif.GPSInfo.GPSLongitude Rational ");
  const QString lat = QStringLiteral("set Exif.GPSInfo.GPSLatitude Rational ");
  const QString alt = QStringLiteral("set Exif.GPSInfo.GPSAltitude Rational ");
  // No reference tags are set in these rows, and the expected values are positive. Two rationals
  // are read as degrees and decimal minutes, for example 37 + 36.12/60. A zero denominator
  // anywhere refuses the whole file, even when it is only in the altitude. So do a single
  // rational, a missing latitude, a value just past 90° or 180°, or 2^32−1 degrees. Two altitude
  // rationals are added: 150 + 0.25.
  const Case cases[] = {
      {"minutes.jpg", {lon + "37/1 3000/100 0/1", lat + "55/1 45/1 0/1", alt + "150/1"}, true, 37.5, 55.75, 150, true},
      {"seconds.jpg", {lon + "37/1 36/1 1200/100", lat + "55/1 45/1 2150/100", alt + "1234/10"},
       true, dms(37, 36, 12), dms(55, 45, 21.5), 123.4, true},
      {"two.jpg", {lon + "37/1 3612/100", lat + "55/1 4521/100"}, true, 37 + 36.12 / 60, 55 + 45.21 / 60, 9, false},
      {"noalt.jpg", {lon + "37/1 30/1 0/1", lat + "55/1 30/1 0/1"}, true, 37.5, 55.5, 9, false},
      {"zerodeg.jpg", {lon + "37/0 30/1 0/1", lat + "55/1 30/1 0/1"}, false, 1, 2, 9, true},
      {"zerosec.jpg", {lon + "37/1 30/1 0/0", lat + "55/1 30/1 0/1"}, false, 1, 2, 9, true},
      {"short.jpg", {lon + "37/1", lat + "55/1 30/1 0/1"}, false, 1, 2, 9, true},
      {"nolat.jpg", {lon + "37/1 30/1 0/1"}, false, 1, 2, 9, true},
      {"zeroalt.jpg", {lon + "37/1 30/1 0/1", lat + "55/1 30/1 0/1", alt + "150/0"}, false, 1, 2, 9, true},
      // The altitude as earlier versions wrote it: whole metres and hundredths.
      {"oldalt.jpg", {lon + "37/1 30/1 0/1", lat + "55/1 30/1 0/1", alt + "150/1 25/100"}, true, 37.5, 55.5, 150.25,
       true},
      {"pole.jpg", {lon + "180/1 0/1 0/1", lat + "90/1 0/1 0/1"}, true, 180, 90, 9, false},
      // Positions off the globe.
      {"hugelat.jpg", {lon + "37/1 30/1 0/1", lat + "4294967295/1 0/1 0/1"}, false, 1, 2, 9, true},
      {"overlat.jpg", {lon + "37/1 30/1 0/1", lat + "90/1 0/1 1/100"}, false, 1, 2, 9, true},
      {"overlon.jpg", {lon + "179/1 60/1 1/1", lat + "55/1 30/1 0/1"}, false, 1, 2, 9, true},
      {"nogps.jpg", {}, false, 1, 2, 9, true},
  };
  for (const Case& c : cases) {
    const QString path = photo(QString::fromLatin1(c.name), c.sets);
    ASSERT_FALSE(path.isEmpty()) << c.name;
    // The starting values 1, 2, 9 let a refusal, which must keep them, be told apart from a read.
    GeoPoint p(1, 2, 9);
    EXPECT_EQ(p.readFromJpeg(path), c.ok) << c.name;
    EXPECT_NEAR(p.Longitude, c.lon, 1e-12) << c.name;
    EXPECT_NEAR(p.Latitude, c.lat, 1e-12) << c.name;
    EXPECT_NEAR(p.Altitude, c.alt, 1e-12) << c.name;
    EXPECT_EQ(p.altValid, c.altValid) << c.name;
  }
}

// Files that are not readable JPEGs give false and stay as they are.
TEST_F(Photo, RefusesFilesThatAreNotJpeg) {
  // A PNG, a text file named .jpg, an EXIF segment longer than the file, a real photo cut short
  // and a missing path must each be refused by both reading and writing. The bytes on disk must
  // stay as they were.
  const QString png = dir.filePath(QStringLiteral("image.png"));
  ASSERT_TRUE(run(tool("convert"), {QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("xc:red"), png}));
  const QString text = dir.filePath(QStringLiteral("notes.jpg"));
  const QString damaged = dir.filePath(QStringLiteral("damaged.jpg"));
  ASSERT_TRUE(writeBytes(text, "not a picture\n"));
  // A JPEG start followed by an EXIF segment that claims more than there is.
  ASSERT_TRUE(writeBytes(damaged, QByteArray::fromHex("ffd8ffe1ff00457869660000") + QByteArray(40, 'x')));
  const QString cut = photo(QStringLiteral("cut.jpg"), cameraGps());
  ASSERT_FALSE(cut.isEmpty());
  // Keeping only the first 60 bytes leaves the JPEG start but cuts the file far short of its image
  // data.
  ASSERT_TRUE(writeBytes(cut, readBytes(cut).left(60)));
  for (const QString& path : {png, text, damaged, cut, dir.filePath(QStringLiteral("missing.jpg"))}) {
    // For the missing path readBytes gives the baseline too, and the check after the loop shows
    // that writing did not create the file.
    const QByteArray before = readBytes(path);
    GeoPoint p(1, 2, 3);
    EXPECT_FALSE(p.readFromJpeg(path)) << path.toStdString();
    EXPECT_EQ(p.Longitude, 1);
    EXPECT_FALSE(p.writeToJpeg(path)) << path.toStdString();
    EXPECT_EQ(readBytes(path), before) << path.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing.jpg"))));

  // A pipe would be read without end: it is no photo.
  const QString pipe = dir.filePath(QStringLiteral("pipe.jpg"));
  // mkfifo returns 0 on success, and 0600 gives the pipe owner-only read and write access.
  ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  GeoPoint p(1, 2, 3);
  EXPECT_FALSE(p.readFromJpeg(pipe));
  EXPECT_FALSE(p.writeToJpeg(pipe));
  // The pipe must still exist and still not be a regular file, so writing neither replaced it nor
  // removed it.
  EXPECT_TRUE(QFileInfo(pipe).exists() && !QFileInfo(pipe).isFile());
}

// A JFIF segment whose length field reads too much (0x0210 for 0x0010 in the
// file that showed it) swallows the segments up to the image data: the file
// loads, but a new position written into it does not read back.
TEST_F(Photo, KeepsAFileWhosePositionWouldNotReadBack) {
  // Runs once without GPS tags and once with the camera's, so the refusal must hold whether or not
  // a position is already stored.
  for (const bool camera : {false, true}) {
    const QString path = photo(QStringLiteral("app0.jpg"), camera ? cameraGps() : QStringList());
    ASSERT_FALSE(path.isEmpty());
    QByteArray bytes = readBytes(path);
    // The patch below depends on convert writing the JFIF segment right after the start marker
    // with length 0x0010.
    ASSERT_EQ(bytes.mid(2, 4), QByteArray::fromHex("ffe00010"));
    // The offset of the start-of-scan marker, where the image data begins.
    const int scan = bytes.indexOf(QByteArray::fromHex("ffda"));
    ASSERT_GT(scan, 20);
    // A JPEG segment length counts its own two bytes from offset 4, so scan - 4 makes the segment
    // end exactly at the scan marker. For a marker at offset 900 the field becomes 896, which is
    // 0x0380, stored high byte first.
    bytes[4] = static_cast<char>((scan - 4) >> 8);
    bytes[5] = static_cast<char>((scan - 4) & 0xFF);
    ASSERT_TRUE(writeBytes(path, bytes));
    GeoPoint p(1, 2, 3);
    EXPECT_FALSE(p.readFromJpeg(path)) << camera;
    // Writing an ordinary position must fail as well and leave the patched bytes exactly as they
    // are.
    EXPECT_FALSE(GeoPoint(10, 20, 30).writeToJpeg(path)) << camera;
    EXPECT_EQ(readBytes(path), bytes) << camera;
  }
}

// Lines of exiv2 -pa that are not GPS lines. The offsets of the other EXIF
// directories move when the GPS directory grows, so for those only the key
// counts.
QStringList nonGpsLines(const QString& listing) {
  QStringList out;
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // The key is the first space-separated field of an exiv2 -pa line.
    const QString key = line.section(QLatin1Char(' '), 0, 0);
    // GPS entries and the pointer to the GPS directory are dropped, because writing a position is
    // expected to change them.
    if (key.startsWith(QLatin1String("Exif.GPSInfo.")) || key == QLatin1String("Exif.Image.GPSTag")) continue;
    if (key == QLatin1String("Exif.Image.ExifTag") || key == QLatin1String("Exif.Photo.InteroperabilityTag") ||
        key == QLatin1String("Exif.Thumbnail.JPEGInterchangeFormat"))
      out << key;
    else
      out << line;
  }
  return out;
}

// Starts from a photo that has camera GPS tags, XMP, IPTC and a JPEG comment. It writes a new
// position and checks that only the tags of the position changed.
TEST_F(Photo, WritesThePositionAndKeepsEverythingElse) {
  QStringList sets = cameraGps();
  sets << QStringLiteral("set Xmp.dc.title Harbour") << QStringLiteral("set Iptc.Application2.Caption Quay");
  const QString path = photo(QStringLiteral("write.jpg"), sets);
  ASSERT_FALSE(path.isEmpty());
  ASSERT_TRUE(run(tool("exiv2"), {QStringLiteral("-c"), QStringLiteral("a comment"), path}));
  // Owner read-write plus group read, which the permission comparison after writing checks is
  // still in place.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  const QString original = dir.filePath(QStringLiteral("original.jpg"));
  // An untouched copy for the pixel comparison and the permission check.
  ASSERT_TRUE(QFile::copy(path, original));
  const QString before = output(tool("exiv2"), {QStringLiteral("-pa"), path});
  const QString commentBefore = output(tool("exiv2"), {QStringLiteral("-pc"), path});

  GeoPoint p(37.5, -55.75, 150.25);
  ASSERT_TRUE(p.writeToJpeg(path));

  // Whole degrees are stored, the minutes have denominator 10000 and the seconds are 0/1, so 37.5
  // gives 37/1 and 300000/10000. -55.75 becomes 55/1 450000/10000 with reference S. The altitude
  // is stored in hundredths as 15025/100, with reference 0 replacing the camera's 1.
  EXPECT_EQ(gpsValue(path, QStringLiteral("GPSLongitude")), QStringLiteral("Rational 3 37/1 300000/10000 0/1"));
  EXPECT_EQ(gpsValue(path, QStringLiteral("GPSLongitudeRef")), QStringLiteral("Ascii 2 E"));
  EXPECT_EQ(gpsValue(path, QStringLiteral("GPSLatitude")), QStringLiteral("Rational 3 55/1 450000/10000 0/1"));
  EXPECT_EQ(gpsValue(path, QStringLiteral("GPSLatitudeRef")), QStringLiteral("Ascii 2 S"));
  EXPECT_EQ(gpsValue(path, QStringLiteral("GPSAltitude")), QStringLiteral("Rational 1 15025/100"));
  EXPECT_EQ(gpsValue(path, QStringLiteral("GPSAltitudeRef")), QStringLiteral("Byte 1 0"));
  // GPS tags the position does not own stay.
  EXPECT_EQ(gpsValue(path, QStringLiteral("GPSMapDatum")), QStringLiteral("Ascii 7 WGS-84"));

  const QString after = output(tool("exiv2"), {QStringLiteral("-pa"), path});
  ASSERT_FALSE(after.isEmpty());
  EXPECT_EQ(nonGpsLines(after), nonGpsLines(before));
  EXPECT_TRUE(after.contains(QLatin1String("Xmp.dc.title")));
  EXPECT_TRUE(after.contains(QLatin1String("Iptc.Application2.Caption")));
  EXPECT_EQ(output(tool("exiv2"), {QStringLiteral("-pc"), path}), commentBefore);
  // The 0x0FFF mask keeps Qt's user, group and other permission bits and drops the owner bits.
  EXPECT_EQ(QFileInfo(path).permissions() & 0x0FFF, QFileInfo(original).permissions() & 0x0FFF);

  // The pixels are the same: only metadata was rewritten.
  QProcess compare;
  // With -metric AE, compare prints the number of differing pixels on standard error, and null:
  // discards the difference image.
  compare.start(tool("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), original, path,
                                  QStringLiteral("null:")});
  ASSERT_TRUE(compare.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(compare.readAllStandardError()).trimmed(), QStringLiteral("0"));

  GeoPoint q;
  ASSERT_TRUE(q.readFromJpeg(path));
  EXPECT_NEAR(q.Longitude, 37.5, 1e-12);
  EXPECT_NEAR(q.Latitude, -55.75, 1e-12);
  // The altitude comes back exactly because 150.25 is stored as whole hundredths.
  EXPECT_EQ(q.Altitude, 150.25);
}

// Each row is written over the same file in turn, then checked as raw rationals and read back.
// Minutes are cut off at 1/10000 and not rounded: 0.6703 × 60 × 10000 comes out just under 402180
// in floating point and is stored as 402179. A negative altitude keeps only its magnitude,
// 1250/100. 5e7 m is 5e9 hundredths, which is over 2^32, so whole metres are stored instead.
TEST_F(Photo, WritesAndReadsBackAnyHemisphere) {
  const QString path = photo(QStringLiteral("roundtrip.jpg"));
  ASSERT_FALSE(path.isEmpty());
  struct Case {
    double lon, lat, alt;
    const char* lonText;
    const char* altText;
  };
  const Case cases[] = {
      {-70.6703, -33.4489, -12.5, "Rational 3 70/1 402179/10000 0/1", "Rational 1 1250/100"},
      {151.2093, 33.8688, 0, "Rational 3 151/1 125580/10000 0/1", "Rational 1 0/100"},
      {-0.0001, 0.0001, 8848.86, "Rational 3 0/1 60/10000 0/1", "Rational 1 884886/100"},
      {179.99999, -89.99999, 0.29, "Rational 3 179/1 599993/10000 0/1", "Rational 1 29/100"},
      // Beyond 2^32 hundredths: whole metres.
      {1, 2, 5e7, "Rational 3 1/1 0/10000 0/1", "Rational 1 50000000/1"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(GeoPoint(c.lon, c.lat, c.alt).writeToJpeg(path));
    EXPECT_EQ(gpsValue(path, QStringLiteral("GPSLongitude")), QString::fromLatin1(c.lonText)) << c.lon;
    EXPECT_EQ(gpsValue(path, QStringLiteral("GPSAltitude")), QString::fromLatin1(c.altText)) << c.alt;
    GeoPoint p;
    ASSERT_TRUE(p.readFromJpeg(path));
    // Minutes are kept to 1/10000.
    EXPECT_NEAR(p.Longitude, c.lon, 1e-4 / 60 + 1e-12) << c.lon;
    EXPECT_NEAR(p.Latitude, c.lat, 1e-4 / 60 + 1e-12) << c.lat;
    EXPECT_EQ(p.Altitude, c.alt) << c.alt;
    // The sign lives only in the reference tags, so this checks that each write set them again
    // rather than keeping the previous row's.
    EXPECT_EQ(p.Longitude < 0, c.lon < 0);
    EXPECT_EQ(p.Latitude < 0, c.lat < 0);
  }
  // Values without an unsigned rational form are refused; the file stays.
  const QByteArray before = readBytes(path);
  // HUGE_VAL and NaN have no rational form, and 1e10 m exceeds 2^32 even in whole metres. Each
  // refusal must come before the file is touched.
  EXPECT_FALSE(GeoPoint(HUGE_VAL, 10, 0).writeToJpeg(path));
  EXPECT_FALSE(GeoPoint(10, std::nan(""), 0).writeToJpeg(path));
  EXPECT_FALSE(GeoPoint(10, 10, 1e10).writeToJpeg(path));
  EXPECT_EQ(readBytes(path), before);
}

}  // namespace
