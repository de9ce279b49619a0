#pragma once
// The pairs of closed outlines that the area and crossing benchmarks run
// on: stars (corner knots, a crossing on every edge, long thin edges side
// by side), circles (smooth knots, two crossings) and wavy rings (smooth
// knots, r = 1000 + 5 sin(n/4 a + phase), phases 0 and 1.3: a crossing
// every two knots), at the sizes given, knots an outline.
#include <string>

#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"

namespace outlinepairs {

enum Kind { kStars, kCircles, kWaves };
inline const char* const kKindNames[] = {"stars", "circles", "waves"};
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
  }
}

// Calls f (kind, knots, name) for every kind and size, name "kind/knots".
template <typename F>
void forEach(F&& f) {
  for (Kind kind : {kStars, kCircles, kWaves})
    for (int n : kSizes) f(kind, n, std::string(kKindNames[kind]) + "/" + std::to_string(n));
}

}  // namespace outlinepairs
