// Knot clean-up and handle shaping: knots inside straight runs, corners
// between straight segments, handle lengths and directions.
#include "spline/BezierSegment.h"
#include "spline/Spline.h"

namespace {
const double kFiveDegrees = 0.08726646259971647;
}

// Flag 4 is cleared on every knot first. A knot is then flagged when both neighbouring segments
// bend less than five degrees and their midpoints lie on one line through it (either side, since
// only the cross product is tested). If remove is set, flagged knots are removed. A nonzero bits
// requires the knot and both neighbours to carry it.
void Spline::removeStraightKnots(bool remove, int bits) {
    removeKnotFlags(4);
    const int n = knots.size();
    for (int i = 0; i < n; ++i) {
        const int prev = (i + n - 1) % n;
        const int next = (i + 1) % n;
        // On an open spline the first and last knots are skipped, since their neighbour index
        // wraps.
        if (!closed && !(prev <= i && i <= next)) continue;
        Knot* k = knots[i];
        if (bits != 0 && !(k->flags.test(bits) && knots[prev]->flags.test(bits) && knots[next]->flags.test(bits)))
            continue;
        const BezierSegment a = segment(prev, i, true);
        const BezierSegment b = segment(i, next, true);
        if (a.bendExceeds(kFiveDegrees) || b.bendExceeds(kFiveDegrees)) continue;
        const Point3d da = (a.pointAt(0.5) - k->point).normalized();
        const Point3d db = (b.pointAt(0.5) - k->point).normalized();
        if (da.cross(db).length() < 0.001) k->flags.set(4, true);
    }
    if (remove) removeFlaggedKnots(4, false);
}

// A knot between two straight segments, or one already typed Corner, gets both handles collapsed
// onto its point and becomes a Corner. The first knot of an open spline is skipped. Returns the
// new length.
double Spline::cornerLineKnots() {
    const int n = knots.size();
    for (int i = 0; i < n; ++i) {
        const int prev = (i + n - 1) % n;
        if (!(prev <= i || closed)) continue;
        Knot* k = knots[i];
        bool corner;
        if (segmentFrom(i, true).isLine(false) && segmentFrom(prev, true).isLine(false))
            corner = true;
        else
            corner = k->type == KnotType::Corner;
        if (corner) {
            k->inVec = k->point;
            k->outVec = k->point;
            k->type = KnotType::Corner;
        }
    }
    return updateLength();
}

// An out handle longer than half its segment is cut to a third of it, and a shorter one collapses
// onto the point; e.g. segment 9: handle 6 becomes 3, handle 4 becomes 0. The last knot of an open
// spline always collapses. Returns the knot count.
int Spline::trimOutHandles(int bits) {
    const int n = knots.size();
    for (int i = 0; i < n; ++i) {
        Knot* k = knots[i];
        if (!k->flags.test(bits)) continue;
        const int next = (i + 1) % n;
        if (next >= i || closed) {
            const Point3d h = k->outVec - k->point;
            const double len = segment(i, next, true).length(false);
            if (h.length() > len / 2.0)
                k->outVec = k->point + h.normalized() * (len / 3.0);
            else
                k->outVec = k->point;
        } else {
            k->outVec = k->point;
        }
    }
    return n;
}

// The mirror of trimOutHandles for in handles, with the first knot of an open spline always
// collapsed.
int Spline::trimInHandles(int bits) {
    const int n = knots.size();
    for (int i = 0; i < n; ++i) {
        Knot* k = knots[i];
        if (!k->flags.test(bits)) continue;
        const int prev = (i + n - 1) % n;
        if (prev <= i || closed) {
            const Point3d h = k->inVec - k->point;
            const double len = segment(prev, i, true).length(false);
            if (h.length() > len / 2.0)
                k->inVec = k->point + h.normalized() * (len / 3.0);
            else
                k->inVec = k->point;
        } else {
            k->inVec = k->point;
        }
    }
    return n;
}

int Spline::fillMissingHandles(bool flat, double tol) {
    if (!lengthValid) return 0;
    const int n = knots.size();
    for (int i = 0; i < n; ++i) {
        setKnotType(i, KnotType::BezierCorner);
        Knot* k = knot(i);
        Knot* next = knot(i + 1);
        Knot* prev = knot(i - 1);
        if (k->outVec.isEqual(k->point, tol, flat) || !next) {
            if (next)
                k->outVec = pointAt(k->param + 0.001);
            else
                k->outVec = k->point - (pointAt(0.999) - k->point).normalized();
        }
        if (k->inVec.isEqual(k->point, tol, flat) || !prev) {
            if (prev)
                k->inVec = pointAt(k->param - 0.001);
            else
                k->inVec = k->point - (pointAt(0.001) - k->point).normalized();
        }
    }
    return n;
}

// For each flagged knot with a following segment, both knots turn rigidly about their points. Knot
// i's tangent frame is mapped onto the chord frame, and the next knot's in side onto the reversed
// chord.
int Spline::alignTangentsToChords(int bits) {
    const int n = knots.size();
    for (int i = 0; i < n; ++i) {
        Knot* k = knots[i];
        if (!k->flags.test(bits)) continue;
        const int ni = (i + 1) % n;
        if (!(ni >= i || closed)) continue;
        Knot* nk = knots[ni];
        const Point3d z = m_transform.Row2;
        const Point3d x = (nk->point - k->point).normalized();
        const Point3d y = z.cross(x).normalized();
        // Each knot turns rigidly about its point: out of its own tangent
        // frame, into the frame along the chord.
        const Transform f = k->frame(z, true);
        k->transform(f.inverse() * Transform(x, y, z, k->point));
        const Transform e = nk->frame(z, false);
        nk->transform(e.inverse() * Transform(-x, -y, z, nk->point));
    }
    return n;
}
