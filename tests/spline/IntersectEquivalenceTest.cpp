// Spline::intersect through its grid of segments and its set of crossings
// found so far must give bit for bit what the walk over every segment pair
// with IntersectionList::addUnique gives: on random curves with segments of
// very different sizes, on long thin waves, against themselves, and with
// tolerances wide enough that many crossings fall within one another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "spline/BezierSegment.h"
#include "spline/CurveIntersection.h"
#include "spline/Intersection.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"

namespace {

IntersectionList everyPair(Spline& a, Spline& other, double tolerance) {
    const bool self = &a == &other;
    IntersectionList expected;
    a.updateLength();
    other.updateLength();
    const int segA = a.segmentCount(), segB = other.segmentCount();
    for (int i = 0; i < segA; ++i) {
        for (int j = self ? i + 2 : 0; j < segB; ++j) {
            if (self && a.closed && i == 0 && j == segB - 1) continue;
            IntersectionList d;
            if (!a.segment(i, (i + 1) % a.count(), true)
                     .intersect(other.segment(j, (j + 1) % other.count(), true), d, tolerance))
                continue;
            for (Intersection* r : d) {
                r->tA = (a.knots[i]->distance + r->lengthA) / a.length;
                r->tB = (other.knots[j]->distance + r->lengthB) / other.length;
                expected.addUnique(*r, tolerance);
            }
        }
    }
    return expected;
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSame(Spline& a, Spline& b, double tolerance, const std::string& what) {
    const IntersectionList expected = everyPair(a, b, tolerance);
    const IntersectionList got = a.intersect(b, false, tolerance);
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (int k = 0; k < got.size(); ++k) {
        const Intersection& g = *got[k];
        const Intersection& e = *expected[k];
        EXPECT_TRUE(same(g.point.x, e.point.x) && same(g.point.y, e.point.y) && same(g.point.z, e.point.z))
            << what << " " << k;
        EXPECT_TRUE(same(g.tA, e.tA) && same(g.tB, e.tB) && same(g.lengthA, e.lengthA) && same(g.lengthB, e.lengthB))
            << what << " " << k;
    }
}

// A wandering curve whose segments range from a hundredth to a hundred
// units, so that no one cell size suits them all.
Spline wander(std::mt19937& rng, int n, bool closed) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Spline s;
    Point3d p(0, 0, 0);
    for (int i = 0; i < n; ++i) {
        const double step = std::pow(10.0, 2.0 * unit(rng));
        p = p + Point3d(unit(rng), unit(rng), 0.0) * step;
        const Point3d d = Point3d(unit(rng), unit(rng), 0.0) * (0.5 * step);
        s.knots.append(new Knot(p, p - d, p + d, rng() % 4 == 0 ? KnotType::Corner : KnotType::Smooth));
        if (rng() % 4 == 0) s.knots.last()->resetVectors();
    }
    s.closed = closed;
    s.updateLength();
    return s;
}

}  // namespace

TEST(IntersectEquivalence, RandomCurvesOfMixedSegmentSizes) {
    std::mt19937 rng(99);
    for (int round = 0; round < 12; ++round) {
        Spline a = wander(rng, 40 + round * 5, round % 3 == 0);
        Spline b = wander(rng, 30 + round * 4, round % 4 == 1);
        for (double tolerance : {0.001, 0.5, 4.0}) {
            const std::string what = "round " + std::to_string(round) + " tolerance " + std::to_string(tolerance);
            expectSame(a, b, tolerance, what);
            expectSame(a, a, tolerance, what + " self");
            if (HasFatalFailure()) return;
        }
    }
}

TEST(IntersectEquivalence, LongThinWaves) {
    // Many crossings along a long narrow band; with a wide tolerance
    // neighbouring crossings fall within one another and are kept once.
    Spline a, b;
    ogrref::makeWave(a, 0.0, 6000.0, 601, 40.0, 0.02, 0.0, 0.0);
    ogrref::makeWave(b, 0.0, 6000.0, 451, 25.0, 0.0093, 1.0, 5.0);
    for (double tolerance : {0.001, 30.0}) {
        expectSame(a, b, tolerance, "waves");
        expectSame(b, b, tolerance, "wave alone");
    }
    // Crossings far out, where the cells of the crossing set are small
    // beside the coordinates.
    Spline c, d;
    ogrref::makeWave(c, 1e9, 1e9 + 2000.0, 201, 40.0, 0.02, 0.0, 0.0);
    ogrref::makeWave(d, 1e9, 1e9 + 2000.0, 151, 25.0, 0.0093, 1.0, 5.0);
    expectSame(c, d, 1e-7, "far out");
}

TEST(IntersectEquivalence, ToleranceThatKeepsEveryCrossing) {
    // A tolerance of 0 (or below) makes no two crossings alike.
    std::mt19937 rng(3);
    Spline a = wander(rng, 30, false), b = wander(rng, 30, false);
    for (double tolerance : {0.0, -1.0}) expectSame(a, b, tolerance, "tolerance " + std::to_string(tolerance));
}

TEST(IntersectEquivalence, CoarseBoxesHoldTheExactOnes) {
    // Straight, nearly straight, bent, looped, S-shaped, tilted out of the
    // plane, far out and tiny segments, and segments along circles of every
    // sweep (where the arc through the segment matters most).
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), angle(0.0, 6.283185307179586);
    int coarse = 0, total = 0;
    auto check = [&](const BezierSegment& s, const std::string& what) {
        double c[4], e[4];
        ++total;
        if (!wq_curve::segmentBoxes(s, 0.001, c, e)) return;
        ++coarse;
        ASSERT_TRUE(c[0] <= e[0] && c[1] <= e[1] && c[2] >= e[2] && c[3] >= e[3])
            << what << ": coarse " << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " exact " << e[0] << " "
            << e[1] << " " << e[2] << " " << e[3];
    };
    for (int round = 0; round < 20000; ++round) {
        const double scale = std::pow(10.0, 4.0 * unit(rng));
        const Point3d origin = Point3d(unit(rng), unit(rng), unit(rng)) * (round % 5 == 0 ? 1e7 : 10.0 * scale);
        const int kind = round % 4;
        BezierSegment s;
        if (kind == 0) {
            // Any four points; flat or not.
            s = BezierSegment(origin, origin + Point3d(unit(rng), unit(rng), 0) * scale,
                              origin + Point3d(unit(rng), unit(rng), 0) * scale,
                              origin + Point3d(unit(rng), unit(rng), round % 3 == 0 ? unit(rng) : 0.0) * scale);
        } else if (kind == 1) {
            // Nearly straight: handles a little off the chord.
            const Point3d d = Point3d(unit(rng), unit(rng), 0) * scale;
            const Point3d off = Point3d(-d.y, d.x, 0) * (std::pow(10.0, -6.0 * std::fabs(unit(rng))));
            s = BezierSegment(origin, origin + d / 3.0 + off, origin + d * (2.0 / 3.0) + off * unit(rng), origin + d);
        } else {
            // Along a circle (tilted when kind 3), sweeps up to nearly a full turn.
            const double r = scale, a0 = angle(rng), sweep = 6.2 * std::fabs(unit(rng));
            const double k = 4.0 / 3.0 * std::tan(sweep / 4.0) * r;
            const Point3d u = kind == 3 ? Point3d(1, 0, 0.6).normalized() : Point3d(1, 0, 0);
            const Point3d v(0, 1, 0);
            auto at = [&](double t) { return origin + (u * std::cos(t) + v * std::sin(t)) * r; };
            auto tangent = [&](double t) { return u * -std::sin(t) + v * std::cos(t); };
            s = BezierSegment(at(a0), at(a0) + tangent(a0) * k, at(a0 + sweep) - tangent(a0 + sweep) * k,
                              at(a0 + sweep));
        }
        check(s, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
    // Most boxes come without the arc.
    EXPECT_GT(coarse, total / 2);
}
