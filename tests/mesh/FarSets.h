#pragma once
// Point sets with coordinates that are not finite or lie far from 1, for the
// tests of the triangulation and the hulls.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "spline/Point3d.h"

namespace farsets {

struct FarSet {
  std::string name;
  std::vector<Point3d> pts;
  int scale = 0;  // the finite points are a set of moderate ones times 2^scale
  bool refused = false;
};

inline std::vector<Point3d> scaledBy(std::vector<Point3d> pts, int k) {
  for (Point3d& p : pts) p = Point3d(std::ldexp(p.x, k), std::ldexp(p.y, k), p.z);
  return pts;
}

inline std::vector<Point3d> changed(std::vector<Point3d> pts, const std::vector<std::pair<size_t, Point3d>>& changes) {
  for (const auto& [at, p] : changes) pts[at] = p;
  return pts;
}

inline bool finite(const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The finite points of the set brought back by its power of two, on which
// every decision is the one on the points as given; place holds each
// point's position among them, -1 for a point left out.
inline std::vector<Point3d> moderatePoints(const FarSet& c, std::vector<int>* place = nullptr) {
  std::vector<Point3d> out;
  if (place) place->assign(c.pts.size(), -1);
  for (size_t i = 0; i < c.pts.size(); ++i) {
    if (!finite(c.pts[i])) continue;
    if (place) (*place)[i] = int(out.size());
    out.push_back(c.pts[i]);
  }
  return scaledBy(out, -c.scale);
}

}  // namespace farsets
