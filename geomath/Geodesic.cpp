/*
 * Solves the direct and inverse geodesic problems on one fixed ellipsoid by iterating on the
 * auxiliary sphere, and hands inverse pairs whose iteration does not settle to GeographicLib. The
 * local-plane conversions are built on these two solvers, and the Cartesian conversions chain the
 * geodetic–geocentric pair with the polar forms. Points are Point3d with x the longitude and y the
 * latitude in radians, and z a height or a radius. The guarded functions answer non-finite input
 * with UNDEFINED.
 */
#include "geomath/Geodesic.h"

#include "geomath/GeoMath.h"

#include <GeographicLib/Geodesic.hpp>

#include <cfenv>
#include <climits>
#include <cmath>

namespace {

constexpr double kA = 6378138.12;             // semi-major axis
constexpr double kR = 0.996647186;            // axis ratio 1 - f
constexpr double kF = 0.003352814;            // flattening
constexpr double kPolarRadius = 6356753.409217331;  // a * r
constexpr double kA2 = 40680645877797.13;     // a^2
constexpr double kR2 = 0.9933056133617186;    // r^2
constexpr double kEp2 = 0.006739503480328812; // 1/r^2 - 1
constexpr double kE2 = 0.006694384925046841;  // eccentricity squared of the meridian radius
// Numerator of the meridian radius, a * (1 - e^2).
constexpr double kMeridianNumerator = kA * (1.0 - kE2);
constexpr double kPoleWindow = 4.848136811e-6;  // one arc-second
// Change below which both iterations stop; at 1e-12 the geodesics agree with
// exact solutions to well under a millimetre.
constexpr double kConvergence = 1e-12;
// Bounds both loops: the direct solution keeps whatever arc the last pass gave, while the inverse
// one falls back to exactInverse unless its last change is within kSettled.
constexpr int kMaxIterations = 20;
// A longitude iteration whose last change is still beyond this has not
// settled: between nearly antipodal points it may circle for good, and its
// distance can be kilometres off.  Such pairs are solved by GeographicLib.
constexpr double kSettled = 1e-10;

constexpr double kPi = GeoMath::PI;

// False for UNDEFINED (infinity) and for NaN alike.
bool allFinite(double v) { return std::isfinite(v); }

// A longitude into [-pi, pi]; UNDEFINED stays as it is.
double wrapLongitude(double lon) { return allFinite(lon) ? GeoMath::wrapPi(lon) : lon; }

// The inverse problem solved by GeographicLib on the same ellipsoid, for the
// pairs the iteration does not settle on.  Latitudes beyond the poles have
// no geodesic there: UNDEFINED.
double exactInverse(const Point3d& p1, const Point3d& p2, double* forwardAzimuth, double* backAzimuth) {
  static const GeographicLib::Geodesic geodesic(kA, kF);
  constexpr double kDegree = kPi / 180.0;
  double s = UNDEFINED, azi1 = UNDEFINED, azi2 = UNDEFINED;
  // Point3d holds radians with x the longitude and y the latitude; GeographicLib takes and returns
  // degrees.
  const double lat1 = p1.y / kDegree, lat2 = p2.y / kDegree;
  if (std::fabs(lat1) <= 90.0 && std::fabs(lat2) <= 90.0) {
    geodesic.Inverse(lat1, p1.x / kDegree, lat2, p2.x / kDegree, s, azi1, azi2);
    // A non-finite result in any of the three outputs discards all three, so callers never see a
    // mixed answer.
    if (!std::isfinite(s) || !std::isfinite(azi1) || !std::isfinite(azi2)) s = azi1 = azi2 = UNDEFINED;
  }
  if (forwardAzimuth) *forwardAzimuth = std::isfinite(azi1) ? GeoMath::wrapTwoPi(azi1 * kDegree) : UNDEFINED;
  // GeographicLib's azi2 is the heading at p2 away from p1; adding pi turns it into the direction
  // pointing back at p1.
  if (backAzimuth) *backAzimuth = std::isfinite(azi2) ? GeoMath::wrapTwoPi(azi2 * kDegree + kPi) : UNDEFINED;
  return s;
}

}  // namespace

void geodesicDirect(const Point3d& start, double s, double azimuth, Point3d& end, double* backAzimuth) {
  // The height is not tested and is copied to end unchanged, even on this path.
  if (!allFinite(start.x) || !allFinite(start.y) || !allFinite(s) || !allFinite(azimuth)) {
    end = Point3d(UNDEFINED, UNDEFINED, start.z);
    if (backAzimuth) *backAzimuth = UNDEFINED;
    return;
  }
  const double ep2 = 1.0 / (kR * kR) - 1.0;
  // r * tan(latitude) is the tangent of the reduced latitude; tu is later reused for the first arc
  // estimate.
  double tu = kR * std::sin(start.y) / std::cos(start.y);
  const double sf = std::sin(azimuth);
  const double cf = std::cos(azimuth);
  // Twice the arc from the geodesic's equator crossing to the start; 0 when the azimuth's cosine
  // is exactly zero.
  double baz = cf != 0.0 ? 2.0 * std::atan2(tu, cf) : 0.0;
  const double cu = 1.0 / std::sqrt(tu * tu + 1.0);
  const double su = tu * cu;
  // Sine of the azimuth at the equator crossing, which stays the same along the whole geodesic;
  // c2a is the square of its cosine.
  const double sa = cu * sf;
  const double c2a = 1.0 - sa * sa;
  // x, c and d are series coefficients derived from ep2 * c2a; the inverse solution derives its
  // distance terms by the same steps.
  double x = std::sqrt(ep2 * c2a + 1.0) + 1.0;
  x = (x - 2.0) / x;
  double c = (x * x / 4.0 + 1.0) / (1.0 - x);
  double d = (0.375 * x * x - 1.0) * x;
  // First arc estimate on the auxiliary sphere: the distance divided by the polar radius a * r and
  // by c.
  tu = s / kR / kA / c;
  double y = tu;
  double sy = 0.0, cy = 0.0, cz = 0.0, e = 0.0;
  // Refines the arc y by adding correction terms to the first estimate; stops once a pass changes
  // it by 1e-12 or less, or after kMaxIterations passes.
  for (int i = 0; i < kMaxIterations; ++i) {
    sy = std::sin(y);
    cy = std::cos(y);
    cz = std::cos(baz + y);
    e = 2.0 * cz * cz - 1.0;
    const double yOld = y;
    y = (((4.0 * sy * sy - 3.0) * (2.0 * e - 1.0) * cz * d / 6.0 + e * cy) * d / 4.0 - cz) * sy * d + tu;
    if (std::fabs(y - yOld) <= kConvergence) break;
  }
  baz = cu * cy * cf - su * sy;
  const double lat2 = std::atan2(su * cy + cu * sy * cf, kR * std::sqrt(sa * sa + baz * baz));
  // Longitude difference on the auxiliary sphere; the c and d terms below convert it to the
  // ellipsoid.
  x = std::atan2(sy * sf, cu * cy - su * sy * cf);
  c = ((4.0 - 3.0 * c2a) * kF + 4.0) * c2a * kF / 16.0;
  d = ((e * cy * c + cz) * sy * c + y) * sa;
  // Longitudes leave in [-pi, pi]: next to the antimeridian the sum runs past it.
  const double lon2 = wrapLongitude(start.x + x - (1.0 - c) * d * kF);
  end = Point3d(lon2, lat2, start.z);
  // atan2 plus pi gives a value in [0, 2pi]; no further wrapping is done.
  if (backAzimuth) *backAzimuth = std::atan2(sa, baz) + kPi;
}

double geodesicInverse(const Point3d& p1, const Point3d& p2, double* forwardAzimuth, double* backAzimuth) {
  if (!allFinite(p1.x) || !allFinite(p1.y) || !allFinite(p2.x) || !allFinite(p2.y)) {
    if (forwardAzimuth) *forwardAzimuth = UNDEFINED;
    if (backAzimuth) *backAzimuth = UNDEFINED;
    return UNDEFINED;
  }
  // Exact equality only; nearly equal points still run the iteration.
  if (p1.x == p2.x && p1.y == p2.y) {
    // Left to the iteration, rounding in the reduced latitudes would give a
    // distance of 1e-10 m in a random direction.
    if (forwardAzimuth) *forwardAzimuth = 0.0;
    if (backAzimuth) *backAzimuth = kPi;
    return 0.0;
  }
  const double ep2 = 1.0 / (kR * kR) - 1.0;
  const double tu1 = kR * std::sin(p1.y) / std::cos(p1.y);
  const double tu2 = kR * std::sin(p2.y) / std::cos(p2.y);
  const double cu1 = 1.0 / std::sqrt(tu1 * tu1 + 1.0);
  const double su1 = cu1 * tu1;
  const double cu2 = 1.0 / std::sqrt(tu2 * tu2 + 1.0);
  double s = cu1 * cu2;
  // baz is sin u1 cos u2 and faz is sin u1 sin u2 (u the reduced latitudes); reducedLatitudeSines
  // computes faz the same way.
  const double baz = s * tu2;
  const double faz = baz * tu1;
  const double dLon = p2.x - p1.x;
  double x = dLon;
  double sx = 0.0, cx = 0.0, sy = 0.0, cy = 0.0, y = 0.0, c2a = 0.0, cz = 0.0, e = 0.0, c = 0.0;
  double change = 0.0;
  for (int i = 0; i < kMaxIterations; ++i) {
    sx = std::sin(x);
    cx = std::cos(x);
    const double t1 = cu2 * sx;
    const double t2 = baz - su1 * cu2 * cx;
    sy = std::sqrt(t1 * t1 + t2 * t2);
    cy = s * cx + faz;
    y = std::atan2(sy, cy);
    const double ssx = s * sx;
    const double sa = (ssx == 0.0 && sy == 0.0) ? 1.0 : ssx / sy;
    c2a = 1.0 - sa * sa;
    cz = 2.0 * faz;
    if (c2a > 0.0) cz = -cz / c2a + cy;
    e = 2.0 * cz * cz - 1.0;
    c = ((4.0 - 3.0 * c2a) * kF + 4.0) * c2a * kF / 16.0;
    const double xOld = x;
    x = (1.0 - c) * ((e * cy * c + cz) * sy * c + y) * sa * kF + dLon;
    change = std::fabs(x - xOld);
    if (change <= kConvergence) break;
  }
  // The negated test also sends a NaN change to GeographicLib.
  if (!(change <= kSettled)) return exactInverse(p1, p2, forwardAzimuth, backAzimuth);
  // The azimuths follow the final longitude difference of the iteration.
  sx = std::sin(x);
  cx = std::cos(x);
  if (forwardAzimuth) {
    // Forward azimuth is wrapped into [0, 2pi).
    double fa = std::atan2(cu2 * sx, baz - su1 * cu2 * cx);
    if (fa < 0.0) fa += 2.0 * kPi;
    *forwardAzimuth = fa;
  }
  if (backAzimuth) {
    double ba = std::atan2(cu1 * sx, baz * cx - su1 * cu2) + kPi;
    if (ba < 0.0) ba += 2.0 * kPi;
    *backAzimuth = ba;
  }
  x = std::sqrt(ep2 * c2a + 1.0) + 1.0;
  x = (x - 2.0) / x;
  c = (x * x / 4.0 + 1.0) / (1.0 - x);
  const double d = (0.375 * x * x - 1.0) * x;
  x = e * cy;
  s = 1.0 - 2.0 * e;
  // The series result times c gives an arc length on the auxiliary sphere; multiplying by the
  // polar radius a * r converts it to metres.
  return ((((4.0 * sy * sy - 3.0) * s * cz * d / 6.0 - x) * d / 4.0 + cz) * sy * d + y) * c * kA * kR;
}

void localToGeodetic(double rotation, double lon0, double lat0, double x, double y, double& lon, double& lat) {
  if (!allFinite(rotation) || !allFinite(lon0) || !allFinite(lat0) || !allFinite(x) || !allFinite(y)) {
    lon = lat = UNDEFINED;
    return;
  }
  // Offsets below 1e-8 in both axes return the origin, with its longitude wrapped, and no geodesic
  // is solved.
  if (std::fabs(x) < 1e-8 && std::fabs(y) < 1e-8) {
    lon = wrapLongitude(lon0);
    lat = lat0;
    return;
  }
  Point3d end;
  // The plane has y along the rotation direction and x to its right: with rotation 0, (x, y) =
  // (100, 0) gives azimuth pi/2, due east, at a distance of 100.
  geodesicDirect(Point3d(lon0, lat0, 0.0), std::sqrt(x * x + y * y), rotation + std::atan2(x, y), end);
  lon = end.x;
  lat = end.y;
}

void geodeticToLocal(double rotation, double lon0, double lat0, double lon, double lat, double& x, double& y) {
  if (!allFinite(rotation) || !allFinite(lon0) || !allFinite(lat0) || !allFinite(lon) || !allFinite(lat)) {
    x = y = UNDEFINED;
    return;
  }
  double az = 0.0;
  const double d = geodesicInverse(Point3d(lon0, lat0, 0.0), Point3d(lon, lat, 0.0), &az);
  // Inverse of localToGeodetic: a point due east with rotation 0 has az = pi/2, giving x = d and y
  // = 0.
  x = d * std::sin(az - rotation);
  y = d * std::cos(az - rotation);
}

void geodeticToGeocentric(double lat, double altitude, double& seaLevelRadius, double& geocentricLat) {
  if (!allFinite(lat) || !allFinite(altitude)) {
    seaLevelRadius = geocentricLat = UNDEFINED;
    return;
  }
  // Geocentric latitude of the sea-level point beneath, since tan(geocentric) = r^2 tan(geodetic);
  // the radius then follows from the ellipse equation.
  const double lambdaSl = std::atan(kR2 * std::tan(lat));
  const double sinSl = std::sin(lambdaSl);
  seaLevelRadius = std::sqrt(kA2 / (1.0 + kEp2 * sinSl * sinSl));
  // The point is raised by altitude along its normal, and the geocentric latitude is taken from
  // the sum of the two vectors.
  geocentricLat = std::atan2(seaLevelRadius * sinSl + altitude * std::sin(lat),
                             seaLevelRadius * std::cos(lambdaSl) + altitude * std::cos(lat));
}

void geocentricToGeodetic(double geocentricLat, double radius, double& lat, double& altitude,
                          double& seaLevelRadius) {
  if (!allFinite(geocentricLat) || !allFinite(radius)) {
    lat = altitude = seaLevelRadius = UNDEFINED;
    return;
  }
  const double halfPi = GeoMath::HALF_PI;
  // Within one arc-second of either pole tan() grows without bound; there the geocentric latitude
  // is used as the geodetic one and the radius as polar radius plus altitude.
  if (halfPi - geocentricLat < kPoleWindow || halfPi + geocentricLat < kPoleWindow) {
    lat = geocentricLat;
    seaLevelRadius = kPolarRadius;
    altitude = radius - kPolarRadius;
    return;
  }
  // Only domain errors raised here count: the caller's pending flag is put
  // aside and restored afterwards.
  std::fexcept_t saved;
  std::fegetexceptflag(&saved, FE_INVALID);
  std::feclearexcept(FE_INVALID);

  const double t = std::tan(geocentricLat);
  // Distance from the axis of the surface point on the geocentric ray, from y = t x put into
  // x^2/a^2 + y^2/b^2 = 1.
  const double xAlpha = kPolarRadius / std::sqrt(t * t + kR2);
  double m = kA2 - xAlpha * xAlpha;
  // Rounding can push xAlpha just past a; the clamp keeps sqrt out of its domain.
  if (m < 0.0) m = 0.0;
  double muAlpha = std::atan2(std::sqrt(m), kR * xAlpha);
  if (geocentricLat < 0.0) muAlpha = -muAlpha;
  const double dLambda = muAlpha - geocentricLat;
  const double rAlpha = xAlpha / std::cos(geocentricLat);
  // Distance of the given point beyond the surface along the ray; its projection on the normal is
  // the altitude.
  const double l = radius - rAlpha;
  altitude = l * std::cos(dLambda);
  const double sinMu = std::sin(muAlpha);
  const double k = std::sqrt(1.0 - kE2 * sinMu * sinMu);
  const double rhoAlpha = kMeridianNumerator / (k * k * k);
  // The offset across the normal, over the meridian radius of curvature plus altitude, gives the
  // angle between the surface point's normal and the point's own.
  const double dMu = std::atan2(l * std::sin(dLambda), rhoAlpha + altitude);
  lat = muAlpha - dMu;
  if (std::fetestexcept(FE_INVALID)) altitude = 0.0;
  const double lambdaSl = std::atan(kR2 * std::tan(lat));
  const double sinSl = std::sin(lambdaSl);
  seaLevelRadius = std::sqrt(kA2 / (1.0 + kEp2 * sinSl * sinSl));
  // The flag is still set from the altitude part here, so a domain error in either part zeroes the
  // radius.
  if (std::fetestexcept(FE_INVALID)) seaLevelRadius = 0.0;

  std::feclearexcept(FE_INVALID);
  // The flag is cleared, then the caller's FE_INVALID state is put back exactly as it was saved.
  std::fesetexceptflag(&saved, FE_INVALID);
}

Point3d polarToCartesian(const Point3d& p) {
  if (!allFinite(p.x) || !allFinite(p.y) || !allFinite(p.z)) return Point3d(UNDEFINED, UNDEFINED, UNDEFINED);
  // x is the longitude, y the latitude and z the radius; the result is Earth-centred X, Y, Z.
  return Point3d(std::cos(p.x) * std::cos(p.y) * p.z, std::sin(p.x) * std::cos(p.y) * p.z, std::sin(p.y) * p.z);
}

Point3d cartesianToPolar(const Point3d& p) {
  if (!allFinite(p.x) || !allFinite(p.y) || !allFinite(p.z)) return Point3d(UNDEFINED, UNDEFINED, UNDEFINED);
  // The latitude is pi/2 minus the polar angle; the origin gives (0, pi/2, 0).
  return Point3d(std::atan2(p.y, p.x), GeoMath::HALF_PI - std::atan2(std::sqrt(p.x * p.x + p.y * p.y), p.z),
                 std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
}

Point3d geodeticToCartesian(const Point3d& p) {
  if (!allFinite(p.x) || !allFinite(p.y) || !allFinite(p.z)) return Point3d(UNDEFINED, UNDEFINED, UNDEFINED);
  double seaLevel = 0.0, geocentric = 0.0;
  geodeticToGeocentric(p.y, p.z, seaLevel, geocentric);
  // The sea-level radius plus the height is used as the radius along the geocentric direction.
  return polarToCartesian(Point3d(p.x, geocentric, seaLevel + p.z));
}

Point3d cartesianToGeodetic(const Point3d& p) {
  if (!allFinite(p.x) || !allFinite(p.y) || !allFinite(p.z)) return Point3d(UNDEFINED, UNDEFINED, UNDEFINED);
  const Point3d polar = cartesianToPolar(p);
  double lat = 0.0, alt = 0.0, seaLevel = 0.0;
  geocentricToGeodetic(polar.y, polar.z, lat, alt, seaLevel);
  return Point3d(polar.x, lat, alt);
}

double reducedLatitudeSines(const Point3d& p1, const Point3d& p2) {
  const double tu1 = kR * std::sin(p1.y) / std::cos(p1.y);
  const double tu2 = kR * std::sin(p2.y) / std::cos(p2.y);
  const double cu1 = 1.0 / std::sqrt(tu1 * tu1 + 1.0);
  const double cu2 = 1.0 / std::sqrt(tu2 * tu2 + 1.0);
  // cu * tu is the sine of a reduced latitude, so the result is sin u1 * sin u2.
  return cu1 * cu2 * tu2 * tu1;
}

// Maps pi radians to 12 hours: pi/2 gives 21600. The cast truncates toward zero; NaN and values
// beyond int range give 0.
int angleToTimeSeconds(double angle) {
  const double v = angle / kPi * 12.0 * 3600.0;
  if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return 0;
  return static_cast<int>(v);
}
