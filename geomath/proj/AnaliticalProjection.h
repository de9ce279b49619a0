#ifndef WQ_GEOMATH_PROJ_ANALITICALPROJECTION_H
#define WQ_GEOMATH_PROJ_ANALITICALPROJECTION_H

#include <string>

#include "geomath/proj/ProjCommon.h"

namespace GeoMath {

// Error codes the projections leave in errno (negative, so they never collide
// with the run-time library's own positive codes).
enum ProjectionError {
    PRJ_ERR_ELLIPSOID = -13,   // setEllipsoid: ellipsoid not valid
    PRJ_ERR_LATLON = -14,      // forward: latitude or longitude out of range
    PRJ_ERR_XY = -15,          // inverse: x or y not set
    PRJ_ERR_INV_MLFN = -17,    // inv_mlfn did not converge
    PRJ_ERR_PHI2 = -18,        // phi2 did not converge
    PRJ_ERR_ASIN = -19,        // aasin / aacos argument beyond 1
    PRJ_ERR_TRANSFORM = -20,   // point the projection cannot map
    PRJ_ERR_SCALE = -31,       // setScale: scale <= 0
    PRJ_ERR_UTM_SPHERE = -34,  // UTM zone set-up on a sphere
    PRJ_ERR_UTM_ZONE = -35     // UTM zone outside 1..60
};

// Abstract base of the analytical projections. A class supplies the raw
// transform between (latitude, longitude counted from lam0) and plane
// coordinates in units of the semi-major axis; the base wraps it with the
// central meridian, false origin, unit factors and plane rotation.
class CAnaliticalProjection {
public:
    // Centre modes of the azimuthal classes.
    enum { N_POLE = 0, S_POLE = 1, EQUIT = 2, OBLIQ = 3 };

    CAnaliticalProjection();
    virtual ~CAnaliticalProjection();

    virtual bool isReady() const { return true; }
    virtual CDecartPoint extents() const = 0;
    virtual CGeoPoint inverseRaw(const CDecartPoint& xy) const = 0;
    virtual CDecartPoint forwardRaw(const CGeoPoint& lp) const = 0;
    virtual CAnaliticalProjection* clone() const = 0;

    CDecartPoint forward(const CGeoPoint& p) const;
    CGeoPoint inverse(const CDecartPoint& p) const;

    void setRotation(double angle);
    void setEllipsoid(const CEllipsoid& ell);
    void setScale(double k);
    void setFalseOrigin(const CDecartPoint& origin);

    CPolarVector polarToPlane(const CGeoPoint& origin, const CPolarVector& geodesic) const;
    CPolarVector planeToPolar(const CGeoPoint& origin, const CPolarVector& plane) const;
    CPolarVector geodesicBetween(const CDecartPoint& p1, const CDecartPoint& p2) const;

    std::string getShortName() const { return shortName; }
    std::string getLongName() const { return longName; }

    void copyBaseTo(CAnaliticalProjection* target) const;

    // Formula functions shared by the ellipsoidal projections.
    static double msfn(double sinphi, double cosphi, double es);
    static double tsfn(double phi, double sinphi, double e);
    static double phi2(double ts, double e);
    static double* enfn(double es);
    static double mlfn(double phi, double sinphi, double cosphi, const double* en);
    static double inv_mlfn(double arg, double es, const double* en);
    static double aasin(double v);
    static double aacos(double v);
    static double asqrt(double v);
    static double aatan2(double n, double d);

    double sinRot;
    double cosRot;
    std::string shortName;
    std::string longName;
    std::string description;
    std::string flags;
    double a;
    double e;
    double es;
    double ra;
    double one_es;
    double rone_es;
    double lam0;
    double phi0;
    double x0;
    double y0;
    double k0;
    double to_meter;
    double fr_meter;

    // Copies go through clone, which knows the class and its owned storage.
    CAnaliticalProjection(const CAnaliticalProjection&) = delete;
    CAnaliticalProjection& operator=(const CAnaliticalProjection&) = delete;

protected:
    // Stores a projection error code in the calling thread's errno.
    static void setError(int code);
};

} // namespace GeoMath

#endif
