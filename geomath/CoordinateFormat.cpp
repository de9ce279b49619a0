#include "geomath/CoordinateFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <istream>
#include <locale>
#include <locale.h>
#include <ostream>
#include <sstream>

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.0174532925199433;
constexpr double kPi = 3.14159265358979323846;

const char kDefaultMinuteMark[] = "'";
const char kDefaultSecondMark[] = "\"";

std::string withoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Locale-independent conversion of the digits-and-point text readNumber
// collects; overflow gives infinity.
double toDouble(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return cLocale ? strtod_l(text.c_str(), nullptr, cLocale) : std::strtod(text.c_str(), nullptr);
}

struct Number {
  double value = 0.0;
  bool point = false;  // a decimal point was read
};

// Digits, with the first "." or "," as the decimal point; signs end it.
// With maxWhole > 0 at most that many digits are taken before the point: the
// fixed-width fields of a layout without marks run into each other.
Number readNumber(std::istream& in, int maxWhole = 0) {
  std::string text;
  Number n;
  bool digit = false;
  int whole = 0;
  for (;;) {
    const int c = in.peek();
    if (c == std::char_traits<char>::eof()) break;
    if (isDigit(c)) {
      if (!n.point && maxWhole > 0 && whole == maxWhole) break;
      if (!n.point) ++whole;
      digit = true;
      text.push_back(static_cast<char>(c));
    } else if ((c == '.' || c == ',') && !n.point) {
      n.point = true;
      text.push_back('.');
    } else {
      break;
    }
    in.get();
  }
  n.value = digit ? toDouble(text) : 0.0;
  return n;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Separator {
  int sign = 0;        // +1 positive letter, -1 negative letter, 0 none
  bool ended = false;  // at the end of the text or at the other coordinate's letter
};

// Consumes characters up to the next digit; +1 as soon as they hold the
// positive letter, -1 the negative one, 0 at a digit or the end. A character
// that starts a letter of the other coordinate (and none of this one's) ends
// the coordinate and stays in the stream: with the letters before the
// numbers, the next coordinate's letter follows this one's last field.
Separator readHemisphere(std::istream& in, const std::string& positive, const std::string& negative,
                         const std::string& otherPositive, const std::string& otherNegative) {
  auto starts = [](const std::string& letter, int c) { return !letter.empty() && letter[0] == static_cast<char>(c); };
  // Tested after every character, so a first occurrence always ends the text
  // read so far: a suffix test is enough and keeps long separators linear.
  std::string separator;
  for (;;) {
    const int c = in.peek();
    if (c == std::char_traits<char>::eof()) return {0, true};
    if (isDigit(c)) return {0, false};
    if ((starts(otherPositive, c) || starts(otherNegative, c)) && !starts(positive, c) && !starts(negative, c))
      return {0, true};
    in.get();
    separator.push_back(static_cast<char>(c));
    if (endsWith(separator, positive)) return {1, false};
    if (endsWith(separator, negative)) return {-1, false};
  }
}

std::string readWord(std::istream& in) {
  std::string word;
  for (;;) {
    const int c = in.peek();
    if (c == std::char_traits<char>::eof() || isDigit(c)) return word;
    in.get();
    word.push_back(static_cast<char>(c));
  }
}

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// strtol over a fixed field: blanks skipped, optional sign, digits up to the
// first other character, 0 when there are none.
int fieldValue(const std::string& text, std::size_t pos, std::size_t len) {
  const std::string field = text.substr(pos, len);
  return static_cast<int>(std::strtol(field.c_str(), nullptr, 10));
}

}  // namespace

const char CoordinateFormat::kDefaultDegreeMark[] = "\xB0";

CoordinateFormat::CoordinateFormat()
    : degreeMark_(kDefaultDegreeMark),
      minuteMark_(kDefaultMinuteMark),
      secondMark_(kDefaultSecondMark),
      north_("N"),
      south_("S"),
      east_("E"),
      west_("W"),
      errorText_("wrong coordinate") {}

// ---------------------------------------------------------------- settings

void CoordinateFormat::setPrecision(int p) {
  unsigned u = static_cast<unsigned>(p);
  if (u > 18) u = 18;
  precision_ = u;
  scale_ = 1;
  for (unsigned i = 0; i < u; ++i) scale_ *= 10;
}

void CoordinateFormat::setModeRadians(int precision) {
  setPrecision(precision);
  flags_ = (flags_ & ~CoordinateModeMask) | CoordinateModeRadians;
}
void CoordinateFormat::setModeDegrees(int precision) {
  setPrecision(precision);
  flags_ = (flags_ & ~CoordinateModeMask) | CoordinateModeDegrees;
}
void CoordinateFormat::setModeDegMin(int precision) {
  setPrecision(precision);
  flags_ = (flags_ & ~CoordinateModeMask) | CoordinateModeDegMin;
}
void CoordinateFormat::setModeDms(int precision) {
  setPrecision(precision);
  flags_ = (flags_ & ~CoordinateModeMask) | CoordinateModeDms;
}

int CoordinateFormat::setFlags(int flags) {
  const int old = flags_;
  flags_ = flags;
  return old;
}
int CoordinateFormat::addFlags(int bits) { return setFlags(flags_ | bits); }
int CoordinateFormat::setFlagBits(int value, int mask) { return setFlags((flags_ & ~mask) | (value & mask)); }
int CoordinateFormat::clearFlags(int bits) { return setFlags(flags_ & ~bits); }

void CoordinateFormat::setDegreeMark(const std::string& mark) {
  degreeMark_ = withoutBlanks(mark);
  if (degreeMark_.empty()) degreeMark_ = kDefaultDegreeMark;
}
void CoordinateFormat::setMinuteMark(const std::string& mark) {
  minuteMark_ = withoutBlanks(mark);
  if (minuteMark_.empty()) minuteMark_ = kDefaultMinuteMark;
}
void CoordinateFormat::setSecondMark(const std::string& mark) {
  secondMark_ = withoutBlanks(mark);
  if (secondMark_.empty()) secondMark_ = kDefaultSecondMark;
}
void CoordinateFormat::setMarks(const std::string& degree, const std::string& minute, const std::string& second) {
  degreeMark_ = degree;
  minuteMark_ = minute;
  secondMark_ = second;
}

void CoordinateFormat::setHemispheres(const std::string& north, const std::string& south, const std::string& east,
                                      const std::string& west) {
  auto pick = [](const std::string& text, const char* fallback) {
    std::string s = withoutBlanks(text);
    return s.empty() ? std::string(fallback) : s;
  };
  north_ = pick(north, "N");
  south_ = pick(south, "S");
  east_ = pick(east, "E");
  west_ = pick(west, "W");
  if (north_ == south_) {
    north_ = "N";
    south_ = "S";
  }
  if (east_ == west_) {
    east_ = "E";
    west_ = "W";
  }
}

// ---------------------------------------------------------------- formatting

std::string CoordinateFormat::format(const GeoMath::CGeoPoint& p) const {
  if (!p.isValid()) return errorText_;
  const bool latFirst = (flags_ & LatitudeFirst) != 0;
  std::string text = latFirst ? formatLatitude(p.lat()) : formatLongitude(p.lon());
  if (!(flags_ & NoMarks)) text += ' ';
  text += latFirst ? formatLongitude(p.lon()) : formatLatitude(p.lat());
  return text;
}

std::string CoordinateFormat::formatLatitude(double v) const { return formatCoordinate(v, true); }
std::string CoordinateFormat::formatLongitude(double v) const { return formatCoordinate(v, false); }

std::string CoordinateFormat::formatCoordinate(double v, bool latitude) const {
  const int mode = flags_ & CoordinateModeMask;
  // A coordinate that is not set (or cannot be split into whole degrees) has
  // no text of its own; writing a clamped or garbage number would read back
  // as a real position.
  if (!std::isfinite(v)) return errorText_;
  if (mode >= CoordinateModeDegMin && !(std::fabs(v * kRadToDeg) < 2147483647.0)) return errorText_;

  const bool fixed = (flags_ & FixedWidth) != 0;
  const bool marks = !(flags_ & NoMarks);
  const double scale = static_cast<double>(scale_);
  const std::string& hemisphere = v < 0 ? (latitude ? south_ : west_) : (latitude ? north_ : east_);
  const int degreeWidth = fixed ? (latitude ? 2 : 3) : 0;
  const int minuteWidth = fixed ? 2 : 0;

  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(static_cast<int>(precision_)) << std::setfill('0');

  if (!(flags_ & HemisphereAfter)) out << hemisphere;
  switch (mode) {
    case CoordinateModeRadians: {
      double r = std::floor(v * scale + 0.5) / scale;
      const double limit = latitude ? kPi / 2 : kPi;
      if (r > limit) r = limit;
      out << std::fabs(r);
      break;
    }
    case CoordinateModeDegrees: {
      const double d = v * kRadToDeg;
      double r = std::floor(d * scale + 0.5) / scale;
      const double limit = latitude ? 90.0 : 180.0;
      if (r >= limit) r = limit;
      if (fixed) {
        if (!latitude && std::fabs(r) < 100) out << '0';
        if (std::fabs(r) < 10) out << '0';
      }
      out << std::fabs(r);
      if (marks) out << degreeMark_;
      break;
    }
    case CoordinateModeDegMin: {
      int sign = 1, degrees = 0;
      double minutes = 0;
      GeoMath::splitDm(v, sign, degrees, minutes);
      minutes = std::floor(minutes * scale + 0.5) / scale;
      if (minutes >= 60) {
        ++degrees;
        minutes = 0;
      }
      out << std::setw(degreeWidth) << degrees;
      if (marks) out << degreeMark_;
      if (fixed && std::fabs(minutes) < 10) out << '0';
      out << minutes;
      if (marks) out << minuteMark_;
      break;
    }
    default: {
      int sign = 1, degrees = 0, minutes = 0;
      double seconds = 0;
      GeoMath::splitDms(v, sign, degrees, minutes, seconds);
      seconds = std::floor(seconds * scale + 0.5) / scale;
      if (seconds >= 60) {
        ++minutes;
        seconds = 0;
      }
      if (minutes >= 60) {
        ++degrees;
        minutes = 0;
      }
      out << std::setw(degreeWidth) << degrees;
      if (marks) out << degreeMark_;
      out << std::setw(minuteWidth) << minutes;
      if (marks) out << minuteMark_;
      if (fixed && seconds < 10) out << '0';
      out << seconds;
      if (marks) out << secondMark_;
      break;
    }
  }
  if (flags_ & HemisphereAfter) out << hemisphere;

  std::string text = out.str();
  if (fixed && (flags_ & NoDecimalPoint)) {
    const std::size_t point = text.find('.');
    if (point != std::string::npos) text.erase(point, 1);
  }
  return text;
}

// ---------------------------------------------------------------- parsing

GeoMath::CGeoPoint CoordinateFormat::parse(const std::string& text) const {
  std::istringstream in(text);
  return read(in);
}

double CoordinateFormat::parseLatitude(const std::string& text) const {
  std::istringstream in(text);
  return readLatitude(in);
}

double CoordinateFormat::parseLongitude(const std::string& text) const {
  std::istringstream in(text);
  return readLongitude(in);
}

GeoMath::CGeoPoint CoordinateFormat::read(std::istream& in) const {
  double lat, lon;
  if (flags_ & LatitudeFirst) {
    lat = readLatitude(in);
    lon = readLongitude(in);
  } else {
    lon = readLongitude(in);
    lat = readLatitude(in);
  }
  return GeoMath::CGeoPoint(lat, lon);
}

double CoordinateFormat::readLatitude(std::istream& in) const { return readCoordinate(in, true); }
double CoordinateFormat::readLongitude(std::istream& in) const { return readCoordinate(in, false); }

double CoordinateFormat::readCoordinate(std::istream& in, bool latitude) const {
  const std::string& positive = latitude ? north_ : east_;
  const std::string& negative = latitude ? south_ : west_;
  const std::string& otherPositive = latitude ? east_ : north_;
  const std::string& otherNegative = latitude ? west_ : south_;
  const int mode = flags_ & CoordinateModeMask;
  const bool fixed = (flags_ & FixedWidth) != 0;
  // The formatter drops the decimal point of the last field; its digits after
  // the point are then the last `precision` digits.
  const bool noPoint = fixed && (flags_ & NoDecimalPoint);
  const double scale = static_cast<double>(scale_);

  for (int c = in.peek(); c != std::char_traits<char>::eof() && isSpace(c); c = in.peek()) in.get();

  if (mode == CoordinateModeRadians) {
    std::string word;
    if (!(flags_ & HemisphereAfter)) word = readWord(in);
    Number r = readNumber(in);
    if (noPoint && !r.point) r.value /= scale;
    if (flags_ & HemisphereAfter) word = readWord(in);
    // The word runs up to the next coordinate's digits, so it carries the
    // blank that separates the two coordinates of a point; hemisphere letters
    // hold no blanks, so trimming loses nothing.
    word = trimmed(word);
    if (word == positive) return r.value;
    if (word == negative) return -r.value;
    return UNDEFINED;
  }

  // Without marks the degrees, minutes and seconds the formatter writes touch:
  // with fixed widths they are split by those widths; without, a run of
  // digits cannot be split, so only a text that separates every field reads.
  const bool touching = (flags_ & NoMarks) && mode >= CoordinateModeDegMin;
  const int lastField = mode - 1;  // the field that carries the decimals
  const int before = readHemisphere(in, positive, negative, otherPositive, otherNegative).sign;
  double fields[3] = {0, 0, 0};
  int after = 0;
  int read = 0;
  for (int i = 0; i < 3; ++i) {
    const int width = touching && fixed && i < lastField ? (i > 0 ? 2 : (latitude ? 2 : 3)) : 0;
    Number n = readNumber(in, width);
    if (noPoint && i == lastField && !n.point) n.value /= scale;
    fields[i] = n.value;
    ++read;
    const Separator sep = readHemisphere(in, positive, negative, otherPositive, otherNegative);
    after = sep.sign;
    if (after != 0 || sep.ended) break;
  }
  if (before == 0 && after == 0) return UNDEFINED;
  if (touching && !fixed && read < mode) return UNDEFINED;
  const int sign = before != 0 ? before : after;
  return (fields[0] + fields[1] / 60 + fields[2] / 3600) * sign * kDegToRad;
}

GeoMath::CGeoPoint CoordinateFormat::parseFixed(const std::string& text) {
  GeoMath::CGeoPoint p;
  if (text.size() <= 18) return p;
  const char first = text[0];
  if (first != 'N' && first != 'S' && first != 'n' && first != 's') return p;
  const int latSign = (first == 'N' || first == 'n') ? 1 : -1;
  p.setLatitude(latSign, fieldValue(text, 1, 2), fieldValue(text, 3, 2), fieldValue(text, 5, 4) / 100.0);
  const char ninth = text[9];
  if (ninth != 'E' && ninth != 'W' && ninth != 'e' && ninth != 'w') return GeoMath::CGeoPoint();
  const int lonSign = (ninth == 'E' || ninth == 'e') ? 1 : -1;
  p.setLongitude(lonSign, fieldValue(text, 10, 3), fieldValue(text, 13, 2), fieldValue(text, 15, 4) / 100.0);
  return p;
}

GeoMath::CGeoPoint CoordinateFormat::geoPointFromDms(int latSign, int latDegrees, int latMinutes, double latSeconds,
                                                     int lonSign, int lonDegrees, int lonMinutes,
                                                     double lonSeconds) {
  GeoMath::CGeoPoint p;
  p.setLatitude(latSign, latDegrees, latMinutes, latSeconds);
  p.setLongitude(lonSign, lonDegrees, lonMinutes, lonSeconds);
  return p;
}

// ---------------------------------------------------------------- streams

namespace GeoMath {

std::ostream& operator<<(std::ostream& os, const CGeoPoint& p) {
  CoordinateFormat format;
  format.setModeDegMin(6);
  format.setMarks(" ", "", "");
  return os << '(' << format.format(p) << ')';
}

std::istream& operator>>(std::istream& is, CGeoPoint& p) {
  char c = 0;
  if (!(is >> c)) return is;
  const bool parenthesis = c == '(';
  if (!parenthesis) is.putback(c);
  CoordinateFormat format;
  format.setModeDegMin(15);
  const CGeoPoint read = format.read(is);
  if (parenthesis) is >> c;
  if (!is.fail()) p = read;
  return is;
}

}  // namespace GeoMath
