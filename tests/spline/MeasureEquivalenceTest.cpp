// Closest points and segment look-ups must give, bit for bit, what their
// plain forms give: the closest point by a search of every segment (ties
// keep the earlier segment), the segment at a parameter by a scan from the
// first knot.  The splines are random, and also changed behind the length
// cache's back (knots appended, moved, reversed, swapped), where the
// parameters no longer run in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "spline/BezierGeometry.h"
#include "spline/BezierSegment.h"
#include "spline/Spline.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(const Point3d& a, const Point3d& b) {
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

struct Closest {
    double t = -1.0, distance = 0.0, u = 0.0;
    int segment = -1;
    Transform frame;
};

// Segment i's closest point to p, as the spline gives it: the fraction of
// the segment's length, the frame at the point found, placed on the
// segment itself (which differs in height when flat).
Closest onSegment(const Spline& s, int i, const Point3d& p, bool flat) {
    Closest r;
    const BezierSegment unchanged = s.segment(i, (i + 1) % s.count(), true);
    BezierSegment searched = unchanged;
    if (flat) searched.P0.z = searched.P1.z = searched.P2.z = searched.P3.z = p.z;
    double at = 0.0;
    r.u = wq_bezier::closestParam(searched, p, r.distance, at);
    r.segment = i;
    searched.frameAt(at, r.frame);
    r.frame.Row3 = unchanged.pointAt(at);
    const Knot* k = s.knots.at(i);
    r.t = (k->distance + r.u * k->segmentLength) / s.length;
    return r;
}

// Every segment searched, in order.
Closest plainClosest(Spline& s, const Point3d& p, bool flat) {
    Closest r;
    const int n = s.count();
    if (s.segmentCount() == 0) return r;
    if (!s.lengthValid) s.updateLength();
    double best = -1.0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j < i && !s.closed) continue;
        const Knot* k = s.knots.at(i);
        if ((p - k->point).length(flat) < 0.001) {
            r.distance = 0.0;
            r.u = 0.0;
            r.segment = i;
            Transform f;
            s.segment(i, j, true).frameAt(0.0, f);
            f.Row3 = k->point;
            r.frame = f;
            r.t = k->param;
            return r;
        }
        const Closest c = onSegment(s, i, p, flat);
        if (best < 0.0 || best > c.distance) {
            best = c.distance;
            r = c;
        }
    }
    return r;
}

// The search as it stood before the single pass: boxes of every segment
// sorted (stably) by their distance, searched until a box lies beyond the
// best distance.  Points and knots that are not numbers give box distances
// that cannot be ordered; there the answer is whatever that order gave.
Closest sortedBoxesClosest(Spline& s, const Point3d& p, bool flat) {
    Closest r;
    const int n = s.count();
    if (s.segmentCount() == 0) return r;
    if (!s.lengthValid) s.updateLength();
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j < i && !s.closed) continue;
        if ((p - s.knots.at(i)->point).length(flat) < 0.001) return plainClosest(s, p, flat);
    }
    struct Candidate {
        double box;
        int index;
    };
    std::vector<Candidate> candidates;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j < i && !s.closed) continue;
        const Knot* a = s.knots.at(i);
        const Knot* b = s.knots.at(j);
        Point3d lo = a->point, hi = a->point;
        extendBounds(a->outVec, lo, hi);
        extendBounds(b->inVec, lo, hi);
        extendBounds(b->point, lo, hi);
        double sum = 0.0;
        for (int k = 0; k < (flat ? 2 : 3); ++k) {
            const double d = p[k] < lo[k] ? lo[k] - p[k] : (p[k] > hi[k] ? p[k] - hi[k] : 0.0);
            sum += d * d;
        }
        candidates.push_back({std::sqrt(sum), i});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.box < y.box; });
    const double slack = 1e-9 * (1.0 + std::fabs(p.x) + std::fabs(p.y) + (flat ? 0.0 : std::fabs(p.z)));
    double best = -1.0;
    for (const Candidate& c : candidates) {
        if (best >= 0.0 && c.box > best + slack) break;
        const Closest o = onSegment(s, c.index, p, flat);
        if (best < 0.0 || o.distance < best || (o.distance == best && c.index < r.segment)) {
            best = o.distance;
            r = o;
        }
    }
    return r;
}

void expectSameClosest(Spline& s, const Point3d& p, bool flat, const std::string& what, bool plain = true) {
    const Closest e = plain ? plainClosest(s, p, flat) : sortedBoxesClosest(s, p, flat);
    Closest g;
    g.t = s.closestPoint(p, &g.distance, &g.segment, &g.u, flat, &g.frame);
    ASSERT_TRUE(sameBits(e.t, g.t)) << what << " t " << e.t << " vs " << g.t;
    EXPECT_EQ(e.segment, g.segment) << what;
    if (e.segment < 0) return;
    EXPECT_TRUE(sameBits(e.distance, g.distance)) << what << " " << e.distance << " vs " << g.distance;
    EXPECT_TRUE(sameBits(e.u, g.u)) << what;
    EXPECT_TRUE(sameBits(e.frame.Row0, g.frame.Row0) && sameBits(e.frame.Row1, g.frame.Row1) &&
                sameBits(e.frame.Row2, g.frame.Row2) && sameBits(e.frame.Row3, g.frame.Row3))
        << what;
}

// The scan from the first knot.
double plainSegmentAt(Spline& s, double t, int& i, int& j) {
    const int n = s.count();
    if (!s.lengthValid) s.updateLength();
    clampParam(t, false);
    if (isNearEnd(t, 1e-10)) {
        if (t < 0.5) {
            i = 0;
            j = 1 % n;
            return 0.0;
        }
        i = s.closed ? n - 1 : n - 2;
        j = s.closed ? 0 : n - 1;
        return 1.0;
    }
    i = -1;
    for (int k = 0; k < n; ++k) {
        if (s.knots.at((k + 1) % n)->param > t) {
            i = k;
            j = (k + 1) % n;
            break;
        }
    }
    if (i < 0) {
        i = s.closed ? n - 1 : n - 2;
        j = s.closed ? 0 : n - 1;
    }
    return s.segment(i, j, true).paramAtLength((t - s.knots.at(i)->param) * s.length, 1e-10);
}

void expectSameSegmentAt(Spline& s, double t, const std::string& what) {
    int ei = 0, ej = 0, gi = 0, gj = 0;
    const double eu = plainSegmentAt(s, t, ei, ej);
    const double gu = s.segmentAt(t, gi, gj);
    ASSERT_EQ(ei, gi) << what << " t " << t;
    ASSERT_EQ(ej, gj) << what << " t " << t;
    ASSERT_TRUE(sameBits(eu, gu)) << what << " t " << t;
    EXPECT_TRUE(sameBits(s.pointAt(t), s.segment(ei, ej, true).pointAt(eu))) << what << " t " << t;
}

// reach: handle lengths in segments; long handles give boxes far larger
// than their curves.
Spline randomSpline(std::mt19937& rng, int n, bool closed, double scale, double reach = 0.4) {
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    Spline s;
    for (int i = 0; i < n; ++i) {
        const Point3d p(i * scale + jitter(rng) * scale, 3 * scale * jitter(rng), jitter(rng) * scale * 0.2);
        Point3d d(scale * reach * jitter(rng), scale * reach * jitter(rng), 0.0);
        if (rng() % 5 == 0) d = Point3d();  // a corner
        s.knots.append(new Knot(p, p - d, p + d, KnotType::BezierCorner));
    }
    if (n > 3 && rng() % 3 == 0) {
        // A knot repeated: segments of length 0 and equal distances.
        const Knot* k = s.knots.at(n / 2);
        s.knots.insert(n / 2, new Knot(*k));
    }
    s.closed = closed;
    s.updateLength();
    return s;
}

}  // namespace

TEST(MeasureEquivalence, ClosestPointIsThatOfEverySegmentSearched) {
    std::mt19937 rng(31);
    for (int round = 0; round < 40; ++round) {
        const int n = 2 + int(rng() % 30);
        const double scale = round % 3 == 0 ? 1000.0 : 1.0;
        Spline s = randomSpline(rng, n, round % 4 == 1, scale, round % 5 == 2 ? 6.0 : 0.4);
        std::uniform_real_distribution<double> x(-2 * scale, (n + 2) * scale), y(-5 * scale, 5 * scale);
        for (int q = 0; q < 30; ++q) {
            Point3d p(x(rng), y(rng), y(rng) * 0.1);
            if (q % 10 == 0) p = s.knots.at(int(rng() % n))->point + Point3d(0.0004, 0.0, 7.0);  // at a knot
            if (q % 10 == 1) p = s.pointAt(double(rng() % 97) / 96.0);                          // on the curve
            if (q % 10 == 2) p = s.knots.at(int(rng() % n))->outVec;                            // at a box corner
            if (q % 10 == 3) p = Point3d(x(rng), (q % 20 == 3 ? 1 : -1) * (6 + rng() % 40) * scale, 0);  // far off
            for (bool flat : {false, true})
                expectSameClosest(s, p, flat, "round " + std::to_string(round) + " query " + std::to_string(q));
            if (HasFatalFailure()) return;
        }
        // Moved through the list without measuring again: the boxes come
        // from the knots as they are.
        s.knots[int(rng() % n)]->translate(Point3d(scale * 5, scale * 2, 0));
        for (int q = 0; q < 10; ++q) expectSameClosest(s, Point3d(x(rng), y(rng), 0), true, "moved");
        // Appended the same way.
        s.knots.append(new Knot(Point3d(x(rng), y(rng), 0), 0.5, 0));
        for (int q = 0; q < 10; ++q) expectSameClosest(s, Point3d(x(rng), y(rng), 0), false, "appended");
    }
}

TEST(MeasureEquivalence, ClosestPointOfPointsThatAreNotNumbers) {
    std::mt19937 rng(8);
    Spline s = randomSpline(rng, 12, false, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Point3d& p : {Point3d(nan, 0, 0), Point3d(0, inf, 0), Point3d(1e300, -1e300, 0), Point3d(2, 0, nan)})
        for (bool flat : {false, true}) expectSameClosest(s, p, flat, "odd point", false);
    // A knot that is not a number: its segments' boxes cannot be ordered.
    for (int k : {4, 0, 9}) {
        s.knots.at(k)->point.y = nan;
        for (const Point3d& p : {Point3d(3, 0, 0), Point3d(8, 1, 0), Point3d(11, -2, 0)})
            for (bool flat : {false, true}) expectSameClosest(s, p, flat, "nan knot", false);
    }
}

TEST(MeasureEquivalence, SegmentAtIsThatOfTheScan) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> param(-0.1, 1.1);
    for (int round = 0; round < 40; ++round) {
        const int n = 2 + int(rng() % 30);
        Spline s = randomSpline(rng, n, round % 2 == 1, 1.0);
        auto check = [&](const char* what) {
            for (int q = 0; q < 30; ++q) {
                double t = param(rng);
                if (q % 6 == 0) t = s.knots.at(int(rng() % s.count()))->param;  // exactly at a knot
                expectSameSegmentAt(s, t, std::string(what) + " round " + std::to_string(round));
                if (HasFatalFailure()) return;
            }
        };
        check("fresh");
        // Changes to the list the cache is not told of.
        s.knots.append(new Knot(Point3d(-5, 0, 0), 0.2, 0));  // a parameter out of order
        check("appended");
        s.knots.swapItemsAt(1, s.count() - 1);
        check("swapped");
        std::reverse(s.knots.begin(), s.knots.end());
        check("reversed");
        s.updateLength();
        check("measured again");
        QList<Knot*> copy = s.knots;
        s.knots = copy;  // the same list under another name: still in order
        check("reassigned");
        delete s.knots.takeAt(s.count() / 2);
        check("removed");
        if (HasFatalFailure()) return;
    }
}

TEST(MeasureEquivalence, SegmentAtOfShortAndOddSplines) {
    // Lengths at most 0.001 leave the parameters as they were.
    Spline tiny;
    for (int i = 0; i < 5; ++i) tiny.knots.append(new Knot(Point3d(i * 1e-5, 0, 0), 1.0 - 0.2 * i, 0));
    for (double t : {0.1, 0.3, 0.5, 0.9}) expectSameSegmentAt(tiny, t, "tiny");
    // A parameter that is not a number, and a t that is not one.
    Spline odd;
    for (int i = 0; i < 6; ++i) odd.knots.append(new Knot(Point3d(i, i % 2, 0), 0.0, 0));
    odd.updateLength();
    odd.knots.at(3)->param = std::numeric_limits<double>::quiet_NaN();
    for (double t : {0.1, 0.5, 0.7, std::numeric_limits<double>::quiet_NaN()}) expectSameSegmentAt(odd, t, "odd");
}

TEST(MeasureEquivalence, ClosestPointNoticesAMovedSegmentItTouches) {
    // A knot moved through a pointer taken before the look-ups: a look-up
    // that comes upon the segment finds it changed and searches afresh.
    std::mt19937 rng(12);
    Spline s = randomSpline(rng, 200, false, 1.0);
    Knot* k = s.knots[100];
    const Point3d was = k->point;
    expectSameClosest(s, was + Point3d(0.3, 0.2, 0), false, "before");
    k->translate(Point3d(0.0, 0.5, 0.0));
    for (const Point3d& d : {Point3d(0.3, 0.2, 0), Point3d(0.0, 0.0005, 0), Point3d(-0.2, 0.7, 0)})
        for (bool flat : {false, true}) expectSameClosest(s, was + d, flat, "moved knot");
}

TEST(MeasureEquivalence, ClosestPointBeyondTheNearestBox) {
    // Many small segments (far off) make small cells.  The nearest box
    // holds p but the closest point on its curve lies far from it; segments
    // whose boxes lie farther than that box and nearer than that point hold
    // the answer.
    Spline s;
    auto add = [&s](const Point3d& p, const Point3d& in, const Point3d& out) {
        s.knots.append(new Knot(p, in, out, KnotType::BezierCorner));
    };
    for (int i = 0; i < 400; ++i) {
        const Point3d p(-1.0 + 0.002 * i, -50.0 + 0.001 * (i % 3), 0.0);
        add(p, p, p);
    }
    // Segment 400, the bulge: its box reaches x = 10, its curve only 22.5.
    add(Point3d(60, -1, 0), Point3d(60, -1, 0), Point3d(10, -1, 0));
    add(Point3d(60, 1, 0), Point3d(10, 1, 0), Point3d(60, 1, 0));
    add(Point3d(30, 60, 0), Point3d(30, 60, 0), Point3d(30, 60, 0));
    add(Point3d(10, 12, 0), Point3d(10, 12, 0), Point3d(10, 12, 0));
    add(Point3d(10, 12.01, 0), Point3d(10, 12.01, 0), Point3d(10, 12.01, 0));
    s.updateLength();
    for (const Point3d& p : {Point3d(10, 0, 0), Point3d(10.5, 0.3, 0), Point3d(11, -0.5, 0)})
        for (bool flat : {false, true}) expectSameClosest(s, p, flat, "beyond the nearest box");
    int segment = -1;
    double distance = 0.0;
    s.closestPoint(Point3d(10, 0, 0), &distance, &segment);
    EXPECT_NE(segment, 400);
    EXPECT_LT(distance, 12.01);
}
