// Cutting splines apart, rounding their corners with circular arcs, and
// their parallel curves.
#include <cmath>

#include "spline/BezierSegment.h"
#include "spline/CurveIntersection.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {
// Clamps the cosine into [-1, 1] first, because std::acos returns NaN outside that range and a dot
// product of unit vectors can overshoot it slightly through rounding.
inline double safeAcos(double c) { return std::acos(c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c)); }
}  // namespace

bool Spline::splitAt(double t, Spline& tail) {
    if (closed || &tail == this) return false;
    // The new knot's index k ends up in both pieces: this spline keeps knots 0..k and the tail
    // gets copies of k..end.
    const int k = addKnotAt(t, .001);
    if (k < 0) return false;
    tail.reset();
    for (int i = k; i < knots.size(); ++i) tail.appendKnot(*knots[i], -1);
    while (knots.size() > k + 1) delete knots.takeLast();
    updateLength();
    tail.updateLength();
    return true;
}

Spline* Spline::splitAtFlaggedKnot(int bits, bool addToShape) {
    Knot* found = nextFlaggedKnot(bits, 0);
    if (!found) return nullptr;
    int k = indexOf(found);
    // The flag is cleared before any early return, so each call uses up one flagged knot even when
    // nothing is cut.
    found->flags.remove(bits);
    const int n = knots.size();
    if (n < 3) return nullptr;
    if (closed) {
        // A closed spline is opened rather than cut: knot k becomes first, a copy of it closes the
        // loop at the other end, and no tail is returned.
        rotateToStart(k);
        insertKnot(new Knot(*knots.first()), -1);
        closed = false;
        updateLength();
        return nullptr;
    }
    // An end of an open spline cuts nothing off: a one-knot piece would be
    // left over.  Inner flagged knots are found before the ends, so none is
    // left when an end comes up.
    while (k == 0 || k == n - 1) {
        found = nextFlaggedKnot(bits, 0);
        if (!found) return nullptr;
        k = indexOf(found);
        found->flags.remove(bits);
    }
    Spline* t = new Spline();
    t->copyAttributes(*this);
    t->appendKnots(*this, k);
    // Knot k stays as this spline's last knot, so both pieces share that point.
    for (int i = n - 1; i > k; --i) removeKnot(i, false);
    if (addToShape && m_shape) m_shape->addSpline(t);
    updateLength();
    return t;
}

int Shape::splitAtFlaggedKnots(int bits) {
    // The count is taken before the loop so tails appended during it are not visited again; the
    // inner loop already carries on into them.
    const int n = size();
    for (int i = 0; i < n; ++i) {
        Spline* s = at(i);
        if (!s) continue;
        if (s->isClosed()) s->splitAtFlaggedKnot(bits, true);
        while (Spline* tail = s->splitAtFlaggedKnot(bits, true)) {
            // A spline that names another owner (or none) still has its
            // tails kept here rather than lost.
            if (!contains(tail)) addSpline(tail);
            if (!contains(tail)) {
                delete tail;
                break;
            }
            // Knots before the cut held no flag, so only the tail can still hold flagged knots.
            s = tail;
        }
    }
    return n;
}

bool Spline::filletCorner(double radius, int index, int pieces) {
    if (pieces < 1) return false;
    Knot* K = knot(index);
    Knot* P = knot(index - 1);
    Knot* N = knot(index + 1);
    if (!K || !P || !N) return false;
    if (!closed && (index < 0 || index >= knots.size())) return false;
    // Re-reads the index from the knot itself, which normalises an index given for a closed
    // spline.
    index = indexOf(K);
    K->setType(KnotType::Corner, P, N);
    const BezierSegment s1(*P, *K);
    const BezierSegment s2(*K, *N);
    const Point3d c = (s1.pointAt(0.999) - K->point).normalized();
    const Point3d e = (s2.pointAt(0.001) - K->point).normalized();
    Point3d up = e.cross(c);
    // A near-zero cross product means the two sides are collinear and span no plane for an arc.
    if (up.length() < .001) return false;
    up = up.normalized();
    const Point3d q = offsetCorner(radius, K->point, c, e, up);
    double d = 0.0;
    const double m = s1.closestParam(q, d);
    const double l = s2.closestParam(q, d);
    // Both tangent points must lie strictly inside their segments, or the radius is too large for
    // the corner.
    if (!(m > 0.0 && m < 1.0 && l > 0.0 && l < 1.0)) return false;

    BezierSegment a1, b1, a2, b2;
    s1.split(a1, b1, m);
    s2.split(a2, b2, l);
    // The outer neighbours keep the shortened handles of the segment halves that remain.
    P->type = KnotType::BezierCorner;
    P->outVec = a1.P1;
    N->type = KnotType::BezierCorner;
    N->inVec = b2.P2;

    const Point3d x = (b1.P1 - b1.P0).normalized();
    const Point3d y = (a1.P3 - q).normalized();
    const Transform f(x, y, up, q);
    const Point3d g = (a2.P3 - q).normalized();
    const double phi = safeAcos(y.dot(g));
    // One third of each piece's arc length is used as handle length; e.g. radius 2, phi π/2, 2
    // pieces gives h ≈ 0.524.
    const double h = radius * phi / (3.0 * pieces);

    K->type = KnotType::Smooth;
    K->point = a1.P3;
    K->inVec = K->point - x * h;
    K->outVec = K->point + x * h;

    Transform t = K->frame(up, true);
    Transform r;
    r.rotateZ(-phi / pieces, false);
    // Conjugating by f turns the rotation about the origin into one about the centre q around the
    // up axis.
    const Transform step = f.inverse() * r * f;
    for (int i = 0; i < pieces; ++i) {
        t = t * step;
        Knot* piece = new Knot(*K);
        piece->setFrame(t);
        insertKnot(piece, index + 1 + i);
    }
    // K keeps symmetric handles until every piece has been copied from it; only then do its
    // in-handle and the last piece's out-handle rejoin the split segments.
    K->inVec = a1.P2;
    knots[index + pieces]->outVec = b2.P1;
    updateLength();
    return true;
}

int Spline::filletFlaggedCorners(double radius, int bits, int pieces) {
    // Walks backwards because each fillet inserts knots after i, which would shift the indices
    // still to be visited.
    for (int i = knots.size() - 1; i >= 0; --i) {
        if (knots[i]->flags.test(bits)) filletCorner(radius, i, pieces);
    }
    return setKnotFlags(bits, false);
}

bool Spline::offset(double distance, Spline& other, bool flat, double tolerance) {
    if (&other == this) return false;
    cornerLineKnots();
    updateLength();
    if (!lengthValid) return false;
    other.assign(*this);
    other.fillMissingHandles(flat, tolerance);
    Spline w;
    // Segments are offset from this unchanged copy, because each iteration overwrites knot i + 1
    // in other, which the next segment would otherwise read.
    wq_curve::copyKnotsExact(other, w);
    const Point3d up = m_transform.Row2;
    const int m = other.knots.size();
    for (int i = 0; i < m; ++i) {
        const Knot* a = w.knot(i);
        const Knot* b = w.knot(i + 1);
        if (!a || !b) continue;
        const Point3d prev = (a->inVec - a->point).normalized();
        const Point3d next = (b->outVec - b->point).normalized();
        BezierSegment o;
        BezierSegment(*a, *b).offset(distance, o, prev, next, up);
        Knot* ki = other.knot(i);
        Knot* kj = other.knot(i + 1);
        ki->point = o.P0;
        ki->outVec = o.P1;
        kj->point = o.P3;
        kj->inVec = o.P2;
        // The index check keeps the type copy inside this spline's knot range.
        if (i < knots.size()) ki->type = knots[i]->type;
    }
    other.updateLength();
    return other.lengthValid;
}
