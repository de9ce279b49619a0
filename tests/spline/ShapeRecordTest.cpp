// Shape record: ownership of splines and junctions, copying, clearing and the
// list look-ups.
#include <gtest/gtest.h>

#include <memory>

#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// Two knots make one segment, the least addSpline takes.
Spline* line(const Point3d& a, const Point3d& b, const QString& name = QStringLiteral("Spline")) {
    auto* s = new Spline(name);
    s->appendPoint(a);
    s->appendPoint(b);
    s->updateLength();
    return s;
}

// Junctions the way the route network lists them: a junction Shape per end
// point, listing (not owning) the splines that end there.
void addJunction(Shape& shape, Spline* s, bool first) {
    auto* j = new Shape();
    // The qualified call goes straight to QList's append, skipping any Shape override, so the
    // junction only lists the spline.
    j->QList<Spline*>::append(s);
    // For now the spline's Shape link points at the junction; the clear test shows it read back as
    // the owning Shape afterwards.
    s->setShape(j);
    if (first)
        s->setFirstJunction(j);
    else
        s->setLastJunction(j);
    shape.junctions.append(j);
}

}  // namespace

TEST(ShapeRecord, DefaultShape) {
    const Shape s;
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.flags.value(), 0);
    EXPECT_TRUE(s.transform().Row0 == Point3d(1, 0, 0));
    EXPECT_TRUE(s.position == Point3d(0, 0, 0));
    EXPECT_TRUE(s.junctions.isEmpty());
    EXPECT_TRUE(s.routeEdges.isEmpty());
    EXPECT_EQ(s.graph.nodeCount, 0);
    EXPECT_EQ(s.graph.edgeCount, 0);
    EXPECT_EQ(s.graph.edges, nullptr);
    EXPECT_EQ(s.graph.nodes, nullptr);
    EXPECT_EQ(s.zView, 0.0);
    EXPECT_EQ(s.name, QStringLiteral("Shape"));
    const RouteEdge e(1, 2, 3.5, 7.0);
    EXPECT_EQ(e.from, 1);
    EXPECT_EQ(e.to, 2);
    EXPECT_EQ(e.length, 3.5);
    EXPECT_EQ(e.travelTime, 7.0);
    // previous starts at -1, meaning no predecessor yet.
    const RouteNode n;
    EXPECT_FALSE(n.visited);
    EXPECT_EQ(n.previous, -1);
}

TEST(ShapeRecord, AddSplineTakesOnlySplinesWithASegment) {
    Shape shape;
    auto single = std::make_unique<Spline>();
    single->appendPoint(Point3d(1, 1, 1));
    Shape other;
    single->setShape(&other);
    // A one-knot spline and null are both refused, and the refused spline keeps its link to its
    // other Shape.
    shape.addSpline(single.get());
    shape.addSpline(nullptr);
    EXPECT_TRUE(shape.isEmpty());
    EXPECT_EQ(single->shape(), &other);

    Spline* a = line({0, 0, 0}, {1, 0, 0}, QStringLiteral("Twin"));
    Spline* b = line({0, 0, 0}, {0, 1, 0}, QStringLiteral("Twin"));
    shape.addSpline(a);
    shape.addSpline(b);
    ASSERT_EQ(shape.size(), 2);
    EXPECT_EQ(a->shape(), &shape);
    EXPECT_EQ(shape.splineAt(1), b);
    EXPECT_EQ(shape.splineAt(2), nullptr);
    EXPECT_EQ(shape.splineAt(-1), nullptr);
    EXPECT_EQ(shape.indexOf(b), 1);
    EXPECT_EQ(shape.indexOf(single.get()), -1);
    EXPECT_TRUE(shape.contains(a));
    EXPECT_FALSE(shape.contains(single.get()));
    // With two splines named Twin the first added is found; the match is case-sensitive.
    EXPECT_EQ(shape.findSpline(QStringLiteral("Twin")), a);
    EXPECT_EQ(shape.findSpline(QStringLiteral("twin")), nullptr);
}

TEST(ShapeRecord, TransformAndPosition) {
    Shape shape;
    Spline* a = line({0, 0, 0}, {1, 0, 0});
    shape.addSpline(a);
    Transform m;
    m.translate(Point3d(3, 4, 5));
    // assignTransform sets the frame without touching knots, so the knot keeps its local (1, 0,
    // 0).
    shape.assignTransform(m);
    EXPECT_TRUE(shape.transform().Row3 == Point3d(3, 4, 5));
    EXPECT_TRUE(a->knotPoint(1) == Point3d(1, 0, 0));
    // transform() hands back a writable reference, so writing through it changes m_transform.
    shape.transform().Row3 = Point3d(0, 0, 1);
    EXPECT_TRUE(shape.m_transform.Row3 == Point3d(0, 0, 1));
    shape.setPosition(Point3d(9, 8, 7));
    EXPECT_TRUE(shape.position == Point3d(9, 8, 7));
}

// Clearing deletes the splines and the junction Shapes, but never a spline
// that a junction only lists; the route edges go with the junctions.
TEST(ShapeRecord, ClearJunctionsKeepsListedSplinesAndEmptiesTheNetwork) {
    Shape shape;
    Spline* a = line({0, 0, 0}, {1, 0, 0});
    shape.addSpline(a);
    addJunction(shape, a, true);
    addJunction(shape, a, false);
    shape.routeEdges.append(RouteEdge(0, 1, 1.0, 0.0));
    shape.graph.nodeCount = 2;
    shape.graph.edgeCount = 1;
    // graph.edges points into routeEdges' storage, so clearing the edges must also clear this
    // pointer.
    shape.graph.edges = shape.routeEdges.data();
    // A spline that is not the Shape's own, listed in a junction.
    Spline outsider;
    outsider.appendPoint(Point3d(0, 0, 0));
    outsider.appendPoint(Point3d(0, 5, 0));
    // The outsider lives on the stack; clearJunctions must drop it from the list, never delete it.
    shape.junctions[0]->QList<Spline*>::append(&outsider);

    shape.clearJunctions();
    EXPECT_TRUE(shape.junctions.isEmpty());
    EXPECT_TRUE(shape.routeEdges.isEmpty());
    EXPECT_EQ(shape.graph.nodeCount, 0);
    EXPECT_EQ(shape.graph.edgeCount, 0);
    EXPECT_EQ(shape.graph.edges, nullptr);
    ASSERT_EQ(shape.size(), 1);
    // The Shape's spline no longer refers to the deleted junctions.
    EXPECT_EQ(a->firstJunction(), nullptr);
    EXPECT_EQ(a->lastJunction(), nullptr);
    EXPECT_EQ(a->shape(), &shape);
    EXPECT_EQ(outsider.count(), 2);

    addJunction(shape, a, true);
    shape.clear();
    EXPECT_TRUE(shape.isEmpty());
    EXPECT_TRUE(shape.junctions.isEmpty());
    EXPECT_EQ(shape.name, QStringLiteral("Shape"));
}

TEST(ShapeRecord, DestructionWithJunctionsFreesEverythingOnce) {
    auto shape = std::make_unique<Shape>();
    Spline* a = line({0, 0, 0}, {1, 0, 0});
    Spline* b = line({1, 0, 0}, {2, 0, 0});
    shape->addSpline(a);
    shape->addSpline(b);
    addJunction(*shape, a, true);
    addJunction(*shape, b, false);
    // Spline a is now listed by both junctions as well as owned, so destruction must free it
    // exactly once.
    shape->junctions[1]->QList<Spline*>::append(a);
    shape.reset();  // ASan reports a double free or leak here
    SUCCEED();
}

// Copies are deep: every spline with a segment is copied, the copy's splines
// belong to the copy, and destroying either Shape leaves the other intact.
TEST(ShapeRecord, CopyAndAssignmentAreDeep) {
    Shape src;
    src.name = QStringLiteral("Source");
    src.zView = 2.5;
    src.flags.assign(0x8000);
    src.position = Point3d(1, 1, 1);
    Transform m;
    m.translate(Point3d(1, 2, 3));
    src.assignTransform(m);
    src.addSpline(line({0, 0, 0}, {1, 0, 0}, QStringLiteral("A")));
    src.addSpline(line({0, 0, 0}, {0, 1, 0}, QStringLiteral("B")));
    addJunction(src, src.splineAt(0), true);

    auto copy = std::make_unique<Shape>(src);
    ASSERT_EQ(copy->size(), 2);
    EXPECT_NE(copy->splineAt(0), src.splineAt(0));
    EXPECT_EQ(copy->splineAt(0)->shape(), copy.get());
    EXPECT_EQ(copy->splineAt(1)->name, QStringLiteral("B"));
    EXPECT_EQ(copy->name, QStringLiteral("Source"));
    EXPECT_EQ(copy->zView, 2.5);
    // Flags and position are not copied: 0x8000 becomes 0 and (1, 1, 1) becomes the origin, and
    // junctions stay behind.
    EXPECT_EQ(copy->flags.value(), 0);
    EXPECT_TRUE(copy->position == Point3d(0, 0, 0));
    EXPECT_TRUE(copy->junctions.isEmpty());
    EXPECT_TRUE(copy->transform().Row3 == Point3d(1, 2, 3));

    Shape target;
    target.addSpline(line({5, 5, 5}, {6, 6, 6}));
    target.flags.assign(16);
    // Assignment replaces the target's own spline (two splines, not three) and its flag 16.
    target = src;
    ASSERT_EQ(target.size(), 2);
    EXPECT_NE(target.splineAt(0), src.splineAt(0));
    EXPECT_EQ(target.splineAt(0)->shape(), &target);
    EXPECT_EQ(target.flags.value(), 0);
    EXPECT_EQ(target.name, QStringLiteral("Source"));
    // Assigning a Shape to itself keeps its two splines.
    target = target;
    EXPECT_EQ(target.size(), 2);
    // Deleting the copy leaves the source's splines whole, so none are shared.
    copy.reset();
    EXPECT_EQ(src.splineAt(0)->count(), 2);
}
