#pragma once
// A named point of the airport with a frame of its own (Row3 is its position
// in the airport's local plane), drawn as a filled circle.
#include <QColor>
#include <QString>

#include "spline/Flags.h"
#include "spline/Transform.h"

class QDomDocument;
class QDomNode;
class QPainter;

class PortPoint {
public:
    // Bits: 4 not saved and not drawn, 32 not drawn, 8 highlighted (fill
    // half-way to red), 64 greyed, 0x8000 name label drawn.
    Flags flags;
    Transform m_transform;  // accessor transform()
    QString Name;
    // Marker radius in the point's own units; negative: device pixels.
    double Size = 0.0;
    QColor color;

    // Identity frame, empty name, invalid colour, then read().
    explicit PortPoint(const QDomNode& node);
    PortPoint(const Transform& transform, const QString& name, double size, const QColor& color, int flags);
    // Copies the frame, name, size, colour and flag bits.
    PortPoint(const PortPoint& other);
    PortPoint& operator=(const PortPoint& other) = default;
    virtual ~PortPoint();

    Transform& transform() { return m_transform; }
    const Transform& transform() const { return m_transform; }
    void setTransform(const Transform& t) { m_transform = t; }
    Point3d position() const { return m_transform.Row3; }

    // Appends a "PortPoint" element; nothing with flag 4.
    virtual void write(QDomDocument& doc, QDomNode& parent) const;
    // Name, Size and colour (missing: empty, 0, invalid); the flags read are
    // added to the current ones; each "Transform" child replaces the frame.
    virtual void read(const QDomNode& node);
    void writeXml(QDomDocument& doc, QDomNode& parent) const { write(doc, parent); }
    void readXml(const QDomNode& node) { read(node); }

    // The marker and the name label in the point's frame.
    virtual void draw(QPainter* painter) const;

protected:
    PortPoint() = default;
    // Marker and label at the painter's current origin; scale is the painter's
    // x scale that turns a negative Size from device pixels into units.
    void drawMarker(QPainter* painter, double scale) const;
};
