// Spline measuring and evaluation: the length cache, the mapping from a spline
// parameter to a segment, points and frames at a parameter, the closest point,
// bounds, area, containment and comparison.
#include <algorithm>
#include <memory>
#include <vector>
#include <cmath>
#include <limits>

#include "spline/Arc.h"
#include "spline/BezierGeometry.h"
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
using wq_bezier::sameBits;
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
    // The parameters and the remembered segments are written anew below.
    paramSearch = QList<Knot*>();
    boxIndex.reset();
    if (lengthMemo.size() != n) lengthMemo.resize(n);
    for (int i = 0; i < n; ++i) {
        const int j = i + 1 < n ? i + 1 : 0;
        Knot* k = knots[i];
        if (j != 0 || closed) {
            const BezierSegment seg = segment(i, j, true);
            // Read through the shared data: a remembered list that another
            // spline shares (a copy's) is copied only when a length changes.
            const SegmentLengthMemo& known = lengthMemo.constData()[i];
            if (!(known.valid && sameBits(known.p0, seg.P0) && sameBits(known.p1, seg.P1) &&
                  sameBits(known.p2, seg.P2) && sameBits(known.p3, seg.P3))) {
                SegmentLengthMemo& memo = lengthMemo[i];
                memo.p0 = seg.P0;
                memo.p1 = seg.P1;
                memo.p2 = seg.P2;
                memo.p3 = seg.P3;
                memo.length = seg.length(false);
                memo.valid = true;
            }
            k->segmentLength = lengthMemo.constData()[i].length;
            k->distance = length;
            length += k->segmentLength;
        } else {
            k->segmentLength = 0.0;
            k->distance = length;
        }
    }
    lengthValid = false;
    // A length that overflows (or a knot that is not a number) gives no
    // parameters: a quotient of it would be 0 or not a number.
    if (length > 0.001 && std::isfinite(length)) {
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
    // No parameter of a spline whose length is not a finite number leads
    // anywhere: its first segment, at no place on it.
    if (!std::isfinite(length)) {
        i = 0;
        j = 1 % n;
        return std::numeric_limits<double>::quiet_NaN();
    }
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
    const QList<Knot*>& list = knots;  // read only: a write would detach the list
    const int k = firstKnotAbove(t);
    if (k >= 0) {
        i = k;
        j = (k + 1) % n;
    } else if (k == -2) {
        for (int m = 0; m < n; ++m) {
            const int mj = (m + 1) % n;
            if (list[mj]->param > t) {
                i = m;
                j = mj;
                break;
            }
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
    const double s = (t - list[i]->param) * length;
    return segment(i, j, true).paramAtLength(s, 1e-10);
}

int Spline::firstKnotAbove(double t) {
    // The first k whose next knot (cyclically) has a parameter above t, as
    // a scan from knot 0 finds it.  Parameters change in place only in
    // updateLength, which drops the remembered list; any other change to
    // the list detaches it from the remembered one, which shares its data.
    // While the list is the remembered one and its parameters (from knot 1
    // on) ran in order, a halving search finds the same k.
    const QList<Knot*>& list = knots;
    const int n = list.size();
    if (n < 2 || t != t) return -2;
    if (paramSearch.isEmpty() || paramSearch.constBegin() != list.constBegin() || paramSearch.size() != n) {
        paramSearch = list;
        paramsInOrder = true;
        for (int k = 1; k + 1 < n && paramsInOrder; ++k)
            paramsInOrder = list[k]->param <= list[k + 1]->param;
    }
    if (!paramsInOrder) return -2;
    int lo = 0, hi = n - 1;  // the answer among 0 .. n-2, or none
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (list[mid + 1]->param > t)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo < n - 1) return lo;
    return list[0]->param > t ? n - 1 : -1;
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
    BezierSegment left, right;
    segment(i, j, true).split(left, right, u);
    return knotOfSplit(i, j, u, t, left, right);
}

Knot Spline::knotOfSplit(int i, int j, double u, double t, const BezierSegment& left,
                         const BezierSegment& right) const {
    if (isNearZero(u, 1e-10)) return Knot(*knots[i]);
    if (isNearOne(u, 1e-10)) return Knot(*knots[j]);
    // The split's own point, which its handles surround (the chord's point
    // where a short curve counts as a line would stand off it).
    Knot k(left.P3, left.P2, right.P1, t, KnotType::Smooth);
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
    if (i < 0 || std::isnan(u)) return false;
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

// ---- closest point ------------------------------------------------------------

// Boxes of the segments as they were when the lengths were last measured,
// sorted into a grid of the XY plane.  It holds only while the knot list is
// the one it was built from: it shares the list's data, and any change made
// through the list detaches the two.  updateLength drops it.  Knots moved
// through pointers taken before it was built go unnoticed by that test;
// every segment a look-up touches is compared with the remembered one, and
// a difference sends the look-up back to the full pass.
struct SegmentBoxIndex {
    QList<Knot*> list;
    int n = 0;
    bool closed = false;
    std::vector<Point3d> lo, hi;  // per segment (knot index); the excluded one unused
    double x0 = 0.0, y0 = 0.0, cell = 1.0;
    int nx = 1, ny = 1;
    std::vector<int> start;  // per cell, into entries; segments in ascending order
    std::vector<int> entries;
    mutable std::vector<unsigned> seen;
    mutable unsigned stamp = 0;

    bool includes(int i) const { return (i + 1) % n > i || closed; }

    // Ascending indices of the segments whose boxes may lie within XY
    // distance r of p (all of them when r reaches past the grid).
    void gather(const Point3d& p, double r, std::vector<int>& out, bool& everything) const {
        out.clear();
        const double span = std::max(nx, ny) * cell;
        everything = !(r < span);
        double fx0 = 0, fx1 = 0, fy0 = 0, fy1 = 0;
        if (!everything) {
            fx0 = std::floor((p.x - r - x0) / cell) - 1.0;
            fx1 = std::floor((p.x + r - x0) / cell) + 1.0;
            fy0 = std::floor((p.y - r - y0) / cell) - 1.0;
            fy1 = std::floor((p.y + r - y0) / cell) + 1.0;
            everything = !(std::isfinite(fx0) && std::isfinite(fx1) && std::isfinite(fy0) && std::isfinite(fy1));
        }
        if (everything) {
            for (int i = 0; i < n; ++i)
                if (includes(i)) out.push_back(i);
            return;
        }
        if (fx1 < 0.0 || fy1 < 0.0 || fx0 > nx - 1 || fy0 > ny - 1) return;
        const int cx0 = int(std::max(0.0, fx0)), cx1 = int(std::min(double(nx - 1), fx1));
        const int cy0 = int(std::max(0.0, fy0)), cy1 = int(std::min(double(ny - 1), fy1));
        if (++stamp == 0) {
            std::fill(seen.begin(), seen.end(), 0u);
            stamp = 1;
        }
        for (int y = cy0; y <= cy1; ++y) {
            for (int x = cx0; x <= cx1; ++x) {
                const int c = y * nx + x;
                for (int e = start[c]; e < start[c + 1]; ++e) {
                    const int i = entries[e];
                    if (seen[i] == stamp) continue;
                    seen[i] = stamp;
                    out.push_back(i);
                }
            }
        }
        std::sort(out.begin(), out.end());
    }
};

namespace {

// The grid over the remembered segments, or null when the remembered
// lengths are not those of the knots as they are, or a coordinate is not a
// finite number.
std::shared_ptr<const SegmentBoxIndex> buildBoxIndex(const Spline& s) {
    const QList<Knot*>& list = s.knots;
    const int n = list.size();
    if (s.lengthMemo.size() != n) return nullptr;
    auto index = std::make_shared<SegmentBoxIndex>();
    SegmentBoxIndex& x = *index;
    x.list = list;
    x.n = n;
    x.closed = s.closed;
    x.lo.resize(n);
    x.hi.resize(n);
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0, extent = 0.0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (!x.includes(i)) continue;
        const Spline::SegmentLengthMemo& memo = s.lengthMemo[i];
        const BezierSegment seg = s.segment(i, (i + 1) % n, true);
        if (!memo.valid || !sameBits(memo.p0, seg.P0) || !sameBits(memo.p1, seg.P1) || !sameBits(memo.p2, seg.P2) ||
            !sameBits(memo.p3, seg.P3))
            return nullptr;
        Point3d lo = seg.P0, hi = seg.P0;
        extendBounds(seg.P1, lo, hi);
        extendBounds(seg.P2, lo, hi);
        extendBounds(seg.P3, lo, hi);
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(lo[k]) || !std::isfinite(hi[k])) return nullptr;
        x.lo[i] = lo;
        x.hi[i] = hi;
        if (count++ == 0) {
            minX = lo.x, minY = lo.y, maxX = hi.x, maxY = hi.y;
        } else {
            minX = std::min(minX, lo.x), minY = std::min(minY, lo.y);
            maxX = std::max(maxX, hi.x), maxY = std::max(maxY, hi.y);
        }
        extent += std::max(hi.x - lo.x, hi.y - lo.y);
    }
    if (count == 0) return nullptr;
    // Cells about the size of a segment, at most a few per segment.
    const double w = maxX - minX, h = maxY - minY;
    double cell = std::max(extent / count, std::sqrt(w * h / (4.0 * count)));
    if (!(cell > 0.0)) cell = std::max({w, h, 1.0});
    if (!std::isfinite(cell) || !std::isfinite(w / cell) || !std::isfinite(h / cell)) return nullptr;
    while ((std::floor(w / cell) + 1.0) * (std::floor(h / cell) + 1.0) > 4.0 * count + 16.0) cell *= 2.0;
    x.cell = cell;
    x.x0 = minX;
    x.y0 = minY;
    x.nx = int(std::floor(w / cell)) + 1;
    x.ny = int(std::floor(h / cell)) + 1;
    auto cellRange = [&](int i, int& cx0, int& cx1, int& cy0, int& cy1) {
        cx0 = std::min(x.nx - 1, int(std::floor((x.lo[i].x - minX) / cell)));
        cx1 = std::min(x.nx - 1, int(std::floor((x.hi[i].x - minX) / cell)));
        cy0 = std::min(x.ny - 1, int(std::floor((x.lo[i].y - minY) / cell)));
        cy1 = std::min(x.ny - 1, int(std::floor((x.hi[i].y - minY) / cell)));
    };
    x.start.assign(size_t(x.nx) * x.ny + 1, 0);
    int cx0, cx1, cy0, cy1;
    for (int i = 0; i < n; ++i) {
        if (!x.includes(i)) continue;
        cellRange(i, cx0, cx1, cy0, cy1);
        for (int y = cy0; y <= cy1; ++y)
            for (int c = cx0; c <= cx1; ++c) ++x.start[size_t(y) * x.nx + c + 1];
    }
    for (size_t c = 1; c < x.start.size(); ++c) x.start[c] += x.start[c - 1];
    x.entries.resize(x.start.back());
    std::vector<int> fill(x.start.begin(), x.start.end() - 1);
    for (int i = 0; i < n; ++i) {
        if (!x.includes(i)) continue;
        cellRange(i, cx0, cx1, cy0, cy1);
        for (int y = cy0; y <= cy1; ++y)
            for (int c = cx0; c <= cx1; ++c) x.entries[fill[size_t(y) * x.nx + c]++] = i;
    }
    x.seen.assign(n, 0u);
    return index;
}

}  // namespace

// State of one closest-point look-up: the best segment so far, found as the
// search has always found it (nearest box first, the earlier of equal
// boxes; each segment searched in turn; equal distances keep the earlier
// segment).
struct Spline::ClosestSearch {
    Spline& s;
    const Point3d& p;
    bool flat;
    double slack;
    double best = -1.0, bestU = 0.0, bestAt = 0.0;
    int bestIndex = -1;

    ClosestSearch(Spline& spline, const Point3d& point, bool f)
        : s(spline), p(point), flat(f),
          // Scale of the rounding in the distances, for the box test.
          slack(1e-9 * (1.0 + std::fabs(point.x) + std::fabs(point.y) + (f ? 0.0 : std::fabs(point.z)))) {}

    // bestAt is the segment's own parameter at the point found.
    BezierSegment searched(int i) const {
        BezierSegment b = s.segment(i, (i + 1) % s.knots.size(), true);
        if (flat) b.P0.z = b.P1.z = b.P2.z = b.P3.z = p.z;
        return b;
    }
    void search(int i) {
        double d = 0.0;
        const double at = searched(i).nearestParam(p, d);
        if (best < 0.0 || d < best || (d == best && i < bestIndex)) {
            best = d;
            bestAt = at;
            bestIndex = i;
        }
    }
    // The fraction of the segment's length there, as the spline's
    // parameters run: measured for the answer only.
    void settle() {
        if (bestIndex >= 0) bestU = searched(bestIndex).lengthFraction(bestAt);
    }
};

namespace {
struct Candidate {
    double box;
    int index;
};
bool boxThenIndex(const Candidate& x, const Candidate& y) {
    return x.box < y.box || (x.box == y.box && x.index < y.index);
}
}  // namespace

double Spline::closestPoint(const Point3d& p, double* distance, int* segmentIndex, double* u, bool flat,
                            Transform* frame) {
    const int n = knots.size();
    if (segmentCount() == 0) return -1.0;
    if (!lengthValid) updateLength();
    const QList<Knot*>& list = knots;  // read only: a write would detach the list
    // A knot within reach answers at once, with the frame at the knot as for
    // any other closest point (the earliest such knot).
    auto atKnot = [&](int i) {
        const Knot* a = list[i];
        if (distance) *distance = 0.0;
        if (u) *u = 0.0;
        if (segmentIndex) *segmentIndex = i;
        if (frame) {
            Transform f;
            segment(i, (i + 1) % n, true).frameAt(0.0, f);
            f.Row3 = a->point;
            *frame = f;
        }
        return a->param;
    };
    ClosestSearch indexed(*this, p, flat);
    ClosestSearch passed(*this, p, flat);
    ClosestSearch* used = &indexed;
    int knot = -1;
    const bool finite = std::isfinite(p.x) && std::isfinite(p.y) && (flat || std::isfinite(p.z));
    if (!finite || !closestByBoxIndex(indexed, knot)) {
        knot = -1;
        closestByPass(passed, knot);
        used = &passed;
    }
    if (knot >= 0) return atKnot(knot);
    ClosestSearch& search = *used;
    search.settle();
    const int bestIndex = search.bestIndex;
    if (bestIndex < 0) return -1.0;
    if (distance) *distance = search.best;
    if (u) *u = search.bestU;
    if (segmentIndex) *segmentIndex = bestIndex;
    if (frame) {
        // The frame of the segment searched, at the point found, placed on
        // the segment itself (which differs in height when flat).
        BezierSegment searched = segment(bestIndex, (bestIndex + 1) % n, true);
        const Point3d origin = searched.pointAt(search.bestAt);
        if (flat) searched.P0.z = searched.P1.z = searched.P2.z = searched.P3.z = p.z;
        Transform f;
        searched.frameAt(search.bestAt, f);
        f.Row3 = origin;
        *frame = f;
    }
    const Knot* k = list[bestIndex];
    return (k->distance + search.bestU * k->segmentLength) / length;
}

bool Spline::closestByBoxIndex(ClosestSearch& search, int& knot) {
    const int n = knots.size();
    const QList<Knot*>& list = knots;
    if (!boxIndex || boxIndex->list.constBegin() != list.constBegin() || boxIndex->n != n ||
        boxIndex->closed != closed) {
        boxIndex = buildBoxIndex(*this);
        if (!boxIndex) return false;
    }
    const SegmentBoxIndex& index = *boxIndex;
    const Point3d& p = search.p;
    const bool flat = search.flat;
    // A segment the look-up touches must still be the remembered one.
    auto unchanged = [&](int i) {
        const SegmentLengthMemo& memo = lengthMemo.constData()[i];
        const BezierSegment seg = segment(i, (i + 1) % n, true);
        return sameBits(memo.p0, seg.P0) && sameBits(memo.p1, seg.P1) && sameBits(memo.p2, seg.P2) &&
               sameBits(memo.p3, seg.P3);
    };
    std::vector<int> near;
    bool everything = false;
    // Knots within reach lie in their segments' boxes.
    index.gather(p, 0.0011, near, everything);
    for (int i : near) {
        if (!unchanged(i)) {
            boxIndex.reset();
            return false;
        }
        if ((p - list[i]->point).length(flat) < 0.001) {
            knot = i;
            return true;
        }
    }
    // The nearest box: every box within r of p is gathered, so the nearest
    // of those within r is the nearest of all.
    std::vector<Candidate> boxes;
    double r = index.cell;
    int nearest = -1;
    for (;;) {
        index.gather(p, r, near, everything);
        boxes.clear();
        for (int i : near) {
            if (!unchanged(i)) {
                boxIndex.reset();
                return false;
            }
            boxes.push_back({boxDistance(p, index.lo[i], index.hi[i], flat), i});
        }
        nearest = -1;
        double nearBox = 0.0;
        for (const Candidate& c : boxes) {
            if (nearest < 0 || c.box < nearBox) {
                nearest = c.index;
                nearBox = c.box;
            }
        }
        if (nearest >= 0 && (everything || nearBox <= r)) break;
        if (everything) return true;  // no segment at all
        r *= 4.0;
    }
    search.search(nearest);
    // Only boxes within reach of the first answer can come before the stop.
    const double reach = search.best + search.slack;
    if (!everything && !(reach <= r)) {
        index.gather(p, reach, near, everything);
        boxes.clear();
        for (int i : near) {
            if (!unchanged(i)) {
                boxIndex.reset();
                return false;
            }
            boxes.push_back({boxDistance(p, index.lo[i], index.hi[i], flat), i});
        }
    }
    std::vector<Candidate> candidates;
    for (const Candidate& c : boxes)
        if (c.index != nearest && !(c.box > reach)) candidates.push_back(c);
    std::sort(candidates.begin(), candidates.end(), boxThenIndex);
    for (const Candidate& c : candidates) {
        if (search.best >= 0.0 && c.box > search.best + search.slack) break;
        search.search(c.index);
    }
    return true;
}

void Spline::closestByPass(ClosestSearch& search, int& knot) {
    const int n = knots.size();
    const QList<Knot*>& list = knots;
    const Point3d& p = search.p;
    const bool flat = search.flat;
    // One pass over the knots finds the boxes and stops at a knot within
    // reach, which answers at once: the segments before it cannot change
    // that answer.  Distances are kept squared; the few that matter are
    // rooted.
    std::vector<double> square(n);
    int nearest = -1;
    bool unordered = false;  // a box distance that is not a number
    const int axes = flat ? 2 : 3;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (j < i && !closed) continue;
        const Knot* a = list[i];
        const Point3d v = p - a->point;
        const double reachSquared = flat ? v.x * v.x + v.y * v.y : v.x * v.x + v.y * v.y + v.z * v.z;
        if (reachSquared < 1.1e-6 && v.length(flat) < 0.001) {
            knot = i;
            return;
        }
        const Knot* b = list[j];
        const Point3d* corners[3] = {&a->outVec, &b->inVec, &b->point};
        double sum = 0.0;
        for (int k = 0; k < axes; ++k) {
            // As extendBounds grows a box from the first point.
            double lo = a->point[k], hi = lo;
            for (const Point3d* c : corners) {
                const double x = (*c)[k];
                if (lo > x) lo = x;
                if (x > hi) hi = x;
            }
            double d = 0.0;
            if (p[k] < lo)
                d = lo - p[k];
            else if (p[k] > hi)
                d = p[k] - hi;
            sum += d * d;
        }
        square[i] = sum;
        if (sum != sum) unordered = true;
        if (nearest < 0 || sum < square[nearest]) nearest = i;
    }
    auto included = [&](int i) { return (i + 1) % n > i || closed; };
    std::vector<Candidate> candidates;
    if (unordered) {
        // Boxes that cannot be ordered: every segment in the order a stable
        // sort leaves them, as the search has always taken them.
        for (int i = 0; i < n; ++i)
            if (included(i)) candidates.push_back({std::sqrt(square[i]), i});
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& x, const Candidate& y) { return x.box < y.box; });
    } else {
        // Roots round: the first of the smallest rooted distances may lie
        // at a slightly larger square.
        const double nearBox = std::sqrt(square[nearest]);
        const double nearLimit = square[nearest] * (1.0 + 1e-12) + 1e-300;
        for (int i = 0; i < nearest; ++i)
            if (included(i) && square[i] <= nearLimit && std::sqrt(square[i]) == nearBox) {
                nearest = i;
                break;
            }
        search.search(nearest);
        // Only boxes within reach of the first answer can come before the
        // stop; the rest are left out before they are sorted.
        const double reach = search.best + search.slack;
        const double reachLimit = reach * reach * (1.0 + 1e-12) + 1e-300;
        const bool everything = !(reachLimit < std::numeric_limits<double>::infinity());
        for (int i = 0; i < n; ++i) {
            if (i == nearest || !included(i)) continue;
            if (!everything && square[i] > reachLimit) continue;
            const double box = std::sqrt(square[i]);
            if (!(box > reach)) candidates.push_back({box, i});
        }
        std::sort(candidates.begin(), candidates.end(), boxThenIndex);
    }
    for (const Candidate& c : candidates) {
        if (search.best >= 0.0 && c.box > search.best + search.slack) break;
        search.search(c.index);
    }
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
