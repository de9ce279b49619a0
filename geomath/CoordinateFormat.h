#pragma once
// Geographic coordinates as text and back: radians, decimal degrees, degrees
// and decimal minutes, or degrees, minutes and decimal seconds, with
// hemisphere letters, unit marks and an optional fixed-width layout.
//
// All text is 8-bit; the default degree mark is the single Latin-1 byte 0xB0.
// Callers holding QStrings convert at their boundary (spline/Text8.h).
#include "geomath/GeoMath.h"

#include <cstdint>
#include <iosfwd>
#include <string>

// The bits of CoordinateFormat::flags().
enum CoordinateFormatFlags : int {
  CoordinateModeMask = 3,
  CoordinateModeRadians = 0,
  CoordinateModeDegrees = 1,  // decimal degrees
  CoordinateModeDegMin = 2,   // whole degrees, decimal minutes
  CoordinateModeDms = 3,      // whole degrees and minutes, decimal seconds
  HemisphereAfter = 4,        // the hemisphere letter follows the number
  LatitudeFirst = 8,          // points are written and read latitude first
  NoDecimalPoint = 0x10,      // with FixedWidth: no decimal point
  FixedWidth = 0x20,          // degrees and minutes padded with zeros
  NoMarks = 0x40,             // no unit marks, no blank between coordinates
};

class CoordinateFormat {
 public:
  CoordinateFormat();

  // Formatting; angles in radians.
  std::string format(const GeoMath::CGeoPoint& p) const;
  std::string formatLatitude(double v) const;
  std::string formatLongitude(double v) const;

  // Parsing; the coordinate readers give UNDEFINED for a text without a
  // hemisphere letter. A letter of the other coordinate ends a coordinate, so
  // texts with the letters before the numbers read too. Every layout reads
  // its own text back; without marks, minutes and seconds are split by the
  // fixed widths, and without fixed widths as well a text whose fields run
  // together reads as UNDEFINED.
  GeoMath::CGeoPoint parse(const std::string& text) const;
  double parseLatitude(const std::string& text) const;
  double parseLongitude(const std::string& text) const;
  // Read from the stream's position and leave it behind what was consumed.
  GeoMath::CGeoPoint read(std::istream& in) const;
  double readLatitude(std::istream& in) const;
  double readLongitude(std::istream& in) const;

  // The fixed 19-character form such as "N55450530E037361200" (what format
  // writes with flags 123 and precision 2).
  static GeoMath::CGeoPoint parseFixed(const std::string& text);
  static GeoMath::CGeoPoint geoPointFromDms(int latSign, int latDegrees, int latMinutes, double latSeconds,
                                            int lonSign, int lonDegrees, int lonMinutes, double lonSeconds);

  // Digits after the decimal point; anything above 18 (negative values taken
  // as unsigned) becomes 18.
  void setPrecision(int p);
  unsigned precision() const { return precision_; }
  std::uint64_t scale() const { return scale_; }
  void setModeRadians(int precision);
  void setModeDegrees(int precision);
  void setModeDegMin(int precision);
  void setModeDms(int precision);

  // The flag operations return the previous flags.
  int setFlags(int flags);
  int flags() const { return flags_; }
  int addFlags(int bits);
  int setFlagBits(int value, int mask);
  int clearFlags(int bits);
  void setFixedWidth() { flags_ |= FixedWidth; }
  void clearFixedWidth() { flags_ &= ~FixedWidth; }
  void hideMarks() { flags_ |= NoMarks | FixedWidth; }
  void showMarks() { flags_ &= ~NoMarks; }
  void dropDecimalPoint() { flags_ |= NoDecimalPoint | FixedWidth; }
  void keepDecimalPoint() { flags_ &= ~NoDecimalPoint; }
  void setHemisphereAfter() { flags_ |= HemisphereAfter; }
  void setHemisphereBefore() { flags_ &= ~HemisphereAfter; }
  void setLatitudeFirst() { flags_ |= LatitudeFirst; }
  void setLongitudeFirst() { flags_ &= ~LatitudeFirst; }

  // Blanks are removed; an empty mark restores its default.
  void setDegreeMark(const std::string& mark);
  void setMinuteMark(const std::string& mark);
  void setSecondMark(const std::string& mark);
  // Stored as given.
  void setMarks(const std::string& degree, const std::string& minute, const std::string& second);
  std::string degreeMark() const { return degreeMark_; }
  std::string minuteMark() const { return minuteMark_; }
  std::string secondMark() const { return secondMark_; }

  // Blanks removed, empty ones defaulted; equal pairs fall back to N/S, E/W.
  void setHemispheres(const std::string& north, const std::string& south, const std::string& east,
                      const std::string& west);
  std::string north() const { return north_; }
  std::string south() const { return south_; }
  std::string east() const { return east_; }
  std::string west() const { return west_; }

  void setErrorText(const std::string& text) { errorText_ = text; }
  std::string errorText() const { return errorText_; }

  static const char kDefaultDegreeMark[];  // "\xB0"

 private:
  std::string formatCoordinate(double v, bool latitude) const;
  double readCoordinate(std::istream& in, bool latitude) const;

  int flags_ = CoordinateModeDms | HemisphereAfter | LatitudeFirst;
  unsigned precision_ = 2;
  std::uint64_t scale_ = 100;
  std::string degreeMark_;
  std::string minuteMark_;
  std::string secondMark_;
  std::string north_;
  std::string south_;
  std::string east_;
  std::string west_;
  std::string errorText_;
};
