// Parking stands: aircraft-type fit, XML element, frame, marks, stands made
// from splines, and drawing.
#include <gtest/gtest.h>

#include <QPainter>

#include <memory>

#include "airport/Parking.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/airport/ItemsTestUtil.h"

namespace {

struct FitCase {
    double length, width;
    const char* type;
};

// Parses the text into a scratch document and builds the stand while that document is still in
// scope, so the element never outlives its owner.
Parking standFromXml(const QString& text) {
    QDomDocument doc;
    return Parking(items::parseElement(doc, text));
}

// Parking::write appends under a parent, so a "Parkings" root is made first; the first child comes
// back null when write added nothing.
QDomElement written(QDomDocument& doc, const Parking& p) {
    QDomElement root = doc.createElement(QStringLiteral("Parkings"));
    doc.appendChild(root);
    p.write(doc, root);
    return root.firstChildElement();
}

}  // namespace

TEST(ParkingTypes, BestFitWalksTheTableInKeyOrder) {
    AircraftTypes types;
    Parking::fillAircraftTypes(types);
    // The filled table holds 15 entries, and the map keeps them in key order from AN12 to YAK42,
    // which is the order bestAircraftType walks.
    ASSERT_EQ(types.size(), 15);
    EXPECT_EQ(types.firstKey(), "AN12");
    EXPECT_EQ(types.lastKey(), "YAK42");
    const FitCase cases[] = {
        {40, 30, "TU154"},  // covers with the least surplus in both sizes
        {20, 20, "YAK40"},
        {0, 0, "AN2"},
        {70, 60, "YAK42"},  // nothing covers it: every entry replaces a best that is too small
    };
    for (const FitCase& c : cases) {
        // The returned stand takes its Length and Width from the chosen table entry, not from the
        // requested size.
        const Parking p = Parking::bestAircraftType(types, c.length, c.width);
        EXPECT_EQ(p.Type, c.type) << c.length << " x " << c.width;
        EXPECT_EQ(p.Length, types[c.type].Length);
        EXPECT_EQ(p.Width, types[c.type].Width);
    }
    // Table entries carry only type and size: heading along x and an empty name.
    const Parking tu = types["TU154"];
    EXPECT_DOUBLE_EQ(tu.Length, 47.925);
    EXPECT_DOUBLE_EQ(tu.Width, 37.55);
    EXPECT_EQ(tu.Heading, Point3d(1, 0, 0));
    EXPECT_TRUE(tu.Name.isEmpty());
}

TEST(ParkingTypes, FillKeepsOtherEntriesAndEmptyTableGivesNoType) {
    AircraftTypes types;
    types.insert("AN2", Parking("AN2", 1, 1));
    types.insert("ZZ", Parking("ZZ", 5, 6));
    // Filling overwrites keys already present (AN2 goes from 1 to 12.7) and leaves unknown keys
    // alone, so ZZ survives and the count becomes 15 + 1 = 16.
    Parking::fillAircraftTypes(types);
    EXPECT_EQ(types.size(), 16);
    EXPECT_DOUBLE_EQ(types["AN2"].Length, 12.7);
    EXPECT_DOUBLE_EQ(types["ZZ"].Width, 6);

    // With nothing to choose from, the result is the "no_type" stand with zero sizes.
    const Parking none = Parking::bestAircraftType(AircraftTypes(), 30, 20);
    EXPECT_EQ(none.Type, "no_type");
    EXPECT_EQ(none.Length, 0.0);
    EXPECT_EQ(none.Width, 0.0);
}

TEST(ParkingXml, RoundTripKeepsEveryField) {
    Parking p("IL76", 46.594, 50.5);
    // The name carries non-ASCII bytes so the round trip also covers text encoding.
    p.Name = QString::fromUtf8("Stand 7 \xd0\xaf");
    p.Category = 3;
    p.fstop = true;
    p.Position = Point3d(120.5, -33.25, 4);
    p.Heading = Point3d(0.6, 0.8, 0);
    // The top bit is set, so the attribute must come out as the unsigned decimal 2147516416 rather
    // than a negative int.
    p.flags.assign(static_cast<int>(0x80008000u));
    // Category 3 with only fstop set gives the outline plus three front marks, which is why the
    // region read back has 4 splines and an 8-knot first one.
    p.Region = p.buildShapes();

    QDomDocument doc;
    const QDomElement e = written(doc, p);
    ASSERT_EQ(e.tagName(), "Parking");
    const QStringList order = {"Name", "Width", "Length", "Category", "Type", "fstop", "bstop", "flags"};
    for (const QString& a : order) EXPECT_TRUE(e.hasAttribute(a)) << a.toStdString();
    EXPECT_EQ(e.attribute("flags"), "2147516416");
    EXPECT_EQ(e.attribute("fstop"), "1");
    EXPECT_EQ(e.attribute("bstop"), "0");
    // Position is the first child element and Heading the next; Region is looked up by name, so
    // its place among the children is not checked.
    EXPECT_EQ(e.firstChildElement().tagName(), "Position");
    EXPECT_EQ(e.firstChildElement().nextSiblingElement().tagName(), "Heading");
    EXPECT_FALSE(e.firstChildElement("Region").isNull());

    const Parking q(e);
    EXPECT_EQ(q.Name, p.Name);
    EXPECT_EQ(q.Type, "IL76");
    EXPECT_DOUBLE_EQ(q.Length, 46.594);
    EXPECT_DOUBLE_EQ(q.Width, 50.5);
    EXPECT_EQ(q.Category, 3);
    EXPECT_TRUE(q.fstop);
    EXPECT_FALSE(q.bstop);
    EXPECT_EQ(q.flags, p.flags);
    EXPECT_EQ(q.Position, p.Position);
    EXPECT_EQ(q.Heading, p.Heading);
    ASSERT_NE(q.Region, nullptr);
    EXPECT_EQ(q.Region->size(), 4);
    EXPECT_EQ(q.Region->at(0)->count(), 8);
}

TEST(ParkingXml, SkippedStandsRegionsAndMissingParts) {
    Parking hidden("AN2", 12.7, 18.17);
    // With flag 4 set, write adds no element at all.
    hidden.flags.set(4);
    QDomDocument doc;
    EXPECT_TRUE(written(doc, hidden).isNull());

    QDomDocument doc2;
    const QDomElement e = written(doc2, Parking("AN2", 12.7, 18.17));
    // A stand without a region writes no Region element, and reading that back leaves Region null.
    EXPECT_TRUE(e.firstChildElement("Region").isNull());
    EXPECT_EQ(Parking(e).Region, nullptr);

    // No heading: (0, 0, 0) as read, but a usable frame along x.
    const Parking bare = standFromXml("<Parking Name='A' flags='8'><Position x='1' y='2' z='3'/></Parking>");
    EXPECT_EQ(bare.Heading, Point3d(0, 0, 0));
    EXPECT_EQ(bare.Position, Point3d(1, 2, 3));
    const Transform f = bare.frame();
    EXPECT_EQ(f.Row0, Point3d(1, 0, 0));
    EXPECT_EQ(f.Row1, Point3d(0, 1, 0));
    EXPECT_EQ(f.Row3, Point3d(1, 2, 3));

    // A point element needs all three coordinates; bad numbers read as 0.
    const Parking partial = standFromXml(
        "<Parking Width='nan' Length='1e999' Category='x'><Heading x='1' y='1'/></Parking>");
    EXPECT_EQ(partial.Heading, Point3d(0, 0, 0));
    EXPECT_EQ(partial.Width, 0.0);
    EXPECT_EQ(partial.Length, 0.0);
    EXPECT_EQ(partial.Category, 0);

    // Flags read are added to the stand's own; a re-read drops the old region.
    Parking p = standFromXml("<Parking flags='1'><Region Name='R'><Spline><Knot type='0'><Point x='0' y='0' z='0'/>"
                             "</Knot><Knot type='0'><Point x='5' y='0' z='0'/></Knot></Spline></Region></Parking>");
    ASSERT_NE(p.Region, nullptr);
    EXPECT_EQ(p.Region->name, "R");
    QDomDocument d3;
    // read ORs the new flags into the current ones (1 | 2 = 3) and, finding no Region child,
    // leaves Region null instead of keeping the old one.
    p.read(items::parseElement(d3, "<Parking flags='2'/>"));
    EXPECT_EQ(p.flags.value(), 3);
    EXPECT_EQ(p.Region, nullptr);
}

TEST(ParkingFrame, AxesFollowTheHeading) {
    Parking p("X", 10, 10);
    p.Heading = Point3d(0, 2, 0);
    p.Position = Point3d(5, 6, 0);
    // Heading (0, 2, 0) turned a quarter left gives (-1, 0, 0) for Row1, and the translation row
    // is the position.
    const Transform f = p.frame();
    EXPECT_EQ(f.Row0, Point3d(0, 2, 0));   // not normalised
    EXPECT_EQ(f.Row1, Point3d(-1, 0, 0));  // unit, to the left of the heading
    EXPECT_EQ(f.Row2, Point3d(0, 0, 1));
    Parking q("Y", 1, 1);
    // setFrame is the inverse of frame: heading and position come back from the rows.
    q.setFrame(f);
    EXPECT_EQ(q.Heading, p.Heading);
    EXPECT_EQ(q.Position, p.Position);
}

TEST(ParkingMarks, OutlineIsTheCutRectangle) {
    Parking p("X", 50, 40);
    // The caller owns the returned shape; with neither stop flag set, only the outline spline is
    // built.
    std::unique_ptr<Shape> s(p.buildShapes());
    EXPECT_EQ(s->name, "Shape");
    EXPECT_EQ(s->flags.value(), 0);
    EXPECT_EQ(s->transform().Row0, Point3d(1, 0, 0));
    ASSERT_EQ(s->size(), 1);
    const Spline* o = s->at(0);
    EXPECT_EQ(o->name, "Region");
    EXPECT_TRUE(o->closed);
    EXPECT_TRUE(o->filled);
    EXPECT_EQ(o->lineColor, QColor(Qt::darkRed));
    EXPECT_EQ(o->fillColor, QColor(0, 170, 0, 40));
    EXPECT_TRUE(o->flags.test(64));
    // k = 20 * (sqrt(2) - 1), half the width times tan(22.5 degrees); each corner of the 50 x 40
    // rectangle is cut by 20 - k along both axes, giving the eight knots listed.
    const double k = 8.284271;
    const Point3d expected[] = {{5 + k, 20, 0},   {25, k, 0},   {25, -k, 0},   {5 + k, -20, 0},
                                {-5 - k, -20, 0}, {-25, -k, 0}, {-25, k, 0},   {-5 - k, 20, 0}};
    ASSERT_EQ(o->count(), 8);
    for (int i = 0; i < 8; ++i) {
        // Knots are compared with a small tolerance because k is rounded to six places.
        EXPECT_TRUE(o->knotPoint(i).isEqual(expected[i], 2e-5)) << i;
        EXPECT_TRUE(o->knot(i)->flags.test(64));
    }

    // Length equal to Width: a regular octagon, every side the same.
    Parking r("X", 30, 30);
    std::unique_ptr<Shape> rs(r.buildShapes());
    const Spline* ro = rs->at(0);
    const double side = (ro->knotPoint(1) - ro->knotPoint(0)).length();
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR((ro->knotPoint((i + 1) % 8) - ro->knotPoint(i)).length(), side, 1e-5);
}

TEST(ParkingMarks, StopMarksBySizeOfCategory) {
    struct Case {
        int category;
        double along, inner, outer;
    };
    // The category picks the mark sizes: category 3 gives a 12-long mark with ticks from 2 to 5
    // off the axis, category 4 gives 8, 1 and 3.
    for (const Case c : {Case{3, 12, 2, 5}, Case{4, 8, 1, 3}}) {
        Parking p("X", 50, 40);
        p.Category = c.category;
        p.fstop = p.bstop = true;
        std::unique_ptr<Shape> s(p.buildShapes());
        // Setting both stops adds three marks per end after the outline, front then end, each
        // ordered centre, right, left.
        ASSERT_EQ(s->size(), 7);
        const char* names[] = {"Region",   "Stop_front", "Stop_front_right", "Stop_front_left",
                               "Stop_end", "Stop_end_right", "Stop_end_left"};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(s->at(i)->name, names[i]);
        const Spline* front = s->at(1);
        // The front mark starts at x = 23, 2 in from the front edge at 25, and runs back toward
        // the centre; the end mark mirrors it from x = -23.
        EXPECT_EQ(front->knotPoint(0), Point3d(23, 0, 0));
        EXPECT_EQ(front->knotPoint(1), Point3d(23 - c.along, 0, 0));
        EXPECT_EQ(s->at(2)->knotPoint(0), Point3d(23, c.inner, 0));
        EXPECT_EQ(s->at(2)->knotPoint(1), Point3d(23, c.outer, 0));
        EXPECT_EQ(s->at(3)->knotPoint(1), Point3d(23, -c.outer, 0));
        EXPECT_EQ(s->at(4)->knotPoint(1), Point3d(-23 + c.along, 0, 0));
        EXPECT_EQ(s->at(6)->knotPoint(0), Point3d(-23, -c.inner, 0));
        for (int i = 1; i < 7; ++i) {
            EXPECT_EQ(s->at(i)->lineColor, QColor(Qt::white));
            EXPECT_DOUBLE_EQ(s->at(i)->thickness, 0.3);
            EXPECT_FALSE(s->at(i)->filled);
            EXPECT_FALSE(s->at(i)->closed);
            EXPECT_TRUE(s->at(i)->flags.test(64));
        }
    }
}

TEST(ParkingMarks, Arrow) {
    // The shaft is an open spline ending at the given length, 9; the head is a closed spline from
    // (9, -1) to the tip at 12.
    std::unique_ptr<Shape> a(Parking::arrowShape(9));
    ASSERT_EQ(a->size(), 2);
    EXPECT_EQ(a->at(0)->knotPoint(1), Point3d(9, 0, 0));
    EXPECT_FALSE(a->at(0)->closed);
    EXPECT_TRUE(a->at(1)->closed);
    EXPECT_EQ(a->at(1)->knotPoint(0), Point3d(9, -1, 0));
    EXPECT_EQ(a->at(1)->knotPoint(1), Point3d(12, 0, 0));
    EXPECT_EQ(a->at(0)->lineColor, QColor(Qt::green));
}

TEST(ParkingFromSpline, SizesAlongTheStandAxes) {
    Spline s("Gate 3");
    for (const Point3d& p : {Point3d(10, 5, 0), Point3d(20, 5, 0), Point3d(20, 6, 0), Point3d(10, 6, 0)})
        s.appendPoint(p);
    Transform t;
    // The spline's transform becomes the stand frame: the quarter turn gives heading (0, 1, 0) and
    // the translation gives the position.
    t.rotateZ(M_PI / 2);
    t.setTranslation(Point3d(100, 200, 0));
    s.assignTransform(t);

    const Parking p(s);
    // The box holds the stand origin: x from 0 to 20, y from 0 to 6.
    EXPECT_DOUBLE_EQ(p.Length, 20);
    EXPECT_DOUBLE_EQ(p.Width, 6);
    EXPECT_EQ(p.Type, "no_type");
    EXPECT_EQ(p.Name, "Gate 3");
    EXPECT_EQ(p.Position, Point3d(100, 200, 0));
    EXPECT_TRUE(p.Heading.isEqual(Point3d(0, 1, 0), 1e-12));
    ASSERT_NE(p.Region, nullptr);
    EXPECT_EQ(p.Region->name, "red_line");
    EXPECT_TRUE(p.Region->flags.test(64));
    ASSERT_EQ(p.Region->size(), 1);
    // The region's copy of the spline keeps the local points but drops the translation, since the
    // stand frame now places it.
    EXPECT_EQ(p.Region->at(0)->transform().Row3, Point3d(0, 0, 0));
    EXPECT_EQ(p.Region->at(0)->knotPoint(0), Point3d(10, 5, 0));
    EXPECT_TRUE(p.Region->at(0)->knot(0)->flags.test(64));

    // Copies and assignment own a region of their own.
    Parking c(p);
    Parking d("A", 1, 1);
    d = p;
    ASSERT_NE(c.Region, p.Region);
    ASSERT_NE(d.Region, p.Region);
    EXPECT_EQ(d.Region->at(0)->count(), 4);
    // Self-assignment must keep the region intact rather than free it before copying.
    d = d;
    EXPECT_EQ(d.Region->at(0)->count(), 4);
}

TEST(ParkingDraw, LabelOnlyWhereItFits) {
    // A GUI application must exist before QPainter can draw text.
    ASSERT_TRUE(items::ensureGuiApp());
    auto paint = [](const Parking& p) {
        QImage img = items::blank(400, 400);
        QPainter painter(&img);
        painter.translate(200, 200);
        // World point (x, y) lands on pixel (200 + 4x, 200 - 4y), so the middle rectangle covers
        // world x and y from -15 to 15.
        painter.scale(4, -4);
        p.draw(&painter, false);
        painter.end();
        return img;
    };
    Parking p("X", 60, 40);
    p.Name = "A1";
    p.flags.set(0x8000);
    const QRect middle(140, 140, 120, 120);
    // The label is drawn only with flag 0x8000 set, a name that is not just spaces, and text that
    // fits inside the stand.
    EXPECT_GT(items::litPixels(paint(p), middle), 20);

    Parking spaces = p;
    spaces.Name = "   ";
    EXPECT_EQ(items::litPixels(paint(spaces), middle), 0);
    Parking noFlag = p;
    noFlag.flags.remove(0x8000);
    EXPECT_EQ(items::litPixels(paint(noFlag), middle), 0);
    Parking wide = p;
    wide.Name = "A very long stand name that does not fit inside the stand at all";
    EXPECT_EQ(items::litPixels(paint(wide), middle), 0);

    // The region is drawn in the stand frame: a stand turned by 90 degrees
    // and moved puts its outline there.
    Parking r = p;
    r.Name.clear();
    r.Region = r.buildShapes();
    r.Position = Point3d(20, 0, 0);
    // Turned to face y, the 60 x 40 stand at (20, 0) spans x 0 to 40, so its side falls at pixel
    // 360 and (-5, 0) at pixel 180 lies outside, whereas unturned it would span x -10 to 50.
    r.Heading = Point3d(0, 1, 0);
    const QImage img = paint(r);
    EXPECT_GT(items::litPixels(img, QRect(275, 195, 10, 10)), 0);  // inside, around (20, 0)
    EXPECT_GT(items::litPixels(img, QRect(358, 195, 4, 10)), 0);   // its side at x = 40
    EXPECT_EQ(items::litPixels(img, QRect(175, 195, 10, 10)), 0);  // (-5, 0): inside only if unturned
    Parking hidden = r;
    // Flag 32 suppresses all drawing, outline included.
    hidden.flags.set(32);
    EXPECT_EQ(items::litPixels(paint(hidden), QRect(0, 0, 400, 400)), 0);
}
