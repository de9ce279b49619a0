// The items' XML as another parser reads it: xmllint must accept what the
// writers put out, and find the values where the readers look for them.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include "airport/Airfield.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Track.h"
#include "spline/Text8.h"
#include "tests/spline/OutsideTool.h"

// The same awkward name goes into every writer's name attribute, so one run checks the escaping of
// all five kinds of element.
TEST(ItemsXmlTool, XmllintReadsWhatTheWritersWrite) {
    REQUIRE_TOOL("xmllint");
    // The name holds the XML special characters &, < and double quotes, a non-ASCII letter, and
    // the control character QChar(2), which XML 1.0 cannot hold.
    const QString awkward = QString::fromUtf8("A&B <\"7\"> \xd0\x96") + QChar(2);
    QDomDocument doc(QStringLiteral("VESK"));
    QDomElement root = doc.createElement("Airport");
    doc.appendChild(root);

    Parking p("TU154", 47.925, 37.55);
    p.Name = awkward;
    // Region is filled from buildShapes, so the Parking element gets the one Region Spline that
    // the count query below expects.
    p.Region = p.buildShapes();
    p.write(doc, root);
    PortPoint(Transform(), awkward, -5, Qt::red, 0).write(doc, root);
    Label(awkward, 12, Qt::white, Transform()).write(doc, root);
    Spline line(awkward);
    line.appendPoint(0.0, 0.0, 0.0);
    line.appendPoint(100.0, 0.0, 0.0);
    Track t(line);
    t.write(doc, root);
    QDomDocument fieldDoc;
    // The Airfield is read from an element with one Coord, which the count query expects to find
    // again after the write.
    fieldDoc.setContent(QStringLiteral("<Airfield Longitude='1' Latitude='2'><Coord Longitude='1' Latitude='2'/></Airfield>"));
    Airfield f(fieldDoc.documentElement());
    f.name = awkward;
    f.write(doc, root);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("items.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wq::toAscii(doc.toString(4)));
    file.close();

    outside::Tool lint;
    // A true result only means xmllint ran; a parse error shows as a nonzero exit code, and its
    // output is printed with the failure.
    ASSERT_TRUE(outside::runTool("xmllint", {"--noout", path}, lint));
    EXPECT_EQ(lint.code, 0) << lint.out.constData();

    // What the readers must find: the awkward name, with QChar(2) read back as the last character
    // given here.
    const QString clean = QString::fromUtf8("A&B <\"7\"> \xd0\x96\xef\xbf\xbd");
    struct Query {
        const char* xpath;
        QString expected;
    };
    const Query queries[] = {
        {"string(/Airport/Parking/@Name)", clean},
        {"string(/Airport/PortPoint/@Name)", clean},
        {"string(/Airport/Label/@String)", clean},
        {"string(/Airport/Track/@Name)", clean},
        {"string(/Airport/Airfield/@name)", clean},
        {"count(/Airport/Parking/Region/Spline)", "1"},
        {"count(/Airport/Track/TrackPoints/TrackPoint)", "2"},
        {"string(/Airport/Track/TrackPoints/TrackPoint[2]/@Param)", "1"},
        {"string(/Airport/Parking/Heading/@x)", "1"},
        {"count(/Airport/Airfield/Coord)", "1"},
    };
    for (const Query& q : queries) {
        outside::Tool out;
        ASSERT_TRUE(outside::runTool("xmllint", {"--xpath", q.xpath, path}, out));
        // trimmed drops the line end that xmllint prints after each result.
        EXPECT_EQ(QString::fromUtf8(out.out).trimmed(), q.expected) << q.xpath;
    }
}
