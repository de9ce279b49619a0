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

// A point of two draws in [-reach, reach), one draw a statement: the order
// of a call's arguments is the compiler's.
Point3d drawn(std::mt19937_64& rng, double reach) {
  const double x = uniform(rng, -reach, reach), y = uniform(rng, -reach, reach);
  return Point3d(x, y, 0);
}

// Curves through points in no order, free handles: loops and crossings.
void makeTangledCurves(Spline& s, std::mt19937_64& rng, const Point3d& offset) {
  for (int i = 0; i < 40; ++i) {
    const Point3d p = offset + drawn(rng, 1000);
    const Point3d in = p + drawn(rng, 400);
    const Point3d outVec = p + drawn(rng, 400);
    s.insertKnot(new Knot(p, in, outVec, KnotType::BezierCorner), -1);
  }
  s.closed = true;
  s.updateLength();
}

// The cubic's point at t, from its control points directly.
Point3d cubicAt(const BezierSegment& b, double t) {
  const double u = 1.0 - t;
  return b.P0 * (u * u * u) + b.P1 * (3 * t * u * u) + b.P2 * (3 * t * t * u) + b.P3 * (t * t * t);
}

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
  for (int i = 0; i < 150; ++i) tangle.push_back(offset + drawn(rng, 1000));
  ogrref::makePolyline(out[1].spline, tangle, true);
  // Deep waves round a ring.
  out[2].name = "deep waves";
  ogrref::makeRing(out[2].spline, 200, 1000.0, 200.0, 50.0, 0.0, offset);
  out[3].name = "tangled curves";
  makeTangledCurves(out[3].spline, rng, offset);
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

// The outline's cubics flattened into chords that keep within tol of them:
// a chord over a step h of the parameter strays from its cubic by at most
// h^2 / 8 of the largest second derivative, 6 |P0 - 2 P1 + P2| or
// 6 |P1 - 2 P2 + P3| (a fixed number of chords a segment does not do: free
// handles bend the curves far more than the size of the outline shows).  A
// segment with its handles on its ends is its chord.
Points flattening(const Spline& s, double tol) {
  Points ring;
  for (int k = 0; k < s.count(); ++k) {
    const BezierSegment b = s.segment(k, (k + 1) % s.count(), true);
    const Point3d d1 = b.P0 - b.P1 * 2.0 + b.P2, d2 = b.P1 - b.P2 * 2.0 + b.P3;
    const double bend = std::max(std::hypot(d1.x, d1.y), std::hypot(d2.x, d2.y));
    const bool straight = b.P1.x == b.P0.x && b.P1.y == b.P0.y && b.P2.x == b.P3.x && b.P2.y == b.P3.y;
    const int n = straight ? 1 : std::max(1, int(std::ceil(std::sqrt(0.75 * bend / tol))));
    for (int q = k == 0 ? 0 : 1; q <= n; ++q) {
      const double t = double(q) / n;
      ring.push_back(cubicAt(b, t));
    }
  }
  ring.push_back(ring.front());
  return ring;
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
      const double size = ogrref::size(s), reach = 1e-3 * size, flat = reach / 4.0;
      const Points ring = flattening(s, 5e-7 * size);
      std::mt19937_64 rng(11);
      Points points;
      // Points anywhere about the outline, and points near its curve.
      for (int i = 0; i < 150; ++i) points.push_back(offset + drawn(rng, 1100));
      for (int i = 0; i < 150; ++i) {
        const int k = int(rng() % unsigned(s.count()));
        const BezierSegment b = s.segment(k, (k + 1) % s.count(), true);
        const double t = uniform(rng, 0, 1), a = uniform(rng, 0, 2.0 * wqtest::kPi);
        const Point3d on = cubicAt(b, t);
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
        // The flattening keeps within half a millionth of the size of the
        // curve, its rounding far within the other half.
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
        if (distances[i] != HUGE_VAL) {
          EXPECT_LE(distances[i], reach) << "point " << i;
        }
      }
      EXPECT_GT(decided, 80);
      EXPECT_GT(near, 100);
    }
  }
}

// Points about the reach from tangled curves of other draws.  The index
// measures pieces on chords within a quarter of the reach and looks that
// far beyond the reach for them; a chord found out there can lie nearer a
// point than its curve does, by as much as the quarter, and no such chord
// may give a point a distance: every distance given lies within reach and
// within the quarter of the true one, and a point is given none only where
// its true distance exceeds the reach less the quarter.
TEST(AreaIndex, NoDistanceBeyondReach) {
  for (const unsigned seed : {3u, 5u, 13u}) {
    for (const Point3d& offset : {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " at " << offset.x);
      std::mt19937_64 rng(seed);
      Spline s;
      makeTangledCurves(s, rng, offset);
      const double size = ogrref::size(s), reach = 1e-3 * size, flat = reach / 4.0;
      Points points;
      for (int i = 0; i < 300; ++i) {
        const int k = int(rng() % unsigned(s.count()));
        const BezierSegment b = s.segment(k, (k + 1) % s.count(), true);
        const double t = uniform(rng, 0, 1), u = 1.0 - t, away = uniform(rng, reach - flat, reach + 2.0 * flat);
        const Point3d on = cubicAt(b, t);
        const Point3d along = (b.P1 - b.P0) * (u * u) + (b.P2 - b.P1) * (2 * t * u) + (b.P3 - b.P2) * (t * t);
        // Across the curve, to either side.
        const double sign = rng() % 2 ? 1.0 : -1.0, length = std::hypot(along.x, along.y);
        points.push_back(on + Point3d(-along.y, along.x, 0) * (sign * away / length));
      }
      std::vector<int> sides, clearSides;
      std::vector<double> distances;
      wq_curve::indexedAnswers(s, reach, points, sides, distances, clearSides);
      int given = 0, beyond = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        const double exact = ogrref::curveDistance(s, points[i], true);
        if (exact > reach + flat) ++beyond;
        if (distances[i] == HUGE_VAL) {
          EXPECT_GT(exact, reach - flat) << "point " << i;
          continue;
        }
        ++given;
        EXPECT_LE(distances[i], reach) << "point " << i;
        EXPECT_NEAR(distances[i], exact, flat) << "point " << i;
      }
      EXPECT_GT(given, 50);
      EXPECT_GT(beyond, 50);
    }
  }
}

}  // namespace
