// Labels: their XML element and their drawing.
#include "airport/Label.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "spline/SplineXml.h"
#include "spline/XmlChildren.h"

using namespace wq::xml;

namespace {

// Font sizes beyond this are no text anyone reads, and a size read from a
// file must not overflow the int the font takes.
constexpr double kMaxPointSize = 10000.0;

}  // namespace

// Reads over the members' default values: an element without a "Transform" child keeps the
// identity frame.
Label::Label(const QDomNode& node) { read(node); }

Label::Label(const QString& string, double size, const QColor& c, const Transform& transform)
    : String(string), Size(size), color(c), m_transform(transform) {}

Label::Label(const Label& other)
    : String(other.String), Size(other.Size), color(other.color), m_transform(other.m_transform),
      zView(other.zView) {}

Label::~Label() = default;

void Label::write(QDomDocument& doc, QDomNode& parent) const {
    if (flags.test(4)) return;
    QDomElement e = doc.createElement(QStringLiteral("Label"));
    e.setAttribute(QStringLiteral("String"), xmlText(String));
    e.setAttribute(QStringLiteral("Size"), Size);
    e.setAttribute(QStringLiteral("color"), color.name());
    writeFlags(e, QStringLiteral("flags"), flags.word());
    e.setAttribute(QStringLiteral("z_view"), zView);
    parent.appendChild(e);
    m_transform.writeXml(doc, e);
}

void Label::read(const QDomNode& node) {
    const QDomElement e = node.toElement();
    String = e.attribute(QStringLiteral("String"));
    Size = readDouble(e, QStringLiteral("Size"));
    color.setNamedColor(e.attribute(QStringLiteral("color")));
    // Bit 8 is dropped right after the read bits are set, so a label saved while highlighted never
    // opens highlighted.
    flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));
    flags.remove(8);
    zView = readDouble(e, QStringLiteral("z_view"));
    // Only "Transform" children are read and other child elements are passed over; with several,
    // each is read in turn into the same frame.
    forEachChildElement(node, [this](const QDomElement& c) {
        if (c.tagName() == QLatin1String("Transform")) m_transform.readXml(c);
    });
}

int Label::pointSize(double scale) const {
    // Size / scale is how large Size device pixels are in the painter's units. For example, Size
    // 12 at scale 2 gives min(12, 6) = 6, and at scale 0.5 it gives min(12, 24) = 12.
    double f = std::min(Size, Size / scale);
    // The negated test also catches NaN (0 / 0 when Size and scale are both 0) and negative sizes
    // from a mirrored painter, so each of these reads as 3.
    if (!(f >= 3.0)) f = 3.0;
    // The cap comes before the cast, so a huge Size under a tiny scale stays in range for the int.
    return static_cast<int>(std::min(f, kMaxPointSize));
}

void Label::draw(QPainter* painter) const {
    if (flags.test(4 | 32)) return;
    const QTransform t = painter->transform();
    // The label's frame is applied before the painter's own transform, so its Row3 places the text
    // in the painter's coordinates.
    painter->setTransform(m_transform.toQTransform() * t);
    QFont font(QStringLiteral("Helvetica [Cronyx]"));
    // The size is taken from the painter's transform as it was before the label's frame was added.
    font.setPointSize(pointSize(Transform(t).axisScales().x));
    QPainterPath path;
    // Glyphs are laid out in Qt's y-down text space, with the baseline 2 units off the origin. The
    // y flip that follows turns them upright in a y-up view.
    path.addText(0.0, -2.0, font, String);
    const Transform mirror(Point3d(1, 0, 0), Point3d(0, -1, 0), Point3d(0, 0, 1), Point3d());
    painter->setPen(Qt::NoPen);
    painter->setBrush(QBrush(color, Qt::SolidPattern));
    painter->fillPath(mirror.toQTransform().map(path), painter->brush());
    // Puts back the painter's transform; the pen and brush set above stay set.
    painter->setTransform(t);
}
