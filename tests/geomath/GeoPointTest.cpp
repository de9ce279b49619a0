// GeoPoint: constructors, arithmetic, bounds and its XML attributes.
#include "geomath/GeoPoint.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <cmath>

namespace {

// A parse failure is recorded as a test failure but still returns, with a null element; the
// caller's document owns the element.
QDomElement element(QDomDocument& doc, const QString& xml) {
  EXPECT_TRUE(doc.setContent(xml));
  return doc.documentElement();
}

void expectFlags(const GeoPoint& p, bool lonLat, bool alt, bool locked) {
  EXPECT_EQ(p.lonLatValid, lonLat);
  EXPECT_EQ(p.altValid, alt);
  EXPECT_EQ(p.locked, locked);
}

}  // namespace

// Defaults are zero coordinates, both validity flags false and locked true; the Point3d
// constructor maps x, y and z to Longitude, Latitude and Altitude.
TEST(GeoPoint, Constructors) {
  const GeoPoint d;
  expectFlags(d, false, false, true);
  EXPECT_EQ(d.toPoint(), Point3d(0, 0, 0));
  const GeoPoint v(37.6, 55.75, 150);
  expectFlags(v, true, true, true);
  EXPECT_TRUE(v.isValid());
  const GeoPoint p(Point3d(1, 2, 3));
  expectFlags(p, true, true, true);
  EXPECT_EQ(p.Longitude, 1);
  EXPECT_EQ(p.Latitude, 2);
  EXPECT_EQ(p.Altitude, 3);
  GeoPoint range(400, -100, 0);  // no range checks
  EXPECT_EQ(range.Longitude, 400);
  range.setLocked(false);
  EXPECT_FALSE(range.locked);
}

// The binary operators give a result with every flag set, while the compound ones keep the left
// operand's flags; division is per component, so 4/0 is inf and 0/0 is NaN.
TEST(GeoPoint, Arithmetic) {
  const GeoPoint a(1, 2, 3);
  const GeoPoint d = a - GeoPoint();
  EXPECT_EQ(d.toPoint(), Point3d(1, 2, 3));
  expectFlags(d, true, true, true);
  EXPECT_EQ((a + GeoPoint(1, 1, 1)).toPoint(), Point3d(2, 3, 4));
  const GeoPoint q = GeoPoint(6, 4, 1) / GeoPoint(2, 0, -0.5);
  EXPECT_EQ(q.Longitude, 3);
  EXPECT_TRUE(std::isinf(q.Latitude));
  EXPECT_EQ(q.Altitude, -2);
  EXPECT_TRUE(std::isnan((GeoPoint(0, 0, 0) / GeoPoint(0, 1, 1)).Longitude));

  GeoPoint z;
  z.locked = false;
  z += a;
  expectFlags(z, false, false, false);
  EXPECT_EQ(z.toPoint(), Point3d(1, 2, 3));
  z -= GeoPoint(1, 1, 1);
  EXPECT_EQ(z.toPoint(), Point3d(0, 1, 2));
  expectFlags(z, false, false, false);
}

// Bounds take the per-component minimum and maximum, a NaN component leaves that bound alone, and
// the flags on mn and mx are not touched.
TEST(GeoPoint, UpdateBounds) {
  GeoPoint mn(10, 10, 10), mx(10, 10, 10);
  mn.lonLatValid = false;
  GeoPoint(5, 20, 10).updateBounds(mn, mx);
  GeoPoint(12, 15, -3).updateBounds(mn, mx);
  EXPECT_EQ(mn.toPoint(), Point3d(5, 10, -3));
  EXPECT_EQ(mx.toPoint(), Point3d(12, 20, 10));
  EXPECT_FALSE(mn.lonLatValid);
  GeoPoint(std::nan(""), 100, std::nan("")).updateBounds(mn, mx);
  EXPECT_EQ(mn.Longitude, 5);
  EXPECT_EQ(mx.Longitude, 12);
  EXPECT_EQ(mx.Latitude, 100);
  EXPECT_EQ(mn.Altitude, -3);
}

// Reading the element back sets both validity flags, even though the written default point had
// them false.
TEST(GeoPoint, XmlRoundTrip) {
  QDomDocument doc;
  QDomElement e = doc.createElement("Pos");
  GeoPoint().writeXml(e);
  EXPECT_EQ(e.attributes().count(), 4);
  EXPECT_EQ(e.attribute("locked"), "1");
  const GeoPoint back(static_cast<const QDomNode&>(e));
  expectFlags(back, true, true, true);
  EXPECT_EQ(back.toPoint(), Point3d(0, 0, 0));

  GeoPoint p(37.617635, -55.755814, 156.25);
  p.locked = false;
  QDomElement f = doc.createElement("Other");
  p.writeXml(f);
  EXPECT_EQ(f.attribute("locked"), "0");
  GeoPoint q;
  q.readXml(f);
  EXPECT_EQ(q.Longitude, p.Longitude);
  EXPECT_EQ(q.Latitude, p.Latitude);
  EXPECT_EQ(q.Altitude, p.Altitude);
  expectFlags(q, true, true, false);
}

TEST(GeoPoint, XmlReadingTable) {
  struct Case {
    const char* xml;
    bool lonLat, alt, locked;
    double lon, lat, altitude;
  };
  // Both Longitude and Latitude must be present for lonLatValid, and Altitude alone for altValid,
  // whether or not the text parses; unparsed or non-finite values become 0, and locked is true for
  // "1" or "2" but false when missing or "yes".
  const Case cases[] = {
      {"<p Longitude=\"37.5\"/>", false, false, false, 37.5, 0, 0},
      {"<p Longitude=\"1\" Latitude=\"2\" Altitude=\"x\" locked=\"2\"/>", true, true, true, 1, 2, 0},
      {"<p Longitude=\"1,5\" Latitude=\"abc\" locked=\"yes\"/>", true, false, false, 0, 0, 0},
      {"<p Latitude=\"-3.25e1\" locked=\"0\"/>", false, false, false, 0, -32.5, 0},
      {"<q Altitude=\" 12 \"/>", false, true, false, 0, 0, 12},
      {"<p Longitude=\"nan\" Latitude=\"-inf\" Altitude=\"1e999\"/>", true, true, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    QDomDocument doc;
    GeoPoint g(9, 9, 9);
    g.readXml(element(doc, c.xml));
    expectFlags(g, c.lonLat, c.alt, c.locked);
    EXPECT_EQ(g.Longitude, c.lon) << c.xml;
    EXPECT_EQ(g.Latitude, c.lat) << c.xml;
    EXPECT_EQ(g.Altitude, c.altitude) << c.xml;
  }
  // A null node clears every flag and resets the coordinates to 0.
  GeoPoint n(1, 2, 3);
  n.readXml(QDomNode());
  expectFlags(n, false, false, false);
  EXPECT_EQ(n.toPoint(), Point3d(0, 0, 0));
}

// The element is tagged n with attributes n and v, and it is left unattached in the document.
TEST(GeoPoint, NamedValue) {
  QDomDocument doc;
  const QDomElement e = writeNamedValue(doc, "scale", 0.5);
  EXPECT_EQ(e.tagName(), "n");
  EXPECT_EQ(e.attribute("n"), "scale");
  EXPECT_EQ(e.attribute("v"), "0.5");
  EXPECT_TRUE(e.parentNode().isNull());
  EXPECT_TRUE(doc.documentElement().isNull());
}
