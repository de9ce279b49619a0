// Outlines, noding, trimming and extending of the splines of a Shape.  The
// outlines of straight splines are checked against OGR's buffers with flat
// caps (OGR's round buffer cut to the slab across the segment's ends).
#include <gtest/gtest.h>

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"
#include "tests/spline/OutlineReference.h"

namespace {

Spline* straight(const std::vector<Point3d>& pts, bool closed = false) {
    auto* s = new Spline;
    ogrref::makePolyline(*s, pts, closed);
    return s;
}

std::vector<Point3d> points(const Spline& s) {
    std::vector<Point3d> out;
    for (const Knot* k : s.knots) out.push_back(k->point);
    return out;
}

// Flat-capped band of half-width d around the segment a-b, by OGR.
ogrref::Geometry flatBuffer(const Point3d& a, const Point3d& b, double d) {
    OGRLineString l;
    l.addPoint(a.x, a.y);
    l.addPoint(b.x, b.y);
    ogrref::Geometry round(l.Buffer(d, 64));
    const Point3d u = (b - a).normalized();
    const Point3d n(-u.y, u.x, 0.0);
    const double far = 4.0 * d;
    OGRLinearRing ring;
    for (const Point3d& p : {a + n * far, b + n * far, b - n * far, a - n * far, a + n * far}) ring.addPoint(p.x, p.y);
    OGRPolygon slab;
    slab.addRing(&ring);
    return ogrref::Geometry(round->Intersection(&slab));
}

// Largest distance of the spline's samples from the geometry's boundary.
double offBoundary(const Spline& s, const OGRGeometry* g) {
    ogrref::Geometry boundary(g->Boundary());
    double worst = 0.0;
    for (const Point3d& p : ogrref::samplePoints(s, 16)) {
        OGRPoint q(p.x, p.y);
        worst = std::max(worst, q.Distance(boundary.get()));
    }
    return worst;
}

}  // namespace

TEST(ShapeOutline, JoinedSidesOfAStraightSplineMatchTheFlatBuffer) {
    struct Case {
        Point3d a, b;
        double width;
    };
    for (const Case& c : {Case{{0, 0, 0}, {10, 0, 0}, 2.0}, Case{{3, -2, 0}, {-4, 9, 0}, 0.5},
                          Case{{100, 100, 0}, {101, 140, 0}, 7.0}}) {
        Shape shape;
        shape.flags.assign(0x200);
        shape.addSpline(straight({c.a, c.b}));
        std::unique_ptr<Shape> r(shape.buildOutline(c.width, true, true, false, false, 0.001f));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), 1);
        EXPECT_EQ(r->flags.value(), 0x200);
        const Spline& o = *r->at(0);
        EXPECT_TRUE(o.closed);
        ASSERT_EQ(o.count(), 4);
        // The side at +w (left of travel) runs forward, the side at -w back.
        const Point3d u = (c.b - c.a).normalized();
        const Point3d n = Point3d(-u.y, u.x, 0.0) * (c.width / 2);
        const std::vector<Point3d> expected = {c.a + n, c.b + n, c.b - n, c.a - n};
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(o.knotPoint(i).isEqual(expected[i], 1e-9)) << i;
        ogrref::Geometry ref = flatBuffer(c.a, c.b, c.width / 2);
        ogrref::Geometry got = ogrref::polygon(o, 4);
        EXPECT_NEAR(ogrref::area(got.get()), ogrref::area(ref.get()), 1e-9 * ogrref::area(ref.get()));
        EXPECT_LT(ogrref::hausdorff(got.get(), ref.get(), c.width / 8), 1e-9 * (1 + c.width));
    }
}

TEST(ShapeOutline, OneSideJoinedToTheSplineItself) {
    Shape shape;
    shape.addSpline(straight({{0, 0, 0}, {10, 0, 0}}));
    std::unique_ptr<Shape> r(shape.buildOutline(2.0, false, true, false, false, 0.001f));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1);
    const Spline& o = *r->at(0);
    EXPECT_TRUE(o.closed);
    const std::vector<Point3d> expected = {{0, 2, 0}, {10, 2, 0}, {10, 0, 0}, {0, 0, 0}};
    ASSERT_EQ(o.count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(o.knotPoint(i).isEqual(expected[i], 1e-9)) << i;
    ogrref::Geometry ref = flatBuffer({0, 1, 0}, {10, 1, 0}, 1.0);
    ogrref::Geometry got = ogrref::polygon(o, 4);
    EXPECT_NEAR(ogrref::area(got.get()), ogrref::area(ref.get()), 1e-9);
}

TEST(ShapeOutline, UnjoinedEdgesPerSpline) {
    Shape shape;
    Spline* a = straight({{0, 0, 0}, {10, 0, 0}});
    Spline* ring = straight({{0, 5, 0}, {4, 5, 0}, {4, 9, 0}, {0, 9, 0}}, true);
    shape.addSpline(a);
    shape.addSpline(ring);
    std::unique_ptr<Shape> one(shape.buildOutline(1.0, false, false, false, false, 0.001f));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 4);  // per spline: the edge, then a copy of the spline
    EXPECT_EQ(points(*one->at(0)), (std::vector<Point3d>{{0, 1, 0}, {10, 1, 0}}));
    EXPECT_NEAR(ogrref::area(ogrref::polygon(*one->at(2), 1).get()), 4.0, 1e-9);  // inside the ring
    // An edge that would close up inside the ring is left out.
    std::unique_ptr<Shape> wide(shape.buildOutline(2.0, false, false, false, false, 0.001f));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), 2);
    EXPECT_EQ(points(*one->at(1)), points(*a));
    EXPECT_NE(one->at(1), a);
    EXPECT_EQ(points(*one->at(3)), points(*ring));
    std::unique_ptr<Shape> both(shape.buildOutline(2.0, true, false, false, false, 0.001f));
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 4);
    EXPECT_EQ(points(*both->at(0)), (std::vector<Point3d>{{0, 1, 0}, {10, 1, 0}}));
    EXPECT_EQ(points(*both->at(1)), (std::vector<Point3d>{{0, -1, 0}, {10, -1, 0}}));
    // The ring's edges are closed and lie 1 from it, one inside and one outside.
    ogrref::Geometry square = ogrref::polygon(*ring, 1);
    const double areas[2] = {ogrref::area(ogrref::polygon(*both->at(2), 1).get()),
                             ogrref::area(ogrref::polygon(*both->at(3), 1).get())};
    EXPECT_NEAR(std::min(areas[0], areas[1]), 4.0, 1e-9);
    EXPECT_NEAR(std::max(areas[0], areas[1]), 36.0, 1e-9);
}

TEST(ShapeOutline, SplinesWithoutLengthGiveNoEdge) {
    Shape none;
    none.addSpline(straight({{1, 1, 0}, {1, 1, 0}}));
    for (bool join : {false, true})
        for (bool both : {false, true}) EXPECT_EQ(none.buildOutline(2.0, both, join, false, false, 0.001f), nullptr);

    // Joined sides skip the spline whose offset failed and keep the others.
    Shape mixed;
    mixed.addSpline(straight({{1, 1, 0}, {1, 1, 0}}));
    mixed.addSpline(straight({{0, 0, 0}, {10, 0, 0}}));
    for (bool both : {false, true}) {
        std::unique_ptr<Shape> r(mixed.buildOutline(2.0, both, true, false, false, 0.001f));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), 1);
    }
}

TEST(ShapeOutline, MergedBandsOfCrossingSplinesFollowTheUnionOfBuffers) {
    Shape shape;
    shape.flags.assign(0x1000);
    const Point3d a0(-10, 0, 0), a1(10, 0, 0), b0(0, -10, 0), b1(0, 10, 0);
    shape.addSpline(straight({a0, a1}));
    shape.addSpline(straight({b0, b1}));
    std::unique_ptr<Shape> r(shape.buildOutline(2.0, true, false, true, false, 0.001f));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->flags.value(), 0x1000);
    ogrref::Geometry ba = flatBuffer(a0, a1, 1.0), bb = flatBuffer(b0, b1, 1.0);
    ogrref::Geometry u(ba->Union(bb.get()));
    // Four corner pieces, each an edge turning at an inner corner of the cross.
    ASSERT_EQ(r->size(), 4);
    double total = 0.0;
    for (Spline* s : *r) {
        EXPECT_LT(offBoundary(*s, u.get()), 1e-9);
        EXPECT_FALSE(s->closed);
        ASSERT_EQ(s->count(), 3);
        EXPECT_TRUE(s->knot(1)->flags.test(256));
        EXPECT_NEAR(std::fabs(s->knotPoint(1).x), 1.0, 1e-9);
        EXPECT_NEAR(std::fabs(s->knotPoint(1).y), 1.0, 1e-9);
        total += s->updateLength();
    }
    // The union's boundary without the four flat caps.
    ogrref::Geometry boundary(u->Boundary());
    double ref = 0.0;
    if (auto* curve = dynamic_cast<OGRCurve*>(boundary.get())) ref = curve->get_Length();
    if (auto* many = dynamic_cast<OGRGeometryCollection*>(boundary.get())) ref = many->get_Length();
    EXPECT_NEAR(total, ref - 4 * 2.0, 1e-9 * ref);

    // One side each: the centre lines are the halfway lines; pieces beyond
    // the other band's centre line go.
    std::unique_ptr<Shape> one(shape.buildOutline(2.0, false, false, true, false, 0.001f));
    ASSERT_TRUE(one);
    for (Spline* s : *one) EXPECT_FALSE(s->closed);
}

TEST(ShapeNoding, CrossingSplinesShareAKnot) {
    Shape shape;
    Spline* a = straight({{0, 0, 0}, {10, 10, 0}});
    // b's knots are given in a frame moved by (1, 0, 0): the shared point is
    // one place, written in each spline's own frame.
    Spline* b = straight({{-1, 10, 0}, {9, 0, 0}});
    b->assignTransform(Transform(Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 1), Point3d(1, 0, 0)));
    shape.addSpline(a);
    shape.addSpline(b);
    shape.intersectSplines(0.001f);
    ASSERT_EQ(a->count(), 3);
    ASSERT_EQ(b->count(), 3);
    EXPECT_TRUE(a->knotPoint(1).isEqual({5, 5, 0}, 1e-9));
    EXPECT_TRUE(b->knotPoint(1).isEqual({4, 5, 0}, 1e-9));
    EXPECT_TRUE(a->transform().map(a->knotPoint(1)).isEqual(b->transform().map(b->knotPoint(1)), 1e-9));

    // Without crossings nothing changes.
    Shape apart;
    Spline* c = straight({{0, 0, 0}, {1, 0, 0}});
    Spline* d = straight({{0, 1, 0}, {1, 1, 0}});
    apart.addSpline(c);
    apart.addSpline(d);
    apart.intersectSplines(0.001f);
    EXPECT_EQ(c->count(), 2);
    EXPECT_EQ(d->count(), 2);
}

TEST(ShapeTrim, OpenSplineCrossedOnce) {
    for (double t : {0.2, 0.8}) {
        Shape shape;
        Spline* s = straight({{0, 0, 0}, {10, 0, 0}});
        shape.addSpline(s);
        shape.addSpline(straight({{4, -1, 0}, {4, 1, 0}}));
        EXPECT_EQ(shape.splitAt(s, t), nullptr);
        if (t < 0.4)
            EXPECT_EQ(points(*s), (std::vector<Point3d>{{4, 0, 0}, {10, 0, 0}}));
        else
            EXPECT_EQ(points(*s), (std::vector<Point3d>{{0, 0, 0}, {4, 0, 0}}));
        EXPECT_TRUE(s->lengthValid);
    }
}

TEST(ShapeTrim, OpenSplineCrossedTwice) {
    struct Case {
        double t;
        std::vector<Point3d> kept;
        std::vector<Point3d> tail;
    };
    const std::vector<Case> cases = {
        {0.5, {{0, 0, 0}, {3, 0, 0}}, {{7, 0, 0}, {10, 0, 0}}},
        {0.2, {{3, 0, 0}, {10, 0, 0}}, {}},
        {0.8, {{0, 0, 0}, {7, 0, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        Shape shape;
        Spline* s = straight({{0, 0, 0}, {10, 0, 0}});
        s->name = QStringLiteral("cut");
        shape.addSpline(s);
        shape.addSpline(straight({{3, -1, 0}, {3, 1, 0}}));
        shape.addSpline(straight({{7, -1, 0}, {7, 1, 0}}));
        Spline* tail = shape.splitAt(s, c.t);
        std::vector<Point3d> kept = points(*s);
        ASSERT_GE(kept.size(), 2u);
        EXPECT_TRUE(kept.front().isEqual(c.kept.front(), 1e-9));
        EXPECT_TRUE(kept.back().isEqual(c.kept.back(), 1e-9));
        if (c.tail.empty()) {
            EXPECT_EQ(tail, nullptr);
            EXPECT_EQ(shape.size(), 3);
        } else {
            ASSERT_NE(tail, nullptr);
            EXPECT_EQ(shape.size(), 4);
            EXPECT_EQ(shape.last(), tail);
            EXPECT_EQ(tail->shape(), &shape);
            EXPECT_EQ(tail->name, QStringLiteral("cut"));
            EXPECT_TRUE(tail->firstPoint().isEqual(c.tail.front(), 1e-9));
            EXPECT_TRUE(tail->lastPoint().isEqual(c.tail.back(), 1e-9));
            EXPECT_NEAR(tail->length, 3.0, 1e-9);
        }
    }
}

TEST(ShapeTrim, ClosedSplines) {
    // A square crossed by two lines: t between them removes that side's piece.
    {
        Shape shape;
        Spline* sq = straight({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, true);
        shape.addSpline(sq);
        shape.addSpline(straight({{3, -1, 0}, {3, 1, 0}}));
        shape.addSpline(straight({{7, -1, 0}, {7, 1, 0}}));
        EXPECT_EQ(shape.splitAt(sq, 0.125), nullptr);  // (5, 0)
        EXPECT_FALSE(sq->closed);
        EXPECT_TRUE(sq->firstPoint().isEqual({7, 0, 0}, 1e-9));
        EXPECT_TRUE(sq->lastPoint().isEqual({3, 0, 0}, 1e-9));
        EXPECT_NEAR(sq->updateLength(), 36.0, 1e-9);
    }
    // Crossed once: opened at t, the piece from t on to the crossing goes;
    // the crossing, now an end, cuts nothing more (no one-knot spline).
    for (double x : {3.0, 7.0}) {
        SCOPED_TRACE(x);
        Shape shape;
        Spline* sq = straight({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, true);
        shape.addSpline(sq);
        shape.addSpline(straight({{x, -1, 0}, {x, 1, 0}}));
        EXPECT_EQ(shape.splitAt(sq, 0.125), nullptr);
        EXPECT_FALSE(sq->closed);
        ASSERT_GE(sq->count(), 2);
        EXPECT_TRUE(sq->firstPoint().isEqual({x, 0, 0}, 1e-9));
        EXPECT_TRUE(sq->lastPoint().isEqual({5, 0, 0}, 1e-9));
        EXPECT_NEAR(sq->updateLength(), x == 3.0 ? 2.0 : 38.0, 1e-9);
    }
    // Crossing nothing: null and no change.
    {
        Shape shape;
        Spline* s = straight({{0, 0, 0}, {10, 0, 0}});
        shape.addSpline(s);
        shape.addSpline(straight({{0, 5, 0}, {10, 5, 0}}));
        EXPECT_EQ(shape.splitAt(s, 0.5), nullptr);
        EXPECT_EQ(points(*s), (std::vector<Point3d>{{0, 0, 0}, {10, 0, 0}}));
        EXPECT_EQ(shape.splitAt(nullptr, 0.5), nullptr);
    }
}

TEST(ShapeExtend, EndsReachTheNearestSplineAhead) {
    Shape shape;
    Spline* s = straight({{0, 0, 0}, {5, 0, 0}});
    Spline* wall = straight({{8, -5, 2}, {8, 5, 2}});
    Spline* farWall = straight({{12, -5, 0}, {12, 5, 0}});
    Spline* behind = straight({{-3, -5, 0}, {-3, 5, 0}});
    for (Spline* x : {s, wall, farWall, behind}) shape.addSpline(x);
    EXPECT_TRUE(shape.extendEnd(s, 1.0));
    ASSERT_EQ(s->count(), 3);
    // Exactly onto the wall, at the wall's height.
    EXPECT_TRUE(s->lastPoint().isEqual({8, 0, 2}, 1e-9));
    // The first end heads to -x, where the spline behind it lies.
    EXPECT_TRUE(shape.extendEnd(s, 0.0));
    EXPECT_TRUE(s->firstPoint().isEqual({-3, 0, 0}, 1e-9));

    Shape lone;
    Spline* t = straight({{0, 0, 0}, {5, 0, 0}});
    Spline* back = straight({{-3, -5, 0}, {-3, 5, 0}});
    lone.addSpline(t);
    lone.addSpline(back);
    EXPECT_FALSE(lone.extendEnd(t, 1.0));  // only behind the end
    EXPECT_EQ(t->count(), 2);
    Spline* ring = straight({{20, 0, 0}, {21, 0, 0}, {21, 1, 0}}, true);
    lone.addSpline(ring);
    EXPECT_FALSE(lone.extendEnd(ring, 1.0));
}


// ---- merged outlines against GEOS ---------------------------------------------

using outlineref::checkMerged;
using outlineref::MergeCheck;
using outlineref::network;

// The shapes: one open road joined and merged is its band's outline,
// and so are a cross, a T and an L, at the origin and at map coordinates.
TEST(ShapeOutline, MergedJoinedOutlinesOfSmallNetworks)
{
    struct Case {
        const char* what;
        std::vector<std::vector<Point3d>> roads;
        int pieces;
    };
    const std::vector<Case> cases = {
        {"one road", {{{0, 0, 0}, {100, 0, 0}}}, 1},
        {"cross", {{{0, 0, 0}, {100, 0, 0}}, {{50, -50, 0}, {50, 50, 0}}}, 1},
        {"T", {{{0, 0, 0}, {100, 0, 0}}, {{50, 0, 0}, {50, 60, 0}}}, 1},
        {"L", {{{0, 0, 0}, {100, 0, 0}}, {{100, 0, 0}, {100, 60, 0}}}, 1},
        {"straight on", {{{0, 0, 0}, {100, 0, 0}}, {{100, 0, 0}, {160, 0, 0}}}, 1},
        {"the same road twice", {{{0, 0, 0}, {100, 0, 0}}, {{0, 0, 0}, {100, 0, 0}}}, 1},
    };
    for (const Point3d at : {Point3d(0, 0, 0), Point3d(512938.678, 5235014.891, 0)}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (at.x ? " at map coordinates" : ""));
            std::vector<Spline*> roads;
            for (const auto& pts : k.roads) {
                std::vector<Point3d> moved;
                for (const Point3d& p : pts)
                    moved.push_back(p + at);
                roads.push_back(straight(moved));
            }
            const MergeCheck c = checkMerged(roads, 10.0, true, true, at);
            EXPECT_EQ(c.pieces, k.pieces) << c;
            EXPECT_LT(c.offBoundary, 1e-6) << c;
            EXPECT_LT(c.missed, 1e-6) << c;
            for (Spline* s : roads)
                delete s;
        }
    }
    // The one road's outline is its band's closed rectangle, as unmerged.
    Shape one;
    one.addSpline(straight({{0, 0, 0}, {100, 0, 0}}));
    std::unique_ptr<Shape> r(one.buildOutline(10, true, true, true, false, 0.01f));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1);
    EXPECT_TRUE(r->at(0)->closed);
    EXPECT_EQ(points(*r->at(0)), (std::vector<Point3d>{{0, 5, 0}, {100, 5, 0}, {100, -5, 0}, {0, -5, 0}}));
}

// Pieces partly inside another band are cut where they enter it, whether or
// not they cross its centre line, and only what lies on the union's outline
// stays: the three roads, where a piece ran 2.17 deep into a band.
TEST(ShapeOutline, MergedPiecesAreCutWhereTheyEnterABand)
{
    const std::vector<Spline*> roads = {straight({{0, 0, 0}, {100, 0, 0}}), straight({{20, -50, 0}, {80, 50, 0}}),
                                        straight({{0, 30, 0}, {100, -30, 0}})};
    for (bool join : {false, true}) {
        SCOPED_TRACE(join);
        const MergeCheck c = checkMerged(roads, 6.0, true, join);
        EXPECT_LT(c.offBoundary, 1e-6) << c;
        EXPECT_LT(c.missed, 1e-6) << c;
    }
    for (Spline* s : roads)
        delete s;
}

// Ring roads have bands without caps, bounded by two closed edges: a road
// across a round ring and one ending inside a square ring are cut where they
// enter its band, and the rings where the roads enter theirs.
TEST(ShapeOutline, MergedOutlinesWithRingRoads)
{
    for (const Point3d at : {Point3d(0, 0, 0), Point3d(512938.678, 5235014.891, 0)}) {
        auto* round = new Spline;
        ogrref::makeCircle(*round, at + Point3d(50, 0, 0), 30.0, 8, 0.3);
        const std::vector<Spline*> roads = {
            round, straight({at + Point3d(0, -10, 0), at + Point3d(110, 15, 0)}),
            straight({at + Point3d(120, -20, 0), at + Point3d(180, -20, 0), at + Point3d(180, 40, 0),
                      at + Point3d(120, 40, 0)},
                     true),
            straight({at + Point3d(150, 10, 0), at + Point3d(250, 10, 0)})};
        for (bool join : {true, false}) {
            SCOPED_TRACE(testing::Message() << (at.x ? "map" : "origin") << (join ? " joined" : ""));
            const MergeCheck c = checkMerged(roads, 6.0, true, join, at);
            EXPECT_LT(c.offBoundary, 0.02 * 6.0) << c;
            EXPECT_LT(c.missed, 0.02 * 6.0) << c;
        }
        for (Spline* s : roads)
            delete s;
    }
}

// Random networks of straight and curved roads, at the origin and at map
// coordinates, both sides or one, joined or not: every piece lies on the
// outline of GEOS's union of the flat-capped bands, and every stretch of that
// outline (but the caps, where the sides are not joined) has a piece on it,
// within the accuracy of the offsets (one cubic a segment).
TEST(ShapeOutline, MergedOutlinesOfRandomNetworksMatchGeos)
{
    double worstOff = 0.0, worstMissed = 0.0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        for (const Point3d at : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
            const std::vector<Spline*> roads = network(seed, 4 + seed % 5, at);
            const double width = 3.0 + seed % 4;
            for (bool both : {true, false}) {
                for (bool join : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "seed " << seed << (at.x ? " map" : " origin")
                                                    << (both ? " both sides" : " one side")
                                                    << (join ? " joined" : ""));
                    const MergeCheck c = checkMerged(roads, width, both, join, at);
                    EXPECT_LT(c.offBoundary, 0.02 * width) << c;
                    EXPECT_LT(c.missed, 0.02 * width) << c;
                    worstOff = std::max(worstOff, c.offBoundary);
                    worstMissed = std::max(worstMissed, c.missed);
                }
            }
            for (Spline* s : roads)
                delete s;
        }
    }
    RecordProperty("worst_off_outline", std::to_string(worstOff));
    RecordProperty("worst_missed", std::to_string(worstMissed));
}
