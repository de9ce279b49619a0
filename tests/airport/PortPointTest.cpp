// Port points and track points: XML elements and markers.
#include <gtest/gtest.h>

#include <QPainter>

#include "airport/PortPoint.h"
#include "airport/Track.h"
#include "airport/TrackPoint.h"
#include "tests/airport/ItemsTestUtil.h"

namespace {

// Builds a fresh root, lets the point write itself under it and returns the first child element.
// When write appends nothing, the result is a null element, and the hidden-flag checks rely on
// that.
QDomElement writtenPoint(QDomDocument& doc, const PortPoint& p) {
    QDomElement root = doc.createElement(QStringLiteral("PortPoints"));
    doc.appendChild(root);
    p.write(doc, root);
    return root.firstChildElement();
}

// Lit pixels along the image's middle row: the marker's diameter.
int litRun(const QImage& img) {
    // Samples a one-pixel strip through row height/2. For a 101-pixel image that is row 50, the
    // row that the 50.5 translation puts through the marker's centre.
    return items::litPixels(img, QRect(0, img.height() / 2, img.width(), 1));
}

// Reads pixel (w/2, h/2), for example (20, 20) in a 41 by 41 image, which the 20.5 translation
// puts at the middle of the marker.
QColor centreColour(const QImage& img) { return img.pixelColor(img.width() / 2, img.height() / 2); }

}  // namespace

TEST(PortPointXml, RoundTrip) {
    Transform t;
    t.rotateZ(0.3);
    t.setTranslation(Point3d(12.5, -7, 1));
    // The flags word 0xFFFFFFFB has its top bit set, so it is negative as an int. The round trip
    // must still keep all 32 bits, written as unsigned decimal.
    PortPoint p(t, QStringLiteral("Gate\x01 B"), -6.5, QColor(10, 20, 30, 99), static_cast<int>(0xFFFFFFFBu));
    QDomDocument doc;
    const QDomElement e = writtenPoint(doc, p);
    ASSERT_EQ(e.tagName(), "PortPoint");
    EXPECT_EQ(e.attribute("color"), "#0a141e");  // no alpha
    EXPECT_EQ(e.attribute("flags"), "4294967291");
    EXPECT_EQ(e.firstChildElement().tagName(), "Transform");
    // Text that XML cannot hold is replaced, so the element stays well-formed.
    EXPECT_FALSE(doc.toString().contains(QChar(1)));

    // Reads the point back through the element constructor. The colour was written without alpha,
    // so the 99 comes back as an opaque 255.
    const PortPoint q(e);
    EXPECT_EQ(q.Name, QString::fromUtf8("Gate\xef\xbf\xbd B"));
    EXPECT_DOUBLE_EQ(q.Size, -6.5);
    EXPECT_EQ(q.color, QColor(10, 20, 30));
    EXPECT_EQ(q.color.alpha(), 255);
    EXPECT_EQ(q.flags.word(), 0xFFFFFFFBu);
    // Comparing Row0 checks that the rotation survived. position() must equal the translation set
    // on the original transform.
    EXPECT_EQ(q.transform().Row0, t.Row0);
    EXPECT_EQ(q.position(), Point3d(12.5, -7, 1));
}

TEST(PortPointXml, FlagsAddUpAndMissingPartsKeepDefaults) {
    QDomDocument doc;
    // Only flags is given. A missing Transform child leaves the identity, a missing color leaves
    // an invalid QColor, and name and size stay empty and 0.
    PortPoint all(items::parseElement(doc, "<PortPoint flags='4294967295'/>"));
    EXPECT_EQ(all.flags.word(), 0xFFFFFFFFu);
    EXPECT_EQ(all.transform().Row0, Point3d(1, 0, 0));
    EXPECT_EQ(all.transform().Row3, Point3d(0, 0, 0));
    EXPECT_FALSE(all.color.isValid());
    EXPECT_TRUE(all.Name.isEmpty());
    EXPECT_EQ(all.Size, 0.0);

    PortPoint p(Transform(), "P", 1, Qt::red, 8);
    QDomDocument d2;
    // read on an existing point merges flags: a zero attribute leaves the 8 in place and flags2
    // adds nothing. A colour that cannot be parsed still replaces red with an invalid colour.
    p.read(items::parseElement(d2, "<PortPoint flags='0' color='nonsense' flags2='1'/>"));
    EXPECT_EQ(p.flags.value(), 8);
    EXPECT_FALSE(p.color.isValid());

    // A point with flag 4 writes no element at all. assign replaces the whole word, so 32 alone
    // clears the 4 and the point is written again.
    p.flags.set(4);
    QDomDocument d3;
    EXPECT_TRUE(writtenPoint(d3, p).isNull());
    p.flags.assign(32);
    QDomDocument d4;
    EXPECT_FALSE(writtenPoint(d4, p).isNull());
}

// A negative size is a radius in device pixels: -5 gives a 10-pixel disc whatever the scale. A
// positive size is in painter units: 5 under scale 4 gives radius 20, so diameter 40.
TEST(PortPointDraw, RadiusInUnitsOrDevicePixels) {
    struct Case {
        double size;
        int diameter;  // device pixels under a painter scaled by 4
    };
    for (const Case c : {Case{-5, 10}, Case{5, 40}}) {
        QImage img = items::blank(101, 101);
        QPainter painter(&img);
        painter.translate(50.5, 50.5);
        painter.scale(4, 4);
        Transform at;
        at.setTranslation(Point3d(0, 0, 0));
        PortPoint(at, "", c.size, Qt::white, 0).draw(&painter);
        painter.end();
        // The 2-pixel tolerance allows for partly covered edge pixels.
        EXPECT_NEAR(litRun(img), c.diameter, 2) << c.size;
    }
}

// Flag 8 blends the colour half-way to red, so blue (0,0,255) becomes (127,0,128). Flag 64 alone
// paints dark grey, and when 8 is also set, 8 decides the fill. Flags 4 and 32 draw nothing.
TEST(PortPointDraw, FillByFlags) {
    struct Case {
        int flags;
        QColor colour;
        QColor fill;
    };
    const Case cases[] = {
        {0, QColor(0, 0, 255), QColor(0, 0, 255)},
        {8, QColor(0, 0, 255), QColor(127, 0, 128)},  // half-way to red
        {8 | 64, QColor(0, 0, 255), QColor(127, 0, 128)},
        {64, QColor(0, 0, 255), QColor(Qt::darkGray)},
    };
    for (const Case& c : cases) {
        QImage img = items::blank(41, 41);
        QPainter painter(&img);
        painter.translate(20.5, 20.5);
        PortPoint(Transform(), "", 15, c.colour, c.flags).draw(&painter);
        painter.end();
        const QColor got = centreColour(img);
        // Red and blue get a tolerance of 1 for the rounding of the half blend. Green must match
        // exactly.
        EXPECT_NEAR(got.red(), c.fill.red(), 1) << c.flags;
        EXPECT_EQ(got.green(), c.fill.green()) << c.flags;
        EXPECT_NEAR(got.blue(), c.fill.blue(), 1) << c.flags;
    }
    for (int hidden : {4, 32}) {
        QImage img = items::blank(41, 41);
        QPainter painter(&img);
        painter.translate(20.5, 20.5);
        PortPoint(Transform(), "", 15, Qt::white, hidden).draw(&painter);
        painter.end();
        EXPECT_EQ(items::litPixels(img, img.rect()), 0);
    }
}

// A translation of (80, 20) moves the marker to that pixel. draw must leave the painter's
// transform as it found it, so the left 60 columns stay dark.
TEST(PortPointDraw, PointFrameAndPainterRestored) {
    QImage img = items::blank(100, 100);
    QPainter painter(&img);
    const QTransform before = painter.transform();
    Transform at;
    at.setTranslation(Point3d(80, 20, 0));
    PortPoint(at, "", 5, Qt::white, 0).draw(&painter);
    EXPECT_EQ(painter.transform(), before);
    painter.end();
    EXPECT_GT(items::litPixels(img, QRect(78, 18, 5, 5)), 0);
    EXPECT_EQ(items::litPixels(img, QRect(0, 0, 60, 100)), 0);
}

// A track point writes no child element, unlike a port point's Transform. Without an owner,
// placeOnTrack returns false and leaves its argument untouched, and both transforms stay the
// identity.
TEST(TrackPointXml, ReadAloneHasNoOwner) {
    TrackPoint p(nullptr, 0.25, -7, QColor(Qt::blue), 0x500000);
    p.Name = "Reverse";
    QDomDocument doc;
    QDomElement root = doc.createElement("TrackPoints");
    doc.appendChild(root);
    p.write(doc, root);
    const QDomElement e = root.firstChildElement();
    ASSERT_EQ(e.tagName(), "TrackPoint");
    EXPECT_TRUE(e.firstChild().isNull());

    TrackPoint q(e);
    EXPECT_EQ(q.Name, "Reverse");
    EXPECT_DOUBLE_EQ(q.Param, 0.25);
    EXPECT_DOUBLE_EQ(q.Size, -7);
    EXPECT_EQ(q.color, QColor(Qt::blue));
    EXPECT_EQ(q.flags.value(), 0x500000);
    EXPECT_EQ(q.owner, nullptr);
    Transform t(Point3d(2, 0, 0), Point3d(0, 2, 0), Point3d(0, 0, 2), Point3d(9, 9, 9));
    EXPECT_FALSE(q.placeOnTrack(t));
    EXPECT_EQ(t.Row3, Point3d(9, 9, 9));
    EXPECT_EQ(q.transform().Row0, Point3d(1, 0, 0));
    EXPECT_EQ(q.trackTransform().Row0, Point3d(1, 0, 0));

    // The element defaults: an empty element gives the reader's values.
    QDomDocument d2;
    TrackPoint bare(items::parseElement(d2, "<TrackPoint/>"));
    EXPECT_EQ(bare.Param, 0.0);
    EXPECT_EQ(bare.Size, 0.0);
    EXPECT_TRUE(bare.Name.isEmpty());

    // Copies keep owner and flags; points copied from port points carry theirs.
    Spline line;
    // A two-knot straight spline is enough to give the track point a real owner.
    line.appendPoint(0.0, 0.0, 0.0);
    line.appendPoint(10.0, 0.0, 0.0);
    Track track(line);
    PortPoint pp(Transform(), "P", 3, Qt::red, 0x8000);
    const TrackPoint fromPort(pp, 0.5, &track);
    EXPECT_EQ(fromPort.flags.value(), 0x8000);
    EXPECT_EQ(TrackPoint(fromPort).owner, fromPort.owner);
}

// draw ignores the point's own translation and paints at the painter's origin. A size of -4 is a
// device-pixel radius, so row 20 shows about 8 lit pixels even under scale 2.
TEST(TrackPointDraw, AtThePaintersOrigin) {
    QImage img = items::blank(60, 60);
    QPainter painter(&img);
    painter.translate(40.5, 20.5);
    painter.scale(2, 2);
    TrackPoint p(nullptr, 0, -4, QColor(Qt::white), 0);
    p.transform().setTranslation(Point3d(-100, -100, 0));  // not used: the caller places the painter
    p.draw(&painter);
    painter.end();
    EXPECT_NEAR(items::litPixels(img, QRect(0, 20, 60, 1)), 8, 2);
    EXPECT_GT(items::litPixels(img, QRect(38, 18, 5, 5)), 0);
}
