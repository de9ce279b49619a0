// Tracks: building from a spline, track points, following further splines,
// attaching port points and the "Track" element.
#include "airport/Track.h"

#include <QDomDocument>
#include <QDomElement>

#include <algorithm>
#include <memory>

#include "airport/PortPoint.h"
#include "spline/PlainTree.h"
#include "spline/SplineXml.h"
#include "spline/StreamDoc.h"
#include "spline/Text8.h"
#include "spline/XmlChildren.h"

using namespace wq::xml;

Track::Track(const Spline& spline) : Spline(spline) {
    thickness = -3.0;
    lineColor = QColor(0, 255, 0, 255);
    if (hasSegment()) {
        // "Start" stays at the identity frame: it is neither placed nor sorted.
        trackPoints.append(new TrackPoint(QStringLiteral("Start"), this, 0.0, -7.0, QColor(Qt::green), StartMark));
        // A knot where the path comes back on itself: the curve just before
        // and just after it leave the knot on the same side.
        for (int i = 1; i <= count() - 3; ++i) {
            const Knot* k = knots[i];
            const Point3d a = pointAt(k->param + 0.01) - k->point;
            const Point3d b = pointAt(k->param - 0.01) - k->point;
            if (b.dot(a) > 0.0)
                addTrackPoint(
                    new TrackPoint(QStringLiteral("Reverse"), this, k->param, -7.0, QColor(Qt::blue), ReverseMark));
        }
        addTrackPoint(new TrackPoint(QStringLiteral("End"), this, 1.0, -7.0, QColor(Qt::red), EndMark));
    }
    setKnotFlags(TrackKnots, true);
}

Track::Track(const QDomNode& node) : Spline() { read(node); }

Track::Track(const wq::xml::PlainNode& node) : Spline() { read(node); }

Track::Track(const Track& other) : Spline(other), reversible(other.reversible), Type(other.Type) {
    for (const TrackPoint* p : other.trackPoints) addTrackPoint(new TrackPoint(*p));
}

Track::~Track() {
    qDeleteAll(trackPoints);
    trackPoints.clear();
}

// ---- track points ------------------------------------------------------------

void Track::addTrackPoint(TrackPoint* point) {
    if (!point) return;
    point->setOwner(this);
    if (hasSegment()) frameAt(point->Param, point->m_transform);
    trackPoints.append(point);
    sortTrackPoints();
}

TrackPoint* Track::addTrackPointAt(const Point3d& position) {
    const double t = closestPoint(position);
    if (t < 0.0 || t > 1.0) return nullptr;
    auto* p = new TrackPoint(QStringLiteral("Point"), this, t, 7.0, QColor(Qt::yellow), 0);
    trackPoints.append(p);
    return p;
}

bool Track::removeTrackPoint(TrackPoint* point) {
    if (!trackPoints.removeOne(point)) return false;
    delete point;
    return true;
}

void Track::sortTrackPoints() { std::stable_sort(trackPoints.begin(), trackPoints.end(), trackPointLessThan); }

TrackPoint* Track::nextTrackPoint(double param, int bits) const {
    for (TrackPoint* p : trackPoints)
        if (p->Param >= param && (bits == 0 || p->flags.test(bits))) return p;
    return nullptr;
}

TrackPoint* Track::previousTrackPoint(double param, int bits) const {
    for (int i = trackPoints.size() - 1; i >= 0; --i) {
        TrackPoint* p = trackPoints[i];
        if (p->Param <= param && (bits == 0 || p->flags.test(bits))) return p;
    }
    return nullptr;
}

// ---- growing -----------------------------------------------------------------

bool Track::follow(const Spline& spline, double tolerance) {
    if (knots.isEmpty() || spline.knots.isEmpty()) return false;
    bool invertible = false;
    const Transform toTrack = spline.transform() * transform().inverse(&invertible);
    if (!invertible) return false;
    Spline other(spline);
    other.transformKnots(toTrack);

    const Point3d& A = firstPoint();
    const Point3d& B = lastPoint();
    const Point3d& P = other.firstPoint();
    const Point3d& Q = other.lastPoint();
    const double dAP = (A - P).length();
    const double dAQ = (A - Q).length();
    const double dBP = (B - P).length();
    const double dBQ = (B - Q).length();

    if (dAP < dAQ && dAP < dBP && dAP < dBQ) {
        if (reversible)
            reverse();
        else
            other.reverse();
    } else if (dBP < dAP && dBP < dAQ && dBP < dBQ) {
        // Already end to start.
    } else if (dAQ < dAP && dAQ < dBP && dAQ < dBQ) {
        if (reversible) reverse();
        other.reverse();
    } else if (dBQ < dAP && dBQ < dAQ && dBQ < dBP) {
        other.reverse();
    }

    // The knots are appended at the track's last knot: only there can the
    // copy's first knot stand on the track.  (Ends that meet at the track's
    // first knot are no joint; taking them for one would drop a knot.)
    const bool joined = lastPoint().isEqual(other.firstPoint(), tolerance, false);
    appendKnots(other, joined ? 1 : 0);
    reversible = false;
    for (TrackPoint* p : trackPoints) p->setOwner(this);
    return true;
}

bool Track::portPointParam(const PortPoint& point, double maxDistance, double& param) {
    double distance = 0.0;
    param = closestPoint(point.position(), &distance);
    return param >= 0.0 && param <= 1.0 && distance <= maxDistance;
}

int Track::attachPortPoints(const QList<PortPoint*>& points, double maxDistance) {
    for (const PortPoint* pp : points) {
        double t = 0.0;
        if (pp && portPointParam(*pp, maxDistance, t)) addTrackPoint(new TrackPoint(*pp, t, this));
    }
    sortTrackPoints();
    if (hasSegment()) {
        // insertKnotAt divides the threshold by the length once more.
        const double m = maxDistance / cachedLength();
        for (const TrackPoint* p : trackPoints) {
            const int i = insertKnotAt(p->Param, m);
            if (i < 0 || i >= count()) continue;
            knots[i]->flags.assign(p->flags.value());
            knots[i]->flags.set(PointKnot);
        }
    }
    return trackPoints.size();
}

// ---- XML ---------------------------------------------------------------------

// The element, with a DOM or a streaming document.
template <class Doc, class Parent>
void Track::writeElement(Doc& doc, Parent& parent) {
    if (flags.test(4)) return;
    auto e = doc.createElement(QStringLiteral("Track"));
    e.setAttribute(QStringLiteral("Name"), xmlText(name));
    e.setAttribute(QStringLiteral("Type"), xmlText(Type));
    writeFlags(e, QStringLiteral("flags"), flags.word());
    setKnotFlags(TrackKnots, true);
    Spline::writeXml(doc, e);
    parent.appendChild(e);
    if (trackPoints.isEmpty()) return;
    auto list = doc.createElement(QStringLiteral("TrackPoints"));
    e.appendChild(list);
    for (const TrackPoint* p : trackPoints) p->write(doc, list);
}

// The element, from a DOM node or a node of the plain tree.
template <class Node>
void Track::readElement(const Node& node) {
    const auto e = node.toElement();
    name = wq::through8Bit(e.attribute(QStringLiteral("Name")));
    Type = e.attribute(QStringLiteral("Type"));
    flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));
    // Also without a "Spline" child: the spline attributes then read as
    // missing ones, which names the track "Spline".
    Spline::readXml(e.firstChildElement(QStringLiteral("Spline")));
    const auto list = e.firstChildElement(QStringLiteral("TrackPoints"));
    forEachChildElement(list, [this](const auto& c) { addTrackPoint(new TrackPoint(c)); });
}

void Track::write(QDomDocument& doc, QDomNode& parent) { writeElement(doc, parent); }

void Track::write(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) { writeElement(doc, parent); }

void Track::read(const QDomNode& node) { readElement(node); }

void Track::read(const wq::xml::PlainNode& node) { readElement(node); }
