// The shared sample airport of tests/data/airport/sample (see the README
// there): its runways read back as the project wrote them.
//
// SampleAirport.Write writes the runway part of the sample afresh with the
// project's own writers into the folder named by WQ_WRITE_SAMPLE_AIRPORT
// (never into the source tree); it is how the fixture was first made.
#include "airport/Airport.h"
#include "airport/Runway.h"
#include "spline/Shape.h"
#include "spline/Text8.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

const QString kSampleDir = QStringLiteral(WQ_TEST_DATA_DIR "/airport/sample");

const GeoPoint kReference(37.95, 55.41, 180.0);
// The KTA point stands apart from the reference point: 600 m east, 250 m south.
const Point3d kKtaLocal(600.0, -250.0, 182.0);

// Places a runway from its ends' local positions as the airport file's
// opening does: local positions from the geographic ones, then the frame
// from the ends with the stored length.
void placeAsOpened(const Airport& a, Runway& r) {
  r.end0.localPosition = a.geoToLocal(r.end0.geoPosition);
  r.end1.localPosition = a.geoToLocal(r.end1.geoPosition);
  r.setFrame(r.frameOfEnds());
}

struct Sample {
  Airport airport;
  std::vector<std::unique_ptr<Runway>> runways;
};

bool readSample(Sample& s) {
  QFile f(kSampleDir + "/Airport.xml");
  if (!f.open(QIODevice::ReadOnly)) return false;
  QDomDocument doc;
  if (!doc.setContent(f.readAll())) return false;
  const QDomElement root = doc.documentElement();
  if (doc.doctype().name() != "VESK" || root.tagName() != "Airport") return false;
  GeoPoint ref;
  ref.readXml(root);
  s.airport.setReferencePoint(ref);
  s.airport.kta.readXml(root.firstChildElement("KTA"));
  s.airport.ktaLocal = s.airport.geoToLocal(s.airport.kta);
  const QDomElement runways = root.firstChildElement("Runways");
  for (QDomElement e = runways.firstChildElement("Runway"); !e.isNull(); e = e.nextSiblingElement("Runway")) {
    s.runways.push_back(std::make_unique<Runway>(e, kSampleDir + "/"));
    placeAsOpened(s.airport, *s.runways.back());
  }
  return true;
}

// A light type block of the sample's light-type file.
LightType lightType(const char* name, const QColor& front) {
  LightType t(name);
  t.front = front;
  t.back = QColor(Qt::transparent);
  t.round = QColor(Qt::transparent);
  t.runway = true;
  return t;
}

}  // namespace

TEST(SampleAirport, RunwaysReadBack) {
  Sample s;
  ASSERT_TRUE(readSample(s));
  EXPECT_NEAR(s.airport.referencePoint().Latitude, kReference.Latitude, 1e-12);
  EXPECT_GT(s.airport.ktaLocal.length(true), 500.0);  // KTA apart from the reference point
  EXPECT_TRUE(s.airport.ktaLocal.isEqual(kKtaLocal, 1e-3));
  ASSERT_EQ(s.runways.size(), 2u);

  // East-west runway: inline, with profile and markings.
  const Runway& ew = *s.runways[0];
  EXPECT_EQ(ew.name, "09-27");
  EXPECT_EQ(ew.end0.name, "09");
  EXPECT_EQ(ew.end1.name, "27");
  EXPECT_TRUE(ew.end0.direction.isEqual(Point3d(1, 0, 0), 1e-6));
  EXPECT_NEAR(ew.length, 3000.0, 1e-3);
  EXPECT_NEAR((ew.end1.localPosition - ew.end0.localPosition).length(true), ew.length, 1e-3);
  EXPECT_EQ(ew.end1.localPosition.z, 183.0);
  ASSERT_EQ(ew.profile.pickets.size(), 4);
  ASSERT_NE(ew.profile.shape, nullptr);
  EXPECT_NE(ew.profile.pickets[1]->section, nullptr);
  ASSERT_EQ(ew.runwayProp.LandBrakes.size(), 2);
  EXPECT_EQ(ew.runwayProp.LandBrakes[0].Name, "aiming");
  EXPECT_EQ(ew.strip, nullptr);
  EXPECT_TRUE(ew.lights.isEmpty());
  Point3d onAxis = ew.frame().map(Point3d(750, 0, 0));
  onAxis.z = 0;
  ASSERT_TRUE(ew.heightAt(onAxis));
  EXPECT_NEAR(onAxis.z, 180.75, 1e-6);  // between the first picket and the crown

  // Turned runway: three-character end names, marking shape and lights in
  // side files.
  const Runway& tr = *s.runways[1];
  EXPECT_EQ(tr.name, "13R-31L");
  EXPECT_EQ(tr.end0.name, "13R");
  EXPECT_EQ(tr.end1.name, "31L");
  const double az = 130.0 * M_PI / 180.0;
  EXPECT_TRUE(tr.end0.direction.isEqual(Point3d(std::sin(az), std::cos(az), 0), 1e-6));
  ASSERT_NE(tr.strip, nullptr);
  EXPECT_EQ(tr.strip->name, "13R-31L_shape");
  EXPECT_EQ(tr.strip->size(), 2 + 47 + 2 + 3 + 3);  // outlines, dashes, stripes, designations
  ASSERT_EQ(tr.lights.size(), 6);
  EXPECT_EQ(tr.lights[0]->name, "Огонь 1");
  EXPECT_EQ(tr.lightGroups.children.size(), 2);
}

TEST(SampleAirport, Write) {
  const QString out = qEnvironmentVariable("WQ_WRITE_SAMPLE_AIRPORT");
  if (out.isEmpty()) GTEST_SKIP() << "set WQ_WRITE_SAMPLE_AIRPORT to a folder to write the sample into";
  ASSERT_TRUE(QDir().mkpath(out + "/AirData"));

  Airport a;
  a.setReferencePoint(kReference);
  a.kta = a.localToGeo(kKtaLocal);

  QDomDocument doc(QStringLiteral("VESK"));
  QDomElement root = doc.createElement("Airport");
  doc.appendChild(root);
  root.setAttribute("Country", "RU");
  root.setAttribute("Category", "B");
  root.setAttribute("Name", "ОБРАЗЦОВО");
  root.setAttribute("AIP", "XXXX");
  a.referencePoint().writeXml(root);
  QDomElement kta = doc.createElement("KTA");
  a.kta.writeXml(kta);
  root.appendChild(kta);
  QDomElement runways = doc.createElement("Runways");
  root.appendChild(runways);

  // East-west, 3000 m, centred 200 m north of the reference point, rising
  // from 180 to 183 m.
  Runway ew;
  ew.name = "09-27";
  ew.end0.name = "09";
  ew.end1.name = "27";
  ew.width = 45;
  ew.safeWidth = 150;
  ew.end0.geoPosition = a.localToGeo(Point3d(-1500, 200, 180));
  ew.end1.geoPosition = a.localToGeo(Point3d(1500, 200, 183));
  ew.end0.safeLength = ew.end1.safeLength = 60;
  ew.end0.size = ew.end1.size = 2;
  ew.end0.localPosition = a.geoToLocal(ew.end0.geoPosition);
  ew.end1.localPosition = a.geoToLocal(ew.end1.geoPosition);
  ew.frameFromEnds();
  ew.runwayProp.addLandBrake(LandBrake(1.8, 22.5, 3, 450, 3, 1.5, 0, "touchdown"));
  ew.runwayProp.addLandBrake(LandBrake(10, 45, 1, 300, 6, 0, 0, "aiming"));
  for (double x : {0.0, 1500.0, 3000.0}) ew.profile.addPicket(Picket(Point3d(x, 0, 180 + x / 1000)));
  Picket crowned(Point3d(1000, 0, 181));
  crowned.name = "crown";
  for (const Point3d& p : {Point3d(-22.5, 0, 180.8), Point3d(0, 0, 181), Point3d(22.5, 0, 180.8)}) crowned.addPoint(p.x, p.z);
  ew.profile.addPicket(crowned);
  ew.write(doc, runways, true, "AirData/", out + "/");

  // Turned to an azimuth of 130 degrees, 2500 m, with lights and a marking
  // shape, both in side files.
  Runway tr;
  tr.name = "13R-31L";
  tr.end0.name = "13R";
  tr.end1.name = "31L";
  const double az = 130.0 * M_PI / 180.0;
  const Point3d start(-900, -300, 176), dir(std::sin(az), std::cos(az), 0);
  tr.end0.geoPosition = a.localToGeo(start);
  tr.end1.geoPosition = a.localToGeo(start + dir * 2500 + Point3d(0, 0, -2));
  tr.end0.localPosition = a.geoToLocal(tr.end0.geoPosition);
  tr.end1.localPosition = a.geoToLocal(tr.end1.geoPosition);
  tr.frameFromEnds();
  const char* groups[] = {"edge", "threshold"};
  for (int i = 0; i < 6; ++i) {
    const double x = i < 4 ? 500.0 * (i + 1) : 0.0;
    const double y = i < 4 ? 22.5 : (i == 4 ? 10 : -10);
    auto* l = new Light(Point3d(x, y, 0), Point3d(x + 10, y, 0), Point3d(x, y + 5, 0), i < 4 ? "EDGE_W" : "THR_G",
                        groups[i < 4 ? 0 : 1], 0.4);
    l->name = QString("Огонь %1").arg(i + 1);
    tr.lights.append(l);
    tr.addLightToGroups(l);
  }
  Shape* marks = new Shape;
  const Spline safe = tr.outline(true, false), rect = tr.outline(false, false);
  marks->addSplineCopy(&safe);
  marks->addSplineCopy(&rect);
  tr.runwayProp.buildStrip(marks, tr.length, tr.width);
  tr.end0.buildDesignation(*marks, tr.frame(), Runway::kGlyphFolder);
  tr.end1.buildDesignation(*marks, tr.frame(), Runway::kGlyphFolder);
  marks->name = tr.name + "_shape";
  tr.strip = marks;
  tr.write(doc, runways, true, "AirData/", out + "/");

  QFile main(out + "/Airport.xml");
  ASSERT_TRUE(main.open(QIODevice::WriteOnly | QIODevice::Truncate));
  main.write(wq::toAscii(doc.toString(1)));
  ASSERT_TRUE(main.flush());
  main.close();

  QFile types(out + "/lights");
  ASSERT_TRUE(types.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
  QTextStream ts(&types);
  lightType("EDGE_W", QColor(255, 255, 255)).write(ts);
  lightType("THR_G", QColor(0, 255, 0)).write(ts);
}
