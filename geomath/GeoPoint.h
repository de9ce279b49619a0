#pragma once
// Geographic position of the scenery model: longitude and latitude in
// degrees, altitude in metres, with validity flags and an owner's lock flag.
#include "spline/Point3d.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QString>

class GeoPoint {
 public:
  bool lonLatValid = false;
  bool altValid = false;
  bool locked = true;
  double Longitude = 0.0;
  double Latitude = 0.0;
  double Altitude = 0.0;

  GeoPoint() = default;
  GeoPoint(double longitude, double latitude, double altitude)
      : lonLatValid(true), altValid(true), locked(true), Longitude(longitude), Latitude(latitude), Altitude(altitude) {}
  GeoPoint(const Point3d& p) : GeoPoint(p.x, p.y, p.z) {}
  explicit GeoPoint(const QDomNode& node) { readXml(node); }

  bool isValid() const { return lonLatValid; }
  void setLocked(bool on) { locked = on; }
  Point3d toPoint() const { return Point3d(Longitude, Latitude, Altitude); }

  // Coordinate-wise; the results carry all three flags.
  GeoPoint operator+(const GeoPoint& o) const {
    return GeoPoint(Longitude + o.Longitude, Latitude + o.Latitude, Altitude + o.Altitude);
  }
  GeoPoint operator-(const GeoPoint& o) const {
    return GeoPoint(Longitude - o.Longitude, Latitude - o.Latitude, Altitude - o.Altitude);
  }
  GeoPoint operator/(const GeoPoint& o) const {
    return GeoPoint(Longitude / o.Longitude, Latitude / o.Latitude, Altitude / o.Altitude);
  }
  // In place; the flags stay as they were.
  GeoPoint& operator+=(const GeoPoint& o) {
    Longitude += o.Longitude;
    Latitude += o.Latitude;
    Altitude += o.Altitude;
    return *this;
  }
  GeoPoint& operator-=(const GeoPoint& o) {
    Longitude -= o.Longitude;
    Latitude -= o.Latitude;
    Altitude -= o.Altitude;
    return *this;
  }

  // Widens the box [min, max] to hold this point; the caller seeds the box.
  void updateBounds(GeoPoint& min, GeoPoint& max) const;

  // XML attributes "Longitude", "Latitude", "Altitude" and "locked".
  void writeXml(QDomElement& element) const;
  void readXml(const QDomNode& node);

  // Text forms and the photo position (defined with the coordinate text code).
  GeoPoint& parseText(const QString& text);
  void setFromText(const QString& longitudeText, const QString& latitudeText);
  void toText(QString& longitudeText, QString& latitudeText) const;
  // The GPS position of a photo; false, the point unchanged, without one or
  // for one outside the globe (|latitude| > 90, |longitude| > 180).
  bool readFromJpeg(const QString& fileName);
  // Writes the position into the photo, keeping all its other data; false,
  // the file unchanged, unless the position reads back as written.
  bool writeToJpeg(const QString& fileName) const;
};

// An unattached element <n n="name" v="value"/>.
QDomElement writeNamedValue(QDomDocument& doc, const QString& name, double value);
