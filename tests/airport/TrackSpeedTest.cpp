// Track speeds from curvature, the speed profile, limits on speed changes
// and turn-around loops.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "airport/Track.h"
#include "spline/Knot.h"

namespace {

Spline polyline(std::initializer_list<Point3d> points) {
    Spline s;
    for (const Point3d& p : points) s.appendPoint(p);
    s.updateLength();
    return s;
}

// Straight along x with knots at the given distances and speeds.
Track straightTrack(const std::vector<double>& at, const std::vector<double>& speeds) {
    Spline s;
    for (double x : at) s.appendPoint(Point3d(x, 0, 0));
    Track t(s);
    for (int i = 0; i < t.count(); ++i) t.knot(i)->speed = speeds[i];
    t.updateLength();
    return t;
}

// A quarter circle of the given radius in nine knots, then straight on.
Track bend(double radius) {
    Spline s;
    s.appendPoint(Point3d(0, 0, 0));
    s.appendPoint(Point3d(100, 0, 0));
    s.appendArc(M_PI / 2, radius, 8, false);
    s.appendPoint(s.lastPoint() + Point3d(0, 100, 0));
    s.updateLength();
    return Track(s);
}

// Every slope of the speed over the distance, the closing stretch of a
// closed track included, lies within [decel, accel].
void expectWithinLimits(Track& t, double accel, double decel, const std::string& what) {
    const int n = t.count();
    const double total = t.cachedLength();
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j == 0 && !t.closed) break;
        const double dx = (j == 0 ? total : t.knot(j)->distance) - t.knot(i)->distance;
        const double dv = t.knot(j)->speed - t.knot(i)->speed;
        ASSERT_GE(dx, 0) << what << " stretch " << i;
        const double slack = 1e-9 * (1 + std::fabs(t.knot(i)->speed));
        EXPECT_LE(dv, accel * dx + slack) << what << " stretch " << i;
        EXPECT_GE(dv, decel * dx - slack) << what << " stretch " << i;
    }
}

}  // namespace

TEST(TrackSpeeds, FromTheCurvatureOfThePath) {
    for (double radius : {30.0, 80.0}) {
        Track t = bend(radius);
        const int n = t.count();
        ASSERT_EQ(n, 11);
        // The arc through the points around a knot of the bend has the bend's radius.
        double r = 0;
        ASSERT_TRUE(t.arcRadius((t.knot(3)->param + t.knot(4)->param) / 2, (t.knot(4)->param + t.knot(5)->param) / 2, r));
        EXPECT_NEAR(r, radius, radius * 0.1);  // the sampled points lie close together

        t.knot(0)->speed = t.knot(n - 1)->speed = -1;
        EXPECT_EQ(t.assignSpeeds(20, 5, 50), n);
        EXPECT_EQ(t.knot(0)->speed, -1);      // open: the ends keep theirs
        EXPECT_EQ(t.knot(n - 1)->speed, -1);
        const double inBend = radius < 50 ? 5 : 20;
        for (int i = 3; i <= 7; ++i) EXPECT_EQ(t.knot(i)->speed, inBend) << radius << " knot " << i;
    }

    // Straight: no arc at all; a stopping mark wins over any curvature.
    Track s = straightTrack({0, 10, 20, 30}, {1, 1, 1, 1});
    s.knot(2)->flags.set(Track::EndMark);
    s.assignSpeeds(20, 5, 50);
    EXPECT_EQ(s.knot(1)->speed, 20);
    EXPECT_EQ(s.knot(2)->speed, 0);

    // Three knots: open changes the middle one only, closed all three.
    Track open(polyline({{0, 0, 0}, {10, 10, 0}, {20, 0, 0}}));
    for (int i = 0; i < 3; ++i) open.knot(i)->speed = -1;
    open.assignSpeeds(20, 5, 1000);
    EXPECT_EQ(open.knot(0)->speed, -1);
    EXPECT_EQ(open.knot(1)->speed, 5);
    EXPECT_EQ(open.knot(2)->speed, -1);
    Track closed(polyline({{0, 0, 0}, {10, 10, 0}, {20, 0, 0}}));
    closed.setClosed(true);
    for (int i = 0; i < 3; ++i) closed.knot(i)->speed = -1;
    closed.assignSpeeds(20, 5, 1000);
    for (int i = 0; i < 3; ++i) EXPECT_NE(closed.knot(i)->speed, -1) << i;
}

TEST(TrackSpeeds, KnotFarAwayIsNoTightTurn) {
    // A knot at x = 1e70: the curves through it are straight at any radius
    // that matters, and finding points along them takes no longer than on
    // an ordinary track.
    Spline s;
    s.appendPoint(Point3d(0, 0, 0));
    s.appendPoint(Point3d(50, 0, 0));
    s.appendPoint(Point3d(1e70, 50, 0));
    s.appendPoint(Point3d(10, 50, 0));
    Knot* far = s.knot(2);
    far->type = KnotType::Smooth;
    far->inVec = far->point - Point3d(1e69, 1e68, 0);
    far->outVec = far->point + Point3d(1e69, 1e68, 0);
    s.updateLength();
    Track t(s);
    EXPECT_EQ(t.assignSpeeds(20, 5, 50), 4);
    EXPECT_EQ(t.knot(1)->speed, 20);
    EXPECT_EQ(t.knot(2)->speed, 20);
}

TEST(TrackSpeeds, ProfileOverDistance) {
    const Track t = straightTrack({0, 100, 250}, {0, 10, 10});
    std::unique_ptr<Spline> p(t.speedProfile());
    ASSERT_EQ(p->count(), 3);
    EXPECT_EQ(p->knotPoint(0), Point3d(0, 0, 0));
    EXPECT_EQ(p->knotPoint(1), Point3d(100, 10, 0));
    EXPECT_EQ(p->knotPoint(2), Point3d(250, 10, 0));
    EXPECT_FALSE(p->closed);
    EXPECT_TRUE(p->isLengthValid());
}

TEST(TrackSpeeds, LimitedRisesAndFalls) {
    // Too steep a rise: the speed at its end comes down.
    Track steep = straightTrack({0, 100}, {0, 10});
    EXPECT_TRUE(steep.limitSpeedChanges(0.05, -0.05));
    ASSERT_EQ(steep.count(), 2);
    EXPECT_DOUBLE_EQ(steep.knot(1)->speed, 5);

    // A gentle rise happens at the limit and ends earlier, at a new knot.
    Track gentle = straightTrack({0, 100}, {0, 10});
    EXPECT_TRUE(gentle.limitSpeedChanges(0.2, -0.2));
    ASSERT_EQ(gentle.count(), 3);
    EXPECT_NEAR(gentle.knot(1)->distance, 50, 1e-6);
    EXPECT_DOUBLE_EQ(gentle.knot(1)->speed, 10);
    EXPECT_DOUBLE_EQ(gentle.knot(2)->speed, 10);

    // A fall that is too steep lowers the speed before it.
    Track fall = straightTrack({0, 50, 100}, {10, 10, 0});
    EXPECT_TRUE(fall.limitSpeedChanges(0.5, -0.1));
    EXPECT_DOUBLE_EQ(fall.knot(1)->speed, 5);
}

TEST(TrackSpeeds, LimitsOutsideTheirSignsAreRefused) {
    for (const auto& limits : {std::pair<double, double>{0, -1}, {-1, -1}, {1, 0}, {1, 1}, {NAN, -1}}) {
        Track t = straightTrack({0, 100}, {0, 10});
        EXPECT_FALSE(t.limitSpeedChanges(limits.first, limits.second));
        EXPECT_EQ(t.count(), 2);
        EXPECT_EQ(t.knot(1)->speed, 10);
    }
}

TEST(TrackSpeeds, StepBackFromTheFirstKnotGoesOn) {
    // The fall after knot 0 lowers knot 0; the rise at the far end must still
    // be limited.
    Track t = straightTrack({0, 10, 20, 30}, {10, 0, 0, 10});
    EXPECT_TRUE(t.limitSpeedChanges(0.5, -0.5));
    EXPECT_DOUBLE_EQ(t.knot(0)->speed, 5);
    EXPECT_DOUBLE_EQ(t.knot(t.count() - 1)->speed, 5);
}

TEST(TrackSpeeds, PeakBetweenGentleSlopesEnds) {
    // Rise and fall both gentler than the limits: the one profile point at
    // the peak cannot both end the rise earlier and start the fall later.
    Track t = straightTrack({0, 50, 100}, {0, 10, 0});
    EXPECT_TRUE(t.limitSpeedChanges(0.5, -0.5));
    EXPECT_DOUBLE_EQ(t.knot(0)->speed, 0);
    EXPECT_DOUBLE_EQ(t.knot(t.count() - 1)->speed, 0);
    double top = 0;
    for (int i = 0; i < t.count(); ++i) top = std::max(top, t.knot(i)->speed);
    EXPECT_DOUBLE_EQ(top, 10);
}

TEST(TrackSpeeds, MovedChangesLeaveNoKnotBehind) {
    // The rise from 0 to 200 ends early, at 100; the gentle fall after 200
    // starts late, at 250, and a steep fall from 260 lowers the speeds
    // before it: no knot keeps a speed from which it would have to jump.
    Track t = straightTrack({0, 200, 260, 400}, {20, 30, 29, 2});
    ASSERT_TRUE(t.limitSpeedChanges(0.1, -0.1));
    expectWithinLimits(t, 0.1, -0.1, "issue case");
    ASSERT_EQ(t.count(), 6);
    const double at[] = {0, 100, 120, 200, 260, 400}, speed[] = {20, 30, 30, 22, 16, 2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(t.knot(i)->distance, at[i], 1e-9) << i;
        EXPECT_NEAR(t.knot(i)->speed, speed[i], 1e-9) << i;
    }
}

TEST(TrackSpeeds, RandomProfilesEndWithinTheLimits) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> speed(0, 30), gap(1, 60), limit(0.05, 2), small(0.001, 0.05);
    for (int round = 0; round < 400; ++round) {
        std::vector<double> at{0}, v{speed(rng)};
        const int n = 2 + round % 12;
        for (int i = 1; i < n; ++i) {
            at.push_back(at.back() + gap(rng));
            v.push_back(round % 3 == 0 ? std::round(speed(rng) / 10) * 10 : speed(rng));
        }
        const double a = round % 5 == 0 ? small(rng) : limit(rng);
        const double b = round % 7 == 0 ? -small(rng) : -limit(rng);
        Track t = straightTrack(at, v);
        if (round % 4 == 1) {
            t.setClosed(true);
            t.updateLength();
        }
        ASSERT_TRUE(t.limitSpeedChanges(a, b));
        expectWithinLimits(t, a, b, "round " + std::to_string(round));
        // Limiting only ever lowers a speed.
        for (int i = 0; i < t.count(); ++i) {
            double target = 0;
            for (size_t k = 0; k < at.size(); ++k) target = std::max(target, v[k]);
            EXPECT_LE(t.knot(i)->speed, target + 1e-9) << round;
        }
        for (size_t k = 0; k < at.size(); ++k)
            for (int i = 0; i < t.count(); ++i)
                if (std::fabs(t.knot(i)->distance - at[k]) < 1e-9) {
                    EXPECT_LE(t.knot(i)->speed, v[k] + 1e-9) << round;
                }
    }
}

// Curved tracks: the knots that limiting inserts are measured along the
// curve, which moves the distances of the knots around them; every given
// speed stays a ceiling and every slope a limit all the same.
TEST(TrackSpeeds, CurvedTracksKeepEveryGivenSpeedAsACeiling) {
    const struct {
        unsigned seed;
        int knots;
        bool closed;
        Point3d origin;
        double accel, decel;
    } cases[] = {
            {1, 7, false, {0, 0, 0}, 0.4412, -0.1416}, {2, 7, true, {0, 0, 0}, 0.4412, -0.1416},
            {3, 5, false, {5e5, 5e6, 0}, 0.1, -0.3},   {4, 9, true, {5e5, 5e6, 0}, 1.5, -0.05},
            {5, 12, false, {0, 0, 0}, 0.02, -0.02},    {6, 12, true, {0, 0, 0}, 0.3, -1.2},
            {7, 4, true, {5e5, 5e6, 0}, 0.05, -0.5},   {8, 10, false, {5e5, 5e6, 0}, 0.7, -0.7},
            {9, 8, false, {0, 0, 0}, 0.2, -0.08},      {10, 6, true, {0, 0, 0}, 0.08, -0.2},
            // Closed tracks where the closing stretch sloped beyond the limits.
            {4, 12, true, {0, 0, 0}, 0.02, -0.02}, {8, 8, true, {0, 0, 0}, 0.2, -0.08},
    };
    for (const auto& c : cases) {
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<double> step(40, 400), turn(-1.5, 1.5), hand(0.2, 0.45), speed(1, 30);
        Spline s;
        Point3d p = c.origin;
        double heading = turn(rng);
        for (int i = 0; i < c.knots; ++i) {
            s.appendPoint(p);
            heading += turn(rng);
            p = p + Point3d(std::cos(heading), std::sin(heading), 0) * step(rng);
        }
        // Smooth knots, handles along the chord of the neighbours.
        const int n = s.count();
        for (int i = 0; i < n; ++i) {
            Knot* k = s.knot(i);
            const Point3d& prev = s.knot((i + n - 1) % n)->point;
            const Point3d& next = s.knot((i + 1) % n)->point;
            const Point3d d = (next - prev).normalized();
            k->type = KnotType::Smooth;
            k->inVec = k->point - d * ((k->point - prev).length() * hand(rng));
            k->outVec = k->point + d * ((next - k->point).length() * hand(rng));
        }
        Track t(s);
        if (c.closed) t.setClosed(true);
        std::vector<std::pair<const Knot*, double>> given;
        for (int i = 0; i < t.count(); ++i) {
            t.knot(i)->speed = i % 3 == 1 ? 0.0 : speed(rng);
            given.push_back({t.knot(i), t.knot(i)->speed});
        }
        const double loop = t.updateLength();
        const std::string what = "seed " + std::to_string(c.seed);
        ASSERT_TRUE(t.limitSpeedChanges(c.accel, c.decel)) << what;
        const double after = t.updateLength();
        // The inserted knots lie on the curve: its length stays.
        EXPECT_NEAR(after, loop, 1e-6 * loop) << what;
        expectWithinLimits(t, c.accel, c.decel, what);
        for (const auto& g : given) {
            const int i = t.indexOf(g.first);
            ASSERT_GE(i, 0) << what;
            if (g.second == 0.0)
                EXPECT_EQ(t.knot(i)->speed, 0.0) << what << " stop knot " << i;
            else
                EXPECT_LE(t.knot(i)->speed, g.second) << what << " knot " << i;
        }
    }
}

TEST(TrackTurnaround, LoopEndsWhereItBeganHeadingBack) {
    struct Case {
        Point3d position;
        int knotsBefore;  // knots added before the loop
    };
    for (const Case& c : {Case{{100, 0, 0}, 0}, Case{{100, 0.00005, 0}, 0}, Case{{110, 0, 0}, 1}}) {
        Track t(polyline({{0, 0, 0}, {100, 0, 0}}));
        t.knot(1)->speed = 7;
        const Point3d start = c.knotsBefore ? c.position : Point3d(100, 0, 0);
        ASSERT_TRUE(t.appendTurnaround(c.position, 15));
        ASSERT_EQ(t.count(), 2 + c.knotsBefore + 7);
        if (c.knotsBefore) {
            const Knot* k = t.knot(2);
            EXPECT_EQ(k->point, c.position);
            EXPECT_TRUE(k->flags.test(Track::PointKnot));
            EXPECT_EQ(k->speed, 7);
        }
        EXPECT_TRUE(t.lastPoint().isEqual(start, 1e-9)) << t.lastPoint().x << " " << t.lastPoint().y;
        Transform f;
        ASSERT_TRUE(t.frameAt(1.0, f));
        EXPECT_LT(f.Row0.x, -0.99);  // heading back along -x
        // Left 60 degrees, then round a circle of the radius whose centre
        // lies sqrt(3) radii ahead: its knots reach 1.5 sqrt(3) radii ahead
        // and one radius to either side.
        Point3d min = t.firstPoint(), max = min;
        t.bounds(min, max, false, true);
        EXPECT_NEAR(max.y - min.y, 30, 1e-6);
        EXPECT_NEAR(max.x - start.x, 1.5 * std::sqrt(3.0) * 15, 1e-6);
    }
}
