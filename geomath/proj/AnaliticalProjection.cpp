/*
 * Wraps each class's raw transform. forward checks the geographic point, counts longitude from
 * lam0 and calls forwardRaw, then multiplies by a, adds the false origin, applies fr_meter and
 * rotates the plane; inverse undoes those steps in reverse order before inverseRaw and adds lam0
 * back. setError writes both errno and a thread-local copy. forward and inverse clear both before
 * the raw call and test the copy afterwards, so the raw transforms and the static formula helpers
 * signal failure only through setError. The geodesic helpers solve on an ellipsoid rebuilt from a
 * and es, combined with forward or inverse.
 */
#include "geomath/proj/AnaliticalProjection.h"

#include <cerrno>
#include <cmath>

namespace GeoMath {

using namespace ProjDetail;

// Built once, on the first call, and shared by every projection the constructor creates.
const CEllipsoid& ProjDetail::defaultEllipsoid()
{
    static const CEllipsoid wgs84(std::string("WGS84"));
    return wgs84;
}

CAnaliticalProjection::CAnaliticalProjection()
    : sinRot(0.0), cosRot(1.0),
      shortName("Not specified"), description("Not specified"), flags("Not specified"),
      a(0.0), e(0.0), es(0.0), ra(0.0), one_es(1.0), rone_es(1.0),
      lam0(0.0), phi0(0.0), x0(0.0), y0(0.0), k0(1.0), to_meter(1.0), fr_meter(1.0)
{
    // Fills a, e, es, ra, one_es and rone_es. While a and ra keep their zero initial values,
    // forward collapses every point onto the false origin and inverse returns the point for raw
    // (0, 0).
    setEllipsoid(defaultEllipsoid());
    setScale(1.0);
    setFalseOrigin(plane(0.0, 0.0));
}

CAnaliticalProjection::~CAnaliticalProjection() = default;

namespace {
// The last code a projection stored on this thread. errno carries it to the
// caller, but the maths library may overwrite errno in between; forward and
// inverse decide from this copy.
thread_local int t_lastCode = 0;
} // namespace

void CAnaliticalProjection::setError(int code)
{
    errno = code;
    t_lastCode = code;
}

CDecartPoint CAnaliticalProjection::forward(const CGeoPoint& p) const
{
    double lat = latOf(p);
    double lon = lonOf(p);
    // NaN fails every comparison, so it is refused here explicitly.
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) - HALF_PI > 1e-12
        || std::fabs(lon) > 10.0) {
        // Reached for a latitude more than 1e-12 past a pole or a longitude beyond +-10 radians. A
        // longitude inside that range but outside +-pi is accepted and wrapped below.
        setError(PRJ_ERR_LATLON);
        return undefinedPlane();
    }
    // Both stores are cleared before the raw call, so any code seen afterwards comes from this
    // call's transform or the helpers it uses.
    errno = 0;
    t_lastCode = 0;
    // A latitude up to 1e-12 past a pole got through the check above; it is snapped to exactly
    // +-HALF_PI so that the raw formulas see the pole itself.
    if (std::fabs(std::fabs(lat) - HALF_PI) <= 1e-12)
        lat = lat < 0.0 ? -HALF_PI : HALF_PI;
    // forwardRaw receives the wrapped difference from the central meridian, not the absolute
    // longitude.
    lon = wrapLongitude(lon - lam0);

    const CDecartPoint raw = forwardRaw(geo(lat, lon));
    // Only the projections' own codes count as failures; a code the maths
    // library may leave on some platforms (underflow) is not one. Domain
    // errors surface as non-finite values, which are tested instead.
    if (t_lastCode != 0) {
        errno = t_lastCode;
        return undefinedPlane();
    }
    const double x = xOf(raw);
    const double y = yOf(raw);
    // When both coordinates are UNDEFINED and no code was stored, the result is undefined but
    // errno stays clear, so it is not reported as an error.
    if (x == UNDEFINED && y == UNDEFINED) {
        errno = 0;
        return undefinedPlane();
    }
    if (!std::isfinite(x) || !std::isfinite(y)) {
        setError(PRJ_ERR_TRANSFORM);
        return undefinedPlane();
    }
    errno = 0;
    // Raw coordinates are in units of the semi-major axis. Example: raw x 0.1 with a 6378137, x0
    // 500000 and fr_meter 1 gives 1137813.7 before rotation.
    const double x1 = fr_meter * (a * x + x0);
    const double y1 = fr_meter * (a * y + y0);
    // With rotation pi/2, (x1, y1) = (1, 0) becomes (0, -1).
    return plane(cosRot * x1 + sinRot * y1, -sinRot * x1 + cosRot * y1);
}

CGeoPoint CAnaliticalProjection::inverse(const CDecartPoint& p) const
{
    const double X = xOf(p);
    const double Y = yOf(p);
    if (!std::isfinite(X) || !std::isfinite(Y)) {
        setError(PRJ_ERR_XY);
        return undefinedGeo();
    }
    errno = 0;
    t_lastCode = 0;
    // The transposed rotation undoes forward's. to_meter and ra then replace fr_meter and the
    // multiplication by a.
    const double x1 = cosRot * X - sinRot * Y;
    const double y1 = sinRot * X + cosRot * Y;
    const double x = (x1 * to_meter - x0) * ra;
    const double y = (y1 * to_meter - y0) * ra;

    const CGeoPoint raw = inverseRaw(plane(x, y));
    if (t_lastCode != 0) {
        errno = t_lastCode;
        return undefinedGeo();
    }
    const double lat = latOf(raw);
    const double lon = lonOf(raw);
    if (lat == UNDEFINED && lon == UNDEFINED) {
        errno = 0;
        return undefinedGeo();
    }
    if (!std::isfinite(lat) || !std::isfinite(lon)) {
        setError(PRJ_ERR_TRANSFORM);
        return undefinedGeo();
    }
    errno = 0;
    // Adds back the lam0 that forward subtracted, and wraps the sum.
    return geo(lat, wrapLongitude(lon + lam0));
}

void CAnaliticalProjection::setRotation(double angle)
{
    sinRot = std::sin(angle);
    cosRot = std::cos(angle);
}

void CAnaliticalProjection::setEllipsoid(const CEllipsoid& ell)
{
    // On an invalid ellipsoid the previous a, es and derived fields stay in force; only the error
    // code records the refusal.
    if (!ell.isValid()) {
        setError(PRJ_ERR_ELLIPSOID);
        return;
    }
    a = ell.a();
    es = ell.es();
    e = std::sqrt(es);
    // Assigning a or es directly leaves these cached values unchanged; only setEllipsoid keeps all
    // six consistent.
    ra = 1.0 / a;
    one_es = 1.0 - es;
    rone_es = 1.0 / one_es;
}

void CAnaliticalProjection::setScale(double k)
{
    // The negated test also refuses NaN. A refused scale leaves k0 as it was.
    if (!(k > 0.0) || !std::isfinite(k)) {
        setError(PRJ_ERR_SCALE);
        return;
    }
    k0 = k;
}

void CAnaliticalProjection::setFalseOrigin(const CDecartPoint& origin)
{
    // Stored in metres before fr_meter, because forward adds them to a times the raw coordinates.
    x0 = xOf(origin);
    y0 = yOf(origin);
}

CPolarVector CAnaliticalProjection::polarToPlane(const CGeoPoint& origin,
                                                 const CPolarVector& geodesic) const
{
    const CEllipsoid ell(a, es, std::string("Ellipsoid"));
    const CGeoPoint end = ell.geodesicDirect(origin, geodesic);
    const CDecartPoint P = forward(end);
    return P.toPolar();
}

CPolarVector CAnaliticalProjection::planeToPolar(const CGeoPoint& origin,
                                                 const CPolarVector& planeVector) const
{
    const double az = planeVector.azimuth();
    const double d = planeVector.distance();
    // The azimuth is taken from the plane's y axis: az pi/2 and d 100 give (100, 0).
    const CGeoPoint G = inverse(plane(d * std::sin(az), d * std::cos(az)));
    // A plane point outside the projection has no geodesic: say so rather
    // than feed infinities to the spherical formulas.
    if (!G.isValid())
        return CPolarVector(UNDEFINED, UNDEFINED);
    const CEllipsoid ell(a, es, std::string("Ellipsoid"));
    return ell.geodesicInverse(origin, G);
}

CPolarVector CAnaliticalProjection::geodesicBetween(const CDecartPoint& p1,
                                                    const CDecartPoint& p2) const
{
    const CGeoPoint G1 = inverse(p1);
    const CGeoPoint G2 = inverse(p2);
    if (!G1.isValid() || !G2.isValid())
        return CPolarVector(UNDEFINED, UNDEFINED);
    const CEllipsoid ell(a, es, std::string("Ellipsoid"));
    return ell.geodesicInverse(G1, G2);
}

// Every base field is copied. A clone calls this and then copies its own fields, since the copy
// constructor is deleted.
void CAnaliticalProjection::copyBaseTo(CAnaliticalProjection* t) const
{
    t->sinRot = sinRot;
    t->cosRot = cosRot;
    t->shortName = shortName;
    t->longName = longName;
    t->description = description;
    t->flags = flags;
    t->a = a;
    t->e = e;
    t->es = es;
    t->ra = ra;
    t->one_es = one_es;
    t->rone_es = rone_es;
    t->lam0 = lam0;
    t->phi0 = phi0;
    t->x0 = x0;
    t->y0 = y0;
    t->k0 = k0;
    t->to_meter = to_meter;
    t->fr_meter = fr_meter;
}

// ---- formula functions ----

double CAnaliticalProjection::msfn(double sinphi, double cosphi, double es)
{
    // With es 0 this is plain cos phi.
    return cosphi / std::sqrt(1.0 - es * sinphi * sinphi);
}

double CAnaliticalProjection::tsfn(double phi, double sinphi, double e)
{
    // With e 0 the power term is 1 and the result is tan((pi/2 - phi)/2), which is 0 at phi =
    // pi/2.
    sinphi *= e;
    return std::tan(0.5 * (HALF_PI - phi)) / std::pow((1.0 - sinphi) / (1.0 + sinphi), 0.5 * e);
}

double CAnaliticalProjection::phi2(double ts, double e)
{
    const double eccnth = 0.5 * e;
    // Starts from the spherical inverse and repeats up to 15 times until a step is at most 1e-10.
    // Without convergence the last estimate is still returned, with PRJ_ERR_PHI2 set.
    double phi = HALF_PI - 2.0 * std::atan(ts);
    for (int i = 0; i < 15; ++i) {
        const double con = e * std::sin(phi);
        const double dphi =
            HALF_PI - 2.0 * std::atan(ts * std::pow((1.0 - con) / (1.0 + con), eccnth)) - phi;
        phi += dphi;
        if (std::fabs(dphi) <= 1e-10)
            return phi;
    }
    setError(PRJ_ERR_PHI2);
    return phi;
}

double* CAnaliticalProjection::enfn(double es)
{
    constexpr double C00 = 1.0, C02 = 0.25, C04 = 0.046875, C06 = 0.01953125,
                     C08 = 0.01068115234375, C22 = 0.75, C44 = 0.46875,
                     C46 = 0.013020833333333334, C48 = 0.007120768229166667,
                     C66 = 0.3645833333333333, C68 = 0.005696614583333333, C88 = 0.3076171875;
    // The caller owns this array from new[] and must release it with delete[]. With es 0 the five
    // values are (1, 0, 0, 0, 0).
    double* en = new double[5];
    en[0] = C00 - es * (C02 + es * (C04 + es * (C06 + es * C08)));
    en[1] = es * (C22 - es * (C04 + es * (C06 + es * C08)));
    double t = es * es;
    en[2] = t * (C44 - es * (C46 + es * C48));
    t *= es;
    en[3] = t * (C66 - es * C68);
    en[4] = t * es * C88;
    return en;
}

double CAnaliticalProjection::mlfn(double phi, double sinphi, double cosphi, const double* en)
{
    // cosphi is reused as sin*cos and sinphi as sin squared. With es 0, en reduces the result to
    // phi.
    cosphi *= sinphi;
    sinphi *= sinphi;
    return en[0] * phi - cosphi * (en[1] + sinphi * (en[2] + sinphi * (en[3] + sinphi * en[4])));
}

double CAnaliticalProjection::inv_mlfn(double arg, double es, const double* en)
{
    // Each step multiplies the error by t^1.5/(1 - es). The loop stops at a step under 1e-11, or
    // after 10 steps with PRJ_ERR_INV_MLFN and the last estimate.
    const double k = 1.0 / (1.0 - es);
    double phi = arg;
    for (int i = 0; i < 10; ++i) {
        const double s = std::sin(phi);
        const double t = 1.0 - es * s * s;
        const double dphi = (mlfn(phi, s, std::cos(phi), en) - arg) * (t * std::sqrt(t)) * k;
        phi -= dphi;
        if (std::fabs(dphi) < 1e-11)
            return phi;
    }
    setError(PRJ_ERR_INV_MLFN);
    return phi;
}

double CAnaliticalProjection::aasin(double v)
{
    // Overshoot up to 1e-14 past 1 is treated as rounding and clamped silently. Beyond that the
    // clamped value is still returned, but the stored code makes forward or inverse fail.
    const double av = std::fabs(v);
    if (av < 1.0)
        return std::asin(v);
    // NaN lands here too (every comparison false) and is reported.
    if (!(av <= 1.00000000000001))
        setError(PRJ_ERR_ASIN);
    return v < 0.0 ? -HALF_PI : HALF_PI;
}

double CAnaliticalProjection::aacos(double v)
{
    const double av = std::fabs(v);
    if (av < 1.0)
        return std::acos(v);
    // Uses aasin's tolerance and its error code.
    if (!(av <= 1.00000000000001))
        setError(PRJ_ERR_ASIN);
    return v < 0.0 ? PI : 0.0;
}

double CAnaliticalProjection::asqrt(double v)
{
    // Negative rounding residue gives 0. NaN fails the test and comes out of std::sqrt as NaN.
    return v <= 0.0 ? 0.0 : std::sqrt(v);
}

double CAnaliticalProjection::aatan2(double n, double d)
{
    // Both parts below 1e-50 count as the origin and give 0.
    if (std::fabs(n) < 1e-50 && std::fabs(d) < 1e-50)
        return 0.0;
    return std::atan2(n, d);
}

} // namespace GeoMath
