// Parking stands: XML element, frame, marking shapes, drawing, and the
// aircraft-type table.
#include "airport/Parking.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "spline/PlainTree.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/StreamDoc.h"
#include "spline/Text8.h"

using namespace wq::xml;

namespace {

// Sizes read from files may exceed what a float holds, and such a
// conversion is undefined: they are clamped to the float range first.
float toFloat(double v) {
    // Clamps before the cast, so any finite or infinite double becomes a float within range. A NaN
    // comes out as FLT_MAX, because every comparison with it is false and std::min then returns
    // its first argument.
    return static_cast<float>(std::max(-double(FLT_MAX), std::min(double(FLT_MAX), v)));
}

// A spline as the stand builders start it.
std::unique_ptr<Spline> newSpline(const QString& name) {
    // Every spline the builders below create starts from these settings and then takes the given
    // name.
    auto s = std::make_unique<Spline>(QStringLiteral("Spline"), false, -1.0, QColor(Qt::black), false,
                                      QColor(Qt::gray));
    s->name = name;
    return s;
}

// A stop mark is a white two-point line of thickness 0.3, running from a to b.
std::unique_ptr<Spline> stopMark(const QString& name, const Point3d& a, const Point3d& b) {
    auto s = newSpline(name);
    s->appendPoint(a);
    s->appendPoint(b);
    s->lineColor = QColor(Qt::white);
    s->thickness = 0.3;
    return s;
}

// The element, with a DOM or a streaming document, a DOM node or a node of
// the plain tree.
template <class Doc, class Parent>
void writeParking(const Parking& p, Doc& doc, Parent& parent) {
    // A stand with flags.test(4) set writes no element at all.
    if (p.flags.test(4)) return;
    auto e = doc.createElement(QStringLiteral("Parking"));
    // Name and Type go out through xmlText here and come back through through8Bit in readParking.
    e.setAttribute(QStringLiteral("Name"), xmlText(p.Name));
    e.setAttribute(QStringLiteral("Width"), p.Width);
    e.setAttribute(QStringLiteral("Length"), p.Length);
    e.setAttribute(QStringLiteral("Category"), p.Category);
    e.setAttribute(QStringLiteral("Type"), xmlText(p.Type));
    e.setAttribute(QStringLiteral("fstop"), p.fstop ? 1 : 0);
    e.setAttribute(QStringLiteral("bstop"), p.bstop ? 1 : 0);
    writeFlags(e, QStringLiteral("flags"), p.flags.word());
    e.appendChild(createPointElement(doc, p.Position, QStringLiteral("Position")));
    e.appendChild(createPointElement(doc, p.Heading, QStringLiteral("Heading")));
    // The Region child is written only when a region exists. readParking treats a missing Region
    // child as no region.
    if (p.Region) p.Region->writeXml(doc, e, QStringLiteral("Region"));
    parent.appendChild(e);
}

template <class Node>
void readParking(Parking& p, const Node& node) {
    const auto e = node.toElement();
    p.Name = wq::through8Bit(e.attribute(QStringLiteral("Name")));
    p.Type = wq::through8Bit(e.attribute(QStringLiteral("Type")));
    p.Width = readDouble(e, QStringLiteral("Width"));
    p.Length = readDouble(e, QStringLiteral("Length"));
    p.Category = readInt(e, QStringLiteral("Category"));
    p.fstop = readBool(e, QStringLiteral("fstop"));
    p.bstop = readBool(e, QStringLiteral("bstop"));
    p.flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));
    p.Position = readPointElement(e.firstChildElement(QStringLiteral("Position")));
    p.Heading = readPointElement(e.firstChildElement(QStringLiteral("Heading")));
    // The old region is freed before reading, so re-reading a stand leaks nothing. Without a
    // Region child it ends up null.
    delete p.Region;
    p.Region = nullptr;
    const auto region = e.firstChildElement(QStringLiteral("Region"));
    if (!region.isNull()) p.Region = new Shape(region);
}

}  // namespace

// Empty type and zero sizes. The heading is set along +x by the three-argument constructor.
Parking::Parking() : Parking(QString(), 0.0, 0.0) {}

Parking::Parking(const QDomNode& node) { read(node); }

Parking::Parking(const wq::xml::PlainNode& node) { read(node); }

Parking::Parking(const QString& type, double length, double width)
    : Type(type), Width(width), Length(length), Heading(1.0, 0.0, 0.0) {}

// The spline's transform becomes the stand's frame. The copy is then reset to the identity, so its
// bounds are measured in stand coordinates: x extent gives Length and y extent gives Width. For
// example, x −20..20 and y −15..15 give Length 40 and Width 30. Region keeps its own copy of the
// untransformed spline.
Parking::Parking(const Spline& spline) {
    Spline copy(spline);
    setFrame(copy.transform());
    copy.assignTransform(Transform());
    Point3d min, max;
    copy.bounds(min, max, false, true);
    Length = max.x - min.x;
    Width = max.y - min.y;
    Type = QStringLiteral("no_type");
    Category = 0;
    Name = spline.name;
    Region = new Shape();
    Region->name = QStringLiteral("red_line");
    Region->addSplineCopy(&copy);
    Region->setFlags(64, true);
}

// Region is deep-copied, because each Parking owns and deletes its own Shape.
Parking::Parking(const Parking& other)
    : flags(other.flags), Position(other.Position), Name(other.Name), Type(other.Type), Width(other.Width),
      Length(other.Length), Category(other.Category), Heading(other.Heading),
      Region(other.Region ? new Shape(*other.Region) : nullptr), fstop(other.fstop), bstop(other.bstop) {}

Parking& Parking::operator=(const Parking& other) {
    if (this == &other) return *this;
    // The new region is built before the old one is deleted, so a throwing copy leaves this object
    // unchanged.
    Shape* region = other.Region ? new Shape(*other.Region) : nullptr;
    delete Region;
    Region = region;
    flags = other.flags;
    Position = other.Position;
    Name = other.Name;
    Type = other.Type;
    Width = other.Width;
    Length = other.Length;
    Category = other.Category;
    Heading = other.Heading;
    fstop = other.fstop;
    bstop = other.bstop;
    return *this;
}

// Region is owned, and its default is null, so the delete is a no-op when there is none.
Parking::~Parking() { delete Region; }

// ---- XML ---------------------------------------------------------------------

void Parking::write(QDomDocument& doc, QDomNode& parent) const { writeParking(*this, doc, parent); }

void Parking::write(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) const { writeParking(*this, doc, parent); }

void Parking::read(const QDomNode& node) { readParking(*this, node); }

void Parking::read(const wq::xml::PlainNode& node) { readParking(*this, node); }

// ---- frame -------------------------------------------------------------------

Transform Parking::frame() const {
    const Point3d up(0.0, 0.0, 1.0);
    // A near-zero heading would give a degenerate frame, so +x is used instead. Heading itself is
    // not normalised. The y axis is up × x, normalised: Heading (0,2,0) gives y = (−1,0,0).
    const Point3d x = Heading.length(true) < 1e-10 ? Point3d(1.0, 0.0, 0.0) : Heading;
    return Transform(x, up.cross(x).normalized(), up, Position);
}

void Parking::setFrame(const Transform& t) {
    // Only the translation row and the first row are kept. frame() rebuilds the other axes from
    // Heading and a fixed up vector, so any tilt in t is dropped.
    Position = t.Row3;
    Heading = t.Row0;
}

// ---- shapes ------------------------------------------------------------------

Shape* Parking::buildShapes() const {
    // Single precision throughout, as the marks have always been made.
    const float b = toFloat(Width / 2.0);
    // b is half the width and c half the length. d is how far each rounded end's centre sits from
    // the origin along x. e is half an octagon side for an apothem of b: b·tan 22.5°.
    const float c = toFloat(Length / 2.0);
    const float d = c - b;
    const float e = toFloat(b * std::tan(M_PI / 8.0));

    Shape work;
    auto outline = newSpline(QStringLiteral("Region"));
    const Point3d p0(e, b, 0.0f);
    Transform turn;
    // Eight vertices of a regular octagon with apothem b, at 45° steps from p0 = (e, b). The first
    // four are shifted by +d and the last four by −d, which stretches it into an elongated
    // octagon. Its x extent is ±(d + b) = ±c and its y extent is ±b. Width 30 and Length 40 give b
    // = 15, c = 20, d = 5, e ≈ 6.21.
    for (int i = 0; i < 8; ++i) {
        Point3d v = p0 * turn;
        v.x += i < 4 ? d : -d;
        outline->appendPoint(v);
        turn.rotateZ(-M_PI / 4.0, false);
    }
    outline->setClosed(true);
    outline->filled = true;
    outline->lineColor = QColor(Qt::darkRed);
    outline->fillColor = QColor(0, 170, 0, 40);
    outline->thickness = -1.0;
    work.addSpline(outline.release());

    // Categories 4 and above get shorter lines and shorter crossbars.
    const bool small = Category >= 4;
    const double along = small ? 8.0 : 12.0;
    const double inner = small ? 1.0 : 2.0;
    const double outer = small ? 3.0 : 5.0;
    if (fstop) {
        // The front mark starts 2 units inside the front end and runs back along the axis. Two
        // crossbars cross the axis there, between inner and outer on each side. Length 40 at
        // category 0 puts f at x = 18, with the line ending at x = 6.
        const Point3d f(c - 2.0f, 0.0f, 0.0f);
        work.addSpline(stopMark(QStringLiteral("Stop_front"), f, f - Point3d(along, 0, 0)).release());
        work.addSpline(stopMark(QStringLiteral("Stop_front_right"), f + Point3d(0, inner, 0),
                                f + Point3d(0, outer, 0)).release());
        work.addSpline(stopMark(QStringLiteral("Stop_front_left"), f - Point3d(0, inner, 0),
                                f - Point3d(0, outer, 0)).release());
    }
    if (bstop) {
        // The end marks mirror the front ones, 2 units inside the rear end, with the line pointing
        // forward.
        const Point3d g(2.0f - c, 0.0f, 0.0f);
        work.addSpline(stopMark(QStringLiteral("Stop_end"), g, g + Point3d(along, 0, 0)).release());
        work.addSpline(stopMark(QStringLiteral("Stop_end_right"), g + Point3d(0, inner, 0),
                                g + Point3d(0, outer, 0)).release());
        work.addSpline(stopMark(QStringLiteral("Stop_end_left"), g - Point3d(0, inner, 0),
                                g - Point3d(0, outer, 0)).release());
    }
    work.length();
    work.setFlags(64, true);
    // The caller owns the returned Shape, a copy of the local work shape.
    return new Shape(work);
}

// Shaft from 0 to x, and a closed triangular head from x to 4x/3 with half-width x/9. x = 9 gives
// a head base at y = ±1 and the tip at x = 12. The caller owns the result.
Shape* Parking::arrowShape(double x) {
    auto* shape = new Shape();
    auto shaft = newSpline(QStringLiteral("Spline"));
    shaft->lineColor = QColor(Qt::green);
    shaft->appendPoint(Point3d(0.0, 0.0, 0.0));
    shaft->appendPoint(Point3d(x, 0.0, 0.0));
    auto head = newSpline(QStringLiteral("Spline"));
    head->lineColor = QColor(Qt::green);
    head->appendPoint(Point3d(x, -x / 9.0, 0.0));
    head->appendPoint(Point3d(x + x / 3.0, 0.0, 0.0));
    head->appendPoint(Point3d(x, x / 9.0, 0.0));
    head->setClosed(true);
    // addSpline refuses a spline it cannot hold; such a spline stays ours.
    shape->addSpline(shaft.get());
    // Release only after contains() confirms the shape took the spline. Otherwise the unique_ptr
    // frees it.
    if (shape->contains(shaft.get())) shaft.release();
    shape->addSpline(head.get());
    if (shape->contains(head.get())) head.release();
    return shape;
}

// ---- drawing -----------------------------------------------------------------

void Parking::draw(QPainter* painter, bool keepPainterTransform) const {
    // save/restore brackets every change to the painter below, so the caller's pen, brush and
    // transform return unchanged.
    if (flags.test(4 | 32)) return;
    painter->save();
    // The stand frame is combined with the painter's current transform, not put in its place.
    if (!keepPainterTransform) painter->setTransform(frame().toQTransform(), true);
    if (Region) Region->draw(painter, true);
    if (flags.test(0x8000) && !Name.trimmed().isEmpty()) {
        QPainterPath text;
        text.addText(0.0, 0.0, QFont(QStringLiteral("Helvetica [Cronyx]"), 12), Name);
        const QRectF r = text.boundingRect();
        const QPointF centre = r.center();
        // s is the device length of one x unit under the current painter transform.
        const double s = painter->transform().map(QLineF(0.0, 0.0, 1.0, 0.0)).length();
        // The label is drawn only if its width fits within the stand length and half the width is
        // at least 1.5 text heights, both measured in device units.
        if (r.width() <= Length * s && (Width / 2.0) * s >= 1.5 * r.height()) {
            // Scales the glyph path by 1/s and flips y, which undoes the painter's scale and its y
            // direction. x is centred on the stand origin.
            const QTransform m(1.0 / s, 0.0, 0.0, -1.0 / s, -centre.x() / s, -centre.y() / s);
            painter->setPen(QColor(Qt::white));
            painter->setBrush(QBrush(Qt::white, Qt::SolidPattern));
            painter->drawPath(m.map(text));
        }
    }
    painter->restore();
}

// ---- aircraft types ------------------------------------------------------------

void Parking::fillAircraftTypes(AircraftTypes& types) {
    struct Entry {
        const char* type;
        double length;
        double width;
    };
    // Each entry is type, length, width, in the order the three-argument constructor takes them.
    static const Entry table[] = {
        {"AN12", 33.1, 38.0},   {"AN2", 12.7, 18.17},    {"AN24", 23.53, 29.2},  {"AN28", 12.98, 22.06},
        {"AN30", 24.5, 29.2},   {"IL14M", 22.31, 31.7},  {"IL18", 35.9, 37.4},   {"IL62", 53.12, 43.3},
        {"IL76", 46.594, 50.5}, {"IL86", 60.21, 48.06},  {"L410M", 13.6, 17.55}, {"TU134", 37.1, 29.0},
        {"TU154", 47.925, 37.55}, {"YAK40", 20.36, 25.0}, {"YAK42", 36.38, 34.88},
    };
    for (const Entry& t : table) {
        const QString type = QString::fromLatin1(t.type);
        // Each entry is keyed by its type string, and its size goes into a Parking built with that
        // type.
        types.insert(type, Parking(type, t.length, t.width));
    }
}

Parking Parking::bestAircraftType(const AircraftTypes& types, double length, double width) {
    const Parking* best = nullptr;
    // Negative deltas mean no entry is held yet. That is why the first entry is always taken.
    double bw = -1.0, bl = -1.0;
    // A best entry smaller than the request gives way to the next one,
    // whatever its size; one that covers it only to a closer cover.
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        const double dW = it->Width - width;
        const double dL = it->Length - length;
        // A best entry that is too small in either dimension gives way to the next one. This makes
        // the result depend on iteration order, and the last too-small entry may be the one
        // returned. Width 25, Length 30 with entries (20,20), (40,40), (30,35) in that order ends
        // on (30,35).
        if (bw < 0.0 || bl < 0.0 || (dW >= 0.0 && dW <= bw && dL >= 0.0 && dL <= bl)) {
            best = &it.value();
            bw = dW;
            bl = dL;
        }
    }
    // An empty table yields a zero-size stand typed no_type.
    if (!best) return Parking(QStringLiteral("no_type"), 0.0, 0.0);
    return *best;
}
