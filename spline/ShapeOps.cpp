// Operations on a whole Shape: copying splines in and out, merging, removing
// duplicates, sorting, changing the frame while the splines keep their world
// placement, recentring, measures over all splines, and flags.
#include <algorithm>
#include <memory>

#include "spline/PlaneFit.h"
#include "spline/Polyline.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// A spline that leaves a Shape takes no link into that Shape's route network
// with it, and the network lists it no more.
void detachSpline(Shape& owner, Spline* s) {
  for (Shape* j : owner.junctions)
    if (j) j->removeAll(s);
  s->setShape(nullptr);
  s->setFirstJunction(nullptr);
  s->setLastJunction(nullptr);
}

// Hands s to the Shape; true when it was taken.  A refused spline stays the
// caller's.
bool adopt(Shape& shape, Spline* s) {
  const int before = shape.size();
  shape.addSpline(s);
  return shape.size() > before;
}

}  // namespace

bool lessByName(const Spline* a, const Spline* b) { return a->name < b->name; }

void Shape::addSplineCopy(const Spline* s) {
  if (!s) return;
  auto copy = std::make_unique<Spline>(*s);
  copy->setShape(nullptr);
  copy->setFirstJunction(nullptr);
  copy->setLastJunction(nullptr);
  if (adopt(*this, copy.get())) copy.release();
}

std::unique_ptr<Spline> Shape::takeSpline(int i) {
  if (i < 0 || i >= size()) return nullptr;
  Spline* s = takeAt(i);
  detachSpline(*this, s);
  s->assignTransform(s->transform() * m_transform);
  return std::unique_ptr<Spline>(s);
}

bool Shape::deleteSpline(int i) { return takeSpline(i) != nullptr; }

bool Shape::removeSpline(Spline* s) {
  const int i = indexOf(s);
  return i >= 0 && deleteSpline(i);
}

void Shape::merge(std::unique_ptr<Shape>&& other) {
  if (!other || other.get() == this) return;
  std::unique_ptr<Shape> source = std::move(other);
  QList<Spline*> moving;
  moving.swap(*source);
  for (Spline* s : moving) {
    // The splines keep their own transforms; the source's frame is dropped.
    detachSpline(*source, s);
    if (!adopt(*this, s)) delete s;
  }
}

void Shape::mergeCopy(const Shape& other) {
  auto copy = std::make_unique<Shape>(other);
  copy->setTransform(false, m_transform);
  merge(std::move(copy));
}

int Shape::removeDuplicates() {
  for (int i = 0; i < size(); ++i) {
    for (int j = i + 1; j < size();) {
      if (at(i)->isEqual(*at(j), 0.001))
        deleteSpline(j);
      else
        ++j;
    }
  }
  return size();
}

void Shape::sortByName() { std::sort(begin(), end(), lessByName); }

void Shape::setTransform(bool bake, const Transform& m) {
  bool ok = false;
  const Transform inv = m.inverse(&ok);
  if (!ok) return;  // no frame m can keep the splines where they are
  const Transform old = m_transform;
  Transform oldInverse;
  if (bake) {
    oldInverse = old.inverse(&ok);
    if (!ok) return;
  }
  const Transform delta = old * inv;
  for (Spline* s : *this) {
    if (bake) s->setTransform(oldInverse);
    s->assignTransform(s->transform() * delta);
    if (bake) s->setTransform(Transform(1));
  }
  m_transform = m;
}

int Shape::transformKnots(const Transform& m) {
  for (Spline* s : *this) s->transformKnots(m);
  return size();
}

int Shape::recentre(bool perSpline, bool fitPlane, bool upright) {
  if (isEmpty()) return 0;
  if (perSpline)
    for (Spline* s : *this)
      if (!s->flags.test(4)) s->recentre(fitPlane, upright);

  Transform f(1);
  if (fitPlane) {
    Polyline points;
    for (const Spline* s : *this) {
      if (s->flags.test(4)) continue;
      s->flatten(points, 0.00017453292519943296, false);
      if (s->isClosed() && !points.isEmpty()) points.removeLast();  // the closing repeat
    }
    points.transform(m_transform);
    Point3d min, max;
    f = ::fitPlane(points, min, max);
  } else {
    f.translation() += m_transform.map(centre());
  }
  if (upright) f.orthonormalize(Point3d(0, 0, 1));

  bool ok = false;
  const Transform inv = f.inverse(&ok);
  if (!ok) return size();
  const Transform delta = m_transform * inv;
  m_transform = f;
  for (Spline* s : *this) s->assignTransform(s->transform() * delta);
  return size();
}

Point3d Shape::centre() const {
  Point3d sum;
  if (isEmpty()) return sum;
  for (const Spline* s : *this) sum += s->transform().map(s->centre());
  sum /= size();
  return sum;
}

int Shape::bounds(Point3d& min, Point3d& max, bool world) const {
  for (const Spline* s : *this) {
    if (!world) {
      s->bounds(min, max, false, false);
      continue;
    }
    const Transform toWorld = s->transform() * m_transform;
    for (const Knot* k : s->knots) extendBounds(toWorld.map(k->point), min, max);
  }
  return size();
}

double Shape::length() {
  double sum = 0.0;
  for (Spline* s : *this) sum += s->updateLength();
  return sum;
}

int Shape::insertKnotsEvery(double step, bool skipShort) {
  for (Spline* s : *this) s->insertKnotsEvery(step, skipShort);
  return size();
}

int Shape::setFlags(int bits, bool on) {
  flags.set(bits, on);
  for (Spline* s : *this) {
    s->flags.set(bits, on);
    s->setKnotFlags(bits, on);
  }
  return size();
}

int Shape::removeFlags(int bits) {
  flags.remove(bits);
  for (Spline* s : *this) {
    s->flags.remove(bits);
    s->removeKnotFlags(bits);
  }
  return size();
}

int Shape::clearFlags() {
  flags.clear();
  for (Spline* s : *this) s->flags.clear();
  return size();
}
