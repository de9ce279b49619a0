#include "geomath/GeoPoint.h"

#include <QDomNamedNodeMap>

#include <cmath>

void GeoPoint::updateBounds(GeoPoint& min, GeoPoint& max) const {
  // Written as "replace when the box is wider" so that a NaN here never
  // enters the box.
  if (min.Longitude > Longitude) min.Longitude = Longitude;
  if (min.Latitude > Latitude) min.Latitude = Latitude;
  if (min.Altitude > Altitude) min.Altitude = Altitude;
  if (max.Longitude < Longitude) max.Longitude = Longitude;
  if (max.Latitude < Latitude) max.Latitude = Latitude;
  if (max.Altitude < Altitude) max.Altitude = Altitude;
}

void GeoPoint::writeXml(QDomElement& element) const {
  element.setAttribute(QStringLiteral("Longitude"), Longitude);
  element.setAttribute(QStringLiteral("Latitude"), Latitude);
  element.setAttribute(QStringLiteral("Altitude"), Altitude);
  element.setAttribute(QStringLiteral("locked"), locked ? 1 : 0);
}

void GeoPoint::readXml(const QDomNode& node) {
  const QDomNamedNodeMap attrs = node.attributes();
  const QDomNode lon = attrs.namedItem(QStringLiteral("Longitude"));
  const QDomNode lat = attrs.namedItem(QStringLiteral("Latitude"));
  const QDomNode alt = attrs.namedItem(QStringLiteral("Altitude"));
  const QDomNode lock = attrs.namedItem(QStringLiteral("locked"));
  lonLatValid = !lon.isNull() && !lat.isNull();
  altValid = !alt.isNull();
  // QString::toInt / toDouble read the C locale's digits and give 0 on failure;
  // "nan" and "inf", which toDouble takes, are failures too, as in every other
  // number a file gives.
  locked = lock.isNull() ? false : lock.nodeValue().toInt(nullptr, 10) != 0;
  const auto number = [](const QDomNode& a) {
    const double v = a.isNull() ? 0.0 : a.nodeValue().toDouble();
    return std::isfinite(v) ? v : 0.0;
  };
  Longitude = number(lon);
  Latitude = number(lat);
  Altitude = number(alt);
}

QDomElement writeNamedValue(QDomDocument& doc, const QString& name, double value) {
  QDomElement e = doc.createElement(QStringLiteral("n"));
  e.setAttribute(QStringLiteral("n"), name);
  e.setAttribute(QStringLiteral("v"), value);
  return e;
}
