/*
 * Tests Polyline's geometry and the free intersection helpers that it and Line3d use. They cover
 * even-odd containment with half-open edges, a length that stays current after every kind of
 * write, copies and assignments that drop the index array, cyclic rotation, bounds with an
 * optional transform, and point-by-point matching. The last two tests cover ray–triangle and
 * line–plane hits.
 */
#include "spline/Polyline.h"

#include <gtest/gtest.h>

namespace {

// With the default eps of 0, each coordinate must match exactly.
void expectPoint(const Point3d& p, const Point3d& q, double eps = 0) {
  EXPECT_NEAR(p.x, q.x, eps);
  EXPECT_NEAR(p.y, q.y, eps);
  EXPECT_NEAR(p.z, q.z, eps);
}

// Appends the points one at a time, in the order given.
Polyline make(std::initializer_list<Point3d> pts) {
  Polyline p;
  for (const Point3d& q : pts) p.append(q);
  return p;
}

TEST(Polyline, ContainsIsEvenOddWithHalfOpenEdges) {
  const Polyline sq = make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  // Points on the left and bottom edges count as inside, points on the right and top edges do not,
  // and z is ignored.
  const struct {
    Point3d p;
    bool inside;
  } cases[] = {{{0.5, 0.5, 0}, true}, {{1.5, 0.5, 0}, false}, {{0, 0.5, 0}, true},
               {{1, 0.5, 0}, false},  {{0.5, 0, 0}, true},    {{0.5, 1, 0}, false},
               {{0.5, 0.5, 99}, true}};
  for (const auto& c : cases) EXPECT_EQ(sq.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
  EXPECT_FALSE(Polyline().contains({0, 0, 0}));
}

TEST(Polyline, LengthFollowsEveryWrite) {
  // The first leg is 3-4-5, giving 5, and the second rises 12 along z, giving 17.
  Polyline p = make({{0, 0, 0}, {3, 4, 0}, {3, 4, 12}});
  EXPECT_EQ(p.length(), 17.0);
  // A moved point is measured anew, whatever the count.
  p[2] = Point3d(3, 4, 0);
  EXPECT_EQ(p.length(), 5.0);
  p.last().z = 12;
  EXPECT_EQ(p.length(), 17.0);
  // The first two points now coincide, so only the leg from the origin to (3,4,12) counts: 13.
  p.replace(1, {0, 0, 0});
  EXPECT_EQ(p.length(), 13.0);
  Transform t(1);
  t.scale(2, 2, 2);
  p.transform(t);
  EXPECT_EQ(p.length(), 26.0);
  // Flattening leaves (0,0,0), (0,0,0), (6,8,0), so the length is 10; appending (6,8,5) then adds
  // 5.
  for (Point3d& q : p) q.z = 0;
  EXPECT_EQ(p.length(), 10.0);
  p.append({6, 8, 5});
  EXPECT_EQ(p.length(), 15.0);
  const Polyline copy = p;
  EXPECT_EQ(copy.length(), 15.0);
  EXPECT_EQ(Polyline(4).length(), 0.0);
}

TEST(Polyline, IndexArrayIsNeverShared) {
  Polyline p = make({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  p.makeIdentityIndex();
  ASSERT_NE(p.index, nullptr);
  EXPECT_EQ(p.index[2], 2);
  p.flags.set(16, true);
  // A copy keeps the points and flags but gets no index array.
  Polyline copy(p);
  EXPECT_EQ(copy.index, nullptr);
  EXPECT_TRUE(copy.flags.test(16));
  EXPECT_EQ(copy.size(), 3);
  Polyline other = make({{5, 5, 5}});
  other.makeIdentityIndex();
  other = p;  // releases its own array, takes none
  EXPECT_EQ(other.index, nullptr);
  p.makeIdentityIndex();  // replaces the earlier array
  Polyline empty;
  empty.makeIdentityIndex();
  EXPECT_EQ(empty.index, nullptr);
}

TEST(Polyline, RotatesCyclically) {
  const Point3d a(1, 0, 0), b(2, 0, 0), c(3, 0, 0);
  Polyline p = make({a, b, c});
  p.rotate(1, true);
  expectPoint(p[0], b);
  expectPoint(p[2], a);
  p = make({a, b, c});
  p.rotate(1, false);
  expectPoint(p[0], c);
  expectPoint(p[1], a);
  p = make({a, b, c});
  // Since rotating forward by 1 puts b first, p[0] == c shows the count acts as a rotation by 2.
  p.rotate(4000000001u, true);  // 4000000001 = 3 * 1333333333 + 2
  expectPoint(p[0], c);
  Polyline e;
  e.rotate(3, true);
  EXPECT_TRUE(e.isEmpty());
}

TEST(Polyline, BoundsAndMatching) {
  const Polyline p = make({{1, 5, 0}, {-2, 3, 7}});
  Point3d mn(9, 9, 9), mx(9, 9, 9);
  p.bounds(mn, mx);
  expectPoint(mn, {-2, 3, 0});
  expectPoint(mx, {1, 5, 7});
  Transform shift(1);
  shift.Row3 = {10, 0, 0};
  // Row3 acts as the translation, so the minimum x becomes -2 + 10 = 8.
  p.bounds(mn, mx, &shift);
  expectPoint(mn, {8, 3, 0});
  Point3d keep(4, 4, 4), keep2(4, 4, 4);
  // An empty polyline leaves both outputs as they were.
  Polyline().bounds(keep, keep2);
  expectPoint(keep, {4, 4, 4});

  // q holds p's points in reverse order, yet it still matches under the identity.
  const Polyline q = make({{-2, 3, 7}, {1, 5, 0}});
  EXPECT_TRUE(p.matchesTransformed(q, Transform(1), 1e-9));
  Polyline moved = q;
  moved.transform(shift);
  EXPECT_FALSE(p.matchesTransformed(moved, Transform(1), 1e-9));
  // The transform is applied to the argument: q shifted by shift equals moved.
  EXPECT_TRUE(moved.matchesTransformed(q, shift, 1e-9));
  EXPECT_FALSE(p.matchesTransformed(make({{1, 5, 0}}), Transform(1), 1e-9));
  const Polyline half = make({{0.5, 2.5, 0}, {-1, 1.5, 3.5}});
  // Doubling (-1,1.5,3.5) gives (-2,3,7); with a z scale of 1, 3.5 ≠ 7.
  EXPECT_TRUE(p.matchesScaled(half, {2, 2, 2}, 1e-9));
  EXPECT_FALSE(p.matchesScaled(half, {2, 2, 1}, 1e-9));
}

TEST(Line3d, RayMeetsTriangles) {
  const Point3d a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  Point3d hit(9, 9, 9);
  EXPECT_TRUE(Line3d({0.25, 0.25, 10}, {0, 0, -1}).intersectTriangle(a, b, c, hit));
  expectPoint(hit, {0.25, 0.25, 0});
  EXPECT_FALSE(Line3d({2, 2, 10}, {0, 0, -1}).intersectTriangle(a, b, c, hit));
  expectPoint(hit, {2, 2, 0});  // written although outside
  hit = Point3d(9, 9, 9);
  // A ray parallel to the triangle's plane leaves hit untouched.
  EXPECT_FALSE(Line3d({0.25, 0.25, 10}, {1, 0, 0}).intersectTriangle(a, b, c, hit));
  expectPoint(hit, {9, 9, 9});
  // Three collinear corners form a degenerate triangle that no ray meets.
  EXPECT_FALSE(Line3d({0.25, 0.25, 10}, {0, 0, -1}).intersectTriangle(a, b, {2, 0, 0}, hit));
  // A tiny triangle's normal is too short for the parallel test.
  EXPECT_FALSE(Line3d({0.001, 0.001, 10}, {0, 0, -1}).intersectTriangle(a, {0.01, 0, 0}, {0, 0.01, 0}, hit));
  // Behind the origin counts; corners and edges count.
  EXPECT_TRUE(Line3d({0.5, 0.5, -3}, {0, 0, -1}).intersectTriangle(a, b, c, hit));
  expectPoint(hit, {0.5, 0.5, 0});
  EXPECT_TRUE(Line3d({1, 0, 5}, {0, 0, 1}).intersectTriangle(a, b, c, hit));
}

TEST(Line3d, LineMeetsPlane) {
  Point3d hit(9, 9, 9);
  // The second Line3d describes the plane by a point on it and its normal.
  EXPECT_TRUE(intersectLinePlane(Line3d({0, 0, 5}, {0, 0, -1}), Line3d({0, 0, 1}, {0, 0, 1}), hit));
  expectPoint(hit, {0, 0, 1});
  hit = Point3d(9, 9, 9);
  // The same plane with its normal pointing along the line's direction is not met.
  EXPECT_FALSE(intersectLinePlane(Line3d({0, 0, 5}, {0, 0, -1}), Line3d({0, 0, 1}, {0, 0, -1}), hit));
  EXPECT_FALSE(intersectLinePlane(Line3d({0, 0, 5}, {1, 0, 0}), Line3d({0, 0, 1}, {0, 0, 1}), hit));
  expectPoint(hit, {9, 9, 9});
  // A line starting on the plane returns its own origin.
  EXPECT_TRUE(intersectLinePlane(Line3d({3, 0, 1}, {1, 0, 1}), Line3d({0, 0, 1}, {0, 0, 1}), hit));
  expectPoint(hit, {3, 0, 1});  // the origin lies on the plane
}

}  // namespace
