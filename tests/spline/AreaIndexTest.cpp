// The index the area operations ask where many segments surround a point,
// held against a dense flattening of the outline: the side of points clear
// of it by even-odd ray casting on the flattening, and the distance of
// points near it by dense sampling of the cubics; asked as one question,
// the side of points clear of it agrees with both.  Outlines that cross
// themselves are among them (their pieces change places inside the index's
// slabs) and one of many level edges, at the origin and at a map offset.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "spline/AreaOverlay.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"
#include "tests/spline/OgrReference.h"

namespace {

using Points = std::vector<Point3d>;

// Uniform in [lo, hi) from the generator's own bits.
double uniform(std::mt19937_64& rng, double lo, double hi) { return lo + (hi - lo) * double(rng() >> 11) * 0x1.0p-53; }

struct Outline {
  std::string name;
  Spline spline;
};

std::vector<Outline> outlines(const Point3d& offset) {
  std::vector<Outline> out(5);
  std::mt19937_64 rng(7);
  // A star of long spikes.
  out[0].name = "star";
  ogrref::makeStar(out[0].spline, 300, 0.0, 1000.0, 150.0, offset);
  // Corners in no order: edges cross each other everywhere.
  out[1].name = "tangled corners";
  Points tangle;
  for (int i = 0; i < 150; ++i) tangle.push_back(offset + Point3d(uniform(rng, -1000, 1000), uniform(rng, -1000, 1000), 0));
  ogrref::makePolyline(out[1].spline, tangle, true);
  // Deep waves round a ring.
  out[2].name = "deep waves";
  ogrref::makeRing(out[2].spline, 200, 1000.0, 200.0, 50.0, 0.0, offset);
  // Curves through points in no order, free handles: loops and crossings.
  out[3].name = "tangled curves";
  for (int i = 0; i < 40; ++i) {
    const Point3d p = offset + Point3d(uniform(rng, -1000, 1000), uniform(rng, -1000, 1000), 0);
    const Point3d in = p + Point3d(uniform(rng, -400, 400), uniform(rng, -400, 400), 0);
    const Point3d outVec = p + Point3d(uniform(rng, -400, 400), uniform(rng, -400, 400), 0);
    out[3].spline.insertKnot(new Knot(p, in, outVec, KnotType::BezierCorner), -1);
  }
  out[3].spline.closed = true;
  out[3].spline.updateLength();
  // A square wave of level and upright edges along the top of a block.
  out[4].name = "square wave";
  Points block = {offset + Point3d(1000, -800, 0)};
  for (int i = 59; i >= 0; --i) {
    const double y = i % 2 ? 700.0 : 500.0;
    block.push_back(offset + Point3d(-1000 + (i + 1) * 2000.0 / 60, y, 0));
    block.push_back(offset + Point3d(-1000 + i * 2000.0 / 60, y, 0));
  }
  block.push_back(offset + Point3d(-1000, -800, 0));
  ogrref::makePolyline(out[4].spline, block, true);
  return out;
}

// The flattening's even-odd side of p and its distance from p.
void reference(const Points& ring, const Point3d& p, int& side, double& distance) {
  side = 0;
  distance = HUGE_VAL;
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    const Point3d &a = ring[i], &b = ring[i + 1];
    if ((a.y > p.y) != (b.y > p.y) && a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y) > p.x) side ^= 1;
    const double dx = b.x - a.x, dy = b.y - a.y, ll = dx * dx + dy * dy;
    const double t = ll > 0.0 ? clamp01(((p.x - a.x) * dx + (p.y - a.y) * dy) / ll) : 0.0;
    distance = std::min(distance, std::hypot(p.x - a.x - dx * t, p.y - a.y - dy * t));
  }
}

TEST(AreaIndex, SidesAndDistancesMatchADenseFlattening) {
  for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
    for (const Outline& o : outlines(offset)) {
      SCOPED_TRACE(testing::Message() << o.name << " at " << offset.x);
      const Spline& s = o.spline;
      Points ring = ogrref::samplePoints(s, 64, false);
      ring.push_back(ring.front());
      const double size = ogrref::size(s), reach = 1e-3 * size, flat = reach / 4.0;
      std::mt19937_64 rng(11);
      Points points;
      // Points anywhere about the outline, and points near its curve.
      for (int i = 0; i < 150; ++i)
        points.push_back(offset + Point3d(uniform(rng, -1100, 1100), uniform(rng, -1100, 1100), 0));
      for (int i = 0; i < 150; ++i) {
        const int k = int(rng() % unsigned(s.count()));
        const BezierSegment b = s.segment(k, (k + 1) % s.count(), true);
        const double t = uniform(rng, 0, 1), u = 1.0 - t, a = uniform(rng, 0, 2.0 * wqtest::kPi);
        const Point3d on = b.P0 * (u * u * u) + b.P1 * (3 * t * u * u) + b.P2 * (3 * t * t * u) + b.P3 * (t * t * t);
        points.push_back(on + Point3d(std::cos(a), std::sin(a), 0) * (uniform(rng, 0, 2) * reach));
      }
      std::vector<int> sides, clearSides;
      std::vector<double> distances;
      wq_curve::indexedAnswers(s, reach, points, sides, distances, clearSides);
      int decided = 0, near = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(clearSides[i], distances[i] <= reach / 2.0 ? -1 : sides[i]) << "point " << i;
        int side = 0;
        double apart = 0.0;
        reference(ring, points[i], side, apart);
        // The flattening keeps within some millionths of the size of the curve.
        if (apart > 2.0 * reach) {
          EXPECT_EQ(sides[i], side) << "point " << i;
          ++decided;
        }
        if (apart > reach + flat + 1e-6 * size) {
          EXPECT_EQ(distances[i], HUGE_VAL) << "point " << i;
        } else if (apart < reach - flat - 1e-6 * size) {
          const double exact = ogrref::curveDistance(s, points[i], true);
          EXPECT_NEAR(distances[i], exact, flat) << "point " << i;
          ++near;
        }
      }
      EXPECT_GT(decided, 80);
      EXPECT_GT(near, 100);
    }
  }
}

}  // namespace
