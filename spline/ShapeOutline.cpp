// Operations on the splines of a Shape against each other: noding at their
// crossings, trimming at a picked point, extending an end to the nearest
// spline, and the edges of bands along the splines (outlines).
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>


#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

const double kHundredthDegree = 0.00017453292519943296;

// Hands s to the shape, or deletes it when the shape refuses it.
void adoptOrDelete(Shape& shape, Spline* s) {
    const int before = shape.size();
    shape.addSpline(s);
    if (shape.size() == before) delete s;
}

void removeKnotsAfter(Spline& s, int k) {
    for (int i = s.count() - 1; i > k; --i) s.removeKnot(i, false);
}

void removeKnotsBefore(Spline& s, int k) {
    for (int i = 0; i < k; ++i) s.removeKnot(0, false);
}

// Makes the two ends of an edge corners whose outer handles lie on their
// points, so that joining two edges leaves a sharp turn there.
void squareEnds(Spline& s) {
    if (s.knots.isEmpty()) return;
    Knot* first = s.knots.first();
    Knot* last = s.knots.last();
    first->type = KnotType::BezierCorner;
    last->type = KnotType::BezierCorner;
    last->outVec = last->point;
    first->inVec = first->point;
}

// Box of a spline's knots and handles in its own frame, which holds the
// whole curve.
struct Box {
    double loX = 0.0, loY = 0.0, hiX = 0.0, hiY = 0.0;
    bool empty = true;
};

Box boxOf(const Spline& s) {
    Box b;
    if (s.knots.isEmpty()) return b;
    Point3d lo = s.firstPoint(), hi = s.firstPoint();
    s.bounds(lo, hi, true, true);
    b.loX = lo.x, b.loY = lo.y, b.hiX = hi.x, b.hiY = hi.y;
    b.empty = false;
    return b;
}

bool sameFrame(const Transform& a, const Transform& b) {
    for (int i = 0; i < 4; ++i) {
        const Point3d& p = a[i];
        const Point3d& q = b[i];
        if (p.x != q.x || p.y != q.y || p.z != q.z) return false;
    }
    return true;
}

// True when two splines in the same frame lie too far apart to touch: their
// crossing search would find nothing, so it need not run.  Crossings are
// decided in XY, within the tolerance for touching ends.
bool farApart(const Spline& a, const Box& ba, const Spline& b, const Box& bb, double tolerance) {
    if (ba.empty || bb.empty || !sameFrame(a.transform(), b.transform())) return false;
    const double scale = std::fabs(ba.loX) + std::fabs(ba.loY) + std::fabs(ba.hiX) + std::fabs(ba.hiY) +
                         std::fabs(bb.loX) + std::fabs(bb.loY) + std::fabs(bb.hiX) + std::fabs(bb.hiY);
    const double margin = 4.0 * std::max(std::fabs(tolerance), 0.001) + 1e-9 * (1.0 + scale);
    return ba.hiX + margin < bb.loX || bb.hiX + margin < ba.loX || ba.hiY + margin < bb.loY ||
           bb.hiY + margin < ba.loY;
}

// The crossings of s with every spline of shape without flag 32 (s itself
// included), each point once; both splines get a knot at every crossing.  A
// crossing at an end of s cuts nothing off, and trimming there would leave a
// one-knot spline: such crossings are left out.
void collectCrossings(Shape& shape, Spline* s, IntersectionList& found) {
    for (int i = 0; i < shape.size(); ++i) {
        Spline* o = shape.at(i);
        if (!o || o->flags.test(32)) continue;
        IntersectionList l = s->intersect(*o, true, 0.001);
        for (const Intersection* c : l) found.addUnique(*c, 0.001);
    }
    for (int i = found.size() - 1; i >= 0; --i) {
        const Point3d& p = found.at(i)->point;
        if (p.isEqual(s->firstPoint(), 0.001, true) || p.isEqual(s->lastPoint(), 0.001, true))
            delete found.takeAt(i);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Intersection* x, const Intersection* y) { return x->tA < y->tA; });
}

}  // namespace

void Shape::intersectSplines(float tolerance) {
    // Lengths first: the parameters of the crossings are fractions of them.
    for (Spline* s : *this)
        if (s) s->updateLength();
    const double minimum = tolerance;
    std::vector<Box> boxes(size());
    for (int i = 0; i < size(); ++i)
        if (at(i)) boxes[i] = boxOf(*at(i));
    for (int i = 0; i < size(); ++i) {
        Spline* a = at(i);
        if (!a) continue;
        for (int j = i + 1; j < size(); ++j) {
            Spline* b = at(j);
            if (!b || farApart(*a, boxes[i], *b, boxes[j], 0.001)) continue;
            IntersectionList crossings = a->intersect(*b, tolerance != 0.0f, 0.001);
            if (crossings.isEmpty()) continue;
            bool ok = true;
            const Transform bToA = b->transform() * a->transform().inverse(&ok);
            const Transform aToB = a->transform() * b->transform().inverse(&ok);
            if (!ok) continue;
            for (const Intersection* c : crossings) {
                const int ka = a->addKnotAt(c->tA, minimum);
                const int kb = b->addKnotAt(c->tB, minimum);
                if (ka < 0 || kb < 0) continue;
                // The meeting point is taken in a's frame, then expressed in b's.
                const Point3d m = (a->knotPoint(ka) + bToA.map(b->knotPoint(kb))) / 2.0;
                a->knot(ka)->moveTo(m);
                b->knot(kb)->moveTo(aToB.map(m));
            }
            a->updateLength();
            b->updateLength();
            // Moved knots move the curves a little.
            boxes[i] = boxOf(*a);
            boxes[j] = boxOf(*b);
        }
    }
}

Spline* Shape::splitAt(Spline* s, double t) {
    if (!s || s->count() < 2) return nullptr;
    if (s->closed) {
        const int k = s->addKnotAt(t, 0.001);
        if (k < 0) return nullptr;
        s->rotateToStart(k);
        s->insertKnot(new Knot(*s->knots.first()), -1);
        s->knots.first()->inVec = s->knots.first()->point;
        s->knots.last()->outVec = s->knots.last()->point;
        s->closed = false;
        s->updateLength();
        // The piece from the opening on to the first crossing goes, and the
        // piece after the last crossing back to the opening.  The crossings
        // are taken once: both splines hold knots at them afterwards, where
        // a second search would no longer see them cross.
        IntersectionList found;
        collectCrossings(*this, s, found);
        if (found.isEmpty()) return nullptr;
        const int kFirst = s->addKnotAt(found.first()->tA, 0.001);
        if (kFirst < 0) return nullptr;
        s->knot(kFirst)->moveTo(found.first()->point);
        Knot* first = s->knot(kFirst);
        Knot* last = nullptr;
        if (found.size() > 1) {
            const int kLast = s->addKnotAt(found.last()->tA, 0.001);
            if (kLast >= 0) {
                s->knot(kLast)->moveTo(found.last()->point);
                last = s->knot(kLast);
            }
        }
        if (last && last != first) removeKnotsAfter(*s, s->indexOf(last));
        removeKnotsBefore(*s, s->indexOf(first));
        s->updateLength();
        return nullptr;
    }

    IntersectionList found;
    collectCrossings(*this, s, found);
    if (found.isEmpty()) return nullptr;

    if (found.size() == 1) {
        const Intersection& c = *found.first();
        const int k = s->addKnotAt(c.tA, 0.001);
        if (k < 0) return nullptr;
        s->knot(k)->moveTo(c.point);
        if (t < c.tA)
            removeKnotsBefore(*s, k);
        else
            removeKnotsAfter(*s, k);
        s->updateLength();
        return nullptr;
    }

    int v = -1;
    for (int i = 0; i < found.size(); ++i) {
        if (found.at(i)->tA > t) {
            v = i;
            break;
        }
    }
    if (v == 0) {
        const int k = s->addKnotAt(found.first()->tA, 0.001);
        if (k >= 0) {
            s->knot(k)->moveTo(found.first()->point);
            removeKnotsBefore(*s, k);
        }
        s->updateLength();
        return nullptr;
    }
    if (v < 0) {
        const int k = s->addKnotAt(found.last()->tA, 0.001);
        if (k >= 0) {
            s->knot(k)->moveTo(found.last()->point);
            removeKnotsAfter(*s, k);
        }
        s->updateLength();
        return nullptr;
    }
    const Intersection& before = *found.at(v - 1);
    const Intersection& after = *found.at(v);
    if (!(t > before.tA)) {
        s->updateLength();
        return nullptr;
    }
    const int k1 = s->addKnotAt(before.tA, 0.001);
    if (k1 < 0) return nullptr;
    s->knot(k1)->moveTo(before.point);
    const int k2 = s->addKnotAt(after.tA, 0.001);
    if (k2 < 0) return nullptr;
    s->knot(k2)->moveTo(after.point);
    std::unique_ptr<Spline> tail;
    if (k1 > 0) {
        if (k2 != s->count() - 1) {
            tail = std::make_unique<Spline>();
            for (int i = k2; i < s->count(); ++i) tail->appendKnot(*s->knots[i], -1);
            tail->copyAttributes(*s);
            // The tail measures itself and belongs to no junction.
            tail->setFirstJunction(nullptr);
            tail->setLastJunction(nullptr);
            tail->updateLength();
        }
        removeKnotsAfter(*s, k1);
    } else {
        for (int i = k2 - 1; i >= 0; --i) s->removeKnot(i, false);
    }
    s->updateAllKnotVectors();
    if (!tail) return nullptr;
    Spline* t2 = tail.release();
    const int count = size();
    addSpline(t2);
    if (size() == count) {
        delete t2;
        return nullptr;
    }
    return t2;
}

bool Shape::extendEnd(Spline* s, double t) {
    if (!s || s->closed || s->count() < 2) return false;
    const Transform& m = s->transform();
    const bool atLast = t > 0.5;
    const Point3d e = m.map(atLast ? s->lastPoint() : s->firstPoint());
    const Point3d from = m.map(s->pointAt(atLast ? 0.999 : 0.001));
    const Point3d d = (e - from).normalized();
    double best = -1.0;
    Point3d hit;
    for (Spline* o : *this) {
        if (!o || o == s) continue;
        Polyline line;
        o->flatten(line, kHundredthDegree, false);
        const int n = line.size();
        const int pairs = o->closed ? n : n - 1;
        for (int j = 0; j < pairs; ++j) {
            const Point3d& p0 = line.at(j);
            const Point3d& p1 = line.at((j + 1) % n);
            Point3d h;
            double u = 0.0, w = 0.0;
            if (!intersectLines(p0, p1, e, e + d, h, u, w, true, false, 0.001, true)) continue;
            // The height of o's segment at the hit.
            h.z = p0.z + (p1.z - p0.z) * u;
            if ((h - e).dot(d) < 0.0 || h == e) continue;
            const double dist = (h - e).length();
            if (best < 0.0 || dist < best) {
                best = dist;
                hit = h;
            }
        }
    }
    if (best < 0.0) return false;
    bool ok = true;
    const Point3d local = m.inverse(&ok).map(hit);
    if (!ok) return false;
    Knot k(local, local, local, 0.0, KnotType::Corner);
    if (atLast)
        s->appendKnot(k, -1);
    else
        s->appendKnot(k, 0);
    s->updateLength();
    return true;
}

Shape* Shape::buildOutline(double width, bool bothSides, bool joinSides, bool merge, bool flat, float tolerance) {
    if (merge) {
        std::unique_ptr<Shape> ownCentres;
        Shape* centres = this;
        if (!bothSides) {
            ownCentres = std::make_unique<Shape>();
            for (Spline* s : *this) {
                if (!s) continue;
                auto c = std::make_unique<Spline>();
                if (s->offset(width / 2.0, *c, flat, tolerance)) adoptOrDelete(*ownCentres, c.release());
            }
            centres = ownCentres.get();
        }
        std::unique_ptr<Shape> r(buildOutline(width, bothSides, joinSides, false, flat, tolerance));
        if (!r) return nullptr;
        r->intersectSplines(tolerance);
        r->splitAtFlaggedKnots(8);
        // Edge pieces crossing a centre line lie inside another band.
        std::vector<Box> pieces(r->size());
        for (int k = 0; k < r->size(); ++k) pieces[k] = boxOf(*r->at(k));
        for (Spline* c : *centres) {
            if (!c) continue;
            const Box bc = boxOf(*c);
            for (int k = r->size() - 1; k >= 0; --k) {
                if (farApart(*c, bc, *r->at(k), pieces[k], tolerance)) continue;
                if (!c->intersect(*r->at(k), false, tolerance).isEmpty()) {
                    r->deleteSpline(k);
                    pieces.erase(pieces.begin() + k);
                }
            }
        }
        ownCentres.reset();
        if (r->isEmpty()) return nullptr;
        r->flags.assign(flags.value());
        for (int i = 0; i < r->size(); ++i) {
            for (int j = i + 1; j < r->size();) {
                Spline* a = r->at(i);
                Spline* b = r->at(j);
                if (a->alignForJoin(*b, true, tolerance, flat)) {
                    a->knots.last()->flags.set(256, true);
                    a->appendKnots(*b, 1);
                    r->deleteSpline(j);
                } else {
                    ++j;
                }
            }
        }
        return r.release();
    }

    auto r = std::make_unique<Shape>();
    const double w = bothSides ? width / 2.0 : width;
    for (Spline* s : *this) {
        if (!s) continue;
        auto o1 = std::make_unique<Spline>();
        // An edge whose offset failed has nothing to read: s gives no edge.
        const bool ok1 = s->offset(w, *o1, flat, tolerance) && o1->count() >= 2;
        if (joinSides && bothSides) {
            auto o2 = std::make_unique<Spline>();
            const bool ok2 = s->offset(-w, *o2, flat, tolerance) && o2->count() >= 2;
            if (!ok1 || !ok2) continue;
            if (s->closed) {
                adoptOrDelete(*r, o1.release());
                adoptOrDelete(*r, o2.release());
                continue;
            }
            o2->reverse();
            squareEnds(*o1);
            squareEnds(*o2);
            o1->appendKnots(*o2, 0);
            o1->closed = true;
            o1->updateLength();
            adoptOrDelete(*r, o1.release());
        } else if (joinSides) {
            if (!ok1) continue;
            if (s->closed) {
                r->addSplineCopy(s);
                adoptOrDelete(*r, o1.release());
                continue;
            }
            squareEnds(*o1);
            Spline c(*s);
            squareEnds(c);
            const Spline b = c.subSpline(c.count() - 1, 0, false);
            o1->appendKnots(b, 0);
            o1->closed = true;
            o1->updateLength();
            adoptOrDelete(*r, o1.release());
        } else {
            if (!ok1) continue;
            adoptOrDelete(*r, o1.release());
            if (bothSides) {
                auto o2 = std::make_unique<Spline>();
                if (s->offset(-w, *o2, flat, tolerance)) adoptOrDelete(*r, o2.release());
            } else {
                r->addSplineCopy(s);
            }
        }
    }
    r->flags.assign(flags.value());
    if (r->isEmpty()) return nullptr;
    return r.release();
}
