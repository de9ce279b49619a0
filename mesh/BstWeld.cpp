// The point sort and the merge of coincident points that welding and the
// Triangle driver use.
#include <utility>

#include "mesh/BstAlgorithms.h"
#include "mesh/MeshProgress.h"

unsigned randomSeed = 1;

unsigned randomIndex(unsigned n) {
  randomSeed = (randomSeed * 1366u + 150889u) % 714025u;
  return randomSeed / (714025u / n + 1u);
}

namespace {
// x, then y, with NaN after every number (as the point trees order them): a
// NaN pivot would otherwise part the points anyhow, and copies of one point
// would no longer meet in the sorted order.
bool less(double a, double b) { return a < b || (a == a && b != b); }
bool same(double a, double b) { return a == b || (a != a && b != b); }
bool lessXY(const Point3d& a, double px, double py) { return less(a.x, px) || (same(a.x, px) && less(a.y, py)); }
bool greaterXY(const Point3d& a, double px, double py) { return less(px, a.x) || (same(a.x, px) && less(py, a.y)); }
}  // namespace

void sortPoints(bstPoint* a, int n) {
  // The right part is sorted by the loop instead of a call, after the left
  // part, so the generator is drawn in the same order as by two calls.
  while (n > 0) {
    if (n == 2) {
      if (greaterXY(a[0], a[1].x, a[1].y)) std::swap(a[0], a[1]);
      return;
    }
    const unsigned k = randomIndex(unsigned(n));
    const double px = a[k].x, py = a[k].y;
    int i = -1, j = n;
    while (i < j) {
      do ++i;
      while (i <= j && lessXY(a[i], px, py));
      do --j;
      while (j >= i && greaterXY(a[j], px, py));
      if (i < j) std::swap(a[i], a[j]);
    }
    if (i > 1) sortPoints(a, i);
    if (!(j < n - 2)) return;
    a += j + 1;
    n -= j + 1;
  }
}

int* weldPoints(bstPoint* a, int& n, double tolerance, ProgressWindow window) {
  if (n <= 0) return nullptr;
  sortPoints(a, n);
  const int count = n;
  int* map = new int[count];
  // Indices outside 0 .. n-1 break the caller's contract; they are not mapped.
  auto record = [&](int index, int to) {
    if (unsigned(index) < unsigned(count)) map[index] = to;
  };
  for (int i = 0; i < count; ++i) map[i] = -1;
  record(a[0].index, 0);
  int kept = 0;
  ProgressPass progress(window, count);
  for (int j = 1; j < count; ++j) {
    progress.step();
    if (a[j].isEqual(a[kept], tolerance, true)) {
      record(a[j].index, kept);
      --n;
    } else {
      ++kept;
      a[kept] = a[j];
      record(a[kept].index, kept);
    }
  }
  progress.finish();
  return map;
}
