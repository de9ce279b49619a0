// Operations on the splines of a Shape against each other: noding at their
// crossings, trimming at a picked point, extending an end to the nearest
// spline, and the edges of bands along the splines (outlines).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>


#include "spline/AreaOverlay.h"
#include "spline/BezierGeometry.h"
#include "spline/BezierSegment.h"
#include "spline/CurveIntersection.h"
#include "spline/Intersection.h"
#include "spline/Polyline.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

const double kHundredthDegree = 0.00017453292519943296;

// Hands s to the shape, or deletes it when the shape refuses it.
void adoptOrDelete(Shape& shape, Spline* s) {
    const int before = shape.size();
    shape.addSpline(s);
    if (shape.size() == before) delete s;
}

void removeKnotsAfter(Spline& s, int k) {
    for (int i = s.count() - 1; i > k; --i) s.removeKnot(i, false);
}

void removeKnotsBefore(Spline& s, int k) {
    for (int i = 0; i < k; ++i) s.removeKnot(0, false);
}

// Makes the two ends of an edge corners whose outer handles lie on their
// points, so that joining two edges leaves a sharp turn there.
void squareEnds(Spline& s) {
    if (s.knots.isEmpty()) return;
    Knot* first = s.knots.first();
    Knot* last = s.knots.last();
    first->type = KnotType::BezierCorner;
    last->type = KnotType::BezierCorner;
    last->outVec = last->point;
    first->inVec = first->point;
}

// Box of a spline's knots and handles in its own frame, which holds the
// whole curve.
struct Box {
    double loX = 0.0, loY = 0.0, hiX = 0.0, hiY = 0.0;
    bool empty = true;
};

Box boxOf(const Spline& s) {
    Box b;
    if (s.knots.isEmpty()) return b;
    Point3d lo = s.firstPoint(), hi = s.firstPoint();
    s.bounds(lo, hi, true, true);
    b.loX = lo.x, b.loY = lo.y, b.hiX = hi.x, b.hiY = hi.y;
    b.empty = false;
    return b;
}

bool sameFrame(const Transform& a, const Transform& b) {
    for (int i = 0; i < 4; ++i) {
        const Point3d& p = a[i];
        const Point3d& q = b[i];
        if (p.x != q.x || p.y != q.y || p.z != q.z) return false;
    }
    return true;
}

// True when two splines in the same frame lie too far apart to touch: their
// crossing search would find nothing, so it need not run.  Crossings are
// decided in XY, within the tolerance for touching ends.
bool farApart(const Spline& a, const Box& ba, const Spline& b, const Box& bb, double tolerance) {
    if (ba.empty || bb.empty || !sameFrame(a.transform(), b.transform())) return false;
    const double scale = std::fabs(ba.loX) + std::fabs(ba.loY) + std::fabs(ba.hiX) + std::fabs(ba.hiY) +
                         std::fabs(bb.loX) + std::fabs(bb.loY) + std::fabs(bb.hiX) + std::fabs(bb.hiY);
    const double margin = 4.0 * std::max(std::fabs(tolerance), 0.001) + 1e-9 * (1.0 + scale);
    return ba.hiX + margin < bb.loX || bb.hiX + margin < ba.loX || ba.hiY + margin < bb.loY ||
           bb.hiY + margin < ba.loY;
}

// The crossings of s with every spline of shape without flag 32 (s itself
// included), each point once; both splines get a knot at every crossing.  A
// crossing at an end of s cuts nothing off, and trimming there would leave a
// one-knot spline: such crossings are left out.
void collectCrossings(Shape& shape, Spline* s, IntersectionList& found) {
    for (int i = 0; i < shape.size(); ++i) {
        Spline* o = shape.at(i);
        if (!o || o->flags.test(32)) continue;
        IntersectionList l = s->intersect(*o, true, 0.001);
        for (const Intersection* c : l) found.addUnique(*c, 0.001);
    }
    for (int i = found.size() - 1; i >= 0; --i) {
        const Point3d& p = found.at(i)->point;
        if (p.isEqual(s->firstPoint(), 0.001, true) || p.isEqual(s->lastPoint(), 0.001, true))
            delete found.takeAt(i);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Intersection* x, const Intersection* y) { return x->tA < y->tA; });
}

}  // namespace

void Shape::intersectSplines(float tolerance) {
    // Lengths first: the parameters of the crossings are fractions of them.
    for (Spline* s : *this)
        if (s) s->updateLength();
    const double minimum = tolerance;
    std::vector<Box> boxes(size());
    for (int i = 0; i < size(); ++i)
        if (at(i)) boxes[i] = boxOf(*at(i));
    for (int i = 0; i < size(); ++i) {
        Spline* a = at(i);
        if (!a) continue;
        for (int j = i + 1; j < size(); ++j) {
            Spline* b = at(j);
            if (!b || farApart(*a, boxes[i], *b, boxes[j], 0.001)) continue;
            IntersectionList crossings = a->intersect(*b, tolerance != 0.0f, 0.001);
            if (crossings.isEmpty()) continue;
            bool ok = true;
            const Transform bToA = b->transform() * a->transform().inverse(&ok);
            const Transform aToB = a->transform() * b->transform().inverse(&ok);
            if (!ok) continue;
            for (const Intersection* c : crossings) {
                const int ka = a->addKnotAt(c->tA, minimum);
                const int kb = b->addKnotAt(c->tB, minimum);
                if (ka < 0 || kb < 0) continue;
                // The meeting point is taken in a's frame, then expressed in b's.
                const Point3d m = (a->knotPoint(ka) + bToA.map(b->knotPoint(kb))) / 2.0;
                a->knot(ka)->moveTo(m);
                b->knot(kb)->moveTo(aToB.map(m));
            }
            a->updateLength();
            b->updateLength();
            // Moved knots move the curves a little.
            boxes[i] = boxOf(*a);
            boxes[j] = boxOf(*b);
        }
    }
}

Spline* Shape::splitAt(Spline* s, double t) {
    if (!s || s->count() < 2) return nullptr;
    if (s->closed) {
        const int k = s->addKnotAt(t, 0.001);
        if (k < 0) return nullptr;
        s->rotateToStart(k);
        s->insertKnot(new Knot(*s->knots.first()), -1);
        s->knots.first()->inVec = s->knots.first()->point;
        s->knots.last()->outVec = s->knots.last()->point;
        s->closed = false;
        s->updateLength();
        // The piece from the opening on to the first crossing goes, and the
        // piece after the last crossing back to the opening.  The crossings
        // are taken once: both splines hold knots at them afterwards, where
        // a second search would no longer see them cross.
        IntersectionList found;
        collectCrossings(*this, s, found);
        if (found.isEmpty()) return nullptr;
        const int kFirst = s->addKnotAt(found.first()->tA, 0.001);
        if (kFirst < 0) return nullptr;
        s->knot(kFirst)->moveTo(found.first()->point);
        Knot* first = s->knot(kFirst);
        Knot* last = nullptr;
        if (found.size() > 1) {
            const int kLast = s->addKnotAt(found.last()->tA, 0.001);
            if (kLast >= 0) {
                s->knot(kLast)->moveTo(found.last()->point);
                last = s->knot(kLast);
            }
        }
        if (last && last != first) removeKnotsAfter(*s, s->indexOf(last));
        removeKnotsBefore(*s, s->indexOf(first));
        s->updateLength();
        return nullptr;
    }

    IntersectionList found;
    collectCrossings(*this, s, found);
    if (found.isEmpty()) return nullptr;

    if (found.size() == 1) {
        const Intersection& c = *found.first();
        const int k = s->addKnotAt(c.tA, 0.001);
        if (k < 0) return nullptr;
        s->knot(k)->moveTo(c.point);
        if (t < c.tA)
            removeKnotsBefore(*s, k);
        else
            removeKnotsAfter(*s, k);
        s->updateLength();
        return nullptr;
    }

    int v = -1;
    for (int i = 0; i < found.size(); ++i) {
        if (found.at(i)->tA > t) {
            v = i;
            break;
        }
    }
    if (v == 0) {
        const int k = s->addKnotAt(found.first()->tA, 0.001);
        if (k >= 0) {
            s->knot(k)->moveTo(found.first()->point);
            removeKnotsBefore(*s, k);
        }
        s->updateLength();
        return nullptr;
    }
    if (v < 0) {
        const int k = s->addKnotAt(found.last()->tA, 0.001);
        if (k >= 0) {
            s->knot(k)->moveTo(found.last()->point);
            removeKnotsAfter(*s, k);
        }
        s->updateLength();
        return nullptr;
    }
    const Intersection& before = *found.at(v - 1);
    const Intersection& after = *found.at(v);
    if (!(t > before.tA)) {
        s->updateLength();
        return nullptr;
    }
    const int k1 = s->addKnotAt(before.tA, 0.001);
    if (k1 < 0) return nullptr;
    s->knot(k1)->moveTo(before.point);
    const int k2 = s->addKnotAt(after.tA, 0.001);
    if (k2 < 0) return nullptr;
    s->knot(k2)->moveTo(after.point);
    std::unique_ptr<Spline> tail;
    if (k1 > 0) {
        if (k2 != s->count() - 1) {
            tail = std::make_unique<Spline>();
            for (int i = k2; i < s->count(); ++i) tail->appendKnot(*s->knots[i], -1);
            tail->copyAttributes(*s);
            // The tail measures itself and belongs to no junction.
            tail->setFirstJunction(nullptr);
            tail->setLastJunction(nullptr);
            tail->updateLength();
        }
        removeKnotsAfter(*s, k1);
    } else {
        for (int i = k2 - 1; i >= 0; --i) s->removeKnot(i, false);
    }
    s->updateAllKnotVectors();
    if (!tail) return nullptr;
    Spline* t2 = tail.release();
    const int count = size();
    addSpline(t2);
    if (size() == count) {
        delete t2;
        return nullptr;
    }
    return t2;
}

bool Shape::extendEnd(Spline* s, double t) {
    if (!s || s->closed || s->count() < 2) return false;
    const Transform& m = s->transform();
    const bool atLast = t > 0.5;
    const Point3d e = m.map(atLast ? s->lastPoint() : s->firstPoint());
    const Point3d from = m.map(s->pointAt(atLast ? 0.999 : 0.001));
    const Point3d d = (e - from).normalized();
    double best = -1.0;
    Point3d hit;
    for (Spline* o : *this) {
        if (!o || o == s) continue;
        Polyline line;
        o->flatten(line, kHundredthDegree, false);
        const int n = line.size();
        const int pairs = o->closed ? n : n - 1;
        for (int j = 0; j < pairs; ++j) {
            const Point3d& p0 = line.at(j);
            const Point3d& p1 = line.at((j + 1) % n);
            Point3d h;
            double u = 0.0, w = 0.0;
            if (!intersectLines(p0, p1, e, e + d, h, u, w, true, false, 0.001, true)) continue;
            // The height of o's segment at the hit.
            h.z = p0.z + (p1.z - p0.z) * u;
            if ((h - e).dot(d) < 0.0 || h == e) continue;
            const double dist = (h - e).length();
            if (best < 0.0 || dist < best) {
                best = dist;
                hit = h;
            }
        }
    }
    if (best < 0.0) return false;
    bool ok = true;
    const Point3d local = m.inverse(&ok).map(hit);
    if (!ok) return false;
    Knot k(local, local, local, 0.0, KnotType::Corner);
    if (atLast)
        s->appendKnot(k, -1);
    else
        s->appendKnot(k, 0);
    s->updateLength();
    return true;
}

// ---- outlines ----------------------------------------------------------------

namespace {

thread_local unsigned long long bandQuestions = 0;

std::unique_ptr<Spline> copyOf(const Spline& s) {
    auto c = std::make_unique<Spline>();
    c->assign(s);
    return c;
}

// The closed outline around an open spline's band: the edge o1, then the
// other side run backward (the edge o2, or the spline itself), their ends
// square so that the two caps are straight.
std::unique_ptr<Spline> joinedSides(const Spline& o1, const Spline* o2, const Spline& s) {
    std::unique_ptr<Spline> a = copyOf(o1);
    if (o2) {
        std::unique_ptr<Spline> b = copyOf(*o2);
        b->reverse();
        squareEnds(*a);
        squareEnds(*b);
        a->appendKnots(*b, 0);
    } else {
        squareEnds(*a);
        Spline c(s);
        squareEnds(c);
        const Spline b = c.subSpline(c.count() - 1, 0, false);
        a->appendKnots(b, 0);
    }
    a->closed = true;
    a->updateLength();
    return a;
}

// One spline's band: the edges the outline without merging makes of it, in
// order, and, when asked, the closed outlines that bound the band (its
// rings, taken even-odd: one around an open spline, two for a closed one)
// with the two flat caps across the ends of an open spline's band.
struct BandEdges {
    std::vector<std::unique_ptr<Spline>> edges;
    std::vector<std::unique_ptr<Spline>> rings;
    std::vector<std::pair<Point3d, Point3d>> caps;  // in the spline's frame
};

BandEdges bandEdges(Spline& s, double width, bool bothSides, bool joinSides, bool flat, float tolerance,
                    bool withRings) {
    BandEdges out;
    const double w = bothSides ? width / 2.0 : width;
    auto o1 = std::make_unique<Spline>();
    // An edge whose offset failed has nothing to read: s gives no edge.
    const bool ok1 = s.offset(w, *o1, flat, tolerance) && o1->count() >= 2;
    std::unique_ptr<Spline> o2;
    bool ok2 = !bothSides;  // the other side is s itself
    if (bothSides && (joinSides || ok1)) {
        o2 = std::make_unique<Spline>();
        ok2 = s.offset(-w, *o2, flat, tolerance) && o2->count() >= 2;
    }
    if (!ok1) return out;

    if (withRings && ok2) {
        if (s.closed) {
            out.rings.push_back(copyOf(*o1));
            out.rings.push_back(copyOf(bothSides ? *o2 : s));
        } else {
            out.rings.push_back(joinedSides(*o1, o2.get(), s));
            const Spline& other = bothSides ? *o2 : s;
            out.caps = {{o1->lastPoint(), other.lastPoint()}, {other.firstPoint(), o1->firstPoint()}};
        }
    }

    if (joinSides) {
        if (!ok2) return out;
        if (s.closed) {
            if (bothSides) {
                out.edges.push_back(std::move(o1));
                out.edges.push_back(std::move(o2));
            } else {
                out.edges.push_back(std::make_unique<Spline>(s));
                out.edges.push_back(std::move(o1));
            }
        } else {
            out.edges.push_back(joinedSides(*o1, o2.get(), s));
        }
        return out;
    }
    out.edges.push_back(std::move(o1));
    if (!bothSides)
        out.edges.push_back(std::make_unique<Spline>(s));
    else if (ok2)
        out.edges.push_back(std::move(o2));
    return out;
}

Box merged(const Box& a, const Box& b) {
    if (a.empty) return b;
    if (b.empty) return a;
    Box m;
    m.loX = std::min(a.loX, b.loX), m.loY = std::min(a.loY, b.loY);
    m.hiX = std::max(a.hiX, b.hiX), m.hiY = std::max(a.hiY, b.hiY);
    m.empty = false;
    return m;
}

bool overlap(const Box& a, const Box& b, double margin) {
    return !a.empty && !b.empty && a.loX - margin <= b.hiX && b.loX - margin <= a.hiX && a.loY - margin <= b.hiY &&
           b.loY - margin <= a.hiY;
}

// A band as the merge asks about it: its rings in the Shape's frame.
struct Band {
    std::vector<std::unique_ptr<Spline>> rings;
    Box box;
};

// Where points lie against a band: inside by even-odd over its rings (1, 0,
// or -1 too near to tell), and the same where no ring comes within half of
// reach (-1 else), with the distance to the nearest ring within reach
// (HUGE_VAL beyond).
struct BandAnswers {
    std::vector<int> side, clear;
    std::vector<double> distance;
};

BandAnswers askBand(const Band& band, double reach, const std::vector<Point3d>& points) {
    bandQuestions += points.size();
    BandAnswers a;
    a.side.assign(points.size(), 0);
    a.clear.assign(points.size(), 0);
    a.distance.assign(points.size(), HUGE_VAL);
    std::vector<int> sides, clears;
    std::vector<double> distances;
    for (const auto& ring : band.rings) {
        wq_curve::indexedAnswers(*ring, reach, points, sides, distances, clears);
        for (size_t k = 0; k < points.size(); ++k) {
            a.side[k] = a.side[k] < 0 || sides[k] < 0 ? -1 : a.side[k] ^ sides[k];
            a.clear[k] = a.clear[k] < 0 || clears[k] < 0 ? -1 : a.clear[k] ^ clears[k];
            a.distance[k] = std::min(a.distance[k], distances[k]);
        }
    }
    return a;
}

// Points along a piece, in the Shape's frame, with the way it runs there:
// three on each segment, at its quarters.
struct Sample {
    Point3d point, along;
};

std::vector<Sample> samplesOf(const Spline& s) {
    std::vector<Sample> out;
    const int n = s.count();
    const int segments = s.closed ? n : n - 1;
    const Transform& m = s.transform();
    const auto direction = [&m](const Point3d& d) { return m.map(d) - m.map(Point3d()); };
    for (int i = 0; i < segments; ++i) {
        const BezierSegment c = s.segment(i, (i + 1) % n, true);
        for (double t : {0.25, 0.5, 0.75}) {
            Point3d d = wq_bezier::cubicTangent(c, t);
            if (!(d.x != 0.0 || d.y != 0.0)) d = c.P3 - c.P0;
            out.push_back({m.map(wq_bezier::cubicPoint(c, t)), direction(d)});
        }
    }
    return out;
}

Box boxInShape(const Spline& s) {
    Box b;
    const Transform& m = s.transform();
    for (const Knot* k : s.knots)
        for (const Point3d* q : {&k->point, &k->inVec, &k->outVec}) {
            const Point3d p = m.map(*q);
            Box one;
            one.loX = one.hiX = p.x, one.loY = one.hiY = p.y, one.empty = false;
            b = merged(b, one);
        }
    return b;
}

// Which segments of the merged outline's pieces go: those lying inside the
// band of another spline.  Pieces run between crossings with the outlines
// of the other bands, so a segment lies inside a band or outside it; of its
// three samples, the one farthest from the band's outline decides.  A
// segment that runs along another band's outline is inside the union when
// that band lies beyond it (bands meeting side by side, or end to end), and
// is the same edge twice when both bands lie on its one side (the earlier
// band's stays).  near is how close to an outline a point counts as on it.
std::vector<std::vector<char>> segmentsInsideOtherBands(const Shape& r, const std::vector<int>& origin,
                                                        const std::vector<Band>& bands, double near) {
    const int n = r.size();
    const double reach = 2.0 * near;
    std::vector<std::vector<Sample>> samples(n);
    std::vector<std::vector<char>> drop(n);
    std::vector<Box> boxes(n);
    for (int k = 0; k < n; ++k) {
        samples[k] = samplesOf(*r.at(k));
        drop[k].assign(samples[k].size() / 3, 0);
        boxes[k] = boxInShape(*r.at(k));
    }

    struct Along {
        int piece, segment, band;
        int answers[2][2];  // [own band, other band][probe on the left, on the right]
    };
    std::vector<Along> along;
    for (int j = 0; j < int(bands.size()); ++j) {
        if (bands[j].rings.empty()) continue;
        std::vector<int> asked;
        std::vector<Point3d> points;
        for (int k = 0; k < n; ++k) {
            // A piece lies on its own band's outline, so its own band cannot
            // tell where it lies (every sample is too near to tell, and the
            // probes across it go unanswered): asking it is wasted work.
            if (origin[k] == j || !overlap(boxes[k], bands[j].box, reach)) continue;
            asked.push_back(k);
            for (const Sample& q : samples[k]) points.push_back(q.point);
        }
        if (asked.empty()) continue;
        const BandAnswers a = askBand(bands[j], reach, points);
        size_t at = 0;
        for (int k : asked) {
            for (size_t i = 0; i < drop[k].size(); ++i, at += 3) {
                int inside = 0, outside = 0;
                for (size_t q = at; q < at + 3; ++q) {
                    inside += a.clear[q] == 1 ? 1 : 0;
                    outside += a.clear[q] == 0 ? 1 : 0;
                }
                // Samples on both sides: the segment crosses the outline
                // where no crossing was found (two edges running side by
                // side, crossing at a glancing angle); it stays.
                if (inside + outside > 0)
                    drop[k][i] = drop[k][i] || outside == 0;
                else
                    along.push_back({k, int(i), j, {{-1, -1}, {-1, -1}}});
            }
        }
    }
    if (along.empty()) return drop;

    // Two probes across the middle of each such segment, clear of both
    // outlines: the one outside the segment's own band tells whether the
    // other band goes on beyond it.
    const double probe = 4.0 * near;
    std::vector<std::vector<std::pair<int, int>>> asked(bands.size());  // (along entry, which probe)
    std::vector<Point3d> probes;
    for (int e = 0; e < int(along.size()); ++e) {
        const Sample& q = samples[along[e].piece][3 * along[e].segment + 1];
        const double length = std::hypot(q.along.x, q.along.y);
        const Point3d left = length > 0.0 ? Point3d(-q.along.y / length, q.along.x / length, 0.0) : Point3d();
        probes.push_back(q.point + left * probe);
        probes.push_back(q.point - left * probe);
        for (int side = 0; side < 2; ++side) {
            asked[origin[along[e].piece]].push_back({e, side});
            asked[along[e].band].push_back({e, side});
        }
    }
    for (int b = 0; b < int(bands.size()); ++b) {
        if (asked[b].empty() || bands[b].rings.empty()) continue;
        std::vector<Point3d> points;
        for (const auto& q : asked[b]) points.push_back(probes[2 * q.first + q.second]);
        const BandAnswers a = askBand(bands[b], reach, points);
        for (size_t i = 0; i < asked[b].size(); ++i) {
            Along& e = along[asked[b][i].first];
            e.answers[b == e.band ? 1 : 0][asked[b][i].second] = a.clear[i];
        }
    }
    for (const Along& e : along) {
        const int* own = e.answers[0];
        const int* other = e.answers[1];
        int outer = -1;
        if (own[0] == 0 && own[1] == 1) outer = 0;
        if (own[0] == 1 && own[1] == 0) outer = 1;
        if (outer < 0) continue;
        const int inner = 1 - outer;
        if (other[outer] == 1 || (other[inner] == 1 && other[outer] == 0 && e.band < origin[e.piece]))
            drop[e.piece][e.segment] = 1;
    }
    return drop;
}

// A piece of s from knot first to knot last (cyclic on a closed s), its
// knots copied as they are: the library's splitting would set the handles
// of smooth knots anew, which moves the curve off its band's outline.
std::unique_ptr<Spline> pieceOf(const Spline& s, int first, int last) {
    auto piece = std::make_unique<Spline>();
    piece->copyAttributes(s);
    piece->closed = false;
    piece->setFirstJunction(nullptr);
    piece->setLastJunction(nullptr);
    const int n = s.count();
    // Once round a closed s when the piece starts where it ends.
    const int steps = last > first ? last - first : s.closed ? last - first + n : 0;
    for (int step = 0; step <= steps; ++step) {
        auto* k = new Knot(*s.knots[(first + step) % n]);
        k->flags.remove(8);
        piece->insertKnot(k, -1);
        // Its segments' remembered lengths go with them (they count only
        // where the segment's bits are the same).
        piece->lengthMemo.append(s.lengthMemo.value((first + step) % n));
    }
    piece->updateLength();
    return piece;
}

// The handles of an open piece's ends that point away from it belong to
// segments it no longer has (the rest of the edge it was cut from, or a
// segment that went): they lie on their points, so that a join gives each
// end the handle of the piece that goes on from it.
void openEnds(Spline& piece) {
    if (piece.knots.isEmpty()) return;
    Knot* first = piece.knots.first();
    Knot* last = piece.knots.last();
    first->inVec = first->point;
    last->outVec = last->point;
    for (Knot* k : {first, last})
        k->type = k->inVec == k->point && k->outVec == k->point ? KnotType::Corner : KnotType::BezierCorner;
}

// The runs of kept segments of a piece, each as a spline of its own with
// the piece's attributes (a closed piece of which a segment goes opens
// there); the piece whole when it keeps every segment.
void keepRuns(Spline& piece, const std::vector<char>& drop, std::vector<std::unique_ptr<Spline>>& out) {
    const int m = int(drop.size());
    int dropped = 0;
    for (char d : drop) dropped += d ? 1 : 0;
    if (dropped == m) return;
    if (dropped == 0) {
        out.push_back(copyOf(piece));
        if (!piece.closed) openEnds(*out.back());
        return;
    }
    const int n = piece.count();
    // A closed piece is walked from after a dropped segment, so that no run
    // wraps round its start.
    int start = 0;
    if (piece.closed)
        while (!drop[start]) ++start;
    const int first = piece.closed ? start + 1 : 0;
    for (int i = first; i < first + m;) {
        if (drop[i % m]) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < first + m && !drop[(j + 1) % m]) ++j;
        std::unique_ptr<Spline> run = pieceOf(piece, i % n, (j + 1) % n);
        openEnds(*run);
        out.push_back(std::move(run));
        i = j + 1;
    }
}

// How far apart two ends are, as Point3d::isEqual measures (each
// coordinate on its own).
double endGap(const Point3d& p, const Point3d& q, bool flat) {
    return std::max({std::fabs(p.x - q.x), std::fabs(p.y - q.y), flat ? 0.0 : std::fabs(p.z - q.z)});
}

// Appends b to a, whose last end meets b's first: the knot there keeps the
// handle that comes in along a and takes the one that goes on along b.
void joinAtEnd(Spline& a, const Spline& b) {
    wq_curve::joinPieces(*a.knots.last(), *b.knots.first());
    a.knots.last()->flags.set(256, true);
    const int before = a.count();
    for (int k = 1; k < b.count(); ++k) a.insertKnot(new Knot(*b.knots[k]), -1);
    // b's remembered lengths after a's own, from the knot they now share.
    a.lengthMemo.resize(before - 1);
    a.lengthMemo += b.lengthMemo;
    a.updateLength();
}

// Closes a piece that came round to its first end: its last knot takes the
// first one's place.
void closeAtEnd(Spline& s) {
    Knot* last = s.knots.takeLast();
    Knot* first = s.knots.first();
    last->moveTo(first->point);
    wq_curve::joinPieces(*last, *first);
    last->flags.set(256, true);
    delete s.knots.takeFirst();
    s.knots.prepend(last);
    s.closed = true;
    s.updateLength();
}

// Joins the open pieces end to end where their ends meet within tolerance,
// and closes a piece that comes round to its start.  Each end goes on to
// the nearest end that meets it (its own first end before another's at the
// same distance, another's first end before its last), so that ends closer
// together than the tolerance are not taken for each other's.  A closed
// piece is an outline already (one that touches another band only where a
// knot of it lies on that band), and no piece joins it.
void joinEnds(Shape& r, double tolerance, bool flat) {
    for (int i = 0; i < r.size(); ++i) {
        Spline* a = r.at(i);
        if (a->closed || a->knots.isEmpty()) continue;
        for (int end = 0; end < 2 && !a->closed; ++end) {
            if (end == 1) a->reverse();
            for (;;) {
                const Point3d at = a->lastPoint();
                int best = -1;
                bool reverse = false;
                double gap = tolerance;
                // Two knots whose ends meet bound no area: they stay open.
                if (a->count() >= 3 && endGap(at, a->firstPoint(), flat) < gap) {
                    best = i;
                    gap = endGap(at, a->firstPoint(), flat);
                }
                for (int j = i + 1; j < r.size(); ++j) {
                    const Spline* b = r.at(j);
                    if (b->closed || b->knots.isEmpty()) continue;
                    for (const bool last : {false, true}) {
                        const double g = endGap(at, last ? b->lastPoint() : b->firstPoint(), flat);
                        if (g < gap) best = j, reverse = last, gap = g;
                    }
                }
                if (best < 0) break;
                if (best == i) {
                    closeAtEnd(*a);
                    break;
                }
                Spline* b = r.at(best);
                if (reverse) b->reverse();
                joinAtEnd(*a, *b);
                r.deleteSpline(best);
            }
        }
    }
}

// Marks the place of s's curve nearest p (in s's frame) with a knot with
// flag 8: a knot of s within near of it, or one put in by splitting its
// segment there, which leaves the curve as it was.
void markCrossing(Spline& s, const Point3d& p, double near) {
    const int n = s.count();
    int best = -1;
    double bestDistance = HUGE_VAL, at = 0.0;
    for (int g = 0; g < s.segmentCount(); ++g) {
        double d = 0.0;
        const double u = s.segment(g, (g + 1) % n, true).nearestParam(p, d);
        if (d < bestDistance) best = g, bestDistance = d, at = u;
    }
    if (best < 0) return;
    const int next = (best + 1) % n;
    const BezierSegment c = s.segment(best, next, true);
    const Point3d q = wq_bezier::cubicPoint(c, at);
    Knot* start = s.knots[best];
    Knot* end = s.knots[next];
    if ((q - start->point).length(true) < near || (q - end->point).length(true) < near) {
        ((q - start->point).length(true) <= (q - end->point).length(true) ? start : end)->flags.set(8, true);
        return;
    }
    BezierSegment right;
    s.knots.insert(best + 1, wq_curve::splitAtKnot(*start, *end, c, at, 0.0, right));
    // The remembered lengths move with their segments, so that only the
    // two new ones are measured.
    if (s.lengthMemo.size() + 1 == s.knots.size()) s.lengthMemo.insert(best + 1, Spline::SegmentLengthMemo());
}

// Puts a knot with flag 8 into both edges wherever two edges of r cross or
// an end of one lies on the other (within near).  Each knot is put on its
// own curve where the crossing lies, which leaves every edge on its band's
// outline (the crossing search's own knots are moved onto its crossing
// points, which bends the curves about them where the search places a
// crossing off the parameter it splits at); the two knots of a crossing
// differ by the search's accuracy, which the join of the pieces takes up.
void nodeEdges(Shape& r, double near) {
    std::vector<Box> boxes(r.size());
    for (int i = 0; i < r.size(); ++i) boxes[i] = boxOf(*r.at(i));
    for (int i = 0; i < r.size(); ++i) {
        Spline& a = *r.at(i);
        for (int j = i + 1; j < r.size(); ++j) {
            Spline& b = *r.at(j);
            if (farApart(a, boxes[i], b, boxes[j], near)) continue;
            const IntersectionList crossings = a.intersect(b, false, near);
            if (crossings.isEmpty()) continue;
            // The crossings lie in a's frame.
            bool ok = true;
            const Transform aToB = a.transform() * b.transform().inverse(&ok);
            if (!ok) continue;
            const bool same = sameFrame(a.transform(), b.transform());
            for (const Intersection* c : crossings) {
                markCrossing(a, c->point, near);
                markCrossing(b, same ? c->point : aToB.map(c->point), near);
            }
            a.updateLength();
            b.updateLength();
        }
    }
}

// Cuts every spline of r at its knots with flag 8 (a closed one with none
// stays whole), each piece with the band of its spline.
void splitAtCrossings(Shape& r, std::vector<int>& origin) {
    std::vector<std::unique_ptr<Spline>> pieces;
    std::vector<int> bands;
    for (int k = 0; k < r.size(); ++k) {
        const Spline& s = *r.at(k);
        const int n = s.count();
        std::vector<int> cuts;
        for (int i = 0; i < n; ++i)
            if (s.knots[i]->flags.test(8) && (s.closed || (i > 0 && i < n - 1))) cuts.push_back(i);
        if (s.closed && cuts.empty()) {
            pieces.push_back(copyOf(s));
            bands.push_back(origin[k]);
            continue;
        }
        if (!s.closed) {
            cuts.insert(cuts.begin(), 0);
            cuts.push_back(n - 1);
        } else {
            cuts.push_back(cuts.front());
        }
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            pieces.push_back(pieceOf(s, cuts[c], cuts[c + 1]));
            bands.push_back(origin[k]);
        }
    }
    r.clear();
    origin.clear();
    for (size_t i = 0; i < pieces.size(); ++i) {
        Spline* p = pieces[i].release();
        const int before = r.size();
        r.addSpline(p);
        if (r.size() == before)
            delete p;
        else
            origin.push_back(bands[i]);
    }
}

// The merged outline: the edges of every band, cut where they cross the
// outlines of other bands (their flat caps included, also where the caps
// are not edges themselves), without the pieces lying inside another band,
// and joined end to end.  What is left is the outline of the union of the
// bands (without the caps when the sides are not joined).
Shape* mergedOutline(Shape& shape, double width, bool bothSides, bool joinSides, bool flat, float tolerance) {
    auto r = std::make_unique<Shape>();
    std::vector<int> origin;  // the band of each spline of r
    std::vector<Band> bands;
    std::vector<std::unique_ptr<Spline>> caps;
    double scale = 0.0;
    for (Spline* s : shape) {
        if (!s) continue;
        BandEdges e = bandEdges(*s, width, bothSides, joinSides, flat, tolerance, true);
        const int b = int(bands.size());
        bands.emplace_back();
        Band& band = bands.back();
        for (auto& edge : e.edges) {
            Spline* p = edge.release();
            const int before = r->size();
            r->addSpline(p);
            if (r->size() == before)
                delete p;
            else
                origin.push_back(b);
        }
        for (auto& ring : e.rings) {
            ring->setTransform(Transform());
            band.box = merged(band.box, boxOf(*ring));
            band.rings.push_back(std::move(ring));
        }
        if (!band.box.empty)
            scale = std::max({scale, std::fabs(band.box.loX), std::fabs(band.box.hiX), std::fabs(band.box.loY),
                              std::fabs(band.box.hiY)});
        if (joinSides) continue;
        for (const auto& c : e.caps) {
            auto cap = std::make_unique<Spline>();
            cap->insertKnot(new Knot(c.first, c.first, c.first, KnotType::Corner), -1);
            cap->insertKnot(new Knot(c.second, c.second, c.second, KnotType::Corner), -1);
            cap->assignTransform(s->transform());
            cap->updateLength();
            caps.push_back(std::move(cap));
        }
    }
    if (r->isEmpty()) return nullptr;
    r->flags.assign(shape.flags.value());

    // The caps cut the edges where they enter a band across its end; they
    // are no edges of their own when the sides are not joined.
    const int edges = r->size();
    for (auto& cap : caps) adoptOrDelete(*r, cap.release());
    // Pieces lie on their bands' outlines within rounding: what comes
    // nearer to another band's outline than that runs along it.
    const double near = std::max(wq_bezier::rounding(scale, 4096.0), DBL_MIN);
    nodeEdges(*r, near);
    while (r->size() > edges) r->deleteSpline(r->size() - 1);
    splitAtCrossings(*r, origin);

    const std::vector<std::vector<char>> drop = segmentsInsideOtherBands(*r, origin, bands, near);
    std::vector<std::unique_ptr<Spline>> kept;
    for (int k = 0; k < r->size(); ++k) keepRuns(*r->at(k), drop[k], kept);
    r->clear();
    for (auto& p : kept) adoptOrDelete(*r, p.release());
    if (r->isEmpty()) return nullptr;
    r->flags.assign(shape.flags.value());
    joinEnds(*r, std::max(double(tolerance), near), flat);
    return r.release();
}

}  // namespace

namespace wq_curve {

unsigned long long takeBandQuestions() {
    const unsigned long long n = bandQuestions;
    bandQuestions = 0;
    return n;
}

}  // namespace wq_curve

Shape* Shape::buildOutline(double width, bool bothSides, bool joinSides, bool merge, bool flat, float tolerance) {
    if (merge) return mergedOutline(*this, width, bothSides, joinSides, flat, tolerance);
    auto r = std::make_unique<Shape>();
    for (Spline* s : *this) {
        if (!s) continue;
        for (auto& edge : bandEdges(*s, width, bothSides, joinSides, flat, tolerance, false).edges)
            adoptOrDelete(*r, edge.release());
    }
    r->flags.assign(flags.value());
    if (r->isEmpty()) return nullptr;
    return r.release();
}
