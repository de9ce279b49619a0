// Port points and track points: their XML elements and their markers.
#include "airport/PortPoint.h"

#include <QDomDocument>
#include <QDomElement>
#include <QPainter>
#include <QPen>

#include <cmath>

#include "airport/Track.h"
#include "airport/TrackPoint.h"
#include "spline/PlainTree.h"
#include "spline/SplineDraw.h"
#include "spline/SplineXml.h"
#include "spline/StreamDoc.h"
#include "spline/XmlChildren.h"

using namespace wq::xml;

namespace {

// The item's colour as written: "#rrggbb", without alpha.
template <class Element>
void readColor(const Element& e, QColor& color) {
    // A missing attribute gives an empty name and so an invalid colour; since color.name() writes
    // no alpha, a colour read back from "#rrggbb" is opaque.
    color.setNamedColor(e.attribute(QStringLiteral("color")));
}

// A track point's element, with a DOM or a streaming document, a DOM node
// or a node of the plain tree.
template <class Doc, class Parent>
void writeTrackPoint(const TrackPoint& p, Doc& doc, Parent& parent) {
    // Bit 4 marks a point as not saved: the element is left out entirely, not written empty.
    if (p.flags.test(4)) return;
    auto e = doc.createElement(QStringLiteral("TrackPoint"));
    e.setAttribute(QStringLiteral("Name"), xmlText(p.Name));
    // Only the parameter along the owning track is written, not the frame: placeOnTrack can
    // rebuild the frame from the owner and Param.
    e.setAttribute(QStringLiteral("Param"), p.Param);
    e.setAttribute(QStringLiteral("Size"), p.Size);
    e.setAttribute(QStringLiteral("color"), p.color.name());
    writeFlags(e, QStringLiteral("flags"), p.flags.word());
    parent.appendChild(e);
}

template <class Node>
void readTrackPoint(TrackPoint& p, const Node& node) {
    // The same body serves DOM nodes and plain-tree nodes, since both offer toElement() and the
    // same attribute calls.
    const auto e = node.toElement();
    p.Name = e.attribute(QStringLiteral("Name"));
    p.Param = readDouble(e, QStringLiteral("Param"));
    p.Size = readDouble(e, QStringLiteral("Size"));
    readColor(e, p.color);
    // set() adds the bits read to those the point already has, as PortPoint::read does; the
    // constructors that take bits use assign() to replace them instead.
    p.flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));
    // A point read from XML belongs to no track until an owner is set, so placeOnTrack returns
    // false and trackTransform gives the identity until then.
    p.owner = nullptr;
}

}  // namespace

// ---- PortPoint ----------------------------------------------------------------

PortPoint::PortPoint(const QDomNode& node) { read(node); }

PortPoint::PortPoint(const Transform& transform, const QString& name, double size, const QColor& color, int bits)
    : m_transform(transform), Name(name), Size(size), color(color) {
    flags.set(bits);
}

PortPoint::PortPoint(const PortPoint& other)
    : m_transform(other.m_transform), Name(other.Name), Size(other.Size), color(other.color) {
    flags.set(other.flags.value());
}

PortPoint::~PortPoint() = default;

void PortPoint::write(QDomDocument& doc, QDomNode& parent) const {
    if (flags.test(4)) return;
    QDomElement e = doc.createElement(QStringLiteral("PortPoint"));
    e.setAttribute(QStringLiteral("Name"), xmlText(Name));
    e.setAttribute(QStringLiteral("Size"), Size);
    e.setAttribute(QStringLiteral("color"), color.name());
    writeFlags(e, QStringLiteral("flags"), flags.word());
    parent.appendChild(e);
    // The frame goes in as a "Transform" child of the element just appended, which read() looks
    // for among the children.
    m_transform.writeXml(doc, e);
}

void PortPoint::read(const QDomNode& node) {
    const QDomElement e = node.toElement();
    Name = e.attribute(QStringLiteral("Name"));
    Size = readDouble(e, QStringLiteral("Size"));
    readColor(e, color);
    flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));
    // Each "Transform" child replaces the frame, so the last one wins; with none, the frame stays
    // as it was.
    forEachChildElement(node, [this](const QDomElement& c) {
        if (c.tagName() == QLatin1String("Transform")) m_transform.readXml(c);
    });
}

void PortPoint::drawMarker(QPainter* painter, double scale) const {
    // Qt 5's default pen is non-cosmetic already: antialiasing is the one
    // hint left to turn on.
    painter->setRenderHint(QPainter::Antialiasing);
    // A pen of width 0 draws a one-pixel outline whatever the painter's scale.
    QPen pen(QBrush(QColor(50, 100, 120, 200)), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    QBrush brush(color);
    // Highlighting wins: a point with both bit 8 and bit 64 gets the reddened fill and the normal
    // pen.
    if (flags.test(8)) {
        brush = QBrush(lerpColor(color, QColor(Qt::red), 0.5));
    } else if (flags.test(64)) {
        pen.setColor(Qt::darkGray);
        brush = QBrush(Qt::darkGray);
    }
    painter->setPen(pen);
    painter->setBrush(brush);
    // Size -10 with a painter x scale of 2 gives r = 5 units, which the painter shows as 10 device
    // pixels; a positive Size is used as is, in units.
    const double r = Size < 0.0 ? std::fabs(Size / scale) : Size;
    painter->drawEllipse(QPointF(0.0, 0.0), r, r);
    drawLabel(painter, Name, 12, flags.value());
}

void PortPoint::draw(QPainter* painter) const {
    if (flags.test(4 | 32)) return;
    // The scale is read from the painter's transform before the point's frame is applied, and that
    // transform is put back afterwards so later items are not drawn in this point's frame.
    const QTransform t = painter->transform();
    painter->setTransform(m_transform.toQTransform() * t);
    drawMarker(painter, Transform(t).axisScales().x);
    painter->setTransform(t);
}

// ---- TrackPoint -----------------------------------------------------------------

TrackPoint::TrackPoint(const QDomNode& node) {
    Name = QStringLiteral("Point");
    Size = -10.0;
    color = QColor(Qt::yellow);
    read(node);
}

TrackPoint::TrackPoint(const wq::xml::PlainNode& node) {
    Name = QStringLiteral("Point");
    Size = -10.0;
    color = QColor(Qt::yellow);
    read(node);
}

TrackPoint::TrackPoint(const PortPoint& point, double param, Track* track)
    : PortPoint(point), owner(track), Param(param) {}

TrackPoint::TrackPoint(Track* track, double param, double size, const QColor& c, int bits)
    : TrackPoint(QStringLiteral("Point"), track, param, size, c, bits) {}

// The base gets 0 bits, then assign() sets exactly the bits given rather than adding to any.
TrackPoint::TrackPoint(const QString& name, Track* track, double param, double size, const QColor& c, int bits)
    : PortPoint(Transform(), name, size, c, 0), owner(track), Param(param) {
    flags.assign(bits);
}

TrackPoint::~TrackPoint() = default;

// Without an owner, false is returned and both transform and the point's frame stay untouched;
// otherwise the track fills transform at Param within the tolerance, and the point takes that
// frame.
bool TrackPoint::placeOnTrack(Transform& transform, double tolerance) {
    if (!owner) return false;
    owner->frameAt(Param, transform, tolerance);
    setTransform(transform);
    return true;
}

Transform TrackPoint::trackTransform() const { return owner ? owner->transform() : Transform(); }

void TrackPoint::write(QDomDocument& doc, QDomNode& parent) const { writeTrackPoint(*this, doc, parent); }

void TrackPoint::write(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) const {
    writeTrackPoint(*this, doc, parent);
}

void TrackPoint::read(const QDomNode& node) { readTrackPoint(*this, node); }

void TrackPoint::read(const wq::xml::PlainNode& node) { readTrackPoint(*this, node); }

// Unlike PortPoint::draw, the point's own frame is not applied: the marker goes at the painter's
// current origin, so the caller positions the painter first.
void TrackPoint::draw(QPainter* painter) const {
    if (flags.test(4 | 32)) return;
    drawMarker(painter, Transform(painter->transform()).axisScales().x);
}

// Orders track points by ascending Param, for sorting a list of point pointers along their track.
bool trackPointLessThan(const TrackPoint* a, const TrackPoint* b) { return a->Param < b->Param; }
