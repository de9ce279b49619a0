// Spline measuring and evaluation.  Lengths and points of curved splines are
// checked against QPainterPath, an independent implementation of the same
// cubic curves (arc length and arc-length parameter).
#include <gtest/gtest.h>

#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "spline/Arc.h"
#include "spline/BezierGeometry.h"
#include "spline/BezierSegment.h"
#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"
#include "tests/spline/ArcLengthReference.h"
#include "tests/spline/OgrReference.h"
#include "tests/spline/RandomSplines.h"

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
                    EXPECT_NEAR((at - p).length(), truth, 1e-6) << "at " << x << " " << y;
                    EXPECT_LT((frame.Row3 - at).length(), 1e-7) << "at " << x << " " << y;
                    // Inside a segment the way to p stands square on the curve.
                    const Point3d off = p - frame.Row3;
                    if (d > 1e-3 && u > 1e-6 && u < 1 - 1e-6) {
                        EXPECT_LT(std::fabs(frame.Row0.dot(off)), 1e-3 * off.length()) << "at " << x << " " << y;
                    }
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

// The spline parameter runs with the arc length: the point at t lies t of
// the way along the curve, by integrated arc lengths of its segments, and
// the closest point's, a crossing's and a cut's parameters lead through
// pointAt back to the points they came with (smooth, looping, corner and
// polyline splines, open and closed, at the origin and at map coordinates).
TEST(SplineMeasure, ParametersLeadToThePointsTheyCameWith) {
    std::mt19937 rng(59);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    randomsplines::forEachKind(rng, 6, [&](Spline& s, const Point3d& origin, bool closed) {
        const int n = s.count();
        // Points are computed from coordinates of this size.
        const double tol = 1e-7;
        for (int q = 0; q <= 40; ++q) {
            const double t = q / 40.0;
            int i = 0, j = 0;
            const double u = s.segmentAt(t, i, j);
            // A segment that counts as a line runs along its chord at an even pace.
            const BezierSegment b = s.segment(i, j, true);
            const double along =
                s.knots[i]->distance + (b.isLine() ? u * (b.P3 - b.P0).length() : arcref::length(b, u));
            EXPECT_NEAR(along, t * s.length, 1e-4 * s.length) << t;
        }
        for (int q = 0; q < 40; ++q) {
            const Point3d p = origin + Point3d(70 * unit(rng) - 10, 30 * unit(rng) - 15, 0);
            double d = 0, u = 0;
            int seg = -1;
            Transform frame;
            const double t = s.closestPoint(p, &d, &seg, &u, false, &frame);
            EXPECT_LT((s.pointAt(t) - frame.Row3).length(), tol) << t;
            const BezierSegment b = s.segmentFrom(seg);
            const double at = b.paramAtLength(u * s.knots[seg]->segmentLength, 1e-10);
            EXPECT_LT((b.pointAt(at) - frame.Row3).length(), tol) << u;
            EXPECT_NEAR((p - frame.Row3).length(), d, tol);
        }
        for (int q = 0; q < 8; ++q) {
            const double x = 60 * unit(rng) - 5;
            Spline line = polyline({origin + Point3d(x, -25, -1), origin + Point3d(x + 3, 25, 1)});
            const IntersectionList crossings = s.intersect(line, false, 1e-6);
            for (const Intersection* r : crossings) {
                EXPECT_LT((s.pointAt(r->tA) - r->point).length(true), 1e-6 + tol) << r->tA;
                EXPECT_LT((line.pointAt(r->tB) - r->point).length(true), 1e-6 + tol) << r->tB;
            }
        }
        if (closed) return;
        for (int q = 0; q < 6; ++q) {
            // Cuts away from the knots: a cut within a millimetre of a knot
            // is made at the knot.
            const int k = int(unit(rng) * (n - 1));
            const double t =
                s.knots[k]->param + (0.1 + 0.8 * unit(rng)) * (s.knots[k + 1]->param - s.knots[k]->param);
            Spline head(s), tail;
            const Point3d at = head.pointAt(t);
            ASSERT_TRUE(head.splitAt(t, tail));
            EXPECT_LT((head.lastPoint() - at).length(), tol) << t;
            EXPECT_LT((tail.firstPoint() - at).length(), tol) << t;
            EXPECT_NEAR(head.length + tail.length, s.length, 1e-4 * s.length);
        }
    });
}

// A knot whose coordinates make the length overflow, or not a number, leaves
// the spline without parameters: the operations that need them refuse at
// once (not a number, false, -1, no knots, nothing inserted) instead of
// searching.  A handle of 1e300, whose length a double holds, is measured
// and answered like any other, in the same bounded work.
TEST(SplineMeasure, LengthsThatAreNotNumbersAreRefusedAtOnce) {
    auto make = [](double bad, bool twice) {
        Spline s = wavy(6, 10.0, 3);
        s.knots[2]->outVec.x = bad;
        if (twice) s.knots[3]->inVec.x = -bad;
        s.updateLength();
        return s;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& c : {std::make_pair(nan, false), std::make_pair(1.7e308, true)}) {
        SCOPED_TRACE(c.first);
        Spline s = make(c.first, c.second);
        EXPECT_FALSE(s.isLengthValid());
        EXPECT_FALSE(std::isfinite(s.length));
        wq_bezier::takeHalvings();
        int i = 0, j = 0;
        EXPECT_TRUE(std::isnan(s.segmentAt(0.3, i, j)));
        EXPECT_TRUE(std::isnan(s.pointAt(0.3).x));
        Transform f;
        EXPECT_FALSE(s.frameAt(0.3, f));
        const int n = s.count();
        EXPECT_EQ(s.insertKnotAt(0.3, 0.001), -1);
        s.insertKnotsEvery(1.0, false);
        s.subdivide(3);
        Spline tail;
        EXPECT_FALSE(s.splitAt(0.5, tail));
        EXPECT_EQ(s.count(), n);
        EXPECT_EQ(s.subSplineAt(0.2, 0.7).count(), 0);
        EXPECT_LE(wq_bezier::takeHalvings(), 1u << 12);
    }
    Spline s = make(1e300, false);
    EXPECT_TRUE(s.isLengthValid());
    wq_bezier::takeHalvings();
    EXPECT_TRUE(std::isfinite(s.pointAt(0.5).x));
    EXPECT_GT(s.subSplineAt(0.2, 0.7).count(), 1);
    Spline tail;
    EXPECT_TRUE(s.splitAt(0.5, tail));
    EXPECT_LE(wq_bezier::takeHalvings(), 1u << 12);
}

// Around a cusp the curve stands still, and lengths that do not grow there
// once sent the closest point's parameter centimetres away from its point.
TEST(SplineMeasure, ClosestPointsAroundACuspLeadBackToThemselves) {
    for (const Point3d& origin : {Point3d(), Point3d(512345.678, 5234567.891, 0)}) {
        SCOPED_TRACE(origin.x);
        // Handles that cross exactly: a cusp at the middle of segment 1.
        Spline s = fromRows({{-10, 0, -13, 0, -7, 0}, {0, 0, -3, 0, 10, 10}, {10, 0, 0, 10, 13, 0}},
                            KnotType::BezierCorner, origin);
        for (double x = 3.0; x <= 7.0; x += 0.25) {
            for (double y = 6.5; y <= 9.0; y += 0.25) {
                const Point3d p = origin + Point3d(x, y, 0);
                double d = 0;
                Transform frame;
                const double t = s.closestPoint(p, &d, nullptr, nullptr, false, &frame);
                EXPECT_NEAR(d, ogrref::curveDistance(s, p), 1e-6) << x << " " << y;
                EXPECT_LT((s.pointAt(t) - frame.Row3).length(), 1e-7) << x << " " << y;
            }
        }
    }
}
