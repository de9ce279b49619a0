// The airport's local metric frame and the conversions through it.
#include "airport/Airport.h"

#include "geomath/DatumShift.h"
#include "geomath/Ellipsoid.h"
#include "geomath/Geodesic.h"
#include "geomath/proj/GeoProjection.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// GeoPoint holds degrees while the geomath calls take and give radians, so every conversion below
// multiplies on the way in and out.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// A fresh gnomonic projection centred on the point, on the ellipsoid "WGS84".
GeoMath::CGeoProjection gnomonicAt(const GeoPoint& centre) {
  // A new projection is built on each call, so nothing is cached in the Airport and a moved
  // refPoint takes effect at once; note it takes latitude before longitude.
  GeoMath::CGeoProjection projection;
  projection.setGnomonic(centre.Latitude * kDegToRad, centre.Longitude * kDegToRad, GeoMath::CEllipsoid("WGS84"));
  return projection;
}

// Converts a knot's point, and its handles unless it is a corner knot.
template <class Convert>
void convertKnot(Knot& knot, Convert convert) {
  knot.point = convert(knot.point);
  // A corner knot's handles are not converted but put onto its converted point, so a corner leaves
  // the conversion with zero-length handles.
  if (knot.type != KnotType::Corner) {
    knot.inVec = convert(knot.inVec);
    knot.outVec = convert(knot.outVec);
  } else {
    knot.inVec = knot.point;
    knot.outVec = knot.point;
  }
}

}  // namespace

void Airport::setReferencePoint(const GeoPoint& point) {
  // The local and projected conversions below take refPoint as their origin; the geocentric ones
  // do not use it.
  refPoint = point;
  loaded = true;
}

Point3d Airport::geoToLocal(const GeoPoint& point) const {
  double x = 0.0, y = 0.0;
  // Longitude goes before latitude here, both in radians; the result is in metres east and north
  // of refPoint, and the altitude passes through unchanged as z.
  geodeticToLocal(0.0, refPoint.Longitude * kDegToRad, refPoint.Latitude * kDegToRad, point.Longitude * kDegToRad,
                  point.Latitude * kDegToRad, x, y);
  return Point3d(x, y, point.Altitude);
}

GeoPoint Airport::localToGeo(const Point3d& point) const {
  double lon = 0.0, lat = 0.0;
  localToGeodetic(0.0, refPoint.Longitude * kDegToRad, refPoint.Latitude * kDegToRad, point.x, point.y, lon, lat);
  return GeoPoint(lon * kRadToDeg, lat * kRadToDeg, point.z);
}

Point3d Airport::geoToCartesian(const GeoPoint& point) {
  // Static because the geocentric conversion needs no reference point; the Point3d carries
  // longitude in x and latitude in y, in radians, and altitude in z.
  return geodeticToCartesian(Point3d(point.Longitude * kDegToRad, point.Latitude * kDegToRad, point.Altitude));
}

GeoPoint Airport::cartesianToGeo(const Point3d& point) {
  const Point3d g = cartesianToGeodetic(point);
  return GeoPoint(g.x * kRadToDeg, g.y * kRadToDeg, g.z);
}

// Both mixed conversions pass through geodetic degrees, so each costs two conversions.
Point3d Airport::localToCartesian(const Point3d& point) const { return geoToCartesian(localToGeo(point)); }

Point3d Airport::cartesianToLocal(const Point3d& point) const { return geoToLocal(cartesianToGeo(point)); }

// Both directions are centred on the reference point: centring the forward
// projection on the KTA point instead would move every point that goes
// there and back by the distance between the two points.
Point3d Airport::geoToProjected(const GeoPoint& point) const {
  const GeoMath::CDecartPoint p =
      gnomonicAt(refPoint).forward(GeoMath::CGeoPoint(point.Latitude * kDegToRad, point.Longitude * kDegToRad));
  return Point3d(p.x, p.y, point.Altitude);
}

GeoPoint Airport::projectedToGeo(const Point3d& point) const {
  const GeoMath::CGeoPoint g = gnomonicAt(refPoint).inverse(GeoMath::CDecartPoint(point.x, point.y));
  // The inverse hands back degrees through its accessors, so no kRadToDeg is applied here.
  return GeoPoint(g.longitudeDegrees(), g.latitudeDegrees(), point.z);
}

Point3d Airport::projectedToLocal(const Point3d& point) const { return geoToLocal(projectedToGeo(point)); }

Point3d Airport::localToProjected(const Point3d& point) const { return geoToProjected(localToGeo(point)); }

GeoPoint Airport::wgs84ToDatum(const GeoPoint& point, int mode) {
  DatumShift wgs(DatumWGS84);
  // The mode names the target datum; any mode not listed returns the point unchanged.
  switch (mode) {
    case DatumPZ90:
    case DatumPZ90_02:
      return wgs.toDatum(point, DatumShift(mode));
    case DatumSK42: {
      DatumShift pz(DatumPZ90_02);
      // SK42 is reached in two steps, WGS84 to PZ90_02 and then PZ90_02 to SK42.
      return pz.toDatum(wgs.toDatum(point, pz), DatumShift(DatumSK42));
    }
    default:
      return point;
  }
}

GeoPoint Airport::datumToWgs84(const GeoPoint& point, int mode) {
  DatumShift wgs(DatumWGS84);
  switch (mode) {
    case DatumPZ90:
    case DatumPZ90_02:
      return wgs.fromDatum(point, DatumShift(mode));
    case DatumSK42: {
      DatumShift pz(DatumPZ90_02);
      // The inverse runs the same chain backwards: SK42 to PZ90_02, then PZ90_02 to WGS84.
      return wgs.fromDatum(pz.fromDatum(point, DatumShift(DatumSK42)), pz);
    }
    default:
      return point;
  }
}

void Airport::splineGeoToLocal(Spline& spline) const {
  for (Knot* k : spline.knots) convertKnot(*k, [this](const Point3d& p) { return geoToLocal(GeoPoint(p)); });
  // The length is recomputed in local metres; splineLocalToGeo does not recompute it.
  spline.updateLength();
}

void Airport::splineLocalToGeo(Spline& spline) const {
  for (Knot* k : spline.knots) convertKnot(*k, [this](const Point3d& p) { return localToGeo(p).toPoint(); });
}

void Airport::shapeGeoToLocal(Shape& shape) const {
  for (Spline* s : shape) splineGeoToLocal(*s);
}

void Airport::shapeLocalToGeo(Shape& shape) const {
  for (Spline* s : shape) splineLocalToGeo(*s);
}

Point3d Airport::transferPoint(const Airport& other, Point3d& point) const {
  // The point starts in other's local frame, goes through geodetic coordinates into this one, and
  // is rewritten in place as well as returned.
  point = geoToLocal(other.localToGeo(point));
  return point;
}

void Airport::transferFrame(const Airport& other, Transform& frame) const {
  // The axis lengths are saved first because the rows are normalized below; an axis of length 2
  // comes out of normalization at 1 and the final scale restores it to 2.
  const Point3d scales = frame.axisScales();
  Point3d origin = frame.Row3;
  // The origin and the tip of each axis are carried across as ground points, so the differences
  // taken afterwards turn with the convergence between the two frames.
  Point3d tips[3] = {origin + frame.Row0, origin + frame.Row1, origin + frame.Row2};
  transferPoint(other, origin);
  for (Point3d& tip : tips) transferPoint(other, tip);
  frame.Row0 = (tips[0] - origin).normalized();
  frame.Row1 = (tips[1] - origin).normalized();
  frame.Row2 = (tips[2] - origin).normalized();
  frame.Row3 = origin;
  frame.scale(scales, true);
}
