// Airfields: their XML element and their outline.
#include "airport/Airfield.h"

#include <QDomDocument>
#include <QDomElement>

#include "airport/Airport.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/XmlChildren.h"

using namespace wq::xml;

// Copies are made with the copy constructor below; flags and localPoint keep their defaults until
// read() or outline() set them.
Airfield::Airfield(const QDomNode& node) { read(node); }

// Flags are not in this list, so a copy starts unflagged, while the defaulted operator= copies the
// flags too.
Airfield::Airfield(const Airfield& other)
    : name(other.name), point(other.point), localPoint(other.localPoint), coords(other.coords) {}

Airfield::~Airfield() = default;

void Airfield::write(QDomDocument& doc, QDomNode& parent) const {
    if (flags.test(4)) return;
    QDomElement e = doc.createElement(QStringLiteral("Airfield"));
    point.writeXml(e);
    // With no name the attribute is left out, and read() then gets an empty name back, as
    // attribute() returns an empty string for an absent attribute.
    if (!name.isEmpty()) e.setAttribute(QStringLiteral("name"), xmlText(name));
    parent.appendChild(e);
    // Corners are written in list order, so read() restores the same outline.
    for (const GeoPoint& c : coords) {
        QDomElement coord = doc.createElement(QStringLiteral("Coord"));
        c.writeXml(coord);
        e.appendChild(coord);
    }
}

void Airfield::read(const QDomNode& node) {
    const QDomElement e = node.toElement();
    name = e.attribute(QStringLiteral("name"));
    point.readXml(node);
    // Without this clear, reading into an existing airfield would append to its old corners.
    coords.clear();
    forEachChildElement(node, [this](const QDomElement& c) {
        GeoPoint corner;
        corner.readXml(c);
        coords.append(corner);
    });
}

Spline* Airfield::outline(const Airport* airport) {
    Spline s(QStringLiteral("Spline"), false, -1.0, QColor(Qt::black), false, QColor(Qt::gray));
    s.name = name;
    for (const GeoPoint& c : coords) s.appendPoint(c.toPoint(), 0x4000);
    // Set directly: a last corner repeating the first stays a knot of its own.
    s.closed = true;
    s.lineColor = QColor(0, 0, 100, 255);
    s.fillColor = QColor(100, 100, 100, 40);
    s.filled = true;
    // Worked example: localPoint (100, 50, 0) and a corner at local (110, 60) leave the knot at
    // (10, 10), and the translation t puts it back at (110, 60) when drawn.
    if (airport) {
        // Writes localPoint as a side effect of building the outline.
        localPoint = airport->geoToLocal(point);
        airport->splineGeoToLocal(s);
        Transform t;
        t.setTranslation(localPoint);
        s.transformKnots(t.inverse());
        s.assignTransform(t);
    }
    // The stack spline is copied to the heap; the caller deletes the result.
    return new Spline(s);
}

void Airfield::setOutline(Spline spline, const Airport* airport) {
    coords.clear();
    if (airport) {
        // The transform is cleared rather than applied, so the knots are converted as they stand.
        spline.setTransform(Transform());
        airport->splineLocalToGeo(spline);
    }
    // Only knot points are kept; the closed flag, colours and handles are not stored.
    for (int i = 0; i < spline.count(); ++i) coords.append(GeoPoint(spline.knotPoint(i)));
}
