#pragma once
// A port point that belongs to a track: it sits at a parameter along the
// track's spline and takes the track's frame there as its own.
#include "airport/PortPoint.h"

#include "spline/XmlFwd.h"

class Track;

class TrackPoint : public PortPoint {
public:
    Track* owner = nullptr;  // the track holding this point; never owned
    // Fraction of the owner's length, as Spline::frameAt takes it.
    double Param = 0.0;

    // Identity frame, "Point", size -10, yellow, no flags, then read().
    explicit TrackPoint(const QDomNode& node);
    explicit TrackPoint(const wq::xml::PlainNode& node);
    TrackPoint(const PortPoint& point, double param, Track* owner);
    TrackPoint(Track* owner, double param, double size, const QColor& color, int flags);
    TrackPoint(const QString& name, Track* owner, double param, double size, const QColor& color, int flags);
    TrackPoint(const TrackPoint& other) = default;
    TrackPoint& operator=(const TrackPoint& other) = default;
    ~TrackPoint() override;

    void setOwner(Track* track) { owner = track; }
    // Writes the owner's frame at Param into transform (left as the caller
    // set it when Param lies outside [0, 1] or the owner has no segment) and
    // takes it as this point's frame.  False, nothing changed, without owner.
    bool placeOnTrack(Transform& transform, double tolerance = 0.001);
    // The owner's frame; the identity without owner.
    Transform trackTransform() const;

    // Appends a "TrackPoint" element (no frame: the track places its points);
    // nothing with flag 4.
    void write(QDomDocument& doc, QDomNode& parent) const override;
    void write(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) const;
    // Name, Param, Size, colour and flags; the owner is cleared.
    void read(const QDomNode& node) override;
    void read(const wq::xml::PlainNode& node);
    // Marker and label at the painter's current origin: the caller places
    // the painter at the point.
    void draw(QPainter* painter) const override;
};

// Sorting order of a track's points: by ascending Param.
bool trackPointLessThan(const TrackPoint* a, const TrackPoint* b);
