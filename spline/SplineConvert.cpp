// Turning splines into other forms (one spline per segment, a polyline of the
// flattened curve) and filling them with stock geometry (rectangle, circle).
#include <memory>

#include "spline/Polyline.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {
const double kFiveDegrees = 0.08726646259971647;
const double kThreeQuarterTurn = 4.71238898038469;

// A new spline hands nobody's links on: it belongs to no shape and no
// junction until one takes it.
void detach(Spline& s) {
    s.setShape(nullptr);
    s.setFirstJunction(nullptr);
    s.setLastJunction(nullptr);
}
}  // namespace

// Makes one open two-knot spline per segment. Its outer handles are collapsed, so each piece keeps
// only the handles inside its segment. The caller owns the returned Shape. A piece whose addSpline
// does not grow the shape is deleted with its unique_ptr.
Shape* Spline::toSegmentShape() const {
    auto result = std::make_unique<Shape>();
    if (m_shape) result->assignTransform(m_shape->transform());
    const int n = knots.size();
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j < i && !closed) continue;
        auto piece = std::make_unique<Spline>();
        piece->copyAttributes(*this);
        detach(*piece);
        piece->flags.remove(8);
        piece->closed = false;
        piece->appendKnot(*knots[i], -1);
        piece->appendKnot(*knots[j], -1);
        if (!piece->knots.isEmpty()) {
            Knot* first = piece->knots.first();
            Knot* last = piece->knots.last();
            first->inVec = first->point;
            last->outVec = last->point;
        }
        piece->updateLength();
        const int before = result->size();
        result->addSpline(piece.get());
        if (result->size() > before) piece.release();
    }
    return result.release();
}

// Returns nullptr for an unmeasured spline or one with fewer than two knots. Otherwise returns a
// caller-owned spline through the curve flattened at five degrees, detached from any shape or
// junction.
Spline* Spline::toPolylineSpline(bool world) const {
    if (!lengthValid || knots.size() < 2) return nullptr;
    Polyline line;
    flatten(line, kFiveDegrees, true);
    auto s = std::make_unique<Spline>(line);
    s->copyAttributes(*this);
    detach(*s);
    if (world) s->setTransform(Transform());
    return s.release();
}

// The corners of a width-by-height rectangle centred on the origin, in the order bottom-left,
// bottom-right, top-right, top-left.
double Spline::makeRectangle(double width, double height) {
    reset();
    name = QStringLiteral("Rectangle");
    appendPoint(Point3d(-width / 2.0, -height / 2.0, 0.0), 0);
    appendPoint(Point3d(width / 2.0, -height / 2.0, 0.0), 0);
    appendPoint(Point3d(width / 2.0, height / 2.0, 0.0), 0);
    appendPoint(Point3d(-width / 2.0, height / 2.0, 0.0), 0);
    closed = true;
    return updateLength();
}

// a and b are opposite corners. The second corner takes b's x and z with a's y; the fourth takes
// a's x and z with b's y.
double Spline::makeRectangle(const Point3d& a, const Point3d& b) {
    reset();
    name = QStringLiteral("Rectangle");
    appendPoint(a, 0);
    appendPoint(Point3d(b.x, a.y, b.z), 0);
    appendPoint(b, 0);
    appendPoint(Point3d(a.x, b.y, a.z), 0);
    closed = true;
    return updateLength();
}

double Spline::makeCircle(double radius) {
    // Three quarters from the origin heading +x and turning left; closing
    // the spline adds the fourth with the arc handles of its two end knots.
    appendArc(kThreeQuarterTurn, radius, 3, true);
    // The three arc pieces turn about (0, radius, 0). Shifting every knot by -radius in y centres
    // the circle on the origin; e.g. radius 2 moves the start knot from (0, 0) to (0, -2).
    Transform shift;
    shift.Row3 = Point3d(0.0, -radius, 0.0);
    transformKnots(shift);
    closed = true;
    return updateLength();
}

// Merges every non-null spline's segment shape into a caller-owned Shape, named with the suffix
// "segm" and carrying the same flags.
Shape* Shape::segmented() const {
    auto result = std::make_unique<Shape>();
    result->name = name + QStringLiteral("segm");
    result->flags.assign(flags.value());
    for (const Spline* s : *this) {
        if (!s) continue;
        result->merge(std::unique_ptr<Shape>(s->toSegmentShape()));
    }
    return result.release();
}

// Collects the polyline of each spline, skipping splines that give none. With world set, both the
// pieces and the result get an identity transform.
Shape* Shape::toPolylineShape(bool world) const {
    auto result = std::make_unique<Shape>();
    result->name = name;
    result->assignTransform(m_transform);
    result->flags.assign(flags.value());
    for (const Spline* s : *this) {
        if (!s) continue;
        std::unique_ptr<Spline> p(s->toPolylineSpline(world));
        if (!p) continue;
        const int before = result->size();
        result->addSpline(p.get());
        if (result->size() > before) p.release();
    }
    if (world) result->setTransform(false, Transform());
    return result.release();
}
