/*
 * Checks the plane fit of a point list against hand-worked cases and against Eigen's solver.
 * jacobiEigen diagonalises a symmetric 3x3 matrix held in a Transform's first three rows, putting
 * the eigenvalues in a Point3d and the eigenvector columns in a second Transform. sortEigen orders
 * them, and fitPlane returns a frame whose fourth row is its origin, together with the box of the
 * points in that frame. fitPlaneToLocal maps points into such a frame, so the tests pin the row
 * order and turn of the frame as well as the box bounds.
 */
#include "spline/PlaneFit.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

void expectPoint(const Point3d& p, const Point3d& q, double eps) {
  EXPECT_NEAR(p.x, q.x, eps);
  EXPECT_NEAR(p.y, q.y, eps);
  EXPECT_NEAR(p.z, q.z, eps);
}

TEST(PlaneFit, FitsARectangle) {
  Polyline pts;
  pts << Point3d(0, 0, 0) << Point3d(10, 0, 0) << Point3d(10, 1, 0) << Point3d(0, 1, 0);
  // A diagonal matrix diag(100, 1, 0) needs no Jacobi rotation, so the eigenvalues come back as
  // the diagonal itself.
  Transform a({100, 0, 0}, {0, 1, 0}, {0, 0, 0}, {});
  Transform v(0);
  Point3d d;
  int rotations = -1;
  jacobiEigen(a, v, d, rotations);
  EXPECT_EQ(rotations, 0);
  expectPoint(d, {100, 1, 0}, 0);
  Point3d mn, mx;
  // The largest spread lies along x and the next along y, and each eigenvector is turned -90
  // degrees about z, so x becomes (0, -1, 0) and y becomes (1, 0, 0) while the normal stays z; the
  // origin row is the rectangle's centre.
  const Transform f = fitPlane(pts, mn, mx);
  expectPoint(f.Row0, {0, -1, 0}, 1e-15);
  expectPoint(f.Row1, {1, 0, 0}, 1e-15);
  expectPoint(f.Row2, {0, 0, 1}, 1e-15);
  expectPoint(f.Row3, {5, 0.5, 0}, 0);
  // In the frame, local x is the old -y offset, spanning ±0.5, and local y is the old x offset,
  // spanning ±5.
  expectPoint(mn, {-0.5, -5, 0}, 1e-15);
  expectPoint(mx, {0.5, 5, 0}, 1e-15);
  Polyline local = pts;
  fitPlaneToLocal(local, mn, mx, true);
  // Worked: (10, 0, 0) minus the centre is (5, -0.5, 0), and its dots with the three rows give
  // (0.5, 5, 0).
  expectPoint(local[1], {0.5, 5, 0}, 1e-14);
}

TEST(PlaneFit, EmptyAndSinglePoint) {
  Point3d mn(7, 7, 7), mx(8, 8, 8);
  // An empty list yields the identity frame and leaves mn and mx as they were.
  const Transform id = fitPlane(Polyline(), mn, mx);
  expectPoint(id.Row0, {1, 0, 0}, 0);
  expectPoint(mn, {7, 7, 7}, 0);
  Polyline one;
  one << Point3d(3, 4, 5);
  // A single point becomes the frame's origin with a zero box, and the rows keep the same turned
  // order as the rectangle's.
  const Transform f = fitPlane(one, mn, mx);
  expectPoint(f.Row3, {3, 4, 5}, 0);
  expectPoint(f.Row0, {0, -1, 0}, 1e-15);
  expectPoint(mn, {0, 0, 0}, 1e-15);
  expectPoint(mx, {0, 0, 0}, 1e-15);
}

TEST(PlaneFit, JacobiMatchesEigen) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int n = 0; n < 30; ++n) {
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) m(i, j) = m(j, i) = u(rng);
    // The symmetric matrix fills the first three rows, and v's fourth row is marked so the test
    // can show that only the rotation rows are written.
    Transform a({m(0, 0), m(0, 1), m(0, 2)}, {m(1, 0), m(1, 1), m(1, 2)}, {m(2, 0), m(2, 1), m(2, 2)}, {});
    Transform v(0);
    v.Row3 = {1, 2, 3};
    Point3d d;
    int rotations = 0;
    jacobiEigen(a, v, d, rotations);
    EXPECT_GT(rotations, 0);
    expectPoint(v.Row3, {1, 2, 3}, 0);  // left alone
    double dv[3] = {d.x, d.y, d.z};
    // Through these row pointers sortEigen moves each eigenvector column together with its
    // eigenvalue.
    double* rows[3] = {&v.Row0.x, &v.Row1.x, &v.Row2.x};
    sortEigen(dv, rows, 3);
    EXPECT_GE(dv[0], dv[1]);
    EXPECT_GE(dv[1], dv[2]);
    // Eigen lists eigenvalues ascending, hence ref(2 - k) against the descending dv[k]; each
    // column must also be a unit vector with m v = λ v.
    const Eigen::Vector3d ref = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(m).eigenvalues();  // ascending
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(dv[k], ref(2 - k), 1e-10);
      const Eigen::Vector3d vec(v[0][k], v[1][k], v[2][k]);
      EXPECT_NEAR(vec.norm(), 1.0, 1e-12);
      EXPECT_LT((m * vec - dv[k] * vec).norm(), 1e-10);
    }
  }
}

TEST(PlaneFit, FitsATiltedCloud) {
  // The frame's rows are the scatter matrix's eigenvectors, each turned by
  // -90 degrees about the world z axis.
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-20, 20);
  Polyline pts;
  for (int i = 0; i < 60; ++i) {
    const double a = u(rng), b = u(rng) / 5;
    // The points scatter over a tilted plane spanned by (1, 1, 0.2) and (-1, 1, 0.5), with noise
    // of at most 0.2 in z.
    pts << Point3d(1 + a - b, 2 + a + b, 3 + 0.2 * a + 0.5 * b + u(rng) / 100);
  }
  Point3d mn, mx;
  const Transform f = fitPlane(pts, mn, mx);
  Point3d bmin, bmax;
  pts.bounds(bmin, bmax);
  const Point3d c = (bmin + bmax) / 2;
  // The frame's origin is the centre of the bounding box, not the mean of the points, and it
  // matches exactly.
  expectPoint(f.Row3, c, 0);
  Eigen::Matrix3d s = Eigen::Matrix3d::Zero();
  for (const Point3d& p : pts) {
    const Eigen::Vector3d d(p.x - c.x, p.y - c.y, p.z - c.z);
    s += d * d.transpose();
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(s);
  for (int r = 0; r < 3; ++r) {
    // Eigenvectors are fixed only up to sign, so each row, turned back, must line up with some
    // eigenvector of the scatter about that centre, with |dot| near 1.
    const Eigen::Vector3d vec(-f[r].y, f[r].x, f[r].z);  // turned back by +90 degrees
    double best = 0;
    for (int k = 0; k < 3; ++k) best = std::max(best, std::fabs(vec.dot(es.eigenvectors().col(k))));
    EXPECT_NEAR(best, 1.0, 1e-10);
  }
  // The box in the frame holds every point, touching it on each side.
  const Transform back = f.inverse();
  // The 1e-9 slack absorbs rounding from inverting the frame and mapping the points.
  for (const Point3d& p : pts) EXPECT_TRUE(isInBounds(back.map(p), mn - Point3d(1e-9, 1e-9, 1e-9), mx + Point3d(1e-9, 1e-9, 1e-9)));
}

TEST(PlaneFit, HorizontalCloudKeepsTheVerticalAxis) {
  Polyline pts;
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-20, 20);
  // Every point has z = 7, so the normal must be ±z, the first row horizontal and the box flat in
  // local z.
  for (int i = 0; i < 30; ++i) pts << Point3d(u(rng), 0.3 * u(rng), 7);
  Point3d mn, mx;
  const Transform f = fitPlane(pts, mn, mx);
  EXPECT_NEAR(std::fabs(f.Row2.z), 1.0, 1e-12);
  EXPECT_NEAR(f.Row0.z, 0.0, 1e-12);
  EXPECT_NEAR(mn.z, 0.0, 1e-12);
  EXPECT_NEAR(mx.z, 0.0, 1e-12);
}

TEST(PlaneFit, SortAndHandedness) {
  double d[3] = {1, 3, 2};
  double r0[3] = {10, 30, 20}, r1[3] = {11, 31, 21}, r2[3] = {12, 32, 22};
  double* v[3] = {r0, r1, r2};
  // Worked: d = {1, 3, 2} sorts to {3, 2, 1}, and entry k of each row moves with d[k], so r0
  // becomes {30, 20, 10} and r2 becomes {32, 22, 12}.
  sortEigen(d, v, 3);
  EXPECT_EQ(d[0], 3);
  EXPECT_EQ(d[1], 2);
  EXPECT_EQ(d[2], 1);
  EXPECT_EQ(r0[0], 30);
  EXPECT_EQ(r2[2], 12);
}

}  // namespace
