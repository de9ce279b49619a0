// Shape record: construction, copying, destruction, junction clean-up and the
// basic operations on the spline list.
#include "spline/Shape.h"

#include <QSet>

#include "spline/Spline.h"

Shape::Shape() : name(QStringLiteral("Shape")) {}

Shape::~Shape() { clear(); }

Shape::Shape(const Shape& other) : QList<Spline*>() {
    for (const Spline* s : other) {
        if (!s || s->count() <= 1) continue;
        addSplineCopy(s);  // a copy the Shape refuses is deleted, not leaked
    }
    m_transform = other.m_transform;
    zView = other.zView;
    name = other.name;
}

Shape& Shape::operator=(const Shape& other) {
    if (&other == this) return *this;
    // Build the copy first: other may be one of this Shape's junctions.
    Shape copy(other);
    clear();
    QList<Spline*>::swap(copy);
    for (Spline* s : *this) s->setShape(this);
    flags.clear();
    m_transform = copy.m_transform;
    position = Point3d();
    zView = copy.zView;
    name = copy.name;
    return *this;
}

void Shape::clear() {
    for (Spline* s : *this) delete s;
    QList<Spline*>::clear();
    clearJunctions();
}

void Shape::clearJunctions() {
    // Splines of this Shape must not keep pointing at junctions that go now.
    const QSet<Spline*> own(QList<Spline*>::begin(), QList<Spline*>::end());
    for (Shape* junction : junctions) {
        if (!junction) continue;
        for (Spline* s : *junction) {
            if (!own.contains(s)) continue;
            if (s->shape() == junction) s->setShape(this);
            if (s->firstJunction() == junction) s->setFirstJunction(nullptr);
            if (s->lastJunction() == junction) s->setLastJunction(nullptr);
        }
        // A junction lists splines it does not own.
        junction->QList<Spline*>::clear();
        delete junction;
    }
    junctions.clear();
    // The edges index the junctions just deleted.
    routeEdges.clear();
    routeEdgeSplines.clear();
    graph = RouteGraphData();
}

void Shape::addSpline(Spline* s) {
    if (!s || s->count() <= 1) return;
    s->setShape(this);
    append(s);
}

Spline* Shape::splineAt(int i) const {
    if (i < 0 || i >= size()) return nullptr;
    return at(i);
}

int Shape::indexOf(const Spline* s) const { return QList<Spline*>::indexOf(const_cast<Spline*>(s)); }

Spline* Shape::findSpline(const QString& splineName) const {
    for (Spline* s : *this) {
        if (s && s->name == splineName) return s;
    }
    return nullptr;
}
