/*
 * Checks how Knot builds, copies and compares itself, and how its two handles are recomputed for
 * each knot type from optional previous and next neighbours passed as pointers. Further tests
 * cover frames, transforms, unit conversions and the drawn marker. expectPoint compares
 * coordinates with one absolute tolerance, and drawnAt renders a knot into a small image and reads
 * back its centre pixel. Each test builds its own knots, so no state is shared between tests.
 */
#include "spline/BezierSegment.h"
#include "spline/Knot.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Passing 0 as eps demands exact equality; the default 1e-12 allows for rounding from square roots
// and normalisation.
void expectPoint(const Point3d& p, const Point3d& q, double eps = 1e-12) {
  EXPECT_NEAR(p.x, q.x, eps);
  EXPECT_NEAR(p.y, q.y, eps);
  EXPECT_NEAR(p.z, q.z, eps);
}

TEST(Knot, Constructors) {
  // The point-only constructor is expected to place both handles on the point, make a Corner,
  // store the third argument as flags and the second as param.
  const Knot k({1, 2, 3}, 0.5, 8);
  expectPoint(k.inVec, {1, 2, 3}, 0);
  expectPoint(k.outVec, {1, 2, 3}, 0);
  EXPECT_EQ(k.type, KnotType::Corner);
  EXPECT_EQ(k.flags.value(), 8);
  EXPECT_EQ(k.param, 0.5);
  const Knot corner({1, 1, 1}, {0, 0, 0}, {2, 2, 2}, KnotType::Corner);
  expectPoint(corner.inVec, {1, 1, 1}, 0);
  Knot smooth({1, 1, 1}, {0, 0, 0}, {2, 2, 2}, 0.25, KnotType::Smooth);
  expectPoint(smooth.outVec, {2, 2, 2}, 0);
  EXPECT_EQ(smooth.param, 0.25);
  smooth.segmentLength = 4;
  smooth.distance = 5;
  smooth.speed = 6;
  // A copy is expected to reset segmentLength and distance to zero while keeping speed, param and
  // type, so lengths must be recomputed after copying.
  const Knot copy(smooth);
  EXPECT_EQ(copy.segmentLength, 0.0);
  EXPECT_EQ(copy.distance, 0.0);
  EXPECT_EQ(copy.speed, 6.0);
  EXPECT_EQ(copy.param, 0.25);
  EXPECT_EQ(copy.type, KnotType::Smooth);
#if WQ_NEWER_BUILD
  expectPoint(copy.pointCopy, copy.point, 0);
  expectPoint(copy.inVecCopy, copy.inVec, 0);
  expectPoint(copy.outVecCopy, copy.outVec, 0);
  expectPoint(k.outVecCopy, {1, 2, 3}, 0);
#endif
  EXPECT_EQ(Knot(KnotType::Automatic).type, KnotType::Automatic);
}

TEST(Knot, SmoothHandlesLineUpAndStayFixed) {
  // Worked example: the in-handle (-1,1,0) has length sqrt 2 and the out-handle (3,0,0) has length
  // 3. Their difference (4,-1,0), normalised to e, becomes the shared direction, and each handle
  // keeps its own length.
  Knot k({0, 0, 0}, {-1, 1, 0}, {3, 0, 0}, KnotType::Smooth);
  k.updateVectors(nullptr, nullptr);
  const Point3d e = Point3d(4, -1, 0) / std::sqrt(17.0);
  expectPoint(k.inVec, e * -std::sqrt(2.0));
  expectPoint(k.outVec, e * 3);
  // With flag 256 set, the next updateVectors leaves hand-edited handles alone, whereas setType to
  // Smooth recomputes them.
  EXPECT_TRUE(k.flags.test(256));
  k.inVec = {-1, 1, 0};
  k.outVec = {3, 0, 0};
  k.updateVectors(nullptr, nullptr);  // fixed: nothing happens
  expectPoint(k.inVec, {-1, 1, 0}, 0);
  k.setType(KnotType::Smooth, nullptr, nullptr);
  expectPoint(k.inVec, e * -std::sqrt(2.0));
}

TEST(Knot, BezierCornerHandlesAThirdTowardsTheNeighbours) {
  // prev's out-handle sits at (3,0,0); a third of the way from k at the origin towards it is
  // (1,0,0). With no next knot, the out-handle stays on the point.
  Knot prev({-6, 0, 0}, {-6, 0, 0}, {3, 0, 0}, KnotType::BezierCorner);
  Knot k({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, KnotType::BezierCorner);
  k.updateVectors(&prev, nullptr);
  expectPoint(k.inVec, {1, 0, 0});
  expectPoint(k.outVec, {0, 0, 0}, 0);
  // A knot with handles keeps them when it becomes a Bezier corner...
  Knot s({0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, KnotType::Smooth);
  s.setType(KnotType::BezierCorner, &prev, nullptr);
  expectPoint(s.inVec, {-1, 0, 0}, 0);
  EXPECT_TRUE(s.flags.test(256));
  // ... a corner computes them from its neighbours.
  Knot c({0, 0, 0}, 0, 0);
  Knot next({9, 0, 0}, {6, 3, 0}, {9, 0, 0}, KnotType::BezierCorner);
  c.setType(KnotType::BezierCorner, &prev, &next);
  expectPoint(c.inVec, {1, 0, 0});
  expectPoint(c.outVec, {2, 1, 0});
}

TEST(Knot, CornerResetsNeighbourHandlesThatPointAtIt) {
  // Both neighbour handles point at k, so becoming a Corner is expected to pull them back onto
  // their own knots along with k's handles.
  Knot prev({-10, 0, 0}, {-10, 0, 0}, {-5, 0, 0}, KnotType::BezierCorner);
  Knot next({10, 0, 0}, {2, 0, 0}, {10, 0, 0}, KnotType::BezierCorner);
  Knot k({0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, KnotType::Smooth);
  k.setType(KnotType::Corner, &prev, &next);
  expectPoint(k.inVec, {0, 0, 0}, 0);
  expectPoint(k.outVec, {0, 0, 0}, 0);
  expectPoint(prev.outVec, {-10, 0, 0}, 0);
  expectPoint(next.inVec, {10, 0, 0}, 0);
  // The dot product is taken unnormalised: 0.5 * 1.5 = 0.75 leaves the handle.
  Knot near({-1.5, 0, 0}, {-1.5, 0, 0}, {-1, 0, 0}, KnotType::BezierCorner);
  // The point constructor makes a Corner, so c is switched to Smooth first and the call below then
  // changes its type.
  Knot c({0, 0, 0}, 0, 0);
  c.type = KnotType::Smooth;
  c.setType(KnotType::Corner, &near, nullptr);
  expectPoint(near.outVec, {-1, 0, 0}, 0);
}

TEST(Knot, AutomaticHandlesSplitTheNeighbourCurve) {
  // d1 = |k - prev| = sqrt 2 and d2 = |next - k| = sqrt 10, so the neighbour curve is split at
  // about 0.309. k's handles take the tangents of the two halves at the split, moved onto k's
  // point.
  Knot prev({0, 0, 0}, {0, 0, 0}, {1, 2, 0}, KnotType::BezierCorner);
  Knot next({4, 0, 0}, {3, 2, 0}, {4, 0, 0}, KnotType::BezierCorner);
  Knot k({1, 1, 0}, 0, 0);
  k.setType(KnotType::Automatic, &prev, &next);
  const double d1 = std::sqrt(2.0), d2 = std::sqrt(10.0);
  BezierSegment l, r;
  BezierSegment(prev.point, prev.outVec, next.inVec, next.point).split(l, r, d1 / (d1 + d2));
  expectPoint(k.inVec, Point3d(1, 1, 0) + (l.P2 - l.P3), 0);
  expectPoint(k.outVec, Point3d(1, 1, 0) + (r.P1 - r.P0), 0);
  // Without one neighbour the handles sit on the point.
  Knot alone({1, 1, 0}, {0, 0, 0}, {2, 2, 2}, KnotType::Automatic);
  alone.updateVectors(&prev, nullptr);
  expectPoint(alone.inVec, {1, 1, 0}, 0);
  // On top of both neighbours (no split parameter) the handles stay on the point too.
  Knot a({5, 5, 0}, {5, 5, 0}, {6, 5, 0}, KnotType::BezierCorner);
  Knot b({5, 5, 0}, {4, 5, 0}, {5, 5, 0}, KnotType::BezierCorner);
  Knot onTop({5, 5, 0}, {0, 0, 0}, {9, 9, 9}, KnotType::Automatic);
  onTop.updateVectors(&a, &b);
  expectPoint(onTop.inVec, {5, 5, 0}, 0);
  expectPoint(onTop.outVec, {5, 5, 0}, 0);
}

TEST(Knot, Equality) {
  // A difference of 0.002 fails and 0.0005 passes, so isEqual's tolerance lies between the two.
  Knot a({1, 1, 0}, {0, 1, 0}, {2, 1, 0}, KnotType::BezierCorner);
  Knot b = a;
  b.outVec.x += 0.002;
  EXPECT_FALSE(a.isEqual(b));
  b.outVec.x = a.outVec.x + 0.0005;
  EXPECT_TRUE(a.isEqual(b));
  // c differs in z and in both handles, yet flag 0x4000 on c makes the comparison pass in both
  // directions.
  Knot c({1, 1, 5}, {7, 7, 7}, {8, 8, 8}, KnotType::BezierCorner);
  EXPECT_FALSE(a.isEqual(c));
  c.flags.set(0x4000, true);
  EXPECT_TRUE(a.isEqual(c));
  EXPECT_TRUE(c.isEqual(a));
}

TEST(Knot, FramesAndMoves) {
  // With no handles, the frame's Row0 falls back to the x axis.
  Knot k({1, 2, 3}, 0, 0);
  expectPoint(k.frame().Row0, {1, 0, 0}, 0);
  // The handles run along +y, so Row0 is (0,1,0), Row1 is Row0 turned 90 degrees about z, and Row3
  // is the point. Passing false with up (0,0,1) reverses Row0.
  Knot s({1, 2, 0}, {1, 1, 0}, {1, 4, 0}, KnotType::Smooth);
  const Transform f = s.frame();
  expectPoint(f.Row0, {0, 1, 0}, 0);
  expectPoint(f.Row1, {-1, 0, 0}, 0);
  expectPoint(f.Row3, {1, 2, 0}, 0);
  expectPoint(s.frame({0, 0, 1}, false).Row0, {0, -1, 0}, 0);
  // setFrame places the knot so that its outgoing frame becomes the given one.
  Transform target(1);
  target.rotateZ(0.3);
  target.Row3 = {5, 6, 0};
  s.setFrame(target);
  const Transform got = s.frame();
  for (int i = 0; i < 4; ++i) expectPoint(got[i], target[i], 1e-12);
  k.setFrame(target);
  expectPoint(k.inVec, {5, 6, 0}, 0);
  expectPoint(k.point, {5, 6, 0}, 0);
  // transformIn: m acts in the coordinates of the frame.
  Knot t({1, 0, 0}, 0, 0);
  Transform frame(1);
  frame.Row3 = {1, 0, 0};
  Transform m(1);
  m.rotateZ(3.141592653589793 / 2);
  t.transformIn(m, frame);
  expectPoint(t.point, {1, 0, 0}, 1e-15);
  // The handles sit on the point, so moveTo carries them along to (3,3,3).
  t.moveTo({3, 3, 3});
  expectPoint(t.outVec, {3, 3, 3}, 1e-15);
  s.swapVectors();
  // The factor between km/h and m/s is 3.6.
  EXPECT_EQ(kmhToMs(36), 10.0);
  EXPECT_EQ(msToKmh(10), 36.0);
}

// Black 40x40 image with the origin at its centre; only the centre pixel is returned, so the
// marker must cover the knot's position.
QRgb drawnAt(const Knot& k, double size, bool first) {
  QImage img(40, 40, QImage::Format_ARGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  p.translate(20, 20);
  p.scale(4, 4);  // 4 pixels per unit
  k.draw(p, size, first);
  p.end();
  return img.pixel(20, 20);
}

TEST(Knot, DrawsItsMarker) {
  Knot k({0, 0, 0}, 0, 0);
  EXPECT_EQ(drawnAt(k, 1, false), QColor(Qt::white).rgb());
  EXPECT_EQ(drawnAt(k, 1, true), QColor(Qt::green).rgb());
  EXPECT_EQ(drawnAt(k, 0, true), QColor(Qt::black).rgb());
  k.flags.set(8, true);
  EXPECT_EQ(drawnAt(k, -8, false), QColor(Qt::red).rgb());  // 8 device pixels
  // Marked smooth knots show their handles.
  Knot s({0, 0, 0}, {-3, 0, 0}, {3, 0, 0}, KnotType::Smooth);
  s.flags.set(8, true);
  QImage img(40, 40, QImage::Format_ARGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  p.translate(20, 20);
  p.scale(4, 4);
  s.draw(p, 1, false);
  p.end();
  EXPECT_NE(img.pixel(32, 20), QColor(Qt::black).rgb());
}

}  // namespace
