/*
 * Checks the affine Transform type against Eigen and against cases worked by hand: construction
 * and point mapping, products, inverses, translation and rotation in local or outer axes, scaling
 * and axis reshaping, heading and elevation angles, and segment crossing. A Transform holds four
 * rows, three axes and the offset Row3, and maps a row vector on the left, so toEigen turns it
 * into a 4x4 matrix whose last column is 0, 0, 0, 1. Random cases use fixed mt19937 seeds, so a
 * failure repeats. The quaternion and axis-angle tests are built only when WQ_NEWER_BUILD is set;
 * otherwise one test checks that rotate about an axis leaves every row as it was.
 */
#include "spline/Intersection.h"
#include "spline/Transform.h"
#include "tests/common/Angles.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using wqtest::kPi;

// Uses an absolute tolerance per component; eps 0 demands exact equality, which the callers use
// where every step works on exactly representable values.
void expectPoint(const Point3d& p, const Point3d& q, double eps = 1e-12) {
  EXPECT_NEAR(p.x, q.x, eps);
  EXPECT_NEAR(p.y, q.y, eps);
  EXPECT_NEAR(p.z, q.z, eps);
}

void expectRows(const Transform& m, const Point3d& r0, const Point3d& r1, const Point3d& r2, const Point3d& r3,
                double eps = 1e-12) {
  expectPoint(m.Row0, r0, eps);
  expectPoint(m.Row1, r1, eps);
  expectPoint(m.Row2, r2, eps);
  expectPoint(m.Row3, r3, eps);
}

// Row i of the 4x4 holds row i of the Transform, with 0 in the fourth column for the three axes
// and 1 for the offset, so (x, y, z, 1) times the matrix maps as Transform::map does.
Eigen::Matrix4d toEigen(const Transform& m) {
  Eigen::Matrix4d e;
  for (int i = 0; i < 4; ++i) e.row(i) << m[i].x, m[i].y, m[i].z, i == 3 ? 1.0 : 0.0;
  return e;
}

// Each of the twelve entries is uniform in [-10, 10); InverseMatchesEigen asserts that every such
// matrix inverts.
Transform randomTransform(std::mt19937& rng) {
  std::uniform_real_distribution<double> d(-10, 10);
  return Transform({d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)},
                   {d(rng), d(rng), d(rng)});
}

TEST(Transform, ConstructsAndMaps) {
  expectPoint(Transform(1).map({1, 2, 3}), {1, 2, 3}, 0);
  // Transform(0) zeroes the offset as well, so every point maps to the origin.
  expectPoint(Point3d(1, 2, 3) * Transform(0), {0, 0, 0}, 0);
  const Transform m({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {5, 0, 0});
  // map sums coordinate times row plus offset: 1*(0,1,0) + 2*(-1,0,0) + 3*(0,0,1) + (5,0,0) =
  // (3,1,3).
  expectPoint(m.map({1, 2, 3}), {3, 1, 3}, 0);
  expectPoint(m.axisScales(), {1, 1, 1}, 0);
  const QTransform q(1.5, 2, 3, 4.5, 6, 7);
  // All six QTransform entries survive the trip through Transform and back.
  EXPECT_EQ(Transform(q).toQTransform(), q);
}

TEST(Transform, ProductAppliesTheLeftFactorFirst) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    const Transform a = randomTransform(rng), b = randomTransform(rng);
    const Point3d p(1.5, -2, 0.25);
    // The product applies a first: mapping by a*b equals mapping by a, then by b.
    expectPoint((a * b).map(p), b.map(a.map(p)), 1e-10);
    // The 4x4 product of the two matrices, row vectors on the left.
    const Eigen::Matrix4d e = toEigen(a) * toEigen(b);
    const Transform ab = a * b;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(ab[r][c], e(r, c), 1e-12 * (1 + std::fabs(e(r, c))));
  }
}

TEST(Transform, InverseMatchesEigen) {
  std::mt19937 rng(11);
  for (int i = 0; i < 50; ++i) {
    const Transform m = randomTransform(rng);
    // The inverse of an affine 4x4 keeps the 0, 0, 0, 1 column, so only the first three columns
    // are compared.
    const Eigen::Matrix4d e = toEigen(m).inverse();
    bool ok = false;
    const Transform inv = m.inverse(&ok);
    ASSERT_TRUE(ok);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(inv[r][c], e(r, c), 1e-12 * (1 + std::fabs(e(r, c))));
  }
  // General 4x4 matrices through the elimination itself.
  std::uniform_real_distribution<double> d(-5, 5);
  for (int i = 0; i < 50; ++i) {
    double m[4][4];
    Eigen::Matrix4d e;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) e(r, c) = m[r][c] = d(rng);
    // invert4x4 inverts a full 4x4 array in place, fourth column included; random general matrices
    // can be worse conditioned, hence the looser 1e-10.
    ASSERT_TRUE(invert4x4(m));
    const Eigen::Matrix4d ei = e.inverse();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(m[r][c], ei(r, c), 1e-10 * (1 + std::fabs(ei(r, c))));
  }
  // diag(2, 4, 1) inverts to diag(0.5, 0.25, 1), and the offset becomes -(1,1,1) times that,
  // (-0.5, -0.25, -1); all of it is exact in binary, so eps is 0.
  expectRows(Transform({2, 0, 0}, {0, 4, 0}, {0, 0, 1}, {1, 1, 1}).inverse(), {0.5, 0, 0}, {0, 0.25, 0}, {0, 0, 1},
             {-0.5, -0.25, -1}, 0);
}

TEST(Transform, SingularInverseReportsFailureWithTheFillValue) {
  Transform z(0);
  // A singular invert() in place returns false and leaves kSingularFill in all twelve entries.
  EXPECT_FALSE(z.invert());
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(z[r][c], kSingularFill);
  bool ok = true;
  const Transform flat({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {3, 4, 5});
  // inverse(&ok) reports failure through ok and returns a separate result, whose Row2.z holds the
  // fill value.
  const Transform inv = flat.inverse(&ok);
  EXPECT_FALSE(ok);
  expectRows(flat, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {3, 4, 5}, 0);  // the original is untouched
  EXPECT_EQ(inv.Row2.z, kSingularFill);
}

TEST(Transform, TranslatesAndRotatesInLocalOrOuterAxes) {
  const Transform m({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {5, 0, 0});
  Transform t = m;
  // A local translation moves along the transform's own axes: x of 1 adds Row0 (0,1,0) to the
  // offset, giving (5,1,0). An outer one adds (1,0,0) directly, giving (6,0,0).
  t.translate({1, 0, 0}, true);
  expectPoint(t.Row3, {5, 1, 0}, 0);
  t = m;
  t.translate({1, 0, 0}, false);
  expectPoint(t.Row3, {6, 0, 0}, 0);
  t = m;
  // A local quarter turn about z turns the axis rows, (0,1,0) to (-1,0,0) and (-1,0,0) to
  // (0,-1,0), and keeps the offset; the outer turn also carries the offset (5,0,0) to (0,5,0).
  t.rotateZ(kPi / 2, true);
  expectRows(t, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {5, 0, 0}, 1e-15);
  t = m;
  t.rotateZ(kPi / 2, false);
  expectPoint(t.Row3, {0, 5, 0}, 1e-15);
  Transform id(1);
  id.rotateZ(kPi / 2, false);
  expectPoint(id.map({1, 0, 0}), {0, 1, 0}, 1e-16);
  for (int axis = 0; axis < 2; ++axis) {
    t = m;
    axis == 0 ? t.rotateX(0.7, true) : t.rotateY(0.7, true);
    // Local rotations about x or y leave the offset bit for bit.
    expectPoint(t.Row3, {5, 0, 0}, 0);
  }
  // Positive angles turn y to z, z to x and x to y.
  id = Transform(1);
  id.rotateX(kPi / 2);
  expectPoint(id.map({0, 1, 0}), {0, 0, 1}, 1e-15);
  id = Transform(1);
  id.rotateY(kPi / 2);
  expectPoint(id.map({0, 0, 1}), {1, 0, 0}, 1e-15);
}

TEST(Transform, ScalesAndReshapesAxes) {
  Transform t(1);
  t.Row3 = {1, 1, 1};
  // An outer scale multiplies every row's components, the offset too: (1,1,1) becomes (2,3,4). The
  // local scale that follows touches only the axis rows.
  t.scale({2, 3, 4}, false);
  expectRows(t, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {2, 3, 4}, 0);
  t.scale(2, 2, 2, true);
  expectPoint(t.Row3, {2, 3, 4}, 0);
  Transform c({0, 3, 4}, {2, 0, 0}, {0, 0, 0}, {7, 7, 7});
  // Each axis row is replaced by its length on the diagonal: |(0,3,4)| = 5 and |(2,0,0)| = 2; a
  // zero row stays zero and the offset is kept.
  c.clearRotation();
  expectRows(c, {5, 0, 0}, {0, 2, 0}, {0, 0, 0}, {7, 7, 7}, 0);
  Transform o({0, 0, 2}, {0, 1, 0}, {1, 0, 0}, {});
  // The rows are rebuilt as unit, mutually perpendicular axes with Row2 on the given direction;
  // the identity already fits and comes back unchanged.
  o.orthonormalize({0, 0, 1});
  expectRows(o, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}, 0);
  o = Transform(1);
  o.orthonormalize({0, 0, 1});
  expectRows(o, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}, 0);
}

TEST(Transform, HeadingElevationAndSegmentCrossing) {
  const struct {
    Point3d row0;
    double heading;
  } cases[] = {{{1, 0, 0}, kPi / 2}, {{0, -1, 0}, kPi}, {{-1, 0, 0}, 3 * kPi / 2}, {{0, 3, 0}, 0}};
  for (const auto& c : cases) {
    Transform t(1);
    t.Row0 = c.row0;
    EXPECT_NEAR(t.heading(), c.heading, 1e-15);
    EXPECT_EQ(t.azimuth(), t.heading());
  }
  Transform e(1);
  e.Row1 = {0, 0.6, 0.8};
  // Elevation is the angle of Row1 above the xy plane: asin of its z, 0.8, for a unit row.
  EXPECT_NEAR(e.elevation(), std::asin(0.8), 1e-15);
  // Arguments a rounding step beyond 1 still give an angle.
  e.Row1 = {0, 0, 1 + 1e-15};
  EXPECT_NEAR(e.inclination(), kPi / 2, 1e-15);
  Intersection x;
  ASSERT_TRUE(Transform(1).intersectSegment({0, 0, -1}, {0, 0, 1}, x, 2));
  expectPoint(x.point, {0, 0, 0}, 0);
  // The segment from z = -1 to z = 1 meets z = 0 at its midpoint, so both parameters are 0.5.
  EXPECT_DOUBLE_EQ(x.tA, 0.5);
  EXPECT_DOUBLE_EQ(x.tB, 0.5);
  // A segment lying in z = 0 reports no crossing.
  EXPECT_FALSE(Transform(1).intersectSegment({0, 0, 0}, {1, 1, 0}, x, 2));
}

TEST(Transform, MakesRightHanded) {
  Transform t(1);
  t.makeRightHanded();
  expectRows(t, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}, 0);
  Transform l({1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 2, 3});
  l.makeRightHanded();
  // The left-handed frame has all three axis rows negated, which flips the sign of the determinant
  // from -1 to +1; the offset stays.
  expectRows(l, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {1, 2, 3}, 0);
}

TEST(Transform, NormalizeAxesOfBothStates) {
  Transform t({3, 4, 0}, {0, 0, 0}, {1e14, 0, 0}, {1, 2, 3});
  t.normalizeAxes();
  // The row (3,4,0) scales to unit length (0.6,0.8,0), and the zero row stays zero. What happens
  // to the 1e14 row depends on WQ_NEWER_BUILD.
  expectPoint(t.Row0, {0.6, 0.8, 0});
  expectPoint(t.Row1, {0, 0, 0}, 0);
#if WQ_NEWER_BUILD
  expectPoint(t.Row2, {1, 0, 0}, 0);
#else
  expectPoint(t.Row2, {0, 0, 0}, 0);
#endif
  expectPoint(t.Row3, {1, 2, 3}, 0);
}

#if WQ_NEWER_BUILD

TEST(Quaternion, RowsMatchEigen) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> d(-3, 3);
  for (int i = 0; i < 50; ++i) {
    const Quaternion q{d(rng), d(rng), d(rng), d(rng)};
    // The braces list x, y, z, w, while Eigen takes w first. Eigen normalizes before building its
    // matrix, so the quaternion need not be a unit one.
    const Eigen::Matrix3d e = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized().toRotationMatrix();
    const Transform r = Transform::fromQuaternion(q);
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(r[row][col], e(row, col), 1e-12);
    expectPoint(r.Row3, {0, 0, 0}, 0);
    // q, -q and 3q are one rotation.
    const Transform neg = Transform::fromQuaternion({-q.x, -q.y, -q.z, -q.w});
    const Transform tri = Transform::fromQuaternion({3 * q.x, 3 * q.y, 3 * q.z, 3 * q.w});
    // Normalizing removes both sign and scale, so -q and 3q give the same rows as q.
    expectRows(neg, r.Row0, r.Row1, r.Row2, r.Row3, 1e-12);
    expectRows(tri, r.Row0, r.Row1, r.Row2, r.Row3, 1e-12);
  }
}

TEST(Quaternion, TinyAndZeroQuaternions) {
  // A zero quaternion gives the identity. A tiny but nonzero x alone still normalizes to a half
  // turn about x, diag(1, -1, -1).
  expectRows(Transform::fromQuaternion({0, 0, 0, 0}), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}, 0);
  expectRows(Transform::fromQuaternion({1e-12, 0, 0, 0}), {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {}, 0);
  const double a = 0.4;
  expectRows(Transform::fromQuaternion({0, 0, -std::sin(a / 2), std::cos(a / 2)}), {std::cos(a), std::sin(a), 0},
             {-std::sin(a), std::cos(a), 0}, {0, 0, 1}, {}, 1e-15);
}

TEST(Quaternion, AxisAngleRotationMatchesEigen) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> d(-2, 2);
  for (int i = 0; i < 50; ++i) {
    Transform m = randomTransform(rng);
    const Transform before = m;
    const Point3d axis(d(rng), d(rng), d(rng));
    const double angle = d(rng) * 2;
    m.rotate(angle, axis);
    // M' = S * A^T * U: unit axis rows turned by +angle about the axis, then rescaled.
    const Eigen::Vector3d ax = Eigen::Vector3d(axis.x, axis.y, axis.z).normalized();
    const Eigen::Matrix3d at = Eigen::AngleAxisd(angle, ax).toRotationMatrix().transpose();
    Eigen::Matrix3d u;
    Eigen::Vector3d l;
    for (int r = 0; r < 3; ++r) {
      const Eigen::Vector3d row(before[r].x, before[r].y, before[r].z);
      l(r) = row.norm();
      u.row(r) = row / l(r);
    }
    // l holds the row lengths and u the unit rows; the turned unit rows are scaled back by the
    // lengths of the rows they replace.
    const Eigen::Matrix3d expect = l.asDiagonal() * at * u;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[r][c], expect(r, c), 1e-12 * (1 + std::fabs(expect(r, c))));
    expectPoint(m.Row3, before.Row3, 0);
  }
}

TEST(Quaternion, RotationCases) {
  Transform t(1);
  t.Row3 = {5, 6, 7};
  t.rotate(kPi / 2, {0, 0, 1});
  // A quarter turn about z takes Row0 (1,0,0) to (0,1,0) and keeps the offset (5,6,7).
  expectRows(t, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {5, 6, 7}, 1e-15);
  t = Transform(1);
  t.rotate(kPi / 2, {5, 0, 0});
  // The axis (5,0,0) is normalized to x, so Row1 turns to (0,0,1) and Row2 to (0,-1,0).
  expectRows(t, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {}, 1e-15);
  // Each row keeps its own length, unlike rotateZ.
  t = Transform({2, 0, 0}, {0, 1, 0}, {0, 0, 3}, {5, 6, 7});
  Transform z = t;
  t.rotate(kPi / 2, {0, 0, 1});
  expectRows(t, {0, 2, 0}, {-1, 0, 0}, {0, 0, 3}, {5, 6, 7}, 1e-15);
  z.rotateZ(kPi / 2, true);
  // rotateZ mixes the rows themselves, so the lengths 2 and 1 trade places: Row1 becomes (-2,0,0),
  // where rotate gave (-1,0,0).
  expectRows(z, {0, 1, 0}, {-2, 0, 0}, {0, 0, 3}, {5, 6, 7}, 1e-15);
  // A zero axis turns nothing; a row shorter than 1e-10 joins the mix as zero.
  t = Transform({1, 2, 3}, {0, 1e-11, 0}, {0, 0, 2}, {1, 1, 1});
  t.rotate(1.0, {0, 0, 1e-11});
  // The axis of length 1e-11 counts as zero, so nothing turns, yet Row1 of length 1e-11 still
  // comes back as (0,0,0).
  expectRows(t, {1, 2, 3}, {0, 0, 0}, {0, 0, 2}, {1, 1, 1}, 1e-15);
  t = Transform({1, 0, 0}, {0, 1e-11, 0}, {0, 0, 1}, {});
  t.rotate(kPi / 2, {0, 0, 1});
  // By the formula, Row0 after a quarter turn takes the direction of unit row 1, here zero, so
  // Row0 becomes zero although its own length was 1.
  expectPoint(t.Row0, {0, 0, 0}, 1e-15);
}

#else

TEST(Transform, OlderStateHasNoAxisRotation) {
  Transform t({2, 0, 0}, {0, 1, 0}, {0, 0, 3}, {5, 6, 7});
  t.rotate(kPi / 2, {0, 0, 1}, true);
  t.rotate(1.0, {1, 0, 0});
  // Neither the three-argument nor the two-argument call changes any row.
  expectRows(t, {2, 0, 0}, {0, 1, 0}, {0, 0, 3}, {5, 6, 7}, 0);
}

#endif

}  // namespace
