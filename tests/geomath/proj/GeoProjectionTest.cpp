// The projection facade: set-up by type, names, the gnomonic replacement
// ring, assignment and the operations that need no projection.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "geomath/proj/AzimuthalProjections.h"
#include "geomath/proj/GeoProjection.h"
#include "tests/common/Angles.h"

using namespace GeoMath;

namespace {
using wqtest::kDeg;

// Gives a facade a type that no setter produces.
class BrokenTypeProjection : public CGeoProjection {
public:
    // Writes the protected type field directly, bypassing every setter.
    void forceType(std::int32_t t) { type = t; }
};
} // namespace

// With no setter called, forward gives UNDEFINED in both coordinates and the other queries return
// invalid values, zero or PRJ_NONE.
TEST(GeoProjection, NewFacadeIsNotInitialised)
{
    CGeoProjection p;
    EXPECT_FALSE(p.isInitialized());
    EXPECT_EQ(p.name(), "Not itialized");
    EXPECT_EQ(p.shortName(), "Not itialized");
    const CDecartPoint xy = p.forward(CGeoPoint(0.1, 0.2));
    EXPECT_EQ(xy.x, UNDEFINED);
    EXPECT_EQ(xy.y, UNDEFINED);
    EXPECT_FALSE(p.inverse(CDecartPoint(0, 0)).isValid());
    EXPECT_FALSE(p.extents().isValid());
    EXPECT_EQ(p.meridianConvergence(CGeoPoint(0.1, 0.2)), 0.0);
    EXPECT_FALSE(p.polarToPlane(CGeoPoint(0, 0), CPolarVector(0, 1)).isValid());
    EXPECT_EQ(p.projectionType(), PRJ_NONE);
    EXPECT_EQ(p.rotation(), 0.0);
}

TEST(GeoProjection, GnomonicAsTheAirportModelUsesIt)
{
    // The setters take radians; kDeg converts the degrees.
    const double lat = 55.9726 * kDeg, lon = 37.4146 * kDeg;
    CGeoProjection p;
    p.setGnomonic(lat, lon, CEllipsoid("WGS84"));
    ASSERT_TRUE(p.isInitialized());
    EXPECT_EQ(p.name(), "Gnomonic");
    EXPECT_EQ(p.shortName(), "gnom");
    const CDecartPoint c = p.forward(CGeoPoint(lat, lon));
    EXPECT_NEAR(c.x, 0.0, 1e-9);
    EXPECT_NEAR(c.y, 0.0, 1e-9);
    // The plane origin inverts to the centre exactly, bit for bit.
    const CGeoPoint g = p.inverse(CDecartPoint(0, 0));
    EXPECT_EQ(g.lat(), lat);
    EXPECT_EQ(g.lon(), lon);
    // 90 degrees or more from the centre there is no gnomonic plane point.
    EXPECT_FALSE(p.forward(CGeoPoint(-lat, lon + M_PI)).isValid());
    EXPECT_FALSE(p.forward(CGeoPoint(lat - M_PI / 2, lon)).isValid());

    // Same centre and an ellipsoid equal in a and b: the same object stays.
    const CAnaliticalProjection* before = p.projectionObject();
    p.setGnomonic(lat, lon, CEllipsoid("WGS84"));
    EXPECT_EQ(p.projectionObject(), before);

    // A setter of another type replaces the object, type and names.
    p.setMercator(0.2, 0.0, CEllipsoid("WGS84"));
    EXPECT_EQ(p.projectionType(), PRJ_MERCATOR);
    EXPECT_EQ(p.name(), "Mercator");
}

TEST(GeoProjection, EverySetterBuildsItsProjection)
{
    const CEllipsoid wgs("WGS84");
    struct Row {
        std::int32_t type;
        const char* shortName;
        const char* longName;
        // Captureless lambdas convert to this plain function pointer.
        void (*set)(CGeoProjection&, const CEllipsoid&);
    } rows[] = {
        {1, "ortho", "Orthographic", [](CGeoProjection& p, const CEllipsoid& e) { p.setOrthographic(0.5, 0.1, e); }},
        {2, "tmerc", "Transverse Mercator", [](CGeoProjection& p, const CEllipsoid& e) { p.setTransverseMercator(0.5, 0.1, e); }},
        {3, "gnom", "Gnomonic", [](CGeoProjection& p, const CEllipsoid& e) { p.setGnomonic(0.5, 0.1, e); }},
        {4, "aitoff", "Aitoff", [](CGeoProjection& p, const CEllipsoid& e) { p.setAitoff(0.1, e); }},
        {5, "aitoff", "Winkel Tripel", [](CGeoProjection& p, const CEllipsoid& e) { p.setWinkelTripel(0.1, 0.5, e); }},
        {6, "wag4", "Wagner IV", [](CGeoProjection& p, const CEllipsoid& e) { p.setWagnerIV(0.1, e); }},
        {7, "wag5", "Wagner V", [](CGeoProjection& p, const CEllipsoid& e) { p.setWagnerV(0.1, e); }},
        {8, "moll", "Mollweide", [](CGeoProjection& p, const CEllipsoid& e) { p.setMollweide(0.1, e); }},
        {9, "merc", "Mercator", [](CGeoProjection& p, const CEllipsoid& e) { p.setMercator(0.1, 0.5, e); }},
        {10, "bonne", "Bonne", [](CGeoProjection& p, const CEllipsoid& e) { p.setBonne(0.1, 0.5, e); }},
        {11, "stere", "Stereographic", [](CGeoProjection& p, const CEllipsoid& e) { p.setStereographic(0.5, 0.1, e); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.longName);
        CGeoProjection p;
        // Rotation is set before the setter and must survive into the new object: sinRot equals
        // sin(0.25).
        p.setRotation(0.25);
        r.set(p, wgs);
        ASSERT_TRUE(p.isInitialized());
        EXPECT_EQ(p.projectionType(), r.type);
        EXPECT_EQ(p.shortName(), r.shortName);
        EXPECT_EQ(p.name(), r.longName);
        EXPECT_EQ(p.projectionObject()->sinRot, std::sin(0.25));
        const CGeoPoint pt(0.45, 0.12);
        const CDecartPoint xy = p.forward(pt);
        ASSERT_TRUE(xy.isValid());

        // Assignment rebuilds the same projection from the parameters.
        CGeoProjection copy;
        // Assignment builds a new object (a different address) that forwards bit for bit like the
        // source.
        copy = p;
        EXPECT_EQ(copy.projectionType(), r.type);
        EXPECT_NE(copy.projectionObject(), p.projectionObject());
        const CDecartPoint cxy = copy.forward(pt);
        EXPECT_EQ(cxy.x, xy.x);
        EXPECT_EQ(cxy.y, xy.y);
        // Types 4 and 5, Aitoff and Winkel Tripel, are left out of the inverse round-trip check.
        if (r.type != 4 && r.type != 5) {
            const CGeoPoint back = copy.inverse(xy);
            EXPECT_NEAR(back.lat(), pt.lat(), 1e-9);
            EXPECT_NEAR(back.lon(), pt.lon(), 1e-9);
        }
        // The copy constructor is checked on the same point.
        CGeoProjection copied(p);
        EXPECT_EQ(copied.forward(pt).x, xy.x);
    }
}

TEST(GeoProjection, EllipsoidDecidesInitialisation)
{
    CGeoProjection p;
    p.setStereographic(0.9, 0.0, CEllipsoid("WGS84"));
    // An ellipsoid with a = 0 keeps the object but marks the facade uninitialised; forward then
    // fails until a valid ellipsoid is set.
    p.setEllipsoid(CEllipsoid(0.0, 0.0, "none"));
    EXPECT_FALSE(p.isInitialized());
    EXPECT_FALSE(p.forward(CGeoPoint(0.9, 0.0)).isValid());
    EXPECT_NE(p.projectionObject(), nullptr);
    p.setEllipsoid(CEllipsoid("krass"));
    EXPECT_TRUE(p.isInitialized());

    // An invalid ellipsoid given to a setter leaves the projection on WGS 84.
    errno = 0;
    // An invalid ellipsoid passed to a setter sets PRJ_ERR_ELLIPSOID and the object is built on a
    // = 6378137.
    p.setMercator(0.0, 0.0, CEllipsoid(-1.0, 0.0, "bad"));
    EXPECT_EQ(errno, PRJ_ERR_ELLIPSOID);
    EXPECT_EQ(p.projectionObject()->a, 6378137.0);
}

TEST(GeoProjection, AssignmentOfTypeZeroAndUnknownTypes)
{
    CGeoProjection empty;
    CGeoProjection p;
    p.setMercator(0.1, 0.2, CEllipsoid("WGS84"));
    ASSERT_TRUE(p.isInitialized());
    // Assigning an empty facade deletes the target's object and resets its type.
    p = empty;
    EXPECT_FALSE(p.isInitialized());
    EXPECT_EQ(p.projectionObject(), nullptr);
    EXPECT_EQ(p.projectionType(), PRJ_NONE);

    BrokenTypeProjection broken;
    broken.setRotation(0.7);
    // Type 12 is one no setter produces; assignment throws int 0, after rotation and type are
    // already copied.
    broken.forceType(12);
    CGeoProjection target;
    bool threw = false;
    try {
        target = broken;
    } catch (int v) {
        threw = true;
        EXPECT_EQ(v, 0);
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(target.rotation(), 0.7);  // copied before the throw
    EXPECT_EQ(target.projectionType(), 12);

    // Self-assignment keeps a working projection.
    p.setBonne(0.0, 0.6, CEllipsoid("WGS84"));
    CGeoProjection& self = p;
    // Assigning to itself must not free the object it is about to rebuild from.
    p = self;
    EXPECT_TRUE(p.forward(CGeoPoint(0.5, 0.1)).isValid());

    // Mercator rebuilt in the target with the same parameters.
    CGeoProjection m;
    m.setMercator(0.3, 0.5, CEllipsoid("WGS84"));
    CGeoProjection t;
    t = m;
    // The target rebuilds Mercator from the source's two parameters, giving the same k0.
    EXPECT_EQ(t.parameter1(), 0.3);
    EXPECT_EQ(t.parameter2(), 0.5);
    EXPECT_EQ(t.projectionObject()->k0, m.projectionObject()->k0);
}

// After assignment and copy the target answers as the source does, whatever
// the target held before: the same type, parameters, rotation, ellipsoid and
// results, bit for bit.
TEST(GeoProjection, AssignmentMakesTheTargetEqualTheSource)
{
    const CEllipsoid wgs("WGS84"), krass("krass");
    using Setup = std::function<void(CGeoProjection&)>;
    struct Named {
        const char* what;
        Setup set;
    };
    // The krass-only-in-setter rows differ from the facade's own ellipsoid, which assignment must
    // still reproduce.
    const std::vector<Named> sources = {
        {"gnomonic", [&](CGeoProjection& p) { p.setGnomonic(0.9, 0.6, wgs); }},
        {"gnomonic rotated", [&](CGeoProjection& p) { p.setRotation(0.3); p.setGnomonic(0.9, 0.6, wgs); }},
        {"gnomonic on krass", [&](CGeoProjection& p) { p.setEllipsoid(krass); p.setGnomonic(0.9, 0.6, krass); }},
        // The setter's ellipsoid is not the facade's own.
        {"gnomonic set up on krass", [&](CGeoProjection& p) { p.setGnomonic(0.9, 0.6, krass); }},
        {"Mercator set up on krass", [&](CGeoProjection& p) { p.setMercator(0.6, 0.3, krass); }},
        {"Bonne rotated", [&](CGeoProjection& p) { p.setRotation(-0.2); p.setBonne(0.6, 0.7, wgs); }},
        {"stereographic", [&](CGeoProjection& p) { p.setStereographic(0.9, 0.6, wgs); }},
        {"none", [](CGeoProjection&) {}},
    };
    // Targets cover every type, plus gnomonic targets with the source's centre but a different
    // ellipsoid or rotation, where a shortcut that kept the target's object would give wrong
    // results.
    const std::vector<Named> targets = {
        {"empty", [](CGeoProjection&) {}},
        {"orthographic", [&](CGeoProjection& p) { p.setOrthographic(0.9, 0.6, wgs); }},
        {"transverse Mercator", [&](CGeoProjection& p) { p.setTransverseMercator(0.9, 0.6, wgs); }},
        {"gnomonic, other centre", [&](CGeoProjection& p) { p.setGnomonic(0.5, 0.1, wgs); }},
        {"gnomonic, same centre", [&](CGeoProjection& p) { p.setGnomonic(0.9, 0.6, wgs); }},
        {"gnomonic, same centre on krass", [&](CGeoProjection& p) { p.setEllipsoid(krass); p.setGnomonic(0.9, 0.6, krass); }},
        {"gnomonic, same centre rotated", [&](CGeoProjection& p) { p.setRotation(0.3); p.setGnomonic(0.9, 0.6, wgs); }},
        {"Aitoff", [&](CGeoProjection& p) { p.setAitoff(0.6, wgs); }},
        {"Winkel Tripel", [&](CGeoProjection& p) { p.setWinkelTripel(0.6, 0.5, wgs); }},
        {"Wagner IV", [&](CGeoProjection& p) { p.setWagnerIV(0.6, wgs); }},
        {"Wagner V", [&](CGeoProjection& p) { p.setWagnerV(0.6, wgs); }},
        {"Mollweide", [&](CGeoProjection& p) { p.setMollweide(0.6, wgs); }},
        {"Mercator", [&](CGeoProjection& p) { p.setMercator(0.0, 0.0, wgs); }},
        {"Mercator set up on krass", [&](CGeoProjection& p) { p.setMercator(0.6, 0.3, krass); }},
        {"Bonne", [&](CGeoProjection& p) { p.setBonne(0.6, 0.7, wgs); }},
        {"stereographic", [&](CGeoProjection& p) { p.setStereographic(0.9, 0.6, wgs); }},
    };
    // Points around the gnomonic sources' centre at 0.9, 0.6.
    const CGeoPoint points[] = {CGeoPoint(0.9, 0.6), CGeoPoint(0.95, 0.62), CGeoPoint(0.8, 0.5)};
    // All comparisons are exact: the rebuilt object must give the same bits as the source, not
    // near values.
    auto expectEqual = [&](const CGeoProjection& t, const CGeoProjection& s) {
        EXPECT_EQ(t.projectionType(), s.projectionType());
        EXPECT_EQ(t.parameter1(), s.parameter1());
        EXPECT_EQ(t.parameter2(), s.parameter2());
        EXPECT_EQ(t.rotation(), s.rotation());
        EXPECT_EQ(t.getEllipsoid().a(), s.getEllipsoid().a());
        EXPECT_EQ(t.getEllipsoid().b(), s.getEllipsoid().b());
        EXPECT_EQ(t.isInitialized(), s.isInitialized());
        EXPECT_EQ(t.name(), s.name());
        // The "none" source has no object, so only the facade fields and the undefined results are
        // compared.
        if (s.projectionObject() != nullptr) {
            ASSERT_NE(t.projectionObject(), nullptr);
            EXPECT_NE(t.projectionObject(), s.projectionObject());
            EXPECT_EQ(t.projectionObject()->a, s.projectionObject()->a);
            EXPECT_EQ(t.projectionObject()->es, s.projectionObject()->es);
            EXPECT_EQ(t.projectionObject()->sinRot, s.projectionObject()->sinRot);
        }
        for (const CGeoPoint& g : points) {
            const CDecartPoint a = s.forward(g), b = t.forward(g);
            EXPECT_EQ(b.x, a.x);
            EXPECT_EQ(b.y, a.y);
            // A plane point derived from the latitude, e.g. lat 0.9 gives (5500, -2000), so each
            // of the three points also tests a different inverse.
            const CDecartPoint xy(1000.0 + 5000.0 * g.lat(), -2000.0);
            EXPECT_EQ(t.inverse(xy).lat(), s.inverse(xy).lat());
            EXPECT_EQ(t.inverse(xy).lon(), s.inverse(xy).lon());
        }
    };
    // Eight sources against sixteen targets, 128 assignments, plus a copy construction of each
    // source.
    for (const Named& src : sources) {
        CGeoProjection s;
        src.set(s);
        for (const Named& tgt : targets) {
            SCOPED_TRACE(std::string(tgt.what) + " = " + src.what);
            CGeoProjection t;
            tgt.set(t);
            t = s;
            expectEqual(t, s);
        }
        SCOPED_TRACE(std::string("copy of ") + src.what);
        const CGeoProjection c(s);
        expectEqual(c, s);
    }

    // The case as it was found: Mercator target, gnomonic source.
    CGeoProjection a, b;
    a.setMercator(0, 0, wgs);
    b.setGnomonic(0.9, 0.6, wgs);
    a = b;
    EXPECT_EQ(a.name(), "Gnomonic");
    EXPECT_NEAR(a.forward(CGeoPoint(0.9, 0.6)).x, 0.0, 1e-9);
    EXPECT_NEAR(a.forward(CGeoPoint(0.9, 0.6)).y, 0.0, 1e-9);
}

TEST(GeoProjection, GnomonicReplacementRing)
{
    const CEllipsoid wgs("WGS84");
    CGeoProjection p;
    CGeoProjection::gnomonicRingSlot(0);  // harmless before any use
    // The two sentinel latitudes are commands to the ring, not centres, so the facade stays
    // uninitialised.
    p.setGnomonic(CGeoProjection::GNOMONIC_RING_CLEAR, 0.0, wgs);
    EXPECT_FALSE(p.isInitialized());
    p.setGnomonic(CGeoProjection::GNOMONIC_RING_ON, 0.0, wgs);
    EXPECT_FALSE(p.isInitialized());

    // Slots are told apart by the centre of the projection they hold, not by
    // its address: the allocator hands a deleted projection's address to a
    // later one.
    auto centre = [](const CAnaliticalProjection* q) {
        // Non-gnomonic slots map to an UNDEFINED pair, which matches no made entry.
        const auto* g = dynamic_cast<const gnom_prj*>(q);
        return g ? std::make_pair(g->lat0, g->lam0) : std::make_pair(UNDEFINED, UNDEFINED);
    };
    std::vector<std::pair<double, double>> made;
    // The first call creates a projection and the next ten replace one each, so ten replaced
    // projections enter the ring.
    for (int i = 0; i < 11; ++i) {
        p.setGnomonic(0.1 * i, 0.2, wgs);
        made.push_back(centre(p.projectionObject()));
    }
    // Ten replaced projections, oldest in slot 54.
    for (int s = 0; s < 54; ++s)
        EXPECT_EQ(CGeoProjection::gnomonicRingSlot(s), nullptr);
    // The ring has 64 slots filled from the end: ten entries occupy 54..63, newest in 63.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(centre(CGeoProjection::gnomonicRingSlot(54 + k)), made[k]) << k;

    // The ring keeps replaced projections of any type.
    p.setMercator(0.0, 0.0, wgs);
    // Replacing the Mercator puts it in slot 63; replacing made[10] by setMercator added nothing,
    // as the later count shows.
    p.setGnomonic(1.0, 1.0, wgs);
    EXPECT_EQ(CGeoProjection::gnomonicRingSlot(63)->getShortName(), "merc");

    // Sixty-five replacements push the first kept one out.
    for (int i = 0; i < 60; ++i)
        p.setGnomonic(-0.01 * i, 0.0, wgs);
    // Trace: 10 + 1 + 60 = 71 entries into 64 slots; 71 - 64 = 7 oldest are dropped, so made[7] is
    // now in slot 0.
    EXPECT_EQ(CGeoProjection::gnomonicRingSlot(0)->getShortName(), "gnom");
    // 71 replacements in all: the eighth is the oldest kept.
    EXPECT_EQ(centre(CGeoProjection::gnomonicRingSlot(0)), made[7]);
    bool firstStillThere = false;
    for (int s = 0; s < 64; ++s)
        firstStillThere |= centre(CGeoProjection::gnomonicRingSlot(s)) == made[0];
    EXPECT_FALSE(firstStillThere);

    // Clearing empties every slot but leaves the facade's current object in place.
    p.setGnomonic(CGeoProjection::GNOMONIC_RING_CLEAR, 0.0, wgs);
    for (int s = 0; s < 64; ++s)
        EXPECT_EQ(CGeoProjection::gnomonicRingSlot(s), nullptr);
    EXPECT_TRUE(p.isInitialized());  // the facade keeps its own projection
}

TEST(GeoProjection, GeodesicsCarryTheRotation)
{
    CGeoProjection p;
    const CGeoPoint a(0.5, 0.1), b(0.52, 0.13);
    // The facade needs no projection for geodesics: p is uninitialised here.
    const CPolarVector plain = p.geodesicInverse(a, b);
    p.setRotation(0.3);
    const CPolarVector rotated = p.geodesicInverse(a, b);
    // The inverse adds the rotation to the azimuth and leaves the distance unchanged.
    EXPECT_NEAR(rotated.azimuth(), plain.azimuth() + 0.3, 1e-12);
    EXPECT_EQ(rotated.distance(), plain.distance());
    // The direct problem takes the rotated azimuth back off, so it reaches b again.
    const CGeoPoint end = p.geodesicDirect(a, rotated);
    EXPECT_NEAR(end.lat(), b.lat(), 1e-12);
    EXPECT_NEAR(end.lon(), b.lon(), 1e-12);
}

TEST(GeoProjection, MeridianConvergenceLimits)
{
    CGeoProjection p;
    p.setTransverseMercator(0.0, 0.0, CEllipsoid("WGS84"));
    // On the central meridian the convergence is zero; three degrees east it is negative.
    EXPECT_NEAR(p.meridianConvergence(CGeoPoint(0.8, 0.0)), 0.0, 1e-9);
    EXPECT_LT(p.meridianConvergence(CGeoPoint(0.8, 3 * kDeg)), 0.0);
    // A default point and the pole both give 0.
    EXPECT_EQ(p.meridianConvergence(CGeoPoint()), 0.0);
    EXPECT_EQ(p.meridianConvergence(CGeoPoint(M_PI / 2, 0.0)), 0.0);  // p+ beyond the pole
}
