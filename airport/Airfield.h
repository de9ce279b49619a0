#pragma once
// An area of the aerodrome kept in geographic coordinates: a named reference
// point and the corners of its outline.  It becomes a closed outline in the
// airport's local plane when it is drawn.
#include <QList>
#include <QString>

#include "geomath/GeoPoint.h"
#include "spline/Flags.h"
#include "spline/Point3d.h"

class Airport;
class QDomDocument;
class QDomNode;
class Spline;

class Airfield {
public:
    // Bits: 4 not saved, 32 not drawn.  Never stored.
    Flags flags;
    QString name;
    GeoPoint point;        // the reference point
    Point3d localPoint;    // point in the airport's local plane, once computed
    QList<GeoPoint> coords;  // the outline's corners in order

    // No name, a default point, no corners, then read().
    explicit Airfield(const QDomNode& node);
    // Name, point, local point and corners; the flags start empty.
    Airfield(const Airfield& other);
    Airfield& operator=(const Airfield& other) = default;
    ~Airfield();

    // Appends an "Airfield" element; nothing with flag 4.
    void write(QDomDocument& doc, QDomNode& parent) const;
    // Every child node, whatever its name, is a corner.
    void read(const QDomNode& node);
    void writeXml(QDomDocument& doc, QDomNode& parent) const { write(doc, parent); }
    void readXml(const QDomNode& node) { read(node); }

    // A new closed spline (the caller's) through the corners.  With an
    // airport its knots lie in the local plane relative to the reference
    // point, which its transform places (and localPoint is updated);
    // without one they stay geographic under the identity.
    Spline* outline(const Airport* airport);
    // The corners become the knot points of the spline: local-plane points
    // of the airport when one is given, else taken as geographic values.
    void setOutline(Spline spline, const Airport* airport);
    int coordCount() const { return coords.size(); }
};
