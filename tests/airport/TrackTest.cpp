// Tracks: marks, track points, following splines, attaching port points and
// the "Track" element.
#include <gtest/gtest.h>

#include <QDomDocument>

#include <memory>

#include "airport/PortPoint.h"
#include "airport/Track.h"
#include "tests/airport/ItemsTestUtil.h"

namespace {

Spline polyline(std::initializer_list<Point3d> points, const QString& name = QStringLiteral("Path")) {
    Spline s(name);
    for (const Point3d& p : points) s.appendPoint(p);
    s.updateLength();
    return s;
}

QStringList markNames(const Track& t) {
    QStringList names;
    for (const TrackPoint* p : t.trackPoints) names << p->Name;
    return names;
}

// Wraps write in a fresh "Tracks" root and returns that root's first child element, which is null
// when write adds nothing, as the last check of the round trip relies on.
QDomElement written(QDomDocument& doc, Track& t) {
    QDomElement root = doc.createElement("Tracks");
    doc.appendChild(root);
    t.write(doc, root);
    return root.firstChildElement();
}

}  // namespace

TEST(TrackBuild, StraightSplineGetsStartAndEnd) {
    const Track t(polyline({{0, 0, 0}, {100, 0, 0}}));
    EXPECT_EQ(markNames(t), QStringList({"Start", "End"}));
    EXPECT_FALSE(t.reversible);
    EXPECT_DOUBLE_EQ(t.thickness, -3.0);
    EXPECT_EQ(t.lineColor, QColor(0, 255, 0));
    const TrackPoint* start = t.trackPoints[0];
    const TrackPoint* end = t.trackPoints[1];
    EXPECT_EQ(start->Param, 0.0);
    EXPECT_EQ(start->flags.value(), Track::StartMark);
    EXPECT_EQ(start->transform().Row3, Point3d(0, 0, 0));
    EXPECT_EQ(start->transform().Row0, Point3d(1, 0, 0));
    EXPECT_EQ(end->Param, 1.0);
    EXPECT_EQ(end->flags.value(), Track::EndMark);
    EXPECT_EQ(end->color, QColor(Qt::red));
    EXPECT_EQ(end->owner, &t);
    // The End mark's frame is compared with a fresh frameAt at its parameter, so the test checks
    // how marks are placed rather than a fixed point.
    Transform f;
    const_cast<Track&>(t).frameAt(1.0, f);
    EXPECT_EQ(end->transform().Row3, f.Row3);
    EXPECT_NEAR(end->transform().Row3.x, 99.9, 1e-9);  // frameAt keeps off the very end
    // After construction every knot carries all the TrackKnots bits, whatever else it holds.
    for (int i = 0; i < t.count(); ++i) EXPECT_EQ(t.knot(i)->flags.value() & Track::TrackKnots, Track::TrackKnots);
}

// The path runs out to x 10 and then back to x 4, so its direction turns at knot 1, and the
// Reverse mark sits exactly at that knot's parameter.
TEST(TrackBuild, PathComingBackGetsAReverseMark) {
    const Track t(polyline({{0, 0, 0}, {10, 0, 0}, {4, 0, 0}, {4, 10, 0}, {4, 20, 0}}));
    EXPECT_EQ(markNames(t), QStringList({"Start", "Reverse", "End"}));
    const TrackPoint* r = t.trackPoints[1];
    EXPECT_DOUBLE_EQ(r->Param, t.knot(1)->param);
    EXPECT_EQ(r->flags.value(), Track::ReverseMark);
    EXPECT_EQ(r->color, QColor(Qt::blue));

    // A mask of 0 takes any mark, while a nonzero mask skips marks without those flags: with
    // StartMark, the Reverse mark before 0.5 is passed over and Start is found.
    EXPECT_EQ(t.previousTrackPoint(0.5, 0), t.trackPoints[1]);
    EXPECT_EQ(t.nextTrackPoint(0.5, 0), t.trackPoints[2]);
    EXPECT_EQ(t.previousTrackPoint(0.5, Track::StartMark), t.trackPoints[0]);
    EXPECT_EQ(t.previousTrackPoint(0.1, 0x100000), nullptr);
    EXPECT_EQ(t.nextTrackPoint(0.0, 0x100000), r);
}

// Zero or one knot gives no segment, so no Start or End mark is made.
TEST(TrackBuild, SplinesWithoutASegmentGetNoMarks) {
    for (int knots : {0, 1}) {
        Spline s;
        for (int i = 0; i < knots; ++i) s.appendPoint(Point3d(5, 5, 0));
        Track t(s);
        EXPECT_TRUE(t.trackPoints.isEmpty()) << knots;
        // Points are kept but there is no path to place them on.
        t.addTrackPoint(new TrackPoint(&t, 0.5, -7, Qt::yellow, 0));
        // With no path, the point added at 0.5 keeps its untouched frame at the origin.
        EXPECT_EQ(t.trackPoints[0]->transform().Row3, Point3d(0, 0, 0));
        EXPECT_EQ(t.addTrackPointAt(Point3d(1, 1, 0)), nullptr);
        PortPoint pp(Transform(), "P", 1, Qt::red, 0);
        EXPECT_EQ(t.attachPortPoints({&pp}, 10), 1);
        // Neither the point nor the port point adds a knot to a track without a segment.
        EXPECT_EQ(t.count(), knots);
    }
    // A track from an empty spline refuses both to follow and to turn round, and stays without
    // knots.
    Track empty{Spline()};
    EXPECT_FALSE(empty.follow(polyline({{0, 0, 0}, {1, 0, 0}}), 1.0));
    EXPECT_FALSE(empty.appendTurnaround(Point3d(), 10));
    EXPECT_EQ(empty.count(), 0);
}

TEST(TrackBuild, CopiesOwnTheirPointsAndDeleteThroughASpline) {
    Track t(polyline({{0, 0, 0}, {10, 0, 0}}));
    t.reversible = true;
    t.Type = "taxi";
    // The copy is held as a Spline, so deleting it runs the track's destructor only through the
    // base's virtual one.
    std::unique_ptr<Spline> copy(new Track(t));
    const auto* c = static_cast<const Track*>(copy.get());
    EXPECT_TRUE(c->reversible);
    EXPECT_EQ(c->Type, "taxi");
    ASSERT_EQ(c->trackPoints.size(), 2);
    EXPECT_NE(c->trackPoints[0], t.trackPoints[0]);
    EXPECT_EQ(c->trackPoints[0]->owner, c);
    // Destroyed as a Spline: the sanitizer build reports the track points
    // as leaked unless the track's own destructor runs.
    copy.reset();
    // The original's points keep their owner once the copy and its points are gone.
    EXPECT_EQ(t.trackPoints[0]->owner, &t);
}

TEST(TrackPoints, AddRemoveAndFind) {
    Track t(polyline({{0, 0, 0}, {100, 0, 0}}));
    // The point (25, 3) is projected onto the 100-long line, giving parameter 0.25.
    TrackPoint* p = t.addTrackPointAt(Point3d(25, 3, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->Param, 0.25, 1e-9);
    EXPECT_EQ(p->Name, "Point");
    EXPECT_EQ(t.trackPoints.last(), p);  // appended, not sorted
    EXPECT_EQ(p->transform().Row3, Point3d(0, 0, 0));  // not placed
    // Sorting by parameter puts it between Start (0) and End (1).
    t.sortTrackPoints();
    EXPECT_EQ(t.trackPoints[1], p);

    // A null owner is replaced by the track, and the point is inserted in parameter order and
    // placed: 0.75 of 100 gives x 75.
    auto* q = new TrackPoint(nullptr, 0.75, -7, Qt::white, 1);
    t.addTrackPoint(q);
    EXPECT_EQ(q->owner, &t);
    EXPECT_EQ(t.trackPoints[2], q);
    EXPECT_NEAR(q->transform().Row3.x, 75, 1e-9);
    // From 0.3 the next point whose flags match mask 1 is q, whose flags are 1.
    EXPECT_EQ(t.nextTrackPoint(0.3, 1), q);

    // Outside [0, 1] the point keeps its frame.
    auto* far = new TrackPoint(nullptr, 1.5, -7, Qt::white, 0);
    far->transform().setTranslation(Point3d(-1, -1, 0));
    t.addTrackPoint(far);
    EXPECT_EQ(far->transform().Row3, Point3d(-1, -1, 0));

    TrackPoint stranger(nullptr, 0.5, -7, Qt::white, 0);
    EXPECT_FALSE(t.removeTrackPoint(&stranger));
    EXPECT_TRUE(t.removeTrackPoint(q));
    // Start, the point at 0.25, End and the one at 1.5 remain.
    EXPECT_EQ(t.trackPoints.size(), 4);
}

TEST(TrackFollow, JoinsAtTheNearerEnd) {
    // Joined within the tolerance: no duplicate knot at the joint.
    Track t(polyline({{0, 0, 0}, {100, 0, 0}}));
    // The spline's start, 0.2 from the last knot, lies within the tolerance of 1.0, so the joint
    // stays at x 100 and only (100, 50) is added: 3 knots.
    t.follow(polyline({{100.2, 0, 0}, {100, 50, 0}}), 1.0);
    ASSERT_EQ(t.count(), 3);
    EXPECT_EQ(t.lastPoint(), Point3d(100, 50, 0));
    EXPECT_DOUBLE_EQ(t.knotPoint(1).x, 100);

    // Beyond the tolerance: every knot is appended, joined by a new segment.
    Track u(polyline({{0, 0, 0}, {100, 0, 0}}));
    // The gap of 50 becomes a segment: 100 + 50 + 100 gives a length of 250.
    u.follow(polyline({{150, 0, 0}, {250, 0, 0}}), 1.0);
    ASSERT_EQ(u.count(), 4);
    EXPECT_EQ(u.knotPoint(2), Point3d(150, 0, 0));
    EXPECT_NEAR(u.cachedLength(), 250, 1e-9);

    // A fixed track grows at its last knot; a spline nearest its first knot
    // is appended reversed.
    Track v(polyline({{0, 0, 0}, {100, 0, 0}}));
    // (-5, 0, 0) lies 5 from the first knot, which is beyond the tolerance; the spline is reversed
    // and added after x 100, giving knots 0, 100, -50, -5.
    v.follow(polyline({{-5, 0, 0}, {-50, 0, 0}}), 1.0);
    EXPECT_EQ(v.firstPoint(), Point3d(0, 0, 0));
    EXPECT_EQ(v.knotPoint(2), Point3d(-50, 0, 0));
    EXPECT_EQ(v.lastPoint(), Point3d(-5, 0, 0));

    // Ends that meet only at the track's first knot make no joint: the
    // spline is appended reversed at the last knot, every knot of it kept.
    Track near(polyline({{0, 0, 0}, {100, 0, 0}}));
    // Here -0.5 is within the tolerance of the first knot only, and still all 4 knots are kept.
    near.follow(polyline({{-0.5, 0, 0}, {-50, 0, 0}}), 1.0);
    ASSERT_EQ(near.count(), 4);
    EXPECT_EQ(near.knotPoint(2), Point3d(-50, 0, 0));
    EXPECT_EQ(near.lastPoint(), Point3d(-0.5, 0, 0));

    // A reversible track turns round to meet it, once.
    Track w(polyline({{0, 0, 0}, {100, 0, 0}}));
    w.reversible = true;
    // The track reverses to 100, 0 and then joins at 0, dropping the knot at -0.5: 3 knots, with
    // reversible cleared so it cannot turn again.
    w.follow(polyline({{-0.5, 0, 0}, {-50, 0, 0}}), 1.0);
    EXPECT_FALSE(w.reversible);
    ASSERT_EQ(w.count(), 3);
    EXPECT_EQ(w.firstPoint(), Point3d(100, 0, 0));
    EXPECT_EQ(w.lastPoint(), Point3d(-50, 0, 0));
    EXPECT_EQ(w.trackPoints[0]->Param, 0.0);  // marks keep their parameters
    // With reversible cleared, the spline nearest the first knot (101 is 1 from 100) is reversed
    // and added at the far end, which ends at 200.
    w.follow(polyline({{200, 0, 0}, {101, 0, 0}}), 1.0);
    EXPECT_EQ(w.firstPoint(), Point3d(100, 0, 0));
    EXPECT_EQ(w.lastPoint(), Point3d(200, 0, 0));
}

TEST(TrackFollow, OtherFramesAreBroughtIntoTheTracksFrame) {
    Track t(polyline({{0, 0, 0}, {100, 0, 0}}));
    Transform placed;
    placed.setTranslation(Point3d(1000, 0, 0));
    t.setTransform(placed);  // knots now at -1000 .. -900 in the track's frame
    Spline s = polyline({{100, 0, 0}, {100, 40, 0}});
    // The spline's start at x 100 outside becomes -900 in the track's frame, matching the last
    // knot within 0.5, so only one knot is added.
    EXPECT_TRUE(t.follow(s, 0.5));
    ASSERT_EQ(t.count(), 3);
    EXPECT_EQ(t.lastPoint(), Point3d(-900, 40, 0));
    // An empty spline is refused and leaves the knots as they were.
    EXPECT_FALSE(t.follow(Spline(), 0.5));
    EXPECT_EQ(t.count(), 3);
}

TEST(TrackPortPoints, AttachesThoseWithinReach) {
    Track t(polyline({{0, 0, 0}, {100, 0, 0}}));
    Transform near, far;
    near.setTranslation(Point3d(40, 5, 0));
    far.setTranslation(Point3d(60, 15, 0));
    PortPoint a(near, "Near", 3, Qt::cyan, 0x8000);
    PortPoint b(far, "Far", 3, Qt::cyan, 0x8000);
    double param = -1;
    // (40, 5) is 5 from the line, within reach 10, and projects to 40/100 = 0.4; (60, 15) is 15
    // away and is refused.
    EXPECT_TRUE(t.portPointParam(a, 10, param));
    EXPECT_NEAR(param, 0.4, 1e-9);
    EXPECT_FALSE(t.portPointParam(b, 10, param));

    // Attaching inserts a named mark and a knot at x 40 that carries the port point's flags plus
    // PointKnot.
    EXPECT_EQ(t.attachPortPoints({&a, &b}, 10), 3);
    EXPECT_EQ(markNames(t), QStringList({"Start", "Near", "End"}));
    const TrackPoint* p = t.trackPoints[1];
    EXPECT_EQ(p->owner, &t);
    EXPECT_NEAR(p->transform().Row3.x, 40, 1e-9);
    EXPECT_EQ(a.position(), Point3d(40, 5, 0));  // the port point stays where it was
    ASSERT_EQ(t.count(), 3);
    EXPECT_NEAR(t.knotPoint(1).x, 40, 1e-9);
    EXPECT_EQ(t.knot(1)->flags.value(), 0x8000 | Track::PointKnot);
    // The marks at the ends flag the end knots.
    EXPECT_EQ(t.knot(0)->flags.value(), Track::StartMark | Track::PointKnot);
    EXPECT_EQ(t.knot(2)->flags.value(), Track::EndMark | Track::PointKnot);
}

TEST(TrackXml, RoundTripPlacesThePoints) {
    Track t(polyline({{0, 0, 0}, {50, 0, 0}, {50, 50, 0}}, "Taxi A"));
    t.Type = "taxiway";
    t.flags.assign(0x8000);
    auto* p = new TrackPoint(QStringLiteral("Hold"), nullptr, 0.5, 4.5, QColor(1, 2, 3, 4), 0x40);
    t.addTrackPoint(p);
    // The TrackKnots bits are cleared here so that the check after writing shows write sets them
    // again on every knot.
    t.setKnotFlags(Track::TrackKnots, false);

    QDomDocument doc;
    const QDomElement e = written(doc, t);
    ASSERT_EQ(e.tagName(), "Track");
    EXPECT_EQ(e.attribute("Name"), "Taxi A");
    EXPECT_EQ(e.attribute("Type"), "taxiway");
    EXPECT_EQ(e.attribute("flags"), "32768");
    EXPECT_FALSE(e.firstChildElement("Spline").isNull());
    // The three children are Start, Hold and End.
    EXPECT_EQ(e.firstChildElement("TrackPoints").childNodes().size(), 3);
    for (int i = 0; i < t.count(); ++i) EXPECT_EQ(t.knot(i)->flags.value() & Track::TrackKnots, Track::TrackKnots);

    const Track r(e);
    EXPECT_EQ(r.name, "Taxi A");
    EXPECT_EQ(r.Type, "taxiway");
    EXPECT_EQ(r.count(), 3);
    EXPECT_TRUE(r.flags.test(0x8000));
    ASSERT_EQ(markNames(r), QStringList({"Start", "Hold", "End"}));
    const TrackPoint* q = r.trackPoints[1];
    EXPECT_DOUBLE_EQ(q->Param, 0.5);
    EXPECT_DOUBLE_EQ(q->Size, 4.5);
    // The colour reads back opaque: the alpha of 4 given to it is not kept.
    EXPECT_EQ(q->color, QColor(1, 2, 3));
    EXPECT_EQ(q->flags.value(), 0x40);
    EXPECT_EQ(q->owner, &r);
    // Parameter 0.5 on the 100-long path falls on the knot at (50, 0, 0).
    EXPECT_TRUE(q->transform().Row3.isEqual(Point3d(50, 0, 0), 0.06));  // frameAt keeps off the knot
    // "Start" is placed too when read back.
    EXPECT_TRUE(r.trackPoints[0]->transform().Row3.isEqual(Point3d(0.05, 0, 0), 1e-3));

    // Once flag 4 is set, write adds no element at all.
    t.flags.set(4);
    QDomDocument d2;
    EXPECT_TRUE(written(d2, t).isNull());
}

TEST(TrackXml, WithoutSplineOrPoints) {
    QDomDocument doc;
    const Track r(items::parseElement(
        doc, "<Track Name='Lost' Type='x'><TrackPoints><!-- c --><TrackPoint Name='A' Param='0.5'/><?TrackPoint x?>"
             "<TrackPoint Name='B' Param='0.7'/><!-- d --></TrackPoints></Track>"));
    // With no Spline child, the name falls back to "Spline" and there are no knots.
    EXPECT_EQ(r.name, "Spline");
    EXPECT_EQ(r.count(), 0);
    EXPECT_FALSE(r.reversible);
    // The points are kept, unplaced: there is no path to place them on.
    // Comments and processing instructions are no points.
    ASSERT_EQ(r.trackPoints.size(), 2);
    EXPECT_EQ(markNames(r), QStringList({"A", "B"}));
    for (const TrackPoint* p : r.trackPoints) EXPECT_EQ(p->transform().Row3, Point3d(0, 0, 0));

    QDomDocument d2;
    // An empty element gives no points and an empty Type.
    const Track bare(items::parseElement(d2, "<Track/>"));
    EXPECT_TRUE(bare.trackPoints.isEmpty());
    EXPECT_TRUE(bare.Type.isEmpty());
}
