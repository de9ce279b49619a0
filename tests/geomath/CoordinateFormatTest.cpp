/*
 * Checks CoordinateFormat, which writes latitudes and longitudes given in radians as text in four
 * modes and reads such text back, along with the stream operators of GeoMath::CGeoPoint and the
 * fixed nineteen-character form. Table-driven tests build each format through formatWith and
 * compare its output with expected strings in which "@" stands for the degree byte. Other tests
 * check that parse undoes format to within half a unit of the last digit. The last two tests hand
 * the same texts to GeoConvert and compare its reading and rounding with the formatter's; they
 * skip when the program is not on the path.
 */
#include "geomath/CoordinateFormat.h"
#include "tests/common/Angles.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wqtest::kDeg;

// Expected texts are written with "@" for the formatter's degree byte 0xB0.
std::string D(std::string s) {
  // Each search restarts one past the last replacement, so adjacent "@@" both change; the loop
  // stops when find returns npos.
  for (std::size_t k = s.find('@'); k != std::string::npos; k = s.find('@', k + 1)) s[k] = '\xB0';
  return s;
}

// Degrees from degrees, minutes and seconds of one sign: dms(30, 20, 10.1) = 30 + 0.333333 +
// 0.0028056 = 30.336139. Callers negate the whole result for south or west.
double dms(double d, double m, double s) { return d + m / 60 + s / 3600; }

// Longitudes compared around the circle: 180 W and 180 E are one meridian.
double lonDifference(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// Sets the flags, then the precision, on a default format; callers pass either raw flag numbers or
// mode and layout constants joined with |.
CoordinateFormat formatWith(int flags, int precision) {
  CoordinateFormat f;
  f.setFlags(flags);
  f.setPrecision(precision);
  return f;
}

TEST(CoordinateFormat, DefaultsAndSetters) {
  CoordinateFormat f;
  // Defaults: flags 15 and precision 2, with scale 10^precision = 100; the marks are the degree
  // byte, an apostrophe and a double quote.
  EXPECT_EQ(f.flags(), 15);
  EXPECT_EQ(f.precision(), 2u);
  EXPECT_EQ(f.scale(), 100u);
  EXPECT_EQ(f.degreeMark(), "\xB0");
  EXPECT_EQ(f.minuteMark(), "'");
  EXPECT_EQ(f.secondMark(), "\"");
  EXPECT_EQ(f.errorText(), "wrong coordinate");

  // Precisions out of range, 25 above and -1 below, both end at 18, with scale 10^18.
  for (int p : {25, -1}) {
    f.setPrecision(p);
    EXPECT_EQ(f.precision(), 18u);
    EXPECT_EQ(f.scale(), 1000000000000000000ull);
  }
  // setModeDegMin takes the precision: 3 gives scale 1000, and the flags become 14.
  f.setModeDegMin(3);
  EXPECT_EQ(f.flags(), 14);
  EXPECT_EQ(f.scale(), 1000u);

  // Each flag setter returns the flags it found: setFlags(0x23) returns 14, and addFlags(4)
  // returns 0x23 and leaves 0x27.
  EXPECT_EQ(f.setFlags(0x23), 14);
  EXPECT_EQ(f.addFlags(4), 0x23);
  // setFlagBits clears the mask bits, then sets the value's: (0x27 & ~0x43) | 0x41 = 0x24 | 0x41 =
  // 0x65. clearFlags(0x60) then leaves 5.
  EXPECT_EQ(f.setFlagBits(0x41, 0x43), 0x27);
  EXPECT_EQ(f.flags(), 0x65);
  EXPECT_EQ(f.clearFlags(0x60), 0x65);
  EXPECT_EQ(f.flags(), 5);
  // hideMarks sets FixedWidth as well as NoMarks; after showMarks and dropDecimalPoint, NoMarks is
  // gone but FixedWidth is still there.
  f.hideMarks();
  EXPECT_EQ(f.flags(), 5 | NoMarks | FixedWidth);
  f.showMarks();
  f.dropDecimalPoint();
  EXPECT_EQ(f.flags(), 5 | NoDecimalPoint | FixedWidth);

  // A single-mark setter ignores a blank text, so the degree byte stays, and it drops the spaces
  // inside " m in ". setMarks takes blank and empty marks as given.
  f.setDegreeMark(" ");
  EXPECT_EQ(f.degreeMark(), "\xB0");
  f.setMinuteMark(" m in ");
  EXPECT_EQ(f.minuteMark(), "min");
  f.setMarks(" ", "", "");
  EXPECT_EQ(f.degreeMark(), " ");
  EXPECT_EQ(f.minuteMark(), "");
  EXPECT_EQ(f.secondMark(), "");

  // Repeated or empty hemisphere names give N, S, E, W; names that contain spaces are stored
  // without them.
  f.setHemispheres("X", "X", "", "");
  EXPECT_EQ(f.north() + f.south() + f.east() + f.west(), "NSEW");
  f.setHemispheres(" Nord", "Sud ", "Ost", "W est");
  EXPECT_EQ(f.north() + f.south() + f.east() + f.west(), "NordSudOstWest");
}

// One formatting row: the format's flags and precision, whether the value is a latitude, the value
// in radians, and the expected text with "@" for the degree byte.
struct FormatCase {
  int flags;
  int precision;
  bool latitude;
  double radians;
  const char* expected;
};

TEST(CoordinateFormat, FormatsEachModeAndLayout) {
  const int m1 = CoordinateModeDegrees, m2 = CoordinateModeDegMin, m3 = CoordinateModeDms;
  const int after = HemisphereAfter, fixed = FixedWidth;
  const FormatCase cases[] = {
      {15, 2, true, dms(30, 20, 10.1) * kDeg, "30@20'10.10\"N"},
      {15, 2, false, dms(11, 21, 3.1) * kDeg, "11@21'3.10\"E"},
      {m1 | after | fixed, 2, false, -7.5 * kDeg, "007.50@W"},
      {m1 | after | fixed, 2, true, 89.999 * kDeg, "90.00@N"},
      {m1 | after | fixed, 2, true, 5.25 * kDeg, "05.25@N"},
      {m1 | after, 2, false, 179.996 * kDeg, "180.00@E"},
      {m1 | after, 2, false, 120 * kDeg, "120.00@E"},
      // Seconds and minutes carry into the next unit.
      {15, 2, true, dms(10, 59, 59.996) * kDeg, "11@0'0.00\"N"},
      {15 | fixed, 2, true, dms(10, 59, 59.996) * kDeg, "11@00'00.00\"N"},
      {15 | fixed, 2, false, -dms(7, 5, 3.25) * kDeg, "007@05'03.25\"W"},
      {m2 | after, 2, true, (10 + 59.9996 / 60) * kDeg, "11@0.00'N"},
      {m2 | after | fixed, 3, false, -(7 + 5.25 / 60) * kDeg, "007@05.250'W"},
      // Hemisphere before the number.
      {m3 | LatitudeFirst, 1, true, -dms(45, 30, 15.26) * kDeg, "S45@30'15.3\""},
      // No marks, and the fixed form without the decimal point.
      {m3 | after | fixed | NoMarks, 2, true, dms(5, 4, 3.2) * kDeg, "050403.20N"},
      {123, 2, true, dms(55, 45, 5.3) * kDeg, "N55450530"},
      {123, 2, false, dms(37, 36, 12) * kDeg, "E037361200"},
      // Radians: the limit of the range, and halves rounded towards +inf.
      {CoordinateModeRadians | after, 4, true, 0.5, "0.5000N"},
      {CoordinateModeRadians | after, 4, true, 2.0, "1.5708N"},
      {CoordinateModeRadians | after, 1, true, 0.25, "0.3N"},
      {CoordinateModeRadians | after, 1, true, -0.25, "0.2S"},
  };
  // Carry trace: 59.996 seconds at precision 2 round to 60.00, which becomes 0.00 seconds and 60
  // minutes, and that becomes 0 minutes and 11 degrees.
  for (const FormatCase& c : cases) {
    const CoordinateFormat f = formatWith(c.flags, c.precision);
    const std::string text = c.latitude ? f.formatLatitude(c.radians) : f.formatLongitude(c.radians);
    // Every row shares one check, so the streamed flags and radians name the row that failed.
    EXPECT_EQ(text, D(c.expected)) << "flags " << c.flags << " value " << c.radians;
  }
}

TEST(CoordinateFormat, FormatsPointsAndRefusesValuesWithoutText) {
  CoordinateFormat f;
  const auto p = GeoMath::CGeoPoint::fromDegrees(dms(30, 20, 10.1), dms(11, 21, 3.1));
  // By default the latitude comes first and one space separates the two texts; setLongitudeFirst
  // swaps them and keeps the space.
  EXPECT_EQ(f.format(p), D("30@20'10.10\"N 11@21'3.10\"E"));
  f.setLongitudeFirst();
  EXPECT_EQ(f.format(p), D("11@21'3.10\"E 30@20'10.10\"N"));
  // Under flags 123 the two fixed texts run together with no separator: letter first, then eight
  // latitude digits and nine longitude digits.
  f.setFlags(123);
  EXPECT_EQ(f.format(GeoMath::CGeoPoint::fromDegrees(dms(55, 45, 5.3), dms(37, 36, 12))), "N55450530E037361200");

  CoordinateFormat g;
  g.setErrorText("n/a");
  // A default-constructed point has no coordinates, so format returns the error text set just
  // above.
  EXPECT_EQ(g.format(GeoMath::CGeoPoint()), "n/a");
  EXPECT_EQ(g.format(GeoMath::CGeoPoint(2.0, 0.0)), "n/a");
  // A coordinate that is not set has no numeric text in any mode.
  for (int mode = 0; mode < 4; ++mode) {
    // Each of modes 0 to 3 with HemisphereAfter: both UNDEFINED and NaN must give the error text,
    // not a number.
    g.setFlags(mode | HemisphereAfter);
    EXPECT_EQ(g.formatLatitude(UNDEFINED), "n/a") << mode;
    EXPECT_EQ(g.formatLongitude(std::nan("")), "n/a") << mode;
  }
  g.setFlags(CoordinateModeDms);
  // In DMS mode a finite but huge value gives the error text too.
  EXPECT_EQ(g.formatLongitude(1e300), "n/a");
}

struct ParseCase {
  int flags;
  const char* text;
  bool latitude;
  double degrees;  // UNDEFINED: unreadable
};

TEST(CoordinateFormat, ParsesCoordinates) {
  const int after = HemisphereAfter;
  // Under flags 15 a coordinate needs its hemisphere letter, so "30.5" and "30x" are unreadable. A
  // space after the letter shifts the fields, so "W 7 5" is 7 minutes and 5 seconds west. In
  // "12.5.7N" the degrees are 12.5 and 7 is minutes: 12.5 + 0.116667 = 12.616667. Radian rows
  // expect 0.5 / kDeg degrees, which is 0.5 radians once multiplied by kDeg.
  const ParseCase cases[] = {
      {15, "30.5", true, UNDEFINED},
      {15, "30x", true, UNDEFINED},
      {CoordinateModeDegrees | after, "30,5N", true, 30.5},
      {15, "N30 20 10", true, dms(30, 20, 10)},
      {15, "30@20'10.10\"S", true, -dms(30, 20, 10.1)},
      {15, "  W7 5", false, -(7 + 5.0 / 60)},
      {15, "W 7 5", false, -(7.0 / 60 + 5.0 / 3600)},  // the degrees stand right after the letter
      {15, "7 5 N", false, UNDEFINED},
      {15, "30-20-10N", true, dms(30, 20, 10)},
      {15, "12.5.7N", true, 12.5 + 7.0 / 60},  // a second point ends the number
      {CoordinateModeRadians | after, "0.5N", true, 0.5 / kDeg},
      {CoordinateModeRadians | after, "0.5X", true, UNDEFINED},
      {CoordinateModeRadians, "S0.25", true, -0.25 / kDeg},
      // A longitude that ends the text is read.
      {CoordinateModeRadians | after, "1.25W", false, -1.25 / kDeg},
  };
  for (const ParseCase& c : cases) {
    const CoordinateFormat f = formatWith(c.flags, 2);
    // Texts also pass through D, so "@" becomes the degree byte before parsing.
    const double r = c.latitude ? f.parseLatitude(D(c.text)) : f.parseLongitude(D(c.text));
    // UNDEFINED is a sentinel compared exactly; readable rows are compared in radians within
    // 1e-12.
    if (c.degrees == UNDEFINED)
      EXPECT_EQ(r, UNDEFINED) << c.text;
    else
      EXPECT_NEAR(r, c.degrees * kDeg, 1e-12) << c.text;
  }

  CoordinateFormat words;
  // Hemisphere words also replace the letters for reading: "Sud" means south and a bare "S" is no
  // longer recognised.
  words.setHemispheres("Nord", "Sud", "Ost", "West");
  EXPECT_NEAR(words.parseLatitude("12 30 Sud"), -12.5 * kDeg, 1e-12);
  EXPECT_EQ(words.parseLatitude("12 30 S"), UNDEFINED);
}

// Every layout the formatter writes reads its own points back, to within the
// rounding of the last digit: letters before or after the numbers, either
// order, fixed widths, no marks, no decimal point. Without marks and without
// fixed widths the degrees, minutes and seconds run into one run of digits
// that no reader can split: such a text reads as undefined, never as another
// point.
TEST(CoordinateFormat, ReadsItsOwnPointsBack) {
  const double points[][2] = {{0, 0}, {55.7558, 37.6173}, {-33.8688, 151.2093}, {89.99, -179.99},
                              {-0.001, -0.001}, {40.7128, -74.006}, {5.05, 3.5}, {-8.1, 100.0}};
  // Each of the 32 values of bits picks a subset of these five layout flags, bit b meaning
  // layoutBits[b]; bits = 5 gives HemisphereAfter | FixedWidth.
  const int layoutBits[] = {HemisphereAfter, LatitudeFirst, FixedWidth, NoMarks, NoDecimalPoint};
  // 4 modes × 32 layouts × 3 precisions = 384 formats, each applied to all 8 points.
  for (int mode = 0; mode < 4; ++mode)
    for (int bits = 0; bits < 32; ++bits)
      for (int precision : {0, 3, 6}) {
        int flags = mode;
        for (int b = 0; b < 5; ++b)
          if (bits & (1 << b)) flags |= layoutBits[b];
        const CoordinateFormat f = formatWith(flags, precision);
        // For these formats the reader must give undefined for both coordinates rather than some
        // other point.
        const bool unsplittable = (flags & NoMarks) && !(flags & FixedWidth) && mode >= CoordinateModeDegMin;
        // Half a unit of the last digit: of radians, degrees, minutes or seconds.
        const double unit[] = {1.0 / kDeg, 1.0, 1.0 / 60, 1.0 / 3600};
        // unit is indexed by the mode value: 0 radians (degrees per radian), 1 degrees, 2 minutes,
        // 3 seconds. Mode 3 at precision 3 gives 0.5e-3 / 3600 ≈ 1.39e-7 degrees, plus 1e-9 for
        // floating error.
        const double tol = 0.5 * std::pow(10.0, -precision) * unit[mode] + 1e-9;
        for (const auto& pt : points) {
          const auto p = GeoMath::CGeoPoint::fromDegrees(pt[0], pt[1]);
          const std::string text = f.format(p);
          const GeoMath::CGeoPoint q = f.parse(text);
          SCOPED_TRACE(testing::Message() << "flags " << flags << " precision " << precision << " text " << text);
          if (unsplittable) {
            EXPECT_EQ(q.lat(), UNDEFINED);
            EXPECT_EQ(q.lon(), UNDEFINED);
            continue;
          }
          EXPECT_NEAR(q.lat() / kDeg, pt[0], tol);
          // Comparing around the circle lets -179.99, which is written as 180 at precision 0,
          // match whether it reads back as east or west.
          EXPECT_NEAR(lonDifference(q.lon() / kDeg, pt[1]), 0.0, tol);
          // Each coordinate on its own reads back the same.
          EXPECT_EQ(f.parseLatitude(f.formatLatitude(p.lat())), q.lat());
          EXPECT_EQ(f.parseLongitude(f.formatLongitude(p.lon())), q.lon());
        }
      }
}

// Letters before the numbers: the next coordinate's letter ends a coordinate,
// whatever number of fields it had.
TEST(CoordinateFormat, LettersBeforeTheNumbers) {
  CoordinateFormat f;
  // Degrees mode with four decimals, as "N30.3360@" shows; setHemisphereBefore puts the letters
  // first.
  f.setModeDegrees(4);
  f.setHemisphereBefore();
  const auto p = GeoMath::CGeoPoint::fromDegrees(30.336, 11.351);
  EXPECT_EQ(f.format(p), D("N30.3360@ E11.3510@"));
  const GeoMath::CGeoPoint q = f.parse(D("N30.3360@ E11.3510@"));
  EXPECT_NEAR(q.lat() / kDeg, 30.336, 1e-12);
  EXPECT_NEAR(q.lon() / kDeg, 11.351, 1e-12);

  struct Case {
    int mode;
    const char* text;
    double lat, lon;
  } cases[] = {
      {CoordinateModeDegMin, "N30@20.5' E11@21.25'", dms(30, 20.5, 0), dms(11, 21.25, 0)},
      {CoordinateModeDms, "N30.5 E11.25", 30.5, 11.25},
      {CoordinateModeDms, "S30 15 W11 30", -30.25, -11.5},
      {CoordinateModeDegrees, "N30 15 E11", 30.25, 11},
      {CoordinateModeDegMin, "N30E11", 30, 11},
  };
  // The next letter closes a coordinate: "S30 15 W11 30" in DMS gives 30 + 15/60 = 30.25 S and 11
  // + 30/60 = 11.5 W. In degrees mode "N30 15" still takes 15 as minutes, giving 30.25.
  for (const Case& c : cases) {
    CoordinateFormat g = formatWith(c.mode | LatitudeFirst, 2);
    const GeoMath::CGeoPoint r = g.parse(D(c.text));
    EXPECT_NEAR(r.lat() / kDeg, c.lat, 1e-12) << c.text;
    EXPECT_NEAR(r.lon() / kDeg, c.lon, 1e-12) << c.text;
  }
  // A letter for the wrong coordinate is no letter of this one.
  EXPECT_EQ(f.parseLatitude("E30.5"), UNDEFINED);
}

TEST(CoordinateFormat, StreamsGeoPoints) {
  std::ostringstream out;
  // A point streams in parentheses as degrees and minutes with six decimals plus a letter; a
  // default point streams as "(wrong coordinate)".
  out << GeoMath::CGeoPoint::fromDegrees(55.75, -37.6) << GeoMath::CGeoPoint();
  EXPECT_EQ(out.str(), "(55 45.000000N 37 36.000000W)(wrong coordinate)");

  GeoMath::CGeoPoint p;
  // The first read skips the leading blank and takes the point in parentheses; the second takes a
  // point with no parentheses.
  std::istringstream in(" (55 45.000000N 37 36.000000W) 10 30S 20 15E");
  in >> p;
  EXPECT_NEAR(p.latitudeDegrees(), 55.75, 1e-12);
  EXPECT_NEAR(p.longitudeDegrees(), -37.6, 1e-12);
  in >> p;
  // The text ends right after the second point, yet the stream must not be failed.
  EXPECT_FALSE(in.fail());
  EXPECT_NEAR(p.latitudeDegrees(), -10.5, 1e-12);
  EXPECT_NEAR(p.longitudeDegrees(), 20.25, 1e-12);

  // A text that ends before the point does fails the stream and keeps the point.
  std::istringstream bad("(55 45");
  bad >> p;
  EXPECT_TRUE(bad.fail());
  EXPECT_NEAR(p.latitudeDegrees(), -10.5, 1e-12);
}

struct FixedCase {
  const char* text;
  double lat;  // degrees, UNDEFINED: not set
  double lon;
};

TEST(CoordinateFormat, ParsesTheFixedForm) {
  // Fixed form: a letter and eight digits DDMMSSss for latitude, then a letter and nine digits
  // DDDMMSSss for longitude, 19 characters in all, so "N55450530" is 55°45'05.30". Lower-case
  // letters are accepted. Spaces and other non-digits inside a field read as zero: " 5 4  53" is
  // 5°4'0.53". Text after 19 characters is ignored. A wrong letter or a short text loses both
  // coordinates, while a field out of range loses only its own.
  const FixedCase cases[] = {
      {"N55450530E037361200", dms(55, 45, 5.3), dms(37, 36, 12)},
      {"s01020304w179595999", -dms(1, 2, 3.04), -dms(179, 59, 59.99)},
      {"N 5 4  53E 37 6  12", dms(5, 4, 0.53), dms(37, 6, 0.12)},
      {"N55450530E037361200 and more", dms(55, 45, 5.3), dms(37, 36, 12)},
      {"N5545053E037361200", UNDEFINED, UNDEFINED},    // 18 characters
      {"N55450530X037361200", UNDEFINED, UNDEFINED},   // no longitude letter: nothing
      {"X55450530E037361200", UNDEFINED, UNDEFINED},
      {"N91000000E037361200", UNDEFINED, dms(37, 36, 12)},  // out of range
      {"N90000000E180000000", 90, 180},
      {"N55450530E180000100", dms(55, 45, 5.3), UNDEFINED},
      {"Nxx450530E037361200", dms(0, 45, 5.3), dms(37, 36, 12)},
  };
  for (const FixedCase& c : cases) {
    const GeoMath::CGeoPoint p = CoordinateFormat::parseFixed(c.text);
    if (c.lat == UNDEFINED)
      EXPECT_EQ(p.lat(), UNDEFINED) << c.text;
    else
      EXPECT_NEAR(p.latitudeDegrees(), c.lat, 1e-10) << c.text;
    if (c.lon == UNDEFINED)
      EXPECT_EQ(p.lon(), UNDEFINED) << c.text;
    else
      EXPECT_LT(lonDifference(p.longitudeDegrees(), c.lon), 1e-10) << c.text;
  }
}

// The fixed form written and read again, carries included.
TEST(CoordinateFormat, FixedFormRoundTripsWithCarries) {
  struct Row {
    double lat, lon;
    const char* text;
    double latBack, lonBack;
  };
  // Carry traces at precision 2: 55°45'59.996" becomes 55°46'00.00". -0.004" rounds to zero, is
  // written as S, and reads back as 0.
  const Row rows[] = {
      {dms(55, 45, 5.3), dms(37, 36, 12), "N55450530E037361200", dms(55, 45, 5.3), dms(37, 36, 12)},
      {dms(55, 45, 59.996), dms(37, 59, 59.999), "N55460000E038000000", dms(55, 46, 0), 38},
      {dms(89, 59, 59.999), -dms(179, 59, 59.996), "N90000000W180000000", 90, -180},
      {-dms(0, 0, 0.004), -dms(9, 59, 59.995001), "S00000000W010000000", 0, -10},
      {-dms(12, 34, 56.785001), dms(0, 0, 1.5), "S12345679E000000150", -dms(12, 34, 56.79), dms(0, 0, 1.5)},
  };
  CoordinateFormat f;
  f.setFlags(123);
  f.setPrecision(2);
  for (const Row& r : rows) {
    const std::string text = f.format(GeoMath::CGeoPoint::fromDegrees(r.lat, r.lon));
    EXPECT_EQ(text, r.text);
    const GeoMath::CGeoPoint p = CoordinateFormat::parseFixed(text);
    EXPECT_NEAR(p.latitudeDegrees(), r.latBack, 1e-10) << text;
    EXPECT_LT(lonDifference(p.longitudeDegrees(), r.lonBack), 1e-10) << text;
  }
}

TEST(CoordinateFormat, GeoPointFromDms) {
  // Sign, degrees, minutes and seconds for latitude, then the same for longitude; a sign of -1
  // makes the longitude west.
  const GeoMath::CGeoPoint p = CoordinateFormat::geoPointFromDms(1, 55, 45, 5.3, -1, 37, 36, 12);
  EXPECT_NEAR(p.latitudeDegrees(), dms(55, 45, 5.3), 1e-12);
  EXPECT_NEAR(p.longitudeDegrees(), -dms(37, 36, 12), 1e-12);
  // A latitude of 91 degrees is out of range, so it is left undefined.
  EXPECT_EQ(CoordinateFormat::geoPointFromDms(1, 91, 0, 0, 1, 0, 0, 0).lat(), UNDEFINED);
}

// ------------------------------------------------------------ against GeoConvert

QString geoConvert() { return QStandardPaths::findExecutable(QStringLiteral("GeoConvert")); }

// Feeds the lines to GeoConvert and returns its output lines.
QStringList runGeoConvert(const QStringList& args, const std::vector<std::string>& lines) {
  QProcess process;
  process.start(geoConvert(), args);
  // If the program fails to start the list is empty, and the callers' size checks then fail.
  if (!process.waitForStarted()) return {};
  std::string input;
  for (const std::string& l : lines) input += l + "\n";
  process.write(input.data(), static_cast<qint64>(input.size()));
  // Closing stdin gives GeoConvert end of input, so it finishes after the last line; the wait is
  // capped at 60 seconds.
  process.closeWriteChannel();
  process.waitForFinished(60000);
  // SkipEmptyParts drops the empty piece after the final newline, so each input line maps to one
  // entry.
  return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// GeoConvert (GeographicLib) reads every form the formatter writes with marks,
// to within half a unit of the last digit.
TEST(CoordinateFormat, GeoConvertReadsTheFormattedText) {
  if (geoConvert().isEmpty()) GTEST_SKIP() << "GeoConvert not installed";
  const double points[][2] = {{0.0001234, 0.0004321}, {55.7558123, 37.6173456}, {-33.86881, 151.20935},
                              {89.98765, -179.98765}, {-0.5, -0.25},          {40.71278, -74.00601},
                              {12.3456789, 123.456789}, {-45.999999, 99.999999}};
  struct Form {
    int flags;
    int precision;
    double halfUnitDegrees;
  };
  // 3 precisions × 3 layouts × 3 modes = 27 forms, times 8 points = 216 lines in a single
  // GeoConvert run.
  std::vector<Form> forms;
  for (int p : {0, 2, 4}) {
    // Half a unit of the last digit, in degrees: 0.005 at p = 2, then divided by 60 for minutes
    // and by 3600 for seconds (≈1.39e-6 degrees).
    const double half = 0.5 * std::pow(10.0, -p);
    // Unary plus turns LatitudeFirst into an int like the two | expressions, so the braced list
    // has a single element type.
    for (int layout : {HemisphereAfter | LatitudeFirst, +LatitudeFirst, HemisphereAfter | FixedWidth}) {
      forms.push_back({CoordinateModeDegrees | layout, p, half});
      forms.push_back({CoordinateModeDegMin | layout, p, half / 60});
      forms.push_back({CoordinateModeDms | layout, p, half / 3600});
    }
  }
  std::vector<std::string> lines;
  std::vector<std::pair<double, double>> expected;
  std::vector<double> tolerance;
  for (const Form& form : forms)
    for (const auto& pt : points) {
      const CoordinateFormat f = formatWith(form.flags, form.precision);
      // A single point per line, latitude and longitude in either order:
      // GeoConvert sorts them by their hemisphere letters.
      lines.push_back(f.format(GeoMath::CGeoPoint::fromDegrees(pt[0], pt[1])));
      expected.emplace_back(pt[0], pt[1]);
      tolerance.push_back(form.halfUnitDegrees + 1e-9);
    }
  const QStringList out = runGeoConvert({QStringLiteral("-g"), QStringLiteral("-p"), QStringLiteral("9")}, lines);
  // One output line per input line, so index i pairs each reading with its expected point and
  // tolerance.
  ASSERT_EQ(out.size(), static_cast<int>(lines.size()));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const QStringList v = out[static_cast<int>(i)].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(v.size(), 2) << lines[i] << " -> " << out[static_cast<int>(i)].toStdString();
    EXPECT_NEAR(v[0].toDouble(), expected[i].first, tolerance[i]) << lines[i];
    EXPECT_NEAR(v[1].toDouble(), expected[i].second, tolerance[i]) << lines[i];
  }
}

// Degrees, minutes, seconds and hemisphere of a DMS text: "11@0'0.00"N" or
// GeoConvert's "11d00'00.00"N".
struct DmsParts {
  // The sentinels -1 and 0 remain in any field sscanf did not fill.
  int degrees = -1, minutes = -1;
  std::string seconds;
  char hemisphere = 0;
};

DmsParts dmsParts(const std::string& text) {
  DmsParts p;
  // Zero-filled, so the seconds stay empty if not read; %63s leaves room for the terminator.
  char sec[64] = {0};
  std::string t = text;
  // Every character other than a digit or '.' becomes a space: "11d00'00.00\"N" turns into "11 00
  // 00.00  ", and the degree byte goes the same way.
  for (char& c : t)
    if (!(c >= '0' && c <= '9') && c != '.') c = ' ';
  std::sscanf(t.c_str(), "%d %d %63s", &p.degrees, &p.minutes, sec);
  p.seconds = sec;
  while (p.seconds.size() > 1 && p.seconds[0] == '0' && p.seconds[1] != '.') p.seconds.erase(0, 1);
  p.hemisphere = text.empty() ? 0 : text.back();
  return p;
}

// Where rounding the seconds carries into minutes and degrees, the formatter
// writes what GeoConvert writes.
TEST(CoordinateFormat, CarriesAsGeoConvertDoes) {
  if (geoConvert().isEmpty()) GTEST_SKIP() << "GeoConvert not installed";
  struct Case {
    double lat, lon;
    int precision;
  };
  const Case cases[] = {
      {dms(10, 59, 59.996), dms(20, 30, 59.9996), 2},
      {dms(55, 59, 59.9996), -dms(179, 59, 59.9996), 3},
      {dms(89, 59, 59.99996), dms(0, 59, 59.99996), 4},
      {-dms(0, 0, 59.96), dms(99, 59, 59.6), 0},
      {-dms(44, 59, 59.99), -dms(9, 59, 59.96), 1},
  };
  std::vector<std::string> lines, ours;
  std::vector<int> precision;
  for (const Case& c : cases) {
    // GeoConvert -p n writes n + 1 digits of seconds; one run per precision.
    CoordinateFormat f;
    f.setPrecision(c.precision);
    ours.push_back(f.formatLatitude(c.lat * kDeg));
    ours.push_back(f.formatLongitude(c.lon * kDeg));
    char line[128];
    std::snprintf(line, sizeof line, "%.12f %.12f", c.lat, c.lon);
    // One GeoConvert run per case, since the precision argument differs; precision 0 passes -p -1.
    const QStringList out = runGeoConvert(
        {QStringLiteral("-d"), QStringLiteral("-p"), QString::number(c.precision - 1)}, {line});
    ASSERT_EQ(out.size(), 1);
    const QStringList ref = out[0].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(ref.size(), 2);
    for (int k = 0; k < 2; ++k) {
      // ours gains two entries per case, so size - 2 + k picks this case's latitude (k = 0), then
      // its longitude.
      const DmsParts a = dmsParts(ours[ours.size() - 2 + k]);
      const DmsParts b = dmsParts(ref[k].toStdString());
      EXPECT_EQ(a.degrees, b.degrees) << ours[ours.size() - 2 + k] << " vs " << ref[k].toStdString();
      EXPECT_EQ(a.minutes, b.minutes) << ours[ours.size() - 2 + k] << " vs " << ref[k].toStdString();
      // Seconds are compared as text, so the number of decimals must match as well as the value.
      EXPECT_EQ(a.seconds, b.seconds) << ours[ours.size() - 2 + k] << " vs " << ref[k].toStdString();
      EXPECT_EQ(a.hemisphere, b.hemisphere) << ours[ours.size() - 2 + k];
    }
  }
}

}  // namespace
