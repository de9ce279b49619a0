/*
 * Converts points between geodetic coordinates (radians and height) and earth-centred Cartesian
 * coordinates on an ellipsoid, and moves points between datums. A datum change is done either by a
 * small-angle seven-parameter transform on Cartesian points (forward, backward) or by Molodensky
 * increments on geodetic points (molodensky). CDatumTransform keeps the shifts, rotations and
 * scale from setParameters and the two ellipsoids from setEllipsoids. The ellipsoid means and
 * differences cached by setEllipsoids are what molodensky reads. Any non-finite input gives a
 * default-constructed point.
 */
#include "geomath/DatumTransform.h"

#include <cmath>
#include <ostream>

namespace GeoMath {

// ---- earth-centred coordinates on an ellipsoid ----

CDecartPoint3D CEllipsoid::toCartesian(const CGeoPoint3D& p) const {
  if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || !std::isfinite(p.h)) return CDecartPoint3D();
  double lat = p.lat;
  // Latitudes up to 0.1% past a pole are clamped onto it; anything further out is rejected.
  if (lat < -1.001 * HALF_PI || lat > 1.001 * HALF_PI) return CDecartPoint3D();
  if (lat < -HALF_PI) lat = -HALF_PI;
  if (lat > HALF_PI) lat = HALF_PI;
  double lon = p.lon;
  // Wraps eastern longitudes above pi into the negative half-turn, so 3.5 rad becomes about -2.78.
  if (lon > PI) lon -= TWO_PI;
  const double sinLat = std::sin(lat);
  const double N = a_ / std::sqrt(1.0 - es_ * sinLat * sinLat);
  return CDecartPoint3D((N + p.h) * std::cos(lat) * std::cos(lon), (N + p.h) * std::cos(lat) * std::sin(lon),
                        (N * (1.0 - es_) + p.h) * sinLat);
}

CGeoPoint3D CEllipsoid::toGeodetic(const CDecartPoint3D& p) const {
  const double X = p.X, Y = p.Y, Z = p.Z;
  if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z)) return CGeoPoint3D();
  double lat = 0.0, lon = 0.0;
  bool onAxis = false;
  // Longitude is set directly when X is zero. On the polar axis only Z decides the latitude, and
  // the centre itself gets a fixed answer.
  if (X != 0.0) {
    lon = std::atan2(Y, X);
  } else if (Y > 0.0) {
    lon = HALF_PI;
  } else if (Y < 0.0) {
    lon = -HALF_PI;
  } else {
    onAxis = true;
    if (Z > 0.0)
      lat = HALF_PI;
    else if (Z < 0.0)
      lat = -HALF_PI;
    else
      return CGeoPoint3D(HALF_PI, 0.0, -b_);
  }
  const double W2 = X * X + Y * Y;
  const double W = std::sqrt(W2);
  // A single correction step: a first latitude guess from the scaled Z is refined once, giving
  // sinP and cosP.
  const double T0 = Z * 1.0026;
  const double S0 = std::sqrt(T0 * T0 + W2);
  const double sinB0 = T0 / S0;
  const double cosB0 = W / S0;
  const double T1 = Z + b_ * ep2_ * sinB0 * sinB0 * sinB0;
  const double S = W - a_ * es_ * cosB0 * cosB0 * cosB0;
  const double S1 = std::sqrt(T1 * T1 + S * S);
  const double sinP = T1 / S1;
  const double cosP = S / S1;
  const double Rn = a_ / std::sqrt(1.0 - es_ * sinP * sinP);
  double h;
  // Away from the poles the height comes from the horizontal distance W. Near them, where cosP is
  // small, it comes from Z instead, which avoids dividing by a near-zero cosine.
  if (cosP >= 0.3826834323650898)
    h = W / cosP - Rn;
  else if (cosP <= -0.3826834323650898)
    h = W / -cosP - Rn;
  else
    h = Z / sinP + Rn * (es_ - 1.0);
  // On the axis the latitude is already fixed at plus or minus HALF_PI.
  if (!onAxis) lat = std::atan(sinP / cosP);
  return CGeoPoint3D(lat, lon, h);
}

// ---- datum transformation ----

CDatumTransform::CDatumTransform() { setEllipsoids(source, target); }

// The default member ellipsoids are paired again so that the cached means and differences exist.
CDatumTransform::CDatumTransform(double dx_, double dy_, double dz_, double rx_, double ry_, double rz_, double m_) {
  setParameters(dx_, dy_, dz_, rx_, ry_, rz_, m_);
  setEllipsoids(source, target);
}

void CDatumTransform::setParameters(double dx_, double dy_, double dz_, double rx_, double ry_, double rz_,
                                    double m_) {
  dx = dx_;
  dy = dy_;
  dz = dz_;
  rx = rx_;
  ry = ry_;
  rz = rz_;
  m = m_;
  // Example: m = 1e-6 gives scale 1.000001.
  scale = 1.0 + m;
}

bool CDatumTransform::setEllipsoids(const CEllipsoid& src, const CEllipsoid& dst) {
  // A rejected pair leaves every member unchanged.
  if (!src.isValid() || !dst.isValid()) return false;
  const CEllipsoid s = src, t = dst;  // the arguments may be our own members
  source = s;
  target = t;
  avgA = (source.a() + target.a()) / 2.0;
  avgEs = (source.es() + target.es()) / 2.0;
  // Differences are target minus source; molodensky adds them to source coordinates.
  deltaA = target.a() - source.a();
  deltaEs = target.es() - source.es();
  return true;
}

bool CDatumTransform::invert() {
  // Negating m gives scale 1 - m, not 1/(1 + m), so the parameters are only inverted to first
  // order.
  setParameters(-dx, -dy, -dz, -rx, -ry, -rz, -m);
  return setEllipsoids(target, source);
}

namespace {
bool finite3(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }
}  // namespace

CDecartPoint3D CDatumTransform::forward(const CDecartPoint3D& p) const {
  if (!finite3(p.X, p.Y, p.Z)) return CDecartPoint3D();
  return CDecartPoint3D(scale * (p.X + rz * p.Y - ry * p.Z) + dx, scale * (-rz * p.X + p.Y + rx * p.Z) + dy,
                        scale * (ry * p.X - rx * p.Y + p.Z) + dz);
}

CDecartPoint3D CDatumTransform::backward(const CDecartPoint3D& p) const {
  if (!finite3(p.X, p.Y, p.Z)) return CDecartPoint3D();
  // The scale of forward is undone by dividing by it.
  return CDecartPoint3D((p.X - rz * p.Y + ry * p.Z) / scale - dx, (rz * p.X + p.Y - rx * p.Z) / scale - dy,
                        (-ry * p.X + rx * p.Y + p.Z) / scale - dz);
}

CGeoPoint3D CDatumTransform::molodensky(const CGeoPoint3D& p) const {
  if (!finite3(p.lat, p.lon, p.h)) return CGeoPoint3D();
  const double B = p.lat, L = p.lon, H = p.h;
  const double a = avgA, e2 = avgEs, da = deltaA, de2 = deltaEs;
  const double sinB = std::sin(B), cosB = std::cos(B), sinL = std::sin(L), cosL = std::cos(L);
  const double W = std::sqrt(1.0 - e2 * sinB * sinB);
  const double N = a / W;
  const double M = a * (1.0 - e2) / (W * W * W);
  const double cos2B = std::cos(2.0 * B);
  // Without the arc-second factor the increments come out in radians, so the rotations are taken
  // in radians.
  const double dB = 1.0 / (M + H) *
                        (N / a * e2 * sinB * cosB * da + (N * N / (a * a) + 1.0) * N * sinB * cosB * de2 / 2.0 -
                         (dx * cosL + dy * sinL) * sinB + dz * cosB) -
                    rx * sinL * (1.0 + e2 * cos2B) + ry * cosL * (1.0 + e2 * cos2B) - m * e2 * sinB * cosB;
  double dL = 1.0 / ((N + H) * cosB) * (-dx * sinL + dy * cosL) + std::tan(B) * (1.0 - e2) * (rx * cosL + ry * sinL) - rz;
  // Near a pole cosB tends to zero. A longitude increment above 3 radians is then dropped, leaving
  // the longitude as given.
  if (std::fabs(dL) > 3.0) dL = 0.0;
  const double dH = -a / N * da + N * sinB * sinB * de2 / 2.0 + (dx * cosL + dy * sinL) * cosB + dz * sinB -
                    N * e2 * sinB * cosB * (rx * sinL - ry * cosL) + (a * a / N + H) * m;
  return CGeoPoint3D(B + dB, L + dL, H + dH);
}

std::ostream& operator<<(std::ostream& os, const CDatumTransform& t) {
  // Writes the two ellipsoid names, for example "from A to B".
  return os << "from " << t.source.name() << " to " << t.target.name();
}

}  // namespace GeoMath
