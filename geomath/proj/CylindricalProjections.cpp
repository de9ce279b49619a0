#include "geomath/proj/CylindricalProjections.h"

#include <cmath>

namespace GeoMath {

using namespace ProjDetail;

// ---------------------------------------------------------------- Mercator

merc_prj::merc_prj() : eps10(1e-10)
{
    shortName = "merc";
    longName = "Mercator";
    description = "Cyl, Sph&Ell lat_ts=";
    flags = "SEFI";
}

bool merc_prj::setup(double lam0_, double lat_ts)
{
    lam0 = lam0_;
    double t = std::fabs(lat_ts);
    if (!(t < HALF_PI))
        t = 0.0;
    k0 = e != 0.0 ? msfn(std::sin(t), std::cos(t), e * e) : std::cos(t);
    return true;
}

CDecartPoint merc_prj::forwardRaw(const CGeoPoint& lp) const
{
    const double phi = latOf(lp);
    const double lam = lonOf(lp);
    if (std::fabs(std::fabs(phi) - HALF_PI) <= eps10) {
        setError(PRJ_ERR_TRANSFORM);
        return undefinedPlane();
    }
    const double x = k0 * lam;
    const double y = e != 0.0 ? -k0 * std::log(tsfn(phi, std::sin(phi), e))
                              : k0 * std::log(std::tan(0.7853981633974483 + 0.5 * phi));
    return plane(x, y);
}

namespace {

// Latitude from the conformal latitude chi on an ellipsoid of squared
// eccentricity es: the series of chi's even multiples to the fourth power
// of es, summed backwards (Clenshaw).  Left out are terms of es^5, below
// 1e-12 rad up to es = 0.01; beyond that the caller iterates instead.
double latitudeFromConformal(double chi, double es)
{
    const double e4 = es * es, e6 = e4 * es, e8 = e6 * es;
    const double c2 = es / 2.0 + 5.0 * e4 / 24.0 + e6 / 12.0 + 13.0 * e8 / 360.0;
    const double c4 = 7.0 * e4 / 48.0 + 29.0 * e6 / 240.0 + 811.0 * e8 / 11520.0;
    const double c6 = 7.0 * e6 / 120.0 + 81.0 * e8 / 1120.0;
    const double c8 = 4279.0 * e8 / 161280.0;
    const double s = std::sin(2.0 * chi), c = std::cos(2.0 * chi);
    const double twoC = 2.0 * c;
    double b1 = 0.0, b2 = 0.0;
    for (const double ck : {c8, c6, c4, c2}) {
        const double b0 = ck + twoC * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return chi + b1 * s;
}

const double kSeriesLimit = 0.01;  // es up to which the series is used

} // namespace

CGeoPoint merc_prj::inverseRaw(const CDecartPoint& xy) const
{
    const double x = xOf(xy);
    const double y = yOf(xy);
    if (std::fabs(x / k0) > PI)
        return undefinedGeo();
    const double lam = x / k0;
    const double t = std::exp(-y / k0);
    if (e == 0.0)
        return geo(HALF_PI - 2.0 * std::atan(t), lam);
    // The conformal latitude, then the latitude by its series: the same
    // latitude as phi2's iteration (within 1e-12 rad) at a fraction of the
    // work.
    const double phi = es <= kSeriesLimit && std::isfinite(t) ? latitudeFromConformal(HALF_PI - 2.0 * std::atan(t), es)
                                                              : phi2(t, e);
    return geo(phi, lam);
}

CDecartPoint merc_prj::extents() const
{
    const CDecartPoint p1 = forward(geo(88.3 * DEG_TO_RAD, 0.0));
    const CDecartPoint p2 = forward(geo(0.0, 179.9999 * DEG_TO_RAD));
    if (!p1.isValid() || !p2.isValid())
        return undefinedPlane();
    return plane(xOf(p2), yOf(p1));
}

// ------------------------------------------------------ Transverse Mercator

tmerc_prj::tmerc_prj()
    : eps10(1e-10), FC1(1.0), FC2(0.5), FC3(0.16666666666666666), FC4(0.08333333333333333),
      FC5(0.05), FC6(0.03333333333333333), FC7(0.023809523809523808),
      FC8(0.017857142857142856), esp(0.0), ml0(0.0), en(nullptr)
{
}

tmerc_prj::~tmerc_prj()
{
    releaseSeries();
}

void tmerc_prj::releaseSeries()
{
    delete[] en;
    en = nullptr;
}

void tmerc_prj::setup(double phi0_, double lam0_)
{
    shortName = "tmerc";
    longName = "Transverse Mercator";
    description = "Cyl, Sph&Ell";
    flags = "SEI";
    releaseSeries();
    phi0 = phi0_;
    lam0 = lam0_;
    if (es != 0.0) {
        en = enfn(es);
        setInverseSeries();
        ml0 = mlfn(phi0, std::sin(phi0), std::cos(phi0), en);
        esp = es / (1.0 - es);
    } else {
        esp = k0;
        ml0 = 0.5 * k0;
    }
}

void tmerc_prj::setupUtm(int zone, bool south)
{
    shortName = "utm";
    longName = "Universal Transverse Mercator (UTM)";
    description = "Cyl, Sph tzone= south";
    flags = "SEI";
    releaseSeries();
    if (es == 0.0) {
        setError(PRJ_ERR_UTM_SPHERE);
        return;
    }
    y0 = south ? 10000000.0 : 0.0;
    x0 = 500000.0;
    if (zone < 1 || zone > 60) {
        setError(PRJ_ERR_UTM_ZONE);
        return;
    }
    lam0 = (zone - 1 + 0.5) * PI / 30.0 - PI;
    k0 = 0.9996;
    phi0 = 0.0;
    en = enfn(es);
    setInverseSeries();
    ml0 = mlfn(0.0, 0.0, 1.0, en);
    esp = es / (1.0 - es);
}

CDecartPoint tmerc_prj::forwardRaw(const CGeoPoint& lp) const
{
    const double phi = latOf(lp);
    const double lam = lonOf(lp);
    if (es != 0.0) {
        // The series exists only after a set-up on an ellipsoid; and beyond
        // 90 degrees from the central meridian it no longer converges on the
        // projection (it folds back), so such points are not mapped.
        if (en == nullptr || std::fabs(lam) > HALF_PI) {
            setError(PRJ_ERR_TRANSFORM);
            return undefinedPlane();
        }
        const double s = std::sin(phi);
        const double c = std::cos(phi);
        double t = std::fabs(c) > 1e-10 ? s / c : 0.0;
        t *= t;
        double al = c * lam;
        const double als = al * al;
        al /= std::sqrt(1.0 - es * s * s);
        const double n = esp * c * c;
        const double x =
            k0 * al
            * (FC1
               + FC3 * als
                     * (1.0 - t + n
                        + FC5 * als
                              * (5.0 + t * (t - 18.0) + n * (14.0 - 58.0 * t)
                                 + FC7 * als * (61.0 + t * (t * (179.0 - t) - 479.0)))));
        const double y =
            k0
            * (mlfn(phi, s, c, en) - ml0
               + s * al * lam * FC2
                     * (1.0
                        + FC4 * als
                              * (5.0 - t + n * (9.0 + 4.0 * n)
                                 + FC6 * als
                                       * (61.0 + t * (t - 58.0) + n * (270.0 - 330.0 * t)
                                          + FC8 * als
                                                * (1385.0 + t * (t * (543.0 - t) - 3111.0))))));
        return plane(x, y);
    }
    const double cosphi = std::cos(phi);
    const double b = cosphi * std::sin(lam);
    if (std::fabs(std::fabs(b) - 1.0) <= eps10) {
        setError(PRJ_ERR_TRANSFORM);
        return undefinedPlane();
    }
    const double x = ml0 * std::log((1.0 + b) / (1.0 - b));
    const double v = cosphi * std::cos(lam) / std::sqrt(1.0 - b * b);
    double w;
    if (std::fabs(v) >= 1.0) {
        if (std::fabs(v) - 1.0 > eps10) {
            setError(PRJ_ERR_TRANSFORM);
            return undefinedPlane();
        }
        w = 0.0;
    } else {
        w = std::acos(v);
    }
    if (phi < 0.0)
        w = -w;
    return plane(x, esp * (w - phi0));
}

CGeoPoint tmerc_prj::inverseRaw(const CDecartPoint& xy) const
{
    const double x = xOf(xy);
    const double y = yOf(xy);
    if (es != 0.0) {
        if (en == nullptr) {
            setError(PRJ_ERR_TRANSFORM);
            return undefinedGeo();
        }
        // Reciprocals once: each division costs several products.
        const double rk0 = 1.0 / k0;
        const double rOneEs = 1.0 / (1.0 - es);
        double phi, s, c;
        footpoint(ml0 + y * rk0, rOneEs, phi, s, c);
        if (std::fabs(phi) >= HALF_PI)
            return geo(y < 0.0 ? -HALF_PI : HALF_PI, 0.0);
        const double rc = 1.0 / c;
        double t = std::fabs(c) > 1e-10 ? s * rc : 0.0;
        const double n = esp * c * c;
        double con = 1.0 - es * s * s;
        const double d = x * std::sqrt(con) * rk0;
        con *= t;
        t *= t;
        const double ds = d * d;
        phi -= (con * ds * rOneEs) * FC2
               * (1.0
                  - ds * FC4
                        * (5.0 + t * (3.0 - 9.0 * n) + n * (1.0 - 4.0 * n)
                           - ds * FC6
                                 * (61.0 + t * (90.0 - 252.0 * n + 45.0 * t) + 46.0 * n
                                    - ds * FC8 * (1385.0 + t * (3633.0 + t * (4095.0 + 1574.0 * t))))));
        const double lam =
            d
            * (FC1
               - ds * FC3
                     * (1.0 + 2.0 * t + n
                        - ds * FC5
                              * (5.0 + t * (28.0 + 24.0 * t + 8.0 * n) + 6.0 * n
                                 - ds * FC7 * (61.0 + t * (662.0 + t * (1320.0 + 720.0 * t))))))
            * rc;
        return geo(phi, lam);
    }
    double h = std::exp(x / esp);
    const double g = 0.5 * (h - 1.0 / h);
    const double D = phi0 + y / esp;
    h = std::cos(D);
    double phi = std::asin(std::sqrt((1.0 - h * h) / (1.0 + g * g)));
    if (D < 0.0)
        phi = -phi;
    const double lam = (g != 0.0 || h != 0.0) ? std::atan2(g, h) : 0.0;
    return geo(phi, lam);
}

void tmerc_prj::setInverseSeries()
{
    // The latitude from the rectifying latitude mu, as a series of mu's
    // even multiples in the third flattening n; a start for the Newton
    // steps that invert mlfn.
    const double r = std::sqrt(1.0 - es);
    const double n = (1.0 - r) / (1.0 + r);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n;
    inv[0] = 3.0 * n / 2.0 - 27.0 * n3 / 32.0;
    inv[1] = 21.0 * n2 / 16.0 - 55.0 * n4 / 32.0;
    inv[2] = 151.0 * n3 / 96.0;
    inv[3] = 1097.0 * n4 / 512.0;
}

void tmerc_prj::footpoint(double arg, double k, double& phi, double& s, double& c) const
{
    // inv_mlfn's Newton steps on mlfn (phi) = arg, from the series' latitude
    // in place of arg itself; that start is within about 1e-9 rad, so one
    // step usually ends it.  The sine and cosine of each latitude come from
    // those of mu by the angle sum, and those of the last one by the step's
    // own small turn: no further sine or cosine is taken.
    const double mu = arg / en[0];
    if (!(std::fabs(mu) < HALF_PI + 0.01)) {
        // Beyond the poles: as inv_mlfn goes.
        phi = inv_mlfn(arg, es, en);
        s = std::sin(phi);
        c = std::cos(phi);
        return;
    }
    const double sm = std::sin(mu), cm = std::cos(mu);
    const double s2 = 2.0 * sm * cm, c2 = (cm - sm) * (cm + sm);
    const double twoC = 2.0 * c2;
    double b1 = 0.0, b2 = 0.0;
    for (int i = 3; i >= 0; --i) {
        const double b0 = inv[i] + twoC * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    const double d = b1 * s2;  // phi - mu, below 0.01
    const double d2 = d * d;
    const double cd = 1.0 - d2 * 0.5 * (1.0 - d2 * (1.0 / 12.0) * (1.0 - d2 * (1.0 / 30.0)));
    const double sd = d * (1.0 - d2 * (1.0 / 6.0) * (1.0 - d2 * 0.05));
    phi = mu + d;
    s = sm * cd + cm * sd;
    c = cm * cd - sm * sd;
    for (int i = 0; i < 10; ++i) {
        const double t = 1.0 - es * s * s;
        const double dphi = (mlfn(phi, s, c, en) - arg) * (t * std::sqrt(t)) * k;
        phi -= dphi;
        if (std::fabs(dphi) < 1e-11) {
            // A turn of at most 1e-11: its square lies below the rounding.
            const double s1 = s - c * dphi;
            c = c + s * dphi;
            s = s1;
            return;
        }
        s = std::sin(phi);
        c = std::cos(phi);
    }
    setError(PRJ_ERR_INV_MLFN);
}

CDecartPoint tmerc_prj::extents() const
{
    return undefinedPlane();
}

CAnaliticalProjection* tmerc_prj::clone() const
{
    return nullptr;
}

} // namespace GeoMath
