/*
 * Tests for the Arc built through a start, a via and an end point. The centre, radius, sweep and
 * frame are checked against an independent circumcircle and against hand-traced quarter and
 * three-quarter circles, and failed or cleared arcs are checked for the values they fall back to.
 * Other tests cover index ranges that wrap modulo a knot count, crossings with arcs and segments
 * appended to an IntersectionList, and alignTo and join.
 */
#include "spline/Arc.h"
#include "tests/common/Angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using wqtest::kPi;

// Compares each coordinate separately; an eps of 0 demands exact equality.
void expectPoint(const Point3d& p, const Point3d& q, double eps = 1e-12) {
  EXPECT_NEAR(p.x, q.x, eps);
  EXPECT_NEAR(p.y, q.y, eps);
  EXPECT_NEAR(p.z, q.z, eps);
}

// Circumcentre of three points in space.
Point3d circumcentre(const Point3d& A, const Point3d& B, const Point3d& C) {
  // With a = A − C and b = B − C, the centre is C + ((|a|²b − |b|²a) × (a × b)) / (2|a × b|²).
  // Nearly collinear points make a × b small and the radius large, which the test below skips.
  const Point3d a = A - C, b = B - C;
  const Point3d axb = a.cross(b);
  const Point3d num = (b * a.dot(a) - a * b.dot(b)).cross(axb);
  return C + num / (2 * axb.dot(axb));
}

// Adds nothing to IntersectionList; the tests fill it through intersect and intersectLine and read
// its entries through operator[] and ->.
struct Owned : IntersectionList {};

TEST(Arc, ThroughThreePointsMatchesTheCircumcircle) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-100, 100);
  int checked = 0;
  for (int i = 0; i < 200; ++i) {
    const Point3d A(u(rng), u(rng), u(rng) / 10), B(u(rng), u(rng), u(rng) / 10), C(u(rng), u(rng), u(rng) / 10);
    const Arc arc(A, B, C);
    const Point3d centre = circumcentre(A, B, C);
    const double r = (A - centre).length();
    if (r > 1e4) continue;  // nearly collinear: leave to the dedicated cases
    ++checked;
    ASSERT_TRUE(arc.isValid());
    // The tolerance grows with the radius: r = 100 gives 1.01e-7.
    const double tol = 1e-9 * (1 + r);
    expectPoint(arc.centre(), centre, tol);
    EXPECT_NEAR(arc.radius, r, tol);
    // Inscribed angle: the arc through B spans 2pi - 2 * angle ABC.
    const double abc = std::acos((A - B).normalized().dot((C - B).normalized()));
    EXPECT_NEAR(arc.sweep, 2 * kPi - 2 * abc, 1e-9);
    expectPoint(arc.startPoint(), A, tol);
    expectPoint(arc.endPoint(), C, tol);
    EXPECT_TRUE(arc.contains(B));
    // Row0 is a unit vector, perpendicular to Row1, and Row2 × Row0 = Row1, so the frame is
    // right-handed; Row2 is the plane's normal, perpendicular to A − centre.
    const Transform& f = arc.frame;
    EXPECT_NEAR(f.Row0.length(), 1, 1e-12);
    EXPECT_NEAR(f.Row0.dot(f.Row1), 0, 1e-12);
    expectPoint(f.Row2.cross(f.Row0), f.Row1, 1e-12);
    EXPECT_NEAR(f.Row2.dot(A - centre), 0, tol);
  }
  // At least 150 of the 200 triples must survive the collinearity skip.
  EXPECT_GT(checked, 150);
}

TEST(Arc, QuarterCircleBothWays) {
  const Point3d s(1, 0, 0), v(std::cos(kPi / 4), std::sin(kPi / 4), 0), e(0, 1, 0);
  const Arc a(s, v, e);
  ASSERT_TRUE(a.isValid());
  expectPoint(a.centre(), {0, 0, 0});
  EXPECT_NEAR(a.radius, 1, 1e-15);
  // Row0 points from the centre to the start and Row1 along the turn; turning counter-clockwise in
  // the xy plane gives the normal +z.
  expectPoint(a.frame.Row0, {1, 0, 0});
  expectPoint(a.frame.Row1, {0, 1, 0});
  expectPoint(a.frame.Row2, {0, 0, 1});
  EXPECT_NEAR(a.sweep, kPi / 2, 1e-12);
  Point3d tangent;
  // The fraction 0.5 of the sweep lands on the via point at 45 degrees, and the tangent is the
  // unit direction of travel there.
  expectPoint(a.pointAt(0.5, &tangent), v);
  expectPoint(tangent, {-std::sin(kPi / 4), std::cos(kPi / 4), 0});
  // Reversed, the normal is −z and Row1 = (0,0,−1) × (0,1,0) = (1,0,0), while the sweep stays π/2.
  const Arc r(e, v, s);
  expectPoint(r.frame.Row2, {0, 0, -1});
  expectPoint(r.frame.Row1, {1, 0, 0});
  EXPECT_NEAR(r.sweep, kPi / 2, 1e-12);
}

TEST(Arc, InvalidArcs) {
  const struct {
    Point3d a, b, c;
  } cases[] = {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, {{1, 1, 0}, {1, 1, 0}, {3, 0, 0}}, {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}}};
  // Collinear points and a via equal to the start are among the cases; each leaves radius 1e7,
  // sweep 0 and Row0 at (1,0,0).
  for (const auto& c : cases) {
    const Arc a(c.a, c.b, c.c);
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.radius, 1e7);
    EXPECT_EQ(a.sweep, 0.0);
    expectPoint(a.frame.Row0, {1, 0, 0}, 0);
  }
  // A default arc differs from a failed one: radius 0, and its indices are −1.
  const Arc d;
  EXPECT_FALSE(d.isValid());
  EXPECT_EQ(d.radius, 0.0);
  EXPECT_EQ(d.firstIndex(), -1);
  // clear drops the indices from setIndices as well as the geometry.
  Arc cleared({1, 0, 0}, {0, 1, 0}, {-1, 0, 0});
  cleared.setIndices(1, 2, 3);
  cleared.clear();
  EXPECT_FALSE(cleared.isValid());
  EXPECT_EQ(cleared.lastIndex(), -1);
  EXPECT_EQ(cleared.radius, 0.0);
}

// The sweep of 0.4 degrees is under half a degree; whether it is valid depends on WQ_NEWER_BUILD.
TEST(Arc, HalfDegreeLimitOfTheNewerState) {
  // A 0.4 degree arc of radius 10.
  const double s = 0.4 * kPi / 180;
  const Arc a({10, 0, 0}, {10 * std::cos(s / 2), 10 * std::sin(s / 2), 0}, {10 * std::cos(s), 10 * std::sin(s), 0});
  EXPECT_NEAR(a.sweep, s, 1e-9);
#if WQ_NEWER_BUILD
  EXPECT_FALSE(a.isValid());
#else
  EXPECT_TRUE(a.isValid());
#endif
}

TEST(Arc, CentreOnAChordMidpointAUnitFromTheOther) {
  // The chord start-via is a diameter, and the other chord's midpoint lies
  // exactly one unit from the centre: the bisectors still cross.
  const double r = std::sqrt(2.0);
  // Traced: the start is at angle 0, the via at π and the end at 3π/2 about the origin, so the
  // sweep is 3π/2.
  const Arc a({r, 0, 0}, {-r, 0, 0}, {0, r, 0});
  ASSERT_TRUE(a.isValid());
  expectPoint(a.centre(), {0, 0, 0}, 1e-12);
  EXPECT_NEAR(a.radius, r, 1e-12);
  EXPECT_NEAR(a.sweep, 3 * kPi / 2, 1e-12);
}

TEST(Arc, AnglesLengthsAndDistances) {
  const Arc a({1, 0, 0}, {std::cos(kPi / 4), std::sin(kPi / 4), 0}, {0, 1, 0});
  // The centre itself gets angle 0, counts as contained, and lies one radius away.
  EXPECT_EQ(a.angleOf({0, 0, 0}), 0.0);
  EXPECT_TRUE(a.contains({0, 0, 0}));
  double angle = -1;
  EXPECT_NEAR(a.distanceTo({0, 0, 0}, &angle), 1, 1e-15);
  // Angles run counter-clockwise from Row0 into [0, 2π), even outside the sweep.
  EXPECT_NEAR(a.angleOf({0, -1, 0}), 3 * kPi / 2, 1e-15);
  // Angles below 0 and beyond the sweep, −1 and 5 alike, give the whole length π/2, while 0.5
  // gives 0.5 on this unit radius.
  EXPECT_NEAR(a.lengthAtAngle(-1), kPi / 2, 1e-12);
  EXPECT_NEAR(a.lengthAtAngle(5), kPi / 2, 1e-12);
  EXPECT_NEAR(a.lengthAtAngle(0.5), 0.5, 1e-15);
  // The angle π/4 lies inside the sweep, so the distance is |(2,2)| − 1.
  EXPECT_NEAR(a.distanceTo({2, 2, 0}, &angle), 2 * std::sqrt(2.0) - 1, 1e-12);
  // Beyond the end: the nearer end point, and its angle.
  EXPECT_NEAR(a.distanceTo({-1, 1.2, 0}, &angle), std::hypot(1, 0.2), 1e-12);
  EXPECT_NEAR(angle, kPi / 2, 1e-12);
  // Beyond the start side, the nearest end is the start, whose angle is exactly 0.
  EXPECT_NEAR(a.distanceTo({1.2, -1, 0}, &angle), std::hypot(0.2, 1), 1e-12);
  EXPECT_EQ(angle, 0.0);
}

TEST(Arc, IndexRanges) {
  Arc a;
  // With a count of 7 the range wraps 5, 6, 0, 1 and stops before the last index 2.
  a.setIndices(5, 6, 2);
  for (int k : {5, 6, 0, 1}) EXPECT_TRUE(a.coversIndex(k, 7)) << k;
  for (int k : {2, 3, 4}) EXPECT_FALSE(a.coversIndex(k, 7)) << k;
  EXPECT_TRUE(a.hasIndex(6));
  Arc b;
  b.setIndices(2, 3, 4);
  // They share index 2, where a ends and b starts, yet the ranges 5..2 and 2..4 do not overlap.
  EXPECT_TRUE(a.sharesIndex(b));
  EXPECT_FALSE(a.overlapsRange(b, 7));
  b.setIndices(3, 0, 4);
  EXPECT_TRUE(a.overlapsRange(b, 7));
  Arc same;
  // A first index equal to the last gives an empty range.
  same.setIndices(3, 3, 3);
  EXPECT_FALSE(same.coversIndex(3, 7));
  // A count of 0 or indices outside the knot range end at once.
  EXPECT_FALSE(a.coversIndex(5, 0));
  EXPECT_FALSE(a.coversIndex(5, -3));
  EXPECT_FALSE(a.coversIndex(5, 4));
  Arc unset;
  EXPECT_FALSE(unset.coversIndex(0, 7));
}

TEST(Arc, CrossingsOfTwoArcs) {
  // Unit circle at the origin against the radius-1 circle at (1, 0):
  // crossings at (0.5, +-sqrt(3)/2).
  const Arc a({1, 0, 0}, {0, 1, 0}, {-1, 0, 0});        // upper half, sweep pi
  // Only the upper crossing lies on both upper halves. On a it is at angle π/3 of a sweep π; on b,
  // centred at (1,0), it is at 2π/3, giving tB = 2/3. indexA is −1 because no indices were set.
  const Arc b({2, 0, 0}, {1, 1, 0}, {0, 0, 0});         // upper half of the other
  Owned list;
  ASSERT_TRUE(a.intersect(b, list));
  ASSERT_EQ(list.size(), 1);
  expectPoint(list[0]->point, {0.5, std::sqrt(3.0) / 2, 0});
  EXPECT_NEAR(list[0]->tA, (kPi / 3) / kPi, 1e-12);
  EXPECT_NEAR(list[0]->lengthA, kPi / 3, 1e-12);
  EXPECT_NEAR(list[0]->tB, (2 * kPi / 3) / kPi, 1e-12);
  EXPECT_EQ(list[0]->indexA, -1);
  // Far apart, one inside the other, concentric or equal: nothing, and false
  // even into a list that already holds crossings.
  const Arc far({10, 0, 0}, {9, 1, 0}, {8, 0, 0});
  const Arc inner({0.5, 0, 0}, {0, 0.5, 0}, {-0.5, 0, 0});
  const Arc concentric({2, 0, 0}, {0, 2, 0}, {-2, 0, 0});
  const Arc same({0, 1, 0}, {-1, 0, 0}, {0, -1, 0});
  for (const Arc* o : {&far, &inner, &concentric, &same}) EXPECT_FALSE(a.intersect(*o, list));
  EXPECT_EQ(list.size(), 1);
  // Touching circles meet in one point.
  const Arc touch({1, 0, 0}, {2, 1, 0}, {3, 0, 0});  // centre (2, 0), radius 1, upper half
  Owned t;
  // The unit circle and the circle about (2,0) touch at (1,0), which lies on both halves.
  const Arc right({0, -1, 0}, {1, 0, 0}, {0, 1, 0});  // right half of the unit circle
  ASSERT_TRUE(right.intersect(touch, t));
  ASSERT_EQ(t.size(), 1);
  expectPoint(t[0]->point, {1, 0, 0}, 1e-12);
}

TEST(Arc, CrossingsWithASegment) {
  const Arc a({1, 0, 0}, {0, 1, 0}, {-1, 0, 0});  // upper half of the unit circle
  Owned list;
  // The line y = 0.5 meets the circle at x = ±√0.75. The entries follow the arc's angle (π/6
  // first), not the segment's order, and tB for +x is (2 + x) over the segment's length 4.
  ASSERT_TRUE(a.intersectLine({-2, 0.5, 0}, {2, 0.5, 0}, list));
  ASSERT_EQ(list.size(), 2);
  const double x = std::sqrt(0.75);
  expectPoint(list[0]->point, {x, 0.5, 0});
  expectPoint(list[1]->point, {-x, 0.5, 0});
  EXPECT_NEAR(list[0]->tB, (2 + x) / 4, 1e-12);
  EXPECT_NEAR(list[0]->lengthB, 2 + x, 1e-12);
  EXPECT_NEAR(list[0]->lengthA, kPi / 6, 1e-12);
  EXPECT_NEAR(list[1]->tA, (5 * kPi / 6) / kPi, 1e-12);
  // Below the arc, beyond the segment, or outside the circle: nothing.
  EXPECT_FALSE(a.intersectLine({-2, -0.5, 0}, {2, -0.5, 0}, list));
  EXPECT_FALSE(a.intersectLine({-2, 0.5, 0}, {-1.5, 0.5, 0}, list));
  EXPECT_FALSE(a.intersectLine({-2, 3, 0}, {2, 3, 0}, list));
  EXPECT_EQ(list.size(), 2);
}

TEST(Arc, AlignAndJoin) {
  Arc r({0, 1, 0}, {std::cos(kPi / 4), std::sin(kPi / 4), 0}, {1, 0, 0});  // clockwise quarter
  // After alignTo the normal is +z and Row0 is still the start (0,1,0), so turning
  // counter-clockwise to (1,0,0) gives a sweep of 3π/2.
  r.alignTo(Transform(1));
  expectPoint(r.frame.Row2, {0, 0, 1}, 0);
  expectPoint(r.frame.Row0, {0, 1, 0});
  EXPECT_NEAR(r.sweep, 3 * kPi / 2, 1e-12);
  Arc invalid;
  invalid.frame.Row2 = {0, 0, -1};
  // An invalid arc's frame is left exactly as it was.
  invalid.alignTo(Transform(1));
  expectPoint(invalid.frame.Row2, {0, 0, -1}, 0);

  Arc first({1, 0, 0}, {std::cos(kPi / 4), std::sin(kPi / 4), 0}, {0, 1, 0});
  Arc second({0, 1, 0}, {-std::cos(kPi / 4), std::sin(kPi / 4), 0}, {-1, 0, 0});
  first.setIndices(0, 1, 2);
  second.setIndices(2, 3, 4);
  // The arcs meet at (0,1,0). The joined arc spans π, its middle index is the shared 2 and its
  // last index is 4.
  const Arc j = first.join(second, 1e-9);
  ASSERT_TRUE(j.isValid());
  EXPECT_NEAR(j.sweep, kPi, 1e-12);
  EXPECT_EQ(j.middleIndex(), 2);
  EXPECT_EQ(j.lastIndex(), 4);
  // Joining in the other order still starts at (1,0,0) with first index 0.
  const Arc k = second.join(first, 1e-9);
  ASSERT_TRUE(k.isValid());
  expectPoint(k.startPoint(), {1, 0, 0});
  EXPECT_EQ(k.firstIndex(), 0);
  EXPECT_EQ(k.lastIndex(), 4);
  const Arc gap({-1, 0, 0}, {0, -1, 0}, {1, 0.0001, 0});
  // An arc touching neither end of first gives an invalid join.
  EXPECT_FALSE(first.join(Arc({0, -1, 0}, {0.6, -0.8, 0}, {0.8, -0.6, 0}), 1e-9).isValid());
  (void)gap;
}

}  // namespace
