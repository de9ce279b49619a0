/*
 * Builds reference ellipsoids from a table of text definitions and solves geodesic problems on
 * them. Each table row is parsed once into the major axis a and the squared eccentricity es.
 * lookup copies the first row whose text begins with the requested name, and derive then refreshes
 * the cached minor axis and second eccentricity, so any change to a_ or es_ must be followed by
 * derive. The spherical methods use a sphere of radius a, while vincentyDirect and vincentyInverse
 * iterate on the ellipsoid itself; the inverse hands pairs it cannot settle to GeographicLib.
 * Angles are in radians and distances in the units of a.
 */
#include "geomath/Ellipsoid.h"

#include <GeographicLib/Geodesic.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

namespace GeoMath {

// Row order matters because lookup takes the first row whose text starts with the requested name:
// "clrk" resolves to clrk66, not clrk80, and "WGS6" resolves to WGS60, not WGS66.
const char* const ellipsoidTable[ellipsoidTableSize] = {
    "WGS84 a=6378137.0 rf=298.257223563 WGS 84",
    "PZ90 a=6378136.0 rf=298.257839303 PZ 1990",
    "sphere a=6370997.0 b=6370997.0 Normal Sphere (r=6370997)",
    "krass a=6378245.0 rf=298.3 Krassovsky, 1942",
    "MERIT a=6378137.0 rf=298.257 MERIT 1983",
    "SGS85 a=6378136.0 rf=298.257 Soviet Geodetic System 85",
    "GRS80 a=6378137.0 rf=298.257222101 GRS 1980(IUGG, 1980)",
    "IAU76 a=6378140.0 rf=298.257 IAU 1976",
    "airy a=6377563.396 b=6356256.910 Airy 1830",
    "APL4.9 a=6378137.0 rf=298.25 Appl. Physics. 1965",
    "NWL9D a=6378145.0 rf=298.25 Naval Weapons Lab., 1965",
    "mod_airy a=6377340.189 b=6356034.446 Modified Airy",
    "andrae a=6377104.43 rf=300.0 Andrae 1876 (Den., Iclnd.)",
    "aust_SA a=6378160.0 rf=298.25 Australian Natl & S. Amer. 1969",
    "GRS67 a=6378160.0 rf=298.2471674270 GRS 67(IUGG 1967)",
    "bessel a=6377397.155 rf=299.1528128 Bessel 1841",
    "bess_nam a=6377483.865 rf=299.1528128 Bessel 1841 (Namibia)",
    "clrk66 a=6378206.4 b=6356583.8 Clarke 1866",
    "clrk80 a=6378249.145 rf=293.4663 Clarke 1880 mod.",
    "CPM a=6375738.7 rf=334.29 Comm. des Poids et Mesures 1799",
    "delmbr a=6376428. rf=311.5 Delambre 1810 (Belgium)",
    "engelis a=6378136.05 rf=298.2566 Engelis 1985",
    "evrst30 a=6377276.345 rf=300.8017 Everest 1830",
    "evrst48 a=6377304.063 rf=300.8017 Everest 1948",
    "evrst56 a=6377301.243 rf=300.8017 Everest 1956",
    "evrst69 a=6377295.664 rf=300.8017 Everest 1969",
    "evrstSS a=6377298.556 rf=300.8017 Everest (Sabah & Sarawak)",
    "fschr60 a=6378166. rf=298.3 Fischer (Mercury Datum) 1960",
    "fschr60m a=6378155. rf=298.3 Modified Fischer 1960",
    "fschr68 a=6378150. rf=298.3 Fischer 1968",
    "helmert a=6378200. rf=298.3 Helmert 1906",
    "hough a=6378270.0 rf=297. Hough",
    "intl a=6378388.0 rf=297. International 1909 (Hayford)",
    "kaula a=6378163. rf=298.24 Kaula 1961",
    "lerch a=6378139. rf=298.257 Lerch 1979",
    "mprts a=6397300. rf=191. Maupertius 1738",
    "new_intl a=6378157.5 b=6356772.2 New International 1967",
    "plessis a=6376523. b=6355863. Plessis 1817 (France)",
    "SEasia a=6378155.0 b=6356773.3205 Southeast Asia",
    "walbeck a=6376896.0 b=6355834.8467 Walbeck",
    "WGS60 a=6378165.0 rf=298.3 WGS 60",
    "WGS66 a=6378145.0 rf=298.25 WGS 66",
    "WGS72 a=6378135.0 rf=298.26 WGS 72",
};

namespace {

const char* const kNotSpecified = "NOT SPECIFIED";

// Accepts the same six characters as std::isspace does in the C locale, so parsing does not depend
// on the current locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The number after the "=" of a token, read with "." whatever the locale.
// Text that is no number reads as UNDEFINED, which every check refuses.
double tokenNumber(const std::string& token) {
  const std::size_t eq = token.find('=');
  if (eq == std::string::npos) return UNDEFINED;
  const char* first = token.data() + eq + 1;
  const char* last = token.data() + token.size();
  double v = 0.0;
  const auto r = std::from_chars(first, last, v, std::chars_format::general);
  // The whole text after "=" must be consumed, so "298.3x" or an empty value gives UNDEFINED
  // rather than a partial number; from_chars also refuses a leading "+".
  if (r.ec != std::errc() || r.ptr != last) return UNDEFINED;
  return v;
}

// compare clamps the length to the string, so a token shorter than the prefix simply fails to
// match.
bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// ok stays false for any row that cannot give an ellipsoid; lookup then reports failure for that
// name.
struct ParsedRow {
  bool ok = false;
  double a = UNDEFINED;
  double es = UNDEFINED;
  std::string name = kNotSpecified;
};

// One row of the table: "id a=.. rf=..|b=..|es=..|e=..|f=.. description".
ParsedRow parseRow(const char* row) {
  ParsedRow out;
  std::string text(row);
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  std::size_t restStart = text.size();
  // Splits off only the first three blank-separated tokens (identifier, axis, shape), because the
  // description after them may itself contain blanks.
  while (tokens.size() < 3) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    if (pos >= text.size()) break;
    std::size_t end = pos;
    while (end < text.size() && !isBlank(text[end])) ++end;
    tokens.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  // A row with fewer than three tokens has no shape parameter and stays not ok.
  if (tokens.size() < 3) return out;
  restStart = pos;  // the rest with the blank that precedes it

  double a = UNDEFINED;
  if (startsWith(tokens[1], "a=")) a = tokenNumber(tokens[1]);
  // The negated comparison also rejects NaN, which from_chars can produce from the text "nan".
  if (!(a > 0.0) || a == UNDEFINED) return out;

  const std::string& t = tokens[2];
  double es = UNDEFINED;
  if (startsWith(t, "es=")) {
    es = tokenNumber(t);
  } else if (startsWith(t, "e=")) {
    const double e = tokenNumber(t);
    es = e * e;
  } else if (startsWith(t, "rf=")) {
    const double rf = tokenNumber(t);
    // rf must be positive so that 1/rf is finite. For WGS84, rf=298.257223563 gives f≈0.0033528
    // and es=f(2−f)≈0.0066944.
    if (!(rf > 0.0) || rf == UNDEFINED) return out;
    es = (1.0 / rf) * (2.0 - 1.0 / rf);
  } else if (startsWith(t, "f=")) {
    const double f = tokenNumber(t);
    es = f * (2.0 - f);
  } else if (startsWith(t, "b=")) {
    const double b = tokenNumber(t);
    // b=6356583.8 with a=6378206.4 (clrk66) gives es=1−b²/a²≈0.006769; a b larger than a makes es
    // negative, and the row is then refused below.
    es = 1.0 - b * b / (a * a);
  }
  // es must lie in [0, 1): 0 is a sphere, while b=0, f=1 or a negative es give no ellipsoid, and
  // NaN fails as well.
  if (!(es >= 0.0 && es < 1.0)) return out;
  out.ok = true;
  out.a = a;
  out.es = es;
  // The name keeps the blank that precedes the description.
  out.name = text.substr(restStart);
  return out;
}

// The table is parsed once for the process, not per ellipsoid.
const std::array<ParsedRow, ellipsoidTableSize>& parsedTable() {
  // A function-local static is initialised exactly once, even when several threads make the first
  // call together, and every CEllipsoid shares the result.
  static const std::array<ParsedRow, ellipsoidTableSize> rows = [] {
    std::array<ParsedRow, ellipsoidTableSize> r;
    for (int i = 0; i < ellipsoidTableSize; ++i) r[i] = parseRow(ellipsoidTable[i]);
    return r;
  }();
  return rows;
}

}  // namespace

CEllipsoid::CEllipsoid(const std::string& name) {
  // An unknown name silently yields WGS84, and the stored name is then the WGS84 description
  // rather than the requested text.
  if (!lookup(name)) lookup("WGS84");
  derive();
}

CEllipsoid::CEllipsoid(double a, double es, const std::string& name) : a_(a), es_(es), name_(name) {
  // An invalid pair also drops the given name in favour of "NOT SPECIFIED".
  if (!isValid()) setUndefined();
  derive();
}

// Only a_, es_ and the name are reset; callers run derive afterwards to bring b_ and ep2_ into
// line.
void CEllipsoid::setUndefined() {
  a_ = UNDEFINED;
  es_ = UNDEFINED;
  name_ = kNotSpecified;
}

void CEllipsoid::derive() {
  // For WGS84 this gives b≈6356752.314 and ep2=es/(1−es)≈0.0067395; for a sphere b equals a and
  // ep2 is 0.
  b_ = a_ * std::sqrt(1.0 - es_);
  ep2_ = (a_ * a_ - b_ * b_) / (b_ * b_);
}

bool CEllipsoid::lookup(const std::string& name) {
  // Resetting first means every false return leaves the undefined ellipsoid.
  setUndefined();
  const auto& rows = parsedTable();
  for (int i = 0; i < ellipsoidTableSize; ++i) {
    const char* row = ellipsoidTable[i];
    // The strlen test keeps memcmp inside the row; an empty name matches the first row, WGS84.
    if (std::strlen(row) < name.size() || std::memcmp(row, name.data(), name.size()) != 0) continue;
    // The first row that begins with the name decides.
    if (!rows[i].ok) return false;
    a_ = rows[i].a;
    es_ = rows[i].es;
    name_ = rows[i].name;
    derive();
    if (isValid()) return true;
    setUndefined();
    return false;
  }
  return false;
}

double CEllipsoid::b() const { return a_ * std::sqrt(1.0 - es_); }
// Equals (a−b)/a, which is about 1/298.257 for WGS84.
double CEllipsoid::flattening() const { return (a_ - a_ * std::sqrt(1.0 - es_)) / a_; }
double CEllipsoid::e() const { return std::sqrt(es_); }

void CEllipsoid::makeSphere(int mode) {
  // An existing sphere returns at once, so its name is not wrapped a second time.
  if (es_ == 0.0) return;
  const double bb = a_ * std::sqrt(1.0 - es_);
  double r = a_;
  switch (mode) {
    case 1:
      r = a_ * (1.0 - es_ * (0.16666666666666666 + es_ * (0.04722222222222222 + es_ * 0.022156084656084655)));
      break;
    case 2:
      r = a_ * (1.0 - es_ * (0.16666666666666666 + es_ * (0.06944444444444445 + es_ * 0.04243827160493827)));
      break;
    case 3:
      // For WGS84 this gives (6378137 + 6356752.3)/2 ≈ 6367444.7.
      r = (a_ + bb) / 2.0;
      break;
    case 4:
      r = std::sqrt(a_ * bb);
      break;
    case 5:
      r = 2.0 * a_ * bb / (a_ + bb);
      break;
    default:
      break;
  }
  a_ = r;
  // Setting es_ to 0 before derive makes b_ equal the new radius and ep2_ zero.
  es_ = 0.0;
  derive();
  name_ = "Sphere (from " + name_ + ")";
}

std::ostream& operator<<(std::ostream& os, const CEllipsoid& e) {
  return os << "a=" << e.a() << " es=" << e.es() << " " << e.name();
}

// ---- spherical geodesics ----

namespace {

inline double sq(double v) { return v * v; }

double haversineAngle(const CGeoPoint& p1, const CGeoPoint& p2) {
  // The haversine form returns the central angle in radians and keeps its precision for nearby
  // points, where an arccosine loses it.
  return 2.0 * std::asin(std::sqrt(sq(std::sin((p1.lat() - p2.lat()) / 2.0)) +
                                   std::cos(p1.lat()) * std::cos(p2.lat()) * sq(std::sin((p2.lon() - p1.lon()) / 2.0))));
}

}  // namespace

CPolarVector CEllipsoid::geodesicInverse(const CGeoPoint& p1, const CGeoPoint& p2) const {
  const double R = a_;
  const double delta = haversineAngle(p1, p2);
  // From a pole every direction is the same, so only the distance is returned, with azimuth 0.
  if (std::cos(p1.lat()) < 1e-15) return CPolarVector(0.0, delta * R);
  if (delta < 1e-15) return CPolarVector(0.0, 0.0);
  // c is the cosine of the initial azimuth from the spherical law of cosines; the clamps below
  // keep rounding from pushing acos out of its domain.
  double c = (std::sin(p2.lat()) - std::sin(p1.lat()) * std::cos(delta)) / (std::sin(delta) * std::cos(p1.lat()));
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  double az = std::acos(c);
  // acos gives only 0..π, so a destination to the west is reflected: p1=(0,0) and p2=(0,−0.1) give
  // c=0, az=π/2, and then sin(0.1)>0 turns az into 3π/2.
  if (std::sin(p1.lon() - p2.lon()) > 0.0) az = TWO_PI - az;
  return CPolarVector(az, delta * R);
}

CPolarVector CEllipsoid::geodesicInverseCosines(const CGeoPoint& p1, const CGeoPoint& p2) const {
  const double dLon = p2.lon() - p1.lon();
  // The law of cosines loses precision for short distances, unlike the haversine form used by
  // geodesicInverse.
  const double delta = std::acos(std::sin(p2.lat()) * std::sin(p1.lat()) +
                                 std::cos(p2.lat()) * std::cos(p1.lat()) * std::cos(dLon));
  if (delta < 1e-15) return CPolarVector(0.0, 0.0);
  double az = 0.0;
  if (std::fabs(std::cos(p1.lat())) >= 1e-15) {
    az = std::atan2(std::cos(p2.lat()) * std::sin(dLon),
                    std::sin(p2.lat()) * std::cos(p1.lat()) - std::cos(p2.lat()) * std::sin(p1.lat()) * std::cos(dLon));
    // atan2 returns (−π, π], which is shifted into [0, 2π).
    if (az < 0.0) az += TWO_PI;
  }
  return CPolarVector(az, delta * a_);
}

double CEllipsoid::sphericalAzimuth(const CGeoPoint& p1, const CGeoPoint& p2) const {
  const double dLon = p2.lon() - p1.lon();
  // Unlike the inverse methods, this has no pole guard, so from a pole the result depends on the
  // longitudes given.
  double az = std::atan2(std::cos(p2.lat()) * std::sin(dLon),
                         std::sin(p2.lat()) * std::cos(p1.lat()) - std::cos(p2.lat()) * std::sin(p1.lat()) * std::cos(dLon));
  if (az < 0.0) az += TWO_PI;
  return az;
}

double CEllipsoid::sphericalDistance(const CGeoPoint& p1, const CGeoPoint& p2) const {
  return haversineAngle(p1, p2) * a_;
}

CGeoPoint CEllipsoid::geodesicDirect(const CGeoPoint& p, const CPolarVector& v) const {
  // The distance is converted to an angle on a sphere of radius a.
  const double delta = v.distance() / a_;
  const double theta = v.azimuth();
  const double phi1 = p.lat(), lam1 = p.lon();
  const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
  if (phi2 == 0.0) return CGeoPoint(phi2, lam1);
  // sin(theta+π) equals −sin(theta), so subtracting dLam adds the eastward change of longitude.
  const double dLam = std::atan2(std::sin(theta + PI) * std::sin(delta) * std::cos(phi1),
                                 std::cos(delta) - std::sin(phi1) * std::sin(phi2));
  double h = lam1 - dLam + PI;
  if (h < 0.0) h += TWO_PI;
  if (h > TWO_PI) h -= TWO_PI;
  // Adding π, folding into [0, 2π) and subtracting π wraps the longitude into [−π, π). For lam1=0,
  // theta=π/2 and a small delta, h=delta+π and lam2=delta.
  const double lam2 = h - TWO_PI * std::floor(h / TWO_PI) - PI;
  return CGeoPoint(phi2, lam2);
}

CGeoPoint CEllipsoid::geodesicDirectAtan(const CGeoPoint& p, const CPolarVector& v) const {
  const double s = v.distance();
  // A zero distance returns the start point unchanged.
  if (s < 1e-15) return p;
  const double d = s / a_;
  const double theta = v.azimuth();
  const double phi1 = p.lat();
  const double phi2 = std::asin(std::sin(phi1) * std::cos(d) + std::cos(phi1) * std::sin(d) * std::cos(theta));
  double lam2 = p.lon() + std::atan2(std::sin(d) * std::sin(theta),
                                     std::cos(phi1) * std::cos(d) - std::sin(phi1) * std::sin(d) * std::cos(theta));
  // One correction suffices when the start longitude is within [−π, π], because the atan2 change
  // lies in (−π, π].
  if (lam2 < -PI) lam2 += TWO_PI;
  if (lam2 > PI) lam2 -= TWO_PI;
  return CGeoPoint(phi2, lam2);
}

CGeoPoint CEllipsoid::intermediatePoint(const CGeoPoint& p1, const CGeoPoint& p2, double fraction) const {
  const double delta = sphericalDistance(p1, p2) / a_;
  if (delta == 0.0) return p1;
  const double sd = std::sin(delta);
  // Antipodes leave sin(delta) at rounding level rather than exactly 0.
  if (std::fabs(sd) < 1e-12) return CGeoPoint();
  // These are spherical interpolation weights: fraction 0 gives p1, fraction 1 gives p2, and
  // fraction 0.5 gives both weights sin(δ/2)/sin δ.
  const double A = std::sin((1.0 - fraction) * delta) / sd;
  const double B = std::sin(fraction * delta) / sd;
  const double x = A * std::cos(p1.lat()) * std::cos(p1.lon()) + B * std::cos(p2.lat()) * std::cos(p2.lon());
  const double y = A * std::cos(p1.lat()) * std::sin(p1.lon()) + B * std::cos(p2.lat()) * std::sin(p2.lon());
  const double z = A * std::sin(p1.lat()) + B * std::sin(p2.lat());
  // The weighted sum of the two unit position vectors is converted back to latitude and longitude.
  return CGeoPoint(std::atan2(z, std::sqrt(x * x + y * y)), std::atan2(y, x));
}

namespace {

struct Vec3 {
  double x, y, z;
};

// Returns the unit normal of the great circle through a and b. It is built from sums and
// differences of the angles to keep precision for close points. Identical or antipodal points make
// len zero and the components NaN.
Vec3 circleNormal(const CGeoPoint& a, const CGeoPoint& b) {
  const double pa = a.lat(), pb = b.lat(), la = a.lon(), lb = b.lon();
  Vec3 n;
  n.x = std::sin(pa - pb) * std::sin((la + lb) / 2.0) * std::cos((la - lb) / 2.0) -
        std::sin(pa + pb) * std::cos((la + lb) / 2.0) * std::sin((la - lb) / 2.0);
  n.y = std::sin(pa - pb) * std::cos((la + lb) / 2.0) * std::cos((la - lb) / 2.0) +
        std::sin(pa + pb) * std::sin((la + lb) / 2.0) * std::sin((la - lb) / 2.0);
  n.z = std::cos(pa) * std::cos(pb) * std::sin(la - lb);
  const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  n.x /= len;
  n.y /= len;
  n.z /= len;
  return n;
}

}  // namespace

CGeoPoint CEllipsoid::intersection(const CGeoPoint& p1, const CGeoPoint& p2, const CGeoPoint& p3,
                                   const CGeoPoint& p4) const {
  const Vec3 n1 = circleNormal(p1, p2);
  const Vec3 n2 = circleNormal(p3, p4);
  // The cross product of the two normals points to one of the two antipodal intersections of the
  // circles.
  const double ex = n1.y * n2.z - n2.y * n1.z;
  const double ey = n1.z * n2.x - n2.z * n1.x;
  const double ez = n1.x * n2.y - n1.y * n2.x;
  // Written so that NaN normals (a degenerate circle) also end here.
  if (!(std::fabs(ex) >= 1e-5 || std::fabs(ey) >= 1e-5 || std::fabs(ez) >= 1e-5)) return CGeoPoint();
  const double phi = std::atan2(ez, std::sqrt(ex * ex + ey * ey));
  const double lam = std::atan2(-ey, ex);
  // d is twice the central angle from p3 to the candidate; above π, that angle exceeds a quarter
  // circle, so the antipode is returned instead. This picks the intersection nearer p3.
  const double d = 4.0 * std::asin(std::sqrt(sq(std::sin((p3.lat() - phi) / 2.0)) +
                                             std::cos(p3.lat()) * std::cos(phi) * sq(std::sin((lam - p3.lon()) / 2.0))));
  if (d > PI) return CGeoPoint(-phi, wrapPi(PI + lam));
  return CGeoPoint(phi, lam);
}

// ---- Vincenty ----

CGeoPoint CEllipsoid::vincentyDirect(const CGeoPoint& p, const CPolarVector& v) const {
  const double s = v.distance();
  // A zero distance returns the start point unchanged.
  if (s < 1e-15) return p;
  const double f = flattening();
  const double a = a_, b = b_;
  const double alpha1 = v.azimuth();
  const double sinA1 = std::sin(alpha1), cosA1 = std::cos(alpha1);
  // The reduced latitude U1 satisfies tan U1 = (1−f) tan φ; sigma1 is the angle on the auxiliary
  // sphere from the equator to the start point.
  const double tanU1 = (1.0 - f) * std::tan(p.lat());
  const double cosU1 = 1.0 / std::sqrt(1.0 + tanU1 * tanU1);
  const double sinU1 = tanU1 * cosU1;
  const double sigma1 = std::atan2(tanU1, cosA1);
  const double sinAlpha = cosU1 * sinA1;
  const double cos2Alpha = 1.0 - sinAlpha * sinAlpha;
  const double u2 = cos2Alpha * (a * a / (b * b) - 1.0);
  // A and B are the series coefficients in u², shared by the distance formula; u² vanishes on a
  // sphere, leaving A=1 and B=0.
  const double A = 1.0 + u2 / 256.0 * (64.0 + u2 * (5.0 * u2 - 12.0));
  const double B = u2 / 512.0 * (128.0 + u2 * (37.0 * u2 - 64.0));

  double sigma = s / (b * A);
  double sinS = 0.0, cosS = 0.0, cos2Sm = 0.0;
  // Fixed-point iteration on sigma for at most 20 rounds, stopping once a step changes it by 1e-15
  // rad or less; otherwise the last value is used.
  for (int i = 0; i < 20; ++i) {
    cos2Sm = std::cos(2.0 * sigma1 + sigma);
    sinS = std::sin(sigma);
    cosS = std::cos(sigma);
    const double next =
        s / (b * A) + B * sinS * (cos2Sm + B * cosS * (cos2Sm * cos2Sm / 2.0 - 0.25));
    const bool done = std::fabs(sigma - next) <= 1e-15;
    sigma = next;
    if (done) break;
  }
  const double t = sinU1 * sinS - cosU1 * cosS * cosA1;
  const double phi2 =
      std::atan2(sinU1 * cosS + cosU1 * sinS * cosA1, (1.0 - f) * std::sqrt(sinAlpha * sinAlpha + t * t));
  const double lambda = std::atan2(sinS * sinA1, cosU1 * cosS - sinU1 * sinS * cosA1);
  const double c = f / 16.0 * cos2Alpha * (4.0 + f * (4.0 - 3.0 * cos2Alpha));
  const double L =
      lambda - (1.0 - c) * f * sinAlpha * (sigma + c * sinS * (cos2Sm + c * cosS * (2.0 * cos2Sm * cos2Sm - 1.0)));
  // The longitude is returned without wrapping, so it can pass ±π.
  return CGeoPoint(phi2, p.lon() + L);
}

namespace {

// The inverse problem solved by GeographicLib on the ellipsoid (a, f), with
// the results Vincenty's form gives: no azimuth from a pole, the zero vector
// for points closer than 1e-5.  Latitudes beyond the poles and an ellipsoid
// GeographicLib cannot take give the undefined vector.
CPolarVector exactInverse(double a, double f, const CGeoPoint& p1, const CGeoPoint& p2, bool fromPole) {
  const CPolarVector undefined(UNDEFINED, UNDEFINED);
  const double lat1 = p1.lat() * RAD_TO_DEG, lat2 = p2.lat() * RAD_TO_DEG;
  // The negated test also sends NaN latitudes to the undefined vector.
  if (!(std::fabs(lat1) <= 90.0 && std::fabs(lat2) <= 90.0)) return undefined;
  double s = 0.0, azi1 = 0.0, azi2 = 0.0;
  try {
    // The Geodesic constructor throws for an axis or flattening it cannot take, which is caught
    // below.
    const GeographicLib::Geodesic geodesic(a, f);
    geodesic.Inverse(lat1, p1.lon() * RAD_TO_DEG, lat2, p2.lon() * RAD_TO_DEG, s, azi1, azi2);
  } catch (const std::exception&) {
    return undefined;
  }
  if (!std::isfinite(s) || !std::isfinite(azi1)) return undefined;
  if (s < 1e-5) return CPolarVector(0.0, 0.0);
  // GeographicLib works in degrees, so its azimuth is converted back to radians; a pole start
  // keeps azimuth 0, as vincentyInverse does.
  return CPolarVector(fromPole ? 0.0 : azi1 * DEG_TO_RAD, s);
}

}  // namespace

CPolarVector CEllipsoid::vincentyInverse(const CGeoPoint& p1, const CGeoPoint& p2) const {
  if (p1 == p2) return CPolarVector(0.0, 0.0);
  const double f = flattening();
  const double a = a_, b = b_;
  double L = p2.lon() - p1.lon();
  // The longitude difference is brought into [−π, π] so the iteration takes the short way round.
  if (L > PI) L -= TWO_PI;
  if (L < -PI) L += TWO_PI;
  // tan(π/2) is infinite, so both latitudes are held just short of the poles; clamped1 records a
  // start at a pole, where no azimuth is defined.
  const double maxLat = HALF_PI - 1e-15;
  double phi1 = p1.lat(), phi2 = p2.lat();
  bool clamped1 = false;
  if (phi1 > maxLat) {
    phi1 = maxLat;
    clamped1 = true;
  } else if (phi1 < -maxLat) {
    phi1 = -maxLat;
    clamped1 = true;
  }
  if (phi2 > maxLat) phi2 = maxLat;
  if (phi2 < -maxLat) phi2 = -maxLat;

  const double tanU1 = (1.0 - f) * std::tan(phi1);
  const double cosU1 = 1.0 / std::sqrt(1.0 + tanU1 * tanU1);
  const double sinU1 = tanU1 * cosU1;
  const double tanU2 = (1.0 - f) * std::tan(phi2);
  const double cosU2 = 1.0 / std::sqrt(1.0 + tanU2 * tanU2);
  const double sinU2 = tanU2 * cosU2;

  double lambda = L;
  double sinS = 0.0, cosS = 0.0, sigma = 0.0, cos2Alpha = 0.0, cos2Sm = 0.0;
  double change = 0.0;
  for (int i = 0; i < 20; ++i) {
    const double sinL = std::sin(lambda), cosL = std::cos(lambda);
    sinS = std::sqrt(sq(cosU2 * sinL) + sq(cosU1 * sinU2 - sinU1 * cosU2 * cosL));
    cosS = sinU1 * sinU2 + cosU1 * cosU2 * cosL;
    sigma = std::asin(sinS);
    if (cosS < 0.0) sigma = PI - sigma;
    if (sigma < 1e-15) sigma = 1e-15;
    const double sinAlpha = cosU1 * cosU2 * sinL / sinS;
    cos2Alpha = 1.0 - sinAlpha * sinAlpha;
    // Both points on the equator make cos²α zero; the floor keeps the division on the next lines
    // finite.
    if (cos2Alpha < 1e-15) cos2Alpha = 1e-15;
    const double c = f / 16.0 * cos2Alpha * (4.0 + f * (4.0 - 3.0 * cos2Alpha));
    cos2Sm = cosS - 2.0 * sinU1 * sinU2 / cos2Alpha;
    double next =
        L + (1.0 - c) * f * sinAlpha * (sigma + c * sinS * (cos2Sm + c * cosS * (2.0 * cos2Sm * cos2Sm - 1.0)));
    if (next > PI) next -= TWO_PI;
    if (next < -PI) next += TWO_PI;
    change = std::fabs(lambda - next);
    // Breaking before the assignment keeps lambda at the value that produced the converged sigma
    // and sinS.
    if (change <= 1e-15) break;
    lambda = next;
  }
  // Between nearly antipodal points the iteration may circle for good, its
  // distance kilometres off: GeographicLib solves those pairs.
  if (!(change <= 1e-10)) return exactInverse(a, f, p1, p2, clamped1);
  const double u2 = cos2Alpha * (a * a / (b * b) - 1.0);
  const double A = 1.0 + u2 / 256.0 * (64.0 + u2 * (5.0 * u2 - 12.0));
  const double B = u2 / 512.0 * (128.0 + u2 * (37.0 * u2 - 64.0));
  const double s =
      b * A * (sigma - B * sinS * (cos2Sm + B * cosS * (cos2Sm * cos2Sm / 2.0 - 0.25)));
  // Distances under 1e-5 collapse to the zero vector, as in exactInverse.
  if (s < 1e-5) return CPolarVector(0.0, 0.0);
  double az = 0.0;
  if (!clamped1)
    az = std::atan2(cosU2 * std::sin(lambda), cosU1 * sinU2 - sinU1 * cosU2 * std::cos(lambda));
  return CPolarVector(az, s);
}

}  // namespace GeoMath
