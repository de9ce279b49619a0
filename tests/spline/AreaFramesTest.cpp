// Outlines held in different frames, as the host holds each shape in its
// own: outlines whose knots were snapped to each other's meet exactly in
// the world, and must meet exactly in the frame an operation works in, so
// that one figure gets one answer in one frame or two, at any offset.
//
// Each figure is drawn in one plane L, where shared knots and handles are
// the same doubles; a keeps L's coordinates in a frame of its own, and b
// holds the same world points in another frame (or in a's, or in world
// coordinates), each rounded as the host would store it.  GEOS's overlay
// of the figure flattened in L is the reference: a's coordinates are L's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "spline/AreaOverlay.h"
#include "spline/Intersection.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/spline/OgrReference.h"

namespace {

using Knots = std::vector<Knot>;

constexpr double kPi = 3.141592653589793;

double uniform(std::mt19937_64& rng, double lo, double hi) { return lo + (hi - lo) * double(rng() >> 11) * 0x1.0p-53; }

// How b holds the figure's points.
enum Holding {
  kOneFrame,   // in a's frame, L's coordinates as they are
  kWorld,      // in world coordinates
  kMovedBack,  // a's frame moved by d in its own axes, the knots by -d
  kOwnFrame,   // a frame of its own elsewhere (turned too), the points taken into it
};

const char* holdingName(Holding h) {
  switch (h) {
    case kOneFrame: return "one frame";
    case kWorld: return "b in world coordinates";
    case kMovedBack: return "b's frame moved by d, its knots by -d";
    default: return "b in a frame of its own";
  }
}

struct Placement {
  std::string name;
  Point3d centre;  // where the figure lies in L
  Transform frameA;
};

Transform frameAt(const Point3d& offset, double turn = 0.0) {
  Transform t;
  if (turn != 0.0) t.rotateZ(turn, false);
  t.Row3 = offset;
  return t;
}

Transform scaled(Transform t, double s) {
  t.scale(s, s, s, true);
  return t;
}

std::vector<Placement> placements() {
  return {
      {"origin", Point3d(), Transform()},
      {"frame at (512345.678, 5234567.891)", Point3d(), frameAt(Point3d(512345.678, 5234567.891, 0))},
      {"frame at (-3.7e6, 2.9e5)", Point3d(), frameAt(Point3d(-3.7e6, 2.9e5, 0))},
      {"frame at (-8238310.24, 4970071.58)", Point3d(3.25, -7.5, 0), frameAt(Point3d(-8238310.24, 4970071.58, 0))},
      {"turned frame at (689012.345, 5012345.678)", Point3d(), frameAt(Point3d(689012.345, 5012345.678, 0), 0.7)},
      {"a in world coordinates at (512345.678, 5234567.891)", Point3d(512345.678, 5234567.891, 0), Transform()},
      {"turned frame in feet at (3.1e5, -4.4e6)", Point3d(), scaled(frameAt(Point3d(3.1e5 + 0.125, -4.4e6 - 0.37, 0), -2.1), 0.3048)},
  };
}

// b's frame and its knots holding the world points of a's knots (a's frame
// f, a's knots k).
Transform frameOfB(Holding h, const Transform& f, std::mt19937_64& rng) {
  switch (h) {
    case kOneFrame: return f;
    case kWorld: return Transform();
    case kMovedBack: {
      // From a metre to the far side of the earth.
      const double far = std::pow(10.0, uniform(rng, 0.0, 7.0));
      Transform t = f;
      t.translate(Point3d(uniform(rng, -far, far), uniform(rng, -far, far), 0), true);
      return t;
    }
    default: {
      const double far = std::pow(10.0, uniform(rng, 0.0, 7.0));
      Transform t;
      t.rotateZ(uniform(rng, -3, 3), false);
      t.Row3 = f.Row3 + Point3d(uniform(rng, -far, far), uniform(rng, -far, far), 0);
      return t;
    }
  }
}

void placeA(Spline& a, const Knots& knots, const Transform& f) {
  for (const Knot& k : knots) a.insertKnot(new Knot(k), -1);
  a.closed = true;
  a.assignTransform(f);
  a.updateLength();
}

// b takes the world points of knots drawn in a's frame f into its frame g:
// the frame moved by d with the knots moved by -d where g is f moved
// (Holding kMovedBack), else through g's inverse.
void placeB(Spline& b, const Knots& knots, const Transform& f, const Transform& g, Holding h) {
  bool ok = false;
  const Transform toG = f * g.inverse(&ok);
  const Point3d d = g.Row3 - f.Row3;
  const Transform back = f.inverse();
  const Point3d local = back.map(f.Row3 + d) - back.map(f.Row3);  // d in f's axes
  for (Knot k : knots) {
    if (h == kMovedBack) {
      k.translate(-local);
    } else if (h != kOneFrame) {
      k.transform(toG);
    }
    b.insertKnot(new Knot(k), -1);
  }
  b.closed = true;
  b.assignTransform(g);
  b.updateLength();
}

// The outline flattened in its own coordinates, each segment sampled the
// same way whichever way round it runs, so that stretches two outlines
// share give GEOS the same points.
ogrref::Geometry flatL(const Spline& s, int pieces = 64) {
  std::vector<Point3d> points;
  const int n = s.count();
  auto before = [](const Point3d& p, const Point3d& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); };
  for (int i = 0; i < s.segmentCount(); ++i) {
    BezierSegment g = s.segment(i, (i + 1) % n, true);
    const bool turn = before(g.P3, g.P0);
    if (turn) g = BezierSegment(g.P3, g.P2, g.P1, g.P0);
    std::vector<Point3d> run;
    for (int q = 0; q <= pieces; ++q) run.push_back(ogrref::cubicAt(g, double(q) / pieces));
    run.front() = g.P0;
    run.back() = g.P3;
    if (turn) std::reverse(run.begin(), run.end());
    points.insert(points.end(), run.begin() + (points.empty() ? 0 : 1), run.end());
  }
  auto* ring = new OGRLinearRing();
  ring->setNumPoints(int(points.size()), FALSE);
  for (size_t i = 0; i < points.size(); ++i) ring->setPoint(int(i), points[i].x, points[i].y);
  ring->closeRings();
  auto* polygon = new OGRPolygon();
  polygon->addRingDirectly(ring);
  return ogrref::Geometry(polygon);
}

// GEOS's one outline without holes, or null; pieces and holes of less
// area than negligible (slivers between the flattenings of one curve cut
// into pieces in two ways) are none.
const OGRPolygon* oneOutline(const OGRGeometry* g, double negligible) {
  if (!g || g->IsEmpty()) return nullptr;
  std::vector<const OGRGeometry*> pieces{g};
  if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(g)) {
    pieces.clear();
    for (int i = 0; i < c->getNumGeometries(); ++i) pieces.push_back(c->getGeometryRef(i));
  }
  const OGRPolygon* area = nullptr;
  for (const OGRGeometry* piece : pieces) {
    if (wkbFlatten(piece->getGeometryType()) != wkbPolygon || piece->toPolygon()->get_Area() < negligible) continue;
    if (area) return nullptr;
    area = piece->toPolygon();
  }
  if (!area) return nullptr;
  for (int i = 0; i < area->getNumInteriorRings(); ++i)
    if (area->getInteriorRing(i)->get_Area() >= negligible) return nullptr;
  return area;
}

struct Snapshot {
  explicit Snapshot(const Spline& s) : objects(s.knots.begin(), s.knots.end()), frame(s.transform()) {
    for (const Knot* k : s.knots) places.push_back({k->point, k->inVec, k->outVec});
  }
  bool operator==(const Snapshot& o) const {
    if (objects != o.objects || places.size() != o.places.size()) return false;
    for (int r = 0; r < 4; ++r)
      if (std::memcmp(&frame[r], &o.frame[r], sizeof(Point3d)) != 0) return false;
    for (size_t i = 0; i < places.size(); ++i)
      for (int j = 0; j < 3; ++j)
        if (std::memcmp(&places[i][j], &o.places[i][j], sizeof(Point3d)) != 0) return false;
    return true;
  }
  std::vector<const Knot*> objects;
  std::vector<std::vector<Point3d>> places;
  Transform frame;
};

// One operation: returns whether it succeeded (with its result checked
// against GEOS) or was refused (checked to leave both as they were).
bool runAgainstGeos(const Knots& ka, const Knots& kb, const Placement& p, Holding h, bool unite,
                    std::mt19937_64& rng, int pieces = 64) {
  Knots la = ka, lb = kb;
  for (Knot& k : la) k.translate(p.centre);
  for (Knot& k : lb) k.translate(p.centre);
  Spline a, b, ra, rb;
  placeA(a, la, p.frameA);
  placeB(b, lb, p.frameA, frameOfB(h, p.frameA, rng), h);
  placeA(ra, la, Transform());
  placeA(rb, lb, Transform());
  ogrref::Geometry ga = flatL(ra, pieces), gb = flatL(rb, pieces);
  ogrref::Geometry ref(unite ? ga->Union(gb.get()) : ga->Intersection(gb.get()));
  const double size = ogrref::area(ga.get()) + ogrref::area(gb.get());
  const OGRPolygon* outline = oneOutline(ref.get(), 1e-5 * size);
  const Snapshot beforeA(a), beforeB(b);
  const bool ok = unite ? a.uniteArea(b, 0.001) : a.intersectArea(b, 0.001);
  if (!outline) {
    EXPECT_FALSE(ok) << "GEOS gives " << ref->getGeometryName() << " of area " << ogrref::area(ref.get())
                     << "; the result has " << a.count() << " knots";
    EXPECT_TRUE(Snapshot(a) == beforeA);
    EXPECT_TRUE(Snapshot(b) == beforeB);
  } else {
    EXPECT_TRUE(ok) << "GEOS gives one outline of area " << outline->get_Area();
    if (ok) {
      ogrref::Geometry got = flatL(a, pieces);
      // Flattenings of pieces cut at the crossings differ from the
      // reference's by some millionths of the areas.
      EXPECT_NEAR(ogrref::area(got.get()), outline->get_Area(), 1e-5 * size);
      ogrref::Geometry apart(got->SymDifference(outline));
      EXPECT_LT(ogrref::area(apart.get()), 1e-5 * size);
    }
  }
  return ok;
}

// A circle of n smooth knots round c.
Knots circle(const Point3d& c, double r, int n, double start) {
  Spline s;
  ogrref::makeCircle(s, c, r, n, start);
  Knots out;
  for (const Knot* k : s.knots) out.push_back(*k);
  return out;
}

// The outline that runs back along the circle's arc from knot i + m to
// knot i and out to the corner q (and back to knot i + m).
Knots alongArc(const Knots& circleKnots, int i, int m, const Point3d& q) {
  const int n = int(circleKnots.size());
  Knots out;
  for (int k = 0; k <= m; ++k) {
    Knot c = circleKnots[(i + m - k) % n];
    c.swapVectors();
    if (k == 0) c.inVec = c.point;
    if (k == m) c.outVec = c.point;
    c.type = KnotType::BezierCorner;
    out.push_back(c);
  }
  out.emplace_back(q, q, q, KnotType::Corner);
  return out;
}

// The outline with each of its first m segments cut in two at a random
// point (by de Casteljau, in L): it runs along the circle's arc with knots
// of its own, its pieces within rounding of the arc.
Knots cutArc(const Knots& k, int m, std::mt19937_64& rng) {
  Knots w = k, cuts;
  for (int j = 0; j < m; ++j) {
    const double t = uniform(rng, 0.2, 0.8);
    const Point3d p0 = w[j].point, p1 = w[j].outVec, p2 = w[j + 1].inVec, p3 = w[j + 1].point;
    const Point3d a = p0 + (p1 - p0) * t, b = p1 + (p2 - p1) * t, c = p2 + (p3 - p2) * t;
    const Point3d d = a + (b - a) * t, e = b + (c - b) * t, x = d + (e - d) * t;
    w[j].outVec = a;
    w[j + 1].inVec = c;
    cuts.emplace_back(x, d, e, KnotType::BezierCorner);
  }
  Knots out;
  for (int j = 0; j < int(w.size()); ++j) {
    out.push_back(w[j]);
    if (j < m) out.push_back(cuts[size_t(j)]);
  }
  return out;
}

// The reported figure: a circle of four smooth knots, and an outline that
// runs back along its arc from (-20, 0) to (0, 20) and out to (-30, 30).
// They share the arc and no area: the common area is refused, the union
// is both.
TEST(AreaFrames, OutlineRunningBackAlongAnArcOfACircle) {
  const Knots c = circle(Point3d(), 20.0, 4, 0.0);
  const Knots b = alongArc(c, 1, 1, Point3d(-30, 30, 0));
  std::mt19937_64 rng(70);
  for (const Placement& p : placements()) {
    for (Holding h : {kOneFrame, kWorld, kMovedBack, kOwnFrame}) {
      for (bool unite : {false, true}) {
        SCOPED_TRACE(testing::Message() << p.name << ", " << holdingName(h) << (unite ? ", union" : ", common area"));
        EXPECT_EQ(runAgainstGeos(c, b, p, h, unite, rng), unite);
      }
    }
  }
}

// Random circles and outlines that run back along one or more of their
// arcs, outside them (no common area) or inside (the common area is the
// inner outline), some with the arc cut into pieces of their own.
TEST(AreaFrames, CirclesAndOutlinesAlongTheirArcsMatchGeos) {
  std::mt19937_64 rng(7070);
  for (const Placement& p : placements()) {
    for (Holding h : {kOneFrame, kWorld, kMovedBack, kOwnFrame}) {
      for (int trial = 0; trial < 12; ++trial) {
        const int n = 4 + int(rng() % 8);
        const double r = uniform(rng, 5, 60);
        const Point3d centre(uniform(rng, -30, 30), uniform(rng, -30, 30), 0);
        const Knots c = circle(centre, r, n, uniform(rng, 0, 6.3));
        const int i = int(rng() % n);
        const bool outside = rng() % 2;
        // Outside: far enough out that the lines to the arc's ends stay
        // clear of the circle.
        const int m = outside ? 1 + int(rng() % ((n - 1) / 2)) : 1 + int(rng() % (n - 1));
        const Point3d mid = (c[i].point + c[(i + m) % n].point) / 2.0 - centre;
        const double angle = std::atan2(mid.y, mid.x);
        const Point3d q = outside ? centre + Point3d(std::cos(angle), std::sin(angle), 0) *
                                                 (r * uniform(rng, 1.05, 2.0) / std::cos(kPi * m / n))
                                  : centre + Point3d(uniform(rng, -0.3, 0.3), uniform(rng, -0.3, 0.3), 0) * r;
        const bool cut = rng() % 3 == 0;
        const Knots b = cut ? cutArc(alongArc(c, i, m, q), m, rng) : alongArc(c, i, m, q);
        for (bool unite : {false, true}) {
          SCOPED_TRACE(testing::Message() << p.name << ", " << holdingName(h) << (unite ? ", union" : ", common area")
                                          << ", trial " << trial << (cut ? ", arc cut" : ""));
          // The flattenings of a curve and of its pieces differ by the
          // pieces' sag.
          runAgainstGeos(c, b, p, h, unite, rng, cut ? 256 : 64);
        }
      }
    }
  }
}

// A simple outline of corner knots with free handles round the origin.
Knots randomOutline(std::mt19937_64& rng) {
  for (;;) {
    const int n = 5 + int(rng() % 8);
    Knots out;
    std::vector<Point3d> points;
    for (int i = 0; i < n; ++i) {
      const double angle = 2.0 * kPi * (i + uniform(rng, -0.3, 0.3)) / n;
      points.push_back(Point3d(std::cos(angle), std::sin(angle), 0.0) * uniform(rng, 20.0, 50.0));
    }
    for (int i = 0; i < n; ++i) {
      const Point3d& p = points[size_t(i)];
      const Point3d back = points[size_t((i + n - 1) % n)] - p, ahead = points[size_t((i + 1) % n)] - p;
      out.emplace_back(p, p + back * uniform(rng, 0.1, 0.35), p + ahead * uniform(rng, 0.1, 0.35),
                       KnotType::BezierCorner);
    }
    Spline s;
    placeA(s, out, Transform());
    if (flatL(s)->IsValid()) return out;
  }
}

// One outline in two frames: its common area and union with itself are
// itself, however the frames lie.
TEST(AreaFrames, IdenticalOutlinesGiveThemselves) {
  std::mt19937_64 rng(7071);
  for (const Placement& p : placements()) {
    for (Holding h : {kOneFrame, kWorld, kMovedBack, kOwnFrame}) {
      for (int trial = 0; trial < 6; ++trial) {
        Knots k;
        const char* kind = trial % 3 == 0 ? "circle" : trial % 3 == 1 ? "waves" : "corner outline";
        if (trial % 3 == 0) {
          k = circle(Point3d(uniform(rng, -30, 30), uniform(rng, -30, 30), 0), uniform(rng, 5, 60), 3 + int(rng() % 12),
                     uniform(rng, 0, 6.3));
        } else if (trial % 3 == 1) {
          Spline s;
          ogrref::makeRing(s, 6 + int(rng() % 30), uniform(rng, 50, 200), uniform(rng, 5, 30), 2 + int(rng() % 6),
                           uniform(rng, 0, 6.3), Point3d(uniform(rng, -30, 30), uniform(rng, -30, 30), 0));
          for (const Knot* q : s.knots) k.push_back(*q);
        } else {
          k = randomOutline(rng);
        }
        for (bool unite : {false, true}) {
          SCOPED_TRACE(testing::Message() << p.name << ", " << holdingName(h) << (unite ? ", union" : ", common area")
                                          << ", " << kind << " " << trial);
          EXPECT_TRUE(runAgainstGeos(k, k, p, h, unite, rng, 32));
        }
      }
    }
  }
}

// An outline that runs back along one segment of a circle, its handles
// moved in towards the centre by a dip: the common area is the sliver
// between the two curves.  Slivers within the rounding of the coordinates,
// or of no more area than a square of the tolerance's side, are no area:
// refused.  Wider ones are an area.
TEST(AreaFrames, SliversOfNoAreaAreRefused) {
  std::mt19937_64 rng(7072);
  for (const Point3d& offset : {Point3d(), Point3d(512345.678, 5234567.891, 0), Point3d(-3.7e6, 2.9e5, 0)}) {
    for (int trial = 0; trial < 20; ++trial) {
      const int n = 4 + int(rng() % 6);
      const double r = uniform(rng, 5, 60);
      const Knots c = circle(offset, r, n, uniform(rng, 0, 6.3));
      const int i = int(rng() % n);
      const Point3d mid = (c[i].point + c[(i + 1) % n].point) / 2.0 - offset;
      const double angle = std::atan2(mid.y, mid.x), reach = uniform(rng, 1.05, 2.0) / std::cos(kPi / n);
      const Knots kb = alongArc(c, i, 1, offset + Point3d(std::cos(angle), std::sin(angle), 0) * (r * reach));
      Spline a0, b0;
      placeA(a0, c, Transform());
      placeA(b0, kb, Transform());
      const double threshold = wq_curve::areaThreshold(a0, b0);
      struct Dip {
        double depth, tolerance;
        bool area;
      };
      // Within the rounding (no tolerance), within the tolerance's square,
      // and clear of both.
      for (const Dip& d : {Dip{threshold, 0.0, false}, Dip{1e-10 * r, 0.001, false}, Dip{1e-3 * r, 0.001, true}}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset.x << ", trial " << trial << ", dip " << d.depth);
        Spline a, b, out;
        placeA(a, c, Transform());
        Knots dipped = kb;
        for (Point3d* q : {&dipped[0].outVec, &dipped[1].inVec}) *q = *q - (*q - offset).normalized() * d.depth;
        placeA(b, dipped, Transform());
        const wq_curve::AreaOutcome got = wq_curve::combineOutlines(a, b, {}, false, out, 0.0, d.tolerance);
        if (!d.area) {
          EXPECT_EQ(got, wq_curve::AreaOutcome::Refused) << "the result has " << out.count() << " knots";
          continue;
        }
        ASSERT_EQ(got, wq_curve::AreaOutcome::Outline);
        ogrref::Geometry common(flatL(a)->Intersection(flatL(b).get()));
        EXPECT_NEAR(ogrref::area(flatL(out).get()), ogrref::area(common.get()), 1e-3 * ogrref::area(common.get()));
      }
    }
  }
}

// The crossing search reads the other spline through the same map: the
// crossings of outlines that share arcs, and of curves that cross them,
// are the same in one frame or two (places within the rounding of the
// frames, and shared knots exactly), and the knots they put in leave the
// other spline's own knots as they were.
TEST(AreaFrames, CrossingsAreTheSameInOneFrameOrTwo) {
  std::mt19937_64 rng(7073);
  for (const Placement& p : placements()) {
    for (Holding h : {kWorld, kMovedBack, kOwnFrame}) {
      for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(testing::Message() << p.name << ", " << holdingName(h) << ", trial " << trial);
        const int n = 4 + int(rng() % 8);
        const double r = uniform(rng, 5, 60);
        Knots c = circle(p.centre, r, n, uniform(rng, 0, 6.3));
        Knots kb = alongArc(c, int(rng() % n), 1 + int(rng() % (n - 1)), p.centre);
        // A third of the time the second outline is another circle.
        if (trial % 3 == 2) kb = circle(p.centre + Point3d(uniform(rng, -r, r), uniform(rng, -r, r), 0), r * 0.8, n, 0.3);
        Spline one, oneB, a, b;
        placeA(one, c, p.frameA);
        placeB(oneB, kb, p.frameA, p.frameA, kOneFrame);
        placeA(a, c, p.frameA);
        placeB(b, kb, p.frameA, frameOfB(h, p.frameA, rng), h);
        const Snapshot beforeB(b);
        const IntersectionList expected = one.intersect(oneB, false, 0.001);
        const IntersectionList got = a.intersect(b, false, 0.001);
        ASSERT_EQ(got.size(), expected.size());
        auto size = [](const Point3d& v) { return std::max(std::fabs(v.x), std::fabs(v.y)); };
        // Some thousand units in the last place of the world coordinates.
        const double slack = 1e-12 * std::max(1.0, size(p.frameA.Row3) + size(p.centre) + r);
        for (int k = 0; k < got.size(); ++k) {
          const Point3d& x = got[k]->point;
          EXPECT_LT((x - expected[k]->point).length(), 1e3 * slack);
          // Crossings at the circle's knots lie on them exactly.
          for (const Knot& q : c)
            if ((q.point - x).length() < 1e-6) {
              EXPECT_TRUE(std::memcmp(&x, &expected[k]->point, sizeof(Point3d)) == 0);
            }
        }
        EXPECT_TRUE(Snapshot(b) == beforeB);
      }
    }
  }
}

// Cutting one outline out of another reads it through the same map: a
// circle spliced with another circle gives GEOS's difference in one frame
// or two, and one spliced with an outline that runs along its arc is
// refused in both.
TEST(AreaFrames, SplicingIsTheSameInOneFrameOrTwo) {
  std::mt19937_64 rng(7074);
  for (const Placement& p : placements()) {
    for (Holding h : {kOneFrame, kWorld, kMovedBack, kOwnFrame}) {
      for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(testing::Message() << p.name << ", " << holdingName(h) << ", trial " << trial);
        const int n = 4 + int(rng() % 8);
        const double r = uniform(rng, 5, 60);
        // The first knot lies away from the other circle: the part kept runs
        // through it.
        const Knots c = circle(p.centre, r, n, std::atan2(0.5, 0.9) + kPi + uniform(rng, -0.5, 0.5));
        const int i = 1 + int(rng() % (n - 2)), m = 1 + int(rng() % (n - 1 - i));
        const bool circles = trial % 2 == 0;
        const Knots kb = circles ? circle(p.centre + Point3d(r * 0.9, r * 0.5, 0), r * 0.7, n, 0.4)
                                 : alongArc(c, i, m, p.centre + (c[size_t(i)].point - p.centre) * 0.2);
        Spline a, b, ra, rb, oa, ob;
        placeA(a, c, p.frameA);
        placeB(b, kb, p.frameA, frameOfB(h, p.frameA, rng), h);
        placeA(ra, c, Transform());
        placeA(rb, kb, Transform());
        placeA(oa, c, Transform());
        placeA(ob, kb, Transform());
        // Two circles cross and are spliced.  Outlines that share an arc's
        // ends as knots of both do not cross there: such a splice is
        // refused in one frame as in two, and leaves both as they were.
        const Snapshot beforeA(a), beforeB(b);
        const bool spliced = oa.spliceClosed(ob, 0.001);
        EXPECT_EQ(spliced, circles);
        ASSERT_EQ(a.spliceClosed(b, 0.001), spliced);
        if (!spliced) {
          EXPECT_TRUE(Snapshot(a) == beforeA);
          EXPECT_TRUE(Snapshot(b) == beforeB);
          continue;
        }
        ogrref::Geometry ref(flatL(ra, 256)->Difference(flatL(rb, 256).get()));
        ogrref::Geometry got = flatL(a, 256);
        const double size = ogrref::area(flatL(ra, 256).get());
        EXPECT_NEAR(ogrref::area(got.get()), ogrref::area(ref.get()), 1e-5 * size);
        ogrref::Geometry apart(got->SymDifference(ref.get()));
        EXPECT_LT(ogrref::area(apart.get()), 1e-5 * size);
      }
    }
  }
}

// Outlines near the top of the double range, b in a frame moved off a's:
// the sums the rounding of the frames' maps is measured against pass the
// largest double, where that rounding is not measured, and the crossings
// are those of one frame instead of a search within no bound.
TEST(AreaFrames, CrossingsBeyondTheLargestSumAreTheSameInOneFrameOrTwo) {
  const Point3d places[] = {{0.95e308, 0.95e308, 0}, {-0.9e308, 0.92e308, 0}, {0.6e308, -1.3e308, 0}};
  for (const Point3d& c : places) {
    for (const Point3d& shift : {Point3d(1, 0, 0), Point3d(0, -1e3, 0), Point3d(12345.678, 0.5, 0)}) {
      SCOPED_TRACE(testing::Message() << "at (" << c.x << ", " << c.y << "), b's frame moved by (" << shift.x
                                      << ", " << shift.y << ")");
      const double s = 1e-2 * std::fabs(c.x);
      Spline a, oneB, b;
      ogrref::makePolyline(a, {c + Point3d(-s, -s, 0), c + Point3d(s, -s, 0), c + Point3d(s, s, 0), c + Point3d(-s, s, 0)},
                           true);
      std::vector<Point3d> square = {c + Point3d(0, -0.5 * s, 0), c + Point3d(2 * s, -0.5 * s, 0),
                                     c + Point3d(2 * s, 0.5 * s, 0), c + Point3d(0, 0.5 * s, 0)};
      ogrref::makePolyline(oneB, square, true);
      for (Point3d& q : square) q = q - shift;
      ogrref::makePolyline(b, square, true);
      b.assignTransform(frameAt(shift));
      for (Spline* x : {&a, &oneB, &b}) x->updateLength();
      const IntersectionList expected = a.intersect(oneB, false, 0.001);
      const IntersectionList got = a.intersect(b, false, 0.001);
      ASSERT_EQ(expected.size(), 2);
      ASSERT_EQ(got.size(), expected.size());
      for (int k = 0; k < got.size(); ++k)
        EXPECT_LT((got[k]->point - expected[k]->point).length(), 1e-12 * s) << k;
    }
  }
}

// Noding a network reads each road through the same map: a road in world
// coordinates that runs through a knot of a road held in a frame at map
// coordinates (the knot snapped to) leaves both as they were, as it does
// in one frame, instead of moving both off the place they share.
TEST(AreaFrames, NodingRoadsThroughASharedKnotLeavesThem) {
  std::mt19937_64 rng(7075);
  for (const Placement& p : placements()) {
    for (Holding h : {kOneFrame, kWorld, kMovedBack, kOwnFrame}) {
      SCOPED_TRACE(testing::Message() << p.name << ", " << holdingName(h));
      Shape shape;
      auto* a = new Spline;
      auto* b = new Spline;
      const Point3d shared = p.centre + Point3d(0.7, 0.2, 0);
      ogrref::makePolyline(*a, {p.centre + Point3d(-30.1, 0.3, 0), shared, p.centre + Point3d(40.3, 10.1, 0)});
      a->assignTransform(p.frameA);
      Spline road;
      ogrref::makePolyline(road, {shared - Point3d(10.3, 30.7, 0), shared, shared + Point3d(10.3, 30.7, 0)});
      Knots k;
      for (const Knot* q : road.knots) k.push_back(*q);
      placeB(*b, k, p.frameA, frameOfB(h, p.frameA, rng), h);
      b->closed = false;
      b->updateLength();
      const Snapshot beforeA(*a), beforeB(*b);
      shape.addSpline(a);
      shape.addSpline(b);
      shape.intersectSplines(0.01f);
      EXPECT_TRUE(Snapshot(*a) == beforeA);
      EXPECT_TRUE(Snapshot(*b) == beforeB);
    }
  }
}

}  // namespace

