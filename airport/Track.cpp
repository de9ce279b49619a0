// Tracks: building from a spline, track points, following further splines,
// attaching port points and the "Track" element.
#include "airport/Track.h"

#include <QDomDocument>
#include <QDomElement>

#include <algorithm>
#include <cmath>
#include <memory>

#include "airport/PortPoint.h"
#include "spline/BezierSegment.h"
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

// ---- keeping the points' places -------------------------------------------------------

namespace {

// Spline::frameAt sets a point whose parameter lies on a knot (within
// kOnKnot of its segment's end) this share into the segment instead.
constexpr double kOnKnot = 1e-10;
constexpr double kFrameStep = 0.001;
// How far along its segment a kept place may move to come nearest to
// where it stood: a bent straight segment moves a point near its ends
// some 0.02 of its parameter.
constexpr double kSearch = 0.25;

// Where the frame sets a point at u: the segment split there, as
// Spline::frameAt splits it.
Point3d splitPoint(const BezierSegment& seg, double u) {
    BezierSegment left, right;
    seg.split(left, right, u);
    return left.P3;
}

// The parameter of the segment in [lo, hi] whose point comes nearest to
// at: the nearest of a scan, then a golden-section search between its
// neighbours.
double nearestOnSegment(const BezierSegment& seg, const Point3d& at, double lo, double hi) {
    const auto d = [&](double u) { return (splitPoint(seg, u) - at).length(); };
    const int steps = 64;
    int best = 0;
    double bestD = d(lo);
    for (int k = 1; k <= steps; ++k) {
        const double dk = d(lo + (hi - lo) * k / steps);
        if (dk < bestD) {
            bestD = dk;
            best = k;
        }
    }
    double a = lo + (hi - lo) * std::max(best - 1, 0) / steps;
    double b = lo + (hi - lo) * std::min(best + 1, steps) / steps;
    const double g = 0.5 * (std::sqrt(5.0) - 1.0);
    double c = b - g * (b - a), e = a + g * (b - a);
    double dc = d(c), de = d(e);
    for (int k = 0; k < 100 && b - a > 1e-16; ++k) {
        if (dc <= de) {
            b = e;
            e = c;
            de = dc;
            c = b - g * (b - a);
            dc = d(c);
        } else {
            a = c;
            c = e;
            dc = de;
            e = a + g * (b - a);
            de = d(e);
        }
    }
    return dc <= de ? c : e;
}

}  // namespace

QVector<Track::PointPlace> Track::pointPlaces() {
    QVector<PointPlace> places(trackPoints.size());
    if (!hasSegment()) return places;
    for (int k = 0; k < trackPoints.size(); ++k) {
        const double t = trackPoints[k]->Param;
        if (!(t >= 0.0 && t <= 1.0)) continue;
        int i = 0, j = 0;
        double u = segmentAt(t, i, j);
        if (i < 0 || !std::isfinite(u) || (j < i && !closed)) continue;
        if (isNearZero(u, kOnKnot))
            u = kFrameStep;
        else if (isNearOne(u, kOnKnot))
            u = 1.0 - kFrameStep;
        places[k] = {i, u, splitPoint(segment(i, j, true), u)};
    }
    return places;
}

void Track::keepPointPlaces(const QVector<PointPlace>& places) {
    if (!hasSegment() || places.size() != trackPoints.size()) return;
    // The track as a reopen reads it: the reader aligns the handles of a
    // smooth knot, which the carrying has turned apart by its rounding.
    for (Knot* k : knots)
        if (k->type == KnotType::Smooth) k->setType(KnotType::Smooth, nullptr, nullptr);
    updateLength();
    const double total = cachedLength();
    if (!isLengthValid() || !(total > 0.0)) return;
    const int n = count();
    for (int k = 0; k < trackPoints.size(); ++k) {
        const PointPlace& p = places[k];
        if (p.segment < 0 || p.segment >= n || (p.segment == n - 1 && !closed)) continue;
        TrackPoint* point = trackPoints[k];
        Transform kept;
        if (isNearEnd(point->Param, kOnKnot) && frameAt(point->Param, kept) && (kept.Row3 - p.at).length() < 1e-4)
            continue;
        const BezierSegment seg = segment(p.segment, (p.segment + 1) % n, true);
        // Never onto the knot itself, where the frame would step aside.
        const double lo = std::max(p.u - kSearch, 1e-7), hi = std::min(p.u + kSearch, 1.0 - 1e-7);
        const double u = lo < hi ? nearestOnSegment(seg, p.at, lo, hi) : p.u;
        const double t = knots[p.segment]->param + seg.lengthTo(u) / total;
        if (t > 0.0 && t < 1.0) point->Param = t;
    }
    sortTrackPoints();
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
