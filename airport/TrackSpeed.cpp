// Track speeds from the curvature of the path, the speed profile over the
// distance along the track, limits on its slopes, and turn-around loops.
#include <algorithm>
#include <cmath>
#include <vector>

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

namespace {

// The stretch after knot m of knots at the distances at: to the next knot,
// or from the last knot to the end of the loop, where the first stands again.
double stretchLength(const std::vector<double>& at, double total, int m) {
    return (m + 1 < static_cast<int>(at.size()) ? at[m + 1] : total) - at[m];
}

// Speeds at the distances at, each lowered to the least of itself, what the
// knot before lets it reach at slope accel and what the knot after lets it
// leave at slope decel.  Forward, then backward: a knot that the backward
// pass lowers only eases the rise into it.  Twice round a loop: beyond that
// a bound only grows.
void settleSpeeds(std::vector<double>& speed, const std::vector<double>& at, double total, bool closed,
                  double accel, double decel) {
    const int n = static_cast<int>(at.size());
    const int stretches = closed ? n : n - 1;
    const int rounds = closed ? 2 : 1;
    for (int r = 0; r < rounds; ++r)
        for (int m = 0; m < stretches; ++m) {
            const int j = (m + 1) % n;
            speed[j] = std::min(speed[j], speed[m] + accel * stretchLength(at, total, m));
        }
    for (int r = 0; r < rounds; ++r)
        for (int m = stretches - 1; m >= 0; --m) {
            const int j = (m + 1) % n;
            speed[m] = std::min(speed[m], speed[j] - decel * stretchLength(at, total, m));
        }
}

// The distances where the slope of the speed over the distance changes,
// inside the stretches between the knots.  On each stretch the speed is the
// higher of its two knots' speeds, but never more than the speed reachable
// at slope accel from the knot before nor more than the speed from which
// decel still reaches the knot after.  Rises thus happen at exactly accel
// and end as early as they can, falls happen at exactly decel and start as
// late as they can, and every slope is accel, 0 or decel.
std::vector<double> slopeCorners(const QList<Knot*>& knots, double total, bool closed, double accel, double decel) {
    std::vector<double> at, target;
    for (const Knot* k : knots) {
        at.push_back(k->distance);
        target.push_back(k->speed);
    }
    std::vector<double> speed = target;
    settleSpeeds(speed, at, total, closed, accel, decel);
    const int n = static_cast<int>(at.size());
    std::vector<double> out;
    for (int m = 0; m < (closed ? n : n - 1); ++m) {
        const int j = (m + 1) % n;
        const double from = at[m], to = at[m] + stretchLength(at, total, m);
        const double top = std::max(target[m], target[j]), v0 = speed[m], v1 = speed[j];
        const auto add = [&](double x) {
            if (x > from && x < to) out.push_back(x);
        };
        const double rise = from + (top - v0) / accel;  // top reached
        const double fall = to - (top - v1) / -decel;   // top left
        if (rise < fall) {
            add(rise);
            add(fall);
        } else {
            // The rise meets the fall below the top.
            add((v1 - v0 - decel * to + accel * from) / (accel - decel));
        }
    }
    return out;
}

}  // namespace

bool Track::limitSpeedChanges(double accel, double decel) {
    if (!(accel > 0.0) || !(decel < 0.0) || !std::isfinite(accel) || !std::isfinite(decel)) return false;
    if (knots.isEmpty()) return true;
    updateLength();
    const std::vector<double> corners = slopeCorners(knots, cachedLength(), closed, accel, decel);
    // Where the slope changes a knot is added (or an existing one close by
    // taken).  On a curve the added knots change the measured length and
    // move the knots around them along the profile, so the speeds are
    // settled once more on the distances as they now lie: a given speed
    // stays a ceiling, and an added knot may reach the top of the stretch
    // it divides, the higher of its two given knots' speeds.
    const QList<Knot*> given = knots;
    if (cachedLength() > 0.0)
        for (double x : corners) addKnotAt(paramAt(x), 0.001);
    updateLength();
    const int n = given.size();
    std::vector<double> at, speed;
    int before = -1;  // the last given knot passed (the first knot is always a given one)
    for (const Knot* k : knots) {
        at.push_back(k->distance);
        if (before + 1 < n && k == given[before + 1]) {
            ++before;
            speed.push_back(k->speed);
        } else {
            speed.push_back(std::max(given[before < 0 ? n - 1 : before]->speed, given[(before + 1) % n]->speed));
        }
    }
    settleSpeeds(speed, at, cachedLength(), closed, accel, decel);
    for (int i = 0; i < knots.size(); ++i) knots[i]->speed = speed[i];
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
