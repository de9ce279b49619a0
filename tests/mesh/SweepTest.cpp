// The plane sweep: pieces, traces, degenerate input, and OGR's noding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include "MeshOgr.h"
#include "mesh/BstSweep.h"
#include "mesh/BstTrace.h"
#include "mesh/MeshBuilder.h"

namespace {

bstPoint P(double x, double y, int index = -1) { return bstPoint(Point3d(x, y, 0.0), index); }

struct Segments {
  explicit Segments(int seed = -1) : tree(compareEdges, seed) {}
  RandomizedSearchTree<bstEdge*> tree;
  ~Segments() {
    while (bstEdge* e = tree.removeMin()) delete e;
  }
  void add(bstPoint a, bstPoint b) {
    if (b < a) std::swap(a, b);
    auto* e = new bstEdge(a, b);
    if (!tree.insert(e)) delete e;
  }
  std::vector<bstEdge> pieces() {
    std::vector<bstEdge> out;
    bstEdge* first = tree.first();
    if (!first) return out;
    out.push_back(*first);
    for (bstEdge* e = tree.next(); e != first; e = tree.next()) out.push_back(*e);
    return out;
  }
};

double total(const std::vector<bstEdge>& v) {
  double s = 0;
  for (const bstEdge& e : v) s += (e.dest - e.org).length(true);
  return s;
}

// No two pieces cross or touch away from their ends.
void expectNoded(const std::vector<bstEdge>& pieces) {
  for (size_t i = 0; i < pieces.size(); ++i)
    for (size_t j = i + 1; j < pieces.size(); ++j) {
      double t = 0, u = 0;
      if (pieces[i].crossingKind(pieces[j], t) != SkewCrossing) continue;
      pieces[j].crossingKind(pieces[i], u);
      const bool tEnd = t < 1e-9 || t > 1 - 1e-9, uEnd = u < 1e-9 || u > 1 - 1e-9;
      ASSERT_TRUE(tEnd && uEnd) << "pieces " << i << " and " << j << " cross at " << t << ", " << u;
    }
}

}  // namespace

TEST(Sweep, TwoDiagonalsGiveFourPiecesAtOnePoint) {
  Segments s;
  s.add(P(0, 0, 0), P(4, 4, 1));
  s.add(P(0, 4, 2), P(4, 0, 3));
  sweepSegments(s.tree);
  const auto pieces = s.pieces();
  ASSERT_EQ(pieces.size(), 4u);
  int atCrossing = 0;
  for (const bstEdge& e : pieces) {
    for (const bstPoint* end : {&e.org, &e.dest}) {
      if (end->index == -1) {
        EXPECT_EQ(*end, Point3d(2, 2, 0));
        ++atCrossing;
      }
    }
  }
  EXPECT_EQ(atCrossing, 4);
  EXPECT_NEAR(total(pieces), 2 * std::sqrt(32.0), 1e-12);
}

TEST(Sweep, EndTouchesAndTJunctions) {
  {
    Segments s;  // only a shared end
    s.add(P(0, 0, 0), P(1, 0, 1));
    s.add(P(1, 0, 1), P(1, 1, 2));
    sweepSegments(s.tree);
    EXPECT_EQ(s.pieces().size(), 2u);
  }
  {
    Segments s;  // an end inside the other: split there, at that very end
    s.add(P(0, 0, 0), P(2, 0, 1));
    s.add(P(1, 0, 2), P(1, 1, 3));
    sweepSegments(s.tree);
    const auto pieces = s.pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].dest.index, 2);
    EXPECT_EQ(pieces[1].org.index, 2);
    for (const bstEdge& e : pieces) EXPECT_NE(e.org.index, -1);
  }
  {
    Segments s;  // equal segments: one comes out
    s.add(P(0, 0, 0), P(2, 2, 1));
    s.add(P(0, 0, 0), P(2, 2, 1));
    s.add(P(0, 2, 2), P(2, 0, 3));
    sweepSegments(s.tree);
    EXPECT_EQ(s.pieces().size(), 4u);
  }
}

TEST(Sweep, ThreeSegmentsThroughOnePoint) {
  Segments s;
  s.add(P(0, 0, 0), P(6, 6, 1));
  s.add(P(0, 6, 2), P(6, 0, 3));
  s.add(P(0, 3, 4), P(6, 3, 5));
  sweepSegments(s.tree);
  const auto pieces = s.pieces();
  EXPECT_EQ(pieces.size(), 6u);
  for (const bstEdge& e : pieces)
    for (const bstPoint* end : {&e.org, &e.dest})
      if (end->index == -1) { EXPECT_TRUE(end->isEqual(Point3d(3, 3, 0), 1e-12, true)); }
  expectNoded(pieces);
}

TEST(Sweep, Traces) {
  {
    Segments s;
    bst::TraceCapture capture;
    sweepSegments(s.tree);
    EXPECT_EQ(capture.text(), "End\n\n");
  }
  Segments s;
  s.add(P(0, 0, 0), P(2, 0, 1));
  bst::TraceCapture capture;
  sweepSegments(s.tree);
  const std::string edge = "[0, 1]  \t[0.0, 0.0][2.0, 0.0]\n";
  const std::string start = "-------------------------------\n"
                            "type: LEFT  \t0.0\t" + edge +
                            "type: RIGHT \t2.0\t" + edge +
                            "\n"
                            "sweep x: 0.0\n"
                            "type: LEFT  \t0.0\t" + edge +
                            "sweep line\n-----\n"
                            "\n";
  EXPECT_EQ(capture.text().substr(0, start.size()), start);
  EXPECT_NE(capture.text().find("End\n" + edge + "\n"), std::string::npos);
}

TEST(Sweep, DegenerateSetsEnd) {
  Segments s;
  for (int i = 0; i < 20; ++i) s.add(P(i * 0.5, 0, i), P(i * 0.5 + 3, 0, 100 + i));  // collinear overlaps
  for (int i = 0; i < 30; ++i) {                                                     // a star
    const double a = 3.141592653589793 * i / 30;
    s.add(P(5 - 4 * std::cos(a), 5 - 4 * std::sin(a), 200 + i), P(5 + 4 * std::cos(a), 5 + 4 * std::sin(a), 300 + i));
  }
  for (int i = 0; i < 10; ++i) s.add(P(2, i, 400 + i), P(2, i + 0.5, 500 + i));  // verticals
  s.add(P(1, 1, 600), P(1, 1, 600));                                            // a point
  for (int i = 0; i < 15; ++i) s.add(P(0, 1 + 1e-12 * i, 700 + i), P(10, 1 - 1e-12 * i, 800 + i));  // near parallels
  sweepSegments(s.tree);
  EXPECT_GT(s.pieces().size(), 100u);
}

TEST(Sweep, OverflowingCrossingsStayUnsplit) {
  // Products of coordinates near 1e300 overflow: the crossing parameter and
  // point are NaN or infinite, and such a point would corrupt the schedule.
  bstEdge a(P(0, 1e300), P(1e300, 0)), b(P(-1e300, -1e300), P(0, 1e300));
  double t = 0;
  EXPECT_NE(a.crossingKind(b, t), SkewCrossing);

  Segments s;
  s.add(P(0, 0, 0), P(1e300, 0, 1));
  s.add(P(1e300, 0, 1), P(0, 1e300, 2));
  s.add(P(0, 1e300, 2), P(-1e300, -1e300, 3));
  s.add(P(-1e300, -1e300, 3), P(5, 5, 4));
  s.add(P(-1, 1, 5), P(1, -1, 6));  // crosses the first diagonal at the origin's side
  sweepSegments(s.tree);
  for (const bstEdge& e : s.pieces())
    for (const bstPoint& p : {e.org, e.dest}) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST(Sweep, MatchesOgrNodingOnRandomSets) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.0, 100.0), d(-15.0, 15.0);
  for (int round = 0; round < 6; ++round) {
    Segments s;
    OGRMultiLineString lines;
    double inputLength = 0;
    for (int i = 0; i < 60; ++i) {
      const Point3d a(u(rng), u(rng), 0), b = a + Point3d(d(rng), d(rng), 0);
      s.add(P(a.x, a.y, 2 * i), P(b.x, b.y, 2 * i + 1));
      auto* l = new OGRLineString;
      l->addPoint(a.x, a.y);
      l->addPoint(b.x, b.y);
      lines.addGeometryDirectly(l);
      inputLength += (b - a).length(true);
    }
    sweepSegments(s.tree);
    const auto pieces = s.pieces();
    expectNoded(pieces);
    EXPECT_NEAR(total(pieces), inputLength, 1e-9 * inputLength);

    // A point on the lines (a disjoint one lets GEOS skip the overlay).
    const OGRLineString* first = lines.getGeometryRef(0);
    OGRPoint on(first->getX(0), first->getY(0));
    meshogr::Geometry noded(lines.Union(&on));
    ASSERT_TRUE(noded);
    std::vector<Point3d> ogrEnds, ownEnds;
    const OGRGeometryCollection* c = noded->toGeometryCollection();
    for (int g = 0; g < c->getNumGeometries(); ++g) {
      const OGRGeometry* part = c->getGeometryRef(g);
      if (wkbFlatten(part->getGeometryType()) == wkbLineString)
        for (const Point3d& p : meshogr::lineString(part)) ogrEnds.push_back(p);
    }
    for (const bstEdge& e : pieces) {
      ownEnds.push_back(e.org);
      ownEnds.push_back(e.dest);
    }
    // every end of one side lies within 1e-9 of an end of the other
    for (const auto* pair : {&ogrEnds, &ownEnds}) {
      const auto& from = *pair;
      const auto& to = pair == &ogrEnds ? ownEnds : ogrEnds;
      for (const Point3d& p : from) {
        double best = 1e300;
        for (const Point3d& q : to) best = std::min(best, (p - q).length(true));
        ASSERT_LT(best, 1e-9) << "round " << round << (pair == &ogrEnds ? " OGR" : " own") << " end at " << p.x << ", " << p.y;
      }
    }
  }
}

TEST(Sweep, EventOrderNeverTiesTwoEvents) {
  bstEdge a(P(0, 0), P(2, 0)), b(P(2, 0), P(3, 1)), c(P(2, 0), P(4, 0)), zero(P(5, 5), P(5, 5));
  RightEndPoint aEnd(&a, 1);
  LeftEndPoint bStart(&b, 2), cStart(&c, 3);
  EXPECT_LT(compareEvents(&aEnd, &bStart), 0);  // right ends first
  EXPECT_GT(compareEvents(&bStart, &aEnd), 0);
  EXPECT_LT(compareEvents(&bStart, &cStart), 0);  // then by creation
  EXPECT_EQ(compareEvents(&cStart, &cStart), 0);
  LeftEndPoint zStart(&zero, 9);
  RightEndPoint zEnd(&zero, 8);
  EXPECT_LT(compareEvents(&zStart, &zEnd), 0);  // a point enters before it leaves

  // At one point: right ends, a zero-length segment and left ends must order
  // transitively, or the schedule loses events.
  bstEdge d(P(1, 0), P(2, 0)), here(P(2, 0), P(2, 0));
  RightEndPoint dEnd(&d, 20);
  LeftEndPoint hereStart(&here, 21);
  RightEndPoint hereEnd(&here, 22);
  std::vector<EventPoint*> events{&aEnd, &bStart, &cStart, &dEnd, &hereStart, &hereEnd};
  for (EventPoint* x : events)
    for (EventPoint* y : events)
      for (EventPoint* z : events)
        if (compareEvents(x, y) < 0 && compareEvents(y, z) < 0) {
          EXPECT_LT(compareEvents(x, z), 0) << x->id << " " << y->id << " " << z->id;
        }
  EXPECT_LT(compareEvents(&dEnd, &hereStart), 0);
  EXPECT_LT(compareEvents(&hereEnd, &bStart), 0);
}

TEST(Sweep, ZeroLengthPieceAtOtherRightEndsLeavesNoEventBehind) {
  // Nine segments, two with an end near 1e300, whose splits leave a
  // zero-length piece at a point where other segments end (found by random
  // testing; the cyclic event order then freed a segment still scheduled).
  const double v[][4] = {{8.9610811597260677e+300, -2.6440610434869036, 0, -5},
                         {6.1599917614273636, -5.5512114414963349, -3.4088506745176697e+299, 2.4327292244605729},
                         {-3.4088506745176697e+299, 2.4327292244605729, -8, 0},
                         {-8, 0, 6.1599917614273636, -5.5512114414963349},
                         {1.4008890899796818, -5.0941668900176609, -8, 7},
                         {1.8071696293297954, -5.6445619073722222, -0.23547153449920089, 2.24449550499582},
                         {-0.23547153449920089, 2.24449550499582, -9.5295343613761059, -6.0965052407680096},
                         {6.4748048710022914, -9.0436032533260757, -8, 7},
                         {-5.8324799336438735, -7.0720662082946282, -0.8446289294947924, -4.9962825785558698}};
  // The treap's shape follows its seed: several seeds.
  for (int seed = 0; seed < 40; ++seed) {
    Segments s(seed);
    int k = 0;
    for (const auto& q : v) {
      s.add(P(q[0], q[1], k), P(q[2], q[3], k + 1));
      k += 2;
    }
    sweepSegments(s.tree);
    EXPECT_GT(s.pieces().size(), 9u);
  }
}

// Ends of pieces that lie inside another piece (within 1e-9 of it, away from
// its ends): T-junctions the sweep left unsplit.
// Sixty random segments, many starting at a computed point of an earlier
// one (so lying on it only up to rounding), placed at offset.
std::vector<std::pair<Point3d, Point3d>> segmentsWithEndsOnEarlierOnes(std::mt19937& rng, const Point3d& offset) {
  std::uniform_real_distribution<double> u(0.0, 100.0), d(-20.0, 20.0), along(0.0, 1.0);
  std::vector<std::pair<Point3d, Point3d>> made;
  for (int i = 0; i < 60; ++i) {
    // One draw a statement: the order of a call's arguments is the
    // compiler's.
    const double ax = u(rng), ay = u(rng);
    Point3d a = offset + Point3d(ax, ay, 0);
    if (!made.empty() && along(rng) < 0.6) {
      const auto& m = made[size_t(along(rng) * double(made.size())) % made.size()];
      a = m.first + (m.second - m.first) * along(rng);
    }
    const double bx = d(rng), by = d(rng);
    made.push_back({a, a + Point3d(bx, by, 0)});
  }
  return made;
}

int tJunctions(const std::vector<bstEdge>& pieces) {
  int n = 0;
  for (const bstEdge& e : pieces)
    for (const bstPoint* end : {&e.org, &e.dest})
      for (const bstEdge& f : pieces) {
        const Point3d d = f.dest - f.org, w = *end - f.org;
        const double t = w.dot(d) / d.dot(d), off = std::fabs(w.x * d.y - w.y * d.x) / std::sqrt(d.dot(d));
        if (t > 1e-9 && t < 1 - 1e-9 && off < 1e-9) ++n;
      }
  return n;
}

// The pieces the sweep makes of the segments, checked: noded, as long as
// the segments together, no end inside another piece.
std::vector<bstEdge> sweptAndChecked(const std::vector<std::pair<Point3d, Point3d>>& made) {
  Segments segments;
  double length = 0;
  for (size_t i = 0; i < made.size(); ++i) {
    const auto& [a, b] = made[i];
    segments.add(P(a.x, a.y, int(2 * i)), P(b.x, b.y, int(2 * i + 1)));
    length += (b - a).length(true);
  }
  sweepSegments(segments.tree);
  std::vector<bstEdge> pieces = segments.pieces();
  expectNoded(pieces);
  EXPECT_NEAR(total(pieces), length, 1e-9 * length);
  EXPECT_EQ(tJunctions(pieces), 0);
  return pieces;
}

TEST(Sweep, EndsOnOtherSegmentsWithinRoundingSplitThem) {
  // The lines of an 11 x 11 lattice, rotated: the ends of the inner lines
  // lie on the outer ones only up to rounding, on either side.
  for (const double angle : {0.37, 1.0, 0.159}) {
    const double c = std::cos(angle), s = std::sin(angle);
    auto at = [&](double i, double j) { return Point3d(i * c - j * s, i * s + j * c, 0.0); };
    Segments segments;
    int index = 0;
    for (int k = 0; k <= 10; ++k) {
      const Point3d a = at(k, 0), b = at(k, 10), d = at(0, k), e = at(10, k);
      segments.add(P(a.x, a.y, index), P(b.x, b.y, index + 1));
      segments.add(P(d.x, d.y, index + 2), P(e.x, e.y, index + 3));
      index += 4;
    }
    sweepSegments(segments.tree);
    const auto pieces = segments.pieces();
    EXPECT_EQ(pieces.size(), 220u) << "angle " << angle;
    EXPECT_EQ(tJunctions(pieces), 0) << "angle " << angle;
  }
  // Ends off axis-parallel segments by rounding (0.1 + 0.2 is
  // 0.30000000000000004): beside a horizontal one, just past a vertical one
  // (which the sweep has left by then), twice past one, and just before one
  // in the sweep order.
  const double off = 0.1 + 0.2;
  const std::vector<std::vector<Point3d>> cases = {
      {{0, 0.3, 0}, {10, 0.3, 0}, {5, off, 0}, {5, 3, 0}},
      {{0.3, 0, 0}, {0.3, 10, 0}, {off, 5, 0}, {3, 5, 0}},
      {{0.3, 0, 0}, {0.3, 10, 0}, {off, 5, 0}, {3, 5, 0}, {off, 7, 0}, {3, 8, 0}},
      {{off, 0, 0}, {off, 10, 0}, {0.3, 5, 0}, {3, 5, 0}}};
  for (const auto& q : cases) {
    Segments segments;
    for (size_t k = 0; k < q.size(); k += 2)
      segments.add(P(q[k].x, q[k].y, int(k)), P(q[k + 1].x, q[k + 1].y, int(k + 1)));
    sweepSegments(segments.tree);
    const auto pieces = segments.pieces();
    // Every further segment ends on the first and splits it once.
    EXPECT_EQ(pieces.size(), q.size() - 1) << q[2].x << ", " << q[2].y;
    EXPECT_EQ(tJunctions(pieces), 0);
    for (const bstEdge& e : pieces) EXPECT_TRUE(e.org < e.dest);
  }
  // Random segments, many starting at a computed point of an earlier one,
  // near the origin and at map coordinates.
  std::mt19937 rng(29);
  for (int round = 0; round < 8; ++round) {
    const Point3d offset = round < 4 ? Point3d(0, 0, 0) : Point3d(5e5, 5e6, 0);
    SCOPED_TRACE("round " + std::to_string(round));
    sweptAndChecked(segmentsWithEndsOnEarlierOnes(rng, offset));
  }
}

TEST(Sweep, EndsWorkedOutOnASegmentSplitItAtAnyOffset) {
  // A segment that starts or ends at a point worked out on another, as
  // x0 + t (x1 - x0): the point lies off the line by the rounding of the
  // coordinates, about 1e-9 at map coordinates, whatever the segments'
  // lengths.  The other segment must be split there, near the origin and
  // at map offsets alike.
  struct Case {
    Point3d a, b, c, d;  // a-b, and c-d with c or d worked out on a-b
  };
  std::vector<Case> cases;
  cases.push_back({{500083.29890205944, 5000018.0644873045, 0}, {500089.26301087934, 5000009.4279242028, 0},
                   {500084.22447839525, 5000014.8771074917, 0}, {500085.08813470544, 5000015.4735183734, 0}});
  std::mt19937 rng(53);
  std::uniform_real_distribution<double> spread(-100.0, 100.0), length(1.0, 30.0), along(0.05, 0.95),
      turn(0.35, 2.8), angle(0.0, 6.283185307179586);
  for (const Point3d offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0), Point3d(-3.7e6, 2.9e5, 0), Point3d(6.5e5, -4.1e6, 0)}) {
    for (int k = 0; k < 60; ++k) {
      const Point3d a = offset + Point3d(spread(rng), spread(rng), 0);
      const double heading = angle(rng), l = length(rng);
      const Point3d b = a + Point3d(l * std::cos(heading), l * std::sin(heading), 0);
      const double t = along(rng);
      const Point3d on(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), 0);
      const double side = heading + turn(rng), m = length(rng);
      const Point3d away = on + Point3d(m * std::cos(side), m * std::sin(side), 0);
      cases.push_back(k % 2 ? Case{a, b, on, away} : Case{b, a, away, on});
    }
  }
  for (const Case& c : cases) {
    MeshBuilder m;
    m.tolerance = 1e-3;
    m.addSegment(m.addVertex(c.a), m.addVertex(c.b), 0, 0.0);
    m.addSegment(m.addVertex(c.c), m.addVertex(c.d), 0, 0.0);
    m.intersect(true);
    EXPECT_EQ(m.polygonCount(), 3) << std::setprecision(17) << c.a.x << ", " << c.a.y << " - " << c.b.x << ", " << c.b.y
                                   << " and " << c.c.x << ", " << c.c.y << " - " << c.d.x << ", " << c.d.y;
    EXPECT_EQ(m.vertexCount(), 4);  // split at the end itself
  }
}

TEST(Sweep, PiecesOfOneSegmentAreApartUnlessNeighbours) {
  // crossingKind, by which expectNoded tells crossings, on segments that lie
  // on one line up to rounding, or exactly though their rounded directions
  // are not parallel: where their lines meet is then a ratio of rounding
  // residues that may fall inside both.
  const struct {
    bstEdge e, f;
    EdgeRelation kind;
  } cases[] = {
      // two pieces of one segment of the random sets above, 0.59 apart
      {{P(63.903890284355228, 58.843387613741058), P(73.070667368110549, 54.949686671778331)},
       {P(73.659744037443772, 54.69946913498061), P(76.043588747538365, 53.686901870785107)},
       SkewApart},
      // exactly on y = 3x
      {{P(0, 0), P(1, 3)}, {P(1.5, 4.5), P(1.88978561024e16, 5.66935683072e16)}, Collinear},
  };
  for (const auto& c : cases) {
    double t = 0;
    EXPECT_EQ(c.e.crossingKind(c.f, t), c.kind) << c.e.org.x;
    EXPECT_EQ(c.f.crossingKind(c.e, t), c.kind) << c.e.org.x;
  }
  // Segments split at points worked out on them, near the origin and at map
  // coordinates: GEOS tells which pieces meet (neighbours, at their shared
  // end), and none cross.
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> u(0.0, 100.0), d(-20.0, 20.0), along(0.0, 1.0);
  for (const Point3d offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0)}) {
    for (int k = 0; k < 2000; ++k) {
      const double ax = u(rng), ay = u(rng), bx = d(rng), by = d(rng);
      const bstEdge whole(P(offset.x + ax, offset.y + ay), P(offset.x + ax + bx, offset.y + ay + by));
      const double t0 = along(rng), t1 = along(rng);
      const std::vector<bstPoint> at{whole.org, whole.pointAt(std::min(t0, t1)), whole.pointAt(std::max(t0, t1)),
                                     whole.dest};
      const auto lines = meshogr::segments({{at[0], at[1]}, {at[1], at[2]}, {at[2], at[3]}});
      for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
          ASSERT_EQ(lines->getGeometryRef(i)->Intersects(lines->getGeometryRef(j)), j == i + 1);
          double t = 0;
          EXPECT_NE(bstEdge(at[i], at[i + 1]).crossingKind(bstEdge(at[j], at[j + 1]), t), SkewCrossing)
              << std::setprecision(17) << "pieces " << i << " and " << j << " of " << whole.org.x << ", "
              << whole.org.y << " - " << whole.dest.x << ", " << whole.dest.y;
        }
    }
  }
}

TEST(Sweep, RandomSetsWithEndsOnOtherSegmentsAtMoreSeeds) {
  // The random sets of EndsOnOtherSegmentsWithinRoundingSplitThem at further
  // seeds, near the origin and at map coordinates; near the origin GEOS's
  // noding has the same piece ends.
  for (unsigned seed = 1; seed <= 25; ++seed) {
    std::mt19937 rng(seed);
    for (const Point3d offset : {Point3d(0, 0, 0), Point3d(5e5, 5e6, 0)}) {
      for (int round = 0; round < 2; ++round) {
        const auto made = segmentsWithEndsOnEarlierOnes(rng, offset);
        SCOPED_TRACE("seed " + std::to_string(seed) + (offset.x != 0 ? " at map coordinates" : " near the origin") +
                     " round " + std::to_string(round));
        const std::vector<bstEdge> pieces = sweptAndChecked(made);
        if (offset.x != 0) continue;  // GEOS's own points there stray by more than 1e-9
        const auto lines = meshogr::segments(made);
        OGRPoint on(made[0].first.x, made[0].first.y);
        meshogr::Geometry noded(lines->Union(&on));
        ASSERT_TRUE(noded);
        std::vector<Point3d> ogrEnds, ownEnds;
        const OGRGeometryCollection* c = noded->toGeometryCollection();
        for (int g = 0; g < c->getNumGeometries(); ++g)
          if (wkbFlatten(c->getGeometryRef(g)->getGeometryType()) == wkbLineString)
            for (const Point3d& p : meshogr::lineString(c->getGeometryRef(g))) ogrEnds.push_back(p);
        for (const bstEdge& e : pieces) {
          ownEnds.push_back(e.org);
          ownEnds.push_back(e.dest);
        }
        for (const auto& [from, to] : {std::make_pair(&ogrEnds, &ownEnds), std::make_pair(&ownEnds, &ogrEnds)})
          for (const Point3d& p : *from) {
            double best = 1e300;
            for (const Point3d& q : *to) best = std::min(best, (p - q).length(true));
            ASSERT_LT(best, 1e-9) << (from == &ogrEnds ? "GEOS" : "own") << " end at " << p.x << ", " << p.y;
          }
      }
    }
  }
}
