#ifndef WQ_GEOMATH_PROJ_GEOPROJECTION_H
#define WQ_GEOMATH_PROJ_GEOPROJECTION_H

#include <cstdint>
#include <string>

#include "geomath/proj/AnaliticalProjection.h"

namespace GeoMath {

// Which setter built the projection of a facade.
enum ProjectionType : std::int32_t {
    PRJ_NONE = 0,
    PRJ_ORTHOGRAPHIC = 1,
    PRJ_TRANSVERSE_MERCATOR = 2,
    PRJ_GNOMONIC = 3,
    PRJ_AITOFF = 4,
    PRJ_WINKEL_TRIPEL = 5,
    PRJ_WAGNER_IV = 6,
    PRJ_WAGNER_V = 7,
    PRJ_MOLLWEIDE = 8,
    PRJ_MERCATOR = 9,
    PRJ_BONNE = 10,
    PRJ_STEREOGRAPHIC = 11
};

// The one object through which the system projects: owns at most one
// analytical projection, chosen by type, plus an ellipsoid and a plane
// rotation.
class CGeoProjection {
public:
    // Values of phi0 that no latitude takes: setGnomonic with the first
    // switches the replacement ring on, with the second empties it.
    static constexpr double GNOMONIC_RING_ON = 1234567.7654321;
    static constexpr double GNOMONIC_RING_CLEAR = 7654321.1234567;
    static constexpr int GNOMONIC_RING_SIZE = 64;

    CGeoProjection();
    // A copy rebuilds the projection from the source's parameters.
    CGeoProjection(const CGeoProjection& other);
    virtual ~CGeoProjection();

    // Rebuilds the projection from the source's type and parameters on the
    // ellipsoid the source's projection was set up with, so that the target
    // then answers every query as the source does; throws the integer 0 when
    // the source's type is not one of the defined types.
    CGeoProjection& operator=(const CGeoProjection& other);

    CDecartPoint forward(const CGeoPoint& p) const;
    CGeoPoint inverse(const CDecartPoint& p) const;

    void setRotation(double angle);
    double rotation() const { return m_rotation; }
    void setEllipsoid(const CEllipsoid& ell);
    const CEllipsoid& getEllipsoid() const { return ellipsoid; }

    CDecartPoint extents() const;
    std::string name() const;
    std::string shortName() const;
    bool isInitialized() const;
    double meridianConvergence(const CGeoPoint& p) const;

    CPolarVector geodesicInverse(const CGeoPoint& from, const CGeoPoint& to) const;
    CGeoPoint geodesicDirect(const CGeoPoint& from, const CPolarVector& v) const;
    CPolarVector polarToPlane(const CGeoPoint& origin, const CPolarVector& v) const;
    CPolarVector planeToPolar(const CGeoPoint& origin, const CPolarVector& v) const;

    void setOrthographic(double phi0, double lam0, const CEllipsoid& ell);
    void setTransverseMercator(double phi0, double lam0, const CEllipsoid& ell);
    void setGnomonic(double phi0, double lam0, const CEllipsoid& ell);
    void setAitoff(double lam0, const CEllipsoid& ell);
    void setWinkelTripel(double lam0, double lat1, const CEllipsoid& ell);
    void setWagnerIV(double lam0, const CEllipsoid& ell);
    void setWagnerV(double lam0, const CEllipsoid& ell);
    void setMollweide(double lam0, const CEllipsoid& ell);
    void setMercator(double lam0, double lat_ts, const CEllipsoid& ell);
    void setBonne(double lam0, double phi1, const CEllipsoid& ell);
    void setStereographic(double phi0, double lam0, const CEllipsoid& ell);

    std::int32_t projectionType() const { return type; }
    const CAnaliticalProjection* projectionObject() const { return projection; }
    double parameter1() const { return param1; }
    double parameter2() const { return param2; }

    // What slot i (0..63) of the process-wide gnomonic replacement ring holds.
    static const CAnaliticalProjection* gnomonicRingSlot(int i);

protected:
    // Replaces the current projection by p (already set up) and records the
    // setter; a null p leaves the facade without a projection.
    void install(CAnaliticalProjection* p, std::int32_t newType, double p1, double p2);
    void prepare(CAnaliticalProjection* p, const CEllipsoid& ell) const;
    // setGnomonic without its reserved values and its no-change test.
    void replaceGnomonic(double phi0, double lam0, const CEllipsoid& ell);
    // Drops the current projection and makes a new one of type T on ell with
    // this facade's rotation; install() then takes it over.
    template <class T> T* fresh(const CEllipsoid& ell)
    {
        delete projection;
        projection = nullptr;
        T* p = new T;
        prepare(p, ell);
        return p;
    }

    CEllipsoid ellipsoid;
    CAnaliticalProjection* projection;
    double m_rotation;
    std::int32_t type;
    double param1;
    double param2;
};

} // namespace GeoMath

#endif
