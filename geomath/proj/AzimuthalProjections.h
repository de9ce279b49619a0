#ifndef WQ_GEOMATH_PROJ_AZIMUTHALPROJECTIONS_H
#define WQ_GEOMATH_PROJ_AZIMUTHALPROJECTIONS_H

#include "geomath/proj/AnaliticalProjection.h"

namespace GeoMath {

// Spherical gnomonic projection; the local plane of the airport model.
class gnom_prj : public CAnaliticalProjection {
public:
    gnom_prj();

    void setup(double phi0, double lam0);
    bool setupFromText(const std::string& text) { return false; }

    CDecartPoint extents() const override;
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override;
    CDecartPoint forwardRaw(const CGeoPoint& lp) const override;
    CAnaliticalProjection* clone() const override { return nullptr; }

    const double eps10;
    double sinph0;
    double cosph0;
    double lat0;   // the centre latitude; the base's phi0 stays 0 here
    int mode;
};

// Spherical orthographic projection.
class ortho_prj : public CAnaliticalProjection {
public:
    ortho_prj();

    bool setup(double phi0, double lam0);
    bool setupFromText(const std::string& text);

    CDecartPoint extents() const override;
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override;
    CDecartPoint forwardRaw(const CGeoPoint& lp) const override;
    CAnaliticalProjection* clone() const override;

    const double eps10;
    double sinph0;
    double cosph0;
    int mode;

private:
    void chooseMode();
};

// Stereographic projection through the conformal latitude (exact on a
// sphere), true scale at the centre.
class stere_prj : public CAnaliticalProjection {
public:
    stere_prj();

    bool setup(double phi0, double lam0);
    bool setupFromText(const std::string& text) { return false; }

    CDecartPoint extents() const override;
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override;
    CDecartPoint forwardRaw(const CGeoPoint& lp) const override;
    CAnaliticalProjection* clone() const override { return nullptr; }

    static double ssfn(double phit, double sinphi, double e);

    double phits;
    double sinX1;
    double cosX1;
    double akm1;
    int mode;
};

} // namespace GeoMath

#endif
