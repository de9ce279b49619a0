// The base of the projections: range tests and error codes of forward and
// inverse, rotation, false origin and scale, the formula functions and the
// polar conversions.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "geomath/proj/AzimuthalProjections.h"
#include "geomath/proj/CylindricalProjections.h"
#include "geomath/proj/WorldProjections.h"

using namespace GeoMath;
using P = CAnaliticalProjection;

namespace {
// Quiet NaN used to probe every range test.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(AnaliticalProjection, ForwardRangeAndPoleSnap)
{
    merc_prj m;  // lam0 0, k0 1 on WGS84
    gnom_prj g;
    // Gnomonic centred on the north pole, the first argument being the latitude.
    g.setup(M_PI / 2, 0.0);

    // Within 1e-12 of the pole the point is the pole itself.
    errno = 0;
    // 5e-13 past the pole is inside the 1e-12 tolerance, so it maps to the projection centre with
    // no error code.
    const CDecartPoint pole = g.forward(CGeoPoint(M_PI / 2 + 5e-13, 0.0));
    EXPECT_EQ(errno, 0);
    EXPECT_NEAR(pole.x, 0.0, 1e-9);
    EXPECT_NEAR(pole.y, 0.0, 1e-9);

    struct Bad {
        double lat, lon;
    } bad[] = {{M_PI / 2 + 2e-12, 0.0}, {0.0, 10.5}, {kNaN, 0.0}, {0.0, kNaN},
               {UNDEFINED, 0.0},       {0.0, -UNDEFINED}};
    for (const Bad& b : bad) {
        errno = 0;
        EXPECT_FALSE(m.forward(CGeoPoint(b.lat, b.lon)).isValid()) << b.lat << " " << b.lon;
        EXPECT_EQ(errno, PRJ_ERR_LATLON);
    }

    // The longitude test looks at the given value, before lam0.
    m.setup(10.0, 0.0);
    errno = 0;
    EXPECT_FALSE(m.forward(CGeoPoint(0.0, 10.5)).isValid());
    EXPECT_EQ(errno, PRJ_ERR_LATLON);

    // lon = 4 is accepted and taken as 4 - 2 pi.
    merc_prj s;
    // On a unit sphere with k0 1, Mercator x is the wrapped longitude itself: 4 rad lies beyond pi
    // and comes out as 4 - 2 pi, about -2.283.
    s.setEllipsoid(CEllipsoid(1.0, 0.0, "unit"));
    const CDecartPoint w = s.forward(CGeoPoint(0.0, 4.0));
    EXPECT_NEAR(w.x, 4.0 - 2 * M_PI, 1e-15);
    EXPECT_EQ(errno, 0);
}

TEST(AnaliticalProjection, InverseRefusesUnsetAndNonFinite)
{
    merc_prj m;
    // Unset or non-finite plane coordinates are refused before any formula runs, with PRJ_ERR_XY.
    for (const CDecartPoint& p : {CDecartPoint(UNDEFINED, 0.0), CDecartPoint(0.0, UNDEFINED),
                                  CDecartPoint(kNaN, 0.0), CDecartPoint(0.0, -UNDEFINED)}) {
        errno = 0;
        EXPECT_FALSE(m.inverse(p).isValid());
        EXPECT_EQ(errno, PRJ_ERR_XY);
    }
    // An undefined raw result without a code stays undefined, errno 0.
    errno = 0;
    // x is 3.2 equatorial radii; the inverse yields an undefined point but leaves errno 0, so
    // callers must check validity, not only errno.
    EXPECT_FALSE(m.inverse(CDecartPoint(3.2 * 6378137.0, 0.0)).isValid());
    EXPECT_EQ(errno, 0);
}

TEST(AnaliticalProjection, RotationFalseOriginAndUnits)
{
    gnom_prj g;
    g.setup(0.3, 0.2);
    const CGeoPoint pt(0.35, 0.2);  // due north of the centre: (0, d)
    const CDecartPoint plain = g.forward(pt);
    EXPECT_NEAR(plain.x, 0.0, 1e-9);
    ASSERT_GT(plain.y, 0.0);

    // A quarter turn carries the due-north point (0, d) onto (d, 0), and the inverse undoes it.
    g.setRotation(M_PI / 2);
    const CDecartPoint rotated = g.forward(pt);
    EXPECT_NEAR(rotated.x, plain.y, 1e-8);
    EXPECT_NEAR(rotated.y, 0.0, 1e-8);
    CGeoPoint back = g.inverse(rotated);
    EXPECT_NEAR(back.lat(), pt.lat(), 1e-14);
    EXPECT_NEAR(back.lon(), pt.lon(), 1e-14);

    g.setRotation(0.0);
    // The false origin is added after projecting: x + 500, y - 70.
    g.setFalseOrigin(CDecartPoint(500.0, -70.0));
    const CDecartPoint shifted = g.forward(pt);
    EXPECT_NEAR(shifted.x, plain.x + 500.0, 1e-8);
    EXPECT_NEAR(shifted.y, plain.y - 70.0, 1e-8);
    back = g.inverse(shifted);
    EXPECT_NEAR(back.lat(), pt.lat(), 1e-14);

    g.fr_meter = 0.001;  // kilometres out, metres back in
    g.to_meter = 1000.0;
    const CDecartPoint km = g.forward(pt);
    // The false origin is applied in metres before fr_meter scales: (y - 70) / 1000, not y / 1000
    // - 70.
    EXPECT_NEAR(km.y, (plain.y - 70.0) / 1000.0, 1e-11);
    back = g.inverse(km);
    EXPECT_NEAR(back.lat(), pt.lat(), 1e-14);
}

TEST(AnaliticalProjection, SettersRefuseBadValues)
{
    merc_prj m;
    const double a = m.a;
    errno = 0;
    m.setEllipsoid(CEllipsoid(0.0, 0.0, "bad"));
    EXPECT_EQ(errno, PRJ_ERR_ELLIPSOID);
    EXPECT_EQ(m.a, a);

    // A valid scale set first shows that each refused value leaves k0 at 2.0 instead of
    // overwriting it.
    m.setScale(2.0);
    for (double k : {0.0, -1.0, kNaN}) {
        errno = 0;
        m.setScale(k);
        EXPECT_EQ(errno, PRJ_ERR_SCALE);
        EXPECT_EQ(m.k0, 2.0);
    }
}

TEST(AnaliticalProjection, FormulaFunctions)
{
    errno = 0;
    // A value just above 1 is clamped without an error code; -1.0000001 is past the tolerance, so
    // it is clamped and sets PRJ_ERR_ASIN.
    EXPECT_EQ(P::aasin(1.000000000000005), M_PI / 2);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(P::aasin(-1.0000001), -M_PI / 2);
    EXPECT_EQ(errno, PRJ_ERR_ASIN);
    errno = 0;
    EXPECT_EQ(P::aacos(-1.000000000000005), M_PI);
    EXPECT_EQ(errno, 0);
    // aacos shares the PRJ_ERR_ASIN code when it clamps.
    EXPECT_EQ(P::aacos(1.5), 0.0);
    EXPECT_EQ(errno, PRJ_ERR_ASIN);
    EXPECT_EQ(P::asqrt(-4.0), 0.0);
    // Both arguments are tiny, so the result is 0 rather than the angle of the pair.
    EXPECT_EQ(P::aatan2(1e-60, -1e-60), 0.0);
    EXPECT_DOUBLE_EQ(P::aatan2(1.0, 1.0), M_PI / 4);

    // enfn allocates its array with new[]; the caller deletes it. For es 0 the series collapses to
    // 1, 0, 0, 0, 0, so mlfn returns phi itself.
    double* en0 = P::enfn(0.0);
    EXPECT_EQ(en0[0], 1.0);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(en0[i], 0.0);
    EXPECT_DOUBLE_EQ(P::mlfn(0.7, std::sin(0.7), std::cos(0.7), en0), 0.7);
    delete[] en0;

    // inv_mlfn undoes mlfn on WGS 84; phi2 undoes tsfn.
    const double es = 0.00669437999014;
    double* en = P::enfn(es);
    // Latitudes from near the south pole to near the north, each taken through mlfn and back, and
    // through tsfn and back.
    for (double phi : {-1.4, -0.2, 0.0, 0.9, 1.5}) {
        errno = 0;
        const double m = P::mlfn(phi, std::sin(phi), std::cos(phi), en);
        EXPECT_NEAR(P::inv_mlfn(m, es, en), phi, 1e-12);
        EXPECT_NEAR(P::phi2(P::tsfn(phi, std::sin(phi), std::sqrt(es)), std::sqrt(es)), phi, 1e-10);
        EXPECT_EQ(errno, 0);
    }
    // Inputs that never settle report their codes and still return a value.
    errno = 0;
    // NaN never converges: the error code is set and the NaN is still returned.
    EXPECT_TRUE(std::isnan(P::inv_mlfn(kNaN, es, en)));
    EXPECT_EQ(errno, PRJ_ERR_INV_MLFN);
    delete[] en;
    errno = 0;
    P::phi2(kNaN, 0.08);
    EXPECT_EQ(errno, PRJ_ERR_PHI2);
}

TEST(AnaliticalProjection, PolarConversions)
{
    gnom_prj g;
    g.setup(0.8, 0.3);
    const CGeoPoint centre(0.8, 0.3);
    // A geodesic from the centre is a straight line of the gnomonic plane:
    // same azimuth, and back again through planeToPolar.
    const CPolarVector v(1.1, 25000.0);
    // The gnomonic plane stretches distances, so the plane vector keeps the azimuth 1.1 but is
    // longer than 25000 m.
    const CPolarVector onPlane = g.polarToPlane(centre, v);
    EXPECT_NEAR(onPlane.azimuth(), 1.1, 1e-9);
    EXPECT_GT(onPlane.distance(), 25000.0);
    const CPolarVector back = g.planeToPolar(centre, onPlane);
    EXPECT_NEAR(back.azimuth(), 1.1, 1e-9);
    EXPECT_NEAR(back.distance(), 25000.0, 1e-6);

    // geodesicBetween turns two plane points back into the geodesic length between the ground
    // points.
    const CPolarVector between = g.geodesicBetween(CDecartPoint(0, 0), onPlane.toDecart());
    EXPECT_NEAR(between.distance(), 25000.0, 1e-6);

    // Outside the projection: no vector.
    aitoff_prj ait;
    EXPECT_FALSE(ait.planeToPolar(CGeoPoint(0, 0), CPolarVector(0.0, 1000.0)).isValid());
    EXPECT_FALSE(ait.geodesicBetween(CDecartPoint(0, 0), CDecartPoint(1, 1)).isValid());
    // A geodesic of 2.0e7 m from the centre ends beyond what the gnomonic can show, so no plane
    // vector is returned.
    EXPECT_FALSE(g.polarToPlane(centre, CPolarVector(0.0, 2.0e7)).isValid());
}

TEST(AnaliticalProjection, CopyBaseCarriesEverything)
{
    ortho_prj o;
    o.setEllipsoid(CEllipsoid("intl"));
    o.setRotation(0.4);
    o.setScale(0.5);
    o.setFalseOrigin(CDecartPoint(10, 20));
    o.setup(M_PI / 2, 0.1);
    // clone must carry the ellipsoid, rotation, scale, false origin and mode, so forward results
    // match exactly, not just within a tolerance.
    std::unique_ptr<CAnaliticalProjection> c(o.clone());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getShortName(), "ortho");
    EXPECT_EQ(c->getLongName(), "Orthographic");
    // setup at latitude pi/2 selects the north-polar mode.
    EXPECT_EQ(static_cast<ortho_prj*>(c.get())->mode, P::N_POLE);
    for (const CGeoPoint& p : {CGeoPoint(1.2, 0.3), CGeoPoint(0.1, -2.0)}) {
        const CDecartPoint a = o.forward(p), b = c->forward(p);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
    }
}
