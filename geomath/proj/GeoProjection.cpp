/*
 * Wraps one owned analytical projection behind a facade that remembers its kind, two parameters,
 * ellipsoid and rotation, so it can be copied by rebuilding and safely queried while unset. Each
 * setter builds a projection on the given ellipsoid, sets it up, and installs it with its kind and
 * parameters. Queries reach the projection only while isInitialized holds, and otherwise return
 * undefined values. Gnomonic replacements go through replaceGnomonic, which can hand the displaced
 * projection to a process-wide ring instead of deleting it. Azimuths in the geodesic methods are
 * turned by the facade's rotation.
 */
#include "geomath/proj/GeoProjection.h"

#include <cmath>
#include <memory>

#include "geomath/proj/AzimuthalProjections.h"
#include "geomath/proj/CylindricalProjections.h"
#include "geomath/proj/WorldProjections.h"

namespace GeoMath {

using namespace ProjDetail;

namespace {

// Process-wide ring of gnomonic projections replaced while it is on; it owns
// what it holds. Used from one thread only.
struct GnomonicRing {
    // Set on first use by either gnomonic setter, which then empties the slots once.
    bool started = false;
    // Turned on by the GNOMONIC_RING_ON sentinel; nothing shown turns it off again.
    bool on = false;
    std::unique_ptr<CAnaliticalProjection> slots[CGeoProjection::GNOMONIC_RING_SIZE];

    void clear()
    {
        for (auto& s : slots)
            s.reset();
    }
    // Slot 0 holds the oldest entry and the last slot the newest. Each push deletes what slot 0
    // held and shifts the rest down, so a projection survives GNOMONIC_RING_SIZE - 1 further
    // pushes.
    void push(CAnaliticalProjection* p)
    {
        for (int i = 0; i + 1 < CGeoProjection::GNOMONIC_RING_SIZE; ++i)
            slots[i] = std::move(slots[i + 1]);
        slots[CGeoProjection::GNOMONIC_RING_SIZE - 1].reset(p);
    }
};

GnomonicRing& gnomonicRing()
{
    static GnomonicRing ring;
    return ring;
}

const char* const kNotInitialized = "Not itialized";

} // namespace

CGeoProjection::CGeoProjection()
    : ellipsoid(defaultEllipsoid()), projection(nullptr), m_rotation(0.0), type(PRJ_NONE),
      param1(0.0), param2(0.0)
{
}

// Delegating first leaves projection null, so the assignment below never deletes an uninitialised
// pointer.
CGeoProjection::CGeoProjection(const CGeoProjection& other) : CGeoProjection()
{
    *this = other;
}

CGeoProjection::~CGeoProjection()
{
    delete projection;
}

CGeoProjection& CGeoProjection::operator=(const CGeoProjection& other)
{
    // The source's projection may have been set up on another ellipsoid than
    // the source's own (a setter's ellipsoid is not stored): rebuild on the
    // one it was set up with, so that the copy answers as the source does.
    // Read before anything changes: the source may be this facade.
    const CEllipsoid built = other.projection != nullptr
        ? CEllipsoid(other.projection->a, other.projection->es, other.ellipsoid.name())
        : other.ellipsoid;
    m_rotation = other.m_rotation;
    ellipsoid = other.ellipsoid;
    type = other.type;
    param1 = other.param1;
    param2 = other.param2;
    const double p1 = param1;
    const double p2 = param2;
    switch (type) {
    case PRJ_NONE:
        // The source has no projection, so neither does the copy.
        delete projection;
        projection = nullptr;
        break;
    case PRJ_ORTHOGRAPHIC: setOrthographic(p1, p2, built); break;
    case PRJ_TRANSVERSE_MERCATOR: setTransverseMercator(p1, p2, built); break;
    // The no-change test of setGnomonic would compare the target with the
    // fields just copied and keep the target's old projection: always rebuild.
    case PRJ_GNOMONIC: replaceGnomonic(p1, p2, built); break;
    case PRJ_AITOFF: setAitoff(p1, built); break;
    case PRJ_WINKEL_TRIPEL: setWinkelTripel(p1, p2, built); break;
    case PRJ_WAGNER_IV: setWagnerIV(p1, built); break;
    case PRJ_WAGNER_V: setWagnerV(p1, built); break;
    case PRJ_MOLLWEIDE: setMollweide(p1, built); break;
    case PRJ_MERCATOR: setMercator(p1, p2, built); break;
    case PRJ_BONNE: setBonne(p1, p2, built); break;
    case PRJ_STEREOGRAPHIC: setStereographic(p1, p2, built); break;
    default:
        // An unknown kind throws the int 0 after the plain fields have already been copied.
        throw 0;
    }
    return *this;
}

// A projection alone is not enough: after setEllipsoid with an invalid ellipsoid, every query
// returns its undefined value.
bool CGeoProjection::isInitialized() const
{
    return projection != nullptr && ellipsoid.isValid();
}

CDecartPoint CGeoProjection::forward(const CGeoPoint& p) const
{
    return isInitialized() ? projection->forward(p) : CDecartPoint();
}

CGeoPoint CGeoProjection::inverse(const CDecartPoint& p) const
{
    return isInitialized() ? projection->inverse(p) : CGeoPoint();
}

// Stored here as well, because prepare hands m_rotation to each projection built later.
void CGeoProjection::setRotation(double angle)
{
    m_rotation = angle;
    if (projection)
        projection->setRotation(angle);
}

// Only stored. The installed projection keeps its old ellipsoid until a setter rebuilds it.
void CGeoProjection::setEllipsoid(const CEllipsoid& ell)
{
    ellipsoid = ell;
}

CDecartPoint CGeoProjection::extents() const
{
    return isInitialized() ? projection->extents() : CDecartPoint();
}

std::string CGeoProjection::name() const
{
    return isInitialized() ? projection->getLongName() : std::string(kNotInitialized);
}

std::string CGeoProjection::shortName() const
{
    return isInitialized() ? projection->getShortName() : std::string(kNotInitialized);
}

double CGeoProjection::meridianConvergence(const CGeoPoint& p) const
{
    if (!p.isValid())
        return 0.0;
    // A central difference along the meridian: one point a tiny step north and one south, both
    // projected.
    const double d = 1.6666666666666667e-9;
    const CGeoPoint pp(p.lat() + d, p.lon());
    const CGeoPoint pm(p.lat() - d, p.lon());
    if (!pp.isValid() || !pm.isValid())
        return 0.0;
    const CDecartPoint P = forward(pp);
    const CDecartPoint M = forward(pm);
    if (!P.isValid() || !M.isValid())
        return 0.0;
    // The angle of the projected meridian from the grid's y axis. For example, P - M = (0, 2)
    // gives 0, and (1, 1) gives pi/4.
    return std::atan2(P.x - M.x, P.y - M.y);
}

CPolarVector CGeoProjection::geodesicInverse(const CGeoPoint& from, const CGeoPoint& to) const
{
    // The azimuth is turned by m_rotation, and geodesicDirect turns by the opposite angle before
    // solving, so the two stay inverse to each other. Undefined azimuths are passed through
    // unturned.
    CPolarVector v = ellipsoid.geodesicInverse(from, to);
    if (v.azimuth() != UNDEFINED)
        v.rotate(m_rotation);
    return v;
}

CGeoPoint CGeoProjection::geodesicDirect(const CGeoPoint& from, const CPolarVector& v) const
{
    CPolarVector w = v;
    if (w.azimuth() != UNDEFINED)
        w.rotate(-m_rotation);
    return ellipsoid.geodesicDirect(from, w);
}

CPolarVector CGeoProjection::polarToPlane(const CGeoPoint& origin, const CPolarVector& v) const
{
    return isInitialized() ? projection->polarToPlane(origin, v) : CPolarVector(UNDEFINED, UNDEFINED);
}

CPolarVector CGeoProjection::planeToPolar(const CGeoPoint& origin, const CPolarVector& v) const
{
    return isInitialized() ? projection->planeToPolar(origin, v) : CPolarVector(UNDEFINED, UNDEFINED);
}

// ---- setters ----

void CGeoProjection::prepare(CAnaliticalProjection* p, const CEllipsoid& ell) const
{
    // Must come before the projection's setup: the setups read ellipsoid terms, as tmerc's reads
    // es.
    p->setRotation(m_rotation);
    p->setEllipsoid(ell);
}

// Takes ownership without deleting the previous projection; callers deal with that. p may be null
// (a failed Winkel tripel setup). The kind and parameters are then still recorded, so
// isInitialized is false, but a copy retries the setup.
void CGeoProjection::install(CAnaliticalProjection* p, std::int32_t newType, double p1, double p2)
{
    projection = p;
    type = newType;
    param1 = p1;
    param2 = p2;
}

void CGeoProjection::setOrthographic(double phi0, double lam0, const CEllipsoid& ell)
{
    ortho_prj* p = fresh<ortho_prj>(ell);
    p->setup(phi0, lam0);
    install(p, PRJ_ORTHOGRAPHIC, phi0, lam0);
}

void CGeoProjection::setTransverseMercator(double phi0, double lam0, const CEllipsoid& ell)
{
    tmerc_prj* p = fresh<tmerc_prj>(ell);
    p->setup(phi0, lam0);
    install(p, PRJ_TRANSVERSE_MERCATOR, phi0, lam0);
}

void CGeoProjection::setAitoff(double lam0, const CEllipsoid& ell)
{
    aitoff_prj* p = fresh<aitoff_prj>(ell);
    p->setupAitoff(lam0);
    // A one-parameter kind keeps the current param2 unchanged.
    install(p, PRJ_AITOFF, lam0, param2);
}

void CGeoProjection::setWinkelTripel(double lam0, double lat1, const CEllipsoid& ell)
{
    aitoff_prj* p = fresh<aitoff_prj>(ell);
    if (!p->setupWinkelTripel(lam0, lat1)) {
        delete p;
        p = nullptr;
    }
    install(p, PRJ_WINKEL_TRIPEL, lam0, lat1);
}

void CGeoProjection::setWagnerIV(double lam0, const CEllipsoid& ell)
{
    moll_prj* p = fresh<moll_prj>(ell);
    p->setupWagnerIV(lam0);
    install(p, PRJ_WAGNER_IV, lam0, param2);
}

void CGeoProjection::setWagnerV(double lam0, const CEllipsoid& ell)
{
    moll_prj* p = fresh<moll_prj>(ell);
    p->setupWagnerV(lam0);
    install(p, PRJ_WAGNER_V, lam0, param2);
}

void CGeoProjection::setMollweide(double lam0, const CEllipsoid& ell)
{
    moll_prj* p = fresh<moll_prj>(ell);
    p->setupMollweide(lam0);
    install(p, PRJ_MOLLWEIDE, lam0, param2);
}

void CGeoProjection::setMercator(double lam0, double lat_ts, const CEllipsoid& ell)
{
    merc_prj* p = fresh<merc_prj>(ell);
    p->setup(lam0, lat_ts);
    install(p, PRJ_MERCATOR, lam0, lat_ts);
}

void CGeoProjection::setBonne(double lam0, double phi1, const CEllipsoid& ell)
{
    bonne_prj* p = fresh<bonne_prj>(ell);
    p->setup(lam0, phi1);
    install(p, PRJ_BONNE, lam0, phi1);
}

void CGeoProjection::setStereographic(double phi0, double lam0, const CEllipsoid& ell)
{
    stere_prj* p = fresh<stere_prj>(ell);
    p->setup(phi0, lam0);
    install(p, PRJ_STEREOGRAPHIC, phi0, lam0);
}

void CGeoProjection::setGnomonic(double phi0, double lam0, const CEllipsoid& ell)
{
    GnomonicRing& ring = gnomonicRing();
    if (!ring.started) {
        ring.clear();
        ring.started = true;
    }
    // These sentinel values of phi0 control the ring and leave the projection untouched.
    if (phi0 == GNOMONIC_RING_ON) {
        ring.on = true;
        return;
    }
    if (phi0 == GNOMONIC_RING_CLEAR) {
        ring.clear();
        return;
    }
    // No rebuild when kind, parameters and the facade's ellipsoid axes all match. The comparison
    // is against the stored ellipsoid, not the one the projection was built on.
    if (projection != nullptr && type == PRJ_GNOMONIC && param1 == phi0 && param2 == lam0
        && ell.a() == ellipsoid.a() && ell.b() == ellipsoid.b())
        return;
    replaceGnomonic(phi0, lam0, ell);
}

void CGeoProjection::replaceGnomonic(double phi0, double lam0, const CEllipsoid& ell)
{
    GnomonicRing& ring = gnomonicRing();
    if (!ring.started) {
        ring.clear();
        ring.started = true;
    }
    gnom_prj* p = new gnom_prj;
    prepare(p, ell);
    p->setup(phi0, lam0);
    // Saved before install overwrites the pointer. It may be of any kind, not only gnomonic.
    CAnaliticalProjection* previous = projection;
    install(p, PRJ_GNOMONIC, phi0, lam0);
    if (previous != nullptr) {
        // While the ring is on, the displaced projection stays alive in the ring and can be read
        // through gnomonicRingSlot.
        if (ring.on)
            ring.push(previous);
        else
            delete previous;
    }
}

const CAnaliticalProjection* CGeoProjection::gnomonicRingSlot(int i)
{
    if (i < 0 || i >= GNOMONIC_RING_SIZE)
        return nullptr;
    // Null for an empty slot as well; higher indices hold newer projections.
    return gnomonicRing().slots[i].get();
}

} // namespace GeoMath
