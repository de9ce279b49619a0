#include "mesh/BstGeometry.h"

#include <atomic>
#include <cmath>
#include <new>

#include "mesh/BstPredicates.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define WQ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define WQ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef WQ_POISON
#define WQ_POISON(p, n) ((void)(p), (void)(n))
#endif

bstPoint starOrigin;
bstPoint insertionPoint;

double bstPoint::polarAngle() const {
  if (x == 0.0 && y == 0.0) return -1.0;
  if (x == 0.0) return y > 0.0 ? 90.0 : 270.0;
  const double a = std::atan(y / x) * 57.29577951308232;
  if (x > 0.0) return y >= 0.0 ? a : 360.0 + a;
  return 180.0 + a;
}

// ---- edges ----

bstPoint bstEdge::pointAt(double t) const { return bstPoint(org + (dest - org) * t); }

bstEdge* bstEdge::splitAt(double t) {
  const bstPoint p = pointAt(t);
  bstEdge* rest = new bstEdge(p, dest);
  dest = p;
  return rest;
}

double bstEdge::slope() const {
  double dx = dest.x - org.x;
  if (dx == 0.0) dx = 1e-10;
  return (dest.y - org.y) / dx;
}

double bstEdge::yAt(double x) const { return slope() * (x - org.x) + org.y; }

EdgeRelation bstEdge::intersectionParameter(const bstEdge& f, double& t) const {
  const Point3d a = dest - org;
  const Point3d b = f.dest - f.org;
  const Point3d c = f.org - org;
  const double n = a.x * b.y - a.y * b.x;
  if (n != 0.0) {
    t = (c.x * b.y - c.y * b.x) / n;
    return Skew;
  }
  const PointClass k = classify(org, f.org, f.dest);
  return (k == LEFT || k == RIGHT) ? Parallel : Collinear;
}

EdgeRelation bstEdge::crossingKind(const bstEdge& f, double& t) const {
  double s = 0.0;
  const EdgeRelation r = f.intersectionParameter(*this, s);
  if (r == Collinear || r == Parallel) return r;
  // Whether they meet is decided on the sides of each one's ends against the
  // other's line, exactly.  The parameters will not do: for two pieces of
  // one segment, split at points worked out on it, the lines coincide up to
  // rounding and each parameter is a ratio of two rounding residues, which
  // may fall inside both pieces however far apart they lie.  (Beyond the
  // range of the exact predicates, where products overflow, every point
  // lies on every line: such segments never cross.)
  const int fOrg = bst::orient2d(org, dest, f.org), fDest = bst::orient2d(org, dest, f.dest);
  const int eOrg = bst::orient2d(f.org, f.dest, org), eDest = bst::orient2d(f.org, f.dest, dest);
  if (fOrg == 0 && fDest == 0) return Collinear;  // though the rounded directions are not parallel
  if (fOrg * fDest > 0 || eOrg * eDest > 0) return SkewApart;
  // An end of each on the other's line: on two lines that meet, that is the
  // one point they share.
  if ((fOrg == 0 || fDest == 0) && (eOrg == 0 || eDest == 0)) return SkewApart;
  intersectionParameter(f, t);
  return SkewCrossing;
}

bstEdge& bstEdge::rotate90() {
  const Point3d m = (org + dest) * 0.5;
  const Point3d v = dest - org;
  const Point3d n(v.y, -v.x, m.z);
  org = bstPoint(m - n * 0.5);
  dest = bstPoint(m + n * 0.5);
  return *this;
}

bstEdge& bstEdge::reverse() {
  const bstPoint o = org;
  org = dest;
  dest = o;
  return *this;
}

void bstEdge::print() const {
  bst::trace("[%d, %d]  \t[%.1f, %.1f][%.1f, %.1f]\n", org.index, dest.index, org.x, org.y, dest.x, dest.y);
}

void printValue(bstEdge* e) {
  if (e) e->print();
}
void printValue(bstPoint* p) {
  if (p) bst::trace("%d [%.1f, %.1f] ", p->index, p->x, p->y);
}

bool edgeLess(const bstEdge& a, const bstEdge& b) {
  if (a.org < b.org) return true;
  if (a.org > b.org) return false;
  return a.dest < b.dest;
}

bool edgeGreater(const bstEdge& a, const bstEdge& b) {
  if (a.org > b.org) return true;
  if (a.org < b.org) return false;
  return a.dest > b.dest;
}

bool edgesEqual(const bstEdge& a, const bstEdge& b) {
  return (a.org == b.org && a.dest == b.dest) || (a.org == b.dest && a.dest == b.org);
}

double dot2D(const Point3d& a, const Point3d& b) { return a.x * b.x + a.y * b.y; }

namespace {
// u against v, with NaN after every number and equal to NaN.
int compareCoordinate(double u, double v) {
  if (u < v) return -1;
  if (u > v) return 1;
  const bool un = std::isnan(u), vn = std::isnan(v);
  return un == vn ? 0 : (un ? 1 : -1);
}
}  // namespace

int comparePoints(bstPoint* a, bstPoint* b) {
  if (*a < *b) return -1;
  if (*a > *b) return 1;
  // Neither is less: equal, or a NaN in the way.  Points with NaN come
  // after all others, so that a tree holding one still orders the rest and
  // takes no other point for equal to it.
  const int x = compareCoordinate(a->x, b->x);
  return x != 0 ? x : compareCoordinate(a->y, b->y);
}

int compareEdges(bstEdge* a, bstEdge* b) {
  if (a->org < b->org) return -1;
  if (a->org > b->org) return 1;
  if (a->dest < b->dest) return -1;
  if (a->dest > b->dest) return 1;
  return 0;
}

// ---- vertices and polygons ----

// A polygon made by bstPolygon::ring and its vertices share one slot of a
// block: a count of the shares still alive in the block, then the slots,
// each the polygon followed by its vertices.  A block of bstPolygon::ring
// alone holds one slot of any size; a TrianglePool's block holds many slots
// of three vertices.  Each object, when deleted, hands back its share (a
// polygon those of its own vertices with it); the last share frees the
// block.  The destructors leave what operator delete needs where it finds
// it (the object itself is gone by then).
namespace {

struct alignas(alignof(std::max_align_t)) BlockHeader {
  std::atomic<int> alive;
};

constexpr std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
constexpr std::size_t kSlotsAt = sizeof(BlockHeader);
constexpr std::size_t kVerticesAt = roundUp(sizeof(bstPolygon), alignof(Vertex));  // within a slot
constexpr std::size_t kTriangleSlot =
    roundUp(kVerticesAt + 3 * sizeof(Vertex), alignof(bstPolygon) > alignof(Vertex) ? alignof(bstPolygon) : alignof(Vertex));
// Below the size from which the allocator maps memory of its own, so that a
// block given back is there for the next one.
constexpr std::size_t kPoolBlock = 65536 - 64;
constexpr std::uint32_t kSlotsPerBlock = std::uint32_t((kPoolBlock - kSlotsAt) / kTriangleSlot);
constexpr int kSharesPerTriangle = 4;

thread_local std::uint32_t t_vertexWhere = 0;
thread_local std::uint32_t t_polygonWhere = 0;
thread_local int t_polygonShares = 0;

char* slotOf(const Vertex* v, std::uint32_t where) {
  return reinterpret_cast<char*>(const_cast<Vertex*>(v)) - kVerticesAt - ((where & 0xffu) - 1) * sizeof(Vertex);
}

BlockHeader* blockOf(char* slot, std::uint32_t where) {
  return reinterpret_cast<BlockHeader*>(slot - (where >> 8) * kTriangleSlot - kSlotsAt);
}

void release(BlockHeader* block, int shares) {
  if (block->alive.fetch_sub(shares, std::memory_order_acq_rel) != shares) return;
  block->~BlockHeader();
  ::operator delete(static_cast<void*>(block));
}

}  // namespace

Vertex::~Vertex() { t_vertexWhere = m_where; }

void* Vertex::operator new(std::size_t size) { return ::operator new(size); }

void Vertex::operator delete(void* p) {
  if (!p) return;
  const std::uint32_t where = t_vertexWhere;
  t_vertexWhere = 0;
  if (where == 0) {
    ::operator delete(p);
    return;
  }
  // What is left of a block stays readable to the sanitizer only while the
  // objects in it are alive.
  WQ_POISON(p, sizeof(Vertex));
  release(blockOf(slotOf(static_cast<Vertex*>(p), where), where), 1);
}

void* bstPolygon::operator new(std::size_t size) { return ::operator new(size); }

void bstPolygon::operator delete(void* p) {
  if (!p) return;
  const int shares = t_polygonShares;
  const std::uint32_t where = t_polygonWhere;
  t_polygonShares = 0;
  t_polygonWhere = 0;
  if (shares == 0) {
    ::operator delete(p);
    return;
  }
  WQ_POISON(p, sizeof(bstPolygon));
  release(blockOf(static_cast<char*>(p), where), shares);
}

TrianglePool::~TrianglePool() { retire(); }

void TrianglePool::retire() {
  if (!m_block) return;
  // The shares of the slots never taken, and the pool's own.
  release(reinterpret_cast<BlockHeader*>(m_block), int(kSlotsPerBlock - m_used) * kSharesPerTriangle + 1);
  m_block = nullptr;
}

char* TrianglePool::take(std::uint32_t& slot) {
  if (!m_block || m_used == kSlotsPerBlock) {
    retire();
    m_block = static_cast<char*>(::operator new(kPoolBlock));
    auto* block = ::new (m_block) BlockHeader;
    block->alive.store(int(kSlotsPerBlock) * kSharesPerTriangle + 1, std::memory_order_relaxed);
    m_used = 0;
  }
  slot = m_used++;
  return m_block + kSlotsAt + std::size_t(slot) * kTriangleSlot;
}

bstPolygon* bstPolygon::ring(const bstPoint* const* points, int n, TrianglePool* pool) {
  if (n <= 0 || n > 255) {
    auto* p = new bstPolygon;
    for (int i = 0; i < n; ++i) p->insert(*points[i]);
    return p;
  }
  std::uint32_t slot = 0;
  char* raw = nullptr;
  if (pool && n == 3) {
    raw = pool->take(slot);
  } else {
    char* block = static_cast<char*>(::operator new(kSlotsAt + kVerticesAt + std::size_t(n) * sizeof(Vertex)));
    ::new (block) BlockHeader;
    reinterpret_cast<BlockHeader*>(block)->alive.store(n + 1, std::memory_order_relaxed);
    raw = block + kSlotsAt;
  }
  auto* p = ::new (raw) bstPolygon;
  p->m_where = (slot << 8) | 1u;
  for (int i = 0; i < n; ++i) {
    auto* v = ::new (raw + kVerticesAt + std::size_t(i) * sizeof(Vertex)) Vertex(*points[i]);
    v->m_where = (slot << 8) | std::uint32_t(i + 1);
    p->current = i == 0 ? v : p->current->insert(v);
  }
  p->m_size = n;
  return p;
}

Vertex* Vertex::split(Vertex* b) {
  Vertex* bp = b->ccw()->insert(new Vertex(b->point()));
  insert(new Vertex(point()));
  splice(bp);
  return bp;
}

bstPolygon::bstPolygon(Vertex* v) : current(v) { resize(); }

bstPolygon::bstPolygon(bstPolygon& p) {
  Vertex* start = p.v();
  if (!start) return;
  current = new Vertex(p.point());
  m_size = 1;
  for (int i = 1; i < p.size(); ++i) {
    p.advance(Clockwise);
    current = current->insert(new Vertex(p.point()));
    ++m_size;
  }
  p.advance(Clockwise);  // back to where it started
  current = current->cw();
}

bstPolygon::~bstPolygon() {
  // The vertices still in this polygon's own slot are ended in place and
  // hand back their shares with the polygon's, in one step.
  char* const slot = m_where ? reinterpret_cast<char*>(this) : nullptr;
  int shares = 1;
  auto dispose = [&](Vertex* w) {
    const std::uint32_t where = w->m_where;
    if (!slot || where == 0 || slotOf(w, where) != slot) {
      delete w;
      return;
    }
    w->~Vertex();
    t_vertexWhere = 0;
    WQ_POISON(w, sizeof(Vertex));
    ++shares;
  };
  // The whole ring goes, so no vertex is unlinked first; the current one
  // goes last, as the walk stops at it.
  if (current) {
    for (Vertex* w = current->cw(); w != current;) {
      Vertex* next = w->cw();
      dispose(w);
      w = next;
    }
    dispose(current);
  }
  t_polygonShares = slot ? shares : 0;
  t_polygonWhere = m_where;
}

void bstPolygon::resize() {
  if (!current) {
    m_size = 0;
    return;
  }
  int n = 1;
  for (Vertex* w = current->cw(); w != current; w = w->cw()) ++n;
  m_size = n;
}

Vertex* bstPolygon::insert(const bstPoint& p) {
  if (m_size++ == 0)
    current = new Vertex(p);
  else
    current = current->insert(new Vertex(p));
  return current;
}

void bstPolygon::remove() {
  if (!current) return;
  Vertex* v = current;
  current = (--m_size == 0) ? nullptr : current->ccw();
  delete v->remove();
}

Vertex* bstPolygon::advance(int rotation) {
  if (current) current = current->neighbor(rotation);
  return current;
}

Vertex* bstPolygon::neighbor(int rotation) const { return current ? current->neighbor(rotation) : nullptr; }

bstPoint bstPolygon::point() const { return current ? current->point() : bstPoint(); }

bstEdge bstPolygon::edge() const {
  if (!current) return bstEdge();
  return bstEdge(current->point(), current->cw()->point());
}

bstPolygon* bstPolygon::split(Vertex* b) {
  Vertex* bp = current->split(b);
  resize();
  return new bstPolygon(bp);
}

void bstPolygon::print() {
  for (int i = 0; i < m_size; ++i) {
    bst::trace("%d [%.1f, %.1f] ", current->index, current->x, current->y);
    advance(Clockwise);
  }
  bst::trace("\n");
}

EdgeCrossing edgeType(const bstPoint& a, const bstEdge& e) {
  switch (classify(a, e.org, e.dest)) {
    case LEFT:
      return (e.org.y < a.y && a.y <= e.dest.y) ? Crossing : Ignored;
    case RIGHT:
      return (e.dest.y < a.y && a.y <= e.org.y) ? Crossing : Ignored;
    case BETWEEN:
    case ORIGIN:
    case DESTINATION:
      return Touching;
    default:
      return Ignored;
  }
}

PolygonPosition pointInPolygon(const bstPoint& a, bstPolygon& p) {
  int parity = 0;
  const int n = p.size();
  for (int i = 0; i < n; ++i, p.advance(Clockwise)) {
    switch (edgeType(a, p.edge())) {
      case Touching:
        return Boundary;  // the window stays on the touching edge
      case Crossing:
        parity = 1 - parity;
        break;
      default:
        break;
    }
  }
  return parity ? Inside : Outside;
}
