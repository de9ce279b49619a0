// Arcs as Bezier knots: the operation the WQArc shape builds on.  Geometry is
// checked against the circle itself (radius of every sample, arc length) and
// against the circumcircle of three points computed here independently.
#include <gtest/gtest.h>

#include <cmath>

#include "spline/Arc.h"
#include "spline/BezierSegment.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"

namespace {

using wqtest::kPi;
const double kHandle = 0.3512779950446423;

struct Circle {
    Point3d centre;
    double radius = 0.0;
};

// Circumcircle of three points in the XY plane (z of a).
Circle circumcircle(const Point3d& a, const Point3d& b, const Point3d& c) {
    const double d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    Circle r;
    r.centre = Point3d((a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
                       (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d, a.z);
    r.radius = std::hypot(a.x - r.centre.x, a.y - r.centre.y);
    return r;
}

// The cubic itself (BezierSegment::pointAt evaluates near-straight pieces
// along their chord, which at millimetre scale covers whole arcs).
Point3d cubicAt(const BezierSegment& b, double t) {
    const double u = 1 - t;
    return b.P0 * (u * u * u) + b.P1 * (3 * t * u * u) + b.P2 * (3 * t * t * u) + b.P3 * (t * t * t);
}

// Largest |distance to centre - radius| over dense samples of every segment.
double maxRadialError(const Spline& s, const Circle& c) {
    double worst = 0.0;
    const int n = s.count();
    const int segments = s.closed ? n : n - 1;
    for (int i = 0; i < segments; ++i) {
        const BezierSegment seg = s.segment(i, (i + 1) % n, true);
        for (int q = 0; q <= 200; ++q) {
            const Point3d p = cubicAt(seg, q / 200.0);
            worst = std::max(worst, std::fabs((p - c.centre).length() - c.radius));
        }
    }
    return worst;
}

// Distance from p to the densely sampled curve.
double distanceToCurve(const Spline& s, const Point3d& p) {
    double best = 1e300;
    const int n = s.count();
    const int segments = s.closed ? n : n - 1;
    for (int i = 0; i < segments; ++i) {
        const BezierSegment seg = s.segment(i, (i + 1) % n, true);
        for (int q = 0; q <= 2000; ++q) best = std::min(best, (cubicAt(seg, q / 2000.0) - p).length());
    }
    return best;
}

// Radius of the middle of a Bezier piece of angle theta with handles
// k*r*theta along the tangents, relative to r: (P0 + 3P1 + 3P2 + P3) / 8 in
// the frame where the piece is symmetric about the x axis.
double midRadiusRatio(double theta) {
    const double a = theta / 2;
    return std::cos(a) + 0.75 * kHandle * theta * std::sin(a);
}

// Every segment of s is a circular piece of c: ends on the circle, handles
// tangent with length k*r*angle, the middle where the handle factor puts it,
// and no sample further off the circle than that (or 3e-4 r for pieces of a
// quarter turn or less).  Returns the summed piece angles.
double expectCircularPieces(const Spline& s, const Circle& c) {
    const int n = s.count();
    const int segments = s.closed ? n : n - 1;
    const double r = c.radius;
    double total = 0.0;
    for (int i = 0; i < segments; ++i) {
        SCOPED_TRACE(testing::Message() << "segment " << i);
        const BezierSegment seg = s.segment(i, (i + 1) % n, true);
        const Point3d u0 = seg.P0 - c.centre, u3 = seg.P3 - c.centre;
        EXPECT_NEAR(u0.length(), r, 1e-9 * r);
        EXPECT_NEAR(u3.length(), r, 1e-9 * r);
        const double theta = std::acos(std::max(-1.0, std::min(1.0, u0.dot(u3) / (r * r))));
        total += theta;
        EXPECT_NEAR((seg.P1 - seg.P0).length(), kHandle * r * theta, 1e-7 * r);
        EXPECT_NEAR((seg.P2 - seg.P3).length(), kHandle * r * theta, 1e-7 * r);
        EXPECT_NEAR((seg.P1 - seg.P0).dot(u0), 0.0, 1e-7 * r * r);
        EXPECT_NEAR((seg.P2 - seg.P3).dot(u3), 0.0, 1e-7 * r * r);
        const double ratio = midRadiusRatio(theta);
        EXPECT_NEAR((cubicAt(seg, 0.5) - c.centre).length(), ratio * r, 1e-7 * r);
        const double bound = std::max(std::fabs(ratio - 1.0), 3e-4) * r * 1.01;
        for (int q = 0; q <= 100; ++q)
            EXPECT_LT(std::fabs((cubicAt(seg, q / 100.0) - c.centre).length() - r), bound);
    }
    return total;
}

Point3d onCircle(const Circle& c, double angle) {
    return c.centre + Point3d(std::cos(angle), std::sin(angle), 0.0) * c.radius;
}

}  // namespace

// A full circle the way stock circles are built: three quarter turns
// continued from the start knot, then closed.
TEST(SplineArc, CircleBySweepHasCircleLengthAndRadius) {
    for (double r : {37.0, 100.0, 2500.0, 1e5}) {
        SCOPED_TRACE(r);
        Spline s;
        s.appendArc(3 * kPi / 2, r, 3, true);
        s.setClosed(true);
        ASSERT_EQ(s.count(), 4);
        const double len = s.updateLength();
        EXPECT_NEAR(len / (2 * kPi * r), 1.0, 1e-5);
        EXPECT_LT(maxRadialError(s, {Point3d(0, r, 0), r}), 3e-4 * r);
        // Knots on the circle, a quarter turn apart, counter-clockwise.
        EXPECT_NEAR(s.knotPoint(1).x, r, 1e-9 * r);
        EXPECT_NEAR(s.knotPoint(1).y, r, 1e-9 * r);
        EXPECT_NEAR(s.knotPoint(2).y, 2 * r, 1e-9 * r);
        EXPECT_NEAR(s.knotPoint(3).x, -r, 1e-9 * r);
        for (const Knot* k : s.knots) {
            EXPECT_NEAR((k->outVec - k->point).length(), kHandle * r * kPi / 2, 1e-9 * r);
            EXPECT_NEAR((k->inVec - k->point).length(), kHandle * r * kPi / 2, 1e-9 * r);
        }
    }
}

TEST(SplineArc, QuarterBySweepEndsHeadingLeft) {
    Spline s;
    s.appendArc(kPi / 2, 4.0, 1, true);
    ASSERT_EQ(s.count(), 2);
    EXPECT_TRUE(s.knotPoint(0) == Point3d(0, 0, 0));
    EXPECT_TRUE(s.knotPoint(1).isEqual(Point3d(4, 4, 0), 1e-12));
    const Point3d startDir = s.knots[0]->outDirection(true);
    const Point3d endDir = s.knots[1]->outDirection(true);
    EXPECT_TRUE(startDir.isEqual(Point3d(1, 0, 0), 1e-12));
    EXPECT_TRUE(endDir.isEqual(Point3d(0, 1, 0), 1e-12));
    EXPECT_NEAR((s.knots[0]->outVec - s.knotPoint(0)).length(), 0.5517861843 * 4, 1e-9);
    EXPECT_TRUE(s.knots[1]->flags.test(256));
    EXPECT_EQ(s.knots[0]->type, KnotType::Smooth);
}

// Negative sweep with negative radius turns right; the centre lies right.
TEST(SplineArc, NegativeSweepAndRadiusTurnRight) {
    Spline s;
    s.appendArc(-kPi, -3.0, 2, true);
    ASSERT_EQ(s.count(), 3);
    EXPECT_TRUE(s.knotPoint(1).isEqual(Point3d(3, -3, 0), 1e-12));
    EXPECT_TRUE(s.knotPoint(2).isEqual(Point3d(0, -6, 0), 1e-12));
    EXPECT_LT(maxRadialError(s, {Point3d(0, -3, 0), 3.0}), 3e-4 * 3.0);
    EXPECT_TRUE(s.knots[1]->outDirection(true).isEqual(Point3d(0, -1, 0), 1e-12));
    EXPECT_TRUE(s.knots[2]->outDirection(true).isEqual(Point3d(-1, 0, 0), 1e-12));
}

// Opposite signs run the circle backwards: reversed handles, same centre side.
TEST(SplineArc, OppositeSignsRunBackwards) {
    Spline s;
    s.appendArc(-kPi / 2, 3.0, 1, true);
    ASSERT_EQ(s.count(), 2);
    EXPECT_TRUE(s.knotPoint(1).isEqual(Point3d(-3, 3, 0), 1e-12));
    EXPECT_LT(maxRadialError(s, {Point3d(0, 3, 0), 3.0}), 3e-4 * 3.0);
}

// Continuing from an existing knot: only its outgoing handle follows the arc.
TEST(SplineArc, SweepContinuesFromLastKnotKeepingItsInHandle) {
    Spline s;
    s.appendPoint(Point3d(-10, 0, 0));
    s.appendPoint(Point3d(0, 0, 0));
    s.knots[1]->inVec = Point3d(-2, 1, 0);
    s.appendArc(kPi, 5.0, 2, false);
    ASSERT_EQ(s.count(), 4);
    EXPECT_EQ(s.knots[1]->type, KnotType::BezierCorner);
    EXPECT_TRUE(s.knots[1]->inVec == Point3d(-2, 1, 0));
    // The out handle of the corner knot (on its point) gives the +X default.
    EXPECT_TRUE(s.knots[1]->outDirection(true).isEqual(Point3d(1, 0, 0), 1e-12));
    EXPECT_TRUE(s.knotPoint(3).isEqual(Point3d(0, 10, 0), 1e-12));
}

TEST(SplineArc, SweepWithoutSizeOrPiecesChangesNothing) {
    for (auto args : {std::make_tuple(0.0005, 5.0, 2), std::make_tuple(1.0, 0.0005, 2), std::make_tuple(1.0, 5.0, 0),
                      std::make_tuple(1.0, 5.0, -3)}) {
        Spline s;
        s.appendPoint(Point3d(1, 2, 3));
        s.appendArc(std::get<0>(args), std::get<1>(args), std::get<2>(args), true);
        ASSERT_EQ(s.count(), 1);
        EXPECT_TRUE(s.knotPoint(0) == Point3d(1, 2, 3));
        EXPECT_FALSE(s.flags.test(4));
    }
}

// The sweep-and-radius arc follows the spline's frame: its plane is the
// plane normal to the frame's Z axis.
TEST(SplineArc, SweepUsesTheFrameUpAxis) {
    Spline s;
    Transform m;
    m.rotateX(kPi / 2);  // Z of the frame becomes -Y
    s.assignTransform(m);
    s.appendPoint(Point3d(0, 0, 0));
    s.appendArc(kPi / 2, 2.0, 1, false);
    ASSERT_EQ(s.count(), 2);
    const Point3d up = m.Row2;
    const Point3d end = s.knotPoint(1);
    // Centre at origin + (up x X) * r, the end a quarter turn further.
    const Point3d centre = up.cross(Point3d(1, 0, 0)) * 2.0;
    EXPECT_NEAR((end - centre).length(), 2.0, 1e-12);
    EXPECT_NEAR(end.dot(up), 0.0, 1e-12);
}

// ---- appending an Arc ----------------------------------------------------------

TEST(SplineArc, ThreeQuarterArcFromOnePieceSplitsInTwo) {
    const double r = 2.0;
    Arc arc(Point3d(r, 0, 0), Point3d(-r, 0, 0), Point3d(0, -r, 0));
    ASSERT_TRUE(arc.isValid());
    ASSERT_NEAR(arc.sweep, 3 * kPi / 2, 1e-12);
    Spline s;
    s.appendArc(arc, 1, true);
    ASSERT_EQ(s.count(), 3);
    const double angles[3] = {0.0, 3 * kPi / 4, 3 * kPi / 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(s.knotPoint(i).isEqual(Point3d(r * std::cos(angles[i]), r * std::sin(angles[i]), 0), 1e-12)) << i;
        EXPECT_EQ(s.knots[i]->type, KnotType::Smooth);
        EXPECT_TRUE(s.knots[i]->flags.test(8));
#if WQ_NEWER_BUILD
        EXPECT_FALSE(s.knots[i]->flags.test(256));
#else
        EXPECT_TRUE(s.knots[i]->flags.test(256));
#endif
    }
    EXPECT_NEAR((s.knots[1]->outVec - s.knotPoint(1)).length(), kHandle * r * 3 * kPi / 4, 1e-12);
    EXPECT_NEAR(expectCircularPieces(s, {Point3d(0, 0, 0), r}), 3 * kPi / 2, 1e-9);
}

// Both states build the same geometry for the arcs the plug-in makes.
TEST(SplineArc, ArcThroughThreePointsLiesOnTheCircumcircle) {
    struct Case {
        Point3d a, b, c;
        int pieces;
    };
    const Case cases[] = {
        {Point3d(0, 0, 0), Point3d(50, 30, 0), Point3d(100, 0, 0), 4},               // shallow, clockwise
        {Point3d(100, 0, 0), Point3d(50, 30, 0), Point3d(0, 0, 0), 1},               // the same, counter-clockwise
        {Point3d(10, 0, 0), Point3d(-7, 7, 0), Point3d(0, -10, 0), 1},               // more than half a turn
        {Point3d(1000, 2000, 5), Point3d(1300, 2400, 5), Point3d(900, 2900, 5), 3},  // off the origin, raised
        {Point3d(0, 0, 0), Point3d(1e-3, 2e-3, 0), Point3d(3e-3, 1e-3, 0), 2},       // millimetre scale
        {Point3d(0, 0, 0), Point3d(5e4, 1e4, 0), Point3d(9e4, -3e4, 0), 8},          // tens of kilometres
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << " -> " << c.c.x << "," << c.c.y);
        const Circle cc = circumcircle(c.a, c.b, c.c);
        Spline s;
        const double radius = s.appendArcThrough(c.a, c.b, c.c, c.pieces, true);
        EXPECT_NEAR(radius / cc.radius, 1.0, 1e-9);
        ASSERT_GE(s.count(), c.pieces + 1);
        EXPECT_LT((s.firstPoint() - c.a).length(), 1e-9 * cc.radius);
        EXPECT_LT((s.lastPoint() - c.c).length(), 1e-9 * cc.radius);
        const double sweep = expectCircularPieces(s, cc);
        // The sweep of the pieces is the arc from a through b to c.
        const double ab = (c.a - c.b).length(), bc = (c.b - c.c).length();
        const double expectedSweep = 2 * std::asin(std::min(1.0, ab / (2 * cc.radius))) +
                                     2 * std::asin(std::min(1.0, bc / (2 * cc.radius)));
        if (c.pieces > 1) {
            EXPECT_NEAR(sweep, expectedSweep, 1e-6);
        }
        double worstMid = 0.0;
        for (int i = 0; i + 1 < s.count(); ++i)
            worstMid = std::max(worstMid, std::fabs(midRadiusRatio(sweep / (s.count() - 1)) - 1.0));
        EXPECT_LT(distanceToCurve(s, c.b), (worstMid + 3e-4) * cc.radius);
        for (const Knot* k : s.knots) EXPECT_NEAR(k->point.z, c.a.z, 1e-9);
    }
}

// Quarter-turn pieces, as in stock circles: within 3e-4 r of the
// circumcircle everywhere, and the length of the arc within 1e-5.
TEST(SplineArc, QuarterPiecesThroughThreePointsMatchTheCircle) {
    for (double r : {50.0, 400.0, 3e4}) {
        for (double start : {0.0, 0.7, -2.0}) {
            SCOPED_TRACE(testing::Message() << r << " " << start);
            const Circle c{Point3d(r / 3, -r / 7, 0), r};
            Spline s;
            // A three-quarter turn through a point near its middle.
            s.appendArcThrough(onCircle(c, start), onCircle(c, start + 2.0), onCircle(c, start + 3 * kPi / 2), 3, true);
            ASSERT_EQ(s.count(), 4);
            EXPECT_LT(maxRadialError(s, c), 3e-4 * r);
            EXPECT_NEAR(s.updateLength() / (r * 3 * kPi / 2), 1.0, 1e-5);
        }
    }
}

TEST(SplineArc, ArcThroughCollinearPointsLeavesTheSpline) {
    Spline s;
    s.appendPoint(Point3d(5, 5, 0));
    EXPECT_EQ(s.appendArcThrough(Point3d(0, 0, 0), Point3d(1, 1, 0), Point3d(2, 2, 0), 4, true), 0.0);
    EXPECT_EQ(s.appendArcThrough(Point3d(0, 0, 0), Point3d(0, 0, 0), Point3d(2, 2, 0), 4, true), 0.0);
    ASSERT_EQ(s.count(), 1);
    EXPECT_TRUE(s.firstPoint() == Point3d(5, 5, 0));
}

// Any piece count gives pieces of the circle with the fixed handle factor.
TEST(SplineArc, ArcPiecesFollowTheCircle) {
    const Circle c{Point3d(3, -2, 0), 40.0};
    for (int pieces : {1, 2, 3, 5, 12}) {
        SCOPED_TRACE(pieces);
        const Arc arc(onCircle(c, 0.3), onCircle(c, 1.9), onCircle(c, 0.3 + 5.5));
        ASSERT_TRUE(arc.isValid());
        Spline s;
        s.appendArc(arc, pieces, true);
        EXPECT_EQ(s.count(), pieces == 1 ? 3 : pieces + 1);
        EXPECT_NEAR(expectCircularPieces(s, c), 5.5, 1e-9);
    }
}

TEST(SplineArc, ArcJoinsTheLastKnotWhenItStartsThere) {
    const Circle c{Point3d(0, 0, 0), 10.0};
    const Arc arc(onCircle(c, 0.0), onCircle(c, 0.5), onCircle(c, 1.0));
    Spline s;
    s.appendPoint(Point3d(10, -20, 0));
    s.appendPoint(onCircle(c, 0.0));
#if WQ_NEWER_BUILD
    // The newer state always merges the first arc point into the last knot.
    s.appendArc(arc, 2, false);
    ASSERT_EQ(s.count(), 4);
    EXPECT_EQ(s.knots[1]->type, KnotType::BezierCorner);
    EXPECT_TRUE(s.knots[1]->flags.test(256));
#else
    // A corner whose in handle is on its point meets the arc at an angle.
    s.appendArc(arc, 2, false);
    ASSERT_EQ(s.count(), 4);
    EXPECT_EQ(s.knots[1]->type, KnotType::BezierCorner);
#endif
    EXPECT_TRUE(s.knots[1]->flags.test(8));
    EXPECT_TRUE(s.knots[1]->outDirection(true).isEqual(Point3d(0, 1, 0), 1e-12));
}

#if !WQ_NEWER_BUILD
// Older state: a knot that already continues smoothly into the arc keeps its
// type; an arc that starts elsewhere adds a Bezier-corner start knot.
TEST(SplineArc, OlderStateKeepsSmoothJoinAndAddsDetachedStart) {
    const Circle c{Point3d(0, 0, 0), 10.0};
    const Arc arc(onCircle(c, 0.0), onCircle(c, 0.5), onCircle(c, 1.0));
    Spline smooth;
    smooth.appendPoint(Point3d(10, -20, 0));
    smooth.appendPoint(onCircle(c, 0.0));
    smooth.knots[1]->type = KnotType::Smooth;
    smooth.knots[1]->inVec = Point3d(10, -3, 0);  // straight in from below
    smooth.appendArc(arc, 2, false);
    ASSERT_EQ(smooth.count(), 4);
    EXPECT_EQ(smooth.knots[1]->type, KnotType::Smooth);

    Spline detached;
    detached.appendPoint(Point3d(50, 50, 0));
    detached.appendArc(arc, 2, false);
    ASSERT_EQ(detached.count(), 4);
    EXPECT_EQ(detached.knots[1]->type, KnotType::BezierCorner);
    EXPECT_TRUE(detached.knots[1]->flags.test(256));
    EXPECT_TRUE(detached.knots[1]->point == onCircle(c, 0.0));
}
#else
// Newer state: the first arc point always merges into the last knot, even
// far away; only the out handle of that knot follows the arc.
TEST(SplineArc, NewerStateMergesDetachedStartIntoLastKnot) {
    const Circle c{Point3d(0, 0, 0), 10.0};
    const Arc arc(onCircle(c, 0.0), onCircle(c, 0.5), onCircle(c, 1.0));
    Spline s;
    s.appendPoint(Point3d(50, 50, 0));
    s.appendArc(arc, 2, false);
    ASSERT_EQ(s.count(), 3);
    EXPECT_TRUE(s.knots[0]->point == Point3d(50, 50, 0));
    EXPECT_EQ(s.knots[0]->type, KnotType::BezierCorner);
    EXPECT_TRUE(s.knots[0]->flags.test(256 | 8));
    EXPECT_TRUE(s.knots[1]->flags.value() == 8);
}
#endif

// No piece gives no arc and no change in either state (the older state used
// to divide by the count and recurse).
TEST(SplineArc, ZeroOrNegativePiecesAppendNothing) {
    const Arc arc(Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(-1, 0, 0));
    for (int pieces : {0, -1, -4}) {
        SCOPED_TRACE(pieces);
        Spline s;
        s.appendPoint(Point3d(7, 7, 0));
        s.appendArc(arc, pieces, false);
        EXPECT_EQ(s.count(), 1);
        EXPECT_TRUE(s.knotPoint(0) == Point3d(7, 7, 0));
    }
    Spline kept;
    kept.appendPoint(Point3d(7, 7, 0));
    kept.appendArc(arc, 0, true);
    EXPECT_EQ(kept.count(), 1);
}

TEST(SplineArc, SplineFromArcHasArcKnotsAndPlainAttributes) {
    const Arc arc(Point3d(100, 0, 0), Point3d(0, 100, 0), Point3d(-100, 0, 0));
    const Spline s(arc);
    EXPECT_EQ(s.name, QStringLiteral("Spline_Arc"));
    EXPECT_EQ(s.thickness, 1.0);
    EXPECT_EQ(s.flags.value(), 0);
    EXPECT_FALSE(s.closed);
    EXPECT_EQ(s.m_id, -1);
    EXPECT_EQ(s.count(), 2);
    EXPECT_TRUE(s.isLengthValid());
    EXPECT_NEAR(expectCircularPieces(s, {Point3d(0, 0, 0), 100.0}), kPi, 1e-9);
}

// The arc the WQArc shape builds: keep a frame on the spline, copy its knots
// through that frame; the arc must not move the frame.
TEST(SplineArc, AppendingAnArcLeavesTheFrame) {
    Transform m;
    m.translate(Point3d(5, 6, 7));
    Spline s;
    s.assignTransform(m);
    s.appendArc(Arc(Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(-1, 0, 0)), 4, false);
    EXPECT_TRUE(s.transform().Row3 == Point3d(5, 6, 7));
    EXPECT_EQ(s.count(), 5);
}

// ---- fitting arcs ---------------------------------------------------------------

TEST(SplineArc, FitArcsTurnsRoundPolygonIntoCircle) {
    Spline s;
    const Circle c{Point3d(20, 30, 0), 10.0};
    for (int i = 0; i < 24; ++i) s.appendPoint(onCircle(c, 2 * kPi * i / 24 + 0.1));
    s.setClosed(true);
    s.updateLength();
    Point3d lo = s.firstPoint(), hi = s.firstPoint();
    s.bounds(lo, hi);
    const Point3d boxCentre = (lo + hi) / 2.0;
    ASSERT_TRUE(s.fitArcs(3, 0.05, false, false, true, false, 0, false, 0));
    ASSERT_EQ(s.count(), 4);
    EXPECT_TRUE(s.closed);
    const Circle fitted{boxCentre, c.radius};
    double radius = (s.knotPoint(0) - boxCentre).length();
    EXPECT_NEAR(radius, 10.0, 0.05);
    EXPECT_LT(maxRadialError(s, {boxCentre, radius}), 3e-4 * radius);
    (void)fitted;
}

// A half disc: one arc covers every knot, but the straight closing side is
// no part of it, so the spline must not turn into a full circle.
TEST(SplineArc, FitArcsKeepsTheStraightSideOfAHalfDisc) {
    Spline s;
    const Circle c{Point3d(0, 0, 0), 10.0};
    for (int i = 0; i <= 12; ++i) s.appendPoint(onCircle(c, kPi * i / 12));
    s.setClosed(true);
    s.updateLength();
    s.fitArcs(3, 0.05, false, false, true, false, 0, false, 0);
    s.updateLength();
    double lowest = 1e300;
    for (int q = 0; q <= 400; ++q) lowest = std::min(lowest, s.pointAt(q / 400.0).y);
    EXPECT_GT(lowest, -0.5);  // nothing below the diameter
    EXPECT_NEAR(s.length, kPi * 10.0 + 20.0, 0.2);
}

TEST(SplineArc, FitArcsNeedsThreeKnots) {
    Spline s;
    s.appendPoint(Point3d(0, 0, 0));
    s.appendPoint(Point3d(10, 0, 0));
    s.updateLength();
    EXPECT_FALSE(s.fitArcs(2, 0.01, false, true, false, false, 0, false, 0));
    EXPECT_EQ(s.count(), 2);
}

// An open polyline of a straight lead-in, a half circle and a straight
// lead-out: the round part becomes one arc, the straight parts stay.
TEST(SplineArc, FitArcsReplacesRoundRunOfOpenSpline) {
    Spline s;
    s.appendPoint(Point3d(-20, 0, 0));
    const Circle c{Point3d(0, 10, 0), 10.0};
    for (int i = 0; i <= 12; ++i) s.appendPoint(onCircle(c, -kPi / 2 + kPi * i / 12));
    s.appendPoint(Point3d(-20, 20, 0));
    s.updateLength();
    ASSERT_TRUE(s.fitArcs(2, 0.02, false, false, true, false, 0, false, 0));
    EXPECT_TRUE(s.firstPoint() == Point3d(-20, 0, 0));
    EXPECT_TRUE(s.lastPoint() == Point3d(-20, 20, 0));
    EXPECT_LT(s.count(), 14);
    // The middle of the curve is on the circle.
    s.updateLength();
    Point3d far(1e9, 0, 0);
    double best = 1e300;
    for (int q = 0; q <= 400; ++q) {
        const Point3d p = s.pointAt(q / 400.0);
        if (p.x > 0.5) best = std::min(best, std::fabs((p - c.centre).length() - c.radius));
        (void)far;
    }
    EXPECT_LT(best, 3e-3);
}

// ---- fillets ----------------------------------------------------------------------

TEST(SplineArc, FilletBetweenPerpendicularLegs) {
    const double cc = 4.0, d = 9.0;
    Spline s;
    s.appendPoint(Point3d(-10, 0, 0));
    s.appendPoint(Point3d(0, 0, 0), 8);
    s.appendPoint(Point3d(cc, d, 0));
    s.appendPoint(Point3d(cc, d + 10, 0));
    // Leave knot 1 heading +X and arrive at knot 2 heading +Y.
    s.knots[1]->outVec = Point3d(1, 0, 0);
    s.knots[2]->inVec = Point3d(cc, d - 1, 0);
    s.knots[2]->outVec = Point3d(cc, d + 1, 0);
    s.updateLength();
    const int n = s.filletSegments(8);
    ASSERT_EQ(n, 6);
    EXPECT_FALSE(s.knots[1]->flags.test(8));
    EXPECT_TRUE(s.knotPoint(3).isEqual(Point3d(cc, cc, 0), 1e-9));
    EXPECT_TRUE(s.knots[4]->inVec == s.knotPoint(4));
    const Point3d mid(cc / std::sqrt(2.0), cc - cc / std::sqrt(2.0), 0);
    EXPECT_TRUE(s.knotPoint(2).isEqual(mid, 1e-9));
    const double h = kHandle * cc * kPi / 4;
    EXPECT_NEAR((s.knots[1]->outVec - s.knotPoint(1)).length(), h, 1e-9);
    EXPECT_NEAR((s.knots[3]->inVec - s.knotPoint(3)).length(), h, 1e-9);
    Spline arcPart = s.subSpline(1, 3, true);
    EXPECT_NEAR(expectCircularPieces(arcPart, {Point3d(0, cc, 0), cc}), kPi / 2, 1e-9);
}
