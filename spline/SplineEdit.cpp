// Spline editing: adding, inserting and removing knots, bulk knot changes,
// closing, reversing, sub-splines, regular subdivision and frame changes.
#include <algorithm>
#include <cmath>

#include "spline/BezierSegment.h"
#include "spline/CurveIntersection.h"
#include "spline/PlaneFit.h"
#include "spline/Polyline.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {
const double kFiveDegrees = 0.08726646259971647;
}

// ---- adding knots ------------------------------------------------------------

void Spline::appendKnot(const Knot& k, int index) {
    if (k.flags.test(4)) return;
    if (!knots.isEmpty() && wq_curve::isSamePlace(k.point, knots.last()->point)) {
        knots.last()->outVec = k.outVec;
        return;
    }
    Knot* copy = new Knot(k);
    if (index >= 0 && index < knots.size())
        knots.insert(index, copy);
    else
        knots.append(copy);
}

void Spline::insertKnot(Knot* k, int index) {
    if (!k) return;
    if (index < 0 || index >= knots.size())
        knots.append(k);
    else
        knots.insert(index, k);
}

void Spline::appendPoint(const Point3d& p, int bits) { insertKnot(new Knot(p, 0.0, bits), -1); }
void Spline::appendPoint(double x, double y, double z, int bits) { appendPoint(Point3d(x, y, z), bits); }
void Spline::appendPoint(int x, int y, int z, int bits) { appendPoint(Point3d(x, y, z), bits); }

void Spline::appendKnots(const Spline& source, int from) {
    if (from < 0) return;
    const int c = knots.size();
    // Knots of source are read by index while this spline grows: taking a
    // spline's own knots must not see the appended ones.
    const QList<Knot*> src = source.knots;
    for (int i = from; i < src.size(); ++i) {
        const Knot& n = *src[i];
        if (i == from && from > 0 && !knots.isEmpty()) {
            Knot* last = knots.last();
            const Knot& prev = *src[i - 1];
            if (prev.type == KnotType::Corner && n.type == KnotType::Corner) {
                if (last->type == KnotType::Corner) {
                    last->inVec = last->point;
                    last->outVec = last->point;
                } else {
                    last->type = KnotType::BezierCorner;
                    last->outVec = last->point + (n.point - prev.point) / 3.0;
                }
            } else {
                const double d1 = (prev.outVec - prev.point).length();
                const double d2 = (last->inVec - last->point).length();
                if (d1 < 0.001 && d2 < 0.001) {
                    last->type = KnotType::Corner;
                    last->inVec = last->point;
                    last->outVec = last->point;
                } else if (d1 < 0.001) {
                    last->type = KnotType::BezierCorner;
                    last->outVec = last->point + (n.point - prev.point) / 3.0;
                } else {
                    last->type = KnotType::BezierCorner;
                    last->outVec = prev.outVec;
                }
            }
            last->speed = prev.speed;
            appendKnot(n, -1);
        } else if (i == from) {
            appendKnot(n, -1);
        } else {
            insertKnot(new Knot(n), -1);
        }
    }
    updateKnotVectors(c);
    updateLength();
}

int Spline::insertKnotAt(double t, double minimum) {
    if (segmentCount() == 0) return -1;
    const double f = minimum / length;
    int i = 0, j = 0;
    double u = segmentAt(t, i, j);
    // No place on the curve (a length or a parameter that is not a number):
    // nothing to cut.
    if (std::isnan(u)) return -1;
    clampParam(u, false);
    if (u < f) return i;
    if (u > 1.0 - f) return j;
    BezierSegment right;
    knots.insert(i + 1, wq_curve::splitAtKnot(*knots[i], *knots[j], segment(i, j, true), u, t, right));
    // Only the two new segments are measured: the others keep their
    // remembered lengths, which move with them.
    if (lengthMemo.size() + 1 == knots.size()) lengthMemo.insert(i + 1, SegmentLengthMemo());
    updateLength();
    return i + 1;
}

Knot* wq_curve::splitAtKnot(Knot& start, Knot& end, const BezierSegment& segment, double u, double t,
                            BezierSegment& right) {
    BezierSegment left;
    segment.split(left, right, u);
    Knot* k = new Knot(left.P3, left.P2, right.P1, t, KnotType::Smooth);
    k->flags.assign(8);
    k->speed = start.speed;
    start.outVec = left.P1;
    end.inVec = right.P2;
    return k;
}

// ---- removing knots ------------------------------------------------------------

int Spline::removeShortSegments(double minimum, int bits) {
    const int c = knots.size();
    // Each knot is merged into the last one kept when they lie closer than
    // minimum, else kept; the list is compacted once at the end, so that a
    // spline of many short segments takes one pass, not one shift per merge.
    auto merges = [&](const Knot* a, const Knot* b) {
        return (bits == 0 || (a->flags.test(bits) && b->flags.test(bits))) && (b->point - a->point).length() < minimum;
    };
    auto merge = [](Knot* a, const Knot* b) {
        a->outVec = b->outVec;
        a->speed = std::min(a->speed, b->speed);
    };
    if (c > 1) {
        int kept = 1;
        for (int j = 1; j < c; ++j) {
            Knot* b = knots[j];
            if (merges(knots[kept - 1], b)) {
                merge(knots[kept - 1], b);
                delete b;
            } else {
                knots[kept++] = b;
            }
        }
        knots.erase(knots.begin() + kept, knots.end());
        // A closed spline's last knot meets its first once more.
        if (closed && kept > 1 && merges(knots.last(), knots.first())) {
            merge(knots.last(), knots.first());
            delete knots.takeFirst();
        }
    }
    updateLength();
    return c - knots.size();
}

void Spline::removeKnot(int i, bool keepShape) {
    const int n = knots.size();
    if (i < 0 || i >= n) return;
    if (keepShape && !(!closed && n == 1)) {
        const int prev = (i + n - 1) % n;
        const int next = (i + 1) % n;
        const BezierSegment joined(segment(prev, i, true), segment(i, next, true), 0.001);
        knots[prev]->outVec = joined.P1;
        knots[next]->inVec = joined.P2;
    }
    delete knots.takeAt(i);
}

void Spline::removeFlaggedKnots(int bits, bool keepShape) {
    for (int i = knots.size() - 1; i >= 0; --i) {
        if (i < knots.size() && knots[i]->flags.test(bits)) removeKnot(i, keepShape);
    }
}

// ---- bulk knot changes -----------------------------------------------------------

int Spline::setKnotFlags(int bits, bool on) {
    for (Knot* k : knots) k->flags.set(bits, on);
    return knots.size();
}

int Spline::removeKnotFlags(int bits) {
    for (Knot* k : knots) k->flags.remove(bits);
    return knots.size();
}

int Spline::clearKnotFlags() {
    for (Knot* k : knots) k->flags.clear();
    return knots.size();
}

int Spline::setSpeed(double speed) {
    for (Knot* k : knots) k->speed = speed;
    return knots.size();
}

int Spline::translateKnots(const Point3d& v) {
    for (Knot* k : knots) k->translate(v);
    return knots.size();
}

int Spline::transformKnots(const Transform& m) {
    for (Knot* k : knots) k->transform(m);
    return knots.size();
}

int Spline::setFlaggedKnotsType(int bits, int type) {
    for (int i = 0; i < knots.size(); ++i) {
        if (knots[i]->flags.test(bits)) knots[i]->setType(type, knot(i - 1), knot(i + 1));
    }
    return knots.size();
}

void Spline::updateKnotVectors(int i) {
    Knot* k = knot(i);
    if (!k) return;
    k->updateVectors(knot(i - 1), knot(i + 1));
}

void Spline::setKnotType(int i, int type) {
    Knot* k = knot(i);
    if (!k) return;
    k->setType(type, knot(i - 1), knot(i + 1));
}

double Spline::updateMarkedKnotVectors() {
    for (int i = 0; i < knots.size(); ++i) {
        if (knots[i]->flags.test(8)) updateKnotVectors(i);
    }
    return updateLength();
}

double Spline::updateAllKnotVectors() {
    if (knots.isEmpty()) return length;
    for (int i = 0; i < knots.size(); ++i) updateKnotVectors(i);
    return updateLength();
}

// ---- closing, reversing, rotating ----------------------------------------------------

Spline& Spline::setClosed(bool c) {
    const int n = knots.size();
    if (c && n >= 2 && wq_curve::isSamePlace(knots.last()->point, knots.first()->point)) {
        knots.first()->inVec = knots.last()->inVec;
        removeKnot(n - 1, false);
        updateLength();
    }
    closed = c;
    return *this;
}

void Spline::reverse() {
    QList<Knot*> reversed;
    reversed.reserve(knots.size());
    for (Knot* k : knots) {
        k->swapVectors();
        reversed.prepend(k);
    }
    knots = reversed;
    updateLength();
    std::swap(m_firstJunction, m_lastJunction);
    if (m_firstJunction) m_firstJunction->name = QStringLiteral("First Junction");
    if (m_lastJunction) m_lastJunction->name = QStringLiteral("Last Junction");
}

void Spline::rotateToStart(int i) {
    const int n = knots.size();
    if (!closed || i <= 0 || i >= n) return;
    for (int k = 0; k < i; ++k) knots.append(knots.takeFirst());
}

bool Spline::alignForJoin(Spline& other, bool reorient, double tol, bool flat) {
    if (knots.isEmpty() || other.knots.isEmpty()) return false;
    const Point3d& f = firstPoint();
    const Point3d& l = lastPoint();
    const Point3d& of = other.firstPoint();
    const Point3d& ol = other.lastPoint();
    if (f.isEqual(of, tol, flat)) {
        if (reorient) reverse();
        return true;
    }
    if (f.isEqual(ol, tol, flat)) {
        if (reorient) {
            reverse();
            other.reverse();
        }
        return true;
    }
    if (l.isEqual(ol, tol, flat)) {
        if (reorient) other.reverse();
        return true;
    }
    return l.isEqual(of, tol, flat);
}

// ---- sub-splines ----------------------------------------------------------------------

Spline Spline::subSpline(int first, int last, bool forward) const {
    Spline work;
    work.copyAttributes(*this);
    work.closed = false;
    const int n = knots.size();
    const bool inRange = first >= 0 && first < n && last >= 0 && last < n;
    if (inRange && first != last && (closed || last >= first || !forward)) {
        auto add = [&](int k) {
            if (forward) {
                work.appendKnot(*knots[k], -1);
            } else {
                Knot c(*knots[k]);
                c.swapVectors();
                work.appendKnot(c, -1);
            }
        };
        int k = first;
        while (k != last) {
            add(k);
            k = forward ? (k + 1) % n : (k + n - 1) % n;
        }
        add(last);
        if (!work.knots.isEmpty()) {
            work.knots.first()->setType(KnotType::BezierCorner, nullptr, nullptr);
            work.knots.last()->setType(KnotType::BezierCorner, nullptr, nullptr);
        }
    }
    return Spline(work);
}

Spline Spline::subSplineAt(double t0, double t1) {
    Spline work;
    work.copyAttributes(*this);
    const int n = knots.size();
    if (segmentCount() > 0 && (t0 <= t1 || closed)) {
        const bool wrap = closed && t0 >= t1;
        int i0 = 0, j0 = 0, i1 = 0, j1 = 0;
        const double u0 = segmentAt(t0, i0, j0);
        const double u1 = segmentAt(t1, i1, j1);
        // A length or a parameter that is not a number has no piece.
        if (std::isnan(u0) || std::isnan(u1)) return Spline(work);
        work.closed = false;
        // The cut knots (knotAt's), whose handles beside the piece come from
        // the split of their segment at the cut.
        BezierSegment left0, right0, left1, right1;
        segment(i0, j0, true).split(left0, right0, u0);
        segment(i1, j1, true).split(left1, right1, u1);
        Knot first = knotOfSplit(i0, j0, u0, t0, left0, right0);
        Knot last = knotOfSplit(i1, j1, u1, t1, left1, right1);
        if (i0 == i1 && !wrap && u0 <= u1) {
            // Both cuts in one segment: the piece between them, split off
            // the part before the second cut.
            BezierSegment before, piece;
            if (u1 > 0.0) left1.split(before, piece, u0 / u1);
            else piece = BezierSegment(left1.P0, left1.P0, left1.P0, left1.P0);
            first.outVec = piece.P1;
            last.inVec = piece.P2;
            work.appendKnot(first, -1);
            work.appendKnot(last, -1);
        } else {
            // The knots from the end of the first cut's segment to the start
            // of the second's; the segments beside the cuts take the handles
            // of the split parts.
            work.appendKnot(first, -1);
            for (int step = 0, k = j0; step < n; ++step, k = (k + 1) % n) {
                Knot copy(*knots[k]);
                if (k == j0) copy.inVec = right0.P2;
                if (k == i1) copy.outVec = left1.P1;
                work.appendKnot(copy, -1);
                if (k == i1 || (!closed && k == n - 1)) break;
            }
            work.appendKnot(last, -1);
        }
        work.removeShortSegments(0.001, 0);
        if (!work.knots.isEmpty()) {
            // Made corners with their handles kept: the handles inside the
            // piece are the curve's.
            Knot* a = work.knots.first();
            Knot* b = work.knots.last();
            const Point3d out = a->outVec, in = b->inVec;
            a->setType(KnotType::BezierCorner, nullptr, nullptr);
            b->setType(KnotType::BezierCorner, nullptr, nullptr);
            if (work.knots.size() > 1) {
                a->outVec = out;
                b->inVec = in;
            }
        }
    }
    return Spline(work);
}

// ---- ordering -------------------------------------------------------------------------

bool lessByX(const Knot* a, const Knot* b) { return a->point.x < b->point.x; }
bool lessByY(const Knot* a, const Knot* b) { return a->point.y < b->point.y; }
bool lessByZ(const Knot* a, const Knot* b) { return a->point.z < b->point.z; }

void sortKnots(Spline& spline, int axis) {
    switch (axis) {
    case 0: std::sort(spline.knots.begin(), spline.knots.end(), lessByX); break;
    case 1: std::sort(spline.knots.begin(), spline.knots.end(), lessByY); break;
    case 2: std::sort(spline.knots.begin(), spline.knots.end(), lessByZ); break;
    default: break;
    }
}

// ---- knots at regular spacing ------------------------------------------------------------

void Spline::insertKnotsEvery(double step, bool skipShort) {
    // Steps this small would insert knots without end (and a zero step
    // would never advance).
    if (!(step >= 0.001) || segmentCount() == 0) return;
    if (!lengthValid) updateLength();
    // A length that is not a finite number has no place to step to; one
    // some billion steps long would insert knots without end (and steps
    // below the rounding of the parameter would not move).
    if (!(length > 0.0) || !(length / step < 0x1p31)) return;
    const double s = step / length;
    for (double c = s; c < 1.0 - s; c += s) {
        if (skipShort) {
            int i = 0, j = 0;
            if (locateSegment(c, i, j) < 0) return;
            if (knots[i]->segmentLength < step) {
                const double next = knots[j]->param;
                // The jump must move on: after the closing segment it would
                // lead back to the start for ever.
                if (next + s <= c) return;
                c = next;
                continue;
            }
        }
        insertKnotAt(c, 0.001);
    }
}

int Spline::subdivideSegment(int i, int pieces) {
    int n = knots.size();
    if (segmentCount() == 0 || i < 0 || i >= n) return 0;
    const int j = (i + 1) % n;
    const double a = knots[i]->param;
    double b = knots[j]->param;
    if (j < i) {
        if (closed)
            b = 1.0;
        else
            return j;
    }
    for (int k = 1; k < pieces; ++k) i = insertKnotAt(a + (b - a) / pieces * k, 0.001);
    n = knots.size();
    return (i + 1) % n;
}

void Spline::subdivide(int pieces) {
    // One call per original segment; the bound keeps a segment too short to
    // split from sending the walk back to the start for ever.
    const int calls = knots.size();
    int i = 0;
    for (int c = 0; c < calls; ++c) {
        i = subdivideSegment(i, pieces);
        if (i == 0) break;
    }
}

// ---- frames --------------------------------------------------------------------------------

Spline& Spline::setTransform(const Transform& m) {
    const Transform change = m_transform * m.inverse();
    for (Knot* k : knots) k->transform(change);
    m_transform = m;
    return *this;
}

void Spline::recentre(bool fromCurve, bool upright) {
    setTransform(Transform());
    Transform f;
    if (!fromCurve) {
        f.Row3 = centre();
    } else {
        Polyline pts;
        flatten(pts, kFiveDegrees, true);
        if (closed && pts.size() > 2) pts.removeLast();
        if (pts.isEmpty()) return;
        if (pts.size() == 1) {
            f.Row3 = pts.at(0);
        } else if (pts.size() == 2) {
            const Point3d z(0, 0, 1);
            const Point3d x = (pts.at(1) - pts.at(0)).normalized();
            f = Transform(x, z.cross(x), z, (pts.at(0) + pts.at(1)) / 2.0);
        } else {
            Point3d lo, hi;
            f = fitPlane(pts, lo, hi);
            if (upright) f.orthonormalize(Point3d(0, 0, 1));
        }
    }
    m_transform = f;
    const Transform inv = f.inverse();
    for (Knot* k : knots) k->transform(inv);
}
