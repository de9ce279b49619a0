// Every projection of the facade against PROJ on a table of points: forward
// within 1 micrometre, inverse within 1e-11 rad, and points PROJ rejects
// must come back undefined here.

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geomath/proj/CylindricalProjections.h"
#include "geomath/proj/GeoProjection.h"
#include "tests/geomath/proj/ProjReference.h"

using namespace GeoMath;
using namespace ProjReference;

namespace {

// Forward bound in metres and inverse bound in radians; 1e-11 rad is about 0.06 mm on a 6378137 m
// radius.
const double kForwardTol = 1e-6;   // metres
const double kInverseTol = 1e-11;  // radians

// One row of the table: the PROJ definition and the facade set-up must describe the same
// projection; invertible false means the facade has no inverse, so ours must come back invalid and
// PROJ's inverse checks our forward instead.
struct Case {
    const char* label;
    QStringList params;  // PROJ definition
    // Configures a fresh CGeoProjection to match params.
    std::function<void(CGeoProjection&)> set;
    // Longitude first, the column order proj reads.
    std::vector<Pair> lonLat;  // degrees
    bool invertible;
};

// A sphere of the WGS84 equatorial radius, for the cases PROJ states with +R=6378137.
CEllipsoid sphere()
{
    return CEllipsoid(6378137.0, 0.0, "sphere 6378137");
}

// Splits a definition into separate program arguments; runs of spaces leave no empty arguments.
QStringList P(const char* text)
{
    return QString::fromLatin1(text).split(' ', Qt::SkipEmptyParts);
}

// A spread of points over the globe with the awkward places of each kind of
// projection: near the poles, near the antimeridian, far from a centre.
const std::vector<Pair> kWorld = {
    {0, 0}, {10, 50}, {-75.5, 40.2}, {120, -33}, {179, 10}, {-179.5, -60},
    {30, 80}, {-45, -75}, {90, 0}, {-90, 1}, {0, 90}, {0, -90}, {60, 89.9}};
// Mercator has no image of the poles (PROJ 9 still prints a number there) and
// the stereographic projection none of the antipode of its centre.
const std::vector<Pair> kWorldNoPoles = {
    {0, 0}, {10, 50}, {-75.5, 40.2}, {120, -33}, {179, 10}, {-179.5, -60},
    {30, 80}, {-45, -75}, {90, 0}, {-90, 1}, {60, 89.9}, {-10, -89.9}};
// Points near the oblique centres plus far ones: with the gnomonic centre at lat 50, lon 10, the
// point {100, 0} has cos c = sin 50 * 0 + cos 50 * cos 0 * cos 90 = 0, on the horizon, where
// PROJ's rejection must be matched.
const std::vector<Pair> kLocal = {
    {10, 50}, {12, 51}, {8.5, 49.1}, {-20, 30}, {60, 70}, {10, -40},
    {-170, 50}, {100, 0}, {10, 89}, {11, 50.0001}};

// The +R cases hand the facade WGS84, so agreement within a micrometre requires those setters to
// work on a sphere of its 6378137 m equatorial radius.
std::vector<Case> cases()
{
    const double d = kDeg;
    return {
        {"gnomonic oblique", P("+proj=gnom +R=6378137 +lat_0=50 +lon_0=10"),
         [d](CGeoProjection& p) { p.setGnomonic(50 * d, 10 * d, CEllipsoid("WGS84")); }, kLocal, true},
        {"gnomonic north pole", P("+proj=gnom +R=6378137 +lat_0=90 +lon_0=-30"),
         [d](CGeoProjection& p) { p.setGnomonic(90 * d, -30 * d, CEllipsoid("WGS84")); }, kWorld, true},
        {"gnomonic equator", P("+proj=gnom +R=6378137 +lat_0=0 +lon_0=100"),
         [d](CGeoProjection& p) { p.setGnomonic(0, 100 * d, CEllipsoid("WGS84")); }, kWorld, true},
        {"orthographic oblique", P("+proj=ortho +R=6378137 +lat_0=30 +lon_0=-60"),
         [d](CGeoProjection& p) { p.setOrthographic(30 * d, -60 * d, CEllipsoid("WGS84")); }, kWorld, true},
        {"orthographic equator", P("+proj=ortho +R=6378137 +lat_0=0 +lon_0=0"),
         [](CGeoProjection& p) { p.setOrthographic(0, 0, CEllipsoid("WGS84")); }, kWorld, true},
        {"orthographic south pole", P("+proj=ortho +R=6378137 +lat_0=-90 +lon_0=0"),
         [d](CGeoProjection& p) { p.setOrthographic(-90 * d, 0, CEllipsoid("WGS84")); }, kWorld, true},
        {"stereographic oblique", P("+proj=stere +ellps=WGS84 +k_0=1 +lat_0=52 +lon_0=5"),
         [d](CGeoProjection& p) { p.setStereographic(52 * d, 5 * d, CEllipsoid("WGS84")); }, kLocal, true},
        {"stereographic equator", P("+proj=stere +ellps=WGS84 +k_0=1 +lat_0=0 +lon_0=-40"),
         [d](CGeoProjection& p) { p.setStereographic(0, -40 * d, CEllipsoid("WGS84")); }, kLocal, true},
        {"stereographic north pole", P("+proj=stere +ellps=WGS84 +k_0=1 +lat_0=90 +lat_ts=90 +lon_0=0"),
         [d](CGeoProjection& p) { p.setStereographic(90 * d, 0, CEllipsoid("WGS84")); }, kWorldNoPoles, true},
        {"stereographic south pole", P("+proj=stere +ellps=WGS84 +k_0=1 +lat_0=-90 +lat_ts=-90 +lon_0=20"),
         [d](CGeoProjection& p) { p.setStereographic(-90 * d, 20 * d, CEllipsoid("WGS84")); },
         {{20, -60}, {-100, -80}, {170, -45}, {0, -89.99}, {33, 10}}, true},
        {"Mercator ellipsoid", P("+proj=merc +ellps=WGS84 +lat_ts=30 +lon_0=20"),
         [d](CGeoProjection& p) { p.setMercator(20 * d, 30 * d, CEllipsoid("WGS84")); }, kWorldNoPoles, true},
        {"Mercator sphere", P("+proj=merc +R=6378137 +lat_ts=-45 +lon_0=0"),
         [d](CGeoProjection& p) { p.setMercator(0, -45 * d, sphere()); }, kWorldNoPoles, true},
        {"transverse Mercator ellipsoid", P("+proj=tmerc +approx +ellps=WGS84 +lat_0=10 +lon_0=15"),
         [d](CGeoProjection& p) { p.setTransverseMercator(10 * d, 15 * d, CEllipsoid("WGS84")); },
         {{15, 10}, {17, 50}, {12.5, -33}, {21, 70}, {15, 89.5}, {9, -80}, {120, 20}, {-80, 0}}, true},
        {"transverse Mercator sphere", P("+proj=tmerc +approx +R=6378137 +lat_0=34 +lon_0=-3"),
         [d](CGeoProjection& p) { p.setTransverseMercator(34 * d, -3 * d, sphere()); },
         {{-3, 34}, {0, 40}, {-10, -20}, {87, 0}, {60, 60}, {-3, -89}, {150, 45}}, true},
        {"Aitoff", P("+proj=aitoff +R=6378137 +lon_0=0"),
         [](CGeoProjection& p) { p.setAitoff(0, CEllipsoid("WGS84")); }, kWorld, false},
        {"Winkel Tripel", P("+proj=wintri +R=6378137 +lon_0=-20"),
         [d](CGeoProjection& p) { p.setWinkelTripel(-20 * d, UNDEFINED, CEllipsoid("WGS84")); }, kWorld,
         false},
        {"Winkel Tripel lat_1", P("+proj=wintri +R=6378137 +lon_0=0 +lat_1=40"),
         [d](CGeoProjection& p) { p.setWinkelTripel(0, 40 * d, CEllipsoid("WGS84")); }, kWorld, false},
        {"Mollweide", P("+proj=moll +R=6378137 +lon_0=10"),
         [d](CGeoProjection& p) { p.setMollweide(10 * d, CEllipsoid("WGS84")); }, kWorld, true},
        {"Wagner IV", P("+proj=wag4 +R=6378137 +lon_0=0"),
         [](CGeoProjection& p) { p.setWagnerIV(0, CEllipsoid("WGS84")); }, kWorld, true},
        {"Wagner V", P("+proj=wag5 +R=6378137 +lon_0=-100"),
         [d](CGeoProjection& p) { p.setWagnerV(-100 * d, CEllipsoid("WGS84")); }, kWorld, true},
        {"Bonne", P("+proj=bonne +R=6378137 +lat_1=45 +lon_0=5"),
         [d](CGeoProjection& p) { p.setBonne(5 * d, 45 * d, CEllipsoid("WGS84")); }, kWorld, true},
    };
}

// Turns (lon, lat) degree pairs into (lat, lon) radians, the order CGeoPoint takes: {10, 50}
// becomes about {0.8727, 0.1745}.
std::vector<Pair> toLatLonRad(const std::vector<Pair>& lonLatDeg)
{
    std::vector<Pair> r;
    for (const Pair& p : lonLatDeg)
        r.push_back({p.b * kDeg, p.a * kDeg});
    return r;
}

} // namespace

// For each case, the forward of every table point against proj, then an inverse check chosen by
// invertible.
TEST(ProjAgainstProj, ForwardAndInverseOfEveryProjection)
{
    if (!haveTool("proj"))
        GTEST_SKIP() << "proj not installed";
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        // A fresh object per case, so no set-up carries over from one case to the next.
        CGeoProjection prj;
        c.set(prj);
        ASSERT_TRUE(prj.isInitialized());

        // One proj run per case; the size check also catches run's empty result when the tool
        // failed or printed a different number of lines.
        const std::vector<Answer> ref = projForward(c.params, c.lonLat);
        ASSERT_EQ(ref.size(), c.lonLat.size());
        const std::vector<Pair> pts = toLatLonRad(c.lonLat);

        std::vector<Pair> refXY, ourXY;
        std::vector<size_t> index;
        for (size_t i = 0; i < pts.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "lon " << c.lonLat[i].a << " lat " << c.lonLat[i].b);
            const CDecartPoint xy = prj.forward(CGeoPoint(pts[i].a, pts[i].b));
            // Where proj prints a rejection our forward must be invalid too, and the point takes
            // no part in the inverse checks below.
            if (!ref[i].ok) {
                EXPECT_FALSE(xy.isValid()) << xy.x << " " << xy.y;
                continue;
            }
            ASSERT_TRUE(xy.isValid());
            // Far out (near a stereographic antipode) doubles themselves are
            // coarser than a micrometre.
            EXPECT_NEAR(xy.x, ref[i].a, std::max(kForwardTol, 1e-13 * std::fabs(ref[i].a)));
            EXPECT_NEAR(xy.y, ref[i].b, std::max(kForwardTol, 1e-13 * std::fabs(ref[i].b)));
            // refXY, ourXY and index grow together, so they share positions, and index maps each
            // entry back to its row in lonLat.
            refXY.push_back({ref[i].a, ref[i].b});
            ourXY.push_back({xy.x, xy.y});
            index.push_back(i);
        }

        if (c.invertible) {
            // Both inverses of the same plane points.
            const std::vector<Answer> inv = projInverse(c.params, refXY);
            ASSERT_EQ(inv.size(), refXY.size());
            for (size_t k = 0; k < refXY.size(); ++k) {
                SCOPED_TRACE(testing::Message() << "x " << refXY[k].a << " y " << refXY[k].b);
                const CGeoPoint g = prj.inverse(CDecartPoint(refXY[k].a, refXY[k].b));
                // A plane point proj cannot invert must be invalid here as well.
                if (!inv[k].ok) {
                    EXPECT_FALSE(g.isValid());
                    continue;
                }
                ASSERT_TRUE(g.isValid());
                EXPECT_NEAR(g.lat(), inv[k].b * kDeg, kInverseTol);
                // At a pole longitude has no fixed value, so within 1e-9 degree of 90 only
                // latitude is compared.
                if (std::fabs(inv[k].b) < 90.0 - 1e-9) {
                    // lonDiff folds the difference into [-pi, pi], so longitudes on either side of
                    // the antimeridian, such as pi and -pi, compare as equal.
                    EXPECT_NEAR(lonDiff(g.lon(), inv[k].a * kDeg), 0.0, kInverseTol);
                }
            }
        } else {
            // No inverse here: PROJ's inverse of our forward must give back
            // the geographic point.
            const std::vector<Answer> inv = projInverse(c.params, ourXY);
            ASSERT_EQ(inv.size(), ourXY.size());
            for (size_t k = 0; k < ourXY.size(); ++k) {
                const size_t i = index[k];
                SCOPED_TRACE(testing::Message() << "lon " << c.lonLat[i].a << " lat " << c.lonLat[i].b);
                // Our inverse must refuse every kept point.
                EXPECT_FALSE(prj.inverse(CDecartPoint(ourXY[k].a, ourXY[k].b)).isValid());
                if (!inv[k].ok || std::fabs(c.lonLat[i].b) > 89.0)
                    continue;  // PROJ's own inverse iteration gives up near the poles
                // Latitude is compared with pts[i].a and longitude with pts[i].b, since pts holds
                // (lat, lon).
                EXPECT_NEAR(inv[k].b * kDeg, pts[i].a, kInverseTol);
                EXPECT_NEAR(lonDiff(inv[k].a * kDeg, pts[i].b), 0.0, kInverseTol);
            }
        }
    }
}

// South of the equator PROJ's Bonne inverse refuses every point (it takes the
// radius as positive); the forward still agrees, and our inverse of PROJ's
// plane points gives back the geographic points.
TEST(ProjAgainstProj, BonneSouthOfTheEquator)
{
    if (!haveTool("proj"))
        GTEST_SKIP() << "proj not installed";
    const std::vector<Pair> lonLat = {{10, -30}, {-50, 20}, {100, -70}, {-170, 60}, {0, -89}};
    // The facade call takes the central meridian and then the standard parallel, matching +lon_0=5
    // +lat_1=-30 here.
    const std::vector<Answer> ref = projForward(P("+proj=bonne +R=6378137 +lat_1=-30 +lon_0=5"), lonLat);
    ASSERT_EQ(ref.size(), lonLat.size());
    CGeoProjection prj;
    prj.setBonne(5 * kDeg, -30 * kDeg, CEllipsoid("WGS84"));
    for (size_t i = 0; i < lonLat.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "lon " << lonLat[i].a << " lat " << lonLat[i].b);
        // proj must accept every forward point; only its inverse fails south of the equator.
        ASSERT_TRUE(ref[i].ok);
        const CDecartPoint xy = prj.forward(CGeoPoint(lonLat[i].b * kDeg, lonLat[i].a * kDeg));
        EXPECT_NEAR(xy.x, ref[i].a, kForwardTol);
        EXPECT_NEAR(xy.y, ref[i].b, kForwardTol);
        // With no proj inverse to compare, our inverse of proj's plane point must return the input
        // point, to 1e-9 rad.
        const CGeoPoint g = prj.inverse(CDecartPoint(ref[i].a, ref[i].b));
        ASSERT_TRUE(g.isValid());
        EXPECT_NEAR(g.lat(), lonLat[i].b * kDeg, 1e-9);
        EXPECT_NEAR(lonDiff(g.lon(), lonLat[i].a * kDeg), 0.0, 1e-9);
    }
}

// UTM in four zones, north and south, with one on the intl ellipsoid next to the antimeridian,
// forward and inverse against proj's approximate transverse Mercator.
TEST(ProjAgainstProj, UtmZones)
{
    if (!haveTool("proj"))
        GTEST_SKIP() << "proj not installed";
    struct Zone {
        int zone;
        bool south;
        const char* ellipsoid;
        const char* params;
        std::vector<Pair> lonLat;
    };
    const std::vector<Zone> zones = {
        {31, false, "WGS84", "+proj=utm +zone=31 +approx +ellps=WGS84", {{3, 45}, {0.5, 10}, {5.9, 71}, {2, 0.001}}},
        {33, false, "WGS84", "+proj=utm +zone=33 +approx +ellps=WGS84", {{15, 60}, {12.1, 47}, {17, 1}}},
        {23, true, "WGS84", "+proj=utm +zone=23 +south +approx +ellps=WGS84", {{-45, -23}, {-42.5, -5}, {-47, -60}}},
        {60, false, "intl", "+proj=utm +zone=60 +approx +ellps=intl", {{177, 30}, {179.9, 55}}},
    };
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.params);
        // tmerc_prj is used directly, set by zone number and hemisphere rather than through the
        // facade.
        tmerc_prj utm;
        utm.setEllipsoid(CEllipsoid(z.ellipsoid));
        utm.setupUtm(z.zone, z.south);
        const std::vector<Answer> ref = projForward(P(z.params), z.lonLat);
        ASSERT_EQ(ref.size(), z.lonLat.size());
        std::vector<Pair> xy;
        for (size_t i = 0; i < z.lonLat.size(); ++i) {
            ASSERT_TRUE(ref[i].ok);
            const CDecartPoint p = utm.forward(CGeoPoint(z.lonLat[i].b * kDeg, z.lonLat[i].a * kDeg));
            EXPECT_NEAR(p.x, ref[i].a, kForwardTol);
            EXPECT_NEAR(p.y, ref[i].b, kForwardTol);
            // proj's plane points, not ours, feed both inverses.
            xy.push_back({ref[i].a, ref[i].b});
        }
        const std::vector<Answer> inv = projInverse(P(z.params), xy);
        ASSERT_EQ(inv.size(), xy.size());
        for (size_t i = 0; i < xy.size(); ++i) {
            const CGeoPoint g = utm.inverse(CDecartPoint(xy[i].a, xy[i].b));
            EXPECT_NEAR(g.lat(), inv[i].b * kDeg, kInverseTol);
            EXPECT_NEAR(lonDiff(g.lon(), inv[i].a * kDeg), 0.0, kInverseTol);
        }
    }
}

// Rotation and false origin of the base, against a PROJ pipeline whose affine
// step turns the plane the same way.
TEST(ProjAgainstProj, RotationAndFalseOrigin)
{
    if (!haveTool("cct"))
        GTEST_SKIP() << "cct not installed";
    const double angle = 0.6435011087932844;  // sin 0.6, cos 0.8
    merc_prj m;
    m.setRotation(angle);
    // setup takes the central meridian and then the latitude of true scale, matching +lon_0=12
    // +lat_ts=30 in the pipeline.
    m.setup(12 * kDeg, 30 * kDeg);
    m.setFalseOrigin(CDecartPoint(1000.0, -2000.0));
    // The pipeline adds x_0 and y_0 inside the merc step and only then applies the affine step,
    // mapping (x, y) to (0.8x + 0.6y, -0.6x + 0.8y); m must shift before it rotates for the values
    // to match.
    const QStringList params = P("+proj=pipeline +step +proj=merc +ellps=WGS84 +lat_ts=30 +lon_0=12 "
                                 "+x_0=1000 +y_0=-2000 +step +proj=affine +s11=0.8 +s12=0.6 "
                                 "+s21=-0.6 +s22=0.8");
    const std::vector<Pair> lonLat = {{12, 55}, {-100, -30}, {150, 70}, {12.0001, 0}};
    // cct reads four columns, so run pads each pair with two zeros; -d 12 asks for 12 decimals.
    const std::vector<Answer> ref = run(QStringLiteral("cct"), QStringList{"-d", "12"} + params, lonLat);
    ASSERT_EQ(ref.size(), lonLat.size());
    std::vector<Pair> xy;
    for (size_t i = 0; i < lonLat.size(); ++i) {
        ASSERT_TRUE(ref[i].ok);
        const CDecartPoint p = m.forward(CGeoPoint(lonLat[i].b * kDeg, lonLat[i].a * kDeg));
        EXPECT_NEAR(p.x, ref[i].a, kForwardTol);
        EXPECT_NEAR(p.y, ref[i].b, kForwardTol);
        // The inverse starts from cct's plane point and must return the input point within the
        // same 1e-11 rad.
        const CGeoPoint g = m.inverse(CDecartPoint(ref[i].a, ref[i].b));
        EXPECT_NEAR(g.lat(), lonLat[i].b * kDeg, kInverseTol);
        EXPECT_NEAR(lonDiff(g.lon(), lonLat[i].a * kDeg), 0.0, kInverseTol);
    }
}

// proj -V measures the convergence the other way round: its sign is opposite.
TEST(ProjAgainstProj, MeridianConvergence)
{
    if (!haveTool("proj"))
        GTEST_SKIP() << "proj not installed";
    struct Conv {
        QStringList params;
        std::function<void(CGeoProjection&)> set;
        Pair lonLat;
    };
    const double d = kDeg;
    const std::vector<Conv> table = {
        {P("+proj=tmerc +approx +ellps=WGS84 +lon_0=0"),
         [](CGeoProjection& p) { p.setTransverseMercator(0, 0, CEllipsoid("WGS84")); }, {3, 45}},
        {P("+proj=tmerc +approx +ellps=WGS84 +lon_0=0"),
         [](CGeoProjection& p) { p.setTransverseMercator(0, 0, CEllipsoid("WGS84")); }, {-5, -30}},
        {P("+proj=gnom +R=6378137 +lat_0=50 +lon_0=10"),
         [d](CGeoProjection& p) { p.setGnomonic(50 * d, 10 * d, CEllipsoid("WGS84")); }, {20, 55}},
        {P("+proj=stere +ellps=WGS84 +k_0=1 +lat_0=90 +lat_ts=90"),
         [d](CGeoProjection& p) { p.setStereographic(90 * d, 0, CEllipsoid("WGS84")); }, {40, 70}},
        {P("+proj=bonne +R=6378137 +lat_1=45"),
         [d](CGeoProjection& p) { p.setBonne(0, 45 * d, CEllipsoid("WGS84")); }, {-60, 20}},
        {P("+proj=moll +R=6378137"),
         [](CGeoProjection& p) { p.setMollweide(0, CEllipsoid("WGS84")); }, {100, -40}},
    };
    for (const Conv& c : table) {
        SCOPED_TRACE(c.params.join(' ').toStdString());
        double refDeg = 0.0;
        // proj -V prints the convergence in brackets; the helper returns false when it finds none
        // or cannot parse it.
        ASSERT_TRUE(projConvergence(c.params, c.lonLat.a, c.lonLat.b, refDeg));
        CGeoProjection prj;
        c.set(prj);
        // Our convergence comes in radians, so dividing by kDeg gives degrees to compare.
        const double conv = prj.meridianConvergence(CGeoPoint(c.lonLat.b * kDeg, c.lonLat.a * kDeg));
        // 2e-6 degree is about 3.5e-8 rad; where proj prints 2.1, conv / kDeg must lie that close
        // to -2.1.
        EXPECT_NEAR(conv / kDeg, -refDeg, 2e-6);
    }
}
