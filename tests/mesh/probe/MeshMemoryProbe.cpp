// The mesh tests' probe: one triangulation, started fresh for each run so
// that its memory lies the same way every time, under a limit on its
// address space.  It makes a mesh (and, for the TriangleMesh ways, a first
// result in it), limits its address space to what it holds then and the
// room given, runs the way once and writes three lines: "made", "refused:
// " and the message, or "no memory" (std::bad_alloc); then what the mesh
// held before and after (tests/mesh/MeshState.h).
//
//   mesh_memory_probe WAY POINTS SEED ROOM
//
// WAY: "own" or "triangle" (MeshBuilder::triangulate, points at map
// coordinates with segments joining random pairs), "segments", "no
// segments" (a TriangleMesh with that segment list, or an empty one) or
// "quality" (its quality mesh, whose own memory limit is left far above
// any the system sets).  ROOM: KiB above the present size; "=" and a
// number: the whole address space in KiB; 0: no limit.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "mesh/MeshBuilder.h"
#include "mesh/TriangleMesh.h"
#include "tests/common/AddressSpace.h"
#include "tests/mesh/MeshState.h"

namespace {

std::vector<Point3d> randomPoints(unsigned seed, int n, const Point3d& at) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::vector<Point3d> pts;
  for (int i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng);
    pts.emplace_back(at.x + x, at.y + y, 0.01 * y);
  }
  return pts;
}

// Segments joining random pairs of n points, one for every 3000 points and
// at least 4.
std::vector<std::pair<int, int>> randomPairs(unsigned seed, int n) {
  std::mt19937 rng(seed + 1000);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::vector<std::pair<int, int>> pairs;
  for (int k = 0; k < std::max(4, n / 3000); ++k) {
    const int a = pick(rng), b = pick(rng);
    if (a != b) pairs.emplace_back(a, b);
  }
  return pairs;
}

bool limit(const std::string& room) {
  if (room == "0") return true;
  if (room[0] == '=') {
    const rlim_t bytes = rlim_t(std::strtoull(room.c_str() + 1, nullptr, 10)) << 10;
    const rlimit r{bytes, bytes};
    return setrlimit(RLIMIT_AS, &r) == 0;
  }
  return wqtest::limitAddressSpace(std::strtoull(room.c_str(), nullptr, 10) << 10);
}

// A megabyte taken before the limit and given back after the run: room for
// telling what happened however little the run left.
class Reserve {
 public:
  Reserve() : m_block(std::malloc(1 << 20)) {}
  ~Reserve() { release(); }
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;
  void release() {
    std::free(m_block);
    m_block = nullptr;
  }

 private:
  void* m_block;
};

std::string told(bool made, const QString& message) {
  return made ? std::string("made") : "refused: " + message.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: mesh_memory_probe WAY POINTS SEED ROOM\n";
    return 2;
  }
  const std::string way = argv[1];
  const int n = std::atoi(argv[2]);
  const unsigned seed = unsigned(std::strtoul(argv[3], nullptr, 10));
  const std::string room = argv[4];
  std::string outcome, before, after;
  if (way == "own" || way == "triangle") {
    MeshBuilder m;
    for (const Point3d& p : randomPoints(seed, n, Point3d(5e5, 5e6, 0))) m.addVertex(p);
    for (const auto& [a, b] : randomPairs(seed, n)) m.addSegment(a, b, 0, 0.0);
    before = meshstate::of(m);
    Reserve reserve;
    if (!limit(room)) return 3;
    try {
      m.triangulate(way == "own");
      outcome = told(m.triangulated, m.message());
    } catch (const std::bad_alloc&) {
      outcome = "no memory";
    }
    reserve.release();
    after = meshstate::of(m);
  } else if (way == "segments" || way == "no segments" || way == "quality") {
    TriangleMesh m;
    m.setLimits({quint64(1) << 30, 0, 0});
    // A first result, which a failed second call must leave as it is.
    {
      Polyline first;
      for (const Point3d& p : randomPoints(seed + 7, 40, Point3d())) first.append(p);
      if (!m.triangulate(first, nullptr, 0.0)) return 4;
    }
    Polyline points;
    for (const Point3d& p : randomPoints(seed, n, Point3d())) points.append(p);
    QList<MeshPolygon*> segments;
    if (way == "segments")
      for (const auto& [a, b] : randomPairs(seed, n)) {
        const int ends[2] = {a, b};
        segments.append(new MeshPolygon(ends, 2, false, 0, 0, 0.0));
      }
    before = meshstate::of(m);
    Reserve reserve;
    if (!limit(room)) return 3;
    try {
      const bool made = m.triangulate(points, way == "quality" ? nullptr : &segments, 0.0);
      outcome = told(made, m.message());
    } catch (const std::bad_alloc&) {
      outcome = "no memory";
    }
    reserve.release();
    after = meshstate::of(m);
    qDeleteAll(segments);
  } else {
    std::cerr << "no such way: " << way << "\n";
    return 2;
  }
  std::printf("%s\n%s\n%s\n", outcome.c_str(), before.c_str(), after.c_str());
  return 0;
}
