// The overlay of two outlines on its own, given the places where they meet:
// what it makes of knots that lie on the other outline, and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spline/AreaOverlay.h"
#include "spline/Spline.h"
#include "tests/common/Angles.h"
#include "tests/spline/OgrReference.h"

namespace {

const Point3d kOffsets[] = {Point3d(0, 0, 0), Point3d(512345.678, 5234567.891, 0)};

// A circle of four knots of free handles.
void cornerCircle(Spline& s, const Point3d& centre, double r) {
  const double h = 4.0 / 3.0 * std::tan(wqtest::kPi / 8.0) * r;
  for (int i = 0; i < 4; ++i) {
    const double a = i * wqtest::kPi / 2.0;
    const Point3d p = centre + Point3d(std::cos(a), std::sin(a), 0.0) * r;
    const Point3d t(-std::sin(a), std::cos(a), 0.0);
    s.insertKnot(new Knot(p, p - t * h, p + t * h, KnotType::BezierCorner), -1);
  }
  s.closed = true;
  s.updateLength();
}

double apart(const Spline& a, const Spline& b) {
  ogrref::Geometry d(ogrref::polygon(a, 256)->SymDifference(ogrref::polygon(b, 256).get()));
  return ogrref::area(d.get());
}

// Two corners of a quadrilateral inside a circle lie on one curve of it:
// the curve is cut at both, and its pieces keep its shape; the circle
// itself is given back as it came.
TEST(AreaOverlay, CornersOnOneCurveCutItWhereTheyLie) {
  for (const Point3d& offset : kOffsets) {
    for (bool unite : {false, true}) {
      SCOPED_TRACE(testing::Message() << (unite ? "union" : "common area") << " at " << offset.x);
      Spline a, b, out;
      cornerCircle(b, offset, 10.0);
      const BezierSegment arc = b.segment(0, 1, true);
      ogrref::makePolyline(a, {arc.pointAt(0.2), arc.pointAt(0.7), offset + Point3d(-2, 3, 0), offset + Point3d(1, -4, 0)},
                           true);
      Spline circle(b), quad(a);
      const std::vector<Knot*> given(b.knots.begin(), b.knots.end());
      ASSERT_EQ(wq_curve::combineOutlines(a, b, {}, unite, out), wq_curve::AreaOutcome::Outline);
      // The union is the circle with a knot at each corner.
      EXPECT_EQ(out.count(), unite ? 6 : 4);
      ASSERT_EQ(std::vector<Knot*>(b.knots.begin(), b.knots.end()), given);
      auto same = [](const Point3d& p, const Point3d& q) { return p.x == q.x && p.y == q.y && p.z == q.z; };
      for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(same(b.knots[i]->point, circle.knots[i]->point) && same(b.knots[i]->inVec, circle.knots[i]->inVec) &&
                    same(b.knots[i]->outVec, circle.knots[i]->outVec));
      // Flattenings of the cut curve differ by some millionths of its area.
      EXPECT_LT(apart(out, unite ? circle : quad), 1e-5 * 314.0);
    }
  }
}

// A bar through a square crosses it four times; given only the meetings at
// one side (where corners lie on the other outline), a stretch that runs
// through the other outline between two of its points is told apart, and
// the result refused.
TEST(AreaOverlay, StretchesCrossingTheOtherOutlineAreRefused) {
  for (const Point3d& offset : kOffsets) {
    for (bool unite : {false, true}) {
      SCOPED_TRACE(testing::Message() << (unite ? "union" : "common area") << " at " << offset.x);
      Spline a, b, out;
      auto at = [&](double x, double y) { return offset + Point3d(x, y, 0); };
      ogrref::makePolyline(a, {at(0, 0), at(3, 0), at(7, 0), at(10, 0), at(10, 10), at(0, 10)}, true);
      ogrref::makePolyline(b, {at(3, -5), at(7, -5), at(7, 0), at(7, 15), at(3, 15), at(3, 0)}, true);
      EXPECT_EQ(wq_curve::combineOutlines(a, b, {}, unite, out), wq_curve::AreaOutcome::Refused);
    }
  }
}

}  // namespace
