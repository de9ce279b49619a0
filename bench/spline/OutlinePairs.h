#pragma once
// The pairs of closed outlines that the area and crossing benchmarks run
// on: stars (corner knots, a crossing on every edge, long thin edges side
// by side), circles (smooth knots, two crossings) and wavy rings (smooth
// knots, r = 1000 + 5 sin(n/4 a + phase), phases 0 and 1.3: a crossing
// every two knots), and a comb of curved teeth under a rectangle that cuts
// every tooth (one long straight edge across n / 2 small curves), at the
// sizes given, knots an outline (the comb's; the rectangle has four); and
// the wavy rings held in two frames, the first in one at map coordinates
// and the second in world coordinates, as the host holds shapes.
#include <string>

#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"

namespace outlinepairs {

enum Kind { kStars, kCircles, kWaves, kComb, kFramedWaves };
inline const char* const kKindNames[] = {"stars", "circles", "waves", "comb", "framed-waves"};
inline constexpr int kSizes[] = {2500, 10000, 40000};

inline void make(Kind kind, int n, Spline& a, Spline& b) {
  switch (kind) {
    case kStars:
      ogrref::makeStar(a, n, 0.0, 1000.0, 700.0);
      ogrref::makeStar(b, n, 0.5, 950.0, 650.0);
      break;
    case kCircles:
      ogrref::makeRing(a, n, 1000.0, 0.0, 0.0, 0.0);
      ogrref::makeRing(b, n, 1000.0, 0.0, 0.0, 0.0, Point3d(600, 300, 0));
      break;
    case kWaves:
      ogrref::makeRing(a, n, 1000.0, 5.0, n / 4.0, 0.0);
      ogrref::makeRing(b, n, 1000.0, 5.0, n / 4.0, 1.3);
      break;
    case kFramedWaves: {
      make(kWaves, n, a, b);
      Transform frame;
      frame.Row3 = Point3d(512345.678, 5234567.891, 0);
      a.assignTransform(frame);
      b.transformKnots(frame);
      b.updateLength();
      break;
    }
    case kComb: {
      // n / 4 teeth of corner knots with handles, at x = 2k: up at x and
      // down at x + 1, bowed outward, then the base under them.
      auto add = [&a](const Point3d& p, const Point3d& in, const Point3d& out) {
        a.insertKnot(new Knot(p, in, out, KnotType::BezierCorner), -1);
      };
      for (int k = 0; k < n / 4; ++k) {
        const double x = 2.0 * k;
        add(Point3d(x, 0, 0), Point3d(x, 0, 0), Point3d(x - 0.2, 33, 0));
        add(Point3d(x, 100, 0), Point3d(x - 0.2, 67, 0), Point3d(x, 100, 0));
        add(Point3d(x + 1, 100, 0), Point3d(x + 1, 100, 0), Point3d(x + 1.2, 67, 0));
        add(Point3d(x + 1, 0, 0), Point3d(x + 1.2, 33, 0), Point3d(x + 1, 0, 0));
      }
      for (const Point3d& p : {Point3d(n / 2.0, -10, 0), Point3d(-1, -10, 0)}) add(p, p, p);
      a.closed = true;
      a.updateLength();
      for (const Point3d& p : {Point3d(-5, -20, 0), Point3d(n / 2.0 + 5, -20, 0), Point3d(n / 2.0 + 5, 50, 0),
                               Point3d(-5, 50, 0)})
        b.insertKnot(new Knot(p, p, p, KnotType::Corner), -1);
      b.closed = true;
      b.updateLength();
      break;
    }
  }
}

// Calls f (kind, knots, name) for every kind held in one frame and size,
// name "kind/knots".
template <typename F>
void forEach(F&& f) {
  for (Kind kind : {kStars, kCircles, kWaves, kComb})
    for (int n : kSizes) f(kind, n, std::string(kKindNames[kind]) + "/" + std::to_string(n));
}

}  // namespace outlinepairs
