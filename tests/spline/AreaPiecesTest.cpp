// Common areas and unions of outlines that meet along edges, at corners or
// in several places, held against GEOS (through OGR): where GEOS gives one
// outline without holes the result must match it; any other result (several
// pieces, a hole, no area) must be refused with both splines left exactly
// as they were.  Every case runs near the origin, at map offsets and a
// thousand times larger, with the second outline either way round.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// Everything a refused operation must leave as it was.
struct Snapshot {
  explicit Snapshot(const Spline& s) : closed(s.closed) {
    for (const Knot* k : s.knots) knots.push_back({k->point, k->inVec, k->outVec});
  }
  bool operator==(const Snapshot& o) const {
    if (closed != o.closed || knots.size() != o.knots.size()) return false;
    for (size_t i = 0; i < knots.size(); ++i)
      for (int j = 0; j < 3; ++j)
        if (!(knots[i][j] == o.knots[i][j])) return false;
    return true;
  }
  bool closed;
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

void check(const AreaCase& c, const Placement& p, bool unite, bool reversed) {
  Spline a, b;
  build(a, c.a, kPolygon, p, false);
  build(b, c.b, c.shapeB, p, reversed);
  // Corners as they stand (samples along straight edges would round off
  // them at map offsets), curves densely.
  const int pieces = c.shapeB == kCircle ? 64 : 1;
  ogrref::Geometry pa = ogrref::polygon(a, 1), pb = ogrref::polygon(b, pieces);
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
  ogrref::Geometry got = ogrref::polygon(a, pieces);
  EXPECT_NEAR(ogrref::area(got.get()), outline->get_Area(), 1e-6 * p.scale * p.scale);
  ogrref::Geometry apart(got->SymDifference(outline));
  EXPECT_LT(ogrref::area(apart.get()), 1e-6 * p.scale * p.scale);
  // The other outline only gains knots.
  EXPECT_NEAR(ogrref::area(ogrref::polygon(b, pieces).get()), areaB, 1e-6 * p.scale * p.scale);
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
