// Spline measuring and evaluation.  Lengths and points of curved splines are
// checked against QPainterPath, an independent implementation of the same
// cubic curves (arc length and arc-length parameter).
#include <gtest/gtest.h>

#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "spline/Arc.h"
#include "spline/BezierSegment.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"
#include "tests/spline/OgrReference.h"

namespace {

Spline polyline(std::initializer_list<Point3d> pts, bool closed = false) {
    Spline s;
    for (const Point3d& p : pts) s.appendPoint(p);
    s.closed = closed;
    s.updateLength();
    return s;
}

// A flat, wavy spline of n smooth knots, about `scale` units per segment.
Spline wavy(int n, double scale, unsigned seed, bool closed = false) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.35, 0.35);
    Spline s;
    for (int i = 0; i < n; ++i) {
        const double x = i * scale, y = scale * (std::sin(i * 0.9) + jitter(rng));
        const Point3d p(x, y, 0);
        const Point3d d(scale * (0.3 + jitter(rng) * 0.3), scale * jitter(rng), 0);
        s.knots.append(new Knot(p, p - d, p + d, KnotType::Smooth));
    }
    if (closed) {
        // Close back over a wide loop below the curve.
        s.closed = true;
    }
    s.updateLength();
    return s;
}

QPainterPath painterPath(const Spline& s) {
    QPainterPath path;
    const int n = s.count();
    path.moveTo(s.knotPoint(0).x, s.knotPoint(0).y);
    const int segments = s.closed ? n : n - 1;
    for (int i = 0; i < segments; ++i) {
        const Knot* a = s.knots[i];
        const Knot* b = s.knots[(i + 1) % n];
        path.cubicTo(a->outVec.x, a->outVec.y, b->inVec.x, b->inVec.y, b->point.x, b->point.y);
    }
    return path;
}

}  // namespace

TEST(SplineMeasure, StraightSplineBasics) {
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}});
    EXPECT_DOUBLE_EQ(s.updateLength(), 10.0);
    EXPECT_EQ(s.knots[0]->param, 0.0);
    EXPECT_EQ(s.knots[1]->param, 1.0);
    EXPECT_DOUBLE_EQ(s.lengthAt(0.25), 2.5);
    EXPECT_DOUBLE_EQ(s.lengthAt(1.7), 10.0);
    EXPECT_DOUBLE_EQ(s.paramAt(2.5), 0.25);
    EXPECT_DOUBLE_EQ(s.paramAt(15), 1.5);
    EXPECT_TRUE(s.pointAt(0.25).isEqual(Point3d(2.5, 0, 0), 1e-12));
    EXPECT_TRUE(s.pointAtLength(7.5).isEqual(Point3d(7.5, 0, 0), 1e-12));
    Polyline flat;
    s.flatten(flat, 0.1);
    EXPECT_EQ(flat.size(), 2);
}

TEST(SplineMeasure, TinySplineKeepsLengthInvalid) {
    Spline s = polyline({{0, 0, 0}, {0.0003, 0, 0}, {0.0006, 0, 0}});
    EXPECT_NEAR(s.updateLength(), 0.0006, 1e-15);
    EXPECT_FALSE(s.isLengthValid());
}

TEST(SplineMeasure, SegmentAtEnds) {
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    int i = 0, j = 0;
    EXPECT_EQ(s.segmentAt(1.0, i, j), 1.0);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, 3);
    EXPECT_EQ(s.segmentAt(0.0, i, j), 0.0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(j, 1);
    s.closed = true;
    s.updateLength();
    EXPECT_EQ(s.segmentAt(1.0, i, j), 1.0);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(j, 0);
    EXPECT_EQ(s.segmentAt(0.0, i, j), 0.0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(j, 1);
}

// Evaluations on a spline with no segment report failure instead of reading
// outside the knot list.
TEST(SplineMeasure, NoSegmentReportsFailure) {
    Spline empty;
    Spline single = polyline({{1, 2, 3}});
    for (Spline* s : {&empty, &single}) {
        int i = 7, j = 7;
        EXPECT_LT(s->segmentAt(0.5, i, j), 0.0);
        EXPECT_EQ(i, -1);
        EXPECT_EQ(s->locateSegment(0.5, i, j), -1);
        Transform f;
        EXPECT_FALSE(s->frameAt(0.5, f));
        EXPECT_EQ(s->closestPoint(Point3d(0, 0, 0)), -1.0);
        EXPECT_EQ(s->knotAfter(0.5), nullptr);
        EXPECT_EQ(s->knotBefore(0.5), nullptr);
        s->pointAt(0.5);
        s->knotAt(0.5);
        s->outHandleAt(0.5);
        s->headingFrameAt(0.5, 1.0, 1.0);
        s->pointAhead(0.1, 1.0);
    }
    EXPECT_TRUE(single.pointAt(0.5) == Point3d(1, 2, 3));
    // A closed spline of one knot has its one segment.
    single.closed = true;
    int i = 0, j = 0;
    single.segmentAt(1.0, i, j);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(j, 0);
}

TEST(SplineMeasure, KnotAtCopiesOrSplits) {
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}});
    s.knots[0]->flags.set(8);
    s.knots[0]->speed = 2;
    s.knots[1]->speed = 6;
    const Knot k0 = s.knotAt(0.0);
    EXPECT_TRUE(k0.flags.test(8));
    const Knot mid = s.knotAt(0.5);
    EXPECT_EQ(mid.type, KnotType::Smooth);
    EXPECT_EQ(mid.flags.value(), 0);
    EXPECT_DOUBLE_EQ(mid.speed, 4.0);
    EXPECT_EQ(mid.param, 0.5);
    EXPECT_TRUE(mid.point.isEqual(Point3d(5, 0, 0), 1e-12));
}

TEST(SplineMeasure, FrameAt) {
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}});
    Transform f;
    ASSERT_TRUE(s.frameAt(0.0, f));
    EXPECT_TRUE(f.Row0.isEqual(Point3d(1, 0, 0), 1e-12));
    EXPECT_TRUE(f.Row2.isEqual(Point3d(0, 0, 1), 1e-12));
    EXPECT_TRUE(f.Row3.isEqual(Point3d(0.01, 0, 0), 1e-12));
    EXPECT_FALSE(s.frameAt(1.2, f));
    EXPECT_FALSE(s.frameAt(-0.1, f));
    const Transform h = s.headingFrameAt(0.5, 1.0, 1.0);
    EXPECT_TRUE(h.Row0.isEqual(Point3d(1, 0, 0), 1e-12));
    EXPECT_TRUE(h.Row1.isEqual(Point3d(0, 1, 0), 1e-12));
}

TEST(SplineMeasure, ClosestPoint) {
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {20, 10, 0}});
    double d = -1, u = -1;
    int seg = -1;
    Transform f(0);
    const double t = s.closestPoint(Point3d(10.0003, 10.0002, 0), &d, &seg, &u, false, &f);
    EXPECT_EQ(t, s.knots[2]->param);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(seg, 2);
    // The early return near a knot writes the frame too.
    EXPECT_TRUE(f.Row3 == Point3d(10, 10, 0));
    EXPECT_TRUE(f.Row0.isEqual(Point3d(1, 0, 0), 1e-12));

    const double t2 = s.closestPoint(Point3d(5, 1, 50), &d, &seg, &u, true, &f);
    EXPECT_NEAR(t2, 5.0 / 30.0, 1e-9);
    EXPECT_NEAR(d, 1.0, 1e-9);
    EXPECT_EQ(seg, 0);
    EXPECT_TRUE(f.Row3.isEqual(Point3d(5, 0, 0), 1e-9));
    const double t3 = s.closestPoint(Point3d(5, 1, 50), &d);
    EXPECT_NEAR(t3, 5.0 / 30.0, 1e-9);
    EXPECT_NEAR(d, std::sqrt(1.0 + 2500.0), 1e-9);
}

// The closest point is the first best of the segments' own closest points,
// on curved splines at metre and kilometre scale (the box test that skips
// segments must not change it).
TEST(SplineMeasure, ClosestPointIsTheFirstBestSegment) {
    for (double scale : {1.0, 1000.0}) {
        Spline s = wavy(60, scale, 7);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> x(-2 * scale, 61 * scale), y(-3 * scale, 3 * scale);
        for (int q = 0; q < 40; ++q) {
            const Point3d p(x(rng), y(rng), 0);
            double d = 0, u = 0;
            int seg = -1;
            const double t = s.closestPoint(p, &d, &seg, &u);
            double best = -1, bestU = 0;
            int bestSeg = -1;
            for (int i = 0; i + 1 < s.count(); ++i) {
                double di = 0;
                const double ui = s.segment(i, i + 1, true).closestParam(p, di, nullptr);
                if (best < 0 || best > di) {
                    best = di;
                    bestSeg = i;
                    bestU = ui;
                }
            }
            EXPECT_EQ(seg, bestSeg);
            EXPECT_EQ(d, best);
            EXPECT_EQ(u, bestU);
            EXPECT_EQ(t, (s.knots[bestSeg]->distance + bestU * s.knots[bestSeg]->segmentLength) / s.length);
        }
    }
}

// Knots from rows of point, in handle and out handle (x, y each).
Spline fromRows(const std::vector<std::vector<double>>& rows, int type, const Point3d& o, bool closed = false) {
    Spline s;
    for (const std::vector<double>& r : rows)
        s.knots.append(new Knot(o + Point3d(r[0], r[1], 0), o + Point3d(r[2], r[3], 0), o + Point3d(r[4], r[5], 0), type));
    s.closed = closed;
    s.updateLength();
    return s;
}

// The closest point of smooth waves and circles, of corner and smooth knots
// and of segments that loop, near the origin and at map coordinates, against
// the same cubic curves sampled densely: the distance is the true one, and
// the point at the answered parameter and the frame's origin lie at the
// true closest point (the frame's x along the curve there).
TEST(SplineMeasure, ClosestPointIsTheNearestOfTheCurve) {
    const double k = 0.5522847498;
    auto wave = [](const Point3d& o) {
        std::vector<Point3d> p;
        for (int i = 0; i <= 12; ++i) p.push_back(o + Point3d(25.0 * i, 20.0 * std::sin(0.05 * 25.0 * i + 0.7), 0));
        Spline s;
        for (int i = 0; i <= 12; ++i) {
            // Handles a sixth of the neighbours' chord.
            const Point3d d = (p[std::min(i + 1, 12)] - p[std::max(i - 1, 0)]) / 6.0;
            s.knots.append(new Knot(p[i], p[i] - d, p[i] + d, KnotType::Smooth));
        }
        s.updateLength();
        return s;
    };
    auto circle = [k](const Point3d& o) {
        Spline s;
        const double r = 50.0;
        for (int i = 0; i < 4; ++i) {
            const double a = i * wqtest::kPi / 2;
            const Point3d p = o + Point3d(r * std::cos(a), r * std::sin(a), 0);
            const Point3d d(-k * r * std::sin(a), k * r * std::cos(a), 0);
            s.knots.append(new Knot(p, p - d, p + d, KnotType::Smooth));
        }
        s.closed = true;
        s.updateLength();
        return s;
    };
    auto smooth = [](const Point3d& o) {
        return fromRows({{0, 0, -3, -1, 3, 1}, {10, 5, 7, 5, 13, 5}, {20, 0, 17, 2, 23, -2}}, KnotType::Smooth, o);
    };
    auto looping = [](const Point3d& o) {
        return fromRows({{3.8148419917351148, 8.9866551924462286, 3.7005912367092506, 5.2818243527844224,
                          -8.3303410254944463, 6.5098097336503518},
                         {18.444609614607167, -4.9989943219145019, 15.875367924615505, -14.227324874221052,
                          28.525645912245132, -9.950670740753127},
                         {36.198343217668054, -10.83719712949221, 35.54357612701007, -17.198128536342782,
                          43.945858741178306, -0.36067923449361672},
                         {49.598213428670874, 0.76249054334775934, 61.72209799677708, 5.7490021367381665,
                          54.677605169572089, 4.7567172455965974}},
                        KnotType::BezierCorner, o);
    };
    auto corners = [](const Point3d& o) {
        return fromRows({{0, 0, 0, 0, 0, 0}, {10, 0, 10, 0, 14, 6}, {10, 10, 16, 10, 10, 10}, {0, 12, 0, 12, 0, 12}},
                        KnotType::BezierCorner, o, true);
    };
    struct Case {
        const char* name;
        std::function<Spline(const Point3d&)> make;
        double x0, x1, y0, y1, step;  // the grid of points asked, relative to the origin
    };
    const std::vector<Case> cases = {{"wave", wave, -20, 320, -45, 45, 10},
                                     {"circle", circle, -80, 80, -80, 80, 10},
                                     {"smooth knots", smooth, -5, 25, -5, 10, 1},
                                     {"looping segments", looping, -10, 70, -30, 60, 5},
                                     {"corners", corners, -5, 20, -5, 17, 1}};
    for (const Case& c : cases) {
        for (const Point3d& origin : {Point3d(), Point3d(5e5, 5e6, 0)}) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << origin.x);
            Spline s = c.make(origin);
            for (double x = c.x0; x <= c.x1; x += c.step) {
                for (double y = c.y0; y <= c.y1; y += c.step) {
                    const Point3d p = origin + Point3d(x, y, 0);
                    double d = 0, u = 0;
                    int segment = -1;
                    Transform frame;
                    const double t = s.closestPoint(p, &d, &segment, &u, false, &frame);
                    const double truth = ogrref::curveDistance(s, p);
                    EXPECT_NEAR(d, truth, 1e-6) << "at " << x << " " << y;
                    const Point3d at = s.pointAt(t);
                    EXPECT_NEAR((at - p).length(), truth, 1e-3) << "at " << x << " " << y;
                    EXPECT_LT((frame.Row3 - at).length(), 1e-3) << "at " << x << " " << y;
                    // Inside a segment the way to p stands square on the curve.
                    const Point3d off = p - frame.Row3;
                    if (d > 1e-3 && u > 1e-6 && u < 1 - 1e-6)
                        EXPECT_LT(std::fabs(frame.Row0.dot(off)), 1e-3 * off.length()) << "at " << x << " " << y;
                }
            }
        }
    }
}

TEST(SplineMeasure, KnotAfterAndBefore) {
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    EXPECT_EQ(s.knotAfter(1.0), s.knots[3]);
    EXPECT_EQ(s.knotBefore(1.0), s.knots[2]);
    EXPECT_EQ(s.knotAfter(-0.5), s.knots[1]);
    EXPECT_EQ(s.knotAfter(0.4), s.knots[2]);
}

TEST(SplineMeasure, FlaggedKnotSearch) {
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    s.knots[0]->flags.set(8);
    s.knots[2]->flags.set(8);
    EXPECT_EQ(s.nextFlaggedKnot(8, 0), s.knots[2]);
    EXPECT_EQ(s.nextFlaggedKnot(8, 2), nullptr);
    EXPECT_EQ(s.previousFlaggedKnot(8, 2), s.knots[0]);
    EXPECT_EQ(s.previousFlaggedKnot(8, 0), nullptr);
    s.closed = true;
    EXPECT_EQ(s.nextFlaggedKnot(8, 2), s.knots[0]);
    EXPECT_EQ(s.previousFlaggedKnot(8, 0), s.knots[2]);
    s.knots[2]->flags.clear();
    EXPECT_EQ(s.nextFlaggedKnot(8, 0), s.knots[0]);
}

TEST(SplineMeasure, BoundsCentreAreaContains) {
    Spline s = polyline({{0, 0, 0}, {4, 0, 0}, {4, 3, 2}});
    Point3d lo = s.firstPoint(), hi = s.firstPoint();
    EXPECT_EQ(s.bounds(lo, hi), 3);
    EXPECT_TRUE(lo == Point3d(0, 0, 0));
    EXPECT_TRUE(hi == Point3d(4, 3, 2));
    EXPECT_TRUE(s.centre() == Point3d(2, 1.5, 1));
    EXPECT_TRUE(Spline().centre() == Point3d(0, 0, 0));
    EXPECT_EQ(s.area(true), 0.0);
    EXPECT_NEAR(s.area(false), 6.0, 1e-12);
    EXPECT_FALSE(s.contains(Point3d(3, 1, 0)));
    s.closed = true;
    EXPECT_TRUE(s.contains(Point3d(3, 1, 0)));
    EXPECT_FALSE(s.contains(Point3d(1, 2, 0)));
    Transform m;
    m.translate(Point3d(10, 0, 0));
    s.assignTransform(m);
    lo = hi = Point3d(100, 100, 100);
    s.bounds(lo, hi, false, false);
    EXPECT_TRUE(lo == Point3d(10, 0, 0));
}

TEST(SplineMeasure, CircleAreaAndArcRadius) {
    Spline c;
    c.appendArc(3 * 3.14159265358979323846 / 2, 50.0, 3, true);
    c.setClosed(true);
    c.updateLength();
    EXPECT_NEAR(c.area(false) / (3.14159265358979323846 * 2500), 1.0, 2e-3);
    double r = 0;
    EXPECT_TRUE(c.arcRadius(0.1, 0.4, r));
    EXPECT_NEAR(r, 50.0, 0.05);
    Spline line = polyline({{0, 0, 0}, {10, 0, 0}});
    r = -1;
    EXPECT_FALSE(line.arcRadius(0.1, 0.9, r));
    EXPECT_EQ(r, -1);
}

TEST(SplineMeasure, BlendHeight) {
    Transform f;
    Point3d p(3, 0, 10);
    EXPECT_TRUE(blendPointHeight(p, 2, 4, f, true, true));
    EXPECT_DOUBLE_EQ(p.z, 5.0);
    Point3d far(5, 0, 10);
    EXPECT_FALSE(blendPointHeight(far, 2, 4, f, true, true));
    EXPECT_EQ(far.z, 10.0);
    Point3d right(0, -1, 10);
    EXPECT_FALSE(blendPointHeight(right, 2, 4, f, true, false));

    Spline s = polyline({{0, 0, 0}, {100, 0, 0}});
    Point3d q(50, 3, 10);
    EXPECT_TRUE(s.blendHeight(q, 2, 4, true, true, false));
    EXPECT_NEAR(q.z, 5.0, 1e-9);
    Spline invalid;
    EXPECT_FALSE(invalid.blendHeight(q, 2, 4, true, true, true));
}

// isEqual compares knot by knot: displacements of two knots in opposite
// directions do not cancel.
TEST(SplineMeasure, IsEqualComparesEveryKnot) {
    Spline a = polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    Spline b = polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    EXPECT_TRUE(a == b);
    Spline moved = polyline({{0, 1, 0}, {10, 0, 0}, {20, -1, 0}});
    EXPECT_FALSE(a.isEqual(moved, 0.001));
    Spline reversed = b;
    reversed.reverse();
    EXPECT_FALSE(a == reversed);
    Spline near = polyline({{0, 0.0005, 0}, {10, 0, 0}, {20, 0, 0}});
    EXPECT_TRUE(a == near);
    Spline shorter = polyline({{0, 0, 0}, {10, 0, 0}});
    EXPECT_FALSE(a == shorter);
    // Same knots, different handles: the lengths differ.
    Spline bent = polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    bent.knots[0]->outVec = Point3d(3, 5, 0);
    EXPECT_FALSE(a == bent);
}

TEST(SplineMeasure, ClampParam) {
    double t = -0.2;
    EXPECT_EQ(clampParam(t, false), 0.0);
    t = 1.25;
    EXPECT_DOUBLE_EQ(clampParam(t, true), 0.25);
    t = -2.75;
    EXPECT_DOUBLE_EQ(clampParam(t, true), 0.25);
    t = 1e12 + 0.5;
    EXPECT_NEAR(clampParam(t, true), 0.5, 1e-3);
}

// Length and arc-length points against QPainterPath's own cubic measure.
TEST(SplineMeasure, LengthAndPointsMatchPainterPath) {
    struct Case {
        int knots;
        double scale;
        bool closed;
    };
    for (const Case& c : {Case{5, 30.0, false}, Case{12, 50.0, true}, Case{40, 1000.0, false}, Case{8, 5e4, true}}) {
        SCOPED_TRACE(testing::Message() << c.knots << " " << c.scale << " " << c.closed);
        Spline s = wavy(c.knots, c.scale, 11, c.closed);
        const QPainterPath path = painterPath(s);
        const double len = s.updateLength();
        ASSERT_GE(len, 100.0);
        EXPECT_NEAR(len / path.length(), 1.0, 1e-3);
        for (int q = 0; q <= 20; ++q) {
            const double t = q / 20.0;
            const Point3d p = s.pointAt(t);
            // pointAtPercent runs linearly in each cubic's own parameter;
            // through percentAtLength it lands on the arc-length point.
            const QPointF r = path.pointAtPercent(path.percentAtLength(t * path.length()));
            EXPECT_LT(std::hypot(p.x - r.x(), p.y - r.y()), 1e-3 * len) << t;
        }
    }
}

// Remembered segment lengths follow every change of the control points.
TEST(SplineMeasure, RemeasuresChangedSegmentsOnly) {
    Spline s = wavy(30, 40.0, 5);
    const double before = s.updateLength();
    s.knots[10]->outVec += Point3d(7, -3, 0);
    s.knots[20]->point += Point3d(0, 0, 5);
    const double after = s.updateLength();
    Spline fresh;
    for (const Knot* k : s.knots) fresh.knots.append(new Knot(*k));
    EXPECT_EQ(after, fresh.updateLength());
    EXPECT_NE(before, after);
    for (int i = 0; i < s.count(); ++i) EXPECT_EQ(s.knots[i]->segmentLength, fresh.knots[i]->segmentLength);
    // Fewer knots: the memo follows the list.
    s.removeKnot(3, false);
    fresh.removeKnot(3, false);
    EXPECT_EQ(s.updateLength(), fresh.updateLength());
}
