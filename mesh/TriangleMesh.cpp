#include "mesh/TriangleMesh.h"

#include <QFile>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Whether some three points, times 2^power, are not collinear, with a
// margin far above rounding, so that Triangle's exact tests agree (a
// quality mesh of a sliver thinner than that would never end).
bool hasThreeNonCollinear(const double* xy, int n, int power) {
  if (!xy || n < 3) return false;
  const auto at = [&](int i) { return std::ldexp(xy[i], power); };
  const double ax = at(0), ay = at(1);
  int b = -1;
  for (int i = 1; i < n; ++i) {
    if (at(2 * i) != ax || at(2 * i + 1) != ay) {
      b = i;
      break;
    }
  }
  if (b < 0) return false;
  const double ux = at(2 * b) - ax, uy = at(2 * b + 1) - ay;
  const double lu = std::hypot(ux, uy);
  for (int i = b + 1; i < n; ++i) {
    const double wx = at(2 * i) - ax, wy = at(2 * i + 1) - ay;
    const double cross = ux * wy - uy * wx;
    if (std::fabs(cross) > 1e-12 * lu * std::hypot(wx, wy)) return true;
  }
  return false;
}

void scalePoints(double* xy, int n, int power) {
  if (!xy || power == 0) return;
  for (int i = 0; i < 2 * n; ++i) xy[i] = std::ldexp(xy[i], power);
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
  // Only Triangle's C frames lie between here and triexit.
  if (setjmp(exitPoint) != 0) {
    t_runExit = nullptr;
    // Arrays Triangle had already handed out go back; its working memory of
    // the abandoned run is lost.
    releaseOutput(out, in);
    return false;
  }
  tri::triangulate(buffer, &in, &out, nullptr);
  t_runExit = nullptr;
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
  bstPoint* a = new bstPoint[size_t(n)];
  for (int i = 0; i < n; ++i)
    a[i] = bstPoint(
        Point3d(in.pointlist[2 * i], in.pointlist[2 * i + 1], k > 0 ? in.pointattributelist[std::int64_t(i) * k] : 0.0), i);
  int* map = weldPoints(a, n, tolerance, nullptr);
  // Triangle keeps only one of several points at one x, y and then trips
  // over a segment that ends at another (it reads a triangle the dropped
  // copy never got): copies merge also where the tolerance does not reach
  // (0).  The kept points are sorted, so copies follow one another.
  if (n > 0) {
    std::vector<int> same(static_cast<size_t>(n), 0);
    int kept = 0;
    for (int i = 1; i < n; ++i) {
      if (a[i].x != a[kept].x || a[i].y != a[kept].y) a[++kept] = a[i];
      same[size_t(i)] = kept;
    }
    n = kept + 1;
    for (int i = 0; i < total; ++i)
      if (map[i] >= 0) map[i] = same[size_t(map[i])];
  }
  double* points = allocate<double>(2 * std::int64_t(n));
  double* attributes = allocate<double>(std::int64_t(n) * k);
  for (int i = 0; i < n; ++i) {
    points[2 * i] = a[i].x;
    points[2 * i + 1] = a[i].y;
    for (int j = 0; j < k; ++j) attributes[std::int64_t(i) * k + j] = in.pointattributelist[std::int64_t(a[i].index) * k + j];
  }
  std::free(in.pointlist);
  std::free(in.pointattributelist);
  in.pointlist = points;
  in.pointattributelist = attributes;
  in.numberofpoints = n;
  if (in.segmentlist) {
    for (int j = 0; j < 2 * in.numberofsegments; ++j) {
      int& e = in.segmentlist[j];
      if (e >= 0 && e < total) e = map[e];
    }
  }
  delete[] map;
  delete[] a;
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

bool TriangleMesh::prepare(const tri::triangulateio& in, int& power) {
  const int n = in.pointlist ? in.numberofpoints : 0;
  bst::ExactRange range;
  for (int i = 0; i < n; ++i) range.add(Point3d(in.pointlist[2 * i], in.pointlist[2 * i + 1], 0.0));
  if (!range.fits()) {
    m_message = QStringLiteral("The points were not triangulated: %1.").arg(spanReason(range));
    return false;
  }
  power = range.exponent();
  if (n < 3) {
    m_message = QStringLiteral("The points were not triangulated: %1 distinct points remain after merging those "
                               "within the tolerance, and a triangle needs three not on one line.")
                    .arg(n);
    return false;
  }
  // Collinear points crash Triangle's quality mesh; they give no triangle anyway.
  if (!hasThreeNonCollinear(in.pointlist, n, power)) {
    m_message = QStringLiteral("The points were not triangulated: all %1 lie on one line.").arg(n);
    return false;
  }
  return true;
}

bool TriangleMesh::run(const char* switches, tri::triangulateio& in, int power) {
  m_switches = QString::fromLatin1(switches);
  scalePoints(in.pointlist, in.numberofpoints, power);
  tri::triangulateio out;
  if (!runTriangle(switches, in, out)) {
    m_message = QStringLiteral("Triangle gave up on the points (an internal error, as on nearly parallel crossing "
                               "segments).");
    return false;
  }
  // Points Triangle added are scaled back as well (exact unless one falls
  // below the smallest double, far from any input).
  if (out.pointlist != in.pointlist) scalePoints(out.pointlist, out.numberofpoints, -power);
  scalePoints(in.pointlist, in.numberofpoints, -power);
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
  int power = 0;
  bool result = prepare(in, power);
  if (result) {
    // The dump holds the points as given; a replay scales them as this run.
    if (!m_dumpPath.isEmpty()) writeTriangleDump(m_dumpPath, in);
    result = run(segments ? "pczQ" : "zq27eQ", in, power);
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
  int power = 0;
  bool result = prepare(in, power);
  // The switches of the run that wrote the dump: only a run with segments
  // dumps any, and it kept the hull's triangles ("c"; without it Triangle
  // eats every triangle outside closed segments, all of them when there are
  // none); a run without segments made a quality mesh with edges.  With
  // segments Triangle reports every step instead of keeping quiet.  The
  // input triangles are Triangle's to ignore (no refinement asked for).
  if (result) result = run(in.numberofsegments != 0 ? "pczVV" : "zq27eQ", in, power);
  releaseTriangleInput(in);
  return result;
}
