// Airfields: XML element and the outline in and out of the local plane,
// checked against GeographicLib's azimuthal equidistant projection.
#include <gtest/gtest.h>

#include <QDomDocument>

#include <memory>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "spline/Spline.h"
#include "tests/airport/ItemsTestUtil.h"
#include "tests/common/ModelEllipsoid.h"
#include "tests/geomath/RefTool.h"

namespace {

// Four corners around the airfield's point. The third child is named Corner, not Coord, and the
// tests expect it to be read as a corner all the same.
const QString kField = QStringLiteral(
    "<Airfield name='North' Longitude='37.5' Latitude='55.9' Altitude='180' locked='1'>"
    "<Coord Longitude='37.49' Latitude='55.89' Altitude='181'/>"
    "<Coord Longitude='37.51' Latitude='55.89' Altitude='182'/>"
    "<Corner Longitude='37.51' Latitude='55.91' Altitude='183'/>"
    "<Coord Longitude='37.49' Latitude='55.91' Altitude='184'/>"
    "</Airfield>");

// parseElement parses the text into doc, and the Airfield is built from the element it returns.
Airfield fieldFrom(const QString& text) {
    QDomDocument doc;
    return Airfield(items::parseElement(doc, text));
}

// write adds the airfield under a root named "Airfields". The first child element is what was
// written, or a null element when nothing was added, which the flag-4 check relies on.
QDomElement written(QDomDocument& doc, const Airfield& a) {
    QDomElement root = doc.createElement("Airfields");
    doc.appendChild(root);
    a.write(doc, root);
    return root.firstChildElement();
}

}  // namespace

TEST(AirfieldXml, RoundTripAndAnyChildIsACorner) {
    const Airfield a = fieldFrom(kField);
    EXPECT_EQ(a.name, "North");
    EXPECT_TRUE(a.point.isValid());
    EXPECT_DOUBLE_EQ(a.point.Latitude, 55.9);
    ASSERT_EQ(a.coordCount(), 4);  // the "Corner" child counts too
    EXPECT_DOUBLE_EQ(a.coords[2].Altitude, 183);

    QDomDocument doc;
    const QDomElement e = written(doc, a);
    EXPECT_EQ(e.attribute("name"), "North");
    EXPECT_FALSE(e.hasAttribute("flags"));
    EXPECT_EQ(e.elementsByTagName("Coord").size(), 4);
    const Airfield b(e);
    ASSERT_EQ(b.coordCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.coords[i].toPoint(), a.coords[i].toPoint());
    // locked comes back even though b is read only from the written element.
    EXPECT_TRUE(b.point.locked);

    // An empty name leaves the name attribute out; setting flag 4 then makes write add no element
    // at all.
    Airfield unnamed = a;
    unnamed.name.clear();
    QDomDocument d2;
    EXPECT_FALSE(written(d2, unnamed).hasAttribute("name"));
    unnamed.flags.set(4);
    QDomDocument d3;
    EXPECT_TRUE(written(d3, unnamed).isNull());

    Airfield hidden = a;
    hidden.flags.set(32);
    // The test expects an Airfield built from one with flag 32 set to carry no flags.
    EXPECT_EQ(Airfield(hidden).flags.value(), 0);

    // Comments and processing instructions are no corners, not even one
    // named "Coord"; a bare element has no valid point.
    const Airfield odd = fieldFrom("<Airfield><!-- x --><?Coord Longitude='0'?>"
                                   "<Coord Longitude='1' Latitude='2'/><!-- y --></Airfield>");
    // The root has no coordinates, so its point is invalid, and only the real Coord element
    // counts; the expected point shows that a missing altitude reads as 0.
    EXPECT_FALSE(odd.point.isValid());
    ASSERT_EQ(odd.coordCount(), 1);
    EXPECT_EQ(odd.coords[0].toPoint(), Point3d(1, 2, 0));
}

TEST(AirfieldOutline, GeographicWithoutAnAirport) {
    Airfield a = fieldFrom("<Airfield name='F'><Coord Longitude='10' Latitude='50' Altitude='0'/>"
                           "<Coord Longitude='10.01' Latitude='50' Altitude='0'/>"
                           "<Coord Longitude='10.01' Latitude='50.01' Altitude='0'/></Airfield>");
    // Without an airport the knots are longitude, latitude and altitude as they stand, and the
    // transform has no translation.
    std::unique_ptr<Spline> s(a.outline(nullptr));
    EXPECT_EQ(s->name, "F");
    EXPECT_TRUE(s->closed);
    EXPECT_TRUE(s->filled);
    EXPECT_EQ(s->lineColor, QColor(0, 0, 100));
    EXPECT_EQ(s->fillColor, QColor(100, 100, 100, 40));
    ASSERT_EQ(s->count(), 3);
    EXPECT_EQ(s->knotPoint(1), Point3d(10.01, 50, 0));
    EXPECT_TRUE(s->knot(1)->flags.test(0x4000));
    EXPECT_EQ(s->transform().Row3, Point3d(0, 0, 0));

    // A last corner on the first stays a knot of its own.
    a.coords.append(a.coords.first());
    std::unique_ptr<Spline> r(a.outline(nullptr));
    EXPECT_EQ(r->count(), 4);

    // No corners still gives a closed spline, only an empty one.
    Airfield none = fieldFrom("<Airfield/>");
    std::unique_ptr<Spline> e(none.outline(nullptr));
    EXPECT_EQ(e->count(), 0);
    EXPECT_TRUE(e->closed);
}

TEST(AirfieldOutline, LocalPlaneAgainstGeodesicProj) {
    REQUIRE_TOOL("GeodesicProj");
    Airport airport;
    airport.setReferencePoint(GeoPoint(37.5, 55.9, 180));
    Airfield a = fieldFrom(kField);
    std::unique_ptr<Spline> s(a.outline(&airport));
    // The airfield's point is the reference point: only its altitude remains.
    EXPECT_NEAR(a.localPoint.x, 0, 1e-9);
    EXPECT_NEAR(a.localPoint.y, 0, 1e-9);
    EXPECT_EQ(a.localPoint.z, 180);
    EXPECT_EQ(s->transform().Row0, Point3d(1, 0, 0));
    EXPECT_EQ(s->transform().Row3, a.localPoint);

    std::vector<std::string> in;
    for (const GeoPoint& c : a.coords) in.push_back(geodref::num(c.Latitude) + " " + geodref::num(c.Longitude));
    // GeographicLib's azimuthal equidistant projection (-z) centred at latitude 55.9, longitude
    // 37.5, fed "latitude longitude" lines, with -p setting the output precision.
    const auto xy =
        geodref::run("GeodesicProj", QStringList{"-z", "55.9", "37.5", "-p", "9"} + wqtest::modelEllipsoidArgs(), in);
    ASSERT_EQ(xy.size(), 4u);
    ASSERT_EQ(s->count(), 4);
    for (int i = 0; i < 4; ++i) {
        // A knot times the transform gives its local-plane position. Row3 is the local point, so a
        // knot's z is the corner's altitude minus the reference altitude of 180.
        const Point3d world = s->knotPoint(i) * s->transform();
        EXPECT_NEAR(world.x, xy[i][0], 1e-3) << i;
        EXPECT_NEAR(world.y, xy[i][1], 1e-3) << i;
        EXPECT_NEAR(world.z, a.coords[i].Altitude, 1e-9) << i;
        EXPECT_NEAR(s->knotPoint(i).z, a.coords[i].Altitude - 180, 1e-9) << i;
    }
}

TEST(AirfieldOutline, DrawnOutlineBackToCorners) {
    Airport airport;
    airport.setReferencePoint(GeoPoint(30.25, 59.8, 20));
    Airfield a = fieldFrom(kField);
    Spline drawn;
    for (const Point3d& p : {Point3d(-800, -600, 5), Point3d(900, -650, 6), Point3d(950, 700, 7), Point3d(-750, 720, 8)})
        drawn.appendPoint(p);
    Transform t;
    t.setTranslation(Point3d(100, 50, 0));
    // setOutline has to map the knots through this frame, so the corners stand for the drawn
    // points shifted by (100, 50).
    drawn.assignTransform(t);  // knots relative to a placed frame

    a.setOutline(drawn, &airport);
    ASSERT_EQ(a.coordCount(), 4);
    EXPECT_TRUE(a.coords[0].isValid());
    // The airfield's point is placed at the frame's origin; the outline read back must reproduce
    // the shifted drawn points within 1e-5.
    a.point = airport.localToGeo(Point3d(100, 50, 0));
    std::unique_ptr<Spline> back(a.outline(&airport));
    ASSERT_EQ(back->count(), 4);
    for (int i = 0; i < 4; ++i) {
        const Point3d expected = drawn.knotPoint(i) * t;
        const Point3d got = back->knotPoint(i) * back->transform();
        EXPECT_TRUE(got.isEqual(expected, 1e-5)) << i << ": " << got.x << " " << got.y;
    }

    // Without an airport the knots are taken as they stand.
    Airfield b = a;
    b.setOutline(drawn, nullptr);
    // The frame is ignored as well: corner 1 is the raw knot, not shifted by (100, 50).
    EXPECT_EQ(b.coords[1].toPoint(), Point3d(900, -650, 6));
}
