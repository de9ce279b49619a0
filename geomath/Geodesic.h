#pragma once
// Geodesic problems, the local metric plane and geocentric conversions on the
// scenery model's one fixed ellipsoid (a = 6378138.12 m, axis ratio
// 0.996647186); they do not use GeoMath::CEllipsoid.
//
// Radians and metres. Positions travel in Point3d: x longitude, y latitude,
// z altitude or radius; earth-centred ones as x, y, z in metres. Input that is
// not finite gives UNDEFINED results.
#include "spline/Point3d.h"

// End point (and, when asked, the back azimuth) of the geodesic from start
// (x lon, y lat) along azimuth for distance; the end keeps the start's z.
void geodesicDirect(const Point3d& start, double distance, double azimuth, Point3d& end,
                    double* backAzimuth = nullptr);
// Distance between p1 and p2, with the azimuth at p1 and the back azimuth at p2.
double geodesicInverse(const Point3d& p1, const Point3d& p2, double* forwardAzimuth = nullptr,
                       double* backAzimuth = nullptr);

// The x-east, y-north plane around (lon0, lat0); rotation turns its y axis
// clockwise away from north.
void localToGeodetic(double rotation, double lon0, double lat0, double x, double y, double& lon, double& lat);
void geodeticToLocal(double rotation, double lon0, double lat0, double lon, double lat, double& x, double& y);

void geodeticToGeocentric(double lat, double altitude, double& seaLevelRadius, double& geocentricLat);
void geocentricToGeodetic(double geocentricLat, double radius, double& lat, double& altitude,
                          double& seaLevelRadius);

Point3d geodeticToCartesian(const Point3d& geodetic);   // (lon, lat, alt) -> (x, y, z)
Point3d cartesianToGeodetic(const Point3d& cartesian);  // (x, y, z) -> (lon, lat, alt)
Point3d polarToCartesian(const Point3d& polar);         // (lon, lat, radius) -> (x, y, z)
Point3d cartesianToPolar(const Point3d& cartesian);     // (x, y, z) -> (lon, geocentric lat, radius)

// Product of the sines of the reduced latitudes of the two points.
double reducedLatitudeSines(const Point3d& p1, const Point3d& p2);
// The angle as seconds of time (pi is 12 hours), truncated; 0 when the angle
// is not finite or its seconds do not fit an int.
int angleToTimeSeconds(double angle);
