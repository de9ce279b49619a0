#ifndef WQ_GEOMATH_PROJ_PROJCOMMON_H
#define WQ_GEOMATH_PROJ_PROJCOMMON_H

// Shared by the projection classes: the GeoMath value types, the cached
// default ellipsoid and a few inline helpers on the hot path.

#include <cmath>

#include "geomath/GeoMath.h"
#include "geomath/Ellipsoid.h"

namespace GeoMath {
namespace ProjDetail {

// The "WGS84" ellipsoid, read from the definition table once per process;
// every projection and facade starts from a copy of it.
const CEllipsoid& defaultEllipsoid();

// Longitude normalisation of CGeoPoint: values within [-pi, pi] unchanged.
inline double wrapLongitude(double lon)
{
    if (lon == UNDEFINED || (lon >= -PI && lon <= PI))
        return lon;
    return lon + PI - std::floor((lon + PI) / TWO_PI) * TWO_PI - PI;
}

inline double latOf(const CGeoPoint& p) { return p.lat(); }
inline double lonOf(const CGeoPoint& p) { return p.lon(); }
inline double xOf(const CDecartPoint& p) { return p.x; }
inline double yOf(const CDecartPoint& p) { return p.y; }
inline CGeoPoint geo(double lat, double lon) { return CGeoPoint(lat, lon); }
inline CDecartPoint plane(double x, double y) { return CDecartPoint(x, y); }
inline CGeoPoint undefinedGeo() { return CGeoPoint(); }
inline CDecartPoint undefinedPlane() { return CDecartPoint(); }

} // namespace ProjDetail
} // namespace GeoMath

#endif
