#pragma once
// Small value types of the geodesy code and the plane geometry around them:
// geographic points in radians (latitude first), plane points in metres
// (x east, y north), polar vectors, plane boxes and the angle helpers.
#include <cstddef>
#include <iosfwd>
#include <limits>
#include <vector>

// The value of every coordinate, azimuth or distance that is not set.
// Tests for it use exact equality.
constexpr double UNDEFINED = std::numeric_limits<double>::infinity();

namespace GeoMath {

using ::UNDEFINED;

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2.0 * PI;
constexpr double HALF_PI = 0.5 * PI;
// Used as written, so that stored values stay reproducible.
constexpr double DEG_TO_RAD = 0.0174532925199433;
constexpr double RAD_TO_DEG = 57.29577951308232;

// Angle helpers (radians unless the name says otherwise).
double wrapPi(double a);      // [-pi, pi); |a| <= pi unchanged
double wrapTwoPi(double a);   // [0, 2pi)
inline double degToRad(double deg) { return deg * DEG_TO_RAD; }
inline double radToDeg(double rad) { return rad * RAD_TO_DEG; }
double angleDifference(double a, double b);  // in [0, pi]

// Split an angle into sign, degrees and minutes (or degrees, minutes and
// seconds). A value that is not finite or too large for the integer parts
// gives sign 1, zero integer parts and UNDEFINED in the fractional part.
void splitDm(double angle, int& sign, int& degrees, double& minutes);
void splitDms(double angle, int& sign, int& degrees, int& minutes, double& seconds);
double dmsToRadians(int sign, double degrees, double minutes, double seconds);
void dmsToRadians(int sign, int degrees, int minutes, double seconds, double& radians);
void dmToRadians(int sign, int degrees, double minutes, double& radians);

class CPolarVector;

// Geographic point in radians; the default point is undefined.
class CGeoPoint {
 public:
  CGeoPoint() = default;
  CGeoPoint(double lat, double lon) : lat_(lat), lon_(lon) {}

  CGeoPoint& set(double lat, double lon) {
    lat_ = lat;
    lon_ = lon;
    return *this;
  }
  static CGeoPoint fromDegrees(double latitude, double longitude) {
    return CGeoPoint(latitude * DEG_TO_RAD, longitude * DEG_TO_RAD);
  }

  double lat() const { return lat_; }
  double lon() const { return lon_; }
  double latitudeDegrees() const { return lat_ * RAD_TO_DEG; }
  double longitudeDegrees() const { return lon_ * RAD_TO_DEG; }

  void setLatitude(double lat) { lat_ = lat; }
  void setLatitudeDegrees(double deg) { lat_ = deg * DEG_TO_RAD; }
  void setLongitude(double lon) {
    lon_ = lon;
    normalizeLongitude();
  }
  void setLongitudeDegrees(double deg) { setLongitude(deg * DEG_TO_RAD); }
  // From sign, degrees, minutes and seconds; UNDEFINED when out of range.
  void setLatitude(int sign, double degrees, double minutes, double seconds);
  void setLongitude(int sign, double degrees, double minutes, double seconds);

  void latitudeDms(int& sign, int& degrees, int& minutes, double& seconds) const;
  void longitudeDms(int& sign, int& degrees, int& minutes, double& seconds) const;
  void latitudeDmsRounded(int& sign, int& degrees, int& minutes, int& seconds) const;
  void longitudeDmsRounded(int& sign, int& degrees, int& minutes, int& seconds) const;
  void latitudeDm(int& sign, int& degrees, double& minutes) const;
  void longitudeDm(int& sign, int& degrees, double& minutes) const;

  CGeoPoint& normalizeLongitude();
  bool isValid() const;
  bool isNear(const CGeoPoint& other, double tolerance) const;
  double longitudeDifference(const CGeoPoint& other) const;
  bool operator==(const CGeoPoint& o) const { return lat_ == o.lat_ && lon_ == o.lon_; }
  bool operator!=(const CGeoPoint& o) const { return !(*this == o); }

 private:
  double lat_ = UNDEFINED;
  double lon_ = UNDEFINED;
};

// Text form of a geographic point; written and read through the coordinate
// formatter (defined beside it).
std::ostream& operator<<(std::ostream& os, const CGeoPoint& p);
std::istream& operator>>(std::istream& is, CGeoPoint& p);

// Plane point in metres, x east, y north; the default point is undefined.
struct CDecartPoint {
  double x = UNDEFINED;
  double y = UNDEFINED;

  CDecartPoint() = default;
  CDecartPoint(double x_, double y_) : x(x_), y(y_) {}

  CDecartPoint& set(double x_, double y_) {
    x = x_;
    y = y_;
    return *this;
  }
  bool isValid() const { return x != UNDEFINED && y != UNDEFINED; }
  CDecartPoint& scale(double factor);
  double distance(const CDecartPoint& o) const;
  CPolarVector toPolar() const;
  bool operator==(const CDecartPoint& o) const { return x == o.x && y == o.y; }
  bool operator!=(const CDecartPoint& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& os, const CDecartPoint& p);
std::istream& operator>>(std::istream& is, CDecartPoint& p);

// Azimuth (radians clockwise from north, kept in [0, 2pi)) and distance.
class CPolarVector {
 public:
  CPolarVector() = default;
  CPolarVector(double azimuth, double distance) { set(azimuth, distance); }

  CPolarVector& set(double azimuth, double distance);
  void setAzimuth(double azimuth);
  void setDistance(double distance);  // negative: UNDEFINED
  double azimuth() const { return azimuth_; }
  double distance() const { return distance_; }
  CPolarVector& rotate(double angle);
  CPolarVector& normalize();
  bool isValid() const { return azimuth_ != UNDEFINED && distance_ != UNDEFINED && distance_ >= 0.0; }
  CDecartPoint toDecart() const;
  bool operator==(const CPolarVector& o) const { return azimuth_ == o.azimuth_ && distance_ == o.distance_; }
  bool operator!=(const CPolarVector& o) const { return !(*this == o); }

 private:
  double azimuth_ = UNDEFINED;
  double distance_ = UNDEFINED;
};

std::ostream& operator<<(std::ostream& os, const CPolarVector& v);
std::istream& operator>>(std::istream& is, CPolarVector& v);

// Axis-parallel plane box; the default box is empty and contains nothing.
struct CBoundingBox {
  double top = -UNDEFINED;
  double bottom = UNDEFINED;
  double left = UNDEFINED;
  double right = -UNDEFINED;

  CBoundingBox& extend(const CDecartPoint& p);
  bool contains(const CDecartPoint& p) const {
    return bottom <= p.y && p.y <= top && left <= p.x && p.x <= right;
  }
};

// True when r lies on the segment p-q.
bool isOnSegment(const CDecartPoint& p, const CDecartPoint& q, const CDecartPoint& r);
// Even-odd test; the polygon is closed implicitly.
bool pointInPolygon(const CDecartPoint* corners, std::size_t count, const CDecartPoint& point);
inline bool pointInPolygon(const std::vector<CDecartPoint>& corners, const CDecartPoint& point) {
  return pointInPolygon(corners.data(), corners.size(), point);
}

}  // namespace GeoMath
