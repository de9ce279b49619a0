// Knot clean-up and handle shaping.
#include <gtest/gtest.h>

#include <cmath>

#include "spline/Spline.h"

namespace {

// Sets closed before updateLength so the length is measured for the spline's final open or closed
// shape.
Spline polyline(std::initializer_list<Point3d> pts, bool closed = false) {
    Spline s;
    for (const Point3d& p : pts) s.appendPoint(p);
    s.closed = closed;
    s.updateLength();
    return s;
}

}  // namespace

TEST(SplineCleanup, RemoveStraightKnotsKeepsEndsAndCorners) {
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    // All five knots lie on one line, so the three inner knots go and only the two ends remain.
    s.removeStraightKnots(true, 0);
    ASSERT_EQ(s.count(), 2);
    EXPECT_TRUE(s.lastPoint() == Point3d(4, 0, 0));

    // The knots at (2,0) and (4,2) lie on straight runs and go; the corner (4,0) stays, leaving
    // three knots.
    Spline l = polyline({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {4, 2, 0}, {4, 4, 0}});
    l.removeStraightKnots(true, 0);
    ASSERT_EQ(l.count(), 3);
    EXPECT_TRUE(l.knotPoint(1) == Point3d(4, 0, 0));

    Spline marked = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // With false the straight middle knot is only marked with bit 4, so the count stays 3.
    marked.removeStraightKnots(false, 0);
    EXPECT_EQ(marked.count(), 3);
    EXPECT_TRUE(marked.knots[1]->flags.test(4));
    EXPECT_FALSE(marked.knots[0]->flags.test(4));
    // Marked knots are left out of copies.
    EXPECT_EQ(Spline(marked).count(), 2);

    // With bits, only knots that carry them together with both neighbours.
    Spline some = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    some.knots[0]->flags.set(8);
    some.knots[1]->flags.set(8);
    some.knots[2]->flags.set(8);
    // Only knot 1 has both neighbours flagged; knot 2's next neighbour lacks bit 8, so only (1,0)
    // is dropped.
    some.removeStraightKnots(true, 8);
    EXPECT_EQ(some.count(), 3);
    EXPECT_TRUE(some.knotPoint(1) == Point3d(2, 0, 0));
}

TEST(SplineCleanup, CornerLineKnotsOnStraightSegments) {
    Spline s = polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}});
    // Each handle sits on its own knot point, so every segment starts as a straight line.
    for (Knot* k : s.knots) {
        k->type = KnotType::Smooth;
        k->outVec = k->point;
        k->inVec = k->point;
    }
    s.knots[1]->outVec = Point3d(4, 1, 0);  // along the next segment: still a line
    // The expected 8.0 equals the spline's length, 4 + 4.
    EXPECT_DOUBLE_EQ(s.cornerLineKnots(), 8.0);
    EXPECT_EQ(s.knots[0]->type, KnotType::Smooth);
    // Knot 1's out handle runs along the next segment, so knot 1 still counts as a line knot and
    // its handle is pulled back onto its point.
    EXPECT_EQ(s.knots[1]->type, KnotType::Corner);
    EXPECT_TRUE(s.knots[1]->outVec == Point3d(4, 0, 0));
    EXPECT_EQ(s.knots[2]->type, KnotType::Corner);
}

TEST(SplineCleanup, TrimHandles) {
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    s.knots[0]->outVec = Point3d(7, 0, 0);  // 0.7 of the segment
    s.knots[1]->outVec = Point3d(13, 0, 0); // 0.3 of the segment
    s.knots[2]->outVec = Point3d(25, 0, 0); // the last knot has no segment
    s.setKnotFlags(8);
    // Knot 0's handle at 7 of 10 is cut to 10/3, a third of the segment, and the other two return
    // to their points.
    EXPECT_EQ(s.trimOutHandles(8), 3);
    EXPECT_TRUE(s.knots[0]->outVec.isEqual(Point3d(10.0 / 3, 0, 0), 1e-9));
    EXPECT_TRUE(s.knots[1]->outVec == Point3d(10, 0, 0));
    EXPECT_TRUE(s.knots[2]->outVec == Point3d(20, 0, 0));

    s.knots[0]->inVec = Point3d(-5, 0, 0);
    s.knots[2]->inVec = Point3d(13, 0, 0);
    // Knot 2's in handle lies 7 back along a 10-long segment, so it is cut to a third, 20 − 10/3.
    s.trimInHandles(8);
    EXPECT_TRUE(s.knots[0]->inVec == Point3d(0, 0, 0));
    EXPECT_TRUE(s.knots[2]->inVec.isEqual(Point3d(20 - 10.0 / 3, 0, 0), 1e-9));
    // Knots without the bits are left alone.
    s.knots[1]->flags.clear();
    s.knots[1]->inVec = Point3d(2, 0, 0);
    s.trimInHandles(8);
    EXPECT_TRUE(s.knots[1]->inVec == Point3d(2, 0, 0));
}

TEST(SplineCleanup, FillMissingHandles) {
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    // Each knot gets handles, so the call reports 3.
    EXPECT_EQ(s.fillMissingHandles(false, 0.001), 3);
    for (const Knot* k : s.knots) EXPECT_EQ(k->type, KnotType::BezierCorner);
    // The end handles extend 1 unit along the end segments: past (10,10) to (10,11), and before
    // (0,0) to (-1,0).
    EXPECT_TRUE(s.knots[2]->outVec.isEqual(Point3d(10, 11, 0), 1e-6));
    EXPECT_TRUE(s.knots[0]->inVec.isEqual(Point3d(-1, 0, 0), 1e-6));
    for (const Knot* k : s.knots) {
        EXPECT_GT((k->outVec - k->point).length(), 0.001);
        EXPECT_GT((k->inVec - k->point).length(), 0.001);
    }
    Spline invalid;
    // An empty spline gets no handles and reports 0.
    EXPECT_EQ(invalid.fillMissingHandles(false, 0.001), 0);
}

TEST(SplineCleanup, AlignTangentsToChords) {
    const double a = 30.0 * 3.14159265358979323846 / 180.0;
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}});
    s.knots[0]->type = KnotType::Smooth;
    // The handles are tilted 30 degrees, with lengths 2, 1 and 3.
    s.knots[0]->outVec = Point3d(2 * std::cos(a), 2 * std::sin(a), 0);
    s.knots[0]->inVec = Point3d(-std::cos(a), -std::sin(a), 0);
    s.knots[1]->inVec = Point3d(10 - 3 * std::cos(a), -3 * std::sin(a), 0);
    s.knots[0]->flags.set(8);
    // Turned onto the x-axis chord they keep those lengths, giving (2,0), (-1,0) and (7,0).
    EXPECT_EQ(s.alignTangentsToChords(8), 2);
    EXPECT_TRUE(s.knots[0]->outVec.isEqual(Point3d(2, 0, 0), 1e-12));
    EXPECT_TRUE(s.knots[0]->inVec.isEqual(Point3d(-1, 0, 0), 1e-12));
    EXPECT_TRUE(s.knots[1]->inVec.isEqual(Point3d(7, 0, 0), 1e-12));
    EXPECT_TRUE(s.knotPoint(1) == Point3d(10, 0, 0));
}
