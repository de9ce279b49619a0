// Merged outlines at junctions: roads that meet at their ends or mid-road,
// two, three or four at a point, banded on one side or on both, against the
// outline of the union of GEOS's flat-capped buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "spline/CurveIntersection.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"
#include "tests/spline/OutlineReference.h"

namespace {

using outlineref::checkMerged;
using outlineref::MergeCheck;

struct Roads {
    std::vector<Spline*> splines;
    bool curved = false;
    ~Roads()
    {
        for (Spline* s : splines)
            delete s;
    }
};

// A road through the points: corner knots, or smooth knots whose handles
// run along the neighbours' chord (a third of it at the ends).
Spline* road(const std::vector<Point3d>& pts, bool curved)
{
    auto* s = new Spline;
    if (!curved) {
        ogrref::makePolyline(*s, pts);
        return s;
    }
    const int n = int(pts.size());
    for (int i = 0; i < n; ++i) {
        const bool end = i == 0 || i == n - 1;
        const Point3d t = (pts[std::min(i + 1, n - 1)] - pts[std::max(i - 1, 0)]) * (end ? 1.0 / 3.0 : 1.0 / 6.0);
        s->insertKnot(new Knot(pts[i], pts[i] - t, pts[i] + t, KnotType::Smooth), -1);
    }
    s->updateLength();
    return s;
}

// Directions of whole numbers, so that roads at right angles, straight on or
// back along each other meet exactly.
const int kDirections[][2] = {{1, 0},  {0, 1},   {-1, 0}, {0, -1}, {1, 1},   {-1, 1},  {-1, -1},
                              {1, -1}, {3, 4},   {-4, 3}, {-3, -4}, {4, -3}, {4, 3},   {-3, 4},
                              {-4, -3}, {3, -4}, {5, 12}, {-12, 5}, {-5, -12}, {12, -5}};

// Roads meeting at junctions of fixed seed: at each junction two, three or
// four roads that start there, end there or pass through (with a knot there
// or mid-segment), straight or bent, along directions of whole numbers or at
// any angle, in a square of side 100 at the origin or moved to at.
void junctions(unsigned seed, const Point3d& at, double curvedShare, Roads& out)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int count = 1 + int(rng() % 3);
    for (int j = 0; j < count; ++j) {
        const Point3d junction(double(20 + rng() % 61), double(20 + rng() % 61), 0.0);
        const bool whole = u(rng) < 0.5;
        const int degree = 2 + int(rng() % 3);
        for (int r = 0; r < degree; ++r) {
            const auto arm = [&] {
                const double length = 15.0 + 30.0 * u(rng);
                if (whole) {
                    const int* d = kDirections[rng() % 20];
                    const double m = std::ceil(length / std::hypot(d[0], d[1]));
                    return Point3d(d[0] * m, d[1] * m, 0.0);
                }
                const double a = 6.283185307179586 * u(rng);
                return Point3d(std::cos(a) * length, std::sin(a) * length, 0.0);
            };
            const Point3d d = arm();
            const bool curved = u(rng) < curvedShare;
            out.curved = out.curved || curved;
            std::vector<Point3d> pts;
            const int mode = int(rng() % 4);
            if (mode < 2) {
                pts = {junction, junction + d};
            } else {
                // Through the junction, on the far side back along d.
                const double back = whole ? double(1 + rng() % 2) : 0.5 + u(rng);
                pts = {junction - d * back, junction, junction + d};
                if (!curved && mode == 3)
                    pts = {junction - d * back, junction + d};
            }
            if (curved) {
                // A bend off the chord on either side of each stretch.
                std::vector<Point3d> bent;
                for (size_t i = 0; i + 1 < pts.size(); ++i) {
                    const Point3d c = pts[i + 1] - pts[i];
                    bent.push_back(pts[i]);
                    bent.push_back(pts[i] + c * 0.5 + Point3d(-c.y, c.x, 0.0) * (0.2 * (u(rng) - 0.5)));
                }
                bent.push_back(pts.back());
                pts = bent;
            }
            if (mode == 1)
                std::reverse(pts.begin(), pts.end());
            for (Point3d& p : pts)
                p = p + at;
            out.splines.push_back(road(pts, curved));
        }
    }
}

}  // namespace

// Junctions of straight roads banded on one side, at the origin
// and at map coordinates: a road starting on another's side line, two roads
// from one point whose bands touch only there, three roads of which two run
// into the third's band, and an L whose caps lie along the other road.
TEST(ShapeOutline, MergedOneSidedJunctionsOfStraightRoads)
{
    struct Case {
        const char* what;
        std::vector<std::vector<Point3d>> roads;
        double width;
    };
    const std::vector<Case> cases = {
        {"start on a side line", {{{30, 0, 0}, {0, 0, 0}}, {{20, 0, 0}, {40, 25, 0}}}, 6},
        {"touching at a start", {{{0, 0, 0}, {40, 25, 0}}, {{0, 0, 0}, {-14, -62, 0}}}, 8},
        {"three at a point", {{{0, 0, 0}, {30, 30, 0}}, {{0, 0, 0}, {-30, -40, 0}}, {{30, -50, 0}, {0, 0, 0}}}, 6},
        {"L", {{{0, 0, 0}, {40, 0, 0}}, {{0, 0, 0}, {0, -40, 0}}}, 8},
    };
    for (const Point3d at : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (at.x ? " at map coordinates" : ""));
            Roads roads;
            for (const auto& pts : k.roads) {
                std::vector<Point3d> moved;
                for (const Point3d& p : pts)
                    moved.push_back(p + at);
                roads.splines.push_back(road(moved, false));
            }
            for (bool both : {false, true}) {
                const MergeCheck c = checkMerged(roads.splines, k.width, both, true, at);
                EXPECT_EQ(c.open, 0) << c;
                EXPECT_EQ(c.doubled, 0) << c;
                EXPECT_LT(c.offBoundary, 1e-6) << c;
                EXPECT_LT(c.missed, 1e-6) << c;
                EXPECT_LT(c.areaOff, 1e-6) << c;
                EXPECT_LT(c.bend, 1e-6) << c;
            }
        }
    }
}

// Random junctions of two to four roads, straight or curved, meeting at
// their ends or mid-road, banded on one side or on both, joined or not, at
// the origin and at map coordinates: the pieces lie on the outline of the
// union of the bands and cover it; joined, every piece is closed without a
// doubled knot and bounds the union; the outlines of straight roads are
// polygons.
TEST(ShapeOutline, MergedOutlinesOfRandomJunctionsMatchGeos)
{
    int runs = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        for (const Point3d at : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
            Roads roads;
            junctions(seed, at, seed % 3 == 0 ? 0.0 : 0.5, roads);
            const double width = 3.0 + seed % 6;
            // Straight roads' bands are GEOS's buffers; curved ones are held
            // against the bands the unmerged outlines bound, so that what the
            // merge does is measured apart from the offsets' accuracy (one
            // cubic a segment), which a crossing at a glancing angle moves
            // along the edge many times over.  Edges crossing within the
            // tolerance of other crossings may be cut there.
            const double within = 0.01;
            for (bool both : {false, true}) {
                for (bool join : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "seed " << seed << (at.x ? " map" : " origin")
                                                    << (both ? " both sides" : " one side") << (join ? " joined" : ""));
                    const MergeCheck c = checkMerged(roads.splines, width, both, join, at, roads.curved);
                    ++runs;
                    EXPECT_LT(c.offBoundary, within) << c;
                    EXPECT_LT(c.missed, within) << c;
                    if (!roads.curved)
                        EXPECT_LT(c.bend, within) << c;
                    if (join) {
                        EXPECT_EQ(c.open, 0) << c;
                        EXPECT_EQ(c.doubled, 0) << c;
                        EXPECT_LT(c.areaOff, within) << c;
                    }
                }
            }
        }
    }
    EXPECT_EQ(runs, 320);
}

// Each piece of a merged outline lies on its own band's outline, where that
// band cannot tell inside from outside: only other bands are asked about
// it.  Roads apart from each other, straight or bent and on one side or
// both, ask no band at all; a crossing asks only about the pieces the other
// band reaches.
TEST(ShapeOutline, MergedPiecesAreNotAskedAboutTheirOwnBand)
{
    for (const Point3d at : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
        for (bool curved : {false, true}) {
            Roads apart;
            apart.splines.push_back(road({at + Point3d(0, 0, 0), at + Point3d(40, 10, 0), at + Point3d(80, 0, 0)}, curved));
            apart.splines.push_back(road({at + Point3d(0, 60, 0), at + Point3d(80, 70, 0)}, curved));
            Shape shape;
            for (Spline* s : apart.splines)
                shape.addSplineCopy(s);
            for (bool both : {false, true}) {
                SCOPED_TRACE(testing::Message() << (curved ? "bent" : "straight") << (both ? " both sides" : " one side")
                                                << (at.x ? " at map coordinates" : ""));
                wq_curve::takeBandQuestions();
                std::unique_ptr<Shape> merged(shape.buildOutline(6.0, both, true, true, false, 0.01f));
                ASSERT_TRUE(merged);
                EXPECT_EQ(merged->size(), 2);
                EXPECT_EQ(wq_curve::takeBandQuestions(), 0u);
            }
        }
    }
}
