#pragma once
// Random splines of the kinds users draw, for tests that check answers
// against a reference on many shapes: smooth curves, segments that loop
// (handles longer than their chords, crossing), corners with handles of
// their own, and polylines; open or closed, near the origin or at map
// coordinates.
#include <gtest/gtest.h>

#include <random>

#include "spline/Spline.h"

namespace randomsplines {

enum class Kind { Smooth, Looping, Corners, Polyline };

inline const char* name(Kind k) {
  switch (k) {
    case Kind::Smooth: return "smooth";
    case Kind::Looping: return "looping";
    case Kind::Corners: return "corners";
    default: return "polyline";
  }
}

// n knots about `scale` apart along x, wandering in y.
inline Spline make(std::mt19937& rng, Kind kind, int n, double scale, const Point3d& origin, bool closed = false) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Spline s;
  for (int i = 0; i < n; ++i) {
    const Point3d p = origin + Point3d(i * scale + 0.3 * scale * u(rng), scale * u(rng), 0.1 * scale * u(rng));
    const double reach = kind == Kind::Looping ? 1.6 : 0.45;
    const Point3d d = Point3d(reach * scale * (0.5 + 0.5 * u(rng)), reach * scale * u(rng), 0.0);
    switch (kind) {
      case Kind::Smooth:
      case Kind::Looping: s.knots.append(new Knot(p, p - d, p + d, KnotType::Smooth)); break;
      case Kind::Corners: {
        const Point3d e(reach * scale * u(rng), reach * scale * u(rng), 0.0);
        s.knots.append(new Knot(p, p - d, p + e, KnotType::BezierCorner));
        break;
      }
      case Kind::Polyline: s.knots.append(new Knot(p, p, p, KnotType::Corner)); break;
    }
  }
  s.closed = closed;
  s.updateLength();
  return s;
}

// Each kind, open and closed, at the origin and at map coordinates: a spline
// of n knots some 10 units apart handed to check (with its origin and
// closure), under a trace that names the case.
template <class Check>
void forEachKind(std::mt19937& rng, int n, Check check) {
  for (Kind kind : {Kind::Smooth, Kind::Looping, Kind::Corners, Kind::Polyline}) {
    for (const Point3d& origin : {Point3d(), Point3d(512345.678, 5234567.891, 120)}) {
      for (bool closed : {false, true}) {
        SCOPED_TRACE(testing::Message() << name(kind) << " at " << origin.x << " closed " << closed);
        Spline s = make(rng, kind, n, 10.0, origin, closed);
        check(s, origin, closed);
      }
    }
  }
}

}  // namespace randomsplines
