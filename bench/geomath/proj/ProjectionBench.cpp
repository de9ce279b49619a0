// Forward and inverse per point of every projection through the facade,
// beside PROJ's proj_trans on the same points.  The Mercator and transverse
// Mercator inverses at three sizes (1000, 10000 and 100000 points); the
// Aitoff and Winkel Tripel projections have no inverse, so they have no
// inverse rows.

#include <benchmark/benchmark.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geomath/proj/GeoProjection.h"

using namespace GeoMath;

namespace {

// Degrees to radians; each Spec holds degrees and each CGeoPoint gets radians through this factor.
const double kDeg = M_PI / 180.0;
const int kPoints = 1024;  // unless a benchmark gives its own count

struct Spec {
    const char* name;
    const char* projDef;
    std::function<void(CGeoProjection&)> set;
    // Each point lies within spread degrees of the centre on either side, e.g. tmerc gives
    // latitudes in [35, 45) and longitudes in [10, 20).
    double latC, lonC, spread;  // degrees: where the points lie
    bool inverse = true;        // the projection has one
    // Only read when inverse is true, since rows without an inverse never reach the size step.
    bool sizes = false;         // inverse rows at three sizes
};

std::vector<Spec> specs()
{
    // Each setter lambda captures this ellipsoid by copy, so it outlives the call to specs().
    const CEllipsoid wgs("WGS84");
    const double d = kDeg;
    // Fields run name, PROJ definition, setter, latC, lonC, spread, then inverse and sizes; e.g.
    // mercator sets both flags true, aitoff sets inverse false.
    return {
        {"gnomonic", "+proj=gnom +R=6378137 +lat_0=50 +lon_0=10",
         [=](CGeoProjection& p) { p.setGnomonic(50 * d, 10 * d, wgs); }, 50, 10, 20},
        {"orthographic", "+proj=ortho +R=6378137 +lat_0=30 +lon_0=-60",
         [=](CGeoProjection& p) { p.setOrthographic(30 * d, -60 * d, wgs); }, 30, -60, 30},
        {"stereographic", "+proj=stere +ellps=WGS84 +k_0=1 +lat_0=52 +lon_0=5",
         [=](CGeoProjection& p) { p.setStereographic(52 * d, 5 * d, wgs); }, 52, 5, 30},
        {"mercator", "+proj=merc +ellps=WGS84 +lat_ts=30 +lon_0=20",
         [=](CGeoProjection& p) { p.setMercator(20 * d, 30 * d, wgs); }, 0, 20, 70, true, true},
        {"tmerc", "+proj=tmerc +approx +ellps=WGS84 +lat_0=0 +lon_0=15",
         [=](CGeoProjection& p) { p.setTransverseMercator(0, 15 * d, wgs); }, 40, 15, 5, true, true},
        {"aitoff", "+proj=aitoff +R=6378137",
         [=](CGeoProjection& p) { p.setAitoff(0, wgs); }, 0, 0, 80, false},
        {"wintri", "+proj=wintri +R=6378137",
         [=](CGeoProjection& p) { p.setWinkelTripel(0, UNDEFINED, wgs); }, 0, 0, 80, false},
        {"mollweide", "+proj=moll +R=6378137",
         [=](CGeoProjection& p) { p.setMollweide(0, wgs); }, 0, 0, 80},
        {"wagner4", "+proj=wag4 +R=6378137",
         [=](CGeoProjection& p) { p.setWagnerIV(0, wgs); }, 0, 0, 80},
        {"wagner5", "+proj=wag5 +R=6378137",
         [=](CGeoProjection& p) { p.setWagnerV(0, wgs); }, 0, 0, 80},
        {"bonne", "+proj=bonne +R=6378137 +lat_1=45",
         [=](CGeoProjection& p) { p.setBonne(0, 45 * d, wgs); }, 30, 0, 50},
    };
}

// A fixed scatter of points around the centre (radians, latitude first).
std::vector<CGeoPoint> points(const Spec& s, int count = kPoints)
{
    std::vector<CGeoPoint> pts;
    // The seed is fixed, so every call with the same count yields the same points, and the own
    // rows and the PROJ rows see identical input.
    unsigned state = 12345u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state over 2^24 give [0, 1), then map to [-1, 1); e.g. (state >>
        // 8) = 2^23 gives 0.
        return (state >> 8) / double(1u << 24) * 2.0 - 1.0;
    };
    for (int i = 0; i < count; ++i) {
        // Latitude is clamped to ±89 degrees, away from the poles; longitude is left unclamped.
        const double lat = std::max(-89.0, std::min(89.0, s.latC + s.spread * next()));
        const double lon = s.lonC + s.spread * next();
        pts.emplace_back(lat * kDeg, lon * kDeg);
    }
    return pts;
}

void wqForward(benchmark::State& st, Spec s)
{
    CGeoProjection prj;
    s.set(prj);
    // The points are made before the timing loop, so only the forward calls are timed.
    const std::vector<CGeoPoint> pts = points(s);
    for (auto _ : st)
        for (const CGeoPoint& p : pts)
            benchmark::DoNotOptimize(prj.forward(p));
    // Items are counted as points, so the reported rate is per point.
    st.SetItemsProcessed(st.iterations() * pts.size());
}

void wqInverse(benchmark::State& st, Spec s)
{
    CGeoProjection prj;
    s.set(prj);
    std::vector<CDecartPoint> xy;
    // Inverse input is the forward output, made outside the timing; the count comes from range(0)
    // only for specs with sizes, as only those get arguments.
    for (const CGeoPoint& p : points(s, s.sizes ? int(st.range(0)) : kPoints))
        xy.push_back(prj.forward(p));
    for (auto _ : st)
        for (const CDecartPoint& p : xy)
            benchmark::DoNotOptimize(prj.inverse(p));
    st.SetItemsProcessed(st.iterations() * xy.size());
}

void projTrans(benchmark::State& st, Spec s, PJ_DIRECTION dir)
{
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, s.projDef);
    if (pj == nullptr) {
        st.SkipWithError("proj_create failed");
        proj_context_destroy(ctx);
        return;
    }
    std::vector<PJ_COORD> in;
    // Forward rows and inverse rows without sizes have no argument, so range(0) is read only when
    // both conditions hold.
    const int count = dir == PJ_INV && s.sizes ? int(st.range(0)) : kPoints;
    for (const CGeoPoint& p : points(s, count)) {
        // Longitude first, in radians as the points hold them.
        PJ_COORD c = proj_coord(p.lon(), p.lat(), 0, 0);
        if (dir == PJ_INV)
            c = proj_trans(pj, PJ_FWD, c);
        in.push_back(c);
    }
    for (auto _ : st)
        for (const PJ_COORD& c : in)
            benchmark::DoNotOptimize(proj_trans(pj, dir, c));
    st.SetItemsProcessed(st.iterations() * in.size());
    // The early return above has no PJ to destroy, so only the context is freed there.
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

// A static instance, so every row is registered during static initialisation, before the runner
// lists them.
struct Registrar {
    Registrar()
    {
        for (const Spec& s : specs()) {
            const std::string n = s.name;
            benchmark::RegisterBenchmark(("proj/" + n + "/forward/wq").c_str(), wqForward, s);
            benchmark::RegisterBenchmark(("proj/" + n + "/forward/PROJ").c_str(), projTrans, s, PJ_FWD);
            if (!s.inverse)
                continue;
            auto* wq = benchmark::RegisterBenchmark(("proj/" + n + "/inverse/wq").c_str(), wqInverse, s);
            auto* ref = benchmark::RegisterBenchmark(("proj/" + n + "/inverse/PROJ").c_str(), projTrans, s, PJ_INV);
            // Both inverse rows get the same three counts, so own and PROJ rows pair up at 1000,
            // 10000 and 100000 points.
            if (s.sizes) {
                for (int count : {1000, 10000, 100000}) {
                    wq->Arg(count);
                    ref->Arg(count);
                }
            }
        }
    }
} registrar;

} // namespace
