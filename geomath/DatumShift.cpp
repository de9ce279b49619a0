#include "geomath/DatumShift.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kRho = 206264.8062;  // arc-seconds per radian
constexpr double kDegToRad = 0.017453292519943295;
constexpr double UNDEFINED_COORDINATE = std::numeric_limits<double>::infinity();

struct Preset {
  double a, b, f, dx, dy, dz, wx, wy, wz, m;
};

const Preset kPresets[] = {
    {6378137.0, 6356752.3, 0.0033528106647474805, 0, 0, 0, 0, 0, 0, 0},
    {6378136.0, 6356751.4, 0.0033528037430194764, 1.1, 0.3, 0.9, 0, 0, -0.16, 0},
    {6378136.0, 6356751.4, 0.0033528037351842955, -0.36, 0.08, 0.18, 0, 0, 0, 0},
    {6378245.0, 0, 0.003352329869259135, 23.93, -141.03, -79.98, 0, -0.35, -0.79, -2.2e-7},
};

}  // namespace

DatumShift::DatumShift(int type) {
  if (type >= 0 && type <= 3) {
    const Preset& p = kPresets[type];
    a = p.a;
    b = p.b;
    f = p.f;
    dx = p.dx;
    dy = p.dy;
    dz = p.dz;
    wx = p.wx;
    wy = p.wy;
    wz = p.wz;
    m = p.m;
  }
  e2 = 2.0 * f - f * f;
}

DatumShift::DatumShift(double a_, double b_, double f_, double dx_, double dy_, double dz_, double wx_, double wy_,
                       double wz_, double m_)
    : a(a_), b(b_), f(f_), dx(dx_), dy(dy_), dz(dz_), wx(wx_), wy(wy_), wz(wz_), m(m_) {
  e2 = 2.0 * f - f * f;
}

DatumShift& DatumShift::pairWith(const DatumShift& other) {
  meanA = (a + other.a) / 2.0;
  meanE2 = (e2 + other.e2) / 2.0;
  dA = a - other.a;
  dE2 = e2 - other.e2;
  pairM = other.m;
  pairDx = other.dx;
  pairDy = other.dy;
  pairDz = other.dz;
  pairWx = other.wx;
  pairWy = other.wy;
  pairWz = other.wz;
  return *this;
}

double DatumShift::deltaB(const GeoPoint& p) const {
  const double B = p.Latitude * kDegToRad, L = p.Longitude * kDegToRad, H = p.Altitude;
  const double sinB = std::sin(B), cosB = std::cos(B), sinL = std::sin(L), cosL = std::cos(L);
  const double w2 = 1.0 - meanE2 * sinB * sinB;
  const double N = meanA / std::sqrt(w2);
  const double M = meanA * (1.0 - meanE2) / std::pow(w2, 1.5);
  const double cos2B = std::cos(2.0 * B);
  const double dB = kRho / (M + H) *
                        (N / meanA * meanE2 * sinB * cosB * dA +
                         (N * N / (meanA * meanA) + 1.0) * N * sinB * cosB * dE2 / 2.0 -
                         (pairDx * cosL + pairDy * sinL) * sinB + pairDz * cosB) -
                    pairWx * sinL * (1.0 + meanE2 * cos2B) + pairWy * cosL * (1.0 + meanE2 * cos2B) -
                    kRho * pairM * meanE2 * sinB * cosB;
  return dB / 3600.0;
}

double DatumShift::deltaL(const GeoPoint& p) const {
  const double B = p.Latitude * kDegToRad, L = p.Longitude * kDegToRad, H = p.Altitude;
  const double sinB = std::sin(B), cosB = std::cos(B), sinL = std::sin(L), cosL = std::cos(L);
  const double N = meanA / std::sqrt(1.0 - meanE2 * sinB * sinB);
  const double dL = kRho / ((N + H) * cosB) * (-pairDx * sinL + pairDy * cosL) +
                    std::tan(B) * (1.0 - meanE2) * (pairWx * cosL + pairWy * sinL) - pairWz;
  return dL / 3600.0;
}

double DatumShift::heightIncrement(const GeoPoint& p) const {
  const double B = p.Latitude * kDegToRad, L = p.Longitude * kDegToRad, H = p.Altitude;
  const double sinB = std::sin(B), cosB = std::cos(B), sinL = std::sin(L), cosL = std::cos(L);
  const double N = meanA / std::sqrt(1.0 - meanE2 * sinB * sinB);
  return -meanA / N * dA + N * sinB * sinB * dE2 / 2.0 + (pairDx * cosL + pairDy * sinL) * cosB + pairDz * sinB -
         N * meanE2 * sinB * cosB * (pairWx / kRho * sinL - pairWy / kRho * cosL) + (meanA * meanA / N + H) * pairM;
}

double DatumShift::shiftedHeight(const GeoPoint& p) const { return p.Altitude + heightIncrement(p); }

namespace {

// A position that is not finite has no shifted counterpart.
bool shiftable(const GeoPoint& p) {
  return std::isfinite(p.Longitude) && std::isfinite(p.Latitude) && std::isfinite(p.Altitude);
}

GeoPoint unshiftable() {
  GeoPoint g(UNDEFINED_COORDINATE, UNDEFINED_COORDINATE, UNDEFINED_COORDINATE);
  g.lonLatValid = false;
  g.altValid = false;
  return g;
}

}  // namespace

GeoPoint DatumShift::toDatum(const GeoPoint& p, const DatumShift& other) {
  pairWith(other);
  if (!shiftable(p)) return unshiftable();
  return GeoPoint(p.Longitude - deltaL(p), p.Latitude - deltaB(p), p.Altitude - heightIncrement(p));
}

GeoPoint DatumShift::fromDatum(const GeoPoint& p, const DatumShift& other) {
  pairWith(other);
  if (!shiftable(p)) return unshiftable();
  return GeoPoint(p.Longitude + deltaL(p), p.Latitude + deltaB(p), p.Altitude + heightIncrement(p));
}
