// The exact plane predicates against rational arithmetic on nearly
// degenerate inputs, where the floating-point estimates are unreliable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ExactPlane.h"
#include "mesh/BstPredicates.h"

namespace {

int orientQ(const Point3d& a, const Point3d& b, const Point3d& c) { return exact::sign(exact::cross(c, a, b)); }

int inCircleQ(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  return exact::sign(exact::inCircle(a, b, c, d));
}

}  // namespace

TEST(Predicates, OrientationOfNearlyCollinearPoints) {
  // A point stepped by single ulps about a line through two far points: the
  // rounded cross product gets many of these wrong.
  const Point3d b(12, 12, 0), c(24, 24, 0);
  int wrongInFloat = 0;
  for (int i = 0; i < 48; ++i) {
    for (int j = 0; j < 48; ++j) {
      const Point3d a(0.5 + i * std::ldexp(1.0, -53), 0.5 + j * std::ldexp(1.0, -53), 7.0 * j);
      const int exact = orientQ(a, b, c);
      ASSERT_EQ(bst::orient2d(a, b, c), exact) << i << " " << j;
      ASSERT_EQ(bst::orient2d(b, c, a), exact);
      ASSERT_EQ(bst::orient2d(b, a, c), -exact);
      const double rounded = (a.x - c.x) * (b.y - c.y) - (a.y - c.y) * (b.x - c.x);
      if ((rounded > 0) - (rounded < 0) != exact) ++wrongInFloat;
    }
  }
  EXPECT_GT(wrongInFloat, 0);
  // Coordinates with a large common offset and tiny differences.
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 2000; ++k) {
    const double s = 1e-9 * u(rng);
    const Point3d p(1e6 + 0.5 * (1 + k), 3e5 + 0.25 * (1 + k) + s, 0), q(1e6, 3e5, 0), r(1e6 + 1024, 3e5 + 512, 0);
    ASSERT_EQ(bst::orient2d(p, q, r), orientQ(p, q, r)) << k;
  }
}

TEST(Predicates, InCircleOfNearlyCocircularPoints) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> angle(0.0, 6.283185307179586), u(-1.0, 1.0);
  int ties = 0;
  for (int k = 0; k < 3000; ++k) {
    // four points of one circle rounded to doubles, one of them nudged by a
    // few ulps or not at all; the centre is far from the origin at times
    const double r = k % 3 == 0 ? 1e-3 : 10.0, cx = k % 2 ? 0.0 : 4e5, cy = k % 2 ? 0.0 : -7e4;
    Point3d p[4];
    for (Point3d& q : p) {
      const double t = angle(rng);
      q = Point3d(cx + r * std::cos(t), cy + r * std::sin(t), u(rng));
    }
    if (k % 4 == 0) p[3].x = std::nextafter(p[3].x, k % 8 ? 1e300 : -1e300);
    const int exact = inCircleQ(p[0], p[1], p[2], p[3]);
    ASSERT_EQ(bst::inCircle(p[0], p[1], p[2], p[3]), exact) << k;
    ASSERT_EQ(bst::inCircle(p[1], p[0], p[2], p[3]), -exact);
  }
  // Squares, exactly cocircular, near the origin and at map coordinates,
  // with the fourth corner on the circle or a single ulp off it either way
  // in x or y: the rounded determinant cannot tell these apart.
  for (int k = 0; k < 240; ++k) {
    const double s = double(1 + k % 7), ox = k % 2 ? 5e5 + k : 1e3 * (k % 5), oy = k % 2 ? 5e6 - k : -3.0 * k;
    const Point3d a(ox, oy, 0), b(ox + s, oy, 0), c(ox + s, oy + s, 0);
    Point3d d(ox, oy + s, 0);
    double& moved = k % 3 == 1 ? d.x : d.y;
    if (k % 3) moved = std::nextafter(moved, k % 4 < 2 ? 1e300 : -1e300);
    const int exact = inCircleQ(a, b, c, d);
    if (exact == 0) ++ties;
    ASSERT_EQ(bst::inCircle(a, b, c, d), exact) << k;
    ASSERT_EQ(bst::inCircle(b, c, d, a), -exact) << k;
  }
  EXPECT_EQ(ties, 80);
}

TEST(Predicates, PerturbedInCircleIsNeverZeroAndAlternates) {
  // The perturbed determinant is one of a point set without four cocircular
  // points: it is not 0 and changes sign with every swap of two points.
  std::vector<std::vector<Point3d>> sets{
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
      {{3, 4, 1}, {-4, 3, 2}, {0, -5, 3}, {5, 0, 4}},
      {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}},
  };
  for (const auto& pts : sets) {
    std::vector<int> perm{0, 1, 2, 3};
    const int base = bst::inCirclePerturbed(pts[0], pts[1], pts[2], pts[3]);
    ASSERT_NE(base, 0);
    do {
      int inversions = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) inversions += perm[i] > perm[j];
      EXPECT_EQ(bst::inCirclePerturbed(pts[perm[0]], pts[perm[1]], pts[perm[2]], pts[perm[3]]),
                inversions % 2 ? -base : base);
    } while (std::next_permutation(perm.begin(), perm.end()));
  }
  // Off the circle the perturbation plays no part.
  EXPECT_EQ(bst::inCirclePerturbed({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 0}), 1);
  EXPECT_EQ(bst::inCirclePerturbed({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {3, 3, 0}), -1);
}

namespace {

// The determinant of the rows (x, y, x^2 + y^2, 1) of a, b, c, d with the
// lift of one of them raised by 1: inCircle's determinant, in any order of
// the points, when nothing is raised.
int raisedLift(const Point3d* p[4], int raised) {
  using exact::Q;
  Q m[4][4];
  for (int i = 0; i < 4; ++i) {
    m[i][0] = Q(p[i]->x);
    m[i][1] = Q(p[i]->y);
    m[i][2] = m[i][0] * m[i][0] + m[i][1] * m[i][1] + (i == raised ? 1 : 0);
    m[i][3] = 1;
  }
  Q det = 1;
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    while (pivot < 4 && m[pivot][c] == 0) ++pivot;
    if (pivot == 4) return 0;
    if (pivot != c) {
      std::swap(m[pivot], m[c]);
      det = -det;
    }
    det *= m[c][c];
    for (int r = c + 1; r < 4; ++r) {
      const Q f = m[r][c] / m[c][c];
      for (int k = c; k < 4; ++k) m[r][k] -= f * m[c][k];
    }
  }
  return exact::sign(det);
}

}  // namespace

TEST(Predicates, PerturbationRaisesTheGreatestPointInXThenYOrder) {
  // Four points of one circle in every order: the perturbed test decides as
  // if the lift of the greatest of them (x, then y) were raised.  Raising
  // the least one instead would give the mirror answer, which the swaps of
  // the test above cannot tell apart.
  const std::vector<std::vector<Point3d>> circles = {
      {{5, 0, 0}, {3, 4, 0}, {0, 5, 0}, {-4, 3, 0}, {-5, 0, 0}, {-3, -4, 0}, {0, -5, 0}, {4, -3, 0}},
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
      {{65, 0, 0}, {63, 16, 0}, {33, 56, 0}, {-16, 63, 0}, {-52, -39, 0}, {25, -60, 0}},
  };
  int decided = 0;
  for (const Point3d offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0), Point3d(-0.25, 1e3, 0)}) {
    for (const auto& circle : circles) {
      const int n = int(circle.size());
      std::vector<Point3d> pts;
      for (const Point3d& p : circle) pts.push_back(p + offset);
      for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
          for (int c = b + 1; c < n; ++c)
            for (int d = c + 1; d < n; ++d) {
              std::vector<int> order{a, b, c, d};
              do {
                const Point3d* p[4] = {&pts[size_t(order[0])], &pts[size_t(order[1])], &pts[size_t(order[2])],
                                       &pts[size_t(order[3])]};
                ASSERT_EQ(raisedLift(p, -1), 0);
                int greatest = 0;
                for (int i = 1; i < 4; ++i)
                  if (*p[greatest] < *p[i]) greatest = i;
                ASSERT_EQ(bst::inCirclePerturbed(*p[0], *p[1], *p[2], *p[3]), raisedLift(p, greatest))
                    << order[0] << " " << order[1] << " " << order[2] << " " << order[3];
                ++decided;
              } while (std::next_permutation(order.begin(), order.end()));
            }
    }
  }
  EXPECT_EQ(decided, 3 * 24 * (70 + 1 + 15));
}

TEST(Predicates, ClassifyInThePlane) {
  const Point3d o(0, 0, 5), d(2, 0, -5);
  struct Case {
    Point3d p;
    PointClass expected;
  } cases[] = {
      {{1, 1, 0}, LEFT},        {{1, -1, 0}, RIGHT},         {{-1, 0, 3}, BEHIND},
      {{3, 0, 0}, BEYOND},      {{0, 0, 9}, ORIGIN},         {{2, 0, 1}, DESTINATION},
      {{1, 0, 100}, BETWEEN},   // the height plays no part
      {{1, 1e-300, 0}, LEFT},   // no tolerance: the smallest step off the line counts
      {{1, -1e-12, 0}, RIGHT},
  };
  for (const Case& c : cases) EXPECT_EQ(bst::classifyInPlane(c.p, o, d), c.expected) << c.p.x << " " << c.p.y;
  // along a vertical edge
  EXPECT_EQ(bst::classifyInPlane({0, 3, 0}, {0, 1, 0}, {0, 2, 0}), BEYOND);
  EXPECT_EQ(bst::classifyInPlane({0, 1.5, 0}, {0, 2, 0}, {0, 1, 0}), BETWEEN);
  // a zero-length edge
  EXPECT_EQ(bst::classifyInPlane({1, 1, 0}, {1, 1, 4}, {1, 1, 2}), ORIGIN);
  EXPECT_EQ(bst::classifyInPlane({1, 2, 0}, {1, 1, 4}, {1, 1, 2}), BEYOND);
  // not finite: no decision, never a side
  EXPECT_EQ(bst::orient2d({0, 0, 0}, {1, 0, 0}, {std::nan(""), 1, 0}), 0);
  EXPECT_EQ(bst::orient2d({0, 0, 0}, {1, 0, 0}, {HUGE_VAL, 1, 0}), 0);
  EXPECT_EQ(bst::orient2d({1, 5, 0}, {5, -1, 0}, {HUGE_VAL, 3, 0}), 0);  // products of opposite signs
  EXPECT_EQ(bst::inCircle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, std::nan(""), 0}), 0);
}

namespace {

// Empty when each coordinate of q is a nearest double to that of the
// exact crossing of a-b and c-d.
std::string nearestCrossing(const Point3d& q, const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  const exact::Q sa = exact::cross(c, d, a), sb = exact::cross(c, d, b);
  std::string out;
  for (int axis = 0; axis < 2; ++axis) {
    const double got = axis == 0 ? q.x : q.y;
    const exact::Q ak = axis == 0 ? a.x : a.y, bk = axis == 0 ? b.x : b.y;
    const exact::Q x = (sa * bk - sb * ak) / (sa - sb);
    const exact::Q miss = abs(x - exact::Q(got));
    for (const double other : {std::nextafter(got, HUGE_VAL), std::nextafter(got, -HUGE_VAL)})
      if (abs(x - exact::Q(other)) < miss) out += axis == 0 ? "x is not the nearest; " : "y is not the nearest; ";
  }
  return out;
}

}  // namespace

// Crossings of random segments, nearly parallel ones, at map offsets and
// scaled far from 1: each coordinate the double nearest to the exact one.
// Segments through one rational point give one point, whatever pair.
TEST(Predicates, CrossingPointIsTheNearestDouble) {
  std::mt19937 rng(61);
  std::uniform_real_distribution<double> u(-1.0, 1.0), angle(0.0, 6.283185307179586);
  const std::vector<std::pair<Point3d, int>> places{
      {{0, 0, 0}, 0}, {{5e5, 5e6, 0}, 0}, {{-3.7e6, 2.9e5, 0}, 0}, {{0, 0, 0}, -150}, {{0, 0, 0}, 200}};
  for (const auto& place : places) {
    const Point3d offset = place.first;
    const int power = place.second;
    for (int k = 0; k < 400; ++k) {
      // a-b and c-d through one point m, at an angle from 1 to 1e-12 rad
      const double t = angle(rng), turn = std::pow(10.0, -12.0 * (k % 13) / 12.0);
      const Point3d m(u(rng) * 10, u(rng) * 10, 0);
      const auto at = [&](double s, double w) {
        return Point3d(std::ldexp(offset.x + m.x + s * std::cos(w), power),
                       std::ldexp(offset.y + m.y + s * std::sin(w), power), 0.0);
      };
      const Point3d a = at(-1 - u(rng), t), b = at(1 + u(rng), t), c = at(-1 - u(rng), t + turn), d = at(1 + u(rng), t + turn);
      if (bst::orient2d(a, b, c) * bst::orient2d(a, b, d) >= 0 || bst::orient2d(c, d, a) * bst::orient2d(c, d, b) >= 0)
        continue;  // rounding moved an end across
      const Point3d q = bst::crossingPoint(a, b, c, d);
      ASSERT_EQ(nearestCrossing(q, a, b, c, d), "") << k << " at " << offset.x << ", 2^" << power;
      const Point3d r = bst::crossingPoint(d, c, b, a);
      ASSERT_TRUE(q.x == r.x && q.y == r.y) << k;
    }
  }
  // Three segments with ends of doubles through (1/3, 1/3) + offset.
  for (const Point3d& o : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0), Point3d(-3.7e6, 2.9e5, 0)}) {
    const Point3d s[3][2] = {{o + Point3d(0, 0, 0), o + Point3d(1, 1, 0)},
                             {o + Point3d(0, 1, 0), o + Point3d(1, -1, 0)},
                             {o + Point3d(1, 0, 0), o + Point3d(-1, 1, 0)}};
    const Point3d p01 = bst::crossingPoint(s[0][0], s[0][1], s[1][0], s[1][1]);
    const Point3d p02 = bst::crossingPoint(s[0][0], s[0][1], s[2][0], s[2][1]);
    const Point3d p12 = bst::crossingPoint(s[1][0], s[1][1], s[2][0], s[2][1]);
    EXPECT_TRUE(p01.x == p02.x && p01.y == p02.y && p01.x == p12.x && p01.y == p12.y) << o.x;
    EXPECT_EQ(nearestCrossing(p01, s[0][0], s[0][1], s[1][0], s[1][1]), "");
  }
}
