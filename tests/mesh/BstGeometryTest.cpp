// Points, edges and vertex-ring polygons of the bst package.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "MeshOgr.h"
#include "mesh/BstGeometry.h"
#include "mesh/BstTrace.h"

namespace {
// Builds a point on z = 0 whose index defaults to -1. The tests read -1 as a point with no index.
bstPoint P(double x, double y, int index = -1) { return bstPoint(Point3d(x, y, 0.0), index); }

// Each insert follows clockwise after the current vertex, so the points run clockwise in the given
// order. The caller owns the returned polygon.
bstPolygon* polygonOf(const std::vector<Point3d>& pts) {
  auto* p = new bstPolygon;
  for (const Point3d& q : pts) p->insert(bstPoint(q));
  p->advance(Clockwise);  // back to the first point
  return p;
}
}  // namespace

TEST(bstEdge, SlopeSplitAndRotation) {
  // A vertical edge with rise 2 reports slope 2e10, not infinity. yAt follows the line: through
  // (0,1) and (2,5) the slope is 2, so at x = 1 it gives 1 + 2 = 3.
  EXPECT_DOUBLE_EQ(bstEdge(P(1, 0), P(1, 2)).slope(), 2e10);
  EXPECT_DOUBLE_EQ(bstEdge(P(0, 1), P(2, 5)).yAt(1.0), 3.0);

  bstEdge e(P(0, 0, 7), P(4, 0, 9));
  // e keeps its origin and is cut at 0.25 of its length, so the cut point is (1,0) with no index.
  // The returned edge runs on to the old destination, keeps index 9, and the caller deletes it.
  bstEdge* rest = e.splitAt(0.25);
  EXPECT_EQ(e.org.index, 7);
  EXPECT_EQ(e.dest.index, -1);
  EXPECT_EQ(e.dest, Point3d(1, 0, 0));
  EXPECT_EQ(rest->org, Point3d(1, 0, 0));
  EXPECT_EQ(rest->org.index, -1);
  EXPECT_EQ(rest->dest, Point3d(4, 0, 0));
  EXPECT_EQ(rest->dest.index, 9);
  delete rest;

  bstEdge r(P(0, 0), P(2, 0));
  // Turning about the midpoint (1,0) sends org (0,0) to (1,1) and dest (2,0) to (1,-1). A second
  // turn gives the edge reversed.
  r.rotate90();
  EXPECT_EQ(r.org, Point3d(1, 1, 0));
  EXPECT_EQ(r.dest, Point3d(1, -1, 0));
  r.rotate90();
  EXPECT_EQ(r.org, Point3d(2, 0, 0));
  EXPECT_EQ(r.dest, Point3d(0, 0, 0));
}

TEST(bstEdge, CrossingKinds) {
  struct Case {
    bstEdge e, f;
    EdgeRelation kind;
    // t is the parameter along e where f crosses it.
    double t;  // checked when the kind is SkewCrossing
  } cases[] = {
      {{P(0, 0), P(2, 2)}, {P(0, 2), P(2, 0)}, SkewCrossing, 0.5},
      {{P(0, 0), P(1, 0)}, {P(1, 0), P(1, 1)}, SkewApart, 0},   // shared end only
      {{P(0, 0), P(2, 0)}, {P(1, 0), P(1, 1)}, SkewCrossing, 0.5},  // T-junction
      {{P(0, 0), P(1, 0)}, {P(3, 1), P(3, 5)}, SkewApart, 0},
      {{P(0, 0), P(1, 0)}, {P(0, 1), P(1, 1)}, Parallel, 0},
      {{P(0, 0), P(1, 0)}, {P(2, 0), P(3, 0)}, Collinear, 0},
  };
  // t starts at -42 so the test can show which kinds leave it unwritten.
  for (const Case& c : cases) {
    double t = -42.0;
    EXPECT_EQ(c.e.crossingKind(c.f, t), c.kind);
    if (c.kind == SkewCrossing) { EXPECT_DOUBLE_EQ(t, c.t); }
    // For parallel and collinear edges crossingKind leaves t as it was.
    if (c.kind == Parallel || c.kind == Collinear) { EXPECT_EQ(t, -42.0); }
  }
}

TEST(bstPoint, PolarAngle) {
  // Angles are in degrees in [0, 360), and the origin itself gives -1.
  EXPECT_EQ(P(0, 0).polarAngle(), -1.0);
  EXPECT_EQ(P(0, 5).polarAngle(), 90.0);
  EXPECT_EQ(P(0, -5).polarAngle(), 270.0);
  EXPECT_NEAR(P(-1, -1).polarAngle(), 225.0, 1e-12);
  EXPECT_NEAR(P(1, -1).polarAngle(), 315.0, 1e-12);
  EXPECT_NEAR(P(-1, 1).polarAngle(), 135.0, 1e-12);
}

TEST(bstPolygon, InsertRemoveCopyAndSplit) {
  bstPolygon one;
  one.insert(P(1, 1));
  // Removing the only vertex leaves an empty polygon whose v() is null.
  one.remove();
  EXPECT_EQ(one.size(), 0);
  EXPECT_EQ(one.v(), nullptr);

  std::unique_ptr<bstPolygon> sq(polygonOf({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}));
  sq->advance(Clockwise);  // current (0, 1)
  // The copy keeps the same current vertex and the same clockwise order.
  bstPolygon copy(*sq);
  EXPECT_EQ(copy.size(), 4);
  EXPECT_EQ(copy.point(), Point3d(0, 1, 0));
  EXPECT_EQ(sq->point(), Point3d(0, 1, 0));
  EXPECT_EQ(copy.neighbor(Clockwise)->point(), Point3d(1, 1, 0));

  // cut along the diagonal (0, 1) - (1, 0)
  Vertex* b = sq->v()->cw()->cw();
  // Each part gets three vertices and both keep the diagonal. sq keeps (0,1), (1,0) and (0,0), and
  // the other part goes to the caller.
  std::unique_ptr<bstPolygon> other(sq->split(b));
  EXPECT_EQ(sq->size(), 3);
  EXPECT_EQ(other->size(), 3);
  EXPECT_EQ(sq->neighbor(Clockwise)->point(), Point3d(1, 0, 0));
}

// A polygon made in one block is the polygon the insertions make; its
// vertices may leave it and outlive it (the sanitizers watch each one).
TEST(bstPolygon, RingInOneBlockActsAsInsertedVertices) {
  const bstPoint a = P(0, 0, 1), b = P(0, 1, 2), c = P(1, 1, 3), d = P(1, 0, 4);
  const bstPoint* corners[] = {&a, &b, &c, &d};
  std::unique_ptr<bstPolygon> inserted(new bstPolygon);
  for (const bstPoint* p : corners) inserted->insert(*p);
  std::unique_ptr<bstPolygon> ring(bstPolygon::ring(corners, 4));
  ASSERT_EQ(ring->size(), 4);
  // Five steps for four vertices compare the first vertex again after a full turn, which shows
  // both rings close the same way.
  for (int i = 0; i < 5; ++i, ring->advance(Clockwise), inserted->advance(Clockwise)) {
    EXPECT_EQ(ring->point(), inserted->point());
    EXPECT_EQ(ring->point().index, inserted->point().index) << i;
  }

  // cut along a diagonal: the other part holds vertices of the block
  Vertex* far = ring->v()->cw()->cw();
  bstPolygon* other = ring->split(far);
  ring->remove();
  // other still holds vertices made in the block when the polygon that made them is destroyed.
  ring.reset();  // the block outlives the polygon while its vertices live
  EXPECT_EQ(other->size(), 3);
  delete other;

  // A ring of zero corners is an empty polygon, not null.
  std::unique_ptr<bstPolygon> none(bstPolygon::ring(corners, 0));
  EXPECT_EQ(none->size(), 0);
  Vertex* alone = nullptr;
  {
    std::unique_ptr<bstPolygon> two(bstPolygon::ring(corners, 2));
    // ring makes the last corner current, as insertion does, so alone is b.
    alone = two->v();
    // The polygon's current moves to a, so removing b does not take the vertex the polygon points
    // at.
    two->advance(Clockwise);
    alone->remove();  // leaves the ring; the polygon goes first
  }
  EXPECT_EQ(alone->point(), b);
  // b is deleted on its own even though it was made as part of the block.
  delete alone;
}

TEST(bstPolygon, PrintWritesEveryVertexFromTheCurrentOne) {
  std::unique_ptr<bstPolygon> tri(polygonOf({{0, 0, 0}, {0, 2, 0}, {3, 0, 0}}));
  bst::TraceCapture capture;
  tri->print();
  // Each vertex is written as its index, then its coordinates to one decimal, starting at the
  // current vertex, all on one line.
  EXPECT_EQ(capture.text(), "-1 [0.0, 0.0] -1 [0.0, 2.0] -1 [3.0, 0.0] \n");
  // Printing walks the ring but leaves the current vertex where it was.
  EXPECT_EQ(tri->point(), Point3d(0, 0, 0));
  bstEdge(P(1, 2, 4), P(3, 4, 5)).print();
  // The capture still holds the polygon's text, so the edge's line is searched for rather than
  // matched whole. It has the indices in brackets, then both points.
  EXPECT_NE(capture.text().find("[4, 5]  \t[1.0, 2.0][3.0, 4.0]\n"), std::string::npos);
}

TEST(bstPolygon, TracesAreOffUnlessASinkIsSet) {
  EXPECT_FALSE(bst::traceEnabled());
  testing::internal::CaptureStdout();
  bstEdge(P(1, 2), P(3, 4)).print();
  // Without a TraceCapture alive, print writes nothing, not even to stdout.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(pointInPolygon, SquareCases) {
  std::unique_ptr<bstPolygon> sq(polygonOf({{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}}));
  EXPECT_EQ(pointInPolygon(P(1, 1), *sq), Inside);
  // (2,1) lies on an edge and (0,0) is a corner, and both count as boundary.
  EXPECT_EQ(pointInPolygon(P(2, 1), *sq), Boundary);
  EXPECT_EQ(pointInPolygon(P(0, 0), *sq), Boundary);
  EXPECT_EQ(pointInPolygon(P(3, 1), *sq), Outside);
  // level with a vertex: counted once
  std::unique_ptr<bstPolygon> dia(polygonOf({{0, 1, 0}, {1, 2, 0}, {2, 1, 0}, {1, 0, 0}}));
  // The horizontal ray from (-1,1) runs level through the corners (0,1) and (2,1). Outside and
  // Inside both show each corner is counted once.
  EXPECT_EQ(pointInPolygon(P(-1, 1), *dia), Outside);
  EXPECT_EQ(pointInPolygon(P(0.5, 1), *dia), Inside);
}

TEST(pointInPolygon, AgreesWithOgrWithinAndTouches) {
  std::mt19937 rng(11);
  for (int shape = 0; shape < 12; ++shape) {
    // a star-shaped ring on integer coordinates, clockwise
    const int n = 5 + int(rng() % 10);
    std::vector<Point3d> pts;
    for (int k = 0; k < n; ++k) {
      // A negative angle makes k run clockwise, and the radius varies from 4 to 11 so the shape is
      // a star about (10,10).
      const double a = -6.283185307179586 * k / n;
      const double r = 4 + double(rng() % 8);
      pts.emplace_back(std::round(10 + r * std::cos(a)), std::round(10 + r * std::sin(a)), 0.0);
    }
    auto ring = meshogr::ring(pts);
    // Rounding to whole numbers can fold a ring onto itself, so shapes OGR calls invalid are
    // skipped.
    if (!ring->IsValid()) continue;
    std::unique_ptr<bstPolygon> poly(polygonOf(pts));
    for (int y = 0; y <= 20; ++y) {
      for (int x = 0; x <= 20; ++x) {
        OGRPoint q(x, y);
        // OGR decides the expected answer: touching the ring is Boundary, lying within it is
        // Inside, and anything else is Outside.
        const PolygonPosition expected = q.Touches(ring.get()) ? Boundary : (q.Within(ring.get()) ? Inside : Outside);
        ASSERT_EQ(pointInPolygon(P(x, y), *poly), expected) << "shape " << shape << " at " << x << "," << y;
      }
    }
  }
}
