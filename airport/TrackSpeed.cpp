// Track speeds from the curvature of the path, the speed profile over the
// distance along the track, limits on its slopes, and turn-around loops.
#include <cmath>
#include <memory>

#include "airport/Track.h"

int Track::assignSpeeds(double straightSpeed, double turnSpeed, double minRadius) {
    const int n = count();
    if (!lengthValid) updateLength();
    for (int i = 0; i < n; ++i) {
        const int prev = (i + n - 1) % n;
        const int next = (i + 1) % n;
        if (!closed && (i == 0 || i == n - 1)) continue;
        Knot* k = knots[i];
        const double t0 = (knots[prev]->param + k->param) / 2.0;
        const double t1 = (k->param + knots[next]->param) / 2.0;
        double radius = 0.0;
        k->speed = arcRadius(t0, t1, radius) && minRadius > radius ? turnSpeed : straightSpeed;
        if (k->flags.test(EndMark)) k->speed = 0.0;
    }
    return n;
}

Spline* Track::speedProfile() const {
    auto* profile = new Spline();
    for (const Knot* k : knots) profile->appendPoint(Point3d(k->distance, k->speed, 0.0), 0);
    if (closed) profile->setClosed(true);
    profile->updateLength();
    return profile;
}

bool Track::limitSpeedChanges(double accel, double decel) {
    if (!(accel > 0.0) || !(decel < 0.0)) return false;
    const double eps = 0.001;
    const std::unique_ptr<Spline> profile(speedProfile());
    QList<Knot*>& P = profile->knots;
    const int n = count();
    if (P.size() != n) return false;  // a closed profile merged a knot away

    int i = 0;
    while (i >= 0 && i < n) {
        const int j = (i + 1) % n;
        if (j < i && !closed) {
            ++i;
            continue;
        }
        Point3d& pi = P[i]->point;
        Point3d& pj = P[j]->point;
        const Point3d d = pj - pi;
        const double s = d.y / d.x;
        if (s > 0.0 && std::fabs(s - accel) > eps && std::fabs(s) > eps) {
            if (s > accel)
                pj.y = pi.y + d.x * accel;
            else
                pj.x = pi.x + d.y / accel;  // the rise ends earlier
            knots[j]->speed = pj.y;
            ++i;
        } else if (s < 0.0 && std::fabs(s - decel) > eps && std::fabs(s) > eps) {
            if (s < decel) {
                pi.y = pj.y - d.x * decel;
                knots[i]->speed = pi.y;
                // A lower speed here may make the rise into this knot too
                // steep: look at the segment before again (knot 0 has none
                // before it on an open track, so the pass stays at 0).
                i = std::max(i - 1, 0);
            } else {
                // The fall starts later.  Only the place where it starts
                // moves, no speed, so the segment before need not be looked
                // at again: moving this point back there would undo this
                // move at a peak, and the pass would never end.
                pi.x = pj.x - d.y / decel;
                knots[i]->speed = pi.y;
                ++i;
            }
        } else {
            ++i;
        }
    }

    for (const Knot* pk : P) {
        const int k = addKnotAt(paramAt(pk->point.x), 0.001);
        if (k >= 0 && k < count()) knots[k]->speed = pk->point.y;
    }
    updateLength();

    // A profile point moved along x leaves its own knot behind: that knot
    // must take the speed the profile has at its distance, or the speed
    // would jump there beyond the limits.
    for (Knot* k : knots) {
        bool atPoint = false;
        for (const Knot* pk : P) atPoint = atPoint || std::fabs(pk->point.x - k->distance) < 0.001;
        if (atPoint) continue;
        for (int m = 0; m + 1 < P.size(); ++m) {
            const Point3d& p0 = P[m]->point;
            const Point3d& p1 = P[m + 1]->point;
            if (p0.x <= k->distance && k->distance <= p1.x) {
                k->speed = p0.y + (p1.y - p0.y) * (k->distance - p0.x) / (p1.x - p0.x);
                break;
            }
        }
        if (!closed && k->distance > P.last()->point.x) k->speed = P.last()->point.y;
    }
    return true;
}

bool Track::appendTurnaround(const Point3d& position, double radius) {
    if (knots.isEmpty()) return false;
    const Point3d L = lastPoint();
    const Point3d v = position - L;
    Point3d q;
    if (v.length(true) < 0.0001) {
        q = (L - outHandleAt(0.9999)).normalized();
    } else {
        q = v.normalized();
        auto* k = new Knot(position, 0.0, 0);
        k->flags.set(PointKnot);
        k->speed = knots.last()->speed;
        insertKnot(k, -1);
    }
    Knot* last = knots.last();
    last->type = KnotType::Smooth;
    last->outVec = last->point + q;
    const double sweep = 1.0471975511965976;  // pi / 3
    appendArc(sweep, radius, 1, false);
    for (int i = 0; i < 5; ++i) appendArc(-sweep, -radius, 1, false);
    appendArc(sweep, radius, 1, false);
    return true;
}
