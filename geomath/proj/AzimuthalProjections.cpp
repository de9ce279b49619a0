/*
 * Supplies forwardRaw and inverseRaw for three projections. The gnomonic and orthographic ones
 * ignore e; the stereographic one uses it. A setup call picks the centre mode (pole, equator or
 * oblique) from the centre latitude and caches the sines and cosines that mode needs. The raw
 * transforms then branch on that mode, so setup must run again whenever the centre changes. The
 * gnomonic constructor runs setup(0, 0) itself; the other two do not. Points a projection cannot
 * show set PRJ_ERR_TRANSFORM and return an undefined point, which forward and inverse pass on.
 */
#include "geomath/proj/AzimuthalProjections.h"

#include <locale>
#include <cmath>
#include <sstream>

namespace GeoMath {

using namespace ProjDetail;

namespace {
// Clamps any overshoot outside [-1, 1] silently, unlike aasin, which reports large overshoot. NaN
// fails both tests and stays NaN.
inline double clampedAsin(double v)
{
    if (v <= -1.0)
        return -HALF_PI;
    if (v >= 1.0)
        return HALF_PI;
    return std::asin(v);
}
} // namespace

// ---------------------------------------------------------------- gnomonic

gnom_prj::gnom_prj() : eps10(1e-10), sinph0(0.0), cosph0(0.0), lat0(0.0), mode(EQUIT)
{
    shortName = "gnom";
    longName = "Gnomonic";
    description = "Azi, Sph";
    flags = "SFI";
    // Leaves the object in EQUIT mode centred at (0, 0), usable at once.
    setup(0.0, 0.0);
}

void gnom_prj::setup(double phi0_, double lam0_)
{
    // The centre latitude goes into lat0, not the base phi0; inverseRaw returns lat0 for the plane
    // origin.
    lat0 = phi0_;
    lam0 = lam0_;
    // Within 1e-10 of a pole or of the equator a special mode is chosen. sinph0 and cosph0 are
    // refreshed only for OBLIQ, the one mode that reads them.
    if (std::fabs(std::fabs(phi0_) - HALF_PI) < eps10) {
        mode = phi0_ < 0.0 ? S_POLE : N_POLE;
    } else if (std::fabs(phi0_) < eps10) {
        mode = EQUIT;
    } else {
        mode = OBLIQ;
        sinph0 = std::sin(phi0_);
        cosph0 = std::cos(phi0_);
    }
}

CDecartPoint gnom_prj::forwardRaw(const CGeoPoint& lp) const
{
    const double phi = latOf(lp);
    const double lam = lonOf(lp);
    const double sinphi = std::sin(phi);
    const double cosphi = std::cos(phi);
    const double coslam = std::cos(lam);
    double cosz;
    switch (mode) {
    case N_POLE: cosz = sinphi; break;
    case S_POLE: cosz = -sinphi; break;
    case EQUIT: cosz = cosphi * coslam; break;
    default: cosz = sinph0 * sinphi + cosph0 * cosphi * coslam; break;
    }
    // cosz is the cosine of the angular distance from the centre. Points at or past 90 degrees
    // from it (cosz <= 1e-10) are refused, and the negated test refuses NaN too, before 1/cosz
    // would blow up.
    if (!(cosz > eps10)) {
        setError(PRJ_ERR_TRANSFORM);
        return undefinedPlane();
    }
    const double r = 1.0 / cosz;
    const double x = r * cosphi * std::sin(lam);
    double y;
    switch (mode) {
    case N_POLE: y = -cosphi * coslam; break;
    case S_POLE: y = cosphi * coslam; break;
    case EQUIT: y = sinphi; break;
    default: y = cosph0 * sinphi - sinph0 * cosphi * coslam; break;
    }
    return plane(x, r * y);
}

CGeoPoint gnom_prj::inverseRaw(const CDecartPoint& xy) const
{
    double x = xOf(xy);
    double y = yOf(xy);
    // rh is the tangent of the angular distance z: rh 1 gives z = pi/4, a point 45 degrees from
    // the centre.
    const double rh = std::hypot(x, y);
    const double z = std::atan(rh);
    const double sinz = std::sin(z);
    const double cosz = std::sqrt(1.0 - sinz * sinz);
    // The plane origin is the centre itself; returning here also avoids the divisions by rh below.
    if (std::fabs(rh) <= eps10)
        return geo(lat0, 0.0);
    double phi;
    switch (mode) {
    case N_POLE:
        phi = HALF_PI - z;
        // Mirrors forward, where the north-pole y is -cosphi*coslam.
        y = -y;
        break;
    case S_POLE:
        phi = z - HALF_PI;
        break;
    case EQUIT:
        phi = clampedAsin(y * sinz / rh);
        x *= sinz;
        y = cosz * rh;
        break;
    default:
        phi = clampedAsin(cosz * sinph0 + y * sinz * cosph0 / rh);
        y = (cosz - sinph0 * std::sin(phi)) * rh;
        x *= sinz * cosph0;
        break;
    }
    return geo(phi, std::atan2(x, y));
}

CDecartPoint gnom_prj::extents() const
{
    return plane(20000000.0, 20000000.0);
}

// ------------------------------------------------------------ orthographic

ortho_prj::ortho_prj() : eps10(1e-10), sinph0(0.0), cosph0(0.0), mode(OBLIQ)
{
    shortName = "ortho";
    longName = "Orthographic";
    description = "Azi, Sph";
    flags = "SFI";
}

void ortho_prj::chooseMode()
{
    // Reads the base phi0, so both setup paths store it first. The pole test here uses <= where
    // gnom's uses <.
    if (std::fabs(std::fabs(phi0) - HALF_PI) <= eps10) {
        mode = phi0 < 0.0 ? S_POLE : N_POLE;
    } else if (std::fabs(phi0) > eps10) {
        mode = OBLIQ;
        sinph0 = std::sin(phi0);
        cosph0 = std::cos(phi0);
    } else {
        mode = EQUIT;
    }
}

bool ortho_prj::setup(double phi0_, double lam0_)
{
    phi0 = phi0_;
    lam0 = lam0_;
    chooseMode();
    return true;
}

bool ortho_prj::setupFromText(const std::string& text)
{
    // A text without lat_0=, or with an unreadable or infinite number, centres on the equator. The
    // value is in degrees, and lam0 is left as it was; for example lat_0=90 gives N_POLE.
    phi0 = 0.0;
    const std::string key = "lat_0=";
    const std::string::size_type at = text.find(key);
    if (at != std::string::npos) {
        // The number is read in the C locale whatever the process uses.
        std::istringstream in(text.substr(at + key.size()));
        in.imbue(std::locale::classic());
        double deg = 0.0;
        if (!(in >> deg) || !std::isfinite(deg))
            deg = 0.0;
        phi0 = deg * DEG_TO_RAD;
    }
    chooseMode();
    return true;
}

CDecartPoint ortho_prj::forwardRaw(const CGeoPoint& lp) const
{
    const double phi = latOf(lp);
    const double lam = lonOf(lp);
    const double cosphi = std::cos(phi);
    const double sinphi = std::sin(phi);
    double c = std::cos(lam);
    double y;
    switch (mode) {
    case EQUIT:
        // In EQUIT, cosphi*c is the cosine of the distance from the centre. Below -1e-10 the point
        // lies on the hidden far side.
        if (cosphi * c < -eps10) {
            setError(PRJ_ERR_TRANSFORM);
            return undefinedPlane();
        }
        y = sinphi;
        break;
    case OBLIQ:
        if (sinph0 * sinphi + cosph0 * cosphi * c < -eps10) {
            setError(PRJ_ERR_TRANSFORM);
            return undefinedPlane();
        }
        y = cosph0 * sinphi - sinph0 * cosphi * c;
        break;
    default: // N_POLE, S_POLE
        // Negating c makes the north-pole y -cosphi*cos(lam).
        if (mode == N_POLE)
            c = -c;
        // Example: a north-pole centre and phi -0.1 give |phi - phi0| = 1.6708 > HALF_PI, a point
        // on the far hemisphere.
        if (std::fabs(phi - phi0) - eps10 > HALF_PI) {
            setError(PRJ_ERR_TRANSFORM);
            return undefinedPlane();
        }
        y = cosphi * c;
        break;
    }
    return plane(cosphi * std::sin(lam), y);
}

CGeoPoint ortho_prj::inverseRaw(const CDecartPoint& xy) const
{
    double x = xOf(xy);
    double y = yOf(xy);
    const double rh = std::hypot(x, y);
    // rh is the sine of the distance from the centre. Up to 1e-10 beyond 1 is taken as the rim;
    // anything farther is off the disc.
    double sinc = rh;
    if (sinc > 1.0) {
        if (sinc - 1.0 > eps10) {
            setError(PRJ_ERR_TRANSFORM);
            return undefinedGeo();
        }
        sinc = 1.0;
    }
    const double cosc = std::sqrt(1.0 - sinc * sinc);
    // Returns the centre before any division by rh.
    if (std::fabs(rh) <= eps10)
        return geo(phi0, 0.0);
    double phi;
    switch (mode) {
    case N_POLE:
        y = -y;
        // At a pole centre the latitude follows from the distance alone: rh 0.5 gives phi = pi/3.
        phi = std::acos(sinc);
        break;
    case S_POLE:
        phi = -std::acos(sinc);
        break;
    case EQUIT: {
        const double v = y * sinc / rh;
        x *= sinc;
        y = cosc * rh;
        phi = clampedAsin(v);
        break;
    }
    default: {
        const double v = cosc * sinph0 + y * sinc * cosph0 / rh;
        y = (cosc - sinph0 * v) * rh;
        x *= sinc * cosph0;
        phi = clampedAsin(v);
        break;
    }
    }
    double lam;
    // With y exactly 0, the sign of x alone picks +-HALF_PI, and x 0 gives 0.
    if (y == 0.0 && (mode == OBLIQ || mode == EQUIT))
        lam = x == 0.0 ? 0.0 : (x < 0.0 ? -HALF_PI : HALF_PI);
    else
        lam = std::atan2(x, y);
    return geo(phi, lam);
}

CDecartPoint ortho_prj::extents() const
{
    // The visible disc has raw radius 1, which forward scales to a.
    return plane(a, a);
}

CAnaliticalProjection* ortho_prj::clone() const
{
    // The caller owns the returned object; the centre-mode cache travels with it.
    ortho_prj* p = new ortho_prj;
    copyBaseTo(p);
    p->sinph0 = sinph0;
    p->cosph0 = cosph0;
    p->mode = mode;
    return p;
}

// ----------------------------------------------------------- stereographic

stere_prj::stere_prj() : phits(0.0), sinX1(0.0), cosX1(0.0), akm1(0.0), mode(OBLIQ)
{
    shortName = "stere";
    longName = "Stereographic";
}

double stere_prj::ssfn(double phit, double sinphi, double e)
{
    // Feeds X = 2*atan(ssfn) - pi/2, which equals phi when e is 0.
    sinphi *= e;
    return std::tan(0.5 * (HALF_PI + phit)) * std::pow((1.0 - sinphi) / (1.0 + sinphi), 0.5 * e);
}

bool stere_prj::setup(double phi0_, double lam0_)
{
    // Reads the current e, so setEllipsoid must come before setup. k0 is reset to 1.
    phits = phi0_;
    phi0 = phi0_;
    lam0 = lam0_;
    k0 = 1.0;
    if (std::fabs(std::fabs(phi0) - HALF_PI) < 1e-10)
        mode = phi0 < 0.0 ? S_POLE : N_POLE;
    else
        mode = std::fabs(phi0) > 1e-10 ? OBLIQ : EQUIT;
    phits = std::fabs(phits);
    if (mode == N_POLE || mode == S_POLE) {
        // With e 0, akm1 here is 2.
        if (std::fabs(phits - HALF_PI) < 1e-10)
            akm1 = 2.0 * k0 / std::sqrt(std::pow(1.0 + e, 1.0 + e) * std::pow(1.0 - e, 1.0 - e));
        else
            akm1 = std::cos(phits) / tsfn(phits, std::sin(phits), e)
                   / std::sqrt(1.0 - (e * std::sin(phits)) * (e * std::sin(phits)));
    } else {
        // For oblique and equatorial centres, the centre's X is cached as sinX1 and cosX1 for both
        // directions.
        const double t = std::sin(phi0);
        const double X = 2.0 * std::atan(ssfn(phi0, t, e)) - HALF_PI;
        akm1 = 2.0 * k0 * std::cos(phi0) / std::sqrt(1.0 - (e * t) * (e * t));
        sinX1 = std::sin(X);
        cosX1 = std::cos(X);
    }
    return true;
}

CDecartPoint stere_prj::forwardRaw(const CGeoPoint& lp) const
{
    double phi = latOf(lp);
    const double lam = lonOf(lp);
    double cl = std::cos(lam);
    const double sl = std::sin(lam);
    double sp = std::sin(phi);
    double x, y;
    switch (mode) {
    case OBLIQ:
    case EQUIT: {
        const double X = 2.0 * std::atan(ssfn(phi, sp, e)) - HALF_PI;
        const double sX = std::sin(X);
        const double cX = std::cos(X);
        if (mode == OBLIQ) {
            // When this denominator is exactly 0 the coordinates come out non-finite, and forward
            // reports PRJ_ERR_TRANSFORM.
            const double A = akm1 / (cosX1 * (1.0 + sinX1 * sX + cosX1 * cX * cl));
            y = A * (cosX1 * sX - sinX1 * cX * cl);
            x = A * cX;
        } else {
            const double A = akm1 / (1.0 + cX * cl);
            y = A * sX;
            x = A * cX;
        }
        break;
    }
    default: // N_POLE, S_POLE
        // The south-pole case is folded onto the north one by negating phi, sin phi and cos lam;
        // inverseRaw mirrors the latitude back.
        if (mode == S_POLE) {
            phi = -phi;
            cl = -cl;
            sp = -sp;
        }
        x = akm1 * tsfn(phi, sp, e);
        y = -x * cl;
        break;
    }
    // Every branch leaves x as the radial part, and sin(lam) is applied once here.
    return plane(x * sl, y);
}

CGeoPoint stere_prj::inverseRaw(const CDecartPoint& xy) const
{
    double x = xOf(xy);
    double y = yOf(xy);
    const double rho = std::hypot(x, y);
    double tp, phil, halfpi, halfe;
    if (mode == OBLIQ || mode == EQUIT) {
        tp = 2.0 * std::atan2(rho * cosX1, akm1);
        const double cp = std::cos(tp);
        const double sp = std::sin(tp);
        // The rho == 0 case avoids dividing by zero at the plane origin.
        phil = rho == 0.0 ? std::asin(cp * sinX1) : std::asin(cp * sinX1 + y * sp * cosX1 / rho);
        tp = std::tan(0.5 * (HALF_PI + phil));
        x *= sp;
        y = rho * cosX1 * cp - y * sinX1 * sp;
        halfpi = HALF_PI;
        halfe = 0.5 * e;
    } else {
        if (mode == N_POLE)
            y = -y;
        // Polar start: halfpi and halfe are negated so that the same loop below serves both
        // formulas.
        tp = -rho / akm1;
        phil = HALF_PI - 2.0 * std::atan(tp);
        halfpi = -HALF_PI;
        halfe = -0.5 * e;
    }
    // Up to 8 refinements, until two estimates differ by under 1e-10. Without convergence the
    // point is refused with PRJ_ERR_TRANSFORM.
    for (int i = 0; i < 8; ++i) {
        const double s = e * std::sin(phil);
        double phi = 2.0 * std::atan(tp * std::pow((1.0 + s) / (1.0 - s), halfe)) - halfpi;
        if (std::fabs(phil - phi) < 1e-10) {
            if (mode == S_POLE)
                phi = -phi;
            const double lam = (x == 0.0 && y == 0.0) ? 0.0 : std::atan2(x, y);
            return geo(phi, lam);
        }
        phil = phi;
    }
    setError(PRJ_ERR_TRANSFORM);
    return undefinedGeo();
}

CDecartPoint stere_prj::extents() const
{
    // Reports no extent: callers get the undefined point.
    return undefinedPlane();
}

} // namespace GeoMath
