// Common areas and unions of outlines that meet along edges, at corners or
// in several places, held against GEOS (through OGR): where GEOS gives one
// outline without holes the result must match it; any other result (several
// pieces, a hole, no area) must be refused with both splines left exactly
// as they were.  Every case runs near the origin, at map offsets and a
// thousand times larger, with the second outline either way round.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "spline/AreaOverlay.h"
#include "spline/Intersection.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"
#include "tests/spline/OgrReference.h"

namespace {

using Points = std::vector<Point3d>;

struct Placement {
  const char* name;
  double scale;
  Point3d offset;
};

const Placement kPlacements[] = {
    {"origin", 1.0, Point3d(0, 0, 0)},
    {"UTM offset", 1.0, Point3d(512345.678, 5234567.891, 0)},
    {"Web Mercator offset", 1.0, Point3d(-8238310.24, 4970071.58, 0)},
    {"x1000", 1000.0, Point3d(0, 0, 0)},
};

enum Shape { kPolygon, kCircle };

struct AreaCase {
  const char* name;
  Points a, b;
  Shape shapeB = kPolygon;  // kCircle: b = {centre, (radius, 0)}
};

const Points kSquare = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};

const AreaCase kCases[] = {
    {"U crossed by a bar",
     {{0, 0, 0}, {30, 0, 0}, {30, 30, 0}, {20, 30, 0}, {20, 10, 0}, {10, 10, 0}, {10, 30, 0}, {0, 30, 0}},
     {{-5, 20, 0}, {35, 20, 0}, {35, 25, 0}, {-5, 25, 0}}},
    {"interlocking Ls",
     {{0, 0, 0}, {30, 0, 0}, {30, 10, 0}, {10, 10, 0}, {10, 30, 0}, {0, 30, 0}},
     {{30, 5, 0}, {30, 30, 0}, {5, 30, 0}, {5, 20, 0}, {20, 20, 0}, {20, 5, 0}}},
    {"parcels sharing half an edge", kSquare, {{10, 5, 0}, {20, 5, 0}, {20, 15, 0}, {10, 15, 0}}},
    {"parcels sharing a whole edge", kSquare, {{10, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 10, 0}}},
    {"edges overlapping by 1 mm", kSquare, {{9.999, 0, 0}, {20, 0, 0}, {20, 10, 0}, {9.999, 10, 0}}},
    {"overlapping squares", kSquare, {{4, 3, 0}, {14, 3, 0}, {14, 13, 0}, {4, 13, 0}}},
    {"triangle through two corners", kSquare, {{5, -5, 0}, {15, 5, 0}, {5, 15, 0}}},
    {"inner square along a stretch of an edge", kSquare, {{0, 2, 0}, {5, 2, 0}, {5, 6, 0}, {0, 6, 0}}},
    {"nested apart", kSquare, {{2, 2, 0}, {6, 2, 0}, {6, 7, 0}, {2, 7, 0}}},
    {"the same square", kSquare, kSquare},
    {"touching at a corner", kSquare, {{10, 10, 0}, {20, 10, 0}, {20, 20, 0}, {10, 20, 0}}},
    {"corner touching an edge", kSquare, {{10, 5, 0}, {20, 0, 0}, {20, 10, 0}}},
    {"corner touching an edge off its middle", kSquare, {{10, 2, 0}, {20, 0, 0}, {20, 10, 0}}},
    {"square on a wider bar", kSquare, {{-5, 10, 0}, {15, 10, 0}, {15, 20, 0}, {-5, 20, 0}}},
    {"corner reaching in to an edge off its middle", kSquare, {{0, 7, 0}, {-10, 12, 0}, {-10, 2, 0}, {4, 7, 0}}},
    {"apart", kSquare, {{12, 0, 0}, {20, 0, 0}, {20, 10, 0}, {12, 10, 0}}},
    {"circle touching the square's sides", kSquare, {{5, 5, 0}, {5, 0, 0}}, kCircle},
};

Points placed(const Points& points, const Placement& p) {
  Points out;
  for (const Point3d& q : points) out.push_back(q * p.scale + p.offset);
  return out;
}

void build(Spline& s, const Points& points, Shape shape, const Placement& p, bool reversed) {
  if (shape == kCircle) {
    ogrref::makeCircle(s, points[0] * p.scale + p.offset, points[1].x * p.scale, 4, -wqtest::kPi / 2.0);
  } else {
    ogrref::makePolyline(s, placed(points, p), true);
  }
  if (reversed) s.reverse();
}

// Everything a refused operation must leave as it was, down to the knot
// objects, which whoever holds them may go on using.
struct Snapshot {
  explicit Snapshot(const Spline& s) : closed(s.closed), objects(s.knots.begin(), s.knots.end()) {
    for (const Knot* k : s.knots) knots.push_back({k->point, k->inVec, k->outVec});
  }
  bool operator==(const Snapshot& o) const {
    if (closed != o.closed || knots.size() != o.knots.size() || objects != o.objects) return false;
    for (size_t i = 0; i < knots.size(); ++i)
      for (int j = 0; j < 3; ++j)
        if (!(knots[i][j] == o.knots[i][j])) return false;
    return true;
  }
  bool closed;
  std::vector<const Knot*> objects;
  std::vector<std::vector<Point3d>> knots;
};

// GEOS's answer when it is one outline without holes, else null.
const OGRPolygon* oneOutline(const OGRGeometry* g) {
  if (!g || g->IsEmpty()) return nullptr;
  // Lines and points beside an area (where outlines also touch) add none.
  if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(g)) {
    const OGRGeometry* area = nullptr;
    for (int i = 0; i < c->getNumGeometries(); ++i) {
      const OGRGeometry* piece = c->getGeometryRef(i);
      if (wkbFlatten(piece->getGeometryType()) != wkbPolygon) continue;
      if (area) return nullptr;
      area = piece;
    }
    g = area;
  }
  if (!g || wkbFlatten(g->getGeometryType()) != wkbPolygon) return nullptr;
  const OGRPolygon* p = g->toPolygon();
  return p->getNumInteriorRings() == 0 && p->get_Area() > 0.0 ? p : nullptr;
}

// An outline flattened into pieces per segment; straight segments (handles
// on their ends) as their ends stand, and segments of no length left out
// (samples along them would round off them at map offsets).  In world
// coordinates, or in the spline's own frame (where outlines of one turned
// frame meet exactly as they were drawn).
ogrref::Geometry flat(const Spline& s, int pieces, bool world = true) {
  std::vector<Point3d> points;
  const int n = s.count();
  for (int i = 0; i < s.segmentCount(); ++i) {
    const BezierSegment g = s.segment(i, (i + 1) % n, !world);
    if (i == 0) points.push_back(g.P0);
    auto same = [](const Point3d& p, const Point3d& q) { return p.x == q.x && p.y == q.y; };
    const bool straight = same(g.P1, g.P0) && same(g.P2, g.P3);
    if (straight && same(g.P0, g.P3)) continue;
    for (int q = straight ? pieces : 1; q <= pieces; ++q) {
      const double t = double(q) / pieces, u = 1.0 - t;
      points.push_back(q == pieces ? g.P3
                                   : g.P0 * (u * u * u) + g.P1 * (3 * t * u * u) + g.P2 * (3 * t * t * u) +
                                         g.P3 * (t * t * t));
    }
  }
  points.push_back(points.front());
  auto* ring = new OGRLinearRing();
  ring->setNumPoints(int(points.size()), FALSE);
  for (size_t i = 0; i < points.size(); ++i) ring->setPoint(int(i), points[i].x, points[i].y);
  auto* polygon = new OGRPolygon();
  polygon->addRingDirectly(ring);
  return ogrref::Geometry(polygon);
}

// Runs the operation on a and b and holds the result against GEOS's overlay
// of the outlines flattened into pieces per segment: one outline within
// tolerance of area of it, or a refusal with both splines as they were.
void expectGeosOrRefusal(Spline& a, Spline& b, bool unite, int pieces, double tolerance, bool world = true) {
  ogrref::Geometry pa = flat(a, pieces, world), pb = flat(b, pieces, world);
  ogrref::Geometry ref(unite ? pa->Union(pb.get()) : pa->Intersection(pb.get()));
  const OGRPolygon* outline = oneOutline(ref.get());
  const Snapshot beforeA(a), beforeB(b);
  const double areaB = ogrref::area(pb.get());
  const bool ok = unite ? a.uniteArea(b, 0.001) : a.intersectArea(b, 0.001);
  if (!outline) {
    EXPECT_FALSE(ok) << "GEOS gives " << ref->getGeometryName() << " of area " << ogrref::area(ref.get());
    EXPECT_TRUE(Snapshot(a) == beforeA);
    EXPECT_TRUE(Snapshot(b) == beforeB);
    return;
  }
  ASSERT_TRUE(ok);
  ASSERT_TRUE(a.closed);
  ogrref::Geometry got = flat(a, pieces, world);
  EXPECT_NEAR(ogrref::area(got.get()), outline->get_Area(), tolerance);
  ogrref::Geometry apart(got->SymDifference(outline));
  EXPECT_LT(ogrref::area(apart.get()), tolerance);
  // The other outline only gains knots.
  EXPECT_NEAR(ogrref::area(flat(b, pieces, world).get()), areaB, tolerance);
}

void check(const AreaCase& c, const Placement& p, bool unite, bool reversed) {
  Spline a, b;
  build(a, c.a, kPolygon, p, false);
  build(b, c.b, c.shapeB, p, reversed);
  expectGeosOrRefusal(a, b, unite, 64, 1e-6 * p.scale * p.scale);
}

// A bow-tie (its loops run opposite ways round) and an outline that
// crosses itself too: their common area is two pieces (as GEOS makes the
// outlines valid), and the one loop their stretches link into runs against
// the outlines.
TEST(AreaPieces, LoopsRunningAgainstTheOutlinesAreRefused) {
  const Points bowTie = {{1, 1, 0}, {0, 0, 0}, {3, 2, 0}, {3, 0, 0}};
  const Points other = {{2, 1, 0}, {2, 2, 0}, {0, 1, 0}, {0, 0, 0}};
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    Spline a, b;
    build(a, bowTie, kPolygon, p, false);
    build(b, other, kPolygon, p, false);
    const Snapshot beforeA(a), beforeB(b);
    EXPECT_FALSE(a.intersectArea(b, 0.001));
    EXPECT_TRUE(Snapshot(a) == beforeA);
    EXPECT_TRUE(Snapshot(b) == beforeB);
  }
}

TEST(AreaPieces, MatchGeosOrAreRefused) {
  for (const Placement& p : kPlacements) {
    for (const AreaCase& c : kCases) {
      for (bool unite : {false, true}) {
        for (bool reversed : {false, true}) {
          SCOPED_TRACE(testing::Message() << c.name << (unite ? ", union" : ", common area") << ", " << p.name
                                          << (reversed ? ", second outline reversed" : ""));
          check(c, p, unite, reversed);
        }
      }
    }
  }
}

}  // namespace

namespace {

// Outlines of corner-handle knots (each handle free of the other): the
// result keeps the curves of the pieces it is made of.
using Knots = std::vector<Knot>;

// The two circles of four corner-handle knots that bent the results (first
// knot at the angle start).
Knots cornerCircle(const Point3d& centre, double r, double start = 0.0) {
  const double h = 4.0 / 3.0 * std::tan(wqtest::kPi / 8.0) * r;
  Knots out;
  for (int i = 0; i < 4; ++i) {
    const double angle = start + i * wqtest::kPi / 2.0;
    const Point3d p = centre + Point3d(std::cos(angle), std::sin(angle), 0.0) * r;
    const Point3d t(-std::sin(angle), std::cos(angle), 0.0);
    out.emplace_back(p, p - t * h, p + t * h, KnotType::BezierCorner);
  }
  return out;
}

// Uniform in [lo, hi) from the generator's own bits (the standard fixes
// mt19937_64's output, not the distributions').
double uniform(std::mt19937_64& rng, double lo, double hi) { return lo + (hi - lo) * double(rng() >> 11) * 0x1.0p-53; }

Point3d turned(const Point3d& v, double angle) {
  return Point3d(v.x * std::cos(angle) - v.y * std::sin(angle), v.x * std::sin(angle) + v.y * std::cos(angle), 0.0);
}

// A simple outline of 5 to 9 corner-handle knots round centre, of radius up
// to r: knots at random angles and radii, each handle turned its own way
// off the tangent and of its own length.
Knots randomCornerOutline(std::mt19937_64& rng, const Point3d& centre, double r) {
  for (;;) {
    const int n = 5 + int(rng() % 5);
    std::vector<Point3d> points;
    for (int i = 0; i < n; ++i) {
      const double angle = 2.0 * wqtest::kPi * (i + uniform(rng, -0.3, 0.3)) / n;
      points.push_back(centre + Point3d(std::cos(angle), std::sin(angle), 0.0) * (r * uniform(rng, 0.6, 1.0)));
    }
    Knots out;
    for (int i = 0; i < n; ++i) {
      const Point3d& p = points[i];
      const Point3d radial = (p - centre).normalized(), tangent(-radial.y, radial.x, 0.0);
      const double back = (p - points[(i + n - 1) % n]).length(), ahead = (points[(i + 1) % n] - p).length();
      const Point3d in = p - turned(tangent, uniform(rng, -0.6, 0.6)) * (back * uniform(rng, 0.1, 0.4));
      const Point3d out2 = p + turned(tangent, uniform(rng, -0.6, 0.6)) * (ahead * uniform(rng, 0.1, 0.4));
      out.emplace_back(p, in, out2, KnotType::BezierCorner);
    }
    Spline s;
    for (const Knot& k : out) s.insertKnot(new Knot(k), -1);
    s.closed = true;
    if (ogrref::polygon(s, 256)->IsValid()) return out;
  }
}

void buildKnots(Spline& s, const Knots& knots, const Point3d& offset) {
  for (Knot k : knots) {
    k.translate(offset);
    s.insertKnot(new Knot(k), -1);
  }
  s.closed = true;
  s.updateLength();
}

struct CurvedCase {
  std::string name;
  Knots a, b;
};

std::vector<CurvedCase> curvedCases() {
  std::vector<CurvedCase> out = {{"corner-handle circles", cornerCircle(Point3d(0, 0, 0), 10.0),
                                  cornerCircle(Point3d(12, 3, 0), 8.0)}};
  std::mt19937_64 rng(52);
  for (int i = 0; i < 24; ++i) {
    const double angle = uniform(rng, 0.0, 2.0 * wqtest::kPi), apart = uniform(rng, 3.0, 14.0);
    CurvedCase c{"random corner-handle outlines " + std::to_string(i), randomCornerOutline(rng, Point3d(0, 0, 0), 10.0),
                 randomCornerOutline(rng, Point3d(std::cos(angle), std::sin(angle), 0.0) * apart, uniform(rng, 5.0, 10.0))};
    out.push_back(c);
  }
  return out;
}

// Splicing cuts the second circle out of the first (whose first knot lies
// outside it) along its own curve.
TEST(AreaPieces, CornerHandleSpliceKeepsItsCurves) {
  for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
    SCOPED_TRACE(offset.x);
    Spline a, b;
    buildKnots(a, cornerCircle(Point3d(0, 0, 0), 10.0, wqtest::kPi), offset);
    buildKnots(b, cornerCircle(Point3d(12, 3, 0), 8.0), offset);
    ogrref::Geometry ref(ogrref::polygon(a, 256)->Difference(ogrref::polygon(b, 256).get()));
    ASSERT_TRUE(a.spliceClosed(b, 0.001));
    ogrref::Geometry got = ogrref::polygon(a, 256);
    EXPECT_NEAR(ogrref::area(got.get()), ogrref::area(ref.get()), 1e-3);
    ogrref::Geometry apart(got->SymDifference(ref.get()));
    EXPECT_LT(ogrref::area(apart.get()), 1e-3);
  }
}

// Two corners of a triangle on one curve of a circle: the curve is cut at
// both, each cut keeping the curve.
TEST(AreaPieces, CornersOnOneCurve) {
  for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
    for (bool unite : {false, true}) {
      SCOPED_TRACE(testing::Message() << (unite ? "union" : "common area") << " at " << offset.x);
      Spline a, b;
      buildKnots(b, cornerCircle(Point3d(0, 0, 0), 10.0), offset);
      const BezierSegment arc = b.segment(0, 1, true);
      ogrref::makePolyline(a, {arc.pointAt(0.2), Point3d(20, 20, 0) + offset, arc.pointAt(0.7)}, true);
      expectGeosOrRefusal(a, b, unite, 256, 1e-5 * ogrref::area(ogrref::polygon(b, 256).get()));
    }
  }
}

TEST(AreaPieces, CornerHandleOutlinesKeepTheirCurves) {
  const std::vector<CurvedCase> cases = curvedCases();
  for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
    for (const CurvedCase& c : cases) {
      for (bool unite : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << (unite ? ", union" : ", common area") << " at " << offset.x);
        Spline a, b;
        buildKnots(a, c.a, offset);
        buildKnots(b, c.b, offset);
        // Flattenings of pieces split at the crossings differ from the
        // reference's by some millionths of the areas.
        const double areas = ogrref::area(ogrref::polygon(a, 256).get()) + ogrref::area(ogrref::polygon(b, 256).get());
        expectGeosOrRefusal(a, b, unite, 256, 1e-5 * areas);
      }
    }
  }
}

}  // namespace

namespace {

// Outlines that cross each other hundreds of times, whose points many
// segments surround: long-spiked stars of corners and deep waves of smooth
// knots.
TEST(AreaPieces, ManyCrossingsMatchGeos) {
  for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
    for (bool unite : {false, true}) {
      SCOPED_TRACE(testing::Message() << (unite ? "union" : "common area") << " at " << offset.x);
      {
        SCOPED_TRACE("stars");
        Spline a, b;
        ogrref::makeStar(a, 400, 0.0, 1000.0, 150.0, offset);
        ogrref::makeStar(b, 400, 0.5, 950.0, 120.0, offset);
        expectGeosOrRefusal(a, b, unite, 1, 1e-9 * ogrref::area(ogrref::polygon(a, 1).get()));
      }
      {
        SCOPED_TRACE("waves");
        Spline a, b;
        ogrref::makeRing(a, 600, 1000.0, 200.0, 150.0, 0.0, offset);
        ogrref::makeRing(b, 600, 1000.0, 200.0, 150.0, 1.3, offset);
        expectGeosOrRefusal(a, b, unite, 64, 1e-5 * ogrref::area(ogrref::polygon(a, 64).get()));
      }
    }
  }
}

}  // namespace

namespace {

// Outlines that share one frame placed at a map offset (turned too): each
// reads the other's knots as they stand, so outlines that meet along edges
// or lie on each other give what GEOS gives for them.
TEST(AreaPieces, OutlinesOfOneFrameMatchGeos) {
  std::vector<Transform> frames;
  for (const Point3d& offset : {Point3d(512345.678, 5234567.891, 0), Point3d(-3.7e6, 2.9e5, 0),
                                Point3d(-8238310.24, 4970071.58, 0), Point3d(3.1e5 + 0.125, -4.4e6 - 0.37, 12.5)}) {
    Transform t;
    t.Row3 = offset;
    frames.push_back(t);
  }
  Transform turned;
  turned.rotateZ(0.7, false);
  turned.Row3 = Point3d(689012.345, 5012345.678, 0);
  frames.push_back(turned);

  auto corners = [](std::initializer_list<Point3d> points) {
    Knots out;
    for (const Point3d& p : points) out.emplace_back(p, p, p, KnotType::Corner);
    return out;
  };
  std::vector<CurvedCase> cases;
  // Corner squares that share part of an edge (the first pair as found).
  const double w = 35.203300179653247;
  cases.push_back({"squares sharing part of an edge", corners({{0, 0, 0}, {w, 0, 0}, {w, 35.733994297093489, 0}, {0, 35.733994297093489, 0}}),
                   corners({{w, 26.683946181420737, 0}, {w + 20, 26.683946181420737, 0}, {w + 20, 31.888063350392542, 0},
                            {w, 31.888063350392542, 0}})});
  std::mt19937_64 rng(60);
  for (int i = 0; i < 12; ++i) {
    const double w = uniform(rng, 5.0, 60.0), h = uniform(rng, 5.0, 60.0), d = uniform(rng, 2.0, 30.0);
    const double lo = uniform(rng, 0.0, 0.8), hi = uniform(rng, lo + 0.05, 1.0);
    // Beside the right edge or on top of the upper one.
    const Knots b = i % 2 ? corners({{w, h * lo, 0}, {w + d, h * lo, 0}, {w + d, h * hi, 0}, {w, h * hi, 0}})
                          : corners({{w * lo, h, 0}, {w * hi, h, 0}, {w * hi, h + d, 0}, {w * lo, h + d, 0}});
    cases.push_back({"random squares sharing part of an edge " + std::to_string(i),
                     corners({{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}}), b});
  }
  for (int i = 0; i < 6; ++i) {
    const Knots k = randomCornerOutline(rng, Point3d(uniform(rng, -20, 20), uniform(rng, -20, 20), 0), 10.0);
    cases.push_back({"the same corner-handle outline " + std::to_string(i), k, k});
  }
  // A drawn circle and one of four knots through the same points with
  // handles of its own: the drawn one lies inside, touching at the knots.
  Spline drawn;
  drawn.makeCircle(10.0);
  Knots circle;
  for (const Point3d& p : {Point3d(0, -10, 0), Point3d(10, 0, 0), Point3d(0, 10, 0), Point3d(-10, 0, 0)}) {
    const double h = 4.0 / 3.0 * std::tan(wqtest::kPi / 8.0);
    const Point3d t(-p.y * h, p.x * h, 0.0);
    circle.emplace_back(p, p - t, p + t, KnotType::Smooth);
  }
  Knots drawnKnots;
  for (const Knot* k : drawn.knots) drawnKnots.push_back(*k);
  cases.push_back({"drawn circle and a circle of four knots", drawnKnots, circle});
  cases.push_back({"circle of four knots and a drawn circle", circle, drawnKnots});

  for (size_t f = 0; f < frames.size(); ++f) {
    for (const CurvedCase& c : cases) {
      for (bool unite : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << (unite ? ", union" : ", common area") << ", frame " << f);
        Spline a, b;
        buildKnots(a, c.a, Point3d());
        buildKnots(b, c.b, Point3d());
        a.assignTransform(frames[f]);
        b.assignTransform(frames[f]);
        const double areas = ogrref::area(ogrref::polygon(a, 256).get()) + ogrref::area(ogrref::polygon(b, 256).get());
        // GEOS reads a turned frame's outlines in that frame, where their
        // shared edges stay exact.
        expectGeosOrRefusal(a, b, unite, 64, 1e-6 * areas, f + 1 < frames.size());
        EXPECT_TRUE(a.transform().Row3 == frames[f].Row3 && a.transform().Row0 == frames[f].Row0);
      }
    }
  }
}

}  // namespace

namespace {

// Outlines that meet themselves, of the kinds drawn by mistake, and
// outlines that only seem to: knots repeated or a hair apart.
enum SelfKind {
  kBowTie,          // corners, two edges crossing
  kFigureEight,     // smooth knots
  kLoopingHandles,  // corner handles long and turned far enough to loop
  kSwappedHandles,  // one knot's handles swapped: a loop about it
  kPinch,           // two corners at one place
  kKnotOnEdge,      // a corner (curved or not) on an edge of its own
  kTwiceRound,      // round twice
  kRepeatedKnots,   // a simple outline with a knot repeated or a hair off
  kBackAlongEdge,   // an edge whose handles, on its line, run past its ends
  kHandlesOnEdges,  // a simple polygon, its handles on its edges at thirds
  kRadialSlit,      // a slit in and out along one line through the centre
  kSelfKinds
};

Knots corners(const Points& points) {
  Knots out;
  for (const Point3d& p : points) out.emplace_back(p, p, p, KnotType::Corner);
  return out;
}

Knots selfKnots(std::mt19937_64& rng, SelfKind kind) {
  switch (kind) {
    case kBowTie: {
      const double a = uniform(rng, 20.0, 80.0);
      Points p = {{-a, -a, 0}, {a, a, 0}, {a, -a, 0}, {-a, a, 0}};
      for (Point3d& q : p) q = q + Point3d(uniform(rng, -0.2, 0.2) * a, uniform(rng, -0.2, 0.2) * a, 0.0);
      return corners(p);
    }
    case kFigureEight: {
      const int n = 8 + int(rng() % 8);
      const double a = uniform(rng, 20.0, 60.0), b = uniform(rng, 10.0, 40.0), phase = uniform(rng, 0.0, 6.0);
      Knots out;
      for (int i = 0; i < n; ++i) {
        const double t = phase + 2.0 * wqtest::kPi * i / n;
        const Point3d p(a * std::sin(t), b * std::sin(t) * std::cos(t), 0.0);
        const Point3d d = Point3d(a * std::cos(t), b * std::cos(2.0 * t), 0.0) * (2.0 * wqtest::kPi / n / 3.0);
        out.emplace_back(p, p - d, p + d, KnotType::Smooth);
      }
      return out;
    }
    case kLoopingHandles: {
      const int n = 5 + int(rng() % 5);
      Points p;
      for (int i = 0; i < n; ++i) {
        const double angle = 2.0 * wqtest::kPi * (i + uniform(rng, -0.3, 0.3)) / n;
        p.push_back(Point3d(std::cos(angle), std::sin(angle), 0.0) * uniform(rng, 12.0, 50.0));
      }
      Knots out;
      for (int i = 0; i < n; ++i) {
        const Point3d radial = p[i].normalized(), tangent(-radial.y, radial.x, 0.0);
        const double back = (p[i] - p[(i + n - 1) % n]).length(), ahead = (p[(i + 1) % n] - p[i]).length();
        out.emplace_back(p[i], p[i] - turned(tangent, uniform(rng, -2.5, 2.5)) * (back * uniform(rng, 0.1, 1.6)),
                         p[i] + turned(tangent, uniform(rng, -2.5, 2.5)) * (ahead * uniform(rng, 0.1, 1.6)),
                         KnotType::BezierCorner);
      }
      return out;
    }
    case kSwappedHandles:
    case kRepeatedKnots: {
      Knots out = randomCornerOutline(rng, Point3d(0, 0, 0), 30.0);
      const size_t k = rng() % out.size();
      Knot& q = out[k];
      if (kind == kSwappedHandles) {
        const Point3d in = q.inVec, outVec = q.outVec;
        q.inVec = q.point + (outVec - q.point) * uniform(rng, 0.3, 1.5);
        q.outVec = q.point + (in - q.point) * uniform(rng, 0.3, 1.5);
        return out;
      }
      // The knot twice, with a segment of no length (or of a hair, on
      // along the curve) between.
      Knot second = q;
      q.outVec = q.point;
      second.inVec = second.point;
      if (rng() % 2) second.translate((second.outVec - second.point).normalized() * uniform(rng, 1e-8, 1e-6));
      out.insert(out.begin() + long(k) + 1, second);
      return out;
    }
    case kPinch: {
      const double a = uniform(rng, 5.0, 30.0), b = uniform(rng, 5.0, 30.0), c = uniform(rng, 0.4, 1.6) * a;
      return corners({{0, 0, 0}, {2 * a, 0, 0}, {c, b, 0}, {2 * a, 2 * b, 0}, {0, 2 * b, 0}, {c, b, 0}});
    }
    case kKnotOnEdge: {
      const double w = uniform(rng, 5.0, 30.0), h = uniform(rng, 5.0, 30.0), c = uniform(rng, 0.2, 0.8),
                   d = uniform(rng, 0.05, 0.15);
      Knots out = corners({{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {w * (c + d), h, 0}, {w * c, 0, 0}, {w * (c - d), h, 0}, {0, h, 0}});
      if (rng() % 2) {
        Knot& k = out[4];
        k.inVec = k.point + Point3d(w * d / 2.0, h * 0.3, 0.0);
        k.outVec = k.point + Point3d(-w * d / 2.0, h * 0.3, 0.0);
        k.type = KnotType::BezierCorner;
      }
      return out;
    }
    case kBackAlongEdge:
    case kHandlesOnEdges: {
      Knots out = randomCornerOutline(rng, Point3d(0, 0, 0), 30.0);
      const size_t n = out.size();
      for (size_t i = 0; i < n; ++i) {
        Knot& k = out[i];
        k.type = KnotType::BezierCorner;
        k.inVec = k.point + (out[(i + n - 1) % n].point - k.point) / 3.0;
        k.outVec = k.point + (out[(i + 1) % n].point - k.point) / 3.0;
      }
      if (kind == kBackAlongEdge) {
        Knot &from = out[0], &to = out[1];
        const Point3d edge = to.point - from.point;
        from.outVec = from.point - edge * uniform(rng, 0.2, 0.6);
        to.inVec = to.point + edge * uniform(rng, 0.2, 0.6);
      }
      return out;
    }
    case kRadialSlit: {
      // The knots' centre lies on the slit's line (y = 0).
      const double a = uniform(rng, 5.0, 30.0), b = uniform(rng, 5.0, 30.0), c = uniform(rng, 0.7, 0.9) * a;
      return corners({{-a, -b, 0}, {a, -b, 0}, {a, 0, 0}, {c, 0, 0}, {a, 0, 0}, {a, b, 0}, {-a, b, 0}});
    }
    case kTwiceRound:
    default: {
      const int n = 6 + int(rng() % 10);
      const double r0 = uniform(rng, 10.0, 30.0), r1 = uniform(rng, 10.0, 30.0);
      Knots out;
      for (int i = 0; i < n; ++i) {
        const double t = 4.0 * wqtest::kPi * i / n, r = r0 + (r1 - r0) * std::sin(wqtest::kPi * i / n);
        const Point3d p(r * std::cos(t), r * std::sin(t), 0.0);
        const Point3d d = Point3d(-r * std::sin(t), r * std::cos(t), 0.0) * (4.0 * wqtest::kPi / n / 3.0);
        out.emplace_back(p, p - d, p + d, KnotType::Smooth);
      }
      return out;
    }
  }
}

// An outline that meets itself bounds no one area: the common area and the
// union with it are refused before anything changes, at the origin and at
// map offsets, whichever of the two it is.  Outlines GEOS takes for valid
// are worked as any other (their repeated knots are one place).
TEST(AreaPieces, OutlinesMeetingThemselvesAreRefused) {
  int refused = 0, worked = 0;
  for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0), Point3d(-3.7e6, 2.9e5, 0)}) {
    std::mt19937_64 rng(61);
    for (int kind = 0; kind < kSelfKinds; ++kind) {
      for (int i = 0; i < 6; ++i) {
        const Knots knots = selfKnots(rng, SelfKind(kind));
        const Knots other = randomCornerOutline(rng, Point3d(uniform(rng, -15, 15), uniform(rng, -15, 15), 0), 30.0);
        Spline probe;
        buildKnots(probe, knots, offset);
        const bool valid = flat(probe, 512)->IsValid();
        EXPECT_EQ(wq_curve::crossesItself(probe, wq_curve::areaThreshold(probe, probe)), !valid)
            << "kind " << kind << " outline " << i << " at " << offset.x;
        for (bool unite : {false, true}) {
          for (bool first : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " outline " << i << (unite ? ", union" : ", common area")
                                            << (first ? ", called on it" : ", given it") << " at " << offset.x);
            Spline a, b;
            buildKnots(a, first ? knots : other, offset);
            buildKnots(b, first ? other : knots, offset);
            if (valid) {
              ++worked;
              // Fine flattenings: the handles bend some segments sharply.
              const double areas = ogrref::area(flat(a, 256).get()) + ogrref::area(flat(b, 256).get());
              expectGeosOrRefusal(a, b, unite, 256, 1e-5 * areas);
              continue;
            }
            ++refused;
            const Snapshot beforeA(a), beforeB(b);
            EXPECT_FALSE(unite ? a.uniteArea(b, 0.001) : a.intersectArea(b, 0.001));
            EXPECT_TRUE(Snapshot(a) == beforeA);
            EXPECT_TRUE(Snapshot(b) == beforeB);
          }
        }
      }
    }
  }
  // Both sides of the table are met.
  EXPECT_GT(refused, 200) << worked;
  EXPECT_GT(worked, 50) << refused;
}

// The bow-tie as found, united with a corner-handle outline over it.
TEST(AreaPieces, BowTieUnitedWithACurvedOutlineIsRefused) {
  std::mt19937_64 rng(60);
  const double a = 61.6388;
  for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
    Spline bowTie, other;
    buildKnots(bowTie, corners({{-a, -a, 0}, {a, a, 0}, {a, -a, 0}, {-a, a, 0}}), offset);
    buildKnots(other, randomCornerOutline(rng, Point3d(10, 5, 0), 60.0), offset);
    const Snapshot beforeA(bowTie), beforeB(other);
    EXPECT_FALSE(bowTie.uniteArea(other, 0.001));
    EXPECT_FALSE(other.uniteArea(bowTie, 0.001));
    EXPECT_TRUE(Snapshot(bowTie) == beforeA);
    EXPECT_TRUE(Snapshot(other) == beforeB);
  }
}

}  // namespace

namespace {

// A comb of bowed teeth (corner knots, handles up the sides) and a
// rectangle whose top edge cuts every tooth: at the teeth's middle height,
// where an evenly handled tooth's curve is cut exactly at its own middle,
// or at another height.
void buildComb(std::mt19937_64& rng, int teeth, bool middle, const Point3d& offset, Spline& comb, Spline& rect) {
  const double w = uniform(rng, 0.5, 3.0), gap = uniform(rng, 0.5, 3.0), h = uniform(rng, 20.0, 120.0);
  const double c = middle ? 0.33 : uniform(rng, 0.2, 0.45), bow = uniform(rng, -0.3, 0.3) * w;
  Knots knots;
  auto add = [&](double x, double y, double inX, double inY, double outX, double outY) {
    knots.emplace_back(Point3d(x, y, 0), Point3d(inX, inY, 0), Point3d(outX, outY, 0), KnotType::BezierCorner);
  };
  double x = 0.0;
  for (int k = 0; k < teeth; ++k, x += w + gap) {
    add(x, 0, x, 0, x - bow, h * c);
    add(x, h, x - bow, h * (1 - c), x, h);
    add(x + w, h, x + w, h, x + w + bow, h * (1 - c));
    add(x + w, 0, x + w + bow, h * c, x + w, 0);
  }
  const double end = x - gap;
  add(end + 1, -10, end + 1, -10, end + 1, -10);
  add(-1, -10, -1, -10, -1, -10);
  buildKnots(comb, knots, offset);
  const double top = middle ? h / 2.0 : uniform(rng, 0.3, 0.7) * h;
  buildKnots(rect, corners({{-5, -20, 0}, {end + 5, -20, 0}, {end + 5, top, 0}, {-5, top, 0}}), offset);
}

// A rectangle over a comb of curved teeth: two crossings a tooth, each
// once, and the common area and the union as GEOS has them, at the origin
// and at map offsets; a comb whose teeth cross their neighbours is refused.
TEST(AreaPieces, RectangleOverACombOfCurvedTeethMatchesGeos) {
  std::mt19937_64 rng(6060);
  int crossingCombs = 0;
  for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0), Point3d(-3.7e6, 2.9e5, 0)}) {
    for (int i = 0; i < 10; ++i) {
      const int teeth = 3 + int(rng() % 14);
      const bool middle = i % 2 == 0;
      for (bool unite : {false, true}) {
        SCOPED_TRACE(testing::Message() << "comb " << i << " of " << teeth << " teeth" << (middle ? ", cut at the middle" : "")
                                        << (unite ? ", union" : ", common area") << " at " << offset.x);
        std::mt19937_64 shape(rng());
        Spline comb, rect;
        buildComb(shape, teeth, middle, offset, comb, rect);
        {
          Spline a(comb), b(rect);
          EXPECT_EQ(a.intersect(b, false, 0.001).size(), 2 * teeth);
        }
        if (!flat(comb, 256)->IsValid()) {
          // Teeth bowed outward over a narrow gap cross their neighbours:
          // the comb bounds no one area (though GEOS may still overlay it).
          ++crossingCombs;
          const Snapshot beforeComb(comb), beforeRect(rect);
          EXPECT_FALSE(unite ? comb.uniteArea(rect, 0.001) : comb.intersectArea(rect, 0.001));
          EXPECT_TRUE(Snapshot(comb) == beforeComb);
          EXPECT_TRUE(Snapshot(rect) == beforeRect);
          continue;
        }
        // Fine flattenings: the result keeps halves of the teeth's curves.
        const double areas = ogrref::area(flat(comb, 256).get()) + ogrref::area(flat(rect, 256).get());
        expectGeosOrRefusal(comb, rect, unite, 256, 1e-5 * areas);
      }
    }
  }
  EXPECT_GT(crossingCombs, 0);
}

}  // namespace
