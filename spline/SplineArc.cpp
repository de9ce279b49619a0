// Circular arcs as cubic Bezier knots: appending an Arc or an arc that
// continues the spline, the arc through three points, fitting arcs to runs of
// knots and two-piece fillets.
#include <cmath>

#include <QList>

#include "spline/Arc.h"
#include "spline/BezierSegment.h"
#include "spline/CurveIntersection.h"
#include "spline/Spline.h"

namespace {
// Handle length per radian of a circular piece, relative to the radius.
const double kHandle = 0.3512779950446423;
// Only the appendArc compiled without WQ_NEWER_BUILD reads this constant; the attribute keeps the
// other build from warning that it is unused.
[[maybe_unused]] const double kHalfDegree = 0.008726646259971648;
const double kPi = 3.14159265358979323846;

// 1 - smaller/larger: 0 for equal values.
double relativeDifference(double a, double b) { return a > b ? 1.0 - b / a : 1.0 - a / b; }
}  // namespace

// Builds an open spline from a single Arc in one piece: appendArc without reset on the empty
// spline adds knot 0 and knot 1.
Spline::Spline(const Arc& arc)
    : closed(false), lineColor(Qt::black), fillColor(Qt::black), filled(false), thickness(1.0),
      name(QStringLiteral("Spline_Arc")) {
    appendArc(arc, 1, false);
    // Clears the spline's own flags; the knots keep the flags that appendArc set on them.
    flags.clear();
    updateLength();
}

#if WQ_NEWER_BUILD

// Appends the arc as `pieces` cubic pieces (pieces + 1 knot positions), merging the first position
// into the current last knot. pieces 0 returns the stored length before any reset. A negative
// count or a non-finite sweep only remeasures, after the optional reset.
double Spline::appendArc(const Arc& arc, int pieces, bool reset) {
    if (pieces == 0) return length;
    if (reset) this->reset();
    if (pieces < 0 || !std::isfinite(arc.sweep)) return updateLength();
    while (std::fabs(arc.sweep / pieces) > kPi) pieces *= 2;
    const double theta = arc.sweep / pieces;
    // The handle length is always positive here; e.g. radius 1 and a quarter-turn piece (theta
    // about 1.5708) give about 0.5518.
    const double h = std::fabs(kHandle * arc.radius * theta);
    for (int i = 0; i <= pieces; ++i) {
        Point3d tangent;
        const Point3d p = arc.pointAtAngle(arc.sweep * (double(i) / pieces), &tangent);
        // In this branch the arc's first point joins the existing last knot whatever the distance
        // between them: only that knot's out handle moves.
        if (i == 0 && !knots.isEmpty()) {
            Knot* last = knots.last();
            last->outVec = p + tangent * h;
            last->type = KnotType::BezierCorner;
            last->flags.set(256, true);
        } else {
            knots.append(new Knot(p, p - tangent * h, p + tangent * h, KnotType::Smooth));
        }
        // Every knot the arc touches gets flag 8, including the reused last knot.
        knots.last()->flags.set(8, true);
    }
    return updateLength();
}

#else

// Returns the stored length, before any reset, for a piece count below 1 or a non-finite sweep.
double Spline::appendArc(const Arc& arc, int pieces, bool reset) {
    // No piece (or a sweep that is not a number of radians) gives no arc;
    // dividing by it would recurse without end.
    if (pieces < 1 || !std::isfinite(arc.sweep)) return length;
    if (reset) this->reset();
    const double theta = arc.sweep / pieces;
    // With one piece, a sweep over pi is split into two halves. The second half's frame is turned
    // by half the sweep, so it starts where the first ends. The second call never resets, so it
    // joins the first. E.g. sweep 7 gives two appended arcs of 3.5.
    if (std::fabs(theta) > kPi) {
        Arc first(arc), second(arc);
        first.sweep = theta / 2.0;
        second.sweep = theta / 2.0;
        second.frame.rotateZ(theta / 2.0, true);
        appendArc(first, pieces, reset);
        return appendArc(second, pieces, false);
    }
    // Unlike the WQ_NEWER_BUILD branch, h keeps the sign of theta.
    const double h = kHandle * arc.radius * theta;
    for (int i = 0; i <= pieces; ++i) {
        Point3d tangent;
        const Point3d p = arc.pointAtAngle(i * theta, &tangent);
        // The arc joins the last knot only when that knot sits where the arc starts; otherwise a
        // new knot starts the arc.
        if (i == 0 && !knots.isEmpty() && wq_curve::isSamePlace(lastPoint(), p)) {
            Knot* last = knots.last();
            last->outVec = p + tangent * h;
            // The joined knot keeps its type only when its in and out directions point opposite
            // ways (d <= 0) and lie within half a degree of one line; otherwise it becomes a
            // BezierCorner.
            const double d = last->inDirection(true).dot(last->outDirection(true));
            if (d > 0.0 || std::acos(std::fabs(d)) > kHalfDegree) last->type = KnotType::BezierCorner;
        } else {
            // The arc's first knot is a BezierCorner when appended without reset (also on an empty
            // spline); all other knots are Smooth.
            Knot* k = new Knot(p, p - tangent * h, p + tangent * h,
                               (i == 0 && !reset) ? KnotType::BezierCorner : KnotType::Smooth);
            // Flag 256 is set only on knots created here, never on a reused last knot.
            k->flags.set(256, true);
            knots.append(k);
        }
        knots.last()->flags.set(8, true);
    }
    return updateLength();
}

#endif

// Continues the spline from its last knot along an arc turning about the knot's frame. It returns
// the stored length, untouched and before any reset, when |sweep| or |radius| is below 0.001 or
// pieces is below 1.
double Spline::appendArc(double sweep, double radius, int pieces, bool reset) {
    if (std::fabs(sweep) < 0.001 || std::fabs(radius) < 0.001) return length;
    // Without a piece the handles would be infinite.
    if (pieces < 1) return length;
    if (reset) this->reset();
    // An empty spline starts from a knot at the origin with handles on its point.
    if (knots.isEmpty()) insertKnot(new Knot(Point3d(), Point3d(), Point3d(), KnotType::Smooth), -1);
    Knot* last = knots.last();
    const double theta = sweep / pieces;
    const double h = kHandle * radius * theta;
    // The frame of the last knot, built about the z row of the spline's transform.
    const Transform f = last->frame(m_transform.Row2, true);
    Transform r;
    r.rotateZ(theta, false);
    // w is that frame shifted by radius along its y axis. Each new knot is the start knot moved by
    // wInv * r * w, where r holds i steps of theta about z. Knot i therefore lies i * theta round
    // the arc. E.g. sweep pi/2, radius 2, one piece: one new knot with handles about 1.1036 long.
    Transform w = f;
    w.translate(Point3d(0.0, radius, 0.0), true);
    const Transform wInv = w.inverse();
    // The start knot's in handle is saved before its handles are rewritten as arc handles, so
    // every copy made in the loop inherits Smooth arc handles.
    const Point3d keptIn = last->inVec;
    const Point3d x = f.Row0;
    last->type = KnotType::Smooth;
    last->inVec = last->point - x * h;
    last->outVec = last->point + x * h;
    for (int i = 1; i <= pieces; ++i) {
        Knot* k = new Knot(*last);
        k->transform(wInv * r * w);
        k->flags.set(256, true);
        knots.append(k);
        r.rotateZ(theta, false);
    }
    // Without reset, the start knot becomes a BezierCorner with its old in handle, so the curve
    // arriving at it is unchanged. After a reset it stays Smooth with symmetric handles.
    if (!reset) {
        last->type = KnotType::BezierCorner;
        last->inVec = keptIn;
    }
    return updateLength();
}

// Returns the arc's radius rather than the length from appendArc, or 0 when the three points give
// no valid Arc; in that case nothing is appended and no reset happens.
double Spline::appendArcThrough(const Point3d& start, const Point3d& via, const Point3d& end, int pieces,
                                bool reset) {
    const Arc arc(start, via, end);
    if (!arc.isValid()) return 0.0;
    appendArc(arc, pieces, reset);
    return arc.radius;
}

// Replaces runs of knots with circular arcs. A start index s is held while the end index e grows
// by one knot per pass, and each candidate arc runs through knots s, m (the rounded middle) and e.
// While candidates keep fitting, the latest is kept as best. On the first failure, best is stored
// and the walk restarts at its last knot, so neighbouring arcs share a knot. The spline is rebuilt
// only at the end, but the clean-up calls at the start change the knots even when false is
// returned.
bool Spline::fitArcs(int pieces, double tolerance, bool flaggedOnly, bool checkFit, bool acrossCorners,
                     bool limitRadius, double maxRadius, bool limitSweep, double maxSweep) {
    // With flaggedOnly set, only knots that carry flag 8 together with both neighbours can be
    // removed.
    removeStraightKnots(true, flaggedOnly ? 8 : 0);
    cornerLineKnots();
    const int n = knots.size();
    if (n < 3) return false;

    int s = 0, e = 0;
    bool fits = true, done = false, wrapped = false;
    Arc best;
    int bestSide = -1;
    QList<Arc> arcs;
    // Whether any stored arc lists the given knot index.
    auto arcWithIndex = [&](int key) {
        for (const Arc& a : arcs)
            if (a.hasIndex(key)) return true;
        return false;
    };
    // Each start index is tried against at most every end index; the bound
    // only guards the walk against parameters that do not add up.
    const long maxPasses = 4L * n * n + 16;
    for (long pass = 0; fits && !done && pass < maxPasses; ++pass) {
        // Once the walk has come round, one last pass ends at the first stored arc's last knot, so
        // the open run can swallow that arc (it replaces arcs[0] below).
        if (wrapped) {
            e = arcs.first().lastIndex();
            done = true;
        } else {
            e = (e + 1) % n;
        }
        const int eUnwrapped = e < s ? e + n : e;
        // The middle index is rounded and taken modulo n; e.g. s = 8, e = 2, n = 10: eUnwrapped =
        // 12, (8 + 12) / 2 = 10, floor(10.5) = 10, and m = 0.
        const int m = int(std::floor((s + eUnwrapped) / 2.0 + 0.5)) % n;
        // Passes whose three indices are not distinct try no arc.
        if (s == m || m == e || s == e) continue;
        // On a closed spline, an end that reaches a knot already inside a stored arc means the
        // walk has come round.
        if (closed && !wrapped && arcWithIndex(e))
            wrapped = true;
        else if (!done)
            done = ((e + 1) % n == s);

        const Knot* a = knots[s];
        const Knot* mid = knots[m];
        const Knot* b = knots[e];
        Arc candidate(a->point, mid->point, b->point);

        // On an open spline the end wrapping past the last knot ends the walk.
        if (e < s && !closed) {
            done = true;
            fits = false;
        } else {
            // A Corner knot inside the run blocks the fit unless acrossCorners is set; with
            // flaggedOnly, so does any inner knot without flag 8.
            for (int k = (s + 1) % n; fits && k != e; k = (k + 1) % n) {
                if (!acrossCorners && knots[k]->type == KnotType::Corner) fits = false;
                if (flaggedOnly && !knots[k]->flags.test(8)) fits = false;
            }
            if (fits && flaggedOnly && !(a->flags.test(8) && b->flags.test(8))) fits = false;
            if (fits && !candidate.isValid()) fits = false;
            if (fits) candidate.setIndices(s, m, e);
            // A candidate that extends a fit must keep its radius within tolerance of it (e.g. 10
            // against 10.4 gives 1 - 10/10.4, about 0.038, which fails tolerance 0.03). It must
            // also keep the middle point on the same side and its plane normal facing the same
            // way.
            if (fits && best.isValid()) {
                if (relativeDifference(candidate.radius, best.radius) > tolerance) fits = false;
                if (fits && classify(mid->point, a->point, b->point, false) != bestSide) fits = false;
                if (fits && candidate.frame.Row2.dot(best.frame.Row2) < 0.0) fits = false;
            }
            if (fits && limitRadius && candidate.radius > maxRadius) fits = false;
            if (fits && limitSweep && candidate.sweep > maxSweep) fits = false;
            if (fits && checkFit) {
                double aParam = a->param, aDist = a->distance;
                double eParam = b->param, eDist = b->distance;
                double mDist = mid->distance;
                // A run across the seam of a closed spline carries the end (and a middle past the
                // seam) one full parameter and one full length further.
                if (e < s) {
                    eParam += 1.0;
                    eDist += length;
                    if (m < s) mDist += length;
                }
                const int c = e - s + (e < s ? n : 0);
                // The curve length before the middle knot over the length after it must lie
                // between 0.3 and 3; e.g. distances 0, 4 and 10 give 4/6, about 0.67, which
                // passes.
                const double ratio = (mDist - aDist) / (eDist - mDist);
                if (!(ratio > 0.3 && ratio < 3.0)) fits = false;
                // The arc length (radius * sweep) must match the curve distance between the ends
                // within tolerance, measured as a relative difference.
                if (fits && !(relativeDifference(candidate.radius * candidate.sweep, eDist - aDist) < tolerance))
                    fits = false;
                if (fits) {
                    // The run is sampled at 2c + 1 evenly spaced parameters. The mean squared
                    // distance from the circle is compared with tolerance directly, so that test
                    // works in squared length units.
                    const int samples = 2 * c;
                    double sum = 0.0;
                    for (int q = 0; q <= samples; ++q) {
                        double t = aParam + (double(q) / samples) * (eParam - aParam);
                        // A run across the seam carries parameters above 1:
                        // they lie on the curve after the seam.
                        if (t > 1.0) t -= 1.0;
                        const double dev = (pointAt(t) - candidate.centre()).length() - candidate.radius;
                        sum += dev * dev;
                    }
                    if (!(sum / (samples + 1) < tolerance)) fits = false;
                }
            }
        }

        if (fits) {
            bestSide = classify(mid->point, a->point, b->point, false);
            best = candidate;
        } else if (best.isValid()) {
            arcs.append(best);
            s = best.lastIndex();
            e = (s + 1) % n;
            best = Arc();
            fits = true;
        } else {
            s = (s + 1) % n;
            e = (s + 1) % n;
            fits = arcs.isEmpty() ? (s < e) : !done;
        }
    }
    if (best.isValid()) {
        if (wrapped && !arcs.isEmpty())
            arcs[0] = best;
        else
            arcs.append(best);
    }

    // One arc over every knot makes a circle only when the closing segment,
    // which no fit check samples, lies on that circle too: a half disc
    // would otherwise come back round.
    auto closingOnCircle = [&](const Arc& arc) {
        // The point halfway along the segment that closes the spline from the arc's last knot back
        // to its first.
        const Point3d mid = BezierSegment(*knots[arc.lastIndex()], *knots[arc.firstIndex()]).pointAt(0.5);
        return std::fabs((mid - arc.centre()).length() - arc.radius) <= tolerance * arc.radius;
    };
    // The circle shortcut applies only to a closed spline whose single arc covers every knot, from
    // its first index round to the knot just before it.
    if (arcs.size() == 1 && closed && (arcs.first().lastIndex() + 1) % n == arcs.first().firstIndex() &&
        closingOnCircle(arcs.first())) {
        const double radius = arcs.first().radius;
        const Point3d c = centre();
        // The circle replaces the knots; the spline stays where and whose it is.
        Shape* owner = m_shape;
        const Transform frame = m_transform;
        // The circle always has three pieces plus the closing segment, whatever `pieces` asks for.
        // The shape link and transform are put back after the reset.
        appendArc(4.71238898038469, radius, 3, true);
        m_shape = owner;
        m_transform = frame;
        // Moves the circle, built turning about (0, radius, 0), so that its centre lands on c, the
        // centre of the knots it replaces.
        translateKnots(c - Point3d(0.0, radius, 0.0));
        return true;
    }

    Spline rebuilt;
    rebuilt.copyAttributes(*this);
    // p is the last knot already covered. A closed spline starts at -1, so nothing is copied
    // before its first arc; an open one starts at 0, so the knots before its first arc are copied.
    int p = closed ? -1 : 0;
    for (int q = 0; q < arcs.size(); ++q) {
        const Arc& arc = arcs[q];
        if (p != -1 && arc.firstIndex() != p) {
            const Spline run = subSpline(p, arc.firstIndex(), true);
            // Mode 1 is passed exactly when rebuilt already ends in an arc.
            rebuilt.appendKnots(run, (q > 0 || closed) ? 1 : 0);
        }
        rebuilt.appendArc(arc, pieces, false);
        p = arc.lastIndex();
    }
    // Without arcs, false is returned and rebuilt is dropped; the knots stay as the clean-up left
    // them.
    if (p == -1 || arcs.isEmpty()) return false;

    const int firstStart = arcs.first().firstIndex();
    // When the last arc ends where the first begins, rebuilt's last knot repeats its first. The
    // first knot takes the last one's in handle, and the last knot is removed.
    if (firstStart == p) {
        if (closed && rebuilt.count() > 1) {
            rebuilt.knots.first()->inVec = rebuilt.knots.last()->inVec;
            rebuilt.removeKnot(rebuilt.count() - 1, false);
        }
    } else if (closed) {
        // The knots from the last arc's end to the knot before the first arc (e.g. firstStart 0, n
        // 10 gives m = 9) are copied. If that knot was a Corner, both ends of rebuilt lose their
        // handle on the closing segment.
        const int m = (firstStart + n - 1) % n;
        const Spline run = subSpline(p, m, true);
        rebuilt.appendKnots(run, 1);
        if (knots[m]->type == KnotType::Corner && !rebuilt.knots.isEmpty()) {
            Knot* first = rebuilt.knots.first();
            first->setType(KnotType::BezierCorner, nullptr, nullptr);
            first->inVec = first->point;
            Knot* last = rebuilt.knots.last();
            last->setType(KnotType::BezierCorner, nullptr, nullptr);
            last->outVec = last->point;
        }
    } else {
        // An open spline copies its tail from the last arc's end to its final knot.
        const Spline run = subSpline(p, n - 1, true);
        rebuilt.appendKnots(run, 0);
    }
    assign(rebuilt);
    return true;
}

// Rounds the corner ahead of each knot carrying flagMask. Tangent lines at knot i and at the next
// knot j meet at a corner point s. A tangent knot on the longer leg makes both legs equally long.
// A middle knot on the circle then splits the fillet into two pieces. Returns the knot count.
int Spline::filletSegments(int flagMask) {
    for (int i = 0; i < knots.size(); ++i) {
        if (!knots[i]->flags.test(flagMask)) continue;
        knots[i]->flags.remove(8);
        int n = knots.size();
        int j = (i + 1) % n;
        // The last knot of an open spline has no segment after it.
        if (!closed && j < i) continue;
        if (!lengthValid) updateLength();

        const Point3d pi = knots[i]->point;
        const double ti = knots[i]->param;
        // q is the direction in which the curve reaches knot i, sampled 0.001 in parameter away
        // from it.
        const Point3d q = ti - 0.001 < 0.0 ? (pointAt(0.001) - pi).normalized() : (pi - pointAt(ti - 0.001)).normalized();
        const Point3d pj = knots[j]->point;
        const double tj = knots[j]->param;
        // r points from the curve just after knot j back into j, so both lines run from their
        // knots toward the corner s.
        const Point3d r = tj + 0.001 > 1.0 ? (pointAt(0.999) - pj).normalized() : (pj - pointAt(tj + 0.001)).normalized();

        Point3d s;
        double ta = 0.0, tb = 0.0;
        if (!intersectLines(pi, pi + q, pj, pj + r, s, ta, tb, false, false, 0.001, true)) continue;
        const double di = (s - pi).length();
        const double dj = (s - pj).length();

        // The new tangent point goes right after knot i: the same place in
        // the curve as index j, also when j wraps to the first knot.
        auto tangentKnot = [](const Point3d& p) {
            Knot* k = new Knot(p, 0.0, 0);
            k->type = KnotType::Smooth;
            return k;
        };
        // The tangent knot is placed the shorter leg's length from s; e.g. di = 3 and dj = 5 put
        // it at pj + r * 2, leaving 3 to s. The far knot's facing handle is collapsed so that leg
        // stays straight.
        if (dj > di) {
            knots[j]->inVec = knots[j]->point;
            insertKnot(tangentKnot(pj + r * (dj - di)), i + 1);
            j = i + 1;
        } else {
            knots[i]->outVec = knots[i]->point;
            insertKnot(tangentKnot(pi + q * (di - dj)), i + 1);
            i = i + 1;
            j = (i + 1) % knots.size();
        }

        const Point3d a = knots[i]->point;
        const Point3d b = knots[j]->point;
        // e is normal to the plane of q and the chord. g and h are perpendicular to q and r in
        // that plane, and their lines through a and b meet at the centre o.
        const Point3d e = q.cross((b - a).normalized()).normalized();
        const Point3d g = q.cross(e).normalized();
        const Point3d h = r.cross(e).normalized();
        Point3d o;
        if (!intersectLines(a, a + g, b, b + h, o, ta, tb, false, false, 0.001, true)) {
            // No centre (the incoming direction runs along the chord): the
            // legs stay straight.
            updateLength();
            continue;
        }
        // The handles use half the turn phi because the middle knot cuts the arc in two; e.g. rho
        // 3, phi pi/2 gives t of about 0.8277.
        const double rho = (o - a).length();
        double dot = (-g).dot(h);
        dot = dot > 1.0 ? 1.0 : (dot < -1.0 ? -1.0 : dot);
        const double phi = std::acos(dot);
        const double t = kHandle * rho * phi / 2.0;
        knots[i]->type = KnotType::Smooth;
        knots[i]->outVec = a + q * t;
        knots[j]->type = KnotType::Smooth;
        knots[j]->inVec = b + r * t;
        // The middle knot sits where the line from the centre toward s meets the circle, with
        // handles parallel to the chord.
        const Point3d pm = o + (s - o).normalized() * rho;
        const Point3d d = (b - a).normalized();
        insertKnot(new Knot(pm, pm - d * t, pm + d * t, KnotType::Smooth), i + 1);
        // Later fillets read the curve through its parameters.
        updateLength();
    }
    return knots.size();
}
