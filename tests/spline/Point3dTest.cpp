/*
 * Pins down Point3d's arithmetic and comparisons, the free geometry helpers built on it and the
 * Flags bit set, each with hand-worked values. Several helpers take a flag that drops z and works
 * in the plane, and the cases pair calls with and without it so the difference shows. Helpers that
 * can fail, such as line intersection and projection, report it through their boolean result.
 */
#include "spline/Flags.h"
#include "spline/Point3d.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectPoint(const Point3d& p, double x, double y, double z, double eps = 1e-12) {
  EXPECT_NEAR(p.x, x, eps);
  EXPECT_NEAR(p.y, y, eps);
  EXPECT_NEAR(p.z, z, eps);
}

TEST(Point3d, ConstructsFromMixedNumbersAndIndexes) {
  // Float, int and double arguments mix in one constructor; 1.5f and 3.25 are exact in binary, so
  // exact equality holds.
  const Point3d a(1.5f, 2, 3.25);
  EXPECT_EQ(a[0], 1.5);
  EXPECT_EQ(a[1], 2.0);
  EXPECT_EQ(a[2], 3.25);
  Point3d b;
  b[2] = 7;
  expectPoint(b, 0, 0, 7, 0);
  expectPoint(-a, -1.5, -2, -3.25, 0);
  expectPoint(2.0 * a, 3, 4, 6.5, 0);
  // multiply works per component: (1.5·2, 2·3, 3.25·4) = (3, 6, 13).
  expectPoint(a.multiply({2, 3, 4}), 3, 6, 13, 0);
  expectPoint(Point3d(1, 0, 0).cross({0, 1, 0}), 0, 0, 1, 0);
}

TEST(Point3d, NormalizesOnlyWithinTheLengthWindow) {
  expectPoint(Point3d(3, 4, 0).normalized(), 0.6, 0.8, 0);
  // Lengths outside the allowed window, 1e14 here and 1e-11 below, give the zero vector rather
  // than a unit one.
  expectPoint(Point3d(1e14, 0, 0).normalized(), 0, 0, 0, 0);
  expectPoint(normalize(Point3d(1e-11, 0, 0)), 0, 0, 0, 0);
  // length(true) measures only in the plane, so a vertical vector has length 0, while norm counts
  // z.
  EXPECT_EQ(Point3d(0, 0, 5).length(true), 0.0);
  EXPECT_EQ(Point3d(0, 0, 5).norm(), 5.0);
}

TEST(Point3d, ComparesStrictlyAndOrdersInThePlane) {
  // The tolerance is strict, so a distance of exactly 0.5 is not equal; with the last flag set z
  // is dropped, so a z gap of 9 is ignored.
  EXPECT_FALSE(Point3d(0, 0, 0).isEqual(Point3d(0.5, 0, 0), 0.5, false));
  EXPECT_TRUE(Point3d(0, 0, 0).isEqual(Point3d(0.49, 0, 9), 0.5, true));
  // == applies a small built-in tolerance, here absorbing 1e-11 in z.
  EXPECT_TRUE(Point3d(1, 2, 3) == Point3d(1, 2, 3 + 1e-11));
  const Point3d a(1, 2, 9), b(1, 2, 0);
  // Ordering is by x, then y, ignoring z, so points that differ only in z are neither less nor
  // greater.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
  EXPECT_TRUE(Point3d(1, 1, 0) < Point3d(1, 2, 0));
  EXPECT_TRUE(Point3d(2, 0, 0) > Point3d(1, 5, 0));
}

TEST(Point3d, ClassifiesAgainstADirectedSegment) {
  const Point3d org(0, 0, 0), dest(1, 0, 0);
  const struct {
    Point3d p;
    PointClass c;
  } cases[] = {{{0.5, 1, 0}, LEFT},    {{0.5, -1, 0}, RIGHT}, {{-1, 0, 0}, BEHIND},     {{2, 0, 0}, BEYOND},
               {{0, 0, 0}, ORIGIN},    {{1, 0, 0}, DESTINATION}, {{0.5, 0, 0}, BETWEEN}};
  for (const auto& c : cases) EXPECT_EQ(classify(c.p, org, dest, false), c.c) << c.p.x << "," << c.p.y;
  // The last flag ignores z, so a point above the origin still classifies as ORIGIN.
  EXPECT_EQ(classify({0, 0, 7}, {0, 0, 3}, {1, 0, 3}, true), ORIGIN);
}

TEST(Point3d, IntersectsLinesInThePlane) {
  Point3d hit(9, 9, 9);
  double t = -7, u = -7;
  // The segments cross at both midpoints, so t and u are each 0.5.
  EXPECT_TRUE(intersectLines({0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}, hit, t, u, true, true, .001, false));
  expectPoint(hit, 1, 0, 0);
  EXPECT_DOUBLE_EQ(t, 0.5);
  EXPECT_DOUBLE_EQ(u, 0.5);
  // Touching at end points of both lines is no crossing.
  EXPECT_FALSE(intersectLines({0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, hit, t, u, false, false, .001, false));
  // With the first bound flag off, the first line extends past its end and the crossing at x = 2
  // gives t = 2; with that flag set, the same call fails.
  EXPECT_TRUE(intersectLines({0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {2, 1, 0}, hit, t, u, false, false, .001, false));
  EXPECT_DOUBLE_EQ(t, 2.0);
  EXPECT_FALSE(intersectLines({0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {2, 1, 0}, hit, t, u, true, false, .001, false));
  // Parallel lines leave every output alone.
  hit = Point3d(9, 9, 9);
  t = u = -7;
  EXPECT_FALSE(intersectLines({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, hit, t, u, false, false, .001, false));
  expectPoint(hit, 9, 9, 9, 0);
  EXPECT_EQ(t, -7);
  EXPECT_EQ(u, -7);
  // Flat keeps the first line's z; otherwise z runs along the first line.
  intersectLines({0, 0, 0}, {2, 0, 4}, {1, -1, 0}, {1, 1, 0}, hit, t, u, false, false, .001, true);
  EXPECT_EQ(hit.z, 0.0);
  intersectLines({0, 0, 0}, {2, 0, 4}, {1, -1, 0}, {1, 1, 0}, hit, t, u, false, false, .001, false);
  // Worked: the crossing lies at t = 0.5 along a line rising from z 0 to 4, hence z = 2.
  EXPECT_DOUBLE_EQ(hit.z, 2.0);
}

TEST(Point3d, OffsetsCornersToTheLeft) {
  const Point3d up(0, 0, 1);
  expectPoint(offsetCorner(1, {0, 0, 0}, {-1, 0, 0}, {0, 1, 0}, up), -1, 1, 0);
  expectPoint(offsetCorner(1, {0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, up), 0, 1, 0);
}

TEST(Point3d, ProjectsOntoSegments) {
  double dist = -1, t = -1;
  Point3d foot;
  // The foot of (1, 1) on the segment along x is (1, 0), at distance 1.
  EXPECT_TRUE(Point3d(1, 1, 0).projectOnSegment({0, 0, 0}, {2, 0, 0}, dist, foot));
  expectPoint(foot, 1, 0, 0);
  EXPECT_DOUBLE_EQ(dist, 1.0);
  // A point past the segment's end fails, and so does projecting onto a segment only 0.0001 long.
  EXPECT_FALSE(Point3d(3, 1, 0).projectOnSegment({0, 0, 0}, {2, 0, 0}, dist, foot));
  EXPECT_FALSE(Point3d(3, 1, 0).projectOnSegment({0, 0, 0}, {0.0001, 0, 0}, dist, foot));
  // t is the fraction along the segment, so 0.5 of a length of 2 gives 0.25; the 1e-12 offset lies
  // within the 1e-10 tolerance.
  EXPECT_TRUE(Point3d(0.5, 1e-12, 0).isNearSegment({0, 0, 0}, {2, 0, 0}, t, 1e-10));
  EXPECT_DOUBLE_EQ(t, 0.25);
  EXPECT_FALSE(Point3d(0.5, 1, 0).isNearSegment({0, 0, 0}, {2, 0, 0}, t, 1e-10));
}

TEST(Point3d, SmallHelpers) {
  // 0.9999 lies within 0.001 of 1, whereas 0.5 is far from either end.
  EXPECT_TRUE(isNearEnd(0.9999, 0.001));
  EXPECT_FALSE(isNearEnd(0.5, 0.001));
  EXPECT_EQ(clamp01(-0.2), 0.0);
  double t = 1.5;
  EXPECT_EQ(clamp01InPlace(t), 1.0);
  EXPECT_EQ(t, 1.0);
  EXPECT_EQ(lerp(2, 4, 0.25), 2.5);
  expectPoint(moveTowards({0, 0, 0}, {0, 10, 0}, 2), 0, 2, 0);
  // Moving from a point towards itself leaves it where it is.
  expectPoint(moveTowards({1, 1, 1}, {1, 1, 1}, 2), 1, 1, 1, 0);
  Point3d mn(1, 5, 0), mx(1, 5, 0);
  // Bounds grow per component: x and y take the new minima, and z takes the new maximum of 7.
  extendBounds({-2, 3, 7}, mn, mx);
  expectPoint(mn, -2, 3, 0, 0);
  expectPoint(mx, 1, 5, 7, 0);
  EXPECT_TRUE(isInBounds({1, 5, 7}, mn, mx, false));
  EXPECT_FALSE(isInBounds({1, 5, 8}, mn, mx, false));
  // With the flag set, z is dropped from the check, so z = 8, which lies outside [0, 7], still
  // passes.
  EXPECT_TRUE(isInBounds({1, 5, 8}, mn, mx, true));
  // Halfway from opaque black to transparent white gives red and alpha of 0.5 in the RGB spec, and
  // the 1e-4 allows for channel rounding.
  const QColor c = lerpColor(QColor(0, 0, 0, 255), QColor(255, 255, 255, 0), 0.5);
  EXPECT_EQ(c.spec(), QColor::Rgb);
  EXPECT_NEAR(c.redF(), 0.5, 1e-4);
  EXPECT_NEAR(c.alphaF(), 0.5, 1e-4);
  EXPECT_EQ(lerpColor(Qt::red, Qt::blue, 0.0), QColor(Qt::red));
  EXPECT_EQ(lerpColor(Qt::red, Qt::blue, 1.0), QColor(Qt::blue));
}

TEST(Flags, SetsRemovesAndTestsBits) {
  Flags f;
  EXPECT_EQ(f.value(), 0);
  f.assign(5);
  // set returns the new value, 5 | 12 = 13, and removing 1 then leaves 12.
  EXPECT_EQ(f.set(12, true), 13);
  f.remove(1);
  EXPECT_EQ(f.value(), 12);
  // test is true when the mask shares a bit with the value: 12 & 3 is 0, 12 & 4 is not, and a mask
  // of 0 tests false.
  EXPECT_FALSE(f.test(3));
  EXPECT_TRUE(f.test(4));
  EXPECT_FALSE(f.test(0));
  EXPECT_EQ(f.set(4, false), 8);
  // The top bit, set through a negative int, reads back unchanged as an unsigned word.
  f.assign(int(0x80000000u));
  EXPECT_EQ(f.word(), 0x80000000u);
  f.clear();
  EXPECT_EQ(f.value(), 0);
}

}  // namespace
