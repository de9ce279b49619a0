#pragma once
// A text on the airport drawing, in a frame of its own (Row3 the text's
// origin, Row0 and Row1 its reading and upward directions).
#include <QColor>
#include <QString>

#include "spline/Flags.h"
#include "spline/Transform.h"

class QDomDocument;
class QDomNode;
class QPainter;

class Label {
public:
    // Bits: 4 not saved and not drawn, 32 not drawn, 8 highlight (cleared
    // when read).
    Flags flags;
    QString String;
    // Largest text size, in the label's units and in device pixels.
    double Size = 0.0;
    QColor color;
    Transform m_transform;  // accessor transform()
    double zView = 0.0;     // depth kept for the users of the data

    // Empty text, invalid colour, identity frame, then read().
    explicit Label(const QDomNode& node);
    Label(const QString& string, double size, const QColor& color, const Transform& transform);
    // Text, size, colour, frame and depth; the flags start empty.
    Label(const Label& other);
    Label& operator=(const Label& other) = default;
    ~Label();

    Transform& transform() { return m_transform; }
    const Transform& transform() const { return m_transform; }
    void setTransform(const Transform& t) { m_transform = t; }

    // Appends a "Label" element; nothing with flag 4.
    void write(QDomDocument& doc, QDomNode& parent) const;
    void read(const QDomNode& node);
    void writeXml(QDomDocument& doc, QDomNode& parent) const { write(doc, parent); }
    void readXml(const QDomNode& node) { read(node); }

    // Fills the text upright in a y-up view, at most Size device pixels high
    // and never below 3 units of the label's frame.
    void draw(QPainter* painter) const;
    // The point size draw() uses under a painter whose x scale is scale.
    int pointSize(double scale) const;
};
