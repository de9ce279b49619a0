#include "mesh/TriangleMesh.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "mesh/BstAlgorithms.h"
#include "spline/SplineXml.h"
#include "mesh/TriangleApi.h"  // last: its header's macros

namespace {

template <class T>
T* allocate(std::int64_t count) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(std::malloc(size_t(count) * sizeof(T)));
}

// The rounding error of x - c: 0 when the difference is exact (two-sum).
double differenceError(double x, double c) {
  const double d = x - c;
  const double bv = d - x;
  const double av = d - bv;
  return (x - av) + (-c - bv);
}

// Where the set is moved along one axis before Triangle sees it: its
// smallest coordinate, when every coordinate minus it is exact, else 0 (no
// move).  Triangle works out the points it adds (crossings of segments) in
// plain floating point: at a map offset they land so far off their
// segments that it recurses without end; near the origin they are as
// exact as the set allows.  Moved exactly, the points are the same set to
// every predicate, and a set is handed over as it would be at any offset.
double exactCentre(const double* xy, int n, int axis) {
  double lo = HUGE_VAL;
  for (int i = 0; i < n; ++i) lo = std::fmin(lo, xy[2 * i + axis]);
  if (!std::isfinite(lo)) return 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = xy[2 * i + axis];
    if (!std::isfinite(x - lo) || differenceError(x, lo) != 0.0) return 0.0;
  }
  return lo;
}

// Whether some three of the placed points stand so far from one line (a
// margin far above rounding) that a quality mesh of them ends: of a sliver
// thinner than that Triangle's refinement never does.
bool thickEnoughForQuality(const std::vector<Point3d>& p) {
  const size_t n = p.size();
  size_t b = 0;
  for (size_t i = 1; i < n && b == 0; ++i)
    if (p[i].x != p[0].x || p[i].y != p[0].y) b = i;
  if (b == 0) return false;
  const double ux = p[b].x - p[0].x, uy = p[b].y - p[0].y;
  const double lu = std::hypot(ux, uy);
  for (size_t i = b + 1; i < n; ++i) {
    const double wx = p[i].x - p[0].x, wy = p[i].y - p[0].y;
    if (std::fabs(ux * wy - uy * wx) > 1e-12 * lu * std::hypot(wx, wy)) return true;
  }
  return false;
}

// The segment list as Triangle can take it: each segment split at every
// point lying exactly inside it (Triangle would split there itself), then
// segments of zero length dropped and each pair of ends kept once, in
// either direction.  Triangle loops for ever, or doubles the points it
// adds where the copies cross other segments, on a segment given twice,
// and segments along one line that overlap are such repeats once split.
// The points are the placed ones, on which the predicates are exact.
void cleanSegments(tri::triangulateio& in, const std::vector<Point3d>& p) {
  if (!in.segmentlist || in.numberofsegments <= 0) return;
  const int n = int(p.size());
  const int s = in.numberofsegments;
  // The points bucketed in a grid of about n cells; each segment looks at
  // the cells it passes, column by column, a cell beyond on either side.
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const Point3d& q : p) {
    x0 = std::fmin(x0, q.x);
    y0 = std::fmin(y0, q.y);
    x1 = std::fmax(x1, q.x);
    y1 = std::fmax(y1, q.y);
  }
  const int side = std::max(1, int(std::sqrt(double(n))));
  const double w = (x1 - x0) / side, h = (y1 - y0) / side;
  const auto column = [&](double x) {
    const double c = w > 0.0 ? std::floor((x - x0) / w) : 0.0;
    return int(std::fmin(std::fmax(c, 0.0), double(side - 1)));
  };
  const auto row = [&](double y) {
    const double r = h > 0.0 ? std::floor((y - y0) / h) : 0.0;
    return int(std::fmin(std::fmax(r, 0.0), double(side - 1)));
  };
  std::vector<int> start(size_t(side) * size_t(side) + 1, 0);
  std::vector<int> bucket(static_cast<size_t>(n));
  for (const Point3d& q : p) ++start[size_t(row(q.y)) * size_t(side) + size_t(column(q.x)) + 1];
  for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  {
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int i = 0; i < n; ++i) bucket[size_t(fill[size_t(row(p[i].y)) * size_t(side) + size_t(column(p[i].x))]++)] = i;
  }
  std::vector<int> pieces;
  pieces.reserve(size_t(2 * s));
  std::vector<std::pair<double, int>> inside;
  for (int j = 0; j < s; ++j) {
    const int a = in.segmentlist[2 * j], b = in.segmentlist[2 * j + 1];
    if (a == b || a < 0 || b < 0 || a >= n || b >= n) continue;
    const Point3d& pa = p[size_t(a)];
    const Point3d& pb = p[size_t(b)];
    const bool alongX = pa.x != pb.x;
    inside.clear();
    const auto look = [&](int c, int r0, int r1) {
      for (int r = std::max(r0, 0); r <= std::min(r1, side - 1); ++r) {
        const size_t cell = size_t(r) * size_t(side) + size_t(c);
        for (int k = start[cell]; k < start[cell + 1]; ++k) {
          const int v = bucket[size_t(k)];
          if (v == a || v == b) continue;
          const Point3d& pv = p[size_t(v)];
          const double t = alongX ? pv.x : pv.y, ta = alongX ? pa.x : pa.y, tb = alongX ? pb.x : pb.y;
          if (!(std::fmin(ta, tb) < t && t < std::fmax(ta, tb))) continue;
          if (bst::orient2d(pa, pb, pv) == 0) inside.push_back({(t - ta) / (tb - ta), v});
        }
      }
    };
    const int c0 = column(std::fmin(pa.x, pb.x)), c1 = column(std::fmax(pa.x, pb.x));
    for (int c = std::max(c0 - 1, 0); c <= std::min(c1 + 1, side - 1); ++c) {
      double ylo = std::fmin(pa.y, pb.y), yhi = std::fmax(pa.y, pb.y);
      if (alongX && w > 0.0) {
        // The segment's y over the column's x range, clamped to its ends.
        const auto yAt = [&](double x) {
          const double t = std::fmin(std::fmax((x - pa.x) / (pb.x - pa.x), 0.0), 1.0);
          return pa.y + t * (pb.y - pa.y);
        };
        const double ya = yAt(x0 + c * w), yb = yAt(x0 + (c + 1) * w);
        ylo = std::fmax(ylo, std::fmin(ya, yb));
        yhi = std::fmin(yhi, std::fmax(ya, yb));
      }
      look(c, row(ylo) - 1, row(yhi) + 1);
    }
    std::sort(inside.begin(), inside.end());
    int from = a;
    for (const auto& [t, v] : inside) {
      if (v == from) continue;  // seen from two columns
      pieces.push_back(from);
      pieces.push_back(v);
      from = v;
    }
    pieces.push_back(from);
    pieces.push_back(b);
  }
  std::set<std::pair<int, int>> seen;
  std::vector<int> kept;
  for (size_t k = 0; k < pieces.size(); k += 2) {
    const int a = pieces[k], b = pieces[k + 1];
    if (!seen.insert({std::min(a, b), std::max(a, b)}).second) continue;
    kept.push_back(a);
    kept.push_back(b);
  }
  if (kept.size() > size_t(2 * s)) {
    std::free(in.segmentlist);
    in.segmentlist = allocate<int>(std::int64_t(kept.size()));
  }
  std::copy(kept.begin(), kept.end(), in.segmentlist);
  in.numberofsegments = int(kept.size() / 2);
}

// Moves the points by the placement's centre and scales them by its power
// of two (forward), or back; exact both ways for the input points.
void place(double* xy, int n, double cx, double cy, int power, bool forward) {
  if (!xy) return;
  for (int i = 0; i < n; ++i) {
    double& x = xy[2 * i];
    double& y = xy[2 * i + 1];
    if (forward) {
      x = std::ldexp(x - cx, power);
      y = std::ldexp(y - cy, power);
    } else {
      x = std::ldexp(x, -power) + cx;
      y = std::ldexp(y, -power) + cy;
    }
  }
}

// Frees what Triangle allocated in an output record; the hole and region
// lists are the input's own pointers, copied over, and are left alone.
void releaseOutput(tri::triangulateio& out, const tri::triangulateio& in) {
  void* arrays[] = {out.pointlist,      out.pointattributelist, out.pointmarkerlist, out.trianglelist,
                    out.triangleattributelist, out.trianglearealist, out.neighborlist, out.segmentlist,
                    out.segmentmarkerlist, out.edgelist,        out.edgemarkerlist,  out.normlist};
  const void* input[] = {in.pointlist,    in.pointattributelist, in.pointmarkerlist, in.trianglelist,
                         in.triangleattributelist, in.trianglearealist, in.neighborlist, in.segmentlist,
                         in.segmentmarkerlist, in.holelist, in.regionlist, in.edgelist, in.edgemarkerlist, in.normlist};
  for (void* a : arrays) {
    if (!a) continue;
    bool shared = false;
    for (const void* b : input) shared = shared || a == b;
    if (!shared) tri::trifree(a);
  }
  std::memset(&out, 0, sizeof out);
}

// Where triexit returns to while a run is under way on this thread.
thread_local std::jmp_buf* t_runExit = nullptr;

// Triangle's memory, taken through trimalloc and given back through
// trifree (both replaced below).  A run that Triangle abandons through
// triexit leaves its working memory behind with no pointer to it: every
// block carries the run that took it, so that the driver gives back what
// an abandoned run held.
struct alignas(std::max_align_t) TriangleBlock {
  TriangleBlock* previous;
  TriangleBlock* next;
  std::uint64_t run;
};
std::mutex g_blocksLock;
TriangleBlock* g_blocks = nullptr;  // every block not given back, newest first
std::uint64_t g_lastRun = 0;
thread_local std::uint64_t t_run = 0;  // 0 outside the driver's runs

// Takes the block out of the list; the lock is held.
void unlink(TriangleBlock* b) {
  if (b->previous)
    b->previous->next = b->next;
  else
    g_blocks = b->next;
  if (b->next) b->next->previous = b->previous;
}

void* takeBlock(size_t size) {
  auto* b = static_cast<TriangleBlock*>(std::malloc(sizeof(TriangleBlock) + size));
  if (!b) return nullptr;
  const std::lock_guard<std::mutex> hold(g_blocksLock);
  b->previous = nullptr;
  b->next = g_blocks;
  b->run = t_run;
  if (g_blocks) g_blocks->previous = b;
  g_blocks = b;
  return b + 1;
}

void giveBlock(void* memory) {
  if (!memory) return;
  TriangleBlock* b = static_cast<TriangleBlock*>(memory) - 1;
  {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    unlink(b);
  }
  std::free(b);
}

// Gives back every block the run took, the output arrays it had already
// handed out included.
void giveBackRun(std::uint64_t run) {
  std::vector<TriangleBlock*> lost;
  {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    for (TriangleBlock* b = g_blocks; b;) {
      TriangleBlock* next = b->next;
      if (b->run == run) {
        unlink(b);
        lost.push_back(b);
      }
      b = next;
    }
  }
  for (TriangleBlock* b : lost) std::free(b);
}

// False when Triangle gave up on the input (an internal error such as nearly
// parallel crossing segments, or no memory); out then holds nothing.
bool runTriangle(const char* switches, tri::triangulateio& in, tri::triangulateio& out) {
  std::memset(&out, 0, sizeof out);
  out.numberofcorners = 3;
  char buffer[16];
  std::strncpy(buffer, switches, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  std::jmp_buf exitPoint;
  t_runExit = &exitPoint;
  {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    t_run = ++g_lastRun;
  }
  // Only Triangle's C frames lie between here and triexit.
  if (setjmp(exitPoint) != 0) {
    t_runExit = nullptr;
    giveBackRun(t_run);
    t_run = 0;
    std::memset(&out, 0, sizeof out);
    return false;
  }
  tri::triangulate(buffer, &in, &out, nullptr);
  t_runExit = nullptr;
  t_run = 0;
  return true;
}

// ---- dump byte order ----

void putCount(QByteArray& b, std::int32_t v) {
  const std::uint32_t u = std::uint32_t(v);
  const char bytes[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  b.append(bytes, 4);
}

template <class T>
void putArray(QByteArray& b, const T* values, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &values[i], sizeof(T));
    char bytes[sizeof(T)];
    for (size_t k = 0; k < sizeof(T); ++k) bytes[k] = char(bits >> (8 * k));
    b.append(bytes, int(sizeof(T)));
  }
}

class Reader {
 public:
  explicit Reader(const QByteArray& b) : m_data(b), m_at(0) {}
  qint64 remaining() const { return m_data.size() - m_at; }
  bool count(std::int32_t& v) {
    if (remaining() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(m_data.constData() + m_at);
    v = std::int32_t((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]);
    m_at += 4;
    return true;
  }
  template <class T>
  bool array(T*& out, std::int64_t count) {
    out = nullptr;
    if (count < 0 || count > remaining() / qint64(sizeof(T))) return false;
    if (count == 0) return true;
    out = allocate<T>(count);
    if (!out) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(m_data.constData() + m_at);
    for (std::int64_t i = 0; i < count; ++i) {
      std::uint64_t bits = 0;
      for (size_t k = 0; k < sizeof(T); ++k) bits |= std::uint64_t(p[i * sizeof(T) + k]) << (8 * k);
      std::memcpy(&out[i], &bits, sizeof(T));
    }
    m_at += count * qint64(sizeof(T));
    return true;
  }

 private:
  const QByteArray& m_data;
  qint64 m_at;
};

bool allFinite(const double* v, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

bool allIndices(const int* v, std::int64_t count, std::int32_t points) {
  for (std::int64_t i = 0; i < count; ++i)
    if (v[i] < 0 || v[i] >= points) return false;
  return true;
}

}  // namespace

// Triangle ends the whole process through triexit when it meets an input it
// cannot handle.  The library calls it through the dynamic symbol table, so
// this definition takes the library's place: during a run it abandons the
// run and the driver reports failure; elsewhere it ends the process as
// Triangle's own would.
extern "C" void triexit(int status) {
  if (t_runExit) std::longjmp(*t_runExit, 1);
  std::exit(status);
}

// Triangle's allocator, which the library also calls through the dynamic
// symbol table: the same malloc and free, with a record of the blocks so
// that an abandoned run gives its memory back.  Out of memory ends the run
// as Triangle's own would (through triexit).
extern "C" void* trimalloc(int size) {
  void* memory = size >= 0 ? takeBlock(size_t(size)) : nullptr;
  if (!memory) triexit(1);
  return memory;
}

extern "C" void trifree(void* memory) { giveBlock(memory); }

// ---- dump ----

bool writeTriangleDump(const QString& path, const tri::triangulateio& in) {
  if (path.isEmpty()) return false;
  const std::int64_t n = in.pointlist ? std::max(in.numberofpoints, 0) : 0;
  // A record that names attributes it does not hold is written without them.
  std::int64_t k = std::max(in.numberofpointattributes, 0);
  if (!in.pointattributelist && n * k > 0) k = 0;
  const std::int64_t m = in.trianglelist ? std::max(in.numberoftriangles, 0) : 0;
  const std::int64_t s = in.segmentlist ? std::max(in.numberofsegments, 0) : 0;
  QByteArray b;
  b.reserve(int(16 + 16 * n + 8 * n * k + 12 * m + 8 * s));
  putCount(b, std::int32_t(n));
  putArray(b, in.pointlist, 2 * n);
  putCount(b, std::int32_t(k));
  putArray(b, in.pointattributelist, n * k);
  putCount(b, std::int32_t(m));
  putArray(b, in.trianglelist, 3 * m);
  putCount(b, std::int32_t(s));
  putArray(b, in.segmentlist, 2 * s);
  return wq::xml::writeFileAtomically(path, b);
}

bool readTriangleDump(const QByteArray& bytes, tri::triangulateio& io) {
  std::memset(&io, 0, sizeof io);
  Reader r(bytes);
  std::int32_t n = 0, k = 0, m = 0, s = 0;
  bool ok = r.count(n) && n >= 0 && r.array(io.pointlist, 2 * std::int64_t(n));
  ok = ok && r.count(k) && k >= 0 && r.array(io.pointattributelist, std::int64_t(n) * k);
  ok = ok && r.count(m) && m >= 0 && r.array(io.trianglelist, 3 * std::int64_t(m));
  ok = ok && r.count(s) && s >= 0 && r.array(io.segmentlist, 2 * std::int64_t(s));
  ok = ok && r.remaining() == 0;
  ok = ok && allFinite(io.pointlist, 2 * std::int64_t(n)) && allFinite(io.pointattributelist, std::int64_t(n) * k);
  // Triangles and segments name points by their zero-based index.
  ok = ok && allIndices(io.trianglelist, 3 * std::int64_t(m), n) && allIndices(io.segmentlist, 2 * std::int64_t(s), n);
  if (!ok) {
    releaseTriangleInput(io);
    return false;
  }
  io.numberofpoints = n;
  io.numberofpointattributes = k;
  io.numberoftriangles = m;
  io.numberofsegments = s;
  return true;
}

bool readTriangleDump(const QString& path, tri::triangulateio& io) {
  std::memset(&io, 0, sizeof io);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // The counts are checked against the size before anything is allocated.
  return readTriangleDump(file.readAll(), io);
}

void releaseTriangleInput(tri::triangulateio& io) {
  std::free(io.pointlist);
  std::free(io.pointattributelist);
  std::free(io.trianglelist);
  std::free(io.segmentlist);
  io.pointlist = io.pointattributelist = nullptr;
  io.trianglelist = io.segmentlist = nullptr;
  io.numberofpoints = io.numberofpointattributes = io.numberoftriangles = io.numberofsegments = 0;
}

void weldTriangleInput(tri::triangulateio& in, double tolerance) {
  int n = in.numberofpoints;
  if (n <= 0 || !in.pointlist) return;
  const int total = n;
  const int k = in.pointattributelist ? std::max(in.numberofpointattributes, 0) : 0;
  std::vector<bstPoint> a(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    a[size_t(i)] = bstPoint(
        Point3d(in.pointlist[2 * i], in.pointlist[2 * i + 1], k > 0 ? in.pointattributelist[std::int64_t(i) * k] : 0.0), i);
  int* map = weldPoints(a.data(), n, tolerance, nullptr);
  // Triangle keeps only one of several points at one x, y and then trips
  // over a segment that ends at another (it reads a triangle the dropped
  // copy never got): copies merge also where the tolerance does not reach
  // (0).  The kept points are sorted, so copies follow one another.
  std::vector<int> same(static_cast<size_t>(n), 0);
  int kept = 0;
  for (int i = 1; i < n; ++i) {
    if (a[size_t(i)].x != a[size_t(kept)].x || a[size_t(i)].y != a[size_t(kept)].y) a[size_t(++kept)] = a[size_t(i)];
    same[size_t(i)] = kept;
  }
  n = kept + 1;
  // The kept points in the caller's order: a merged group where its first
  // point stood.
  std::vector<int> rank(static_cast<size_t>(n), -1);
  int next = 0;
  for (int i = 0; i < total; ++i) {
    if (map[i] < 0) continue;
    map[i] = same[size_t(map[i])];
    if (rank[size_t(map[i])] < 0) rank[size_t(map[i])] = next++;
  }
  double* points = allocate<double>(2 * std::int64_t(n));
  double* attributes = allocate<double>(std::int64_t(n) * k);
  for (int g = 0; g < n; ++g) {
    const int r = rank[size_t(g)];
    points[2 * r] = a[size_t(g)].x;
    points[2 * r + 1] = a[size_t(g)].y;
    for (int j = 0; j < k; ++j)
      attributes[std::int64_t(r) * k + j] = in.pointattributelist[std::int64_t(a[size_t(g)].index) * k + j];
  }
  std::free(in.pointlist);
  std::free(in.pointattributelist);
  in.pointlist = points;
  in.pointattributelist = attributes;
  in.numberofpoints = n;
  if (in.segmentlist) {
    for (int j = 0; j < 2 * in.numberofsegments; ++j) {
      int& e = in.segmentlist[j];
      if (e >= 0 && e < total && map[e] >= 0) e = rank[size_t(map[e])];
    }
  }
  delete[] map;
}

// ---- TriangleMesh ----

TriangleMesh::~TriangleMesh() { clearPolygons(); }

void TriangleMesh::clearPolygons() {
  qDeleteAll(triangles);
  triangles.clear();
  qDeleteAll(edges);
  edges.clear();
}

void TriangleMesh::takeOutput(const tri::triangulateio& out) {
  points.clear();
  const int n = out.pointlist ? out.numberofpoints : 0;
  const int k = out.pointattributelist ? out.numberofpointattributes : 0;
  points.reserve(n);
  for (int i = 0; i < n; ++i)
    points.append(
        Point3d(out.pointlist[2 * i], out.pointlist[2 * i + 1], k > 0 ? out.pointattributelist[std::int64_t(i) * k] : 0.0));
  clearPolygons();
  if (out.edgelist) {
    for (int i = 0; i < out.numberofedges; ++i) edges.append(new MeshPolygon(out.edgelist + 2 * i, 2, false, 0, 0, 0.0));
  }
  if (out.trianglelist) {
    for (int i = 0; i < out.numberoftriangles; ++i)
      triangles.append(new MeshPolygon(out.trianglelist + 3 * i, 3, true, 0, 0, 0.0));
  }
}

bool TriangleMesh::prepare(tri::triangulateio& in, bool quality, Placement& placement) {
  const int n = in.pointlist ? in.numberofpoints : 0;
  placement = Placement();
  placement.x = exactCentre(in.pointlist, n, 0);
  placement.y = exactCentre(in.pointlist, n, 1);
  std::vector<Point3d> placed(static_cast<size_t>(n));
  bst::ExactRange range;
  for (int i = 0; i < n; ++i) {
    placed[size_t(i)] = Point3d(in.pointlist[2 * i] - placement.x, in.pointlist[2 * i + 1] - placement.y, 0.0);
    range.add(placed[size_t(i)]);
  }
  if (!range.fits()) {
    m_message = QStringLiteral("The points were not triangulated: %1.").arg(spanReason(range));
    return false;
  }
  placement.power = range.exponent();
  if (n < 3) {
    m_message = QStringLiteral("The points were not triangulated: %1 distinct points remain after merging those "
                               "within the tolerance, and a triangle needs three not on one line.")
                    .arg(n);
    return false;
  }
  for (Point3d& p : placed) bst::scaleInPlane(p, placement.power);
  // Collinear points crash Triangle's quality mesh; they give no triangle
  // anyway.  Decided exactly, as the own triangulation decides.
  bool collinear = true;
  for (int i = 2; i < n && collinear; ++i) collinear = bst::orient2d(placed[0], placed[1], placed[size_t(i)]) == 0;
  if (collinear) {
    m_message = QStringLiteral("The points were not triangulated: all %1 lie on one line.").arg(n);
    return false;
  }
  if (quality && !thickEnoughForQuality(placed)) {
    m_message = QStringLiteral("The points were not triangulated: they lie so near one line that a quality mesh of "
                               "them would never end.");
    return false;
  }
  cleanSegments(in, placed);
  return true;
}

bool TriangleMesh::run(const char* switches, tri::triangulateio& in, const Placement& placement) {
  m_switches = QString::fromLatin1(switches);
  place(in.pointlist, in.numberofpoints, placement.x, placement.y, placement.power, true);
  tri::triangulateio out;
  if (!runTriangle(switches, in, out)) {
    m_message = QStringLiteral("Triangle gave up on the points (an internal error, as on nearly parallel crossing "
                               "segments).");
    return false;
  }
  // Points Triangle added are moved back as well (rounded to the nearest
  // double there; the input points come back exactly).
  if (out.pointlist != in.pointlist)
    place(out.pointlist, out.numberofpoints, placement.x, placement.y, placement.power, false);
  place(in.pointlist, in.numberofpoints, placement.x, placement.y, placement.power, false);
  const bool result = out.numberoftriangles != 0 && out.numberofpoints != 0;
  if (!result) m_message = QStringLiteral("Triangle gave no triangle.");
  takeOutput(out);
  releaseOutput(out, in);
  return result;
}

bool TriangleMesh::triangulate(const Polyline& input, const QList<MeshPolygon*>* segments, double tolerance) {
  m_switches.clear();
  m_message.clear();
  const int n = input.size();
  if (n == 0) {
    m_message = QStringLiteral("There are no points to triangulate.");
    return false;
  }
  // Triangle loops for ever or crashes on a point at infinity or NaN.
  int bad = 0, first = -1;
  for (int i = 0; i < n; ++i) {
    if (std::isfinite(input.at(i).x) && std::isfinite(input.at(i).y)) continue;
    if (bad++ == 0) first = i;
  }
  if (bad > 0) {
    m_message = QStringLiteral("The points were not triangulated: %1 of %2 have a coordinate that is not finite "
                               "(the first is point %3).")
                    .arg(bad)
                    .arg(n)
                    .arg(first);
    return false;
  }
  tri::triangulateio in;
  std::memset(&in, 0, sizeof in);
  in.numberofpoints = n;
  in.numberofpointattributes = 1;
  in.numberofcorners = 3;
  in.pointlist = allocate<double>(2 * std::int64_t(n));
  in.pointattributelist = allocate<double>(n);
  for (int i = 0; i < n; ++i) {
    in.pointlist[2 * i] = input.at(i).x;
    in.pointlist[2 * i + 1] = input.at(i).y;
    in.pointattributelist[i] = input.at(i).z;
  }
  if (segments) {
    // A polygon with fewer than two indices, or one naming a point the
    // input lacks, gives no segment.
    in.segmentlist = allocate<int>(2 * std::int64_t(segments->size()));
    int s = 0;
    for (const MeshPolygon* p : *segments) {
      if (!p || p->count() < 2) continue;
      const int a = p->indices[0], b = p->indices[1];
      if (a < 0 || a >= n || b < 0 || b >= n) continue;
      in.segmentlist[2 * s] = a;
      in.segmentlist[2 * s + 1] = b;
      ++s;
    }
    in.numberofsegments = s;
  }
  weldTriangleInput(in, tolerance);
  Placement placement;
  bool result = prepare(in, !segments, placement);
  if (result) {
    // The dump holds the points as given; a replay places them as this run.
    if (!m_dumpPath.isEmpty()) writeTriangleDump(m_dumpPath, in);
    result = run(segments ? "pczQ" : "zq27eQ", in, placement);
  }
  releaseTriangleInput(in);
  return result;
}

bool TriangleMesh::replayDump(const QString& path) {
  m_switches.clear();
  m_message.clear();
  tri::triangulateio in;
  if (!readTriangleDump(path, in)) {
    m_message = QStringLiteral("The dump cannot be read.");
    return false;
  }
  // A dump from elsewhere may hold copies of a point, on which Triangle
  // crashes when a segment ends at one (a run's own dump has none).
  weldTriangleInput(in, 0.0);
  // The switches follow the dump's segments as written, before they are
  // cleaned (a run with segments keeps all of the hull's triangles).
  const bool segmented = in.numberofsegments != 0;
  Placement placement;
  bool result = prepare(in, !segmented, placement);
  // The switches of the run that wrote the dump: only a run with segments
  // dumps any, and it kept the hull's triangles ("c"; without it Triangle
  // eats every triangle outside closed segments, all of them when there are
  // none); a run without segments made a quality mesh with edges.  With
  // segments Triangle reports every step instead of keeping quiet.  The
  // input triangles are Triangle's to ignore (no refinement asked for).
  if (result) result = run(segmented ? "pczVV" : "zq27eQ", in, placement);
  releaseTriangleInput(in);
  return result;
}
