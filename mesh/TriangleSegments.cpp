#include "mesh/TriangleSegments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "mesh/BstPredicates.h"

namespace {

constexpr double kUlp = 2.220446049250313e-16;  // the step of doubles at 1
// Each round of splitting at rounded crossings moves the pieces by at most
// half a step of doubles, and the points then within rounding of a piece
// split it: the few sets that need a second round settle in it or soon
// after.
constexpr int kRounds = 12;

struct Segment {
  int a, b;
};

// One axis of the grid: cells of equal width, never narrower than 1024
// steps of doubles at its largest coordinate, so that the rounding in
// finding a coordinate's cell stays far below a cell.
struct Axis {
  double lo = 0.0, width = 0.0, largest = 0.0;
  int cells = 1;
  void set(double from, double to, int wanted) {
    lo = from;
    largest = std::fmax(std::fabs(from), std::fabs(to));
    const double span = to - from;
    const double narrowest = 1024.0 * kUlp * largest;
    cells = 1;
    if (span > 0.0 && narrowest > 0.0) cells = int(std::fmin(double(wanted), std::floor(span / narrowest)));
    cells = std::max(cells, 1);
    width = span / cells;
  }
  // Never decreasing in v, so that a box's cells hold those of its points.
  int cell(double v) const {
    if (!(width > 0.0)) return 0;
    const double c = std::floor((v - lo) / width);
    return int(std::fmin(std::fmax(c, 0.0), double(cells - 1)));
  }
};

// Square cells over the points' box, about as many as asked for.  A segment
// is listed in every cell holding one of its points, whatever the rounding
// in finding them: two segments that meet share a cell, and a point on a
// segment lies in one of its cells.
class Grid {
 public:
  Grid(const std::vector<Point3d>& p, size_t wanted) {
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (const Point3d& q : p) {
      x0 = std::fmin(x0, q.x);
      y0 = std::fmin(y0, q.y);
      x1 = std::fmax(x1, q.x);
      y1 = std::fmax(y1, q.y);
    }
    const int side = std::max(1, int(std::sqrt(double(wanted))));
    m_x.set(x0, x1, side);
    m_y.set(y0, y1, side);
  }
  size_t size() const { return size_t(m_x.cells) * size_t(m_y.cells); }
  size_t cellOf(const Point3d& p) const { return index(m_x.cell(p.x), m_y.cell(p.y)); }

  // Calls f with each cell the segment a-b may pass, once.
  template <class F>
  void forEachCell(const Point3d& a, const Point3d& b, F&& f) const {
    const double xlo = std::fmin(a.x, b.x), xhi = std::fmax(a.x, b.x);
    const double ylo = std::fmin(a.y, b.y), yhi = std::fmax(a.y, b.y);
    // Margins above the rounding of the cell of a coordinate and of the
    // segment's y at an x.
    const double dx = 4.0 * kUlp * m_x.largest;
    const double dy = 16.0 * kUlp * (std::fabs(a.y) + std::fabs(b.y)) + 4.0 * kUlp * m_y.largest;
    const int c0 = m_x.cell(xlo - dx), c1 = m_x.cell(xhi + dx);
    if (c0 == c1 || a.x == b.x) {
      const int r0 = m_y.cell(ylo - dy), r1 = m_y.cell(yhi + dy);
      for (int c = c0; c <= c1; ++c)
        for (int r = r0; r <= r1; ++r) f(index(c, r));
      return;
    }
    // The segment's y over each column's x range, widened by a quarter of
    // a column on either side, clamped to its ends.
    const auto yAt = [&](double x) {
      const double t = std::fmin(std::fmax((x - a.x) / (b.x - a.x), 0.0), 1.0);
      return a.y + t * (b.y - a.y);
    };
    for (int c = c0; c <= c1; ++c) {
      const double left = std::fmax(xlo, m_x.lo + (c - 0.25) * m_x.width);
      const double right = std::fmin(xhi, m_x.lo + (c + 1.25) * m_x.width);
      double lo = ylo, hi = yhi;
      if (left <= right) {
        const double ya = yAt(left), yb = yAt(right);
        lo = std::fmax(ylo, std::fmin(ya, yb));
        hi = std::fmin(yhi, std::fmax(ya, yb));
      }
      const int r0 = m_y.cell(lo - dy), r1 = m_y.cell(hi + dy);
      for (int r = r0; r <= r1; ++r) f(index(c, r));
    }
  }

 private:
  size_t index(int c, int r) const { return size_t(r) * size_t(m_x.cells) + size_t(c); }
  Axis m_x, m_y;
};

// Items by cell: those of cell k are items[start[k]] to items[start[k + 1]].
struct Buckets {
  std::vector<int> start, items;
};

Buckets pointBuckets(const Grid& grid, const std::vector<Point3d>& p) {
  Buckets b;
  b.start.assign(grid.size() + 1, 0);
  std::vector<size_t> cell(p.size());
  for (size_t i = 0; i < p.size(); ++i) ++b.start[(cell[i] = grid.cellOf(p[i])) + 1];
  for (size_t k = 1; k < b.start.size(); ++k) b.start[k] += b.start[k - 1];
  b.items.resize(p.size());
  std::vector<int> fill(b.start.begin(), b.start.end() - 1);
  for (size_t i = 0; i < p.size(); ++i) b.items[size_t(fill[cell[i]]++)] = int(i);
  return b;
}

Buckets segmentBuckets(const Grid& grid, const std::vector<Point3d>& p, const std::vector<Segment>& s) {
  Buckets b;
  b.start.assign(grid.size() + 1, 0);
  for (const Segment& g : s) grid.forEachCell(p[size_t(g.a)], p[size_t(g.b)], [&](size_t k) { ++b.start[k + 1]; });
  for (size_t k = 1; k < b.start.size(); ++k) b.start[k] += b.start[k - 1];
  b.items.resize(size_t(b.start.back()));
  std::vector<int> fill(b.start.begin(), b.start.end() - 1);
  for (size_t j = 0; j < s.size(); ++j)
    grid.forEachCell(p[size_t(s[j].a)], p[size_t(s[j].b)], [&](size_t k) { b.items[size_t(fill[k]++)] = int(j); });
  return b;
}

// Orders points on or beside the segment from a to b in its direction: by
// the coordinate that changes more along it, then by the other.  Both
// change monotonically along a segment, and rounding keeps that order.
struct Along {
  double first, second;
  bool operator<(const Along& o) const { return first < o.first || (first == o.first && second < o.second); }
};

Along along(const Point3d& a, const Point3d& b, const Point3d& p) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double sx = dx < 0.0 ? -1.0 : 1.0, sy = dy < 0.0 ? -1.0 : 1.0;
  return std::fabs(dx) >= std::fabs(dy) ? Along{sx * p.x, sy * p.y} : Along{sy * p.y, sx * p.x};
}

// Replaces s by its pieces through the points cut (each on it or beside it
// by rounding), in order along it; pieces of zero length are left out.
void appendPieces(const Segment& s, std::vector<std::pair<Along, int>>& cut, std::vector<Segment>& out) {
  std::sort(cut.begin(), cut.end(), [](const auto& u, const auto& v) { return u.first < v.first; });
  int from = s.a;
  for (const auto& [key, v] : cut) {
    if (v == from || v == s.b) continue;
    out.push_back({from, v});
    from = v;
  }
  if (from != s.b) out.push_back({from, s.b});
}

// Whether v lies within rounding of the segment a-b: strictly between its
// ends along it, and off its line by at most two units in the last place
// of the largest coordinate of the three (on it included).  Rounded
// crossings lie that near the segments they split.
bool nearInside(const Point3d& a, const Point3d& b, const Point3d& v) {
  const Along from = along(a, b, a), to = along(a, b, b), at = along(a, b, v);
  if (!(from < at && at < to)) return false;
  const double largest = std::fmax(std::fmax(std::fmax(std::fabs(a.x), std::fabs(a.y)), std::fmax(std::fabs(b.x), std::fabs(b.y))),
                                   std::fmax(std::fabs(v.x), std::fabs(v.y)));
  const double reach = std::ldexp(1.0, std::ilogb(largest) - 51);
  if (v.x < std::fmin(a.x, b.x) - reach || v.x > std::fmax(a.x, b.x) + reach || v.y < std::fmin(a.y, b.y) - reach ||
      v.y > std::fmax(a.y, b.y) + reach)
    return false;
  if (bst::orient2d(a, b, v) == 0) return true;
  const double ux = b.x - a.x, uy = b.y - a.y;
  return std::fabs(ux * (v.y - a.y) - uy * (v.x - a.x)) <= reach * std::hypot(ux, uy);
}

// Splits every segment at the points lying within rounding of it (exactly
// on it included).
void splitAtPointsNear(const std::vector<Point3d>& p, const Grid& grid, std::vector<Segment>& segs) {
  const Buckets points = pointBuckets(grid, p);
  std::vector<Segment> out;
  out.reserve(segs.size());
  std::vector<std::pair<Along, int>> near;
  for (const Segment& s : segs) {
    const Point3d& pa = p[size_t(s.a)];
    const Point3d& pb = p[size_t(s.b)];
    near.clear();
    grid.forEachCell(pa, pb, [&](size_t k) {
      for (int at = points.start[k]; at < points.start[k + 1]; ++at) {
        const int v = points.items[size_t(at)];
        if (v != s.a && v != s.b && nearInside(pa, pb, p[size_t(v)])) near.push_back({along(pa, pb, p[size_t(v)]), v});
      }
    });
    if (near.empty())
      out.push_back(s);
    else
      appendPieces(s, near, out);
  }
  segs.swap(out);
}

bool sameEnds(const Segment& s, const Segment& t) {
  return (s.a == t.a && s.b == t.b) || (s.a == t.b && s.b == t.a);
}

// Whether s and t cross at one point inside both (their ends strictly on
// either side of the other's line).
bool crossInside(const std::vector<Point3d>& p, const Segment& s, const Segment& t) {
  if (s.a == t.a || s.a == t.b || s.b == t.a || s.b == t.b) return false;
  const Point3d &a = p[size_t(s.a)], &b = p[size_t(s.b)], &c = p[size_t(t.a)], &d = p[size_t(t.b)];
  if (std::fmax(a.x, b.x) < std::fmin(c.x, d.x) || std::fmax(c.x, d.x) < std::fmin(a.x, b.x) ||
      std::fmax(a.y, b.y) < std::fmin(c.y, d.y) || std::fmax(c.y, d.y) < std::fmin(a.y, b.y))
    return false;
  const int o1 = bst::orient2d(a, b, c), o2 = bst::orient2d(a, b, d);
  if (o1 == 0 || o2 == 0 || o1 == o2) return false;
  const int o3 = bst::orient2d(c, d, a), o4 = bst::orient2d(c, d, b);
  return o3 != 0 && o4 != 0 && o3 != o4;
}

// The pairs of segments (earlier, later) that cross inside both, in order;
// a segment with the ends of an earlier one is dropped.
std::vector<std::pair<int, int>> crossingsDroppingRepeats(const std::vector<Point3d>& p, const Grid& grid,
                                                          std::vector<Segment>& segs) {
  const Buckets cells = segmentBuckets(grid, p, segs);
  std::vector<char> repeat(segs.size(), 0);
  std::vector<std::pair<int, int>> crossing;
  for (size_t k = 0; k + 1 < cells.start.size(); ++k) {
    for (int u = cells.start[k]; u < cells.start[k + 1]; ++u) {
      const int i = cells.items[size_t(u)];
      for (int v = u + 1; v < cells.start[k + 1]; ++v) {
        const int j = cells.items[size_t(v)];  // listed after i, so later
        if (sameEnds(segs[size_t(i)], segs[size_t(j)]))
          repeat[size_t(j)] = 1;
        else if (crossInside(p, segs[size_t(i)], segs[size_t(j)]))
          crossing.push_back({i, j});
      }
    }
  }
  std::sort(crossing.begin(), crossing.end());
  crossing.erase(std::unique(crossing.begin(), crossing.end()), crossing.end());
  // A repeat crosses what its first does: its crossings go.
  std::vector<int> place(segs.size(), -1);
  size_t kept = 0;
  for (size_t j = 0; j < segs.size(); ++j) {
    if (repeat[j]) continue;
    place[j] = int(kept);
    segs[kept++] = segs[j];
  }
  segs.resize(kept);
  std::vector<std::pair<int, int>> out;
  for (const auto& [i, j] : crossing)
    if (place[size_t(i)] >= 0 && place[size_t(j)] >= 0) out.push_back({place[size_t(i)], place[size_t(j)]});
  return out;
}

// The points by their x and y, to find a crossing that rounds onto one.
class PointIndex {
 public:
  void fill(const std::vector<Point3d>& p) {
    if (m_filled) return;
    m_filled = true;
    m_map.reserve(p.size() * 2);
    for (size_t i = 0; i < p.size(); ++i) m_map.emplace(key(p[i]), int(i));
  }
  // The index of the point at q's x and y, added with q's height when new.
  int findOrAdd(std::vector<Point3d>& p, const Point3d& q) {
    const auto [at, added] = m_map.emplace(key(q), int(p.size()));
    if (added) p.push_back(q);
    return at->second;
  }

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  struct Hash {
    size_t operator()(const Key& k) const { return size_t(k.first * 0x9E3779B97F4A7C15ull ^ (k.second + (k.first >> 29))); }
  };
  static Key key(const Point3d& q) {
    const double x = q.x == 0.0 ? 0.0 : q.x, y = q.y == 0.0 ? 0.0 : q.y;  // -0 is 0
    Key k;
    std::memcpy(&k.first, &x, sizeof x);
    std::memcpy(&k.second, &y, sizeof y);
    return k;
  }
  bool m_filled = false;
  std::unordered_map<Key, int, Hash> m_map;
};

// The crossing of two segments as a point of doubles that comes back
// exactly from the placed coordinates (times 2^-power).
Point3d crossingOf(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d, int power) {
  Point3d x = bst::crossingPoint(a, b, c, d);
  if (power != 0) {
    x.x = std::ldexp(std::ldexp(x.x, -power), power);
    x.y = std::ldexp(std::ldexp(x.y, -power), power);
  }
  return x;
}

// The height at x between the points p and q, on the line through them.
double heightBetween(const Point3d& p, const Point3d& q, const Point3d& x) {
  const double ux = q.x - p.x, uy = q.y - p.y;
  const double length = ux * ux + uy * uy;
  double t = length > 0.0 ? ((x.x - p.x) * ux + (x.y - p.y) * uy) / length : 0.0;
  t = std::fmin(std::fmax(t, 0.0), 1.0);
  return p.z + t * (q.z - p.z);
}

// Splits the crossing pairs at their crossings, in the order Triangle
// would add them (segment by segment, each along it from its start), and
// with the heights it would give them: on the line through the two points
// that bound the crossing on the earlier segment at that time (its ends,
// or crossings added before).
void splitAtCrossings(std::vector<Point3d>& p, std::vector<Segment>& segs,
                      const std::vector<std::pair<int, int>>& crossing, int power, PointIndex& index) {
  struct Cut {
    int later;
    Along key;
    int earlier;
    Point3d at;
  };
  std::vector<Cut> cuts;
  cuts.reserve(crossing.size());
  for (const auto& [i, j] : crossing) {
    const Segment &s = segs[size_t(i)], &t = segs[size_t(j)];
    const Point3d x = crossingOf(p[size_t(s.a)], p[size_t(s.b)], p[size_t(t.a)], p[size_t(t.b)], power);
    cuts.push_back({j, along(p[size_t(t.a)], p[size_t(t.b)], x), i, x});
  }
  std::sort(cuts.begin(), cuts.end(), [](const Cut& u, const Cut& v) {
    if (u.later != v.later) return u.later < v.later;
    if (u.key < v.key || v.key < u.key) return u.key < v.key;
    return u.earlier < v.earlier;
  });
  const int count = int(cuts.size());
  // The cuts on each segment, in order along it: (segment, key, cut).
  struct OnSegment {
    int segment;
    Along key;
    int cut;
  };
  std::vector<OnSegment> on;
  on.reserve(2 * size_t(count));
  for (int g = 0; g < count; ++g) {
    for (const int j : {cuts[size_t(g)].earlier, cuts[size_t(g)].later}) {
      const Segment& s = segs[size_t(j)];
      on.push_back({j, along(p[size_t(s.a)], p[size_t(s.b)], cuts[size_t(g)].at), g});
    }
  }
  std::sort(on.begin(), on.end(), [](const OnSegment& u, const OnSegment& v) {
    if (u.segment != v.segment) return u.segment < v.segment;
    if (u.key < v.key || v.key < u.key) return u.key < v.key;
    return u.cut < v.cut;
  });
  // For each cut, the cuts bounding it on its earlier segment when it is
  // added: the nearest ones along it that come before it (-1: the end).
  std::vector<int> before(size_t(count), -1), after(size_t(count), -1);
  std::vector<int> stack;
  for (size_t from = 0; from < on.size();) {
    size_t to = from;
    while (to < on.size() && on[to].segment == on[from].segment) ++to;
    for (int pass = 0; pass < 2; ++pass) {
      stack.clear();
      for (size_t k = 0; k < to - from; ++k) {
        const OnSegment& e = on[pass == 0 ? from + k : to - 1 - k];
        while (!stack.empty() && stack.back() > e.cut) stack.pop_back();
        if (cuts[size_t(e.cut)].earlier == e.segment) (pass == 0 ? before : after)[size_t(e.cut)] = stack.empty() ? -1 : stack.back();
        stack.push_back(e.cut);
      }
    }
    from = to;
  }
  index.fill(p);
  std::vector<int> point(size_t(count), -1);
  for (int g = 0; g < count; ++g) {
    Cut& c = cuts[size_t(g)];
    const Segment& s = segs[size_t(c.earlier)];
    const int lo = before[size_t(g)] < 0 ? s.a : point[size_t(before[size_t(g)])];
    const int hi = after[size_t(g)] < 0 ? s.b : point[size_t(after[size_t(g)])];
    c.at.z = heightBetween(p[size_t(lo)], p[size_t(hi)], c.at);
    point[size_t(g)] = index.findOrAdd(p, c.at);
  }
  std::vector<Segment> out;
  out.reserve(segs.size() + on.size());
  size_t k = 0;
  for (int j = 0; j < int(segs.size()); ++j) {
    int from = segs[size_t(j)].a;
    for (; k < on.size() && on[k].segment == j; ++k) {
      const int v = point[size_t(on[k].cut)];
      if (v == from || v == segs[size_t(j)].b) continue;
      out.push_back({from, v});
      from = v;
    }
    if (from != segs[size_t(j)].b) out.push_back({from, segs[size_t(j)].b});
  }
  segs.swap(out);
}

}  // namespace

bool splitTriangleSegments(std::vector<Point3d>& points, std::vector<int>& segments, int power) {
  const int n = int(points.size());
  std::vector<Segment> segs;
  segs.reserve(segments.size() / 2);
  for (size_t k = 0; k + 1 < segments.size(); k += 2) {
    const int a = segments[k], b = segments[k + 1];
    if (a != b && a >= 0 && b >= 0 && a < n && b < n) segs.push_back({a, b});
  }
  bool clean = segs.empty();
  if (!clean) {
    // Added points lie inside the box of the segments' ends: one grid
    // serves every round.
    const Grid grid(points, std::max(points.size(), segs.size()));
    PointIndex index;
    size_t allowed = 0;
    for (int round = 0; round < kRounds; ++round) {
      splitAtPointsNear(points, grid, segs);
      const std::vector<std::pair<int, int>> crossing = crossingsDroppingRepeats(points, grid, segs);
      clean = crossing.empty();
      if (clean) break;
      // Later rounds only settle what the first left within rounding; a
      // set whose pieces keep crossing anew is given up.
      if (round == 0) allowed = 4 * crossing.size() + 64;
      splitAtCrossings(points, segs, crossing, power, index);
      if (points.size() - size_t(n) > allowed) break;
    }
  }
  segments.clear();
  segments.reserve(2 * segs.size());
  for (const Segment& s : segs) {
    segments.push_back(s.a);
    segments.push_back(s.b);
  }
  return clean;
}
