#pragma once
// An aircraft stand of the airport: position and heading in the airport's
// local frame, the size of the aircraft it is made for and an optional
// outline shape ("Region") in the stand's own frame.  Also the built-in table
// of aircraft types and the choice of the type that fits a requested size.
#include <QMap>
#include <QString>

#include "spline/Flags.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

class QDomDocument;
class QDomNode;
class QPainter;
class Shape;
#include "spline/XmlFwd.h"
class Spline;
class Parking;

// Aircraft types by name; each value is a template stand of that size.
using AircraftTypes = QMap<QString, Parking>;

class Parking {
public:
    // Bits: 4 not saved, 4 or 32 not drawn, 0x8000 name label drawn.
    Flags flags;
    Point3d Position;   // origin of the stand frame, local metres
    QString Name;
    QString Type;       // aircraft type name
    double Width = 0.0;   // across the heading (a type's wing span)
    double Length = 0.0;  // along the heading (a type's length)
    int Category = 0;     // 4 and above: the smaller stop marks
    Point3d Heading;      // the stand's x axis; not normalised
    Shape* Region = nullptr;  // owned, may be null; in the stand frame
    bool fstop = false;   // stop mark at the front end
    bool bstop = false;   // stop mark at the back end

    // A template stand with an empty type.
    Parking();
    // Zero position and heading, no region, then read().
    explicit Parking(const QDomNode& node);
    explicit Parking(const wq::xml::PlainNode& node);
    // A template stand: heading (1, 0, 0), nothing else set.
    Parking(const QString& type, double length, double width);
    // A stand fitted around a spline: the spline's frame becomes the stand
    // frame, the box of its knots (and the stand origin) gives Length along
    // x and Width along y, and a copy of it the region "red_line".
    explicit Parking(const Spline& spline);
    Parking(const Parking& other);
    Parking& operator=(const Parking& other);
    ~Parking();

    // Appends a "Parking" element; nothing with flag 4.
    void write(QDomDocument& doc, QDomNode& parent) const;
    void write(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) const;
    void read(const QDomNode& node);
    void read(const wq::xml::PlainNode& node);
    void writeXml(QDomDocument& doc, QDomNode& parent) const { write(doc, parent); }
    void readXml(const QDomNode& node) { read(node); }

    // x along the heading, y to its left, z up, origin at Position.  A
    // heading without a horizontal part (as read from an element that has
    // none) counts as the x axis.
    Transform frame() const;
    void setFrame(const Transform& t);

    // New shapes, the caller's: the stand's outline and stop marks in the
    // stand frame, and an arrow of the given length.
    Shape* buildShapes() const;
    static Shape* arrowShape(double length);

    // The region and, where it fits inside the stand, the name label.
    void draw(QPainter* painter, bool keepPainterTransform) const;

    static void fillAircraftTypes(AircraftTypes& types);
    // The type that covers the request with the least surplus (see the
    // walk in the source); a "no_type" stand of size 0 for an empty table.
    static Parking bestAircraftType(const AircraftTypes& types, double length, double width);
};
