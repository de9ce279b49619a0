// Spline record: construction, copying, destruction, the id registry and the
// plain accessors.
#include "spline/Spline.h"

#include "spline/Polyline.h"

#include <algorithm>
#include <limits>

QMap<int, Spline*> Spline::idRegistry;

Spline::Spline(const QString& name, bool closed, double thickness, const QColor& lineColor, bool filled,
               const QColor& fillColor)
    : closed(closed), lineColor(lineColor), fillColor(fillColor), filled(filled), thickness(thickness), name(name) {}

Spline::Spline(const Spline& other) {
    for (const Knot* k : other.knots) appendKnot(*k, -1);
    copyAttributes(other);
    // A copy belongs to nobody until a shape takes it: pointing at the
    // source's owner or junctions would let it be found (and reversed,
    // renamed or routed) through a shape that does not hold it.
    m_shape = nullptr;
    m_firstJunction = nullptr;
    m_lastJunction = nullptr;
    updateLength();
}

Spline::Spline(const Polyline& polyline)
    : closed(false), lineColor(Qt::black), fillColor(Qt::black), filled(false), thickness(1.0),
      name(QStringLiteral("Spline")) {
    for (const Point3d& p : polyline) appendPoint(p, 0);
    updateLength();
}

Spline::~Spline() {
    clear();
    releaseId();
}

void Spline::clear() {
    qDeleteAll(knots);
    knots.clear();
    m_shape = nullptr;
    m_firstJunction = nullptr;
    m_lastJunction = nullptr;
    flags.set(4, true);
    lengthValid = false;
#if WQ_NEWER_BUILD
    m_transform = Transform();
#endif
}

void Spline::reset() {
    clear();
    flags.remove(4);
}

void Spline::copyAttributes(const Spline& other) {
    m_shape = other.m_shape;
    closed = other.closed;
    lineColor = other.lineColor;
    fillColor = other.fillColor;
    filled = other.filled;
    flags.assign(other.flags.value());
    thickness = other.thickness;
    lengthValid = other.lengthValid;
    length = other.length;
    name = other.name;
    m_transform = other.m_transform;
    zView = other.zView;
    m_firstJunction = other.m_firstJunction;
    m_lastJunction = other.m_lastJunction;
    releaseId();
}

void Spline::releaseId() {
    if (m_id >= 0) {
        auto it = idRegistry.find(m_id);
        // The entry may have been given to another spline since: leave it.
        if (it != idRegistry.end() && it.value() == this) it.value() = nullptr;
    }
    m_id = -1;
}

Spline& Spline::setStyle(const QColor& line, double width, const QColor& fill, bool isFilled) {
    lineColor = line;
    thickness = width;
    fillColor = fill;
    filled = isFilled;
    return *this;
}

void Spline::assign(const Spline& other) {
    if (&other == this) return;
    clear();
    // The closed state goes first so that the knots are taken as they are:
    // appendKnots would otherwise recompute knot 0's handles for an open
    // spline and bend the start of a closed one.
    closed = other.closed;
    for (int i = 0; i < other.knots.size(); ++i) {
        if (i == 0)
            appendKnot(*other.knots[i], -1);
        else
            insertKnot(new Knot(*other.knots[i]), -1);
    }
    updateLength();
    copyAttributes(other);
    m_firstJunction = nullptr;
    m_lastJunction = nullptr;
}

Spline& Spline::operator=(const Spline& other) {
    assign(other);
    return *this;
}

Spline Spline::copy() const { return Spline(*this); }

void Spline::flattenInPlace(double angleStep) {
    Polyline line;
    flatten(line, angleStep, true);
    Spline flat(line);
    flat.copyAttributes(*this);
    assign(flat);
    updateLength();
}

// ---- id registry -------------------------------------------------------------

namespace {

// Where the search for an unused key starts once the largest int is taken.
// Keys stay in the registry when their splines go, so every key below it
// stays taken; a registry emptied meanwhile only makes the search skip gaps.
int g_unusedFrom = 0;

}  // namespace

int Spline::id() {
    if (m_id < 0) {
        // One above the largest key: never an id that a live spline holds,
        // also after ids were read from files. A file may hold the largest
        // int itself; then the lowest key not in the registry instead.
        int fresh = 0;
        if (!idRegistry.isEmpty()) {
            const int last = idRegistry.lastKey();
            if (last < std::numeric_limits<int>::max()) {
                fresh = std::max(last + 1, 0);
            } else {
                fresh = std::max(g_unusedFrom, 0);
                for (auto it = idRegistry.lowerBound(fresh); it != idRegistry.end() && it.key() == fresh; ++it)
                    ++fresh;
                g_unusedFrom = fresh + 1;
            }
        }
        m_id = fresh;
        idRegistry.insert(m_id, this);
    }
    return m_id;
}

Spline* Spline::byId(int id) { return idRegistry.value(id, nullptr); }

void Spline::registerId(int newId) {
    if (m_id != newId) releaseId();
    m_id = newId;
    if (newId < 0) return;
    auto it = idRegistry.find(newId);
    if (it == idRegistry.end())
        idRegistry.insert(newId, this);
    else if (it.value() == nullptr)
        it.value() = this;
    // else: a live spline holds the id; it keeps its entry.
}

// ---- accessors -----------------------------------------------------------------

Knot* Spline::knot(int i) const {
    const int n = knots.size();
    if (n == 0) return nullptr;
    int k = i % n;
    if (k < 0) k += n;
    if (k != i && !closed) return nullptr;
    return knots[k];
}

Point3d& Spline::knotPoint(int i) { return knots[i]->point; }
const Point3d& Spline::knotPoint(int i) const { return knots[i]->point; }
const Point3d& Spline::firstPoint() const { return knots.first()->point; }
const Point3d& Spline::lastPoint() const { return knots.last()->point; }

int Spline::indexOf(const Knot* k) const { return knots.indexOf(const_cast<Knot*>(k)); }

int Spline::segmentCount() const {
    const int n = knots.size();
    if (n == 0) return 0;
    return closed ? n : n - 1;
}
