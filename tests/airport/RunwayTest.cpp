// Runways: element and side files, frame and ends, outline, bounds, heights,
// profile from shapes, marking shape, drawing and lights.
#include "airport/Runway.h"

#include "airport/Airport.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "tests/common/Files.h"
#include "tests/spline/OutsideTool.h"
#include "GuiApp.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

QDomElement parse(QDomDocument& doc, const QString& xml) {
  EXPECT_TRUE(doc.setContent(xml));
  return doc.documentElement();
}

// The runway element written into a fresh document.
QDomElement writeRunway(QDomDocument& doc, const Runway& r, bool separate = false, const QString& prefix = QString(),
                        const QString& dir = QString()) {
  QDomElement root = doc.createElement("Runways");
  doc.appendChild(root);
  r.write(doc, root, separate, prefix, dir);
  return root.firstChildElement("Runway");
}

// A runway along a turned frame, ends at heights 100 and 110.
void turnedRunway(Runway& r, double angle) {
  r.end0.geoPosition.Altitude = 100;
  r.end1.geoPosition.Altitude = 110;
  Transform f;
  f.rotateZ(angle);
  f.Row3 = Point3d(500, 200, 100);
  r.setFrame(f);
}

std::vector<Point3d> knotsOf(const Spline& s) {
  std::vector<Point3d> out;
  for (const Knot* k : s.knots) out.push_back(k->point);
  return out;
}

QString xmllintCount(const QString& file, const QString& xpath) {
  outside::Tool t;
  if (!outside::runTool("xmllint", {"--xpath", xpath, file}, t) || t.code != 0) return "?";
  return QString::fromUtf8(t.out).trimmed();
}

}  // namespace

TEST(Runway, DefaultsAndBareElement) {
  const Runway def;
  EXPECT_EQ(def.name, "Runway");
  EXPECT_EQ(def.length, 3000.0);
  EXPECT_EQ(def.width, 40.0);
  EXPECT_EQ(def.safeWidth, 20.0);
  EXPECT_EQ(def.end0.name, "01");
  EXPECT_EQ(def.end1.name, "02");
  EXPECT_EQ(def.strip, nullptr);

  QDomDocument doc;
  const Runway bare(parse(doc, "<Runway/>"), QString());
  EXPECT_EQ(bare.width, 0.0);
  EXPECT_EQ(bare.safeWidth, 0.0);
  EXPECT_EQ(bare.length, 0.0);
  EXPECT_TRUE(bare.name.isEmpty());
  EXPECT_EQ(bare.flags.value(), 0);
  EXPECT_TRUE(bare.end0.name.isEmpty() && bare.end1.name.isEmpty());
  EXPECT_EQ(bare.end0.size, 1.0);
  EXPECT_EQ(bare.end1.offset, 0.0);
  EXPECT_EQ(bare.end1.safeLength, 0.0);
  EXPECT_TRUE(bare.profile.pickets.isEmpty());
  EXPECT_EQ(bare.profile.shape, nullptr);
  EXPECT_EQ(bare.strip, nullptr);
  EXPECT_TRUE(bare.lights.isEmpty());

  // Sizes at single precision; a comment among the lights is no light.
  const Runway r(parse(doc,
                       "<Runway Width='40.1' Length='3000.123456789' safe_width='60' Name='ВПП 1' flags='32800'>"
                       "<TCH_0 Name='09' size='40.1'/><Lights><!-- x --><Light type='A' on_off_group='G'/>"
                       "</Lights><Profile><Picket d='0' h='1'/><Picket d='10' h='2'/></Profile></Runway>"),
                 QString());
  EXPECT_EQ(r.width, 40.099998474121094);
  EXPECT_EQ(r.length, 3000.12353515625);
  EXPECT_EQ(r.end0.size, 40.1);
  EXPECT_EQ(r.name, "ВПП 1");
  EXPECT_EQ(r.flags.value(), 32800);
  ASSERT_EQ(r.lights.size(), 1);
  EXPECT_EQ(r.lightGroups.children.value("G")->lights.size(), 1);
  // The profile shape takes the runway's label bit on its splines, not on itself.
  ASSERT_NE(r.profile.shape, nullptr);
  EXPECT_FALSE(r.profile.shape->flags.test(0x8000));
  EXPECT_TRUE(r.profile.shape->first()->flags.test(0x8000));
}

TEST(Runway, SizesNoRunwayHasAreRefused) {
  // Each refusal says so and keeps the text; sizes any runway may have read
  // as they are, a missing or empty one as 0.
  static QStringList messages;
  messages.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { messages << m; });
  const struct {
    const char* attributes;
    double length, width, safeWidth;
    int refused;
  } cases[] = {
      {"Length='1e9' Width='45' safe_width='300'", 0, 45, 300, 1},
      {"Length='-60000' Width='60'", 0, 60, 0, 1},
      {"Length='50000' Width='1000' safe_width='0'", 50000, 1000, 0, 0},
      {"Length='5500' Width='1e4' safe_width='2000'", 5500, 0, 0, 2},
      {"Length='3.4e38' Width='-3.4e38'", 0, 0, 0, 2},
      {"Length='3000' Width='-0.5' safe_width='-1000'", 3000, 0, 0, 2},
      {"Length='nan' Width='45 m' safe_width=''", 0, 0, 0, 2},
  };
  int refused = 0;
  for (const auto& c : cases) {
    QDomDocument doc;
    const Runway r(parse(doc, QString("<Runway Name='R' %1/>").arg(c.attributes)), QString());
    EXPECT_EQ(r.length, c.length) << c.attributes;
    EXPECT_EQ(r.width, c.width) << c.attributes;
    EXPECT_EQ(r.safeWidth, c.safeWidth) << c.attributes;
    EXPECT_EQ(r.refusedSizes.size(), c.refused) << c.attributes;
    for (const Runway::RefusedSize& s : r.refusedSizes)
      EXPECT_TRUE(QString(c.attributes).contains(s.attribute + "='" + s.text + "'")) << c.attributes;
    refused += c.refused;
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(messages.size(), refused) << messages.join("\n").toStdString();
  for (const QString& m : messages) EXPECT_TRUE(m.contains("refused")) << m.toStdString();
}

// A refused size: the open lists it under the main file, naming the
// runway; the runway is built without it, and a save (in one file or with
// side files) writes the file's text back until a size is set in its place.
TEST(Runway, RefusedSizesAreListedAndSavedAsTheFileGaveThem) {
  REQUIRE_TOOL("xmllint");
  QTemporaryDir dir;
  const QString path = dir.filePath("Airport.xml");
  ASSERT_TRUE(wqtest::writeBytes(
      path,
      "<!DOCTYPE VESK>\n<Airport Name=\"T\" Longitude=\"37.95\" Latitude=\"55.41\" Altitude=\"180\"><Runways>"
      "<Runway Name=\"09-27\" Width=\"1000.5\" Length=\"50000.5\" safe_width=\"-3\"/>"
      "<Runway Name=\"13-31\" Width=\"45\" Length=\"2500\" safe_width=\"60\"/></Runways></Airport>\n"));
  const QStringList reasons = {
      "runway \"09-27\": Width=\"1000.5\" refused, a runway's size lies between 0 and 1000 m",
      "runway \"09-27\": safe_width=\"-3\" refused, a runway's size lies between 0 and 1000 m",
      "runway \"09-27\": Length=\"50000.5\" refused, a runway's size lies between 0 and 50000 m"};
  const auto listed = [](const Airport& a) {
    QStringList out;
    for (const auto& f : a.unreadableFiles) out << QDir(f.path).dirName() + ": " + f.reason;
    return out;
  };
  const auto attribute = [](const QString& file, const QString& runway, const QString& name) {
    outside::Tool t;
    outside::runTool("xmllint", {"--xpath", "string(//Runway[@Name='" + runway + "']/@" + name + ")", file}, t);
    return QString::fromUtf8(t.out).trimmed();
  };
  Airport a;
  ASSERT_TRUE(a.open(path));
  ASSERT_EQ(a.runways.size(), 2);
  EXPECT_EQ(a.runways[0]->length, 0.0);
  EXPECT_EQ(a.runways[0]->width, 0.0);
  EXPECT_EQ(a.runways[0]->safeWidth, 0.0);
  QStringList expected;
  for (const QString& r : reasons) expected << "Airport.xml: " + r;
  EXPECT_EQ(listed(a), expected);

  for (const bool separate : {false, true}) {
    const QString folder = dir.filePath(separate ? "separate" : "single");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(a.save(folder + "/Airport.xml", separate));
    EXPECT_EQ(attribute(folder + "/Airport.xml", "09-27", "Length"), "50000.5") << separate;
    EXPECT_EQ(attribute(folder + "/Airport.xml", "09-27", "Width"), "1000.5") << separate;
    EXPECT_EQ(attribute(folder + "/Airport.xml", "09-27", "safe_width"), "-3") << separate;
    EXPECT_EQ(attribute(folder + "/Airport.xml", "13-31", "Length"), "2500") << separate;
    Airport back;
    ASSERT_TRUE(back.open(folder + "/Airport.xml"));
    EXPECT_EQ(listed(back), expected) << separate;
  }

  // A length set since is the runway's own: it is saved, the other refused
  // sizes still as the file gave them.
  a.runways[0]->length = 4000;
  ASSERT_TRUE(a.save(path, false));
  EXPECT_EQ(attribute(path, "09-27", "Length"), "4000");
  EXPECT_EQ(attribute(path, "09-27", "Width"), "1000.5");
}

TEST(Runway, ElementRoundTripInOneFile) {
  Runway r;
  r.name = "09L/27R";
  turnedRunway(r, 0.3);
  r.end0.geoPosition = GeoPoint(37.5, 55.5, 100);
  r.runwayProp.addLandBrake(LandBrake(1.8, 22.5, 3, 300, 3, 1.5, 0, "tdz"));
  r.profile.addPicket(Picket(Point3d(0, 0, 100)));
  r.profile.addPicket(Picket(Point3d(3000, 0, 110)));
  auto* light = new Light(Point3d(0, 0, 0), Point3d(10, 0, 0), Point3d(0, 5, 0), "EDGE", "G1", 0.5);
  r.lights.append(light);
  r.addLightToGroups(light);
  r.rebuildShapes(Runway::kGlyphFolder);

  QDomDocument doc;
  const QDomElement e = writeRunway(doc, r);
  QStringList children;
  for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) children << c.tagName();
  EXPECT_EQ(children, QStringList({"TCH_0", "TCH_1", "RunwayProp", "Profile", "Strip", "Lights"}));

  const Runway back(e, QString());
  EXPECT_EQ(back.name, r.name);
  EXPECT_EQ(back.length, 3000.0);
  EXPECT_EQ(back.end0.geoPosition.Longitude, 37.5);
  EXPECT_EQ(back.runwayProp.LandBrakes.size(), 1);
  EXPECT_EQ(back.profile.pickets.size(), 2);
  ASSERT_NE(back.profile.shape, nullptr);
  ASSERT_NE(back.strip, nullptr);
  EXPECT_EQ(back.strip->size(), r.strip->size());
  ASSERT_EQ(back.lights.size(), 1);
  EXPECT_EQ(back.lights[0]->type, "EDGE");

  // Flag 4: nothing at all.
  r.flags.set(4);
  QDomDocument none;
  EXPECT_TRUE(writeRunway(none, r).isNull());
}

TEST(Runway, SideFiles) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString dir = tmp.path() + "/";
  ASSERT_TRUE(QDir(dir).mkdir("AirData"));
  Runway r;
  r.name = "27R";
  turnedRunway(r, 1.0);
  for (int i = 0; i < 3; ++i) {
    auto* l = new Light(Point3d(i, 0, 0), Point3d(i + 10, 0, 0), Point3d(i, 5, 0), "EDGE", "G", 0.5);
    r.lights.append(l);
  }
  r.lights[1]->flags.set(4);  // not saved
  QImage img(64, 64, QImage::Format_ARGB32);
  QPainter p(&img);
  r.draw(&p);  // builds and keeps the marking shape
  p.end();
  ASSERT_NE(r.strip, nullptr);
  EXPECT_EQ(r.strip->name, "27R_shape");

  QDomDocument doc;
  const QDomElement e = writeRunway(doc, r, true, "AirData/", dir);
  EXPECT_EQ(e.firstChildElement("Strip").attribute("filename"), "AirData/27R_Strip.xml");
  const QDomElement lightsElement = e.firstChildElement("Lights");
  EXPECT_EQ(lightsElement.attribute("filename"), "AirData/27R_Lights.xml");
  EXPECT_FALSE(lightsElement.hasChildNodes());

  // The side files as an outside reader sees them.
  const QString lightsFile = dir + "AirData/27R_Lights.xml";
  const QString stripFile = dir + "AirData/27R_Strip.xml";
  QFile f(lightsFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readLine().startsWith("<!DOCTYPE VESK>"));
  f.close();
  if (!QStandardPaths::findExecutable("xmllint").isEmpty()) {
    EXPECT_EQ(xmllintCount(lightsFile, "count(/Lights/Light)"), "2");
    EXPECT_EQ(xmllintCount(stripFile, "count(/Shape/Spline)"), QString::number(r.strip->size()));
    EXPECT_EQ(xmllintCount(stripFile, "string(/Shape/@Name)"), "27R_shape");
  }

  const Runway back(e, dir);
  ASSERT_NE(back.strip, nullptr);
  EXPECT_EQ(back.strip->size(), r.strip->size());
  EXPECT_EQ(back.lights.size(), 2);

  // A side file that cannot be read: the runway's own (empty) element, no lights.
  QFile::remove(lightsFile);
  QFile::remove(stripFile);
  const Runway lost(e, dir);
  EXPECT_TRUE(lost.lights.isEmpty());
  EXPECT_EQ(lost.strip, nullptr);

  // A name that would lead out of the side folder stays inside it.
  r.name = "../../evil";
  QDomDocument doc2;
  const QDomElement e2 = writeRunway(doc2, r, true, "AirData/", dir);
  EXPECT_EQ(e2.firstChildElement("Lights").attribute("filename"), "AirData/.._.._evil_Lights.xml");
  EXPECT_TRUE(QFile::exists(dir + "AirData/.._.._evil_Lights.xml"));
  EXPECT_FALSE(QFile::exists(tmp.path() + "/../evil_Lights.xml"));
}

// The "Strip" side file may be a shapefile, as a route or an object may;
// files of other kinds stay unread.
TEST(Runway, StripFromAShapefile) {
  Shape marks;
  Spline line;
  for (const Point3d& p : {Point3d(0, 0, 0), Point3d(100, 0, 0), Point3d(100, 10, 0)}) line.appendPoint(p);
  marks.addSplineCopy(&line);
  QTemporaryDir tmp;
  const QString dir = tmp.path() + "/";
  ASSERT_TRUE(QDir(dir).mkdir("AirData"));
  ASSERT_TRUE(marks.exportShapefiles(dir + "AirData/strip.shp", false));  // the lines: strip_l.shp
  ASSERT_TRUE(QFile::copy(dir + "AirData/strip_l.shp", dir + "AirData/strip_l.dat"));

  QDomDocument doc;
  const Runway r(parse(doc, "<Runway Name='09'><Strip filename='AirData/strip_l.shp'/></Runway>"), dir);
  ASSERT_NE(r.strip, nullptr);
  ASSERT_EQ(r.strip->size(), 1);
  EXPECT_EQ(knotsOf(*r.strip->first()), knotsOf(line));

  QDomDocument other;
  const Runway unread(parse(other, "<Runway Name='09'><Strip filename='AirData/strip_l.dat'/></Runway>"), dir);
  EXPECT_EQ(unread.strip, nullptr);
}

TEST(Runway, OutlineAndAxis) {
  const Runway r;
  const Spline rect = r.outline(false, true);
  EXPECT_EQ(rect.name, "Runway_rect");
  EXPECT_TRUE(rect.closed && rect.filled);
  EXPECT_EQ(rect.fillColor, QColor(0, 0, 100, 40));
  EXPECT_EQ(rect.lineColor.alpha(), 0);
  const std::vector<Point3d> want = {{0, 20, 0}, {3000, 20, 0}, {3000, -20, 0}, {0, -20, 0}};
  EXPECT_EQ(knotsOf(rect), want);
  const std::vector<Point3d> safe = {{-100, 10, 0}, {3100, 10, 0}, {3100, -10, 0}, {-100, -10, 0}};
  EXPECT_EQ(knotsOf(r.outline(true, true)), safe);
  EXPECT_EQ(r.outline(true, false).fillColor, QColor(100, 100, 100, 40));

  // On a slope the safety area follows the sloped line; the axis too, whose
  // third knot lies short of x = L.
  Runway s;
  turnedRunway(s, 0.0);
  const std::vector<Point3d> sk = knotsOf(s.outline(true, false));
  EXPECT_NEAR(sk[0].x, -100, 1e-9);
  EXPECT_NEAR(sk[0].z, -10.0 * 100 / 3000, 1e-9);
  EXPECT_NEAR(sk[1].z, 10.0 * 3100 / 3000, 1e-9);
  const Spline axis = s.axisLine(true, false);
  ASSERT_EQ(axis.count(), 4);
  EXPECT_LT(axis.knotPoint(2).x, 3000);
  EXPECT_NEAR(axis.knotPoint(2).length(), 3000, 1e-9);
  EXPECT_EQ(s.axisLine(false, false).count(), 2);
  // With world, mapped by the frame (which stands at the first end's height).
  EXPECT_TRUE(s.outline(false, true).firstPoint().isEqual(Point3d(500, 220, 100), 1e-9));
}

TEST(Runway, FrameAndEnds) {
  Runway r;
  turnedRunway(r, M_PI / 2);
  EXPECT_TRUE(r.end0.direction.isEqual(Point3d(0, 1, 0), 1e-12));
  EXPECT_TRUE(r.end1.direction.isEqual(Point3d(0, -1, 0), 1e-12));
  EXPECT_EQ(r.end0.localPosition, Point3d(500, 200, 100));
  EXPECT_TRUE(r.end1.localPosition.isEqual(Point3d(500, 3200, 110), 1e-9));

  // Ends from positions, and back: length and frame follow the ends.
  Runway e;
  e.end0.localPosition = Point3d(10, 10, 5);
  e.end1.localPosition = Point3d(10 + 300, 10 + 400, 9);
  e.end0.geoPosition.Altitude = 5;
  e.end1.geoPosition.Altitude = 9;
  e.frameFromEnds();
  EXPECT_EQ(e.length, 500.0);
  EXPECT_TRUE(e.frame().Row0.isEqual(Point3d(0.6, 0.8, 0), 1e-12));
  EXPECT_TRUE(e.frame().Row1.isEqual(Point3d(-0.8, 0.6, 0), 1e-12));
  EXPECT_EQ(e.frame().Row3, Point3d(10, 10, 5));
  EXPECT_TRUE(e.end1.localPosition.isEqual(Point3d(310, 410, 9), 1e-9));

  // Coincident ends, or a frame without an x axis: the x axis stands in, so
  // no NaN reaches heights, outlines or designations.
  Runway c;
  c.end0.localPosition = c.end1.localPosition = Point3d(7, 7, 0);
  c.frameFromEnds();
  EXPECT_EQ(c.length, 0.0);
  EXPECT_EQ(c.end0.direction, Point3d(1, 0, 0));
  EXPECT_EQ(c.end1.direction, Point3d(-1, 0, 0));
  Point3d q(7, 7, 3);
  c.heightAt(q);
  EXPECT_TRUE(std::isfinite(q.z));
  for (const Point3d& k : knotsOf(c.outline(true, true))) EXPECT_TRUE(std::isfinite(k.x) && std::isfinite(k.z));
  c.rebuildShapes(Runway::kGlyphFolder);
  for (const Spline* s : *c.strip)
    for (const Knot* k : s->knots) ASSERT_TRUE(std::isfinite(k->point.x) && std::isfinite(k->point.y));
  Runway z;
  z.setFrame(Transform(0));
  EXPECT_EQ(z.end0.direction, Point3d(1, 0, 0));
  EXPECT_EQ(z.end1.localPosition, Point3d(3000, 0, 0));
  bool ok = false;
  z.frame().inverse(&ok);
  EXPECT_TRUE(ok);

  // updateEnds: nothing without a loaded airport; flag 64 keeps the
  // geographic positions.
  Airport a;
  Runway u;
  turnedRunway(u, 0.0);
  u.updateEnds(&a);
  EXPECT_FALSE(u.end0.geoPosition.isValid());
  a.setReferencePoint(GeoPoint(37.6, 55.75, 0));
  u.flags.set(64);
  u.updateEnds(&a);
  EXPECT_FALSE(u.end0.geoPosition.isValid());
  u.flags.remove(64);
  u.updateEnds(&a);
  EXPECT_TRUE(u.end1.geoPosition.isValid());
  const Point3d back = a.geoToLocal(u.end1.geoPosition);
  EXPECT_TRUE(back.isEqual(Point3d(3500, 200, 110), 1e-4)) << back.x << " " << back.y << " " << back.z;
}

TEST(Runway, HeightQuery) {
  Runway r;
  turnedRunway(r, 0.7);
  auto at = [&](double x, double y) {
    return r.frame().map(Point3d(x, y, 0)) - Point3d(0, 0, r.frame().Row3.z);
  };
  struct Case {
    double x, y, ground;
    bool ok;
    double z;
  };
  r.safeWidth = 60;
  const Case cases[] = {
      {1500, 0, 0, true, 105},
      {-50, 0, 90, true, 95},      {3050, 5, 90, true, 100},  {1500, 25, 90, true, 105 - 0.5 * 15},
      {1500, 31, 90, false, 0},    {-100, 0, 90, false, 0},   {3100, 0, 90, false, 0},
  };
  for (const Case& c : cases) {
    Point3d p = at(c.x, c.y);
    p.z = c.ground;
    EXPECT_EQ(r.heightAt(p), c.ok) << c.x << " " << c.y;
    EXPECT_NEAR(p.z, c.ok ? c.z : c.ground, 1e-9) << c.x << " " << c.y;
  }
  // The defaults (width 40, safe width 20): 15 m beside the axis lies on the
  // runway but outside the safety band that the query answers for.  Without
  // a profile the ends themselves are outside (strict comparisons).
  Runway d;
  for (const Point3d& pt : {Point3d(1500, 15, 0), Point3d(0, 0, 0), Point3d(3000, 0, 0)}) {
    Point3d p = pt;
    EXPECT_FALSE(d.heightAt(p)) << pt.x;
    EXPECT_EQ(p.z, 0.0);
  }
  // With a profile, the profile answers.
  r.profile.addPicket(Picket(Point3d(0, 0, 200)));
  r.profile.addPicket(Picket(Point3d(3000, 0, 230)));
  Point3d q = at(1000, 0);
  EXPECT_TRUE(r.heightAt(q));
  EXPECT_NEAR(q.z, 210, 1e-9);
}

TEST(Runway, BoundsOfATurnedRunway) {
  Runway r;
  turnedRunway(r, M_PI / 4);
  auto* l = new Light(Point3d(100, 40, 0), Point3d(110, 40, 0), Point3d(100, 45, 0), "T", "G", 1);
  r.lights.append(l);
  r.profile.addPicket(Picket(Point3d(0, -30, 100)));
  Point3d lo = r.end0.localPosition, hi = lo;
  r.bounds(lo, hi);
  // Every corner of the runway-frame box of the contents lies in the result.
  for (const Point3d& c : {Point3d(0, -30, 0), Point3d(100, 40, 0), Point3d(0, 40, 0), Point3d(100, -30, 0)}) {
    const Point3d w = r.frame().map(c);
    EXPECT_TRUE(isInBounds(w, lo - Point3d(1e-9, 1e-9, 1e-9), hi + Point3d(1e-9, 1e-9, 1e-9))) << c.x << " " << c.y;
  }
  EXPECT_TRUE(isInBounds(r.end1.localPosition, lo, hi));
}

TEST(Runway, ProfileFromShape) {
  Runway r;
  turnedRunway(r, 0.4);
  // One spline: a picket per knot, at the knot, in runway coordinates.
  Shape line;
  auto* s = new Spline;
  // Knots at heights 50 + x / 100 (the frame's own origin stands at 100).
  for (double x : {0.0, 1000.0, 3000.0}) s->appendPoint(r.frame().map(Point3d(x, 0, -50 + x / 100)));
  line.addSpline(s);
  r.setProfileFromShape(line);
  ASSERT_EQ(r.profile.pickets.size(), 3);
  EXPECT_TRUE(r.profile.pickets[1]->position.isEqual(Point3d(1000, 0, 60), 1e-6));
  EXPECT_EQ(r.profile.pickets[1]->section, nullptr);
  ASSERT_NE(r.profile.shape, nullptr);

  // Several splines: a picket per spline, its cross-section kept.
  Shape sections;
  for (double x : {500.0, 2500.0}) {
    auto* c = new Spline;
    c->name = QString("pk%1").arg(x);
    for (double y : {20.0, 0.0, -20.0}) c->appendPoint(r.frame().map(Point3d(x, y, -30)));
    sections.addSpline(c);
  }
  r.setProfileFromShape(sections);
  ASSERT_EQ(r.profile.pickets.size(), 2);
  const Picket& pk = *r.profile.pickets[0];
  EXPECT_EQ(pk.name, "pk500");
  ASSERT_NE(pk.section, nullptr);
  EXPECT_NEAR(pk.position.x, 500, 1e-6);
  Point3d q = r.frame().map(Point3d(1500, 10, 0));
  EXPECT_TRUE(r.heightAt(q));
  EXPECT_NEAR(q.z, 70, 1e-6);
}

TEST(Runway, MarkingShapeDrawingAndCopies) {
  ASSERT_TRUE(airporttest::ensureGuiApp());  // the name labels
  Runway r;
  r.name = "R1";
  r.end0.name = "09";
  r.end1.name = "27L";
  turnedRunway(r, 0.0);
  r.flags.set(0x8000);
  QImage img(300, 300, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  QPainter p(&img);
  p.translate(10, 150);
  p.scale(0.09, 0.09);
  r.draw(&p);
  p.end();
  ASSERT_NE(r.strip, nullptr);
  EXPECT_EQ(r.strip->name, "R1_shape");
  EXPECT_TRUE(r.strip->flags.test(0x8000));  // the runway's flags
  // Both outlines, 59 marks, 2 + 3 glyphs.
  EXPECT_EQ(r.strip->size(), 2 + 59 + 5);
  EXPECT_EQ(r.strip->at(0)->name, "R1_rect");
  int painted = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) painted += img.pixelColor(x, y) != QColor(Qt::black);
  EXPECT_GT(painted, 100);
  Shape* kept = r.strip;
  QPainter p2(&img);
  r.draw(&p2);
  p2.end();
  EXPECT_EQ(r.strip, kept);  // reused

  r.rebuildShapes(Runway::kGlyphFolder);
  EXPECT_EQ(r.strip->name, "Runway_strip");
  EXPECT_EQ(r.strip->size(), 59 + 1 + 5);
  EXPECT_TRUE(r.strip->flags.test(64));
  EXPECT_TRUE(r.strip->at(3)->flags.test(64));

  // Nothing drawn with flag 4 or 32.
  Runway hidden;
  hidden.flags.set(32);
  QPainter p3(&img);
  hidden.draw(&p3);
  p3.end();
  EXPECT_EQ(hidden.strip, nullptr);

  // A copy is deep and starts with flags 0.
  auto* l = new Light(Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0), "T", "G", 1);
  r.lights.append(l);
  r.addLightToGroups(l);
  const Runway c(r);
  EXPECT_EQ(c.flags.value(), 0);
  ASSERT_NE(c.strip, nullptr);
  EXPECT_NE(c.strip, r.strip);
  EXPECT_EQ(c.strip->size(), r.strip->size());
  ASSERT_EQ(c.lights.size(), 1);
  EXPECT_NE(c.lights[0], l);
  EXPECT_EQ(c.lightGroups.children.value("G")->lights, QList<Light*>{c.lights[0]});
  EXPECT_EQ(c.end1.name, "27L");
  EXPECT_EQ(c.frame().Row3, r.frame().Row3);
}

TEST(Runway, Lights) {
  Runway r;
  turnedRunway(r, M_PI / 2);
  auto* a = new Light(Point3d(100, 0, 0), Point3d(110, 0, 0), Point3d(100, 5, 0), "T", "G", 1);
  auto* b = new Light(Point3d(200, 0, 0), Point3d(210, 0, 0), Point3d(200, 5, 0), "T", "G", 1);
  r.lights << a << b;
  r.addLightToGroups(a);
  r.addLightToGroups(b);

  Light stranger(*a);
  EXPECT_FALSE(r.takeLight(&stranger));
  EXPECT_FALSE(r.deleteLight(&stranger));
  EXPECT_EQ(r.lights.size(), 2);

  // Taken out into the airport's frame: placed by the runway frame.
  ASSERT_TRUE(r.takeLight(a));
  std::unique_ptr<Light> taken(a);
  EXPECT_EQ(r.lights, QList<Light*>{b});
  EXPECT_EQ(r.lightGroups.children.value("G")->lights, QList<Light*>{b});
  EXPECT_TRUE(a->position.isEqual(Point3d(500, 300, 100), 1e-9));
  EXPECT_TRUE(a->heading.isEqual(Point3d(0, 1, 0), 1e-12));

  EXPECT_TRUE(r.deleteLight(b));
  EXPECT_TRUE(r.lights.isEmpty());
  EXPECT_TRUE(r.lightGroups.children.value("G")->lights.isEmpty());
  r.lights << new Light(stranger);
  r.clearLights();
  EXPECT_TRUE(r.lights.isEmpty());
  EXPECT_TRUE(r.lightGroups.children.isEmpty());
}
