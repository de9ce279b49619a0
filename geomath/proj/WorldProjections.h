#ifndef WQ_GEOMATH_PROJ_WORLDPROJECTIONS_H
#define WQ_GEOMATH_PROJ_WORLDPROJECTIONS_H

#include "geomath/proj/AnaliticalProjection.h"

namespace GeoMath {

// Aitoff and Winkel Tripel (spherical, forward only).
class aitoff_prj : public CAnaliticalProjection {
public:
    aitoff_prj();

    bool setupAitoff(double lam0);
    bool setupWinkelTripel(double lam0, double lat1);
    bool setupFromText(const std::string& text) { return false; }

    CDecartPoint extents() const override;
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override;
    CDecartPoint forwardRaw(const CGeoPoint& lp) const override;
    CAnaliticalProjection* clone() const override;

    double cosphi1;
    int mode;   // 0 Aitoff, 1 Winkel Tripel
};

// Mollweide, Wagner IV and Wagner V: one pseudocylindrical formula with three
// sets of coefficients (spherical).
class moll_prj : public CAnaliticalProjection {
public:
    moll_prj();

    void setupMollweide(double lam0);
    void setupWagnerIV(double lam0);
    void setupWagnerV(double lam0);
    bool setupFromText(const std::string& text) { return false; }

    CDecartPoint extents() const override;
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override;
    CDecartPoint forwardRaw(const CGeoPoint& lp) const override;
    CAnaliticalProjection* clone() const override;

    double C_x;
    double C_y;
    double C_p;
    int maxIter;
    double loopTol;

private:
    void coefficients(double p);
};

// Bonne, the pseudoconic equal-area projection (spherical formulas).
class bonne_prj : public CAnaliticalProjection {
public:
    bonne_prj();

    void setup(double lam0, double phi1);
    bool setupFromText(const std::string& text) { return false; }

    CDecartPoint extents() const override;
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override;
    CDecartPoint forwardRaw(const CGeoPoint& lp) const override;
    CAnaliticalProjection* clone() const override { return nullptr; }

    double cphi1;
    double phi1;

private:
    bool equatorial;   // standard parallel on the equator: no projection
};

// Half-width and half-height of a world projection, from two points on its
// outline passed through the full forward.
CDecartPoint worldExtents(const CAnaliticalProjection& p);

} // namespace GeoMath

#endif
