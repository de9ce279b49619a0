// Text forms of GeoPoint and the GPS position of JPEG photos.
#include "geomath/GeoPoint.h"
#include "geomath/GeoPointText.h"

#include "geomath/CoordinateFormat.h"
#include "host/exif/ExifHeader.h"
#include "spline/Text8.h"

#include <QRegExp>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

const QChar kDegreeSign(0x00B0);
const QString kDegreeMark(kDegreeSign);
const QString kMinuteMark(QStringLiteral("'"));
const QString kSecondMark(QStringLiteral("\""));

// The formatter speaks 8-bit text whose degree mark is the single Latin-1
// byte 0xB0; everything else in it is ordinary 8-bit text.
QString fromFormatterText(const std::string& text) {
  QString out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t mark = text.find('\xB0', start);
    const std::size_t end = mark == std::string::npos ? text.size() : mark;
    out += wq::fromAscii(QByteArray(text.data() + start, static_cast<int>(end - start)));
    if (mark == std::string::npos) return out;
    out += kDegreeSign;
    start = mark + 1;
  }
}

std::string toFormatterText(const QString& text) {
  std::string out;
  const QStringList parts = text.split(kDegreeSign);
  for (int i = 0; i < parts.size(); ++i) {
    if (i > 0) out += CoordinateFormat::kDefaultDegreeMark;
    out += wq::toAscii(parts[i]).toStdString();
  }
  return out;
}

CoordinateFormat geoPointFormat() {
  CoordinateFormat format;
  format.setPrecision(4);
  return format;
}

// The value of a "12°34'56.7"" style text, or of a decimal text such as 37.6.
double dmsOrDecimal(const QString& w) {
  double v = parseDmsComponent(w, kDegreeMark) + parseDmsComponent(w, kMinuteMark) / 60 +
             parseDmsComponent(w, kSecondMark) / 3600;
  if (v == 0) v = w.toDouble();
  return v;
}

// Whether "(\d\S+)(?=(a|b))" can match anywhere: a digit, then at least one
// more non-blank character, then one of the letters, all in one blank-free
// run. QRegExp tries every start position against the whole run, which is
// quadratic on long runs of digits; this linear test spares it the texts
// where it would find nothing.
bool mayHaveHemisphereMatch(const QString& text, QChar a, QChar b) {
  int firstDigit = -1;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isSpace()) {
      firstDigit = -1;
    } else if (firstDigit >= 0 && i >= firstDigit + 2 && (c == a || c == b)) {
      return true;
    } else if (firstDigit < 0 && c.isDigit()) {
      firstDigit = i;
    }
  }
  return false;
}

// Finds "<number><hemisphere letter>" and returns its value with the sign of
// the letter that follows the match; [start, stop) is the matched number.
bool findHemisphereValue(const QString& text, QChar positive, QChar negative, double& value, int& start,
                         int& stop) {
  if (!mayHaveHemisphereMatch(text, positive, negative)) return false;
  QRegExp re(QStringLiteral("(\\d\\S+)(?=(") + positive + QLatin1Char('|') + negative + QStringLiteral("))"));
  const int pos = re.indexIn(text);
  if (pos < 0) return false;
  const int length = re.matchedLength();
  start = pos;
  stop = pos + length;
  value = dmsOrDecimal(re.cap(1));
  if (pos + length < text.size() && text.at(pos + length) == negative) value = -value;
  return true;
}

const QString kNumberPattern(QStringLiteral("((\\d+)|(\\d+).|(\\d+\\.\\d+))"));

// ---------------------------------------------------------------- EXIF

using wq::exif::URational;

// Degrees + minutes/60 (+ seconds/3600) of a GPS angle; false for fewer than
// two rationals or a zero denominator.
bool angleFromRationals(const QVector<URational>& r, double& degrees) {
  if (r.size() < 2) return false;
  const int used = std::min(r.size(), 3);
  double parts[3] = {0, 0, 0};
  for (int i = 0; i < used; ++i) {
    if (r[i].denominator == 0) return false;
    parts[i] = static_cast<double>(r[i].numerator) / static_cast<double>(r[i].denominator);
  }
  degrees = parts[0] + parts[1] / 60 + parts[2] / 3600;
  return true;
}

bool startsWith(const QByteArray& text, char letter) {
  return !text.isEmpty() && (text.at(0) == letter || text.at(0) == static_cast<char>(letter + ('a' - 'A')));
}

// Magnitudes above 2^32 - 1 have no unsigned rational form.
bool fitsRational(double v) { return std::isfinite(v) && std::fabs(v) < 4294967296.0; }

QVector<URational> angleRationals(double angle) {
  const double magnitude = std::fabs(angle);
  const auto degrees = static_cast<std::uint32_t>(magnitude);
  const auto minutes = static_cast<std::uint32_t>((magnitude - degrees) * 10000 * 60);
  return {URational{degrees, 1}, URational{minutes, 10000}, URational{0, 1}};
}

// One rational, in hundredths where they fit: GPSAltitude holds one value.
URational altitudeRational(double altitude) {
  const double metres = std::fabs(altitude);
  const double hundredths = std::round(metres * 100);
  if (hundredths <= 4294967295.0) return URational{static_cast<std::uint32_t>(hundredths), 100};
  return URational{static_cast<std::uint32_t>(std::min(std::round(metres), 4294967295.0)), 1};
}

struct GpsPosition {
  double longitude = 0, latitude = 0, altitude = 0;
  bool haveAltitude = false;
};

// The position of the GPS tags; false when a tag is missing or damaged, or
// the position lies outside the globe (what a stray rational such as
// 4294967295/1 gives).
bool readGpsPosition(const wq::exif::ExifHeader& header, GpsPosition& p) {
  using namespace wq::exif;
  if (!header.contains(GpsLongitude) || !header.contains(GpsLatitude)) return false;
  if (!angleFromRationals(header.rationals(GpsLongitude), p.longitude)) return false;
  if (!angleFromRationals(header.rationals(GpsLatitude), p.latitude)) return false;
  if (!(p.longitude <= 180) || !(p.latitude <= 90)) return false;
  if (startsWith(header.text(GpsLongitudeRef), 'W')) p.longitude = -p.longitude;
  if (startsWith(header.text(GpsLatitudeRef), 'S')) p.latitude = -p.latitude;

  // Many cameras write no altitude: that alone does not discard the position.
  p.haveAltitude = false;
  if (header.contains(GpsAltitude)) {
    // One rational by definition; earlier versions of this toolkit wrote the
    // whole metres and the hundredths as two.
    const QVector<URational> r = header.rationals(GpsAltitude);
    const int parts = r.size() == 2 ? 2 : 1;
    if (r.isEmpty()) return false;
    p.altitude = 0;
    for (int i = 0; i < parts; ++i) {
      if (r[i].denominator == 0) return false;
      p.altitude += static_cast<double>(r[i].numerator) / static_cast<double>(r[i].denominator);
    }
    if (header.byteValue(GpsAltitudeRef) == 1) p.altitude = -p.altitude;
    p.haveAltitude = true;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- dms text

QString formatDms(double x) {
  const bool negative = x < 0;
  const double a = std::fabs(x);
  const double d = std::floor(a);
  const double r = (a - d) * 60;
  const double m = std::floor(r);
  double s = (r - m) * 60;
  // Below 1e-4 'g' switches to exponent form ("5.1e-12", left by the binary
  // fraction of values such as 37.6), which no dms reader takes; at six
  // significant digits such a remainder is nothing.
  if (s < 1e-4) s = 0;
  const QString text = (QStringLiteral("%1") + kDegreeMark + QStringLiteral("%2'%3\""))
                           .arg(d, 0, 'g', -1)
                           .arg(m, 0, 'g', -1)
                           .arg(s, 0, 'g', -1);
  return negative ? QStringLiteral("-") + text : text;
}

double parseDms(const QString& text) {
  const QStringList p = text.split(QRegExp(QStringLiteral("(\\D+)")), Qt::SkipEmptyParts);
  double v = 0;
  switch (p.size()) {
    case 4:
      v = p[0].toDouble() + p[1].toDouble() / 60 + (p[2] + QStringLiteral(".") + p[3]).toDouble() / 3600;
      break;
    case 3:
      v = p[0].toDouble() + p[1].toDouble() / 60 + p[2].toDouble() / 3600;
      break;
    case 2:
      v = p[0].toDouble() + p[1].toDouble() / 60;
      break;
    case 1:
      v = p[0].toDouble();
      break;
    default:
      return 0;
  }
  return text.trimmed().startsWith(QLatin1Char('-')) ? -v : v;
}

double parseDmsComponent(const QString& text, const QString& mark) {
  // A plain mark must occur for the pattern to match; testing that first
  // spares QRegExp its quadratic search through long digit runs.
  static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
  const bool plain = std::none_of(mark.begin(), mark.end(), [](QChar c) { return special.contains(c); });
  if (plain && !mark.isEmpty() && !text.contains(mark)) return 0;
  QRegExp re(kNumberPattern + QStringLiteral("(?=") + mark + QStringLiteral(")"));
  if (re.indexIn(text) < 0) return 0;
  return re.cap(1).toDouble();
}

// ---------------------------------------------------------------- GeoPoint text

namespace {

// Text spans a hemisphere match has taken: each number is read once, so the
// plain-number search steps over them.
struct UsedSpans {
  int start[2];
  int stop[2];
  int count = 0;
  void add(int a, int b) {
    start[count] = a;
    stop[count] = b;
    ++count;
  }
  // The end of a used span that [a, b) overlaps; -1 when it overlaps none.
  int overlapEnd(int a, int b) const {
    for (int i = 0; i < count; ++i)
      if (a < stop[i] && start[i] < b) return stop[i];
    return -1;
  }
};

// The first plain number at or after q outside the used spans; -1 when none.
int nextFreeNumber(QRegExp& number, const QString& t, int q, const UsedSpans& used) {
  for (;;) {
    const int pos = number.indexIn(t, q);
    if (pos < 0) return -1;
    const int overlap = used.overlapEnd(pos, pos + number.matchedLength());
    if (overlap < 0) return pos;
    q = overlap;
  }
}

}  // namespace

GeoPoint& GeoPoint::parseText(const QString& t) {
  altValid = false;
  int end = 0;
  double value = 0;
  UsedSpans used;
  int spanStart = 0, spanStop = 0;

  bool haveLongitude = findHemisphereValue(t, QLatin1Char('E'), QLatin1Char('W'), value, spanStart, spanStop);
  if (haveLongitude) {
    Longitude = value;
    used.add(spanStart, spanStop);
    end = std::max(end, spanStop);
  }
  bool haveLatitude = findHemisphereValue(t, QLatin1Char('N'), QLatin1Char('S'), value, spanStart, spanStop);
  if (haveLatitude) {
    Latitude = value;
    used.add(spanStart, spanStop);
    end = std::max(end, spanStop);
  }

  QRegExp number(kNumberPattern);
  int q = 0;
  if (!haveLongitude) {
    const int pos = nextFreeNumber(number, t, q, used);
    if (pos >= 0) {
      Longitude = number.cap(1).toDouble();
      haveLongitude = true;
      q = pos + number.matchedLength();
      end = std::max(end, q);
    }
  }
  if (!haveLatitude) {
    const int pos = nextFreeNumber(number, t, q, used);
    if (pos >= 0) {
      Latitude = number.cap(1).toDouble();
      haveLatitude = true;
      q = pos + number.matchedLength();
      end = std::max(end, q);
    }
  }

  lonLatValid = haveLongitude && haveLatitude;
  if (lonLatValid && nextFreeNumber(number, t, end, used) >= 0) {
    altValid = true;
    Altitude = number.cap(1).toDouble();
  }
  return *this;
}

void GeoPoint::setFromText(const QString& longitudeText, const QString& latitudeText) {
  const CoordinateFormat format = geoPointFormat();
  Longitude = format.parseLongitude(toFormatterText(longitudeText)) * 57.29577951308232;
  Latitude = format.parseLatitude(toFormatterText(latitudeText)) * 57.29577951308232;
}

void GeoPoint::toText(QString& longitudeText, QString& latitudeText) const {
  const CoordinateFormat format = geoPointFormat();
  longitudeText = fromFormatterText(format.formatLongitude(Longitude * 0.017453292519943295));
  latitudeText = fromFormatterText(format.formatLatitude(Latitude * 0.017453292519943295));
}

// ---------------------------------------------------------------- photo position

bool GeoPoint::readFromJpeg(const QString& fileName) {
  using namespace wq::exif;
  const ExifHeader header(fileName);
  if (!header.isLoaded()) return false;
  GpsPosition position;
  if (!readGpsPosition(header, position)) return false;
  Longitude = position.longitude;
  Latitude = position.latitude;
  lonLatValid = true;
  altValid = position.haveAltitude;
  if (position.haveAltitude) Altitude = position.altitude;
  return true;
}

bool GeoPoint::writeToJpeg(const QString& fileName) const {
  using namespace wq::exif;
  if (!fitsRational(Longitude) || !fitsRational(Latitude) || !fitsRational(Altitude)) return false;

  // Without the file's own header, saving would drop all its other EXIF.
  ExifHeader header;
  if (!header.loadFromJpeg(fileName)) return false;

  for (GpsTag tag : {GpsLongitude, GpsLongitudeRef, GpsLatitude, GpsLatitudeRef, GpsAltitude, GpsAltitudeRef})
    header.remove(tag);

  // Unsigned magnitudes; the sign goes into the reference tags.
  const QVector<URational> longitude = angleRationals(Longitude);
  const QVector<URational> latitude = angleRationals(Latitude);
  const QVector<URational> altitude = {altitudeRational(Altitude)};
  const QByteArray longitudeRef = Longitude < 0 ? "W" : "E";
  const QByteArray latitudeRef = Latitude < 0 ? "S" : "N";
  const int altitudeRef = Altitude < 0 ? 1 : 0;
  header.setRationals(GpsLongitude, longitude);
  header.setText(GpsLongitudeRef, longitudeRef);
  header.setRationals(GpsLatitude, latitude);
  header.setText(GpsLatitudeRef, latitudeRef);
  header.setRationals(GpsAltitude, altitude);
  header.setByte(GpsAltitudeRef, static_cast<std::uint8_t>(altitudeRef));

  // A damaged file (a segment length that swallows the next segment) can
  // take the new header without giving it back: the file is replaced only
  // when the position reads back exactly as written.
  return header.saveToJpeg(fileName, [&](const ExifHeader& written) {
    GpsPosition back;
    return readGpsPosition(written, back) && written.rationals(GpsLongitude) == longitude &&
           written.rationals(GpsLatitude) == latitude && written.rationals(GpsAltitude) == altitude &&
           written.text(GpsLongitudeRef) == longitudeRef && written.text(GpsLatitudeRef) == latitudeRef &&
           written.byteValue(GpsAltitudeRef) == altitudeRef;
  });
}
