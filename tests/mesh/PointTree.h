#pragma once
// Points in the package's search tree, owned beside it: a point at an x, y
// already held is refused and dropped.
#include <memory>
#include <vector>

#include "mesh/BstGeometry.h"

struct PointTree {
  RandomizedSearchTree<bstPoint*> tree{comparePoints};
  std::vector<std::unique_ptr<bstPoint>> owned;
  void add(const Point3d& p, int index) {
    owned.emplace_back(new bstPoint(p, index));
    if (!tree.insert(owned.back().get())) owned.pop_back();
  }
};
