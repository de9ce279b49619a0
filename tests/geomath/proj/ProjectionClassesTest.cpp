// The raw transforms, set-ups and failure paths of the eight projection
// classes (their agreement with PROJ is checked in ProjAgainstProjTest).

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <memory>

#include "geomath/proj/AzimuthalProjections.h"
#include "geomath/proj/CylindricalProjections.h"
#include "geomath/proj/WorldProjections.h"
#include "tests/common/Angles.h"

using namespace GeoMath;
using P = CAnaliticalProjection;

namespace {

// A sphere of radius 1 with a zero second parameter, so raw outputs can be checked against plain
// numbers: Mercator then maps longitude 2.5 at the equator to x = 2.5.
CEllipsoid unitSphere()
{
    return CEllipsoid(1.0, 0.0, "unit sphere");
}

// ASSERT inside this void helper returns only from the helper, so a failed round trip reports here
// and the calling test carries on with its next case.
void expectRoundTrip(const CAnaliticalProjection& p, double phi, double lam, double tol = 1e-12)
{
    // Failures are reported through errno, so it is cleared first; a stale value from an earlier
    // failing call would otherwise fail the check after the forward step.
    errno = 0;
    const CDecartPoint xy = p.forwardRaw(CGeoPoint(phi, lam));
    ASSERT_EQ(errno, 0);
    const CGeoPoint back = p.inverseRaw(xy);
    ASSERT_EQ(errno, 0);
    EXPECT_NEAR(back.lat(), phi, tol) << p.getShortName() << " " << phi << " " << lam;
    EXPECT_NEAR(back.lon(), lam, tol) << p.getShortName() << " " << phi << " " << lam;
}

} // namespace

TEST(Mercator, SetupAndRawTransforms)
{
    merc_prj m;
    EXPECT_EQ(m.getShortName(), "merc");
    EXPECT_EQ(m.getLongName(), "Mercator");
    // The pole leaves no true-scale latitude, and the expectation below is that k0 falls back to 1
    // rather than some computed value.
    m.setup(0.0, M_PI / 2);  // no true-scale latitude at the pole
    EXPECT_EQ(m.k0, 1.0);

    m.setEllipsoid(unitSphere());
    m.setup(0.0, 0.0);
    const CDecartPoint xy = m.forwardRaw(CGeoPoint(0.0, 2.5));
    EXPECT_EQ(xy.x, 2.5);
    EXPECT_NEAR(xy.y, 0.0, 1e-15);
    // On the unit sphere with y = 0, the inverse returns the equator and gives x back unchanged as
    // the longitude.
    const CGeoPoint g = m.inverseRaw(CDecartPoint(-3.0, 0.0));
    EXPECT_EQ(g.lat(), 0.0);
    EXPECT_EQ(g.lon(), -3.0);

    // Two failure paths differ: x = 3.2 lies beyond π and is refused with errno untouched, while a
    // latitude 1e-11 short of the pole sets PRJ_ERR_TRANSFORM.
    errno = 0;
    EXPECT_FALSE(m.inverseRaw(CDecartPoint(3.2, 0.0)).isValid());
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(m.forwardRaw(CGeoPoint(M_PI / 2 - 1e-11, 0.0)).isValid());
    EXPECT_EQ(errno, PRJ_ERR_TRANSFORM);

    // Huge northings end at the poles instead of overflowing.
    errno = 0;
    // inverse, unlike inverseRaw, is expected to clamp huge northings (±1e6) to the poles and
    // leave errno at 0.
    EXPECT_NEAR(m.inverse(CDecartPoint(0.0, 1e6)).lat(), M_PI / 2, 1e-15);
    EXPECT_NEAR(m.inverse(CDecartPoint(0.0, -1e6)).lat(), -M_PI / 2, 1e-15);
    EXPECT_EQ(errno, 0);

    const CDecartPoint ext = m.extents();
    EXPECT_NEAR(ext.x, 179.9999 * 0.0174532925199433, 1e-12);
    EXPECT_GT(ext.y, 4.0);
    // This class gives no copy through clone, so nullptr is the expected result.
    EXPECT_EQ(m.clone(), nullptr);
}

TEST(TransverseMercator, EllipsoidSphereAndUtm)
{
    tmerc_prj t;
    // Before set-up the short name is the placeholder "Not specified"; setup and setupUtm replace
    // it.
    EXPECT_EQ(t.getShortName(), "Not specified");
    // Before any set-up there is no series to evaluate: an error, no crash.
    errno = 0;
    EXPECT_FALSE(t.forward(CGeoPoint(0.5, 0.1)).isValid());
    EXPECT_EQ(errno, PRJ_ERR_TRANSFORM);
    errno = 0;
    EXPECT_FALSE(t.inverse(CDecartPoint(1000.0, 1000.0)).isValid());
    EXPECT_EQ(errno, PRJ_ERR_TRANSFORM);

    t.setup(0.6, 0.2);
    EXPECT_EQ(t.getShortName(), "tmerc");
    // The first setup argument acts as the origin latitude: the point (0.6, 0) projects to exactly
    // (0, 0).
    const CDecartPoint origin = t.forwardRaw(CGeoPoint(0.6, 0.0));
    EXPECT_EQ(origin.x, 0.0);
    EXPECT_NEAR(origin.y, 0.0, 1e-16);
    expectRoundTrip(t, 0.3, 0.05, 1e-11);
    expectRoundTrip(t, -1.1, -0.04, 1e-11);
    // The series does not reach beyond 90 degrees from the central meridian.
    errno = 0;
    // A longitude of 1.7 rad is more than π/2 from the central meridian, so the series is refused.
    EXPECT_FALSE(t.forwardRaw(CGeoPoint(0.2, 1.7)).isValid());
    EXPECT_EQ(errno, PRJ_ERR_TRANSFORM);

    tmerc_prj s;
    s.setEllipsoid(unitSphere());
    s.setup(0.6, 0.0);
    errno = 0;
    // On the sphere, even exactly π/2 from the central meridian is refused.
    EXPECT_FALSE(s.forwardRaw(CGeoPoint(0.0, M_PI / 2)).isValid());
    EXPECT_EQ(errno, PRJ_ERR_TRANSFORM);
    expectRoundTrip(s, 0.5, 0.05);
    expectRoundTrip(s, -0.7, 1.2);

    tmerc_prj utm;
    // Zone 31's central meridian is 3° east (π/60 rad), with a false easting of 500000, no false
    // northing in the north, and k0 = 0.9996.
    utm.setupUtm(31, false);
    EXPECT_EQ(utm.getShortName(), "utm");
    EXPECT_NEAR(utm.lam0, M_PI / 60, 1e-15);
    EXPECT_EQ(utm.x0, 500000.0);
    EXPECT_EQ(utm.y0, 0.0);
    EXPECT_EQ(utm.k0, 0.9996);
    const double phi = 0.8;
    const CDecartPoint c = utm.forward(CGeoPoint(phi, 3.0 * M_PI / 180));
    EXPECT_NEAR(c.x, 500000.0, 1e-9);
    // The point lies on the central meridian, so y equals k0·a times the meridian arc that mlfn
    // computes from the en series.
    EXPECT_NEAR(c.y, 0.9996 * utm.a * P::mlfn(phi, std::sin(phi), std::cos(phi), utm.en), 1e-8);

    errno = 0;
    // Zone 0 sets PRJ_ERR_UTM_ZONE. The southern false northing is still set, but en stays null,
    // so the following forward call fails instead of evaluating a series.
    utm.setupUtm(0, true);
    EXPECT_EQ(errno, PRJ_ERR_UTM_ZONE);
    EXPECT_EQ(utm.y0, 10000000.0);
    EXPECT_EQ(utm.en, nullptr);
    EXPECT_FALSE(utm.forward(CGeoPoint(0.1, 0.1)).isValid());

    errno = 0;
    // A UTM set-up is refused on the sphere with its own error code.
    s.setupUtm(12, false);
    EXPECT_EQ(errno, PRJ_ERR_UTM_SPHERE);
    EXPECT_EQ(t.clone(), nullptr);
}

TEST(Gnomonic, ModesAndLimits)
{
    gnom_prj g;
    EXPECT_EQ(g.mode, P::EQUIT);
    EXPECT_EQ(g.getLongName(), "Gnomonic");
    g.setup(M_PI / 2, 0.0);
    EXPECT_EQ(g.mode, P::N_POLE);
    // With a north-pole centre, a point 45° from the centre lands one unit south of the origin on
    // the central meridian.
    const CDecartPoint xy = g.forwardRaw(CGeoPoint(M_PI / 4, 0.0));
    EXPECT_NEAR(xy.x, 0.0, 1e-16);
    EXPECT_NEAR(xy.y, -1.0, 1e-15);
    errno = 0;
    // An equator point is 90° from a polar centre, so it has no gnomonic image and the call fails.
    EXPECT_FALSE(g.forwardRaw(CGeoPoint(0.0, 1.0)).isValid());
    EXPECT_EQ(errno, PRJ_ERR_TRANSFORM);

    g.setup(0.7, 0.4);
    EXPECT_EQ(g.mode, P::OBLIQ);
    // For the oblique mode the centre is kept in lat0, so phi0 stays 0; the inverse of the origin
    // then returns the centre exactly.
    EXPECT_EQ(g.phi0, 0.0);  // the centre latitude lives in lat0
    const CGeoPoint c = g.inverse(CDecartPoint(0.0, 0.0));
    EXPECT_EQ(c.lat(), 0.7);
    EXPECT_EQ(c.lon(), 0.4);
    expectRoundTrip(g, 1.2, -0.5);
    g.setup(-M_PI / 2, 0.0);
    EXPECT_EQ(g.mode, P::S_POLE);
    expectRoundTrip(g, -1.2, 2.5);
    EXPECT_EQ(g.extents().x, 20000000.0);
    EXPECT_EQ(g.clone(), nullptr);
}

TEST(Orthographic, ModesRimAndText)
{
    ortho_prj o;
    EXPECT_EQ(o.mode, P::OBLIQ);
    o.setup(0.0, 0.0);
    EXPECT_EQ(o.mode, P::EQUIT);
    const CDecartPoint xy = o.forwardRaw(CGeoPoint(0.0, M_PI / 2));
    EXPECT_NEAR(xy.x, 1.0, 1e-16);
    EXPECT_NEAR(xy.y, 0.0, 1e-16);
    CGeoPoint g = o.inverseRaw(CDecartPoint(1.0, 0.0));
    EXPECT_EQ(g.lat(), 0.0);
    EXPECT_EQ(g.lon(), M_PI / 2);
    errno = 0;
    // The rim tolerance lies between 5e-11 and 2e-10. Just past it the inverse fails with an
    // error; inside it the point is taken as the rim, at longitude π/2.
    EXPECT_FALSE(o.inverseRaw(CDecartPoint(1.0000000002, 0.0)).isValid());
    EXPECT_EQ(errno, PRJ_ERR_TRANSFORM);
    errno = 0;
    g = o.inverseRaw(CDecartPoint(1.00000000005, 0.0));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(g.lon(), M_PI / 2);
    // Longitude 2.0 is on the far hemisphere of an equatorial centre, so it has no image.
    EXPECT_FALSE(o.forwardRaw(CGeoPoint(0.0, 2.0)).isValid());

    o.setup(0.7, 0.0);
    // An offset of 1e-11 from the origin is treated as the centre itself, giving back (0.7, 0)
    // exactly.
    g = o.inverseRaw(CDecartPoint(1e-11, 1e-11));
    EXPECT_EQ(g.lat(), 0.7);
    EXPECT_EQ(g.lon(), 0.0);
    expectRoundTrip(o, 1.0, 0.4);

    // lat_0 is parsed in degrees and selects N_POLE. A bare "+proj=ortho" resets phi0 and the
    // mode, so values from the earlier text do not carry over.
    EXPECT_TRUE(o.setupFromText("+proj=ortho +lat_0=90 +lon_0=3"));
    EXPECT_EQ(o.phi0, 90 * 0.0174532925199433);
    EXPECT_EQ(o.mode, P::N_POLE);
    EXPECT_TRUE(o.setupFromText("+proj=ortho"));
    EXPECT_EQ(o.phi0, 0.0);
    EXPECT_EQ(o.mode, P::EQUIT);
    EXPECT_EQ(o.extents().x, o.a);
}

TEST(Stereographic, ModesAndRoundTrips)
{
    stere_prj s;
    s.setEllipsoid(unitSphere());
    EXPECT_TRUE(s.setup(M_PI / 2, 0.0));
    EXPECT_EQ(s.mode, P::N_POLE);
    // With a polar centre on the unit sphere, akm1 is 2, and an equator point on the central
    // meridian projects to y = -2.
    EXPECT_DOUBLE_EQ(s.akm1, 2.0);
    const CDecartPoint xy = s.forwardRaw(CGeoPoint(0.0, 0.0));
    EXPECT_NEAR(xy.x, 0.0, 1e-15);
    EXPECT_NEAR(xy.y, -2.0, 1e-15);

    s.setup(0.0, 0.0);
    EXPECT_EQ(s.mode, P::EQUIT);
    expectRoundTrip(s, 0.3, 0.4);
    stere_prj nearEq;
    nearEq.setEllipsoid(unitSphere());
    // A latitude as small as 2e-10 already selects OBLIQ, yet its results match the equatorial
    // mode within 1e-9.
    nearEq.setup(2e-10, 0.0);
    EXPECT_EQ(nearEq.mode, P::OBLIQ);
    const CDecartPoint a = s.forwardRaw(CGeoPoint(0.3, 0.4));
    const CDecartPoint b = nearEq.forwardRaw(CGeoPoint(0.3, 0.4));
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);

    stere_prj w;  // WGS84
    w.setup(0.7, 0.0);
    expectRoundTrip(w, 0.3, 0.4, 1e-10);
    w.setup(-M_PI / 2, 0.0);
    EXPECT_EQ(w.mode, P::S_POLE);
    expectRoundTrip(w, -1.2, 2.0, 1e-10);
    // Stereographic gives no extents and no clone.
    EXPECT_FALSE(w.extents().isValid());
    EXPECT_EQ(w.clone(), nullptr);
}

TEST(WorldProjections, AitoffAndWinkelTripel)
{
    aitoff_prj ait;
    EXPECT_EQ(ait.getLongName(), "Aitoff");
    CDecartPoint xy = ait.forwardRaw(CGeoPoint(0.0, 0.0));
    EXPECT_EQ(xy.x, 0.0);
    EXPECT_EQ(xy.y, 0.0);
    xy = ait.forwardRaw(CGeoPoint(0.0, M_PI));
    EXPECT_NEAR(xy.x, M_PI, 1e-15);
    EXPECT_NEAR(xy.y, 0.0, 1e-15);
    errno = 0;
    // A point off the map is refused without setting errno.
    EXPECT_FALSE(ait.inverse(CDecartPoint(10.0, 10.0)).isValid());
    EXPECT_EQ(errno, 0);

    // Winkel Tripel reuses the Aitoff object: the long name, description and cosphi1 change. The
    // clone must copy cosphi1 and mode, and unique_ptr owns the clone.
    EXPECT_TRUE(ait.setupWinkelTripel(0.0, UNDEFINED));
    EXPECT_EQ(ait.getLongName(), "Winkel Tripel");
    EXPECT_EQ(ait.description, "Misc Sph\tlat_1");
    EXPECT_EQ(ait.cosphi1, 0.6366197723675814);
    xy = ait.forwardRaw(CGeoPoint(0.0, M_PI));
    EXPECT_NEAR(xy.x, 2.5707963267948966, 1e-15);
    std::unique_ptr<CAnaliticalProjection> c(ait.clone());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(static_cast<aitoff_prj*>(c.get())->cosphi1, ait.cosphi1);
    EXPECT_EQ(static_cast<aitoff_prj*>(c.get())->mode, 1);
    EXPECT_TRUE(ait.extents().isValid());
}

TEST(WorldProjections, MollweideFamily)
{
    moll_prj m;
    EXPECT_EQ(m.getShortName(), "moll");
    CDecartPoint xy = m.forwardRaw(CGeoPoint(0.0, M_PI));
    EXPECT_NEAR(xy.x, 2.8284271247461903, 1e-15);
    EXPECT_NEAR(xy.y, 0.0, 1e-15);
    CGeoPoint g = m.inverseRaw(xy);
    EXPECT_NEAR(g.lat(), 0.0, 1e-15);
    EXPECT_NEAR(g.lon(), M_PI, 1e-15);
    xy = m.forwardRaw(CGeoPoint(M_PI / 2, 0.0));
    EXPECT_NEAR(xy.y, std::sqrt(2.0), 1e-10);
    // Close to the pole the iteration still settles instead of snapping to it.
    const double nearPole = 89.9 * M_PI / 180;
    xy = m.forwardRaw(CGeoPoint(nearPole, 1.0));
    EXPECT_GT(xy.x, 1e-3);
    EXPECT_LT(xy.y, std::sqrt(2.0) - 1e-5);
    // With only 3 iterations the near-pole case cannot settle, so the result falls back to the
    // pole: x = 0 and y exactly -√2. maxIter is restored because the loop below reuses m.
    m.maxIter = 3;  // one that cannot settle falls back to the pole
    xy = m.forwardRaw(CGeoPoint(-nearPole, 1.0));
    EXPECT_NEAR(xy.x, 0.0, 1e-15);
    EXPECT_EQ(xy.y, -std::sqrt(2.0));
    m.maxIter = 30;

    // The passes check Mollweide, then Wagner IV, then Wagner V. Each must stay spherical (es =
    // 0), round-trip, and refuse x = 4 without errno.
    for (int set = 0; set < 3; ++set) {
        if (set == 1)
            m.setupWagnerIV(0.0);
        if (set == 2)
            m.setupWagnerV(0.0);
        EXPECT_EQ(m.es, 0.0);
        expectRoundTrip(m, 0.3, 0.4, 1e-12);
        expectRoundTrip(m, -1.2, 2.5, 1e-12);
        errno = 0;
        EXPECT_FALSE(m.inverseRaw(CDecartPoint(4.0, 0.0)).isValid());
        EXPECT_EQ(errno, 0);
    }
    EXPECT_EQ(m.getShortName(), "wag5");
    std::unique_ptr<CAnaliticalProjection> c(m.clone());
    // After the loop the object is Wagner V, and its clone must carry the C_p of that set-up.
    EXPECT_EQ(static_cast<moll_prj*>(c.get())->C_p, 3.00896);
}

TEST(WorldProjections, Bonne)
{
    bonne_prj b;
    b.setup(0.0, 0.7);
    expectRoundTrip(b, 0.3, 0.4);
    expectRoundTrip(b, 1.5, -3.0);
    // With the standard parallel at the pole, cphi1 is 0 and the pole itself maps exactly to the
    // origin.
    b.setup(0.0, M_PI / 2);
    EXPECT_EQ(b.cphi1, 0.0);
    const CDecartPoint pole = b.forwardRaw(CGeoPoint(M_PI / 2, 1.0));
    EXPECT_EQ(pole.x, 0.0);
    EXPECT_EQ(pole.y, 0.0);

    // A standard parallel on the equator gives no projection at all.
    bonne_prj eq;
    // A standard parallel of 0 or 5e-11 counts as the equator: forward sets PRJ_ERR_TRANSFORM, and
    // the inverse and extents are invalid, until a real parallel (0.5) is set.
    for (double phi1 : {0.0, 5e-11}) {
        eq.setup(0.0, phi1);
        errno = 0;
        EXPECT_FALSE(eq.forward(CGeoPoint(0.3, 0.4)).isValid());
        EXPECT_EQ(errno, PRJ_ERR_TRANSFORM);
        EXPECT_FALSE(eq.inverse(CDecartPoint(1000.0, 1000.0)).isValid());
        EXPECT_FALSE(eq.extents().isValid());
    }
    eq.setup(0.0, 0.5);
    EXPECT_TRUE(eq.forward(CGeoPoint(0.3, 0.4)).isValid());
    EXPECT_EQ(eq.clone(), nullptr);
}

// The inverse finds every point the forward was given, for standard parallels
// north and south of the equator alike (the radius then takes the sign of the
// parallel), through the full facade with its metres and central meridian.
TEST(WorldProjections, BonneRoundTripsOnBothHemispheres)
{
    // Each case runs over both hemispheres and includes the ±90° parallels. Longitudes are
    // compared modulo 2π, so a result near +π matches an input near -π.
    const double d = wqtest::kDeg;
    for (double phi1 : {-89.0, -60.0, -30.0, -5.0, -0.5, 0.5, 5.0, 30.0, 60.0, 89.0, 90.0, -90.0}) {
        bonne_prj b;
        b.setup(0.3, phi1 * d);
        for (double lat : {-89.5, -60.0, -30.0, -10.0, 0.0, 10.0, 30.0, 60.0, 89.5})
            for (double lon : {-179.0, -100.0, -20.0, 0.0, 45.0, 130.0, 179.0}) {
                SCOPED_TRACE(testing::Message() << "phi1 " << phi1 << " lat " << lat << " lon " << lon);
                // Adding 0.3/d degrees before scaling puts the test longitude relative to the 0.3
                // rad central meridian passed to setup.
                const CGeoPoint g(lat * d, (lon + 0.3 / d) * d);
                const CDecartPoint xy = b.forward(g);
                ASSERT_TRUE(xy.isValid());
                const CGeoPoint back = b.inverse(xy);
                ASSERT_TRUE(back.isValid());
                EXPECT_NEAR(back.lat(), g.lat(), 1e-9);
                EXPECT_NEAR(std::remainder(back.lon() - g.lon(), 2 * M_PI), 0.0, 1e-9);
            }
    }
}
