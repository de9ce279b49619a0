// Operations on two crossing splines: common area and union of outlines,
// splicing one outline into another, fillets between crossing splines.
//
// The other spline is read in this spline's frame, through a copy where
// its own frame maps its knots anywhere else; the other spline itself only
// gains the knots that the crossing search inserts.
#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "spline/AreaOverlay.h"
#include "spline/CurveIntersection.h"
#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"

namespace {

constexpr double kFiveDegrees = 0.08726646259971647;

inline double safeAcos(double c) { return std::acos(c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c)); }

bool closedPair(const Spline& a, const Spline& b) {
    return &a != &b && a.isClosed() && b.isClosed() && a.count() >= 3 && b.count() >= 3;
}

// Every record names a knot on both splines (a spline with flag 64 gets no
// knots, and then the outlines cannot be walked).
bool indexed(const IntersectionList& list, const Spline& a, const Spline& b) {
    for (const Intersection* r : list) {
        if (r->indexA < 0 || r->indexA >= a.count() || r->indexB < 0 || r->indexB >= b.count()) return false;
    }
    return true;
}

// The knots as they stand, put back when an operation is refused: the
// knots put in since are dropped, and the kept ones (the same objects, for
// whoever holds them) take back their places.  The crossing search and the
// overlay move knots and their handles and nothing else of them (lengths
// and parameters are measured anew), so the places are all that is kept:
// a copy of whole knots would cost as much as the overlay itself.
class KeptKnots {
 public:
    explicit KeptKnots(const Spline& s) : m_knots(s.knots), m_places(size_t(s.knots.size())) {
        for (int i = 0; i < m_knots.size(); ++i) {
            const Knot* k = m_knots[i];
            m_places[size_t(i)] = {k->point, k->inVec, k->outVec};
        }
    }
    void restore(Spline& s) const {
        const std::unordered_set<const Knot*> kept(m_knots.begin(), m_knots.end());
        for (Knot* k : s.knots)
            if (!kept.count(k)) delete k;
        s.knots = m_knots;
        for (int i = 0; i < m_knots.size(); ++i) {
            Knot* k = m_knots[i];
            const Places& p = m_places[size_t(i)];
            k->point = p.point;
            k->inVec = p.inVec;
            k->outVec = p.outVec;
        }
        s.updateLength();
    }

 private:
    struct Places {
        Point3d point, inVec, outVec;
    };
    QList<Knot*> m_knots;
    std::vector<Places> m_places;
};

// Copies the other spline's knots over this one's but keeps what ties this
// spline to its surroundings.
void becomeCopyOf(Spline& a, const Spline& b) {
    Shape* owner = a.shape();
    Shape* first = a.firstJunction();
    Shape* last = a.lastJunction();
    a.assign(b);
    a.setShape(owner);
    a.setFirstJunction(first);
    a.setLastJunction(last);
}

}  // namespace

bool Spline::combineArea(Spline& other, bool keepOutside, double tolerance) {
    if (!closedPair(*this, other)) return false;
    // The rounding of the maps between the frames, measured against the
    // size of the world coordinates they pass through.
    const double scale = wq_curve::frameScale(*this, other);
    // An outline that meets itself does not bound one area: refused before
    // anything changes.
    {
        Spline copy;
        Spline* b = wq_curve::inFrameOf(other, *this, copy);
        const double threshold = b ? wq_curve::areaThreshold(*this, *b, scale) : 0.0;
        if (!(threshold > 0.0) || wq_curve::crossesItself(*this, threshold) || wq_curve::crossesItself(*b, threshold))
            return false;
    }
    // A result that is not one outline leaves both splines as they were,
    // without the knots of the crossings.
    const KeptKnots keptA(*this), keptB(other);
    auto restore = [&]() {
        keptA.restore(*this);
        keptB.restore(other);
    };
    IntersectionList crossings = intersect(other, true, tolerance);
    // The other spline is read as it is where it lies in this spline's
    // frame (combineOutlines gives it back unchanged).
    Spline copy;
    Spline* b = indexed(crossings, *this, other) ? wq_curve::inFrameOf(other, *this, copy) : nullptr;
    if (!b) {
        restore();
        return false;
    }
    std::vector<wq_curve::OutlineNode> nodes;
    nodes.reserve(size_t(crossings.size()));
    for (const Intersection* r : crossings) nodes.push_back({knots[r->indexA], b->knots[r->indexB]});
    Spline result;
    switch (wq_curve::combineOutlines(*this, *b, nodes, keepOutside, result, scale, tolerance)) {
        case wq_curve::AreaOutcome::Refused:
            restore();
            return false;
        case wq_curve::AreaOutcome::KeepA:
            restore();
            return true;
        case wq_curve::AreaOutcome::TakeB:
            restore();
            becomeCopyOf(*this, other);
            return true;
        case wq_curve::AreaOutcome::Outline:
            break;
    }
    // The other spline keeps the knots of its crossings (measured as the
    // crossing search put them in); this one takes the result's knots.
    qDeleteAll(knots);
    knots.swap(result.knots);
    result.knots.clear();
    lengthMemo.swap(result.lengthMemo);
    closed = true;
    updateLength();
    return true;
}

bool Spline::intersectArea(Spline& other, double tolerance) { return combineArea(other, false, tolerance); }

bool Spline::uniteArea(Spline& other, double tolerance) { return combineArea(other, true, tolerance); }

bool Spline::spliceClosed(Spline& other, double tolerance) {
    if (!closedPair(*this, other)) return false;
    IntersectionList crossings = intersect(other, true, tolerance);
    if (crossings.size() < 2) return false;
    Spline b;
    if (!wq_curve::mapInto(other, *this, b)) return false;
    if (!indexed(crossings, *this, b)) return false;
    const double dt = tolerance / b.length;
    Polyline pa;
    flatten(pa, kFiveDegrees, true);

    const Intersection& first = *crossings.first();
    const Intersection& last = *crossings.last();
    const bool inside = pa.contains(b.pointAt(b.knots[first.indexB]->param + dt));
    Spline q;
    q.copyAttributes(*this);
    wq_curve::copyKnotsExact(*this, q);
    clear();
    copyAttributes(q);
    // The pieces keep their handles where they meet.
    wq_curve::appendPiece(*this, q.subSpline(last.indexA, first.indexA, true));
    wq_curve::appendPiece(*this, b.subSpline(first.indexB, last.indexB, inside));
    wq_curve::closePieces(*this);
    updateLength();
    return true;
}

bool Spline::filletWith(Spline& other, Spline& fillet, double radius, double tA, double tB) {
    if (&other == this || &fillet == this || &fillet == &other) return false;
    IntersectionList crossings = intersect(other, true, 0.001);
    if (crossings.size() != 1) return false;
    Spline b;
    if (!wq_curve::mapInto(other, *this, b)) return false;
    const Point3d x = crossings.first()->point;
    const Point3d d = pointAt(tA);
    const Point3d e = b.pointAt(tB);
    const Point3d g = (d - x).normalized();
    const Point3d l = (e - x).normalized();
    Point3d m = g.cross(l);
    if (m.length() < .001) return false;
    m = m.normalized();
    const Point3d o = m.cross(g).normalized();
    const Point3d t = l.cross(m).normalized();

    Point3d u;
    double s1 = 0.0, s2 = 0.0;
    if (!intersectLines(x + o * radius, d + o * radius, x + t * radius, e + t * radius, u, s1, s2, false, false, .001,
                        true))
        return false;
    const Point3d v = u - o * radius;
    const Point3d w = u - t * radius;
    const double phi = safeAcos((-o).dot(-t));
    const double h = radius * phi / 9.0;

    const Point3d ex = (-o).cross(m).normalized();
    const Transform f(-o, ex, m, u);
    Transform hFrame(-o, ex, m, v);
    Transform turn;
    turn.rotateZ(phi / 3.0, false);
    const Transform step = f.inverse() * turn * f;

    fillet.clear();
    fillet.copyAttributes(*this);
    // An arc between two arms: closing it would add its chord.
    fillet.closed = false;
    for (int i = 0; i < 4; ++i) {
        const Point3d p = hFrame.Row3;
        const Point3d side = hFrame.Row1;
        fillet.appendKnot(Knot(p, p - side * h, p + side * h, i / 3.0, KnotType::Smooth), -1);
        hFrame = hFrame * step;
    }
    const Transform own = f * m_transform;
    fillet.assignTransform(own);
    fillet.transformKnots(m_transform * own.inverse());
    fillet.updateLength();

    // The tangent points must lie on the splines themselves, not only on the
    // lines through the arms.
    double distA = -1.0, distB = -1.0;
    const double sA = closestPoint(v, &distA);
    const double sB = b.closestPoint(w, &distB);
    return sA >= 0.0 && sA <= 1.0 && sB >= 0.0 && sB <= 1.0 && distA >= 0.0 && distA <= 0.001 && distB >= 0.0 &&
           distB <= 0.001;
}

bool Spline::maxFilletRadius(Spline& other, double tA, double tB, double& radius) {
    if (&other == this) return false;
    IntersectionList crossings = intersect(other, true, 0.001);
    if (crossings.size() != 1) return false;
    Spline b;
    if (!wq_curve::mapInto(other, *this, b)) return false;
    const Point3d x = crossings.first()->point;
    Point3d r = pointAt(tA) - x;
    Point3d s = b.pointAt(tB) - x;
    const double dmin = std::min(r.length(), s.length());
    r = r.normalized();
    s = s.normalized();
    Point3d p = r.cross(s);
    if (p.length() < .001) return false;
    p = p.normalized();
    const Point3d a1 = p.cross(r).normalized();
    const Point3d a2 = s.cross(p).normalized();
    const Point3d h1 = x + r * dmin;
    const Point3d h2 = x + s * dmin;
    Point3d o;
    double t = 0.0, u = 0.0;
    if (!intersectLines(h1, h1 + a1, h2, h2 + a2, o, t, u, false, false, .001, true)) return false;
    radius = (h1 - o).length();
    return true;
}
