#ifndef WQ_GEOMATH_PROJ_CYLINDRICALPROJECTIONS_H
#define WQ_GEOMATH_PROJ_CYLINDRICALPROJECTIONS_H

#include "geomath/proj/AnaliticalProjection.h"

namespace GeoMath {

// Normal Mercator with a latitude of true scale; sphere or ellipsoid by e.
class merc_prj : public CAnaliticalProjection {
public:
    merc_prj();

    bool setup(double lam0, double lat_ts);
    bool setupFromText(const std::string& text) { return false; }

    CDecartPoint extents() const override;
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override;
    CDecartPoint forwardRaw(const CGeoPoint& lp) const override;
    CAnaliticalProjection* clone() const override { return nullptr; }

    double eps10;
};

// Transverse Mercator (series on the ellipsoid, exact on the sphere) with a
// zone set-up for the UTM grid.
class tmerc_prj : public CAnaliticalProjection {
public:
    tmerc_prj();
    ~tmerc_prj() override;

    void setup(double phi0, double lam0);
    void setupUtm(int zone, bool south);
    bool setupFromText(const std::string& text) { return false; }

    CDecartPoint extents() const override;
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override;
    CDecartPoint forwardRaw(const CGeoPoint& lp) const override;
    CAnaliticalProjection* clone() const override;

    const double eps10;
    const double FC1, FC2, FC3, FC4, FC5, FC6, FC7, FC8;
    double esp;
    double ml0;
    double* en;

private:
    void releaseSeries();
    // The start of the footpoint latitude's Newton steps, set with en.
    void setInverseSeries();
    // The latitude whose meridian arc (mlfn) is arg, with its sine and
    // cosine; k is 1 / (1 - es).
    void footpoint(double arg, double k, double& phi, double& s, double& c) const;
    double inv[4] = {0.0, 0.0, 0.0, 0.0};
};

} // namespace GeoMath

#endif
