// Labels: XML element, text size under zoom, and drawing.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

#include "airport/Label.h"
#include "tests/airport/ItemsTestUtil.h"

namespace {

Label labelFrom(const QString& text) {
    QDomDocument doc;
    return Label(items::parseElement(doc, text));
}

}  // namespace

TEST(LabelXml, RoundTripAndFlags) {
    Transform t;
    t.rotateZ(0.5);
    t.setTranslation(Point3d(3, 4, 0));
    Label l("Apron 2", 14.5, QColor(200, 100, 50, 70), t);
    l.zView = 2.5;
    // 0x8021 sets bits 0, 5 and 15, and the round trip expects all three back.
    l.flags.assign(0x8021);
    QDomDocument doc;
    QDomElement root = doc.createElement("Labels");
    doc.appendChild(root);
    l.write(doc, root);
    const QDomElement e = root.firstChildElement();
    ASSERT_EQ(e.tagName(), "Label");
    // Only #rrggbb is written, so the alpha of 70 is lost and the colour reads back opaque.
    EXPECT_EQ(e.attribute("color"), "#c86432");
    EXPECT_EQ(e.firstChildElement().tagName(), "Transform");

    const Label r(e);
    EXPECT_EQ(r.String, "Apron 2");
    EXPECT_DOUBLE_EQ(r.Size, 14.5);
    EXPECT_EQ(r.color, QColor(200, 100, 50));
    EXPECT_EQ(r.flags.value(), 0x8021);
    EXPECT_DOUBLE_EQ(r.zView, 2.5);
    EXPECT_EQ(r.transform().Row0, t.Row0);
    EXPECT_EQ(r.transform().Row3, t.Row3);

    // The highlight never survives a reload.
    EXPECT_EQ(labelFrom("<Label flags='8'/>").flags.value(), 0);
    // 9 is 8|1, so only the 8 is cleared and the 1 stays.
    EXPECT_EQ(labelFrom("<Label flags='9'/>").flags.value(), 1);
    const Label bare = labelFrom("<Label/>");
    EXPECT_EQ(bare.transform().Row0, Point3d(1, 0, 0));
    EXPECT_FALSE(bare.color.isValid());
    EXPECT_TRUE(bare.String.isEmpty());

    // Copies start without flags but keep the rest.
    const Label c(r);
    // Copy construction drops all three flag bits of r but keeps the text and zView.
    EXPECT_EQ(c.flags.value(), 0);
    EXPECT_EQ(c.String, r.String);
    EXPECT_DOUBLE_EQ(c.zView, 2.5);

    Label hidden = l;
    hidden.flags.assign(4);
    l.flags.assign(32);
    QDomDocument d2;
    QDomElement root2 = d2.createElement("Labels");
    hidden.write(d2, root2);
    // With flag 4 the write adds nothing at all.
    EXPECT_TRUE(root2.firstChild().isNull());
    // With flag 32 alone the element is still written, so 32 hides a label only when it is drawn.
    l.write(d2, root2);
    EXPECT_FALSE(root2.firstChild().isNull());
}

TEST(LabelDraw, PointSizeFollowsTheZoom) {
    struct Case {
        double size, scale;
        int points;
    };
    const Case cases[] = {
        {12, 2, 6}, {12, 0.5, 12}, {12, 10, 3}, {0, 1, 3}, {-4, 1, 3}, {7.9, 1, 7}, {1e150, 1, 10000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Label("x", c.size, Qt::white, Transform()).pointSize(c.scale), c.points) << c.size << " " << c.scale;
}

TEST(LabelDraw, UprightAboveTheOriginInAYUpView) {
    ASSERT_TRUE(items::ensureGuiApp());
    auto paint = [](const Label& l) {
        QImage img = items::blank(200, 200);
        QPainter painter(&img);
        // A y-up view with its origin at (20, 100), so the label must undo the flip to set its
        // text upright.
        painter.translate(20, 100);
        painter.scale(1, -1);
        const QTransform before = painter.transform();
        l.draw(&painter);
        // draw must leave the painter's transform as it found it.
        EXPECT_EQ(painter.transform(), before);
        painter.end();
        return img;
    };
    Label l("Hello", 30, Qt::white, Transform());
    const QImage img = paint(l);
    // Rows 0 to 97 lie above the origin row; rows from 100 down lie below it and must stay dark.
    const int above = items::litPixels(img, QRect(0, 0, 200, 98));
    EXPECT_GT(above, 50);
    EXPECT_EQ(items::litPixels(img, QRect(0, 100, 200, 100)), 0);

    // Upright: the same ink as the text set plainly in a y-down view with
    // its baseline 2 pixels above the origin.
    QImage plain = items::blank(200, 200);
    {
        QPainter painter(&plain);
        QFont font(QStringLiteral("Helvetica [Cronyx]"));
        font.setPointSize(30);
        QPainterPath path;
        // A baseline at y 98 is two pixels above the origin row 100 in this y-down image, matching
        // the label's size of 30 at scale 1.
        path.addText(20, 98, font, "Hello");
        painter.setPen(Qt::NoPen);
        painter.fillPath(path, Qt::white);
    }
    int differing = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (std::abs(qRed(img.pixel(x, y)) - qRed(plain.pixel(x, y))) > 8) ++differing;
    // Under one in twenty of the label's lit pixels may differ by more than 8 in red, which leaves
    // room for antialiasing.
    EXPECT_LT(differing, above / 20);

    for (int flag : {4, 32}) {
        Label hidden = l;
        hidden.flags.assign(flag);
        // Flags 4 and 32 each leave the whole image dark.
        EXPECT_EQ(items::litPixels(paint(hidden), QRect(0, 0, 200, 200)), 0);
    }
}
