// Spline conversions (one spline per segment, polyline of the flattened
// curve) and the stock rectangle and circle.  The circle is checked against
// the circle itself by dense samples of the cubics.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "spline/BezierSegment.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"

namespace {

using wqtest::kPi;

// Each point becomes a Corner knot whose point and both handles coincide, so every segment between
// knots is straight. Passing -1 keeps the given order, which the closing-segment check in
// SegmentShapes relies on. closed is set before updateLength so the stored length is computed with
// the final closedness.
void addCorners(Spline& s, const std::vector<Point3d>& pts, bool closed) {
    for (const Point3d& p : pts) s.insertKnot(new Knot(p, p, p, KnotType::Corner), -1);
    s.closed = closed;
    s.updateLength();
}

// Cubic Bézier in Bernstein form. t = 0 gives P0 and t = 1 gives P3. At t = 0.5 the weights are
// 1/8, 3/8, 3/8 and 1/8.
Point3d cubicAt(const BezierSegment& b, double t) {
    const double u = 1 - t;
    return b.P0 * (u * u * u) + b.P1 * (3 * t * u * u) + b.P2 * (3 * t * t * u) + b.P3 * (t * t * t);
}

}  // namespace

// Worked lengths: the 4 x 2 rectangle has a perimeter of 12. For the corners (1,2,3) and (4,6,5),
// z follows x, so both x-sides rise by 2 over 3 (hypot(3,2) each) and both y-sides are flat with
// length 4. Reversed corners give a 3 x 4 rectangle of perimeter 14 that starts at a.
TEST(SplineStockShapes, RectanglesAsTable) {
    struct Case {
        const char* what;
        bool byCorners;
        double w, h;
        Point3d a, b;
        std::vector<Point3d> expected;
        double length;
    };
    const std::vector<Case> cases = {
        {"centred 4 x 2", false, 4, 2, {}, {}, {{-2, -1, 0}, {2, -1, 0}, {2, 1, 0}, {-2, 1, 0}}, 12},
        {"centred 1 x 3", false, 1, 3, {}, {}, {{-0.5, -1.5, 0}, {0.5, -1.5, 0}, {0.5, 1.5, 0}, {-0.5, 1.5, 0}}, 8},
        {"corners with heights", true, 0, 0, {1, 2, 3}, {4, 6, 5},
         {{1, 2, 3}, {4, 2, 5}, {4, 6, 5}, {1, 6, 3}}, 2 * std::hypot(3.0, 2.0) + 8},
        {"corners reversed", true, 0, 0, {4, 6, 0}, {1, 2, 0}, {{4, 6, 0}, {1, 6, 0}, {1, 2, 0}, {4, 2, 0}}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name "old" is expected to be replaced by "Rectangle".
        Spline s(QStringLiteral("old"));
        s.appendPoint(Point3d(9, 9, 9), 0);  // reset drops what was there
        // Both overloads return the length, which is checked against the stored s.length as well.
        const double len = c.byCorners ? s.makeRectangle(c.a, c.b) : s.makeRectangle(c.w, c.h);
        EXPECT_EQ(s.name, QStringLiteral("Rectangle"));
        EXPECT_TRUE(s.closed);
        EXPECT_NEAR(len, c.length, 1e-12);
        EXPECT_NEAR(s.length, c.length, 1e-12);
        ASSERT_EQ(s.count(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(s.knotPoint(i).isEqual(c.expected[i], 1e-12)) << i;
            // The stock rectangle is expected to leave every knot's flags cleared.
            EXPECT_EQ(s.knot(i)->flags.value(), 0);
        }
    }
}

TEST(SplineStockShapes, CircleLiesOnTheCircle) {
    for (double r : {1.0, 0.25, 40.0}) {
        SCOPED_TRACE(r);
        Spline s;
        const double len = s.makeCircle(r);
        EXPECT_TRUE(s.closed);
        ASSERT_EQ(s.count(), 4);
        // Knots run counterclockwise from the bottom (0, -r). The tolerance scales with r so one
        // check serves radii 0.25 and 40.
        const Point3d expected[4] = {{0, -r, 0}, {r, 0, 0}, {0, r, 0}, {-r, 0, 0}};
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.knotPoint(i).isEqual(expected[i], 1e-9 * r)) << i;
        // Every segment, the closing one included, is a quarter of the
        // circle around the origin, within the error of the handle factor.
        double worst = 0.0, sampled = 0.0;
        for (int i = 0; i < 4; ++i) {
            // For i = 3 this asks for segment 3 -> 0, the closing segment.
            const BezierSegment b = s.segment(i, (i + 1) % 4, true);
            Point3d prev = b.P0;
            // There are 257 samples and 256 chords per segment. The chord sum approximates the arc
            // length from below.
            for (int q = 0; q <= 256; ++q) {
                const Point3d p = cubicAt(b, q / 256.0);
                worst = std::max(worst, std::fabs(p.length() - r));
                sampled += (p - prev).length();
                prev = p;
            }
        }
        // Both bounds are relative to r, so the same check holds for the small and the large
        // circle.
        EXPECT_LT(worst, 1e-3 * r);
        EXPECT_NEAR(sampled, 2 * kPi * r, 1e-3 * r);
        // Exact equality: the returned value must be the stored length, and lengthValid must be
        // set.
        EXPECT_EQ(len, s.length);
        EXPECT_TRUE(s.lengthValid);
        if (r == 1.0) {
            // For the unit circle the spline's own length may differ from 2π by up to 3e-3, a
            // looser bound than the sampled one.
            EXPECT_NEAR(len, 2 * kPi, 3e-3);
        }
    }
}

// At radius 0.0005 no knots are expected, yet the spline is still marked closed.
TEST(SplineStockShapes, CircleTooSmallHasNoKnots) {
    Spline s;
    s.makeCircle(0.0005);
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(s.closed);
}

// Pieces: an open run of three knots gives 2 segments and a closed one gives 3, the extra being
// the closing segment. With the knots (1,0,0) repeated, the zero-length segment is dropped, so 3 -
// 1 = 2. One knot or none gives nothing.
TEST(SplineConvert, SegmentShapes) {
    struct Case {
        const char* what;
        std::vector<Point3d> pts;
        bool closed;
        int pieces;
    };
    const std::vector<Case> cases = {
        {"open three knots", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false, 2},
        {"closed three knots", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true, 3},
        {"coinciding knots make no piece", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false, 2},
        {"one knot", {{0, 0, 0}}, false, 0},
        {"no knots", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shape owner;
        // The owner's frame scales x and y by 2 and shifts by (5,0,0). Rows 0 and 3 are expected
        // to carry over to the result shape.
        owner.assignTransform(Transform(Point3d(2, 0, 0), Point3d(0, 2, 0), Point3d(0, 0, 1), Point3d(5, 0, 0)));
        auto* s = new Spline(QStringLiteral("road"));
        addCorners(*s, c.pts, c.closed);
        // Flags 8 | 2 = 10. Each piece is expected to keep only bit 2.
        s->flags.assign(8 | 2);
        // Each piece must keep the spline's own translation (0,0,7) rather than the owner's.
        s->assignTransform(Transform(Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 1), Point3d(0, 0, 7)));
        owner.append(s);
        s->setShape(&owner);
        // The unique_ptr owns the returned shape, and each piece must point back to it through
        // shape().
        std::unique_ptr<Shape> segs(s->toSegmentShape());
        ASSERT_TRUE(segs);
        EXPECT_EQ(segs->size(), c.pieces);
        EXPECT_EQ(segs->transform().Row3, owner.transform().Row3);
        EXPECT_EQ(segs->transform().Row0, owner.transform().Row0);
        for (int k = 0; k < segs->size(); ++k) {
            const Spline* p = segs->at(k);
            ASSERT_EQ(p->count(), 2);
            EXPECT_FALSE(p->closed);
            EXPECT_EQ(p->name, QStringLiteral("road"));
            EXPECT_EQ(p->flags.value(), 2);
            EXPECT_EQ(p->shape(), segs.get());
            EXPECT_EQ(p->transform().Row3, Point3d(0, 0, 7));
            // The outer handles of each piece are collapsed onto their knots.
            EXPECT_EQ(p->knot(0)->inVec, p->knot(0)->point);
            EXPECT_EQ(p->knot(1)->outVec, p->knot(1)->point);
            // A positive length for every piece agrees with coinciding knots producing no piece.
            EXPECT_GT(p->length, 0.0);
        }
        if (c.closed) {
            // The closing segment comes last and runs from the last knot to the first.
            EXPECT_EQ(segs->last()->firstPoint(), c.pts.back());
            EXPECT_EQ(segs->last()->lastPoint(), c.pts.front());
        }
    }
}

// The result gets the suffix "segm" and the shape's flags. Its translation is expected to be zero
// despite the shape's (3,3,3).
TEST(SplineConvert, SegmentedShapeIsNamedAndMerged) {
    Shape shape;
    shape.name = QStringLiteral("Taxiway");
    shape.flags.assign(0x40);
    shape.assignTransform(Transform(Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 1), Point3d(3, 3, 3)));
    auto* a = new Spline;
    addCorners(*a, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false);
    auto* b = new Spline;
    addCorners(*b, {{0, 1, 0}, {1, 1, 0}, {1, 2, 0}}, true);
    shape.addSpline(a);
    shape.addSpline(b);
    std::unique_ptr<Shape> segs(shape.segmented());
    EXPECT_EQ(segs->name, QStringLiteral("Taxiwaysegm"));
    EXPECT_EQ(segs->flags.value(), 0x40);
    EXPECT_EQ(segs->transform().Row3, Point3d());
    // 2 pieces from the open spline a plus 3 from the closed b. Piece 1 ends at a's last knot, and
    // piece 4, b's closing segment, ends at b's first knot.
    ASSERT_EQ(segs->size(), 5);
    for (const Spline* p : *segs) EXPECT_EQ(p->shape(), segs.get());
    EXPECT_EQ(segs->at(1)->lastPoint(), Point3d(2, 0, 0));
    EXPECT_EQ(segs->at(4)->lastPoint(), Point3d(0, 1, 0));
}

TEST(SplineConvert, PolylineSpline) {
    Spline arc;
    arc.appendArc(kPi / 2, 10.0, 1, true);
    arc.name = QStringLiteral("curve");
    arc.flags.assign(0x20);
    arc.assignTransform(Transform(Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 1), Point3d(0, 0, 5)));

    std::unique_ptr<Spline> local(arc.toPolylineSpline(false));
    ASSERT_TRUE(local);
    // 90 degrees in steps of at most 5 degrees: at least 18 chords, corner knots on the curve.
    EXPECT_GE(local->count(), 19);
    EXPECT_EQ(local->name, QStringLiteral("curve"));
    EXPECT_EQ(local->flags.value(), 0x20);
    EXPECT_EQ(local->transform().Row3, Point3d(0, 0, 5));
    EXPECT_EQ(local->shape(), nullptr);
    for (const Knot* k : local->knots) {
        EXPECT_EQ(k->type, KnotType::Corner);
        // Flattened knots must lie on the circle of radius 10 around (0,10,0) within 0.01 and stay
        // in the plane z = 0.
        EXPECT_NEAR((k->point - Point3d(0, 10, 0)).length(), 10.0, 0.01);
        EXPECT_EQ(k->point.z, 0.0);
    }
    EXPECT_EQ(local->firstPoint(), arc.firstPoint());
    // The first point must match exactly, the last only within 1e-9.
    EXPECT_TRUE(local->lastPoint().isEqual(arc.lastPoint(), 1e-9));

    // In world mode each knot is shifted by the frame translation (0,0,5), and the result carries
    // a frame with zero translation and an x row of (1,0,0).
    std::unique_ptr<Spline> world(arc.toPolylineSpline(true));
    ASSERT_TRUE(world);
    ASSERT_EQ(world->count(), local->count());
    for (int i = 0; i < world->count(); ++i)
        EXPECT_TRUE(world->knotPoint(i).isEqual(local->knotPoint(i) + Point3d(0, 0, 5), 1e-12)) << i;
    EXPECT_EQ(world->transform().Row3, Point3d());
    EXPECT_EQ(world->transform().Row0, Point3d(1, 0, 0));

    Spline one;
    one.appendPoint(Point3d(1, 1, 1), 0);
    one.updateLength();
    // A lone knot gives no polyline.
    EXPECT_EQ(one.toPolylineSpline(false), nullptr);
    Spline stale;
    addCorners(stale, {{0, 0, 0}, {1, 0, 0}}, false);
    stale.lengthValid = false;
    // A spline whose lengthValid is false also gives none.
    EXPECT_EQ(stale.toPolylineSpline(false), nullptr);
}

TEST(SplineConvert, PolylineShapeSkipsSplinesWithoutLength) {
    Shape shape;
    shape.name = QStringLiteral("Lines");
    shape.flags.assign(0x100);
    auto* good = new Spline;
    // A half turn in steps of at most 5 degrees needs at least 36 chords, hence the 37 knots
    // checked below.
    good->appendArc(kPi, 3.0, 2, true);
    auto* stale = new Spline;
    addCorners(*stale, {{0, 0, 0}, {1, 0, 0}}, false);
    stale->lengthValid = false;
    shape.addSpline(good);
    shape.addSpline(stale);
    std::unique_ptr<Shape> poly(shape.toPolylineShape(false));
    EXPECT_EQ(poly->name, QStringLiteral("Lines"));
    EXPECT_EQ(poly->flags.value(), 0x100);
    // The stale spline is skipped, so only the arc's polyline remains.
    ASSERT_EQ(poly->size(), 1);
    EXPECT_EQ(poly->at(0)->shape(), poly.get());
    EXPECT_GE(poly->at(0)->count(), 37);
}
