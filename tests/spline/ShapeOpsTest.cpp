// Whole-shape operations: moving splines in and out, merging, duplicates,
// sorting, frame changes that keep world placement, measures and flags.
#include <gtest/gtest.h>

#include <cmath>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// Each point becomes one knot in order, and updateLength runs last so the spline's stored length
// matches its knots before any length measure reads it; the raw pointer goes either into a Shape
// or into a unique_ptr in the tests.
Spline* makeSpline(const QString& name, const QVector<Point3d>& points, bool closed = false) {
  auto* s = new Spline(name, closed);
  for (const Point3d& p : points) s->appendPoint(p);
  s->updateLength();
  return s;
}

// World positions of every knot point (and handle) of every spline.
QVector<Point3d> worldPoints(const Shape& shape) {
  // The order is spline by spline, knot by knot, then point, inVec, outVec, each mapped by the
  // spline's frame first and the Shape's frame second; two calls line up index for index, so
  // mid(own.size()) splits a Shape's earlier splines from later ones.
  QVector<Point3d> out;
  for (const Spline* s : shape)
    for (const Knot* k : s->knots)
      for (const Point3d& p : {k->point, k->inVec, k->outVec})
        out << shape.transform().map(s->transform().map(p));
  return out;
}

// The ASSERT on size leaves only this helper, so the element loop never indexes past the shorter
// list; callers pass 1e-300 where they expect values unchanged to the last bit.
void expectSamePoints(const QVector<Point3d>& a, const QVector<Point3d>& b, double eps = 1e-9) {
  ASSERT_EQ(a.size(), b.size());
  for (int i = 0; i < a.size(); ++i)
    EXPECT_TRUE(a[i].isEqual(b[i], eps)) << i << ": " << a[i].x << "," << a[i].y << "," << a[i].z << " vs " << b[i].x
                                         << "," << b[i].y << "," << b[i].z;
}

Transform turnedFrame(double angle, const Point3d& origin) {
  Transform t;
  t.rotateZ(angle);
  t.translate(origin);
  return t;
}

// Two splines and a curved one, in a rotated and moved Shape frame, with
// rotated and scaled spline frames.
Shape* makeShape() {
  // Spline "B" is added before "A", and knot 1 of the closed square gets BezierCorner handles so
  // one spline is curved; the caller owns the returned Shape, which owns both splines.
  auto* shape = new Shape;
  shape->m_transform = turnedFrame(0.3, Point3d(100, -50, 2));
  Spline* a = makeSpline("B", {{0, 0, 0}, {10, 0, 1}, {10, 5, 2}});
  a->m_transform = turnedFrame(-1.1, Point3d(3, 4, 5));
  a->m_transform.scale(2, 2, 1, true);
  Spline* b = makeSpline("A", {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}}, true);
  b->knots[1]->type = KnotType::BezierCorner;
  b->knots[1]->inVec = Point3d(4, -7, 0);
  b->knots[1]->outVec = Point3d(7, -3, 0);
  shape->addSpline(a);
  shape->addSpline(b);
  return shape;
}

}  // namespace

TEST(ShapeOps, TakeSplineKeepsWorldPlacementAndDetaches) {
  std::unique_ptr<Shape> shape(makeShape());
  Spline* second = shape->at(1);
  // This composed frame is what the taken spline must carry once the Shape's frame no longer
  // applies to it; only Row3 and one mapped knot are checked against it.
  const Transform expected = second->transform() * shape->transform();
  const Point3d world = shape->transform().map(second->transform().map(second->knots[2]->point));

  // Give the spline junction links into this Shape.
  auto* junction = new Shape;
  // The junction Shape only lists the spline; the owning Shape's junctions list holds the
  // junction, so takeSpline has to cut both end links and drop the spline from that list.
  junction->append(second);
  shape->junctions.append(junction);
  second->setFirstJunction(junction);
  second->setLastJunction(junction);

  std::unique_ptr<Spline> taken = shape->takeSpline(1);
  ASSERT_EQ(taken.get(), second);
  EXPECT_EQ(shape->size(), 1);
  EXPECT_EQ(taken->shape(), nullptr);
  EXPECT_EQ(taken->firstJunction(), nullptr);
  EXPECT_EQ(taken->lastJunction(), nullptr);
  EXPECT_FALSE(junction->contains(second)) << "the old owner's network lists it no more";
  EXPECT_TRUE(taken->transform().Row3.isEqual(expected.Row3, 1e-12));
  EXPECT_TRUE(taken->transform().map(taken->knots[2]->point).isEqual(world, 1e-9));

  // With one spline left, index 1 is past the end and -1 is below it, so both give null;
  // deleteSpline(5) fails the same way, and removeSpline refuses a spline the Shape no longer
  // holds.
  EXPECT_EQ(shape->takeSpline(1), nullptr);
  EXPECT_EQ(shape->takeSpline(-1), nullptr);
  EXPECT_FALSE(shape->deleteSpline(5));
  EXPECT_FALSE(shape->removeSpline(taken.get()));
  EXPECT_TRUE(shape->removeSpline(shape->at(0)));
  EXPECT_TRUE(shape->isEmpty());
}

// The other Shape's frame is a 1000-unit shift along x that the merged spline does not take on, so
// its world position moves by that shift while its own frame stays as it was.
TEST(ShapeOps, MergeMovesSplinesWithoutCompensation) {
  std::unique_ptr<Shape> shape(makeShape());
  auto other = std::make_unique<Shape>();
  other->m_transform.translate(Point3d(1000, 0, 0));
  Spline* moved = makeSpline("M", {{0, 0, 0}, {1, 0, 0}});
  other->addSpline(moved);
  auto* junction = new Shape;
  junction->append(moved);
  other->junctions.append(junction);
  moved->setFirstJunction(junction);
  const Transform before = moved->transform();

  // The moved-from pointer ends null, so the other Shape and its junction are gone, which is why
  // the spline's first junction link must read null afterwards.
  shape->merge(std::move(other));
  EXPECT_EQ(other, nullptr);
  ASSERT_EQ(shape->size(), 3);
  EXPECT_EQ(shape->at(2), moved);
  EXPECT_EQ(moved->shape(), shape.get());
  EXPECT_EQ(moved->firstJunction(), nullptr) << "no link into the destroyed Shape";
  EXPECT_EQ(moved->transform().Row3, before.Row3) << "the other Shape's frame is dropped";

  // Merging a Shape with itself, or with nothing, changes nothing.
  std::unique_ptr<Shape> self(shape.release());
  // Handing a Shape its own owner must leave it alive and unchanged, as must an empty pointer
  // below.
  self->merge(std::move(self));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->size(), 3);
  std::unique_ptr<Shape> none;
  self->merge(std::move(none));
  EXPECT_EQ(self->size(), 3);
}

// The copy lands in this Shape with world placement kept under a frame turned by 2.0, the source
// stays intact with its own spline, and this Shape's earlier splines are checked for exact
// equality.
TEST(ShapeOps, MergeCopyKeepsWorldPlacement) {
  std::unique_ptr<Shape> shape(makeShape());
  Shape other;
  other.m_transform = turnedFrame(2.0, Point3d(-7, 8, 9));
  other.addSpline(makeSpline("C", {{1, 2, 0}, {3, 5, 0}, {8, 1, 0}}));
  const QVector<Point3d> world = worldPoints(other);
  const QVector<Point3d> own = worldPoints(*shape);

  shape->mergeCopy(other);
  ASSERT_EQ(shape->size(), 3);
  EXPECT_EQ(other.size(), 1);
  EXPECT_NE(shape->at(2), other.at(0));
  EXPECT_EQ(shape->at(2)->shape(), shape.get());
  expectSamePoints(worldPoints(*shape).mid(own.size()), world);
  expectSamePoints(worldPoints(*shape).mid(0, own.size()), own, 1e-300);
}

TEST(ShapeOps, AddSplineCopyRefusesShortCopies) {
  Shape shape;
  std::unique_ptr<Spline> one(makeSpline("One", {{0, 0, 0}}));
  shape.addSplineCopy(one.get());
  shape.addSplineCopy(nullptr);
  // Two knots on one point copy to one knot: refused and deleted.
  std::unique_ptr<Spline> same(makeSpline("Same", {{1, 1, 0}, {1, 1, 0}}));
  // Together with the one-knot spline and null above, nothing is added, so the Shape stays empty.
  shape.addSplineCopy(same.get());
  EXPECT_TRUE(shape.isEmpty());

  std::unique_ptr<Spline> two(makeSpline("Two", {{0, 0, 0}, {1, 0, 0}}));
  Shape other;
  // The source claims a Shape and a junction that are not the destination; the copy must point at
  // the destination and carry no junction link.
  two->setShape(&other);
  two->setFirstJunction(&other);
  shape.addSplineCopy(two.get());
  ASSERT_EQ(shape.size(), 1);
  EXPECT_EQ(shape.at(0)->shape(), &shape);
  EXPECT_EQ(shape.at(0)->firstJunction(), nullptr);
}

TEST(ShapeOps, RemoveDuplicatesAndSortByName) {
  Shape shape;
  shape.addSpline(makeSpline("c", {{0, 0, 0}, {10, 0, 0}}));
  shape.addSpline(makeSpline("a", {{0, 0, 0}, {10, 0.0005, 0}}));
  shape.addSpline(makeSpline("B", {{0, 0, 0}, {10, 0, 0}}));
  // Opposite displacements of the two knots: distinct, though their sum is 0.
  shape.addSpline(makeSpline("b", {{0, 1, 0}, {10, -1, 0}}));
  // Of c, a, B and b, a (end point 0.0005 off in y) and B (same knots as c) count as duplicates of
  // c and go; c is kept ahead of b.
  EXPECT_EQ(shape.removeDuplicates(), 2);
  EXPECT_EQ(shape.at(0)->name, "c");
  EXPECT_EQ(shape.at(1)->name, "b");

  shape.addSpline(makeSpline("A", {{5, 5, 0}, {6, 6, 0}}));
  shape.addSpline(makeSpline("Z", {{5, 5, 0}, {7, 6, 0}}));
  // Upper-case code units precede lower-case ones, so A and Z sort before b and c.
  shape.sortByName();
  QStringList names;
  for (const Spline* s : shape) names << s->name;
  EXPECT_EQ(names, (QStringList{"A", "Z", "b", "c"})) << "by UTF-16 code units";
}

TEST(ShapeOps, SetTransformKeepsWorldPlacement) {
  const Transform target = turnedFrame(-0.7, Point3d(5, 6, 7));
  for (bool bake : {false, true}) {
    std::unique_ptr<Shape> shape(makeShape());
    const QVector<Point3d> world = worldPoints(*shape);
    const Point3d localKnot = shape->at(0)->knots[1]->point;
    // With bake false the knots keep their local values and the spline frames absorb the change;
    // with bake true the spline frames end as identity rotation at the origin, so the knots absorb
    // it.
    shape->setTransform(bake, target);
    EXPECT_EQ(shape->transform().Row3, target.Row3);
    expectSamePoints(worldPoints(*shape), world);
    if (bake) {
      for (const Spline* s : *shape) {
        EXPECT_TRUE(s->transform().Row0.isEqual(Point3d(1, 0, 0), 1e-15));
        EXPECT_EQ(s->transform().Row3, Point3d(0, 0, 0));
      }
    } else {
      EXPECT_EQ(shape->at(0)->knots[1]->point, localKnot) << "knots untouched";
    }
  }

  // A frame that cannot be inverted cannot keep the splines in place.
  std::unique_ptr<Shape> shape(makeShape());
  const QVector<Point3d> world = worldPoints(*shape);
  // Transform(0) cannot be inverted; the test expects every world point to stay exactly where it
  // was.
  shape->setTransform(true, Transform(0));
  expectSamePoints(worldPoints(*shape), world, 1e-300);
}

TEST(ShapeOps, RecentreMovesTheFrameToTheGeometry) {
  {
    std::unique_ptr<Shape> shape(makeShape());
    const QVector<Point3d> world = worldPoints(*shape);
    const Point3d centre = shape->transform().map(shape->centre());
    // The count is the two splines of makeShape; the frame becomes an identity rotation placed at
    // the world centre, so the knots must move by the inverse for world points to hold.
    EXPECT_EQ(shape->recentre(false, false, false), 2);
    EXPECT_TRUE(shape->transform().Row3.isEqual(centre, 1e-9));
    EXPECT_EQ(shape->transform().Row0, Point3d(1, 0, 0)) << "the identity moved";
    expectSamePoints(worldPoints(*shape), world);
  }
  {
    // A flat shape tilted out of the horizontal: the fitted frame's z is
    // vertical after upright, and every knot keeps its world position.
    std::unique_ptr<Shape> shape(makeShape());
    Transform tilt;
    tilt.rotateX(0.4);
    shape->m_transform = tilt * shape->m_transform;
    const QVector<Point3d> world = worldPoints(*shape);
    // All three options on: after the tilt about x, the refitted frame's z row must come out
    // vertical while world points hold within 1e-8.
    EXPECT_EQ(shape->recentre(true, true, true), 2);
    expectSamePoints(worldPoints(*shape), world, 1e-8);
    const Point3d z = shape->transform().Row2;
    EXPECT_TRUE(z.isEqual(Point3d(0, 0, 1), 1e-12));
  }
  Shape empty;
  EXPECT_EQ(empty.recentre(true, true, true), 0);
}

TEST(ShapeOps, MeasuresOverAllSplines) {
  std::unique_ptr<Shape> shape(makeShape());
  const Spline* a = shape->at(0);
  const Spline* b = shape->at(1);
  // The expected centre averages the two spline centres under their own frames only, without the
  // Shape's frame; an empty Shape gives the origin.
  const Point3d expected = (a->transform().map(a->centre()) + b->transform().map(b->centre())) / 2.0;
  EXPECT_TRUE(shape->centre().isEqual(expected, 1e-12));
  EXPECT_EQ(Shape().centre(), Point3d(0, 0, 0));

  Point3d min = a->transform().map(a->firstPoint()), max = min;
  // bounds widens the caller's box and returns the spline count; a second call with the finished
  // box leaves it as it is.
  EXPECT_EQ(shape->bounds(min, max), 2);
  Point3d min2 = min, max2 = max;
  shape->bounds(min2, max2);
  EXPECT_EQ(min2, min);
  EXPECT_EQ(max2, max);
  for (const Spline* s : *shape)
    for (const Knot* k : s->knots) EXPECT_TRUE(isInBounds(s->transform().map(k->point), min, max));

  Point3d far(-1e6, 0, 0);
  Point3d wmin = far, wmax = far;
  // With the third argument true the caller's box is only widened, so a start at x = -1e6 keeps
  // its minimum.
  shape->bounds(wmin, wmax, true);
  EXPECT_EQ(wmin.x, -1e6) << "the caller's box is not reset";
  for (const Point3d& p : worldPoints(*shape)) EXPECT_LE(p.y, wmax.y + 1e-9);

  Shape lines;
  lines.addSpline(makeSpline("1", {{0, 0, 0}, {3, 4, 0}}));
  lines.addSpline(makeSpline("2", {{0, 0, 0}, {0, 0, 2}, {0, 1, 2}}));
  // 3-4-5 gives 5, plus 2 up z and 1 along y, for 8.
  EXPECT_NEAR(lines.length(), 8.0, 1e-9);
  EXPECT_EQ(lines.insertKnotsEvery(1.0, false), 2);
  EXPECT_GT(lines.at(0)->count(), 2);
  // A pure shift by (1, 0, 0) moves the first knot from the origin to (1, 0, 0); the return counts
  // the two splines.
  EXPECT_EQ(lines.transformKnots(turnedFrame(0, Point3d(1, 0, 0))), 2);
  EXPECT_EQ(lines.at(0)->firstPoint(), Point3d(1, 0, 0));
}

TEST(ShapeOps, FlagsReachSplinesAndKnots) {
  std::unique_ptr<Shape> shape(makeShape());
  // The flags reach the Shape, each spline and each knot, and the return counts the splines.
  EXPECT_EQ(shape->setFlags(8 | 64, true), 2);
  EXPECT_TRUE(shape->flags.test(8));
  for (const Spline* s : *shape) {
    EXPECT_EQ(s->flags.value() & (8 | 64), 8 | 64);
    for (const Knot* k : s->knots) EXPECT_EQ(k->flags.value() & (8 | 64), 8 | 64);
  }
  shape->setFlags(64, false);
  EXPECT_FALSE(shape->at(1)->knots[0]->flags.test(64));
  EXPECT_EQ(shape->removeFlags(8), 2);
  EXPECT_FALSE(shape->at(0)->flags.test(8));
  EXPECT_FALSE(shape->at(0)->knots[2]->flags.test(8));

  shape->setFlags(2, true);
  // clearFlags zeroes the Shape and spline flags but leaves knot flags, so flag 2 survives on the
  // knots.
  EXPECT_EQ(shape->clearFlags(), 2);
  EXPECT_EQ(shape->flags.value(), 0);
  EXPECT_EQ(shape->at(0)->flags.value(), 0);
  EXPECT_TRUE(shape->at(0)->knots[0]->flags.test(2)) << "knot flags stay";
}
