// The halving beside a zero of a cubic's speed: a piece there is a leaf
// once it lies within its share of its chord, not only once its control
// polygon is down to the rounding of its coordinates, which takes some
// twice the halvings for the same length.
#include "spline/BezierGeometry.h"
#include "spline/BezierSegment.h"
#include "tests/spline/ArcLengthReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Random cubics whose speed stops (to the rounding of their handles) at
// t0 = 1/8 .. 7/8, level or in space, of a metre to 1e6 units, at the
// origin and at map coordinates: the length within 0.001 units of the
// integrated one, in some 24 halvings each (some 42 down to the rounding)
// and never more than 56 (some 90).
TEST(ArcLengthLeaves, CuspsEndWithinTheirChords) {
  std::mt19937_64 rng(70035);
  std::uniform_real_distribution<double> u(-1, 1);
  unsigned long long total = 0;
  int measured = 0;
  for (int i = 0; i < 400; ++i) {
    // B'(t0) = 0: (1 - t0)^2 a + 2 t0 (1 - t0) b + t0^2 c = 0 for the legs a, b, c.
    const double t0 = double(1 + rng() % 7) / 8.0;
    const bool level = i % 3 != 0;
    const Point3d a(u(rng), u(rng), level ? 0.0 : u(rng)), c(u(rng), u(rng), level ? 0.0 : u(rng));
    const Point3d b = (a * ((1 - t0) * (1 - t0)) + c * (t0 * t0)) * (-1.0 / (2 * t0 * (1 - t0)));
    const double size = std::pow(10.0, 3.0 + 3.0 * u(rng));
    const Point3d p0 = i % 2 ? Point3d(512345.678, 5234567.891, 120.0) : Point3d();
    const BezierSegment s(p0, p0 + a * size, p0 + (a + b) * size, p0 + (a + b + c) * size);
    if (s.isLine()) continue;
    SCOPED_TRACE(testing::Message() << "cubic " << i << ", zero at " << t0 << ", size " << size);
    ++measured;
    wq_bezier::takeHalvings();
    const double length = s.length();
    const unsigned long long halvings = wq_bezier::takeHalvings();
    EXPECT_NEAR(length, arcref::length(s), 1e-3);
    EXPECT_LE(halvings, 56u);
    total += halvings;
  }
  EXPECT_GT(measured, 350);
  EXPECT_LT(total, 32u * unsigned(measured));
}

}  // namespace
