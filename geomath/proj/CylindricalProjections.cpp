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

CGeoPoint merc_prj::inverseRaw(const CDecartPoint& xy) const
{
    const double x = xOf(xy);
    const double y = yOf(xy);
    if (std::fabs(x / k0) > PI)
        return undefinedGeo();
    const double lam = x / k0;
    const double t = std::exp(-y / k0);
    const double phi = e != 0.0 ? phi2(t, e) : HALF_PI - 2.0 * std::atan(t);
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
        double phi = inv_mlfn(ml0 + y / k0, es, en);
        if (std::fabs(phi) >= HALF_PI)
            return geo(y < 0.0 ? -HALF_PI : HALF_PI, 0.0);
        const double s = std::sin(phi);
        const double c = std::cos(phi);
        double t = std::fabs(c) > 1e-10 ? s / c : 0.0;
        const double n = esp * c * c;
        double con = 1.0 - es * s * s;
        const double d = x * std::sqrt(con) / k0;
        con *= t;
        t *= t;
        const double ds = d * d;
        phi -= (con * ds / (1.0 - es)) * FC2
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
            / c;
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

CDecartPoint tmerc_prj::extents() const
{
    return undefinedPlane();
}

CAnaliticalProjection* tmerc_prj::clone() const
{
    return nullptr;
}

} // namespace GeoMath
