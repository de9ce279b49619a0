// The plane sweep that nodes a set of segments.
//
// Each segment entering the sweep line is tested against every segment
// present there whose box meets its own; the boxes are found through buckets
// of the sweep line's y range, which give the same crossings as testing
// every pair.  A crossing splits both segments at one shared point; an end
// of one segment lying inside the other splits only the other, at that very
// end.  An end lies on a segment when it lies within the touching tolerance
// of it, a length: 1e-10 of the segment's length, or a few units in the last
// place of its coordinates where that is more (a point worked out on a
// segment at map coordinates lies off it by that much, whatever the
// segment's length).  An end that misses the other segment only by rounding
// thus still splits it, wherever the two lie.  The boxes are grown by as
// much, and a segment stays findable for as long after its right end, since
// an end may lie on a steep segment only up to rounding beyond it.  A split
// moves the end that the segment's right event stands on, so that event
// leaves the schedule before the split and comes back after it; the
// segment's place in the sweep line is renewed the same way.
#include "mesh/BstSweep.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "mesh/BstPredicates.h"

double sweepX = 0.0;

LeftEndPoint::LeftEndPoint(bstEdge* e, int id_) : EventPoint(e, (e->org < e->dest) ? &e->org : &e->dest, id_) {}

RightEndPoint::RightEndPoint(bstEdge* e, int id_) : EventPoint(e, (e->org > e->dest) ? &e->org : &e->dest, id_) {}

void LeftEndPoint::print() const {
  bst::trace("type: LEFT  \t%.1f\t", point->x);
  edge->print();
}

void RightEndPoint::print() const {
  bst::trace("type: RIGHT \t%.1f\t", point->x);
  edge->print();
}

void printValue(EventPoint* e) {
  if (e) e->print();
}

namespace {

// Place of an event among the events at one point: right ends, then the
// entry and the exit of zero-length segments, then left ends.  One rank per
// kind keeps the order transitive: with "right before left" alone and the
// zero-length exception on top, a zero-length segment's ends and another
// segment's right end would order in a cycle, and the schedule would lose
// events.
int rankAtPoint(const EventPoint* e) {
  const bstEdge* s = e->edge;
  const bool zeroLength = !(s->org < s->dest) && !(s->org > s->dest);
  if (e->side() == 1) return zeroLength ? 2 : 0;
  return zeroLength ? 1 : 3;
}

}  // namespace

int compareEvents(EventPoint* a, EventPoint* b) {
  if (*a->point < *b->point) return -1;
  if (*a->point > *b->point) return 1;
  const int ra = rankAtPoint(a), rb = rankAtPoint(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (a->id != b->id) return a->id < b->id ? -1 : 1;
  return 0;
}

int compareAtSweep(bstEdge* e, bstEdge* f) {
  const double x = sweepX - 1e-10;
  const double ye = e->yAt(x), yf = f->yAt(x);
  if (ye < yf) return -1;
  if (ye > yf) return 1;
  const double me = e->slope(), mf = f->slope();
  if (me > mf) return -1;
  if (me < mf) return 1;
  return 0;
}

namespace {

constexpr double kNearEnd = 1e-10;
// A point worked out on a segment lies off its line by the rounding of the
// coordinates, a few units in the last place of the largest of them, however
// short the segment is: about 1e-9 at map coordinates (x near 5e5, y near
// 5e6), 1e-16 near the origin.
constexpr double kRounding = 16.0 * 2.220446049250313e-16;

// A segment's direction, length and touching tolerance: how near a point
// must lie to it to count as lying on it, a part relative to its length for
// the rounding of what is computed along it, and one relative to its
// coordinates for the rounding of the point itself.
struct Span {
  double dx, dy, len, tolerance;
  explicit Span(const bstEdge& e)
      : dx(e.dest.x - e.org.x), dy(e.dest.y - e.org.y), len(std::sqrt(dx * dx + dy * dy)) {
    const double magnitude =
        std::max(std::max(std::fabs(e.org.x), std::fabs(e.org.y)), std::max(std::fabs(e.dest.x), std::fabs(e.dest.y)));
    tolerance = std::max(kNearEnd * len, kRounding * magnitude);
  }
};

// Where q lies against the segment e: false when it lies farther than the
// touching tolerance from it; else t is the parameter of its foot on e's
// line, and atEnd tells whether that foot lies within the tolerance of one
// of e's ends.  The distance is taken in coordinates relative to e, so it
// does not depend on where the segment lies.  A distance lost to overflow
// (NaN) never touches.
bool onSegment(const bstEdge& e, const Span& span, const bstPoint& q, double& t, bool& atEnd) {
  const double wx = q.x - e.org.x, wy = q.y - e.org.y;
  const double len = span.len, tolerance = span.tolerance;
  if (!(len > 0.0) || !(std::fabs(wx * span.dy - wy * span.dx) <= tolerance * len)) return false;
  t = (wx * span.dx + wy * span.dy) / (len * len);
  const double from = t * len, to = (1.0 - t) * len;
  if (!(from >= -tolerance && to >= -tolerance)) return false;
  atEnd = from <= tolerance || to <= tolerance;
  return true;
}

// Whether x lies strictly between the ends of e in the sweep order, so that
// both pieces of a split keep their direction.
bool inside(const bstEdge& e, const bstPoint& x) { return e.org < x && x < e.dest; }

// How far the touching tolerance reaches beyond the segment.
double reach(const bstEdge& e) { return 2.0 * Span(e).tolerance; }

// How two segments meet: an end of one lies inside the other (the other's
// parameter there), they cross away from their ends, or neither.
struct Meeting {
  enum Kind { None, EndOfFirstInSecond, EndOfSecondInFirst, Crossing } kind = None;
  const bstPoint* end = nullptr;  // the end lying inside the other segment
  double t = 0.0;                 // the parameter on the segment split
};

// An end of one segment that lies on the other, away from its ends, is a
// T-junction whatever the angle between them, parallel and collinear
// segments included (an overlap is split at each end lying inside the
// other, one end per meeting); one that lies near an end of the other only
// touches it.  Otherwise they cross when each separates the other's ends,
// decided exactly; segments on parallel lines never cross.
Meeting meet(const bstEdge& s, const bstEdge& p) {
  Meeting m;
  double b = 0.0;
  const bool skew = s.intersectionParameter(p, b) == Skew;
  bool touches = false;
  const Span sSpan(s), pSpan(p);
  // Whether an end of one lies inside the other, which m then tells.
  auto endInside = [&](const bstEdge& ends, const bstEdge& other, const Span& span, Meeting::Kind kind) {
    for (const bstPoint* end : {&ends.org, &ends.dest}) {
      double t = 0.0;
      bool atEnd = false;
      if (!onSegment(other, span, *end, t, atEnd)) continue;
      if (!atEnd) {
        m = {kind, end, t};
        return true;
      }
      touches = true;
    }
    return false;
  };
  if (endInside(s, p, pSpan, Meeting::EndOfFirstInSecond) || endInside(p, s, sSpan, Meeting::EndOfSecondInFirst) ||
      touches || !skew)
    return m;
  const int so = bst::orient2d(s.org, s.dest, p.org) * bst::orient2d(s.org, s.dest, p.dest);
  const int po = bst::orient2d(p.org, p.dest, s.org) * bst::orient2d(p.org, p.dest, s.dest);
  if (so < 0 && po < 0) m = {Meeting::Crossing, nullptr, b};
  return m;
}

struct Active {
  bstEdge* edge;
  int b0;  // first bucket the segment was filed in
  double x0, x1, y0, y1;
};

class Sweep {
 public:
  explicit Sweep(RandomizedSearchTree<bstEdge*>& output) : m_output(output) {}

  ~Sweep() {
    while (EventPoint* ev = m_schedule.removeMin()) delete ev;
  }

  void run() {
    std::vector<bstEdge*> all;
    while (bstEdge* e = m_output.removeMin()) all.push_back(e);
    setUpBuckets(all);
    for (bstEdge* e : all) schedule(e);
    const long long n = (long long)all.size();
    // Every split adds two events; a sound run splits each pair at most
    // once.  The bound only stops a degenerate run from going on for ever.
    const long long maxEvents = 2 * n + 8 * n * n + 64;
    long long events = 0;
    while (!m_schedule.isEmpty()) {
      if (bst::traceEnabled()) {
        bst::trace("-------------------------------\n");
        m_schedule.print();
      }
      EventPoint* ev = m_schedule.removeMin();
      sweepX = ev->point->x;
      while (!m_lingering.empty() && m_lingering.top().until < sweepX) {
        const Linger l = m_lingering.top();
        m_lingering.pop();
        auto it = m_info.find(l.edge);
        if (it != m_info.end() && it->second.retired && it->second.serial == l.serial) forget(l.edge);
      }
      bst::trace("sweep x: %.1f\n", sweepX);
      if (bst::traceEnabled()) {
        ev->print();
        bst::trace("sweep line\n-----\n");
        m_line.print();
      }
      if (ev->side() == 0)
        processLeft(ev->edge);
      else
        processRight(ev->edge);
      delete ev;
      if (++events > maxEvents) break;
    }
    // Only after the bound was hit: what is left goes out as it stands.
    while (EventPoint* ev = m_schedule.removeMin()) {
      if (ev->side() == 1) processRight(ev->edge);
      delete ev;
    }
    bst::trace("End\n");
    if (bst::traceEnabled()) m_output.print();
  }

 private:
  RandomizedSearchTree<bstEdge*>& m_output;
  RandomizedSearchTree<EventPoint*> m_schedule{compareEvents};
  RandomizedSearchTree<bstEdge*> m_line{compareEdges};
  struct Info {
    RightEndPoint* right = nullptr;
    int b0 = -1, b1 = -1;  // buckets the segment is filed in while active
    long long serial = 0;  // tells a segment from a later one at its address
    bool retired = false;  // already handed out, still lingering
  };
  std::unordered_map<bstEdge*, Info> m_info;
  // Segments past their right end stay findable until the sweep is farther
  // from them than the touching tolerance: an end of a later segment may
  // lie on a steep one only up to rounding.
  struct Linger {
    double until;
    long long serial;
    bstEdge* edge;
    bool operator>(const Linger& o) const { return until > o.until; }
  };
  std::priority_queue<Linger, std::vector<Linger>, std::greater<Linger>> m_lingering;
  long long m_serial = 0;
  std::vector<std::vector<Active>> m_buckets;
  double m_y0 = 0.0, m_bucketHeight = 1.0;
  int m_nextId = 0;

  void setUpBuckets(const std::vector<bstEdge*>& all) {
    if (all.empty()) return;
    double y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (const bstEdge* e : all) {
      y0 = std::min({y0, e->org.y, e->dest.y});
      y1 = std::max({y1, e->org.y, e->dest.y});
    }
    const int count = std::max(1, std::min(int(std::sqrt(double(all.size()))) * 4, 1 << 16));
    const double h = (y1 - y0) / count;
    if (!(h > 0.0) || !std::isfinite(h)) {
      m_buckets.assign(1, {});
      return;
    }
    m_y0 = y0;
    m_bucketHeight = h;
    m_buckets.assign(size_t(count), {});
  }

  int bucketOf(double y) const {
    if (m_buckets.size() <= 1) return 0;
    const double v = (y - m_y0) / m_bucketHeight;
    if (!(v > 0.0)) return 0;
    if (v >= double(m_buckets.size() - 1)) return int(m_buckets.size() - 1);
    return int(v);
  }

  void schedule(bstEdge* e) {
    auto* left = new LeftEndPoint(e, m_nextId++);
    auto* right = new RightEndPoint(e, m_nextId++);
    m_schedule.insert(left);
    m_schedule.insert(right);
    Info& info = m_info[e];
    info.right = right;
    info.serial = ++m_serial;
  }

  void activate(bstEdge* e) {
    const double g = reach(*e);
    const double ya = std::min(e->org.y, e->dest.y) - g, yb = std::max(e->org.y, e->dest.y) + g;
    const Active a{e, bucketOf(ya), std::min(e->org.x, e->dest.x) - g, std::max(e->org.x, e->dest.x) + g, ya, yb};
    Info& info = m_info[e];
    info.b0 = a.b0;
    info.b1 = bucketOf(yb);
    for (int b = info.b0; b <= info.b1; ++b) m_buckets[size_t(b)].push_back(a);
  }

  // Takes the segment out of the buckets it was filed in (a split only
  // shrinks a segment, so they include its present box) and forgets it.
  void forget(bstEdge* e) {
    auto it = m_info.find(e);
    if (it == m_info.end()) return;
    for (int b = it->second.b0; b >= 0 && b <= it->second.b1; ++b) {
      auto& bucket = m_buckets[size_t(b)];
      for (size_t k = 0; k < bucket.size(); ++k) {
        if (bucket[k].edge == e) {
          bucket[k] = bucket.back();
          bucket.pop_back();
          break;
        }
      }
    }
    m_info.erase(it);
  }

  // The active segments whose (filed) boxes meet e's, in the sweep line's
  // ring order starting after e.
  std::vector<bstEdge*> candidates(bstEdge* e) {
    std::vector<bstEdge*> out;
    const double g = reach(*e);
    const double x0 = std::min(e->org.x, e->dest.x) - g, x1 = std::max(e->org.x, e->dest.x) + g;
    const double y0 = std::min(e->org.y, e->dest.y) - g, y1 = std::max(e->org.y, e->dest.y) + g;
    const int b0 = bucketOf(y0);
    for (int b = b0, last = bucketOf(y1); b <= last; ++b) {
      for (const Active& a : m_buckets[size_t(b)]) {
        if (std::max(a.b0, b0) != b) continue;  // met in an earlier shared bucket
        if (a.x1 < x0 || a.x0 > x1 || a.y1 < y0 || a.y0 > y1) continue;
        out.push_back(a.edge);
      }
    }
    std::sort(out.begin(), out.end(), [e](bstEdge* a, bstEdge* b) {
      const bool aAfter = compareEdges(a, e) > 0, bAfter = compareEdges(b, e) > 0;
      if (aAfter != bAfter) return aAfter;
      return compareEdges(a, b) < 0;
    });
    return out;
  }

  // Drops a segment that turned out equal to one already in the sweep line.
  void discard(bstEdge* e) {
    auto it = m_info.find(e);
    if (it != m_info.end() && m_schedule.removeValue(it->second.right)) delete it->second.right;
    forget(e);
    delete e;
  }

  // Splits e at x: e now ends at x, the rest becomes a new segment with
  // events of its own.  False when e, shortened, equals a segment already in
  // the sweep line and was dropped.
  bool split(bstEdge* e, const bstPoint& x) {
    RightEndPoint* right = m_info[e].right;
    m_schedule.removeValue(right);
    m_line.removeValue(e);
    auto* rest = new bstEdge(x, e->dest);
    e->dest = x;
    schedule(rest);
    if (!m_line.insert(e)) {
      delete right;
      forget(e);
      delete e;
      return false;
    }
    m_schedule.insert(right);
    return true;
  }

  // Keeps a segment already handed out findable until the sweep is past it
  // by the touching tolerance.
  void linger(bstEdge* e) {
    const double g = reach(*e);
    if (!(g > 0.0) || !std::isfinite(g)) {
      forget(e);
      return;
    }
    if (m_info[e].b0 < 0) activate(e);
    Info& info = m_info[e];
    if (info.serial == 0) info.serial = ++m_serial;
    info.retired = true;
    info.right = nullptr;
    m_lingering.push({std::max(e->org.x, e->dest.x) + g, info.serial, e});
  }

  // Splits a segment already handed out at x; both pieces stay handed out.
  void splitRetired(bstEdge* e, const bstPoint& x) {
    if (m_output.removeValue(e) != e) return;
    auto* rest = new bstEdge(x, e->dest);
    e->dest = x;
    if (!m_output.insert(e)) {
      forget(e);
      delete e;
    }
    if (m_output.insert(rest))
      linger(rest);
    else
      delete rest;
  }

  bool retired(bstEdge* e) const {
    auto it = m_info.find(e);
    return it != m_info.end() && it->second.retired;
  }

  void processLeft(bstEdge* s) {
    if (!m_line.insert(s)) {
      discard(s);
      return;
    }
    for (bstEdge* p : candidates(s)) {
      const Meeting m = meet(*s, *p);
      if (m.kind == Meeting::EndOfFirstInSecond) {
        // An end of s lies inside p: p alone is split, at that very end (or,
        // for an end off p by rounding on the wrong side of p's ends in the
        // sweep order, at p's own point there).
        const bstPoint x = inside(*p, *m.end) ? *m.end : p->pointAt(m.t);
        if (!inside(*p, x)) continue;
        if (retired(p))
          splitRetired(p, x);
        else
          split(p, x);
        continue;
      }
      if (m.kind == Meeting::EndOfSecondInFirst) {
        const bstPoint x = inside(*s, *m.end) ? *m.end : s->pointAt(m.t);
        if (inside(*s, x) && !split(s, x)) return;
        continue;
      }
      if (m.kind != Meeting::Crossing) continue;
      const bstPoint x = s->pointAt(m.t);  // one point for both pieces
      // Far coordinates can overflow the crossing point: a point the
      // schedule cannot order would corrupt it, so the pair stays unsplit;
      // so does a crossing that rounding put outside either segment.
      if (!std::isfinite(x.x) || !std::isfinite(x.y) || !inside(*s, x) || !inside(*p, x)) continue;
      if (retired(p))
        splitRetired(p, x);
      else
        split(p, x);
      if (!split(s, x)) return;
    }
    activate(s);
  }

  void processRight(bstEdge* e) {
    m_line.removeValue(e);
    auto it = m_info.find(e);
    if (!m_output.insert(e)) {
      forget(e);
      delete e;
    } else if (it != m_info.end() && it->second.b0 >= 0) {
      linger(e);
    } else {
      forget(e);
    }
  }
};

}  // namespace

void sweepSegments(RandomizedSearchTree<bstEdge*>& segments) {
  Sweep sweep(segments);
  sweep.run();
}
