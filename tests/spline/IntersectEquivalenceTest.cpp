// Spline::intersect through its trees of runs of segments, the tests that
// pass over pairs beside each other and its set of crossings found so far
// must give bit for bit what the walk over every segment pair with
// IntersectionList::addUnique gives: on random curves with segments of very
// different sizes, on long thin waves, on stars (long thin segments side by
// side), against themselves, and with tolerances wide enough that many
// crossings fall within one another.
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
    // Touching ends are kept only where no crossing lies: after them.
    IntersectionList touches;
    for (int i = 0; i < segA; ++i) {
        for (int j = self ? i + 2 : 0; j < segB; ++j) {
            if (self && a.closed && i == 0 && j == segB - 1) continue;
            IntersectionList d;
            const int crossings = wq_curve::crossSegments(a.segment(i, (i + 1) % a.count(), true),
                                                          other.segment(j, (j + 1) % other.count(), true), d, tolerance);
            for (int k = 0; k < d.size(); ++k) {
                Intersection* r = d[k];
                r->tA = (a.knots[i]->distance + r->lengthA) / a.length;
                r->tB = (other.knots[j]->distance + r->lengthB) / other.length;
                if (k < crossings)
                    expected.addUnique(*r, tolerance);
                else
                    touches.append(new Intersection(*r));
            }
        }
    }
    for (const Intersection* r : touches) expected.addUnique(*r, tolerance);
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

TEST(IntersectEquivalence, StarsOfManySpokes) {
    // Corners alternating between two radii, the second star turned half a
    // corner; at the origin and at a map offset.
    auto star = [](Spline& s, int n, double turn, double outer, double inner, const Point3d& centre) {
        for (int i = 0; i < n; ++i) {
            const double a = 6.283185307179586 * (i + turn) / n, r = i % 2 ? inner : outer;
            const Point3d p = centre + Point3d(std::cos(a), std::sin(a), 0.0) * r;
            s.knots.append(new Knot(p, p, p, KnotType::Corner));
        }
        s.closed = true;
        s.updateLength();
    };
    for (const Point3d& centre : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
        Spline a, b;
        star(a, 400, 0.0, 1000.0, 700.0, centre);
        star(b, 400, 0.5, 950.0, 650.0, centre);
        expectSame(a, b, 0.001, "stars");
        expectSame(a, a, 0.001, "star alone");
    }
}

TEST(IntersectEquivalence, ToleranceThatKeepsEveryCrossing) {
    // A tolerance of 0 (or below) makes no two crossings alike.
    std::mt19937 rng(3);
    Spline a = wander(rng, 30, false), b = wander(rng, 30, false);
    for (double tolerance : {0.0, -1.0}) expectSame(a, b, tolerance, "tolerance " + std::to_string(tolerance));
}
