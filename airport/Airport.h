#pragma once
// The airport document: one aerodrome, its reference point and the items it
// owns.  Every item keeps its geometry in the airport's local metric frame:
// origin at the reference point, x east and y north in metres (the geodesic
// distance d and forward azimuth az from the reference point give
// x = d sin az, y = d cos az), z the point's own altitude in metres.
//
// Data members are public (the file reader and writer, the export and the
// items fill and read them directly).  Each area of the document keeps its
// members and operations in its own block below; their definitions live in
// their own source files.
#include <QList>
#include <QMap>
#include <QString>

#include "airport/Light.h"
#include "geomath/GeoPoint.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

class Shape;
class Spline;

class Airport {
 public:
  // ---- georeference (AirportFrame.cpp) ------------------------------------
  // Set by setReferencePoint (and by the file reader with the point).
  bool loaded = false;
  // Origin of the local frame; the "Longitude", "Latitude" and "Altitude"
  // attributes of the "Airport" element.
  GeoPoint refPoint;
  // The aerodrome point of the "KTA" element, kept geographic, and its place
  // in the local frame.
  GeoPoint kta;
  Point3d ktaLocal;

  // ---- lights (AirportLights.cpp) -------------------------------------------
  QList<Light*> lights;  // owned, in the local frame
  // Groups the lights by switching group, then type; not stored.
  LightGroupNode lightGroups;
  // One owned record per light-type name, ordered by name.
  QMap<QString, LightType*> lightTypes;

  // ---- lifecycle (Airport.cpp) ----------------------------------------------
  Airport();
  ~Airport();
  // The document owns its items through raw pointers: copies are made by the
  // document's own copy, never member-wise.
  Airport(const Airport&) = delete;
  Airport& operator=(const Airport&) = delete;

  // ---- local frame and georeference (AirportFrame.cpp) ----------------------
  // None of these fails; the validity flags of the points passed in are not
  // consulted.  A reference point never set is (0, 0).
  GeoPoint& referencePoint() { return refPoint; }
  const GeoPoint& referencePoint() const { return refPoint; }
  // Stores the point and sets the loaded flag.  Local item geometry stays as
  // it is, so the items move on the ground.
  void setReferencePoint(const GeoPoint& point);
  bool isLoaded() const { return loaded; }

  // Geographic (degrees, metres) <-> local frame.  The local point of the
  // reference point is (0, 0, its altitude); a local point within 1e-8 m of
  // the origin maps to the reference point's longitude and latitude exactly.
  Point3d geoToLocal(const GeoPoint& point) const;
  GeoPoint localToGeo(const Point3d& point) const;

  // Earth-centred Cartesian coordinates in metres on the model's ellipsoid.
  // They read no member: every airport gives the same result.
  static Point3d geoToCartesian(const GeoPoint& point);
  static GeoPoint cartesianToGeo(const Point3d& point);
  Point3d localToCartesian(const Point3d& point) const;
  Point3d cartesianToLocal(const Point3d& point) const;

  // The gnomonic map plane on the ellipsoid "WGS84" (x east, y north in
  // metres, the altitude carried as z), centred on the reference point both
  // ways so that the two invert each other.
  Point3d geoToProjected(const GeoPoint& point) const;
  GeoPoint projectedToGeo(const Point3d& point) const;
  Point3d projectedToLocal(const Point3d& point) const;
  Point3d localToProjected(const Point3d& point) const;

  // Datum modes: 0 WGS-84, 1 PZ-90, 2 PZ-90.02, 3 SK-42 (through PZ-90.02);
  // any other mode returns a copy.  They read no member.
  static GeoPoint wgs84ToDatum(const GeoPoint& point, int mode);
  static GeoPoint datumToWgs84(const GeoPoint& point, int mode);

  // Knots converted in place as they stand (the spline's and the shape's own
  // transforms are neither applied nor changed).  A corner knot gets both
  // handles on its converted point; other knots keep converted handles.
  // Geographic knots hold (longitude, latitude, altitude).
  void splineGeoToLocal(Spline& spline) const;
  void splineLocalToGeo(Spline& spline) const;
  void shapeGeoToLocal(Shape& shape) const;
  void shapeLocalToGeo(Shape& shape) const;

  // A point or a frame given in other's local frame, re-expressed in this
  // airport's frame (in place, the point also returned).  The frame keeps
  // the lengths of its three axes.
  Point3d transferPoint(const Airport& other, Point3d& point) const;
  void transferFrame(const Airport& other, Transform& frame) const;

  // ---- light groups (AirportLights.cpp) ---------------------------------------
  // Files the light under its switching group and its type name, creating
  // the nodes that are missing; the light list itself is not touched.
  void addLightToGroups(Light* light);
  // Rebuilds the tree from the light list, in list order.
  void rebuildLightGroups();
};
