// Arc lengths of cubic segments against an independent adaptive
// Gauss-Legendre quadrature (tests/spline/ArcLengthReference.h): to 0.001
// units for curves whose control polygons stay within 1e7 units, and to
// 1e-9 of their size beyond; lengths up to a parameter as close, never
// falling, and their inverse leading back to the parameter's point.
// Segments the straightness test takes for lines are their chords (the
// README says so) and are left out of the comparisons.
#include "spline/BezierGeometry.h"
#include "spline/BezierSegment.h"
#include "tests/spline/ArcLengthReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

const Point3d kMapOffset(512345.678, 5234567.891, 120.0);

double polygonOf(const BezierSegment& s) {
  return (s.P1 - s.P0).length() + (s.P2 - s.P1).length() + (s.P3 - s.P2).length();
}

// What the README promises: 0.001 units, or 1e-9 of the control polygon
// beyond 1e7 units.
double promised(const BezierSegment& s) {
  const double polygon = polygonOf(s);
  return polygon <= 1e7 ? 1e-3 : 1e-9 * polygon;
}

BezierSegment placed(const BezierSegment& unit, double size, const Point3d& origin) {
  return BezierSegment(origin + unit.P0 * size, origin + unit.P1 * size, origin + unit.P2 * size,
                       origin + unit.P3 * size);
}

// The length at sorted parameters never falls, the parameter at each
// length leads back to the parameter's point (within the rounding of the
// coordinates), and the length at the parameter found is the length asked
// for.
void expectMonotoneAndInverse(const BezierSegment& s, std::mt19937& rng, int samples) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> ts(samples);
  for (double& t : ts) t = unit(rng);
  // Close pairs too, where a falling length would show first.
  for (int i = 0; i + 1 < samples; i += 8) ts[i + 1] = ts[i] + 1e-9 * unit(rng);
  std::sort(ts.begin(), ts.end());
  const double total = s.length();
  const double rounding = 1e-13 * (wq_bezier::scaleOf(s) + total);
  double before = 0.0;
  for (double t : ts) {
    const double l = s.lengthTo(t);
    EXPECT_LE(before, l) << t;
    before = l;
    const double back = s.paramAtLength(l, 1e-10);
    EXPECT_LT((s.pointAt(back) - s.pointAt(t)).length(), 64 * rounding) << t;
    EXPECT_NEAR(s.lengthTo(back), l, 1e-12 * total) << t;
  }
  EXPECT_LE(before, total);
  EXPECT_EQ(s.lengthTo(1.0), total);
}

// Random cubics of every size from a metre to beyond 1e7 units, level and
// climbing, at the origin and at map coordinates: the whole length and
// lengths up to parameters within the promise of the integrated length.
TEST(ArcLength, RandomCubicsAgreeWithTheIntegratedLength) {
  std::mt19937 rng(70031);
  int compared = 0;
  for (double box : {1.0, 84.0, 2000.0, 10000.0, 1e6, 1e7, 1e9}) {
    std::uniform_real_distribution<double> u(0, box);
    for (int i = 0; i < 3600; ++i) {
      const bool climbing = i % 3 == 2;
      const Point3d origin = i % 2 ? kMapOffset : Point3d();
      auto p = [&] { return origin + Point3d(u(rng), u(rng), climbing ? u(rng) / 4 : origin.z); };
      const BezierSegment s(p(), p(), p(), p());
      if (s.isLine()) continue;
      ++compared;
      const double tolerance = promised(s);
      ASSERT_NEAR(s.length(), arcref::length(s), tolerance) << box << " " << i;
      if (i % 12 == 0) {
        for (double t : {0.17, 0.5, 0.83}) ASSERT_NEAR(s.lengthTo(t), arcref::length(s, t), tolerance) << t;
      }
    }
  }
  EXPECT_GT(compared, 24000);
}

struct Shape {
  const char* name;
  BezierSegment unit;
};

// Cubics whose speed nearly or wholly stops somewhere, loops, the reported
// S-bend, handles on their ends or on each other, pieces folding back.
std::vector<Shape> hardShapes() {
  return {
      {"cusp", BezierSegment({0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0})},
      {"loop", BezierSegment({0, 0, 0}, {1.4, 0.8, 0}, {-0.4, 0.8, 0}, {1, 0, 0})},
      // The reported S-bend, relative to its start.
      {"S-bend", BezierSegment({0, 0, 0}, {-20.44104862010, 4.87636525085, 0}, {-14.99340292975, -12.29782462865, 0},
                               {24.35813999352, 74.32326092517, 0})},
      {"first handle on its end", BezierSegment({0, 0, 0}, {0, 0, 0}, {0.3, 1, 0}, {1, 0, 0})},
      {"last handle on its end", BezierSegment({0, 0, 0}, {0.3, 1, 0}, {1, 0, 0}, {1, 0, 0})},
      {"handles together", BezierSegment({0, 0, 0}, {0.5, 1, 0}, {0.5, 1, 0}, {1, 0, 0})},
      {"handles on the other ends", BezierSegment({0, 0, 0}, {1, 0.2, 0}, {0, 0.2, 0}, {1, 0, 0})},
      {"folding back", BezierSegment({0, 0, 0}, {2, 0.05, 0}, {-1, 0.05, 0}, {1, 0, 0})},
      {"nearly closed", BezierSegment({0, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {0.01, 0, 0})},
      {"flat S", BezierSegment({0, 0, 0}, {0.5, 0.02, 0}, {0.5, -0.02, 0}, {1, 0, 0})},
      {"standing still", BezierSegment({0, 0, 0}, {0.5, 0, 0}, {0.5, 0, 0}, {1, 0.01, 0})},
  };
}

// Each shape exactly, with its handles moved by 1e-3 to 1e-12 of its size
// (cusps become near-cusps, a zero of the speed leaves the curve by that
// much), in its plane, tilted into space and climbing, at sizes from a metre
// to beyond 1e7 units, at the origin and at map coordinates.
TEST(ArcLength, CuspsLoopsAndDegenerateHandlesAtAnySize) {
  std::vector<std::pair<std::string, BezierSegment>> shapes;
  for (const Shape& shape : hardShapes()) {
    for (double eps : {0.0, 1e-3, 1e-6, 1e-9, 1e-12}) {
      BezierSegment s = shape.unit;
      const double size = polygonOf(s);
      s.P1 = s.P1 + Point3d(eps, -0.7 * eps, 0) * size;
      s.P2 = s.P2 + Point3d(-0.3 * eps, eps, 0) * size;
      const std::string name = std::string(shape.name) + " moved " + std::to_string(eps);
      shapes.emplace_back(name, s);
      // Tilted: the same plane curve in a plane that climbs.
      auto tilt = [](const Point3d& p) {
        const double a = 0.7, b = 0.3;
        const Point3d q(p.x, p.y * std::cos(a) - p.z * std::sin(a), p.y * std::sin(a) + p.z * std::cos(a));
        return Point3d(q.x * std::cos(b) - q.y * std::sin(b), q.x * std::sin(b) + q.y * std::cos(b), q.z);
      };
      shapes.emplace_back(name + " tilted", BezierSegment(tilt(s.P0), tilt(s.P1), tilt(s.P2), tilt(s.P3)));
      BezierSegment climbing = s;
      climbing.P1.z = 0.3 * size, climbing.P2.z = -0.2 * size, climbing.P3.z = 0.1 * size;
      shapes.emplace_back(name + " climbing", climbing);
    }
  }
  std::mt19937 rng(70032);
  for (const auto& shape : shapes) {
    for (double size : {1.0, 84.0, 8405.0, 1e6, 1e9}) {
      for (const Point3d& origin : {Point3d(), kMapOffset}) {
        const BezierSegment s = placed(shape.second, size / polygonOf(shape.second), origin);
        SCOPED_TRACE(shape.first + " size " + std::to_string(size) + (origin.x ? " at map coordinates" : ""));
        wq_bezier::takeHalvings();
        const double length = s.length();
        // The work is bounded by the halvings down to a zero of the speed.
        EXPECT_LE(wq_bezier::takeHalvings(), 200u);
        if (!s.isLine()) {
          const double tolerance = promised(s);
          EXPECT_NEAR(length, arcref::length(s), tolerance);
          for (double t : {0.1, 0.37, 0.5, 0.61, 0.9}) EXPECT_NEAR(s.lengthTo(t), arcref::length(s, t), tolerance) << t;
        }
        expectMonotoneAndInverse(s, rng, 48);
      }
    }
  }
}

// Curves folding back along a line in space, their handles lifted off it by
// 1e-7 of their size: the speed's zeros lie in close pairs that Aberth's
// iteration finds only to its noise (what it finds does not make the
// quartic again), and the pieces are bounded by their legs instead, in some
// 45 halvings; halved until within their chords they took 73, 201 and 122.
TEST(ArcLength, CurvesWhoseZerosAreNotFoundAreMeasuredFromTheirLegs) {
  const BezierSegment curves[] = {
      BezierSegment({462.24200804165002, 897.12500107406345, -963.27140394059631},
                    {122.29227199554691, 204.39168581726085, -366.41322485339413},
                    {540.69194712921228, 1056.9865353640948, -1101.0079139496222},
                    {200.74221108310917, 364.25322010729224, -504.14972771967155}),
      BezierSegment({-342.70364454292553, 233.00272949463033, 98.648481313457978},
                    {-114.64473834229781, 843.99742769338491, 584.28174851194126},
                    {-395.33262289691652, 92.00395298722546, -13.420665390790068},
                    {-167.27371669628883, 702.99865118597995, 472.21253300459898}),
      BezierSegment({184110571.46117973, -802097358.31324863, -61590867.839918733},
                    {-739278785.30636144, -683646880.88738286, -381324002.19147068},
                    {397200423.02292001, -829432083.8730638, 12193743.669107078},
                    {-526188933.74462116, -710981606.44719803, -307539432.72572792}),
  };
  std::mt19937 rng(70034);
  for (const BezierSegment& s : curves) {
    wq_bezier::takeHalvings();
    EXPECT_NEAR(s.length(), arcref::length(s), promised(s));
    EXPECT_LE(wq_bezier::takeHalvings(), 64u);
    expectMonotoneAndInverse(s, rng, 48);
  }
}

// The reported S-bend at its place and scaled about the origin 20 and 100
// times (its map coordinates with it): 1.01 mm, 2.0 cm and 10 cm long of
// its length before.
TEST(ArcLength, ReportedSBendToTheMillimetre) {
  const BezierSegment s({512367.69772919739, 5234596.2982800342, 0}, {512347.25668057729, 5234601.1746452851, 0},
                        {512352.70432626444, 5234584.0004554298, 0}, {512392.05586920091, 5234660.6215392044, 0});
  for (double k : {1.0, 20.0, 100.0}) {
    const BezierSegment scaled(s.P0 * k, s.P1 * k, s.P2 * k, s.P3 * k);
    EXPECT_NEAR(scaled.length(), 84.057051744 * k, 1e-4 * std::max(1.0, k / 10)) << k;
    EXPECT_NEAR(scaled.length(), arcref::length(scaled), 1e-4) << k;
  }
}

// Random cubics of every kind, densely: lengths up to sorted parameters
// never fall and their inverse leads back to the parameter's point.
TEST(ArcLength, LengthsUpToAParameterGrowAndLeadBack) {
  std::mt19937 rng(70033);
  std::uniform_real_distribution<double> u(-1, 1), lg(0, 7);
  for (int i = 0; i < 400; ++i) {
    const double size = std::pow(10.0, lg(rng));
    const Point3d origin = i % 2 ? kMapOffset : Point3d();
    const double reach = i % 3 == 0 ? 0.6 : (i % 3 == 1 ? 2.0 : 0.2);
    auto p = [&](double r) { return Point3d(u(rng), u(rng), i % 4 == 3 ? u(rng) / 4 : 0.0) * (r * size); };
    const Point3d a = origin + p(1), d = origin + p(1);
    const BezierSegment s(a, a + p(reach), d + p(reach), d);
    SCOPED_TRACE(i);
    expectMonotoneAndInverse(s, rng, 200);
  }
}

}  // namespace
