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

// The speed over the distance along a track within the limits: on each
// stretch between two knots the higher of their two speeds, but never more
// than the speed reachable at slope accel from the knot before nor more than
// the speed from which decel still reaches the knot after.  Rises thus
// happen at exactly accel and end as early as they can, falls happen at
// exactly decel and start as late as they can, and every slope is accel, 0
// or decel.
class LimitedProfile {
public:
    LimitedProfile(const QList<Knot*>& knots, double total, bool closed, double accel, double decel)
        : m_accel(accel), m_decel(decel) {
        const int n = knots.size();
        for (const Knot* k : knots) {
            m_at.push_back(k->distance);
            m_target.push_back(k->speed);
        }
        // The stretch after the last knot: to the end of the loop, where
        // the first knot stands again.
        const int stretches = closed ? n : n - 1;
        auto length = [&](int m) { return (m + 1 < n ? m_at[m + 1] : total) - m_at[m]; };
        // The speed each knot keeps: its own, lowered by what the knots
        // before let it reach and by what the knots after let it leave.
        // Twice round a loop: beyond that a bound only grows.
        m_speed = m_target;
        const int rounds = closed ? 2 : 1;
        for (int r = 0; r < rounds; ++r)
            for (int m = 0; m < stretches; ++m) {
                const int j = (m + 1) % n;
                m_speed[j] = std::min(m_speed[j], m_speed[m] + m_accel * length(m));
            }
        for (int r = 0; r < rounds; ++r)
            for (int m = stretches - 1; m >= 0; --m) {
                const int j = (m + 1) % n;
                m_speed[m] = std::min(m_speed[m], m_speed[j] - m_decel * length(m));
            }
        for (int m = 0; m < stretches; ++m) {
            const int j = (m + 1) % n;
            m_stretches.push_back({m_at[m], m_at[m] + length(m), std::max(m_target[m], m_target[j]), m_speed[m],
                                   m_speed[j]});
        }
    }

    // The distances inside the stretches where the slope changes.
    std::vector<double> corners() const {
        std::vector<double> out;
        for (const Stretch& s : m_stretches) {
            const auto add = [&](double x) {
                if (x > s.from && x < s.to) out.push_back(x);
            };
            const double rise = s.from + (s.top - s.v0) / m_accel;  // top reached
            const double fall = s.to - (s.top - s.v1) / -m_decel;   // top left
            if (rise < fall) {
                add(rise);
                add(fall);
            } else {
                // The rise meets the fall below the top.
                add((s.v1 - s.v0 - m_decel * s.to + m_accel * s.from) / (m_accel - m_decel));
            }
        }
        return out;
    }

    // The speed at a distance; the ends of the profile beyond it.
    double at(double x) const {
        if (m_stretches.empty()) return m_speed.empty() ? 0.0 : m_speed.front();
        for (const Stretch& s : m_stretches)
            if (x <= s.to) return s.at(std::max(x, s.from), m_accel, m_decel);
        return m_stretches.back().v1;
    }

private:
    struct Stretch {
        double from, to, top, v0, v1;
        double at(double x, double accel, double decel) const {
            return std::min({top, v0 + accel * (x - from), v1 - decel * (to - x)});
        }
    };
    double m_accel, m_decel;
    std::vector<double> m_at, m_target, m_speed;
    std::vector<Stretch> m_stretches;
};

}  // namespace

bool Track::limitSpeedChanges(double accel, double decel) {
    if (!(accel > 0.0) || !(decel < 0.0) || !std::isfinite(accel) || !std::isfinite(decel)) return false;
    if (knots.isEmpty()) return true;
    updateLength();
    const LimitedProfile profile(knots, cachedLength(), closed, accel, decel);
    // Where the slope changes a knot is added (or an existing one close by
    // taken); then every knot takes the profile's speed at its distance.
    // Between two knots the speed then changes by the profile's own change
    // over that stretch, whose slope lies within the limits.
    if (cachedLength() > 0.0)
        for (double x : profile.corners()) addKnotAt(paramAt(x), 0.001);
    updateLength();
    for (Knot* k : knots) k->speed = profile.at(k->distance);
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
