/*
 * Implements the spherical world projections declared beside it. Aitoff and Winkel Tripel share
 * one class, switched by mode. Mollweide, Wagner IV and Wagner V share one Newton-solved formula
 * that differs only in three coefficients, and Bonne has its own pseudoconic formulas. Each setup
 * call fills the naming fields and lam0, and the constructors run one with zeros, so the
 * transforms always read coefficients left by the last setup. All three classes report extents
 * through worldExtents, which samples the full forward near the north pole and near the
 * antimeridian.
 */
#include "geomath/proj/WorldProjections.h"

#include <cmath>

namespace GeoMath {

using namespace ProjDetail;

CDecartPoint worldExtents(const CAnaliticalProjection& p)
{
    // Points just short of the pole and of the antimeridian: the pole's y gives the half-height
    // and the antimeridian's x gives the half-width.
    const CDecartPoint p1 = p.forward(geo(89.9999 * DEG_TO_RAD, 0.0));
    const CDecartPoint p2 = p.forward(geo(0.0, 179.9999 * DEG_TO_RAD));
    if (!p1.isValid() || !p2.isValid())
        return undefinedPlane();
    return plane(xOf(p2), yOf(p1));
}

// ---------------------------------------------------- Aitoff, Winkel Tripel

aitoff_prj::aitoff_prj() : cosphi1(0.0), mode(0)
{
    setupAitoff(0.0);
}

bool aitoff_prj::setupAitoff(double lam0_)
{
    mode = 0;
    lam0 = lam0_;
    shortName = "aitoff";
    longName = "Aitoff";
    description = "Misc Sph";
    flags = "SFI";
    return true;
}

bool aitoff_prj::setupWinkelTripel(double lam0_, double lat1)
{
    mode = 1;
    lam0 = lam0_;
    shortName = "aitoff";
    longName = "Winkel Tripel";
    description = "Misc Sph\tlat_1";
    flags = "SFI";
    // With no lat1 this fixed cosine is used; a lat1 whose cosine is exactly zero makes the setup
    // return false.
    if (lat1 == UNDEFINED) {
        cosphi1 = 0.6366197723675814;
        return true;
    }
    cosphi1 = std::cos(lat1);
    return cosphi1 != 0.0;
}

CDecartPoint aitoff_prj::forwardRaw(const CGeoPoint& lp) const
{
    const double phi = latOf(lp);
    const double lam = lonOf(lp);
    const double c = 0.5 * lam;
    // d is the angular distance of the point taken at half its longitude; at d = 0, 1/sin d would
    // divide by zero, so x and y stay 0. E.g. phi = 0, lam = pi: c = pi/2, d = pi/2, s = 1, x =
    // pi, y = 0.
    const double d = std::acos(std::cos(phi) * std::cos(c));
    double x = 0.0, y = 0.0;
    if (d != 0.0) {
        const double s = 1.0 / std::sin(d);
        x = 2.0 * d * std::cos(phi) * std::sin(c) * s;
        y = s * d * std::sin(phi);
    }
    // Winkel Tripel averages the Aitoff point with an equirectangular one whose x is scaled by
    // cosphi1.
    if (mode == 1) {
        x = 0.5 * (x + lam * cosphi1);
        y = 0.5 * (y + phi);
    }
    return plane(x, y);
}

CGeoPoint aitoff_prj::inverseRaw(const CDecartPoint&) const
{
    return undefinedGeo();
}

CDecartPoint aitoff_prj::extents() const
{
    return worldExtents(*this);
}

CAnaliticalProjection* aitoff_prj::clone() const
{
    aitoff_prj* p = new aitoff_prj;
    copyBaseTo(p);
    p->cosphi1 = cosphi1;
    p->mode = mode;
    return p;
}

// ---------------------------------------------- Mollweide, Wagner IV and V

// Near the poles the Newton step only shrinks the error by a third each time:
// ten steps leave latitudes above about 89 degrees unsettled (they would snap
// to the pole, tens of kilometres off); thirty settle all but the pole itself.
moll_prj::moll_prj() : C_x(0.0), C_y(0.0), C_p(0.0), maxIter(30), loopTol(1e-7)
{
    setupMollweide(0.0);
}

void moll_prj::coefficients(double p)
{
    // For Mollweide, p = pi/2 gives r = sqrt(2), C_x = 2*sqrt(2)/pi (about 0.9003), C_y = sqrt(2)
    // and C_p = pi.
    const double p2 = p + p;
    const double sp = std::sin(p);
    const double r = std::sqrt(TWO_PI * sp / (p2 + std::sin(p2)));
    C_x = 2.0 * r / PI;
    C_y = r / sp;
    C_p = p2 + std::sin(p2);
}

void moll_prj::setupMollweide(double lam0_)
{
    shortName = "moll";
    longName = "Mollweide";
    description = "PCyl., Sph";
    flags = "SFI";
    lam0 = lam0_;
    es = 0.0;
    coefficients(HALF_PI);
}

void moll_prj::setupWagnerIV(double lam0_)
{
    shortName = "wag4";
    longName = "Wagner IV";
    description = "PCyl., Sph";
    flags = "SFI";
    lam0 = lam0_;
    es = 0.0;
    coefficients(1.0471975511965976);
}

void moll_prj::setupWagnerV(double lam0_)
{
    shortName = "wag5";
    longName = "Wagner V";
    description = "PCyl., Sph";
    flags = "SFI";
    lam0 = lam0_;
    es = 0.0;
    C_x = 0.90977;
    C_y = 1.65014;
    C_p = 3.00896;
}

CDecartPoint moll_prj::forwardRaw(const CGeoPoint& lp) const
{
    double phi = latOf(lp);
    const double lam = lonOf(lp);
    // Newton's method on phi + sin phi = C_p sin(latitude), where phi is twice the auxiliary
    // angle; at the equator V is 0 at once, so the point lands on y = 0.
    const double k = C_p * std::sin(phi);
    bool settled = false;
    for (int i = 0; i < maxIter; ++i) {
        const double V = (phi + std::sin(phi) - k) / (1.0 + std::cos(phi));
        phi -= V;
        if (std::fabs(V) < loopTol) {
            settled = true;
            break;
        }
    }
    // An unsettled solve snaps the auxiliary angle to plus or minus pi/2, so y becomes plus or
    // minus C_y; a settled one is halved back from the doubled angle.
    if (!settled)
        phi = phi < 0.0 ? -HALF_PI : HALF_PI;
    else
        phi *= 0.5;
    return plane(C_x * lam * std::cos(phi), C_y * std::sin(phi));
}

CGeoPoint moll_prj::inverseRaw(const CDecartPoint& xy) const
{
    double phi = aasin(yOf(xy) / C_y);
    const double lam = xOf(xy) / (C_x * std::cos(phi));
    // The negated test refuses a NaN longitude as well as one beyond pi.
    if (!(std::fabs(lam) <= PI))
        return undefinedGeo();
    // Applies the forward's relation to turn the auxiliary angle back into a latitude.
    phi = aasin((phi + phi + std::sin(phi + phi)) / C_p);
    return geo(phi, lam);
}

CDecartPoint moll_prj::extents() const
{
    return worldExtents(*this);
}

CAnaliticalProjection* moll_prj::clone() const
{
    moll_prj* p = new moll_prj;
    copyBaseTo(p);
    p->C_x = C_x;
    p->C_y = C_y;
    p->C_p = C_p;
    return p;
}

// -------------------------------------------------------------------- Bonne

bonne_prj::bonne_prj() : cphi1(0.0), phi1(0.0), equatorial(true)
{
    setup(0.0, 0.0);
}

void bonne_prj::setup(double lam0_, double phi1_)
{
    shortName = "bonne";
    longName = "Bonne";
    description = "Pseudoconic, Equal Area, Sph, Ell";
    flags = "ESFI";
    lam0 = lam0_;
    phi1 = phi1_;
    // A standard parallel on the equator has no Bonne projection: the
    // transforms then refuse every point instead of reading a stale cphi1.
    equatorial = !(std::fabs(phi1) >= 1e-10);
    // A NaN phi1 also fails the >= test and so counts as equatorial.
    if (equatorial) {
        cphi1 = 0.0;
        return;
    }
    // cot(phi1) is the radius of the standard parallel; within 1e-10 of a pole it is set to 0
    // rather than taken from the tangent there.
    cphi1 = std::fabs(phi1) + 1e-10 >= HALF_PI ? 0.0 : 1.0 / std::tan(phi1);
}

CDecartPoint bonne_prj::forwardRaw(const CGeoPoint& lp) const
{
    if (equatorial) {
        setError(PRJ_ERR_TRANSFORM);
        return undefinedPlane();
    }
    const double phi = latOf(lp);
    const double lam = lonOf(lp);
    // rh is the radius of the point's parallel, and E spreads the longitude along it. E.g. phi =
    // phi1, lam = 0: rh = cphi1 and E = 0, so the point maps to (0, 0).
    const double rh = cphi1 + phi1 - phi;
    if (std::fabs(rh) > 1e-10) {
        const double E = lam * std::cos(phi) / rh;
        return plane(rh * std::sin(E), cphi1 - rh * std::cos(E));
    }
    return plane(0.0, 0.0);
}

CGeoPoint bonne_prj::inverseRaw(const CDecartPoint& xy) const
{
    if (equatorial) {
        setError(PRJ_ERR_TRANSFORM);
        return undefinedGeo();
    }
    // The forward's radius cot(phi1) + phi1 - phi has the sign of phi1 for
    // every latitude: south of the equator the parallels' centre lies below
    // them, and the radius and the angle E are read with that sign.
    const double sign = phi1 < 0.0 ? -1.0 : 1.0;
    const double x = xOf(xy);
    const double yp = cphi1 - yOf(xy);
    // The origin traced back: x = 0, y = 0 give yp = cphi1 and rh = cphi1 (the sign matches
    // phi1's), so phi = phi1.
    const double rh = sign * std::hypot(x, yp);
    const double phi = cphi1 + phi1 - rh;
    if (std::fabs(phi) > HALF_PI)
        return undefinedGeo();
    // At a pole cos phi is 0 and the longitude formula cannot be used, so longitude 0 is returned.
    if (std::fabs(std::fabs(phi) - HALF_PI) <= 1e-10)
        return geo(phi, 0.0);
    const double lam = rh * std::atan2(sign * x, sign * yp) / std::cos(phi);
    if (std::fabs(lam) > PI)
        return undefinedGeo();
    return geo(phi, lam);
}

CDecartPoint bonne_prj::extents() const
{
    return worldExtents(*this);
}

} // namespace GeoMath
