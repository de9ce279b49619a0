// Spline measuring and evaluation: the length cache, the mapping from a spline
// parameter to a segment, points and frames at a parameter, the closest point,
// bounds, area, containment and comparison.
#include <algorithm>
#include <vector>
#include <cmath>
#include <cstring>

#include "spline/Arc.h"
#include "spline/BezierSegment.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"

namespace {
const double kFiveDegrees = 0.08726646259971647;

// Smallest distance from p to the box [lo, hi] (XY only when flat).
double boxDistance(const Point3d& p, const Point3d& lo, const Point3d& hi, bool flat) {
    double s = 0.0;
    for (int k = 0; k < (flat ? 2 : 3); ++k) {
        double d = 0.0;
        if (p[k] < lo[k])
            d = lo[k] - p[k];
        else if (p[k] > hi[k])
            d = p[k] - hi[k];
        s += d * d;
    }
    return std::sqrt(s);
}
// Exactly the same coordinates (so the same measured length).
bool sameBits(const Point3d& a, const Point3d& b) {
    return std::memcmp(&a, &b, sizeof(Point3d)) == 0;
}
}  // namespace

double& clampParam(double& t, bool wrap) {
    if (wrap && std::isfinite(t)) {
        // Whole turns at once: the result equals repeated +-1 steps.
        if (t < 0.0) t += std::ceil(-t);
        if (t > 1.0) t -= std::ceil(t - 1.0);
        while (t < 0.0) t += 1.0;
        while (t > 1.0) t -= 1.0;
    }
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    return t;
}

double Spline::updateLength() {
    const int n = knots.size();
#if WQ_NEWER_BUILD
    if (n == 0) {
        lengthValid = false;
        return 0.0;
    }
#endif
    length = 0.0;
    if (lengthMemo.size() != n) lengthMemo.resize(n);
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        Knot* k = knots[i];
        if (j != 0 || closed) {
            const BezierSegment seg = segment(i, j, true);
            SegmentLengthMemo& memo = lengthMemo[i];
            if (!(memo.valid && sameBits(memo.p0, seg.P0) && sameBits(memo.p1, seg.P1) &&
                  sameBits(memo.p2, seg.P2) && sameBits(memo.p3, seg.P3))) {
                memo.p0 = seg.P0;
                memo.p1 = seg.P1;
                memo.p2 = seg.P2;
                memo.p3 = seg.P3;
                memo.length = seg.length(false);
                memo.valid = true;
            }
            k->segmentLength = memo.length;
            k->distance = length;
            length += k->segmentLength;
        } else {
            k->segmentLength = 0.0;
            k->distance = length;
        }
    }
    lengthValid = false;
    if (length > 0.001) {
        for (Knot* k : knots) k->param = k->distance / length;
        lengthValid = true;
    }
    return length;
}

double Spline::lengthAt(double t) {
    if (!lengthValid) updateLength();
    clampParam(t, false);
    return t * length;
}

double Spline::paramAt(double s, double) {
    if (!lengthValid) updateLength();
    if (length == 0.0) return 0.0;
    return s / length;
}

double Spline::segmentAt(double t, int& i, int& j) {
    const int n = knots.size();
    if (segmentCount() == 0) {
        // No segment to evaluate: report it rather than index past the list.
        i = j = -1;
        return -1.0;
    }
    if (!lengthValid) updateLength();
    clampParam(t, false);
    if (isNearEnd(t, 1e-10)) {
        if (t < 0.5) {
            i = 0;
            j = 1 % n;
            return 0.0;
        }
        if (closed) {
            i = n - 1;
            j = 0;
        } else {
            i = n - 2;
            j = n - 1;
        }
        return 1.0;
    }
    i = -1;
    for (int k = 0; k < n; ++k) {
        const int kj = (k + 1) % n;
        if (knots[kj]->param > t) {
            i = k;
            j = kj;
            break;
        }
    }
    if (i < 0) {
        // Beyond the last knot's parameter: the closing segment, or the last
        // one of an open spline (only reachable with stale parameters).
        if (closed) {
            i = n - 1;
            j = 0;
        } else {
            i = n - 2;
            j = n - 1;
        }
    }
    const double s = (t - knots[i]->param) * length;
    return segment(i, j, true).paramAtLength(s, 1e-10);
}

int Spline::locateSegment(double t, int& i, int& j) {
    const int n = knots.size();
    if (segmentCount() == 0) {
        i = j = -1;
        return -1;
    }
    for (int k = 0; k < n; ++k) {
        const int kj = (k + 1) % n;
        if (kj == 0 && !closed) break;
        if (t >= knots[k]->param && (t < knots[kj]->param || (k > kj && closed))) {
            i = k;
            j = kj;
            return i;
        }
    }
    if (t < knots[0]->param || closed) {
        i = 0;
        j = 1 % n;
    } else {
        i = n - 2;
        j = n - 1;
    }
    return i;
}

BezierSegment Spline::segment(int i, int j, bool local) const {
    const Knot* a = knots[i];
    const Knot* b = knots[j];
    BezierSegment s(a->point, a->outVec, b->inVec, b->point);
    if (!local) s.transform(m_transform);
    return s;
}

BezierSegment Spline::segmentFrom(int i, bool local) const { return segment(i, (i + 1) % knots.size(), local); }

BezierSegment Spline::segmentAtParam(double t, bool local) {
    int i = 0, j = 0;
    clampParam(t, false);
    if (locateSegment(t, i, j) < 0) return BezierSegment();
    return segment(i, j, local);
}

Point3d Spline::pointAt(double t) {
    int i = 0, j = 0;
    const double u = segmentAt(t, i, j);
    if (i < 0) return knots.isEmpty() ? Point3d() : knots[0]->point;
    return segment(i, j, true).pointAt(u);
}

Point3d Spline::pointAtLength(double s) { return pointAt(paramAt(s, 1e-10)); }

Point3d Spline::outHandleAt(double t) {
    int i = 0, j = 0;
    const double u = segmentAt(t, i, j);
    if (i < 0) return knots.isEmpty() ? Point3d() : knots[0]->outVec;
    return segment(i, j, true).outHandleAt(u);
}

Knot Spline::knotAt(double t) {
    int i = 0, j = 0;
    const double u = segmentAt(t, i, j);
    if (i < 0) return knots.isEmpty() ? Knot() : Knot(*knots[0]);
    if (isNearZero(u, 1e-10)) return Knot(*knots[i]);
    if (isNearOne(u, 1e-10)) return Knot(*knots[j]);
    const BezierSegment seg = segment(i, j, true);
    BezierSegment left, right;
    seg.split(left, right, u);
    Knot k(seg.pointAt(u), left.P2, right.P1, t, KnotType::Smooth);
    k.flags.clear();
    k.speed = knots[i]->speed + u * (knots[j]->speed - knots[i]->speed);
    return k;
}

Knot* Spline::knotAfter(double t) {
    int i = 0, j = 0;
    if (locateSegment(t, i, j) < 0) return nullptr;
    return knots[j];
}

Knot* Spline::knotBefore(double t) {
    int i = 0, j = 0;
    if (locateSegment(t, i, j) < 0) return nullptr;
    return knots[i];
}

Knot* Spline::nextFlaggedKnot(int bits, int from) const {
    const int n = knots.size();
    if (n == 0 || from < 0 || from >= n) return nullptr;
    for (int step = 1; step <= n; ++step) {
        const int k = (from + step) % n;
        if (!closed && k < from) break;
        if (knots[k]->flags.test(bits)) return knots[k];
    }
    return nullptr;
}

Knot* Spline::previousFlaggedKnot(int bits, int from) const {
    const int n = knots.size();
    if (n == 0 || from < 0 || from >= n) return nullptr;
    for (int step = 1; step <= n; ++step) {
        const int k = (from - step % n + n) % n;
        if (!closed && k > from) break;
        if (knots[k]->flags.test(bits)) return knots[k];
    }
    return nullptr;
}

bool Spline::frameAt(double t, Transform& frame, double) {
    if (t < 0.0 || t > 1.0) return false;
    int i = 0, j = 0;
    double u = segmentAt(t, i, j);
    if (i < 0) return false;
    if (j < i && !closed) return false;
    if (isNearZero(u, 1e-10))
        u = 0.001;
    else if (isNearOne(u, 1e-10))
        u = 0.999;
    const BezierSegment seg = segment(i, j, true);
    BezierSegment left, right;
    seg.split(left, right, u);
    const Point3d pt = left.P3;
    const Point3d x = (right.P1 - pt).normalized();
    Point3d z(0, 0, 1);
    if (!seg.isLine(false)) {
        const Point3d a = (seg.P0 - pt).normalized();
        const Point3d b = (seg.P3 - pt).normalized();
        z = a.cross(b).normalized();
    }
    const Point3d y = z.cross(x).normalized();
    z = x.cross(y).normalized();
    frame = Transform(x, y, z, pt);
    return true;
}

Transform Spline::headingFrameAt(double t, double distance, double blend, const Transform* reference) {
    const Point3d up(0, 0, 1);
    Point3d x, origin;
    if (reference) {
        const Knot k = knotAt(t);
        const Point3d r = reference->Row0;
        Point3d d = (k.outVec - k.point).normalized();
        if (r.dot(d) < 0.0) d = -d;
        x = (d * blend + r * (1.0 - blend)).normalized();
        origin = k.point;
    } else {
        const Point3d q0 = pointAt(t);
        const double dt = length != 0.0 ? distance * blend / length : 0.0;
        const Point3d q1 = pointAt(t + dt);
        x = (q1 - q0).normalized();
        origin = q0;
    }
    const Point3d y = up.cross(x).normalized();
    return Transform(x, y, up, origin);
}

double Spline::closestPoint(const Point3d& p, double* distance, int* segmentIndex, double* u, bool flat,
                            Transform* frame) {
    const int n = knots.size();
    if (segmentCount() == 0) return -1.0;
    if (!lengthValid) updateLength();
    // A knot within reach answers at once; the segments before it cannot
    // change that answer, so the knots are tested first.
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j < i && !closed) continue;
        const Knot* ki = knots[i];
        if ((p - ki->point).length(flat) < 0.001) {
            if (distance) *distance = 0.0;
            if (u) *u = 0.0;
            if (segmentIndex) *segmentIndex = i;
            if (frame) {
                // The frame at the knot, as for any other closest point.
                Transform f;
                segment(i, j, true).frameAt(0.0, f);
                f.Row3 = ki->point;
                *frame = f;
            }
            return ki->param;
        }
    }
    // The answer is the segment with the smallest distance, the earliest of
    // equal ones.  Every distance a segment reports is at least the distance
    // to the box of its control points, so segments are searched nearest box
    // first and the search stops at boxes beyond the best distance found.
    struct Candidate {
        double box;
        int index;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j < i && !closed) continue;
        const Knot* a = knots[i];
        const Knot* b = knots[j];
        Point3d lo = a->point, hi = a->point;
        extendBounds(a->outVec, lo, hi);
        extendBounds(b->inVec, lo, hi);
        extendBounds(b->point, lo, hi);
        candidates.push_back({boxDistance(p, lo, hi, flat), i});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.box < y.box; });
    // Scale of the rounding in the distances, for the box test.
    const double slack = 1e-9 * (1.0 + std::fabs(p.x) + std::fabs(p.y) + (flat ? 0.0 : std::fabs(p.z)));
    double best = -1.0, bestU = 0.0;
    int bestIndex = -1;
    Transform bestFrame;
    for (const Candidate& c : candidates) {
        if (best >= 0.0 && c.box > best + slack) break;
        const int i = c.index;
        BezierSegment searched = segment(i, (i + 1) % n, true);
        if (flat) searched.P0.z = searched.P1.z = searched.P2.z = searched.P3.z = p.z;
        double d = 0.0;
        Transform f;
        const double uu = searched.closestParam(p, d, frame ? &f : nullptr);
        if (best < 0.0 || d < best || (d == best && i < bestIndex)) {
            best = d;
            bestU = uu;
            bestIndex = i;
            bestFrame = f;
        }
    }
    if (bestIndex < 0) return -1.0;
    if (distance) *distance = best;
    if (u) *u = bestU;
    if (segmentIndex) *segmentIndex = bestIndex;
    if (frame) {
        bestFrame.Row3 = segment(bestIndex, (bestIndex + 1) % n, true).pointAt(bestU);
        *frame = bestFrame;
    }
    const Knot* k = knots[bestIndex];
    return (k->distance + bestU * k->segmentLength) / length;
}

bool blendPointHeight(Point3d& point, double inner, double outer, const Transform& frame, bool left, bool right) {
    Point3d q = frame.inverse().map(point);
    q.z = 0.0;
    const double d = q.length();
    if (d > outer) return false;
    const bool sideOk = (left && q.y >= 0.0) || (right && q.y <= 0.0);
    if (!sideOk) return false;
    const double h = frame.Row3.z;
    if (d <= inner)
        point.z = h;
    else
        point.z = (point.z - h) * (d - inner) / (outer - inner) + h;
    return true;
}

bool Spline::blendHeight(Point3d& p, double inner, double outer, bool left, bool right, bool ends) {
    if (!lengthValid) return false;
    Transform frame;
    const double t = closestPoint(p, nullptr, nullptr, nullptr, true, &frame);
    if ((t < 0.0 || t > 1.0) && ends) {
        Transform f;
        if (frameAt(0.001, f) && blendPointHeight(p, inner, outer, f, true, true)) return true;
        if (frameAt(0.999, f) && blendPointHeight(p, inner, outer, f, true, true)) return true;
        return false;
    }
    if (t < 0.0) return false;
    return blendPointHeight(p, inner, outer, frame, left, right);
}

int Spline::bounds(Point3d& min, Point3d& max, bool withHandles, bool local) const {
    for (const Knot* k : knots) {
        const Point3d p = local ? k->point : m_transform.map(k->point);
        extendBounds(p, min, max);
        if (withHandles) {
            extendBounds(local ? k->inVec : m_transform.map(k->inVec), min, max);
            extendBounds(local ? k->outVec : m_transform.map(k->outVec), min, max);
        }
    }
    return knots.size();
}

Point3d Spline::centre() const {
    if (knots.isEmpty()) return Point3d();
    Point3d lo = firstPoint(), hi = firstPoint();
    bounds(lo, hi, false, true);
    return (lo + hi) / 2.0;
}

double Spline::area(bool closedOnly) const {
    if (!closed && closedOnly) return 0.0;
    Polyline line;
    flatten(line, kFiveDegrees, true);
    if (closed && !line.isEmpty()) line.removeLast();
    const int m = line.size();
    if (m == 0) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < m; ++i) {
        const Point3d& a = line.at(i);
        const Point3d& b = line.at((i + 1) % m);
        sum += (a.x + b.x) * (a.y - b.y);
    }
    return std::fabs(sum) / 2.0;
}

bool Spline::contains(const Point3d& p) const {
    if (!closed) return false;
    Polyline line;
    flatten(line, kFiveDegrees, true);
    if (!line.isEmpty()) line.removeLast();
    return line.contains(p);
}

bool Spline::arcRadius(double t0, double t1, double& radius) {
    const Arc arc(pointAt(t0), pointAt((t0 + t1) / 2.0), pointAt(t1));
    if (!arc.isValid()) return false;
    radius = arc.radius;
    return true;
}

double Spline::meanSpeed() const {
    if (knots.isEmpty()) return 0.0;
    double sum = 0.0;
    for (const Knot* k : knots) sum += k->speed;
    return sum / knots.size();
}

bool Spline::isEqual(const Spline& other, double tol) {
    if (knots.size() != other.knots.size()) return false;
    // Knot by knot: displacements of different knots must not cancel.
    for (int i = 0; i < knots.size(); ++i) {
        if ((knots[i]->point - other.knots[i]->point).length() > tol) return false;
    }
    const double mine = updateLength();
    double theirs = 0.0;
    const int n = other.knots.size();
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j != 0 || other.closed) theirs += other.segment(i, j, true).length(false);
    }
    return std::fabs(mine - theirs) <= tol;
}

bool Spline::operator==(const Spline& other) { return isEqual(other, 0.001); }

double Spline::flatten(Polyline& out, double angleStep, bool local) const {
    const int n = knots.size();
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j == 0 && !closed) break;
        segment(i, j, local).flatten(out, angleStep);
    }
    return out.length();
}

Point3d Spline::pointAhead(double t, double distance) {
    if (segmentCount() == 0) return knots.isEmpty() ? Point3d() : knots[0]->point;
    if (!lengthValid) updateLength();
    const double ahead = length != 0.0 ? t + distance / length : t;
    Transform f;
    if (!frameAt(clamp01(ahead), f)) return pointAt(ahead);
    // The look-ahead point; where other stretches of the curve come within
    // the distance of it, the nearest of their points along the way is taken.
    const Point3d p = f.Row3;
    int si = 0, sj = 0;
    double aheadClamped = ahead;
    locateSegment(clampParam(aheadClamped, false), si, sj);
    const int n = knots.size();
    double bestParam = -1.0, bestDist = 0.0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j == 0 && !closed) break;
        if (i == si) continue;
        const BezierSegment seg = segment(i, j, true);
        double d = 0.0;
        const double uu = seg.closestParam(p, d, nullptr);
        if (d <= distance && (bestParam < 0.0 || d < bestDist)) {
            bestDist = d;
            bestParam = knots[i]->param + seg.lengthTo(uu, false) / length;
        }
    }
    if (bestParam < 0.0) return p;
    return pointAt(bestParam);
}
