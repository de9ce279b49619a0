#pragma once
// GEOS, through its C API, as the reference for merged outlines: the outline
// of the union of the flat-capped bands (one-sided where the outline has one
// side), and the checks of a merged outline against it.
#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"

namespace outlineref {

// Distance of p from the line through a and b (from a where they meet).
inline double lineDistance(const Point3d& p, const Point3d& a, const Point3d& b)
{
    const Point3d d = b - a;
    const double l = std::hypot(d.x, d.y);
    if (l == 0.0)
        return std::hypot(p.x - a.x, p.y - a.y);
    return std::fabs((p.x - a.x) * d.y - (p.y - a.y) * d.x) / l;
}

// GEOS, through its C API, as the reference for the union of flat-capped
// bands: each band the buffer of a dense flattening of its spline, with flat
// caps and mitred joins, as the offsets turn at corners (one-sided where the
// outline has one side).
class GeosRef {
public:
    // GEOS is handed every point less origin: where a buffer fails at full
    // precision GEOS takes it again on a grid of some twelve significant
    // digits, which at map coordinates is a few millionths.
    explicit GeosRef(const Point3d& origin = Point3d()) : h(GEOS_init_r()), origin(origin) {}
    ~GeosRef()
    {
        for (GEOSGeometry* g : owned)
            GEOSGeom_destroy_r(h, g);
        GEOS_finish_r(h);
    }
    GeosRef(const GeosRef&) = delete;
    GeosRef& operator=(const GeosRef&) = delete;

    GEOSGeometry* keep(GEOSGeometry* g)
    {
        if (g)
            owned.push_back(g);
        return g;
    }

    GEOSGeometry* lineString(const std::vector<Point3d>& pts, bool own = true)
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(pts.size()), 2);
        for (size_t i = 0; i < pts.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), pts[i].x - origin.x, pts[i].y - origin.y);
        GEOSGeometry* g = GEOSGeom_createLineString_r(h, seq);
        return own ? keep(g) : g;
    }

    // The band of the spline (world sampling): half-width width / 2 on both
    // sides, or width on its left alone.  A polyline is given by its knots:
    // the offsets of many short pieces in one line are what sends GEOS to
    // its coarser grid.
    GEOSGeometry* band(const Spline& s, double width, bool bothSides)
    {
        bool straight = true;
        for (const Knot* k : s.knots)
            straight = straight && k->inVec == k->point && k->outVec == k->point;
        GEOSGeometry* line = lineString(ogrref::samplePoints(s, straight ? 1 : 256));
        GEOSBufferParams* p = GEOSBufferParams_create_r(h);
        GEOSBufferParams_setEndCapStyle_r(h, p, GEOSBUF_CAP_FLAT);
        GEOSBufferParams_setJoinStyle_r(h, p, GEOSBUF_JOIN_MITRE);
        GEOSBufferParams_setMitreLimit_r(h, p, 10.0);
        GEOSBufferParams_setQuadrantSegments_r(h, p, 64);
        GEOSBufferParams_setSingleSided_r(h, p, bothSides ? 0 : 1);
        GEOSGeometry* b = GEOSBufferWithParams_r(h, line, p, bothSides ? width / 2.0 : width);
        GEOSBufferParams_destroy_r(h, p);
        return keep(b);
    }

    // The union of the bands.
    GEOSGeometry* unionOf(const std::vector<GEOSGeometry*>& bands)
    {
        std::vector<GEOSGeometry*> parts;
        for (GEOSGeometry* b : bands)
            parts.push_back(GEOSGeom_clone_r(h, b));
        GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
        GEOSGeometry* u = keep(GEOSUnaryUnionPrec_r(h, all, 1e-9));
        GEOSGeom_destroy_r(h, all);
        // Bands that share an edge in exact arithmetic but not in rounded
        // offsets leave slits between them, which a millionth out and back
        // closes.
        GEOSBufferParams* p = GEOSBufferParams_create_r(h);
        GEOSBufferParams_setJoinStyle_r(h, p, GEOSBUF_JOIN_MITRE);
        GEOSBufferParams_setMitreLimit_r(h, p, 10.0);
        GEOSGeometry* out = keep(GEOSBufferWithParams_r(h, u, p, 1e-6));
        GEOSGeometry* back = keep(GEOSBufferWithParams_r(h, out, p, -1e-6));
        GEOSBufferParams_destroy_r(h, p);
        return back;
    }

    // The vertices of a (multi)line geometry, with points added so that no
    // two in a row lie more than step apart; lines shorter than shortest
    // (slivers and holes of the union below the tolerance) are left out.
    std::vector<Point3d> densePoints(const GEOSGeometry* g, double step, double shortest)
    {
        std::vector<Point3d> out;
        const int parts = GEOSGetNumGeometries_r(h, g);
        for (int i = 0; i < parts; ++i) {
            const GEOSGeometry* part = GEOSGetGeometryN_r(h, g, i);
            double length = 0.0;
            GEOSLength_r(h, part, &length);
            if (length < shortest)
                continue;
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, part);
            unsigned n = 0;
            GEOSCoordSeq_getSize_r(h, seq, &n);
            Point3d last;
            for (unsigned k = 0; k < n; ++k) {
                Point3d p;
                GEOSCoordSeq_getXY_r(h, seq, k, &p.x, &p.y);
                p = p + origin;
                if (k > 0) {
                    const int pieces = int(std::ceil(std::hypot(p.x - last.x, p.y - last.y) / step));
                    for (int q = 1; q < pieces; ++q)
                        out.push_back(last + (p - last) * (double(q) / pieces));
                }
                out.push_back(p);
                last = p;
            }
        }
        return out;
    }

    // Largest of how deep a point lies inside one of the bands and how far
    // it lies outside all of them, and where.
    double offBands(const std::vector<Point3d>& pts, const std::vector<GEOSGeometry*>& bands, Point3d* where)
    {
        std::vector<const GEOSPreparedGeometry*> prepared;
        std::vector<const GEOSPreparedGeometry*> rims;
        for (GEOSGeometry* b : bands) {
            prepared.push_back(GEOSPrepare_r(h, b));
            rims.push_back(GEOSPrepare_r(h, keep(GEOSBoundary_r(h, b))));
        }
        double worst = 0.0;
        for (const Point3d& p : pts) {
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(h, p.x - origin.x, p.y - origin.y);
            double deepest = 0.0, outside = HUGE_VAL;
            for (size_t i = 0; i < bands.size(); ++i) {
                double d = 0.0;
                GEOSPreparedDistance_r(h, rims[i], point, &d);
                if (GEOSPreparedContains_r(h, prepared[i], point) == 1)
                    deepest = std::max(deepest, d), outside = 0.0;
                else
                    outside = std::min(outside, d);
            }
            GEOSGeom_destroy_r(h, point);
            const double off = std::max(deepest, outside);
            if (off > worst && where)
                *where = p;
            worst = std::max(worst, off);
        }
        for (size_t i = 0; i < bands.size(); ++i) {
            GEOSPreparedGeom_destroy_r(h, prepared[i]);
            GEOSPreparedGeom_destroy_r(h, rims[i]);
        }
        return worst;
    }

    // Largest distance of the points from the geometry, and where.
    double farthest(const std::vector<Point3d>& pts, const GEOSGeometry* g, Point3d* where = nullptr)
    {
        const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, g);
        double worst = 0.0;
        for (const Point3d& p : pts) {
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(h, p.x - origin.x, p.y - origin.y);
            double d = 0.0;
            GEOSPreparedDistance_r(h, prepared, point, &d);
            GEOSGeom_destroy_r(h, point);
            if (d > worst && where)
                *where = p;
            worst = std::max(worst, d);
        }
        GEOSPreparedGeom_destroy_r(h, prepared);
        return worst;
    }

    // The area between the region the closed splines bound (even-odd) and
    // the given one, over the length of that one's outline.
    double areaBetween(const Shape& r, const GEOSGeometry* reference)
    {
        double area = 0.0, length = 0.0;
        GEOSArea_r(h, keep(GEOSSymDifference_r(h, regionOf(r), reference)), &area);
        GEOSLength_r(h, reference, &length);
        return length > 0.0 ? area / length : 0.0;
    }

    // World points of a closed spline: a straight segment by its ends (the
    // straight edges that two bands share meet exactly, leaving no slit
    // between their samples), a curved one by 64 chords.
    static std::vector<Point3d> flatPoints(const Spline& s)
    {
        std::vector<Point3d> out;
        const int n = s.count();
        for (int i = 0; i < s.segmentCount(); ++i) {
            const BezierSegment b = s.segment(i, (i + 1) % n, false);
            const double slack = 1e-12 * (1.0 + std::fabs(b.P0.x) + std::fabs(b.P0.y)) + 1e-9 * (b.P3 - b.P0).length();
            const bool straight = lineDistance(b.P1, b.P0, b.P3) < slack && lineDistance(b.P2, b.P0, b.P3) < slack;
            const int pieces = straight ? 1 : 64;
            for (int q = 0; q < pieces; ++q)
                out.push_back(ogrref::cubicAt(b, double(q) / pieces));
        }
        return out;
    }

    // The region the closed splines of r bound, even-odd (dense sampling).
    GEOSGeometry* regionOf(const Shape& r)
    {
        GEOSGeometry* region = keep(GEOSGeom_createEmptyPolygon_r(h));
        for (const Spline* s : r) {
            if (!s->closed)
                continue;
            std::vector<Point3d> pts = flatPoints(*s);
            pts.push_back(pts.front());
            if (pts.size() < 4)
                continue;
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(pts.size()), 2);
            for (size_t i = 0; i < pts.size(); ++i)
                GEOSCoordSeq_setXY_r(h, seq, unsigned(i), pts[i].x - origin.x, pts[i].y - origin.y);
            GEOSGeometry* ring = GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
            // A ring through one point twice (bands meeting at a point) is
            // an invalid polygon to GEOS.
            GEOSGeometry* valid = keep(GEOSMakeValid_r(h, ring));
            GEOSGeom_destroy_r(h, ring);
            region = keep(GEOSSymDifference_r(h, region, valid));
        }
        return region;
    }

    // The band of the spline as the library's own unmerged outline with
    // joined sides bounds it: the merge's work alone, apart from how near
    // the offsets come to the true parallel curves.
    GEOSGeometry* ownBand(const Spline& s, double width, bool bothSides)
    {
        Shape one;
        one.addSplineCopy(&s);
        std::unique_ptr<Shape> edges(one.buildOutline(width, bothSides, true, false, false, 0.01f));
        return edges ? regionOf(*edges) : keep(GEOSGeom_createEmptyPolygon_r(h));
    }

    GEOSContextHandle_t h;
    Point3d origin;
    std::vector<GEOSGeometry*> owned;
};

// A road network of fixed seed: straight roads and smooth curved ones, in a
// square of side 100 at the origin, or moved to map coordinates.
inline std::vector<Spline*> network(unsigned seed, int roads, const Point3d& at)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Spline*> out;
    while (int(out.size()) < roads) {
        const Point3d a(100 * u(rng), 100 * u(rng), 0), b(100 * u(rng), 100 * u(rng), 0);
        if ((b - a).length() < 30)
            continue;
        auto* s = new Spline;
        if (u(rng) < 0.5) {
            ogrref::makePolyline(*s, {at + a, at + b});
        } else {
            // Three or four smooth knots bent off the chord, gently enough
            // that no bend is tighter than the widest band.
            const int n = 3 + int(u(rng) * 2);
            const Point3d d = (b - a) * (1.0 / (n - 1));
            const Point3d side(-d.y, d.x, 0);
            std::vector<Point3d> pts;
            for (int i = 0; i < n; ++i)
                pts.push_back(a + d * i + side * ((i == 0 || i == n - 1) ? 0.0 : 0.5 * (u(rng) - 0.5)));
            for (int i = 0; i < n; ++i) {
                const Point3d t = (pts[std::min(i + 1, n - 1)] - pts[std::max(i - 1, 0)]) *
                                  ((i == 0 || i == n - 1) ? 1.0 / 3.0 : 1.0 / 6.0);
                s->insertKnot(new Knot(at + pts[i], at + pts[i] - t, at + pts[i] + t, KnotType::Smooth), -1);
            }
            s->updateLength();
        }
        out.push_back(s);
    }
    return out;
}

// The end caps of a road's band, from a dense sampling: the short segments
// across each end, as the flat-capped buffer has them.
inline std::vector<std::pair<Point3d, Point3d>> capsOf(const Spline& s, double width, bool bothSides)
{
    const std::vector<Point3d> p = ogrref::samplePoints(s, 256);
    std::vector<std::pair<Point3d, Point3d>> caps;
    for (int end = 0; end < 2; ++end) {
        const Point3d e = end ? p.back() : p.front();
        const Point3d t = (end ? p.back() - p[p.size() - 2] : p[1] - p.front()).normalized();
        const Point3d left(-t.y, t.x, 0);
        caps.push_back(bothSides ? std::make_pair(e + left * (width / 2), e - left * (width / 2))
                                 : std::make_pair(e, e + left * width));
    }
    return caps;
}

inline double segmentDistance(const Point3d& p, const Point3d& a, const Point3d& b)
{
    const Point3d d = b - a;
    const double ll = d.x * d.x + d.y * d.y;
    double t = ll > 0 ? ((p.x - a.x) * d.x + (p.y - a.y) * d.y) / ll : 0.0;
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(p.x - a.x - d.x * t, p.y - a.y - d.y * t);
}

struct MergeCheck {
    double offBoundary = 0.0;  // deepest a sample of a piece lies inside a band, or farthest outside them all
    double missed = 0.0;       // farthest point of GEOS's outline (caps left out unjoined) from every piece
    Point3d offAt, missedAt;
    int pieces = 0;
    int open = 0;       // pieces left open
    int doubled = 0;    // closed pieces whose last knot lies on their first
    // The area between the closed pieces (even-odd) and GEOS's union, over
    // the length of the union's outline: how far off the region is on
    // average (joined sides only).
    double areaOff = 0.0;
    // Farthest a handle lies off its segment's chord (world), for networks
    // of straight roads, whose outlines are polygons.
    double bend = 0.0;
};

inline std::ostream& operator<<(std::ostream& o, const MergeCheck& c)
{
    return o << c.pieces << " pieces (" << c.open << " open, " << c.doubled
             << " doubled ends); deepest in a band or off them all " << c.offBoundary << " at (" << c.offAt.x << ", "
             << c.offAt.y << "), farthest missed " << c.missed << " at (" << c.missedAt.x << ", " << c.missedAt.y
             << "), area off " << c.areaOff << ", handles off their chords " << c.bend;
}


// How the pieces are put together: open pieces, closed ones whose last knot
// doubles their first, and handles off their segments' chords.
inline void checkPieces(const Shape& r, MergeCheck& c)
{
    for (const Spline* s : r) {
        const int n = s->count();
        if (!s->closed)
            ++c.open;
        else if (n > 1 && s->knots.first()->point.isEqual(s->knots.last()->point, 1e-6, true))
            ++c.doubled;
        for (int i = 0; i < s->segmentCount(); ++i) {
            const BezierSegment b = s->segment(i, (i + 1) % n, false);
            c.bend = std::max({c.bend, lineDistance(b.P1, b.P0, b.P3), lineDistance(b.P2, b.P0, b.P3)});
        }
    }
}

// The merged, flat outline of the roads' bands at tolerance 0.01 against
// the union of GEOS's flat-capped buffers, or with ownBands of the bands the
// library's own unmerged outlines bound, worked out about origin (a point
// near the roads).
inline MergeCheck checkMerged(const std::vector<Spline*>& roads, double width, bool bothSides, bool joinSides,
                              const Point3d& origin = Point3d(), bool ownBands = false)
{
    MergeCheck c;
    Shape shape;
    for (Spline* s : roads)
        shape.addSplineCopy(s);
    std::unique_ptr<Shape> r(shape.buildOutline(width, bothSides, joinSides, true, false, 0.01f));
    EXPECT_TRUE(r);
    if (!r)
        return c;
    c.pieces = r->size();
    GeosRef g(origin);
    std::vector<GEOSGeometry*> bands;
    for (const Spline* s : roads)
        bands.push_back(ownBands ? g.ownBand(*s, width, bothSides) : g.band(*s, width, bothSides));
    GEOSGeometry* region = g.unionOf(bands);
    GEOSGeometry* outline = g.keep(GEOSBoundary_r(g.h, region));

    std::vector<Point3d> got;
    std::vector<GEOSGeometry*> lines;
    for (const Spline* s : *r) {
        const std::vector<Point3d> pts = ogrref::samplePoints(*s, 64);
        got.insert(got.end(), pts.begin(), pts.end());
        lines.push_back(g.lineString(s->closed ? [&] {
            std::vector<Point3d> ring = pts;
            ring.push_back(pts.front());
            return ring;
        }() : pts, false));
    }
    c.offBoundary = g.offBands(got, bands, &c.offAt);
    checkPieces(*r, c);
    if (joinSides)
        c.areaOff = g.areaBetween(*r, region);
    GEOSGeometry* all = g.keep(GEOSGeom_createCollection_r(g.h, GEOS_MULTILINESTRING, lines.data(), unsigned(lines.size())));

    std::vector<Point3d> expected = g.densePoints(outline, width / 8, 0.1);
    if (!joinSides) {
        std::vector<std::pair<Point3d, Point3d>> caps;
        for (const Spline* s : roads) {
            if (s->closed)
                continue;
            const auto two = capsOf(*s, width, bothSides);
            caps.insert(caps.end(), two.begin(), two.end());
        }
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](const Point3d& p) {
                                          for (const auto& cap : caps)
                                              if (segmentDistance(p, cap.first, cap.second) < 0.05)
                                                  return true;
                                          return false;
                                      }),
                       expected.end());
    }
    c.missed = g.farthest(expected, all, &c.missedAt);
    return c;
}

}  // namespace outlineref
