/*
 * Provides angle wrapping, degree-minute-second conversion and the small plane types used by the
 * geodesic code. Angles are kept in radians: wrapPi and wrapTwoPi fold them into the signed and
 * the positive range, and the CGeoPoint longitude setter and the CPolarVector setters shown here
 * call them on each change. The split helpers turn radians into a sign plus degrees, minutes and
 * seconds, carrying any overflow upward. The setters convert the other way, with range checks that
 * yield UNDEFINED. The plane part offers distance, polar conversion, bracketed stream input and
 * output, and a point-in-polygon test screened by a bounding box.
 */
#include "geomath/GeoMath.h"

#include <cmath>
#include <istream>
#include <ostream>

namespace GeoMath {

double wrapPi(double a) {
  // Both −π and π pass through unchanged; any other value is shifted by a multiple of 2π into [−π,
  // π). For example, 4 becomes 4−2π ≈ −2.283.
  if (std::fabs(a) <= PI) return a;
  return a + PI - TWO_PI * std::floor((a + PI) / TWO_PI) - PI;
}

double wrapTwoPi(double a) {
  if (a >= 0.0 && a < TWO_PI) return a;
  // The two fast paths avoid floor for the common cases: −1 becomes 5.283, while −7 takes the
  // general path and becomes −7+4π ≈ 5.566.
  if (a >= -TWO_PI && a < 0.0) return a + TWO_PI;
  return a - TWO_PI * std::floor(a / TWO_PI);
}

double angleDifference(double a, double b) {
  const double d = std::fabs(a - b);
  // Gives the smaller angle between two directions, for example 0.1 and 6.2 give 2π−6.1 ≈ 0.183;
  // the result lies in [0, π] only when |a−b| ≤ 2π.
  return d <= PI ? d : TWO_PI - d;
}

namespace {

// Degrees beyond this (or not finite) have no integer part to split off.
constexpr double kMaxSplitDegrees = 2.0e9;

// Sign and absolute value in degrees; false when the value cannot be split.
bool splitStart(double angle, int& sign, double& d) {
  // A value of −0.0 counts as positive, and NaN also gets sign +1 before isfinite rejects it.
  sign = angle < 0.0 ? -1 : 1;
  d = std::fabs(angle * RAD_TO_DEG);
  // The limit keeps the later static_cast<int> of the degrees below 2^31.
  return std::isfinite(d) && d < kMaxSplitDegrees;
}

}  // namespace

void splitDm(double angle, int& sign, int& degrees, double& minutes) {
  double d;
  if (!splitStart(angle, sign, d)) {
    sign = 1;
    degrees = 0;
    minutes = UNDEFINED;
    return;
  }
  // Truncation, not rounding: 30.5° gives 30 degrees and 30.0 minutes.
  degrees = static_cast<int>(d);
  minutes = (d - degrees) * 60.0;
  // Rounding can make the minutes come out at 60, which is carried into the degrees.
  if (minutes >= 60.0) {
    minutes = 0.0;
    ++degrees;
  }
}

void splitDms(double angle, int& sign, int& degrees, int& minutes, double& seconds) {
  double d;
  if (!splitStart(angle, sign, d)) {
    sign = 1;
    degrees = 0;
    minutes = 0;
    seconds = UNDEFINED;
    return;
  }
  degrees = static_cast<int>(d);
  // For 45.2625°, m=15.75, so the result is 45° 15' and 45 seconds.
  const double m = (d - degrees) * 60.0;
  minutes = static_cast<int>(m);
  seconds = (m - minutes) * 60.0;
  // The test on the integer part catches seconds of 60 or more left by rounding, and the carry
  // then continues through the minutes.
  if (static_cast<int>(seconds) > 59) {
    seconds = 0.0;
    ++minutes;
  }
  if (minutes > 59) {
    minutes = 0;
    ++degrees;
  }
}

double dmsToRadians(int sign, double degrees, double minutes, double seconds) {
  // The sign multiplies the result, so a sign of 0 gives 0; the reference overloads below only
  // check for a negative sign.
  return (degrees + minutes / 60.0 + seconds / 60.0 / 60.0) * sign * DEG_TO_RAD;
}

void dmsToRadians(int sign, int degrees, int minutes, double seconds, double& radians) {
  radians = degToRad(seconds / 3600.0 + minutes / 60.0 + degrees);
  if (sign < 0) radians = -radians;
}

void dmToRadians(int sign, int degrees, double minutes, double& radians) {
  radians = degToRad(minutes / 60.0 + degrees);
  if (sign < 0) radians = -radians;
}

// ---- CGeoPoint ----

namespace {

// Shared by the two setters: UNDEFINED when a part is out of range or the
// result passes the limit.
double dmsCoordinate(int sign, double degrees, double minutes, double seconds, double maxDegrees, double limit) {
  if (!std::isfinite(degrees) || !std::isfinite(minutes) || !std::isfinite(seconds)) return UNDEFINED;
  // Minutes and seconds may each reach 60 inclusive; the degrees must be non-negative because the
  // direction comes from sign.
  if (degrees > maxDegrees || degrees < 0.0 || minutes < 0.0 || minutes > 60.0 || seconds < 0.0 || seconds > 60.0)
    return UNDEFINED;
  double v = (degrees + minutes / 60.0 + seconds / 3600.0) * DEG_TO_RAD;
  if (sign < 0) v = -v;
  // The limit lets rounding pass just beyond the pole or the antimeridian, but 90° 0' 1" (about
  // 4.8e-6 rad over) gives UNDEFINED.
  if (std::fabs(v) > limit) return UNDEFINED;
  return v;
}

void roundedDms(double angle, int& sign, int& degrees, int& minutes, int& seconds) {
  double s;
  splitDms(angle, sign, degrees, minutes, s);
  // Only seconds needs resetting here, since splitDms has already set degrees and minutes to 0 on
  // failure.
  if (!std::isfinite(s)) {
    seconds = 0;
    return;
  }
  // Rounds half up, so 59.6 seconds becomes 60 and is carried into the minutes, then possibly into
  // the degrees.
  seconds = static_cast<int>(s + 0.5);
  if (seconds >= 60) {
    seconds = 0;
    ++minutes;
  }
  if (minutes >= 60) {
    minutes = 0;
    ++degrees;
  }
}

}  // namespace

void CGeoPoint::setLatitude(int sign, double degrees, double minutes, double seconds) {
  lat_ = dmsCoordinate(sign, degrees, minutes, seconds, 90.0, HALF_PI + 1e-8);
}

void CGeoPoint::setLongitude(int sign, double degrees, double minutes, double seconds) {
  lon_ = dmsCoordinate(sign, degrees, minutes, seconds, 180.0, PI + 1e-8);
  // A value just past ±π within the tolerance is folded to the other side by wrapPi.
  normalizeLongitude();
}

void CGeoPoint::latitudeDms(int& sign, int& degrees, int& minutes, double& seconds) const {
  splitDms(lat_, sign, degrees, minutes, seconds);
}
void CGeoPoint::longitudeDms(int& sign, int& degrees, int& minutes, double& seconds) const {
  splitDms(lon_, sign, degrees, minutes, seconds);
}
void CGeoPoint::latitudeDmsRounded(int& sign, int& degrees, int& minutes, int& seconds) const {
  roundedDms(lat_, sign, degrees, minutes, seconds);
}
void CGeoPoint::longitudeDmsRounded(int& sign, int& degrees, int& minutes, int& seconds) const {
  roundedDms(lon_, sign, degrees, minutes, seconds);
}
void CGeoPoint::latitudeDm(int& sign, int& degrees, double& minutes) const { splitDm(lat_, sign, degrees, minutes); }
void CGeoPoint::longitudeDm(int& sign, int& degrees, double& minutes) const { splitDm(lon_, sign, degrees, minutes); }

CGeoPoint& CGeoPoint::normalizeLongitude() {
  if (lon_ != UNDEFINED) lon_ = wrapPi(lon_);
  return *this;
}

bool CGeoPoint::isValid() const {
  // Written so that NaN fails every comparison.
  return lat_ >= -(HALF_PI + 1e-14) && lat_ <= HALF_PI + 1e-14 && lon_ >= -10.0 && lon_ <= 10.0;
}

bool CGeoPoint::isNear(const CGeoPoint& other, double tolerance) const {
  if (std::fabs(lat_ - other.lat_) > tolerance) return false;
  const double dLon = std::fabs(lon_ - other.lon_);
  if (dLon <= tolerance) return true;
  // c is cos(latitude), so the longitude tolerance widens as meridians converge: at 60° it
  // doubles, and at a pole any longitude difference counts as near.
  const double c = std::sin(HALF_PI - std::fabs(other.lat_));
  return c < 1e-12 || dLon <= tolerance / c;
}

double CGeoPoint::longitudeDifference(const CGeoPoint& other) const { return angleDifference(lon_, other.lon_); }

// ---- CDecartPoint ----

CDecartPoint& CDecartPoint::scale(double factor) {
  // Invalid points are left unchanged.
  if (isValid()) {
    x *= factor;
    y *= factor;
  }
  return *this;
}

double CDecartPoint::distance(const CDecartPoint& o) const {
  const double dx = x - o.x, dy = y - o.y;
  return std::sqrt(dx * dx + dy * dy);
}

// atan2(x, y) measures the angle from +y toward +x, the inverse of toDecart; (1, 0) gives π/2.
CPolarVector CDecartPoint::toPolar() const { return CPolarVector(std::atan2(x, y), std::sqrt(x * x + y * y)); }

std::ostream& operator<<(std::ostream& os, const CDecartPoint& p) { return os << "(" << p.x << " " << p.y << ")"; }

std::istream& operator>>(std::istream& is, CDecartPoint& p) {
  char open = 0, close = 0;
  double x = 0.0, y = 0.0;
  is >> open >> x >> y >> close;
  // p is left untouched when the read fails.
  if (!is.fail()) p.set(x, y);
  return is;
}

// ---- CPolarVector ----

CPolarVector& CPolarVector::set(double azimuth, double distance) {
  azimuth_ = azimuth;
  distance_ = distance;
  return normalize();
}

void CPolarVector::setAzimuth(double azimuth) {
  azimuth_ = azimuth;
  normalize();
}

void CPolarVector::setDistance(double distance) { distance_ = distance < 0.0 ? UNDEFINED : distance; }

CPolarVector& CPolarVector::rotate(double angle) {
  azimuth_ += angle;
  return normalize();
}

CPolarVector& CPolarVector::normalize() {
  if (azimuth_ != UNDEFINED) azimuth_ = wrapTwoPi(azimuth_);
  return *this;
}

CDecartPoint CPolarVector::toDecart() const {
  // The azimuth is measured clockwise from +y: (π/2, 10) gives roughly (10, 0).
  return CDecartPoint(distance_ * std::sin(azimuth_), distance_ * std::cos(azimuth_));
}

std::ostream& operator<<(std::ostream& os, const CPolarVector& v) {
  return os << "(" << radToDeg(v.azimuth()) << " " << v.distance() << ")";
}

std::istream& operator>>(std::istream& is, CPolarVector& v) {
  char open = 0, close = 0;
  double az = 0.0, dist = 0.0;
  is >> open >> az >> dist >> close;
  // The azimuth is read in degrees, matching what operator<< writes.
  if (!is.fail()) v.set(degToRad(az), dist);
  return is;
}

// ---- CBoundingBox and plane tests ----

CBoundingBox& CBoundingBox::extend(const CDecartPoint& p) {
  // Each side is extended independently, so a point can widen the box in two directions at once.
  if (p.y > top) top = p.y;
  if (p.y < bottom) bottom = p.y;
  if (p.x > right) right = p.x;
  if (p.x < left) left = p.x;
  return *this;
}

bool isOnSegment(const CDecartPoint& p, const CDecartPoint& q, const CDecartPoint& r) {
  // By the triangle inequality the sum equals |pq| only for r on the segment; the tolerance is
  // absolute, so for large coordinates the test is effectively exact.
  return p.distance(r) + q.distance(r) <= p.distance(q) + 1e-14;
}

bool pointInPolygon(const CDecartPoint* corners, std::size_t count, const CDecartPoint& point) {
  if (!corners || count == 0) return false;
  CBoundingBox box;
  for (std::size_t i = 0; i < count; ++i) box.extend(corners[i]);
  // The bounding box rejects distant points before any edge is examined.
  if (!box.contains(point)) return false;
  bool inside = false;
  for (std::size_t i = 0; i < count; ++i) {
    const CDecartPoint& a = corners[i];
    // The modulo closes the polygon with the edge from the last corner back to the first.
    const CDecartPoint& b = corners[(i + 1) % count];
    // Horizontal edges never cross a horizontal ray, and skipping them avoids dividing by zero
    // below.
    if (a.y == b.y) continue;
    const double lower = a.y < b.y ? a.y : b.y;
    const double upper = a.y < b.y ? b.y : a.y;
    // The half-open range counts a vertex shared by two edges only once.
    if (!(lower < point.y && point.y <= upper)) continue;
    const double x = a.x + (b.x - a.x) * (point.y - a.y) / (b.y - a.y);
    // Even-odd rule: each edge crossing to the left of the point, inside the box, toggles the
    // result.
    if (box.left <= x && x <= point.x) inside = !inside;
  }
  return inside;
}

}  // namespace GeoMath
