// Element readers of the airport items on arbitrary bytes: every "Parking",
// "PortPoint", "TrackPoint", "Track", "Label" and "Airfield" element is read,
// worked on, written and read back.
#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>

#include <cstdint>
#include <memory>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Track.h"
#include "spline/Shape.h"
#include "spline/SplineXml.h"

namespace {

// The item is written as the only child of a fresh "Items" root and then rebuilt from that child.
// If write adds no element, no read-back happens. Item must have write(QDomDocument&,
// QDomElement&) and a constructor from a QDomElement.
template <typename Item>
void writeAndReadBack(Item& item) {
    QDomDocument out(QStringLiteral("VESK"));
    QDomElement root = out.createElement(QStringLiteral("Items"));
    out.appendChild(root);
    item.write(out, root);
    const QDomElement e = root.firstChildElement();
    // The rebuilt item is destroyed at once; only its reading of the written element is exercised.
    if (!e.isNull()) Item again(e);
}

void workOn(const QDomElement& e, QList<PortPoint*>& ports) {
    const QString tag = e.tagName();
    if (tag == QLatin1String("Parking")) {
        Parking p(e);
        p.frame();
        std::unique_ptr<Shape> marks(p.buildShapes());
        std::unique_ptr<Shape> arrow(Parking::arrowShape(p.Length));
        // Region is dereferenced only when it is non-null and holds at least one entry.
        if (p.Region && !p.Region->isEmpty()) Parking fitted(*p.Region->first());
        writeAndReadBack(p);
    } else if (tag == QLatin1String("PortPoint")) {
        // PortPoints are heap-allocated and kept in ports, so Track elements later in document
        // order can attach to them. All of them are deleted after the walk.
        auto* p = new PortPoint(e);
        writeAndReadBack(*p);
        ports.append(p);
    } else if (tag == QLatin1String("TrackPoint")) {
        TrackPoint p(e);
        Transform t;
        p.placeOnTrack(t);
        writeAndReadBack(p);
    } else if (tag == QLatin1String("Track")) {
        Track t(e);
        Track copy(t);
        copy.follow(t, 1.0);
        copy.attachPortPoints(ports, 10.0);
        copy.assignSpeeds(10.0, 3.0, 50.0);
        copy.limitSpeedChanges(0.5, -0.5);
        std::unique_ptr<Spline> profile(copy.speedProfile());
        // lastPoint is called only on a track with at least one point.
        if (copy.count() > 0) copy.appendTurnaround(copy.lastPoint() + Point3d(5, 0, 0), 8.0);
        // The cast picks the constructor from a Spline rather than the Track copy constructor.
        Track built(static_cast<const Spline&>(t));
        writeAndReadBack(t);
    } else if (tag == QLatin1String("Label")) {
        Label l(e);
        l.pointSize(1.0);
        writeAndReadBack(l);
    } else if (tag == QLatin1String("Airfield")) {
        Airfield a(e);
        Airport airport;
        // The airfield's outline is taken in the airport's local frame, written back through
        // setOutline, and then taken with a null airport.
        airport.setReferencePoint(a.point);
        std::unique_ptr<Spline> local(a.outline(&airport));
        a.setOutline(*local, &airport);
        std::unique_ptr<Spline> geo(a.outline(nullptr));
        writeAndReadBack(a);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QDomDocument doc;
    // Input that does not parse as a document ends the run before any element is read.
    if (!wq::xml::parseDocument(doc, bytes)) return 0;
    QList<PortPoint*> ports;
    // Elements in document order, at any depth (the depth is bounded by the
    // parser, the walk keeps no stack of its own).
    QDomNode n = doc.documentElement();
    // This is a pre-order walk. Go down to the first child if there is one; otherwise climb until
    // a node has a next sibling and move to it. Climbing past the document element reaches a null
    // node and ends the loop.
    while (!n.isNull()) {
        if (n.isElement()) workOn(n.toElement(), ports);
        if (!n.firstChild().isNull()) {
            n = n.firstChild();
            continue;
        }
        while (!n.isNull() && n.nextSibling().isNull()) n = n.parentNode();
        if (!n.isNull()) n = n.nextSibling();
    }
    // This frees every PortPoint collected during the walk, including those no Track used.
    qDeleteAll(ports);
    return 0;
}
