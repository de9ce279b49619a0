#include "geomath/DatumShift.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kRho = 206264.8062;  // arc-seconds per radian
constexpr double kDegToRad = 0.017453292519943295;
constexpr double UNDEFINED_COORDINATE = std::numeric_limits<double>::infinity();
// Half-width of the caps about the poles where the shift is composed in the
// plane touching the pole (degrees of latitude). There the increments'
// second-order error, the shift squared over the distance from the pole, is
// larger than that of the plane (a relative 5e-5 at the rim).
constexpr double kPolarCapDegrees = 1.0;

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

// Near a pole the increments stop describing the shift: the longitude
// increment grows as 1/cos B (at the pole itself it is a division by the
// cosine of 90 degrees), and the latitude increment can carry a point over the
// pole. There the same shift, split into its north and east metres, is added
// in the plane that touches the pole, where the point lies at its meridian
// distance from the pole along its meridian's direction. Outside the cap the
// increments stand as they are.
GeoPoint DatumShift::shift(const GeoPoint& p, double sign) const {
  if (!(std::fabs(p.Latitude) > 90.0 - kPolarCapDegrees))
    return GeoPoint(p.Longitude + sign * deltaL(p), p.Latitude + sign * deltaB(p),
                    p.Altitude + sign * heightIncrement(p));
  if (std::fabs(p.Latitude) > 90.0) return unshiftable();

  const double B = p.Latitude * kDegToRad, L = p.Longitude * kDegToRad, H = p.Altitude;
  const double sinB = std::sin(B), cosB = std::cos(B), sinL = std::sin(L), cosL = std::cos(L);
  const double w2 = 1.0 - meanE2 * sinB * sinB;
  const double N = meanA / std::sqrt(w2);
  const double M = meanA * (1.0 - meanE2) / std::pow(w2, 1.5);
  // North metres from the latitude increment; east metres from the longitude
  // increment times the radius of the parallel, taken before the division
  // by cos B that the increment itself makes.
  const double north = sign * deltaB(p) * kDegToRad * (M + H);
  const double eastSeconds = kRho / (N + H) * (-pairDx * sinL + pairDy * cosL) +
                             sinB * (1.0 - meanE2) * (pairWx * cosL + pairWy * sinL) - pairWz * cosB;
  const double east = sign * eastSeconds / kRho * (N + H);

  // Towards the equator along the meridian is away from the pole.
  const bool northPole = p.Latitude > 0.0;
  const double fromPole = (90.0 - std::fabs(p.Latitude)) * kDegToRad * (M + H);
  const double away = fromPole + (northPole ? -north : north);
  const double distance = std::hypot(away, east);
  const double colatitude = distance / (M + H) / kDegToRad;
  // The turn about the pole can be anything up to half a turn: keep the
  // result on the input's side of the antimeridian convention.
  double longitude = p.Longitude;
  if (distance > 0.0) {
    longitude += std::atan2(east, away) / kDegToRad;
    if (std::fabs(p.Longitude) <= 180.0) longitude = std::remainder(longitude, 360.0);
  }
  return GeoPoint(longitude, northPole ? 90.0 - colatitude : colatitude - 90.0,
                  p.Altitude + sign * heightIncrement(p));
}

GeoPoint DatumShift::toDatum(const GeoPoint& p, const DatumShift& other) {
  pairWith(other);
  if (!shiftable(p)) return unshiftable();
  return shift(p, -1.0);
}

GeoPoint DatumShift::fromDatum(const GeoPoint& p, const DatumShift& other) {
  pairWith(other);
  if (!shiftable(p)) return unshiftable();
  return shift(p, 1.0);
}
