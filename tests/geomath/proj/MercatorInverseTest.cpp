// The Mercator and transverse Mercator inverses against their plain forms
// (phi2's iteration on the conformal latitude; inv_mlfn's Newton steps from
// the arc itself): within 1e-11 rad on random points over the whole range,
// on several ellipsoids, with the same failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <random>
#include <string>

#include "geomath/Ellipsoid.h"
#include "geomath/proj/CylindricalProjections.h"
#include "geomath/proj/ProjCommon.h"

using namespace GeoMath;

namespace {

// The inverses as they were written before.
struct PlainMerc : merc_prj {
    // Inverts a Mercator plane point directly: an easting farther than PI times k0 gives an empty
    // CGeoPoint, otherwise longitude is x / k0 and latitude comes from t = exp(-y / k0).
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override {
        const double x = xy.x, y = xy.y;
        if (std::fabs(x / k0) > PI) return CGeoPoint();
        const double t = std::exp(-y / k0);
        // With e zero the sphere's closed form is used: y = 0 gives t = 1 and phi = HALF_PI - 2 *
        // atan(1) = 0; as y grows, t falls toward 0 and phi rises toward HALF_PI.
        const double phi = e != 0.0 ? phi2(t, e) : HALF_PI - 2.0 * std::atan(t);
        return CGeoPoint(phi, x / k0);
    }
};

// Transverse Mercator inverse by a footpoint latitude and two truncated series in the scaled
// easting; spheres, and a base with no en table, go to tmerc_prj's own inverse.
struct PlainTmerc : tmerc_prj {
    CGeoPoint inverseRaw(const CDecartPoint& xy) const override {
        if (es == 0.0) return tmerc_prj::inverseRaw(xy);
        const double x = xy.x, y = xy.y;
        if (en == nullptr) return tmerc_prj::inverseRaw(xy);
        // The footpoint latitude: inv_mlfn turns the meridian arc ml0 + y / k0 back into a
        // latitude.
        double phi = inv_mlfn(ml0 + y / k0, es, en);
        // At or past a pole the series below would divide by a vanishing cosine, so the pole
        // itself is returned with longitude 0, the north one for y >= 0.
        if (std::fabs(phi) >= HALF_PI) return CGeoPoint(y < 0.0 ? -HALF_PI : HALF_PI, 0.0);
        const double s = std::sin(phi);
        const double c = std::cos(phi);
        // Where the cosine is under 1e-10 the tangent is taken as 0 rather than divided out.
        double t = std::fabs(c) > 1e-10 ? s / c : 0.0;
        const double n = esp * c * c;
        double con = 1.0 - es * s * s;
        // d must be taken before con is multiplied by the tangent on the next line; afterwards con
        // holds (1 - es sin^2) tan and t holds tan squared, the forms both series use.
        const double d = x * std::sqrt(con) / k0;
        con *= t;
        t *= t;
        const double ds = d * d;
        // Latitude correction as a nested series in ds = d^2 with the FC coefficients, each level
        // one power of ds deeper than the last.
        phi -= (con * ds / (1.0 - es)) * FC2 *
               (1.0 - ds * FC4 *
                          (5.0 + t * (3.0 - 9.0 * n) + n * (1.0 - 4.0 * n) -
                           ds * FC6 *
                               (61.0 + t * (90.0 - 252.0 * n + 45.0 * t) + 46.0 * n -
                                ds * FC8 * (1385.0 + t * (3633.0 + t * (4095.0 + 1574.0 * t))))));
        // Longitude from the central meridian: the odd series in d, divided by cos phi.
        const double lam = d *
                           (FC1 - ds * FC3 *
                                      (1.0 + 2.0 * t + n -
                                       ds * FC5 *
                                           (5.0 + t * (28.0 + 24.0 * t + 8.0 * n) + 6.0 * n -
                                            ds * FC7 * (61.0 + t * (662.0 + t * (1320.0 + 720.0 * t)))))) /
                           c;
        return CGeoPoint(phi, lam);
    }
};

// Runs both inverses on one point and demands the same errno, the same validity and, for valid
// results, latitude and longitude within 1e-11 rad; what only labels the failure messages.
void expectSame(const CAnaliticalProjection& plain, const CAnaliticalProjection& fast, const CDecartPoint& xy,
                const std::string& what) {
    // errno is cleared before each call so that each code belongs to that call alone and not to
    // anything run earlier.
    errno = 0;
    const CGeoPoint e = plain.inverse(xy);
    const int plainCode = errno;
    errno = 0;
    const CGeoPoint g = fast.inverse(xy);
    const int fastCode = errno;
    ASSERT_EQ(plainCode, fastCode) << what << " at " << xy.x << ", " << xy.y;
    ASSERT_EQ(e.isValid(), g.isValid()) << what << " at " << xy.x << ", " << xy.y;
    if (!e.isValid()) return;
    EXPECT_NEAR(g.lat(), e.lat(), 1e-11) << what << " at " << xy.x << ", " << xy.y;
    EXPECT_NEAR(g.lon(), e.lon(), 1e-11) << what << " at " << xy.x << ", " << xy.y;
}

}  // namespace

// Five named ellipsoids, three latitudes of true scale and 4000 seeded points each; an ASSERT
// inside expectSame ends only the helper, so the loop checks HasFatalFailure to stop at the first
// mismatch.
TEST(MercatorInverse, WithinAHundredBillionthOfARadianOfPhi2) {
    std::mt19937 rng(1);
    for (const char* name : {"WGS84", "krass", "clrk66", "airy", "intl"}) {
        const CEllipsoid ell{std::string(name)};
        ASSERT_TRUE(ell.isValid()) << name;
        for (double latTs : {0.0, 0.5, 1.2}) {
            PlainMerc plain;
            merc_prj fast;
            for (CAnaliticalProjection* p : {static_cast<CAnaliticalProjection*>(&plain),
                                              static_cast<CAnaliticalProjection*>(&fast)})
                p->setEllipsoid(ell);
            // setup takes the central meridian and then the latitude of true scale; both objects
            // get the same values, so any difference comes from inverseRaw alone.
            plain.setup(0.3, latTs);
            fast.setup(0.3, latTs);
            // Over the whole range of northings the forward reaches, and past it.
            std::uniform_real_distribution<double> x(-2.1e7, 2.1e7), y(-4e7, 4e7), near(-1e5, 1e5);
            for (int i = 0; i < 4000; ++i) {
                // Every fourth point takes its northing within 100 km of the equator, so the band
                // around y = 0 is sampled densely as well.
                const CDecartPoint xy(x(rng), i % 4 == 0 ? near(rng) : y(rng));
                expectSame(plain, fast, xy, name);
                if (HasFatalFailure()) return;
            }
            // Fixed extremes: exact zero, tiny values of either sign, northings beyond the random
            // range, and 1e300 at the far end.
            for (double yy : {0.0, 1e-300, -1e-300, 3e7, -3e7, 1e9, -1e9, 1e300})
                expectSame(plain, fast, CDecartPoint(1000.0, yy), std::string(name) + " far");
        }
    }
}

// es runs from the sphere to 0.9: zero takes PlainMerc's closed form, the rest go through phi2,
// and merc_prj must match both.
TEST(MercatorInverse, OnOddEllipsoidsItIteratesAsBefore) {
    // Flattenings far beyond the Earth's go phi2's way; the sphere its own.
    std::mt19937 rng(2);
    for (double es : {0.0, 0.02, 0.3, 0.9}) {
        const CEllipsoid ell(6378137.0, es, std::string("odd"));
        PlainMerc plain;
        merc_prj fast;
        plain.setEllipsoid(ell);
        fast.setEllipsoid(ell);
        plain.setup(0.0, 0.0);
        fast.setup(0.0, 0.0);
        std::uniform_real_distribution<double> y(-3e7, 3e7);
        // 200 random northings at a fixed easting of 1e5 for each ellipsoid.
        for (int i = 0; i < 200; ++i) expectSame(plain, fast, CDecartPoint(1e5, y(rng)), "odd");
    }
}

TEST(TransverseMercatorInverse, WithinAHundredBillionthOfARadianOfInvMlfn) {
    std::mt19937 rng(3);
    for (const char* name : {"WGS84", "krass", "clrk66", "airy"}) {
        const CEllipsoid ell{std::string(name)};
        ASSERT_TRUE(ell.isValid()) << name;
        // Kinds 0 and 1 differ only in the first setup argument, 0.0 or 0.8; kind 2 is UTM zone 33
        // with the south flag set.
        for (int kind = 0; kind < 3; ++kind) {
            PlainTmerc plain;
            tmerc_prj fast;
            plain.setEllipsoid(ell);
            fast.setEllipsoid(ell);
            if (kind == 2) {
                plain.setupUtm(33, true);
                fast.setupUtm(33, true);
            } else {
                plain.setup(kind == 0 ? 0.0 : 0.8, 0.26);
                fast.setup(kind == 0 ? 0.0 : 0.8, 0.26);
            }
            // Eastings within the zone and well beyond it; northings over
            // the whole meridian and past the poles.
            std::uniform_real_distribution<double> x(-1.5e6, 1.5e6), y(-2.2e7, 2.2e7), far(-9e6, 9e6);
            for (int i = 0; i < 4000; ++i) {
                // Every fifth easting comes from the wide range, up to 9e6 m, far outside any
                // zone.
                const CDecartPoint xy(i % 5 == 0 ? far(rng) : x(rng), y(rng));
                expectSame(plain, fast, xy, name);
                if (HasFatalFailure()) return;
            }
            // Fixed northings near 1e7 m on both sides, far past either pole, and 1e300.
            for (double yy : {0.0, 1e7, 1.0001e7, 9.9e6, -1e7, 2e8, -2e8, 1e300})
                expectSame(plain, fast, CDecartPoint(2e5, yy), std::string(name) + " far");
        }
    }
}

// Round trip in WGS84 UTM zone 32 north: longitudes 0.11 to 0.21 rad, about 6.3 to 12.0 degrees,
// latitudes within 1.4 rad, about 80.2 degrees, and a looser 1e-9 rad tolerance.
TEST(TransverseMercatorInverse, AForwardPointComesBack) {
    // An independent check on the way: within the zone (the series are
    // truncated farther out) the inverse undoes the forward.
    tmerc_prj t;
    t.setEllipsoid(CEllipsoid(std::string("WGS84")));
    t.setupUtm(32, false);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> lat(-1.4, 1.4), lon(0.11, 0.21);
    for (int i = 0; i < 1000; ++i) {
        const CGeoPoint p(lat(rng), lon(rng));
        const CGeoPoint q = t.inverse(t.forward(p));
        ASSERT_TRUE(q.isValid());
        EXPECT_NEAR(q.lat(), p.lat(), 1e-9);
        EXPECT_NEAR(q.lon(), p.lon(), 1e-9);
    }
}
