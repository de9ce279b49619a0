// Area operations, splicing and fillets between crossing splines, checked
// against OGR/GEOS polygon overlays of the same outlines sampled densely.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "spline/Intersection.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"
#include "tests/common/Angles.h"

namespace {

using wqtest::kPi;

void makeSquare(Spline& s, double x0, double y0, double x1, double y1) {
  ogrref::makePolyline(s, {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}}, true);
}

// Compares the closed result with OGR's overlay: area and Hausdorff distance
// within rel of the reference's size.
void expectMatches(const Spline& result, const OGRGeometry* reference, double rel) {
  ASSERT_TRUE(result.closed);
  ogrref::Geometry got = ogrref::polygon(result, 64);
  const double refArea = ogrref::area(reference);
  ASSERT_GT(refArea, 0.0);
  EXPECT_NEAR(ogrref::area(got.get()), refArea, rel * refArea);
  OGREnvelope e;
  reference->getEnvelope(&e);
  const double size = std::hypot(e.MaxX - e.MinX, e.MaxY - e.MinY);
  EXPECT_LT(ogrref::hausdorff(got.get(), reference, size / 200.0), rel * size);
}

struct AreaCase {
  const char* name;
  int shapeA;  // 0 square, 1 circle
  int shapeB;
};

void build(Spline& s, int kind, bool second) {
  if (kind == 0) {
    if (second)
      makeSquare(s, 2, 1, 7, 6);
    else
      makeSquare(s, 0, 0, 4, 4);
  } else {
    ogrref::makeCircle(s, second ? Point3d(3.5, 3.2, 0) : Point3d(1.2, 1.0, 0), second ? 2.6 : 2.2, 8,
                       second ? 0.4 : 0.1);
  }
}

TEST(SplineCrossing, AreaOperationsMatchOgr) {
  for (const AreaCase& c : {AreaCase{"squares", 0, 0}, AreaCase{"circles", 1, 1}, AreaCase{"square and circle", 0, 1},
                            AreaCase{"circle and square", 1, 0}}) {
    SCOPED_TRACE(c.name);
    for (bool unite : {false, true}) {
      SCOPED_TRACE(unite ? "unite" : "intersect");
      Spline a, b;
      build(a, c.shapeA, false);
      build(b, c.shapeB, true);
      ogrref::Geometry pa = ogrref::polygon(a, 256);
      ogrref::Geometry pb = ogrref::polygon(b, 256);
      ogrref::Geometry ref(unite ? pa->Union(pb.get()) : pa->Intersection(pb.get()));
      const int knotsB = b.count();
      ASSERT_TRUE(unite ? a.uniteArea(b, 0.001) : a.intersectArea(b, 0.001));
      expectMatches(a, ref.get(), 1e-3);
      EXPECT_EQ(b.count(), knotsB + 2);  // a knot at each crossing
    }
  }
}

// The other outline in a frame of its own: the result is the same.
TEST(SplineCrossing, AreaOperationWithFramedOther) {
  Spline a, b, plain;
  makeSquare(a, 0, 0, 4, 4);
  makeSquare(plain, 2, 1, 7, 6);
  makeSquare(b, -2.5, -2.5, 2.5, 2.5);  // centred, then placed by its frame
  Transform t;
  t.Row3 = Point3d(4.5, 3.5, 0);
  b.assignTransform(t);
  ogrref::Geometry ref(ogrref::polygon(a)->Intersection(ogrref::polygon(plain).get()));
  ASSERT_TRUE(a.intersectArea(b, 0.001));
  expectMatches(a, ref.get(), 1e-9);
  EXPECT_TRUE(b.transform().Row3 == Point3d(4.5, 3.5, 0));
  EXPECT_TRUE(b.knots[0]->point == Point3d(-2.5, -2.5, 0));
}

// Nested outlines without crossings: the common area is the inner one, the
// union the outer one, whichever is called on which.
TEST(SplineCrossing, NestedOutlines) {
  struct Case {
    bool aInner;
    bool unite;
    bool expectB;  // A becomes a copy of B
  };
  for (const Case& c : {Case{true, false, false}, Case{true, true, true}, Case{false, false, true},
                        Case{false, true, false}}) {
    SCOPED_TRACE(std::to_string(c.aInner) + std::to_string(c.unite));
    Spline a, b;
    if (c.aInner) {
      makeSquare(a, 1, 1, 2, 2);
      ogrref::makeCircle(b, Point3d(1.5, 1.5, 0), 5.0);
    } else {
      ogrref::makeCircle(a, Point3d(1.5, 1.5, 0), 5.0);
      makeSquare(b, 1, 1, 2, 2);
    }
    const int knotsA = a.count();
    const Point3d firstA = a.knots[0]->point;
    ASSERT_TRUE(c.unite ? a.uniteArea(b, 0.001) : a.intersectArea(b, 0.001));
    if (c.expectB) {
      ASSERT_EQ(a.count(), b.count());
      EXPECT_TRUE(a.knots[0]->point == b.knots[0]->point);
    } else {
      ASSERT_EQ(a.count(), knotsA);
      EXPECT_TRUE(a.knots[0]->point == firstA);
    }
  }
  Spline a, b, open;
  makeSquare(a, 0, 0, 1, 1);
  makeSquare(b, 5, 5, 6, 6);
  EXPECT_FALSE(a.intersectArea(b, 0.001));
  EXPECT_FALSE(a.uniteArea(a, 0.001));
  ogrref::makePolyline(open, {{-1, -1, 0}, {3, 3, 0}, {3, 0, 0}});
  EXPECT_FALSE(a.intersectArea(open, 0.001));
}

// Outlines of coordinates that are not numbers, or so large that their
// lengths overflow, or in a frame that flattens them, are refused and left
// as they were.
TEST(SplineCrossing, AreaOperationsRefuseOutlinesBeyondNumbers) {
  for (double scale : {std::nan(""), 1.5e307, 0.0}) {
    for (bool unite : {false, true}) {
      for (bool first : {false, true}) {
        SCOPED_TRACE(testing::Message() << scale << (unite ? " union" : " common area") << (first ? " on it" : " given it"));
        Spline bad, good;
        ogrref::makeStar(bad, 12, 0.0, scale == 0.0 ? 4.0 : 2.0 * scale, scale == 0.0 ? 2.0 : scale);
        if (scale == 0.0) bad.assignTransform(Transform(0));
        makeSquare(good, 0, 0, 4, 4);
        Spline& a = first ? bad : good;
        Spline& b = first ? good : bad;
        const int knotsA = a.count(), knotsB = b.count();
        EXPECT_FALSE(unite ? a.uniteArea(b, 0.001) : a.intersectArea(b, 0.001));
        EXPECT_EQ(a.count(), knotsA);
        EXPECT_EQ(b.count(), knotsB);
      }
    }
  }
}

TEST(SplineCrossing, SpliceCutsTheOverlapOut) {
  Spline a, b;
  makeSquare(a, 0, 0, 10, 10);
  makeSquare(b, 5, 2, 15, 8);
  ogrref::Geometry ref(ogrref::polygon(a)->Difference(ogrref::polygon(b).get()));
  ASSERT_TRUE(a.spliceClosed(b, 0.001));
  expectMatches(a, ref.get(), 1e-9);
  EXPECT_NEAR(ogrref::area(ogrref::polygon(a).get()), 70.0, 1e-9);
  Spline c, d;
  makeSquare(c, 0, 0, 1, 1);
  makeSquare(d, 5, 5, 6, 6);
  EXPECT_FALSE(c.spliceClosed(d, 0.001));
}

// Straight arms crossing at right angles: the fillet of radius 2 runs from
// (2, 0) to (0, 2) about (2, 2).
TEST(SplineCrossing, FilletBetweenArms) {
  for (bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "framed" : "plain");
    Spline a, b, fillet;
    ogrref::makePolyline(a, {{-5, 0, 0}, {5, 0, 0}});
    if (framed) {
      ogrref::makePolyline(b, {{-5, 0, 0}, {5, 0, 0}});
      Transform t;
      t.rotateZ(kPi / 2.0);
      b.assignTransform(t);
    } else {
      ogrref::makePolyline(b, {{0, -5, 0}, {0, 5, 0}});
    }
    ASSERT_TRUE(a.filletWith(b, fillet, 2.0, 0.9, 0.9));
    ASSERT_EQ(fillet.count(), 4);
    EXPECT_TRUE(fillet.transform().Row3.isEqual(Point3d(2, 2, 0), 1e-9));
    auto world = [&](const Point3d& p) { return fillet.transform().map(p); };
    EXPECT_TRUE(world(fillet.knots[0]->point).isEqual(Point3d(2, 0, 0), 1e-9));
    EXPECT_TRUE(world(fillet.knots[3]->point).isEqual(Point3d(0, 2, 0), 1e-9));
    const double h = 2.0 * (kPi / 2.0) / 9.0;
    for (const Knot* k : fillet.knots) {
      EXPECT_NEAR((world(k->outVec) - world(k->point)).length(), h, 1e-9);
      EXPECT_NEAR((world(k->point) - Point3d(2, 2, 0)).length(), 2.0, 1e-9);
    }
    EXPECT_FALSE(fillet.closed);
  }
}

// A tangent point beyond the end of an arm is a failure.
TEST(SplineCrossing, FilletTangentPointOffTheSpline) {
  Spline a, b, fillet;
  ogrref::makePolyline(a, {{-5, 0, 0}, {1, 0, 0}});
  ogrref::makePolyline(b, {{0, -5, 0}, {0, 5, 0}});
  EXPECT_FALSE(a.filletWith(b, fillet, 2.0, 0.95, 0.9));
  Spline c, d, f2;
  ogrref::makePolyline(c, {{-5, 0, 0}, {5, 0, 0}});
  ogrref::makePolyline(d, {{-5, 1, 0}, {5, 1, 0}});
  EXPECT_FALSE(c.filletWith(d, f2, 2.0, 0.9, 0.9));  // no crossing
  EXPECT_EQ(f2.count(), 0);
}

TEST(SplineCrossing, MaxFilletRadius) {
  Spline a, b;
  ogrref::makePolyline(a, {{-10, 0, 0}, {10, 0, 0}});
  ogrref::makePolyline(b, {{0, -10, 0}, {0, 10, 0}});
  double radius = 0.0;
  ASSERT_TRUE(a.maxFilletRadius(b, 0.65, 0.75, radius));  // points at 3 and 5
  EXPECT_NEAR(radius, 3.0, 1e-9);
  Spline c, d;
  ogrref::makePolyline(c, {{-10, 0, 0}, {10, 0, 0}});
  ogrref::makePolyline(d, {{-10, 1, 0}, {10, 1, 0}});
  EXPECT_FALSE(c.maxFilletRadius(d, 0.6, 0.6, radius));
}

}  // namespace
