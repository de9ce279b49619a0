#pragma once
// A path of the airport's local plane with speeds at its knots and marks
// where movement along it starts, reverses and ends.
#include <QList>
#include <QString>
#include <QVector>

#include "airport/TrackPoint.h"
#include "spline/Spline.h"

class QDomDocument;
class QDomNode;
class PortPoint;

class Track : public Spline {
public:
    // Marks of track points and knots.
    enum : int {
        StartMark = 0x200000,
        ReverseMark = 0x500000,
        EndMark = 0x400000,          // a knot carrying it stops (speed 0)
        PointKnot = 0x4000000,       // a knot carrying a track point or a turn-around
        TrackKnots = 0xC000000       // set on every knot of a built or written track
    };

    // The track may still be reversed as a whole by the next follow().
    bool reversible = false;
    QString Type;
    // Owned, kept sorted by Param; each has this track as owner.
    QList<TrackPoint*> trackPoints;

    // A copy of the spline with its marks "Start", "Reverse" (where the path
    // comes back on itself) and "End".  A spline without a segment gives a
    // track without marks.
    explicit Track(const Spline& spline);
    // An empty "Spline", then read().
    explicit Track(const QDomNode& node);
    explicit Track(const wq::xml::PlainNode& node);
    Track(const Track& other);
    Track& operator=(const Track&) = delete;
    ~Track() override;

    // Appends a "Track" element; nothing with flag 4.  Writing marks every
    // knot with TrackKnots first.
    void write(QDomDocument& doc, QDomNode& parent);
    void write(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent);
    void read(const QDomNode& node);
    void read(const wq::xml::PlainNode& node);
    void writeXml(QDomDocument& doc, QDomNode& parent) { write(doc, parent); }
    void readXml(const QDomNode& node) { read(node); }

    // Takes the point, places it at its Param (when the track has a segment
    // and Param lies in [0, 1]) and keeps the list sorted.
    void addTrackPoint(TrackPoint* point);
    // A new unplaced "Point" at the closest parameter to position, appended
    // unsorted; null when that parameter falls outside [0, 1].
    TrackPoint* addTrackPointAt(const Point3d& position);
    // Deletes the point when the track holds it.
    bool removeTrackPoint(TrackPoint* point);
    void sortTrackPoints();
    // The first point at or after (at or before) param that has any of the
    // bits, or any point for bits 0; null when none qualifies.
    TrackPoint* nextTrackPoint(double param, int bits) const;
    TrackPoint* previousTrackPoint(double param, int bits) const;

    // Appends the spline (brought into the track's frame) at the track's
    // nearer end, reversing the track first while it is reversible.  False,
    // nothing changed, when either has no knots or the track's frame cannot
    // be inverted.
    bool follow(const Spline& spline, double tolerance);
    // The parameter of the port point's position; true when it lies in
    // [0, 1] within maxDistance of the track.
    bool portPointParam(const PortPoint& point, double maxDistance, double& param);
    // Copies the port points near the track as track points and makes a knot
    // of every track point; the number of track points.
    int attachPortPoints(const QList<PortPoint*>& points, double maxDistance);

    // Where a track point stands along the track: the segment from knot
    // `segment`, the parameter u within it and the point `at` there, as
    // the frame sets the point at its Param (its step off a knot or an end
    // included).  segment -1: a point the track does not place.
    struct PointPlace {
        int segment = -1;
        double u = 0.0;
        Point3d at;
    };
    // One place for each track point, in list order.
    QVector<PointPlace> pointPlaces();
    // After the knots were carried elsewhere (the same knots in the same
    // order), with each place's `at` carried alike: aligns the handles of
    // the smooth knots as the reader aligns them, and gives each point the
    // fraction that places it nearest to `at` in the segment it stood in,
    // so that a reopened track places it there again.  (A fraction kept as
    // it was may cross a knot by the knots' rounding, and the frame then
    // sets the point on the knot's other side; and a straight segment that
    // the carrying bent by its rounding sets a point by another road than
    // a straight one.)  A point at an end keeps its Param when that still
    // places it within 0.1 mm.  The points' frames are left as they are.
    void keepPointPlaces(const QVector<PointPlace>& places);

    // ---- speeds and turn-around loops (TrackSpeed.cpp) ----
    // Every inner knot: turnSpeed where the path bends tighter than
    // minRadius, straightSpeed elsewhere, 0 on an EndMark knot.  The knot count.
    int assignSpeeds(double straightSpeed, double turnSpeed, double minRadius);
    // A new spline (the caller's) of (distance, speed, 0), one knot per knot.
    Spline* speedProfile() const;
    // Keeps the rise of speed over distance at most accel and its fall at
    // least decel (negative), inserting knots where a change begins or ends;
    // the slopes hold over the distances as measured with those knots, and
    // no knot ends faster than it was given.  False, nothing changed,
    // unless accel > 0 and decel < 0.
    bool limitSpeedChanges(double accel, double decel);
    // Continues to position and appends a loop of radius by which the path
    // ends where the loop began, heading back.  False without knots.
    bool appendTurnaround(const Point3d& position, double radius);

private:
    template <class Doc, class Parent>
    void writeElement(Doc& doc, Parent& parent);
    template <class Node>
    void readElement(const Node& node);
    // Without a segment there is no frame to place a point in.
    bool hasSegment() const { return count() >= 2; }
};
