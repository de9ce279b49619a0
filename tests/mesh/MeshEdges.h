#pragma once
// The edges of a mesh's polygons as point pairs, for comparing noding with
// a reference.
#include <utility>
#include <vector>

#include "mesh/MeshBuilder.h"

namespace meshedges {

// The edges (edge rule) of every polygon not marked Removed.
inline std::vector<std::pair<Point3d, Point3d>> edgesOf(const MeshBuilder& m) {
  std::vector<std::pair<Point3d, Point3d>> out;
  for (int k = 0; k < m.polygonCount(); ++k) {
    const MeshPolygon* p = m.polygon(k);
    if (p->flags.test(Removed)) continue;
    for (int i = 0; i < p->count(); ++i) {
      const int next = (i + 1) % p->count();
      if (next < i && !p->closed) continue;
      out.push_back({m.vertices.at(p->indices[i]), m.vertices.at(p->indices[next])});
    }
  }
  return out;
}

}  // namespace meshedges
