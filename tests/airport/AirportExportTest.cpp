// Airport export (KML and shapefiles, read by GDAL's ogrinfo), the images
// KML (against gdalinfo and ImageMagick) and the airport drawing (probed by
// pixels).
#include <QDomDocument>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "AirportTestUtil.h"
#include "GuiApp.h"
#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/Runway.h"
#include "scenery/BPW.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

using namespace airporttest;

namespace {

// One feature as ogrinfo prints it.
struct Feature {
  QString style;
  QString geometry;
  QVector<Point3d> points;
};

QVector<Feature> ogrFeatures(const QString& path) {
  ToolRun t;
  QVector<Feature> features;
  if (!runTool("ogrinfo", {"-ro", "-al", path}, t) || t.code != 0) {
    ADD_FAILURE() << "ogrinfo " << path.toStdString() << ": " << t.err.constData();
    return features;
  }
  const QRegularExpression geometry(QStringLiteral("^\\s+((?:MULTI)?(?:POLYGON|LINESTRING)(?: Z)?) \\((.*)\\)\\s*$"));
  for (const QString& line : QString::fromUtf8(t.out).split('\n')) {
    if (line.startsWith("OGRFeature(")) {
      features.append(Feature());
    } else if (!features.isEmpty()) {
      Feature& f = features.last();
      if (line.trimmed().startsWith("Style = ")) f.style = line.trimmed().mid(8);
      const QRegularExpressionMatch m = geometry.match(line);
      if (m.hasMatch()) {
        f.geometry = m.captured(1);
        QString body = m.captured(2);
        body.remove('(').remove(')');
        for (const QString& tuple : body.split(',')) {
          const QStringList c = tuple.trimmed().split(' ');
          if (c.size() == 3) f.points.append(Point3d(c[0].toDouble(), c[1].toDouble(), c[2].toDouble()));
        }
      }
    }
  }
  return features;
}

Point3d centre(const QVector<Point3d>& ring) {
  Point3d sum;
  const int n = ring.size() - 1;  // the ring repeats its first point
  for (int i = 0; i < n; ++i) sum = sum + ring[i];
  return sum * (1.0 / n);
}

// The sample opened from a copy; the overlay's picture named by its place
// in that copy.
std::unique_ptr<Airport> openSample(const QTemporaryDir& dir) {
  auto a = std::make_unique<Airport>();
  EXPECT_TRUE(a->open(copySample(dir.path())));
  for (BPW* b : a->images) b->fileName = dir.filePath(b->fileName);
  return a;
}

QString pixel(const QString& image, int x, int y) {
  ToolRun t;
  runTool("convert", {image, "-format", QStringLiteral("%[pixel:p{%1,%2}]").arg(x).arg(y), "info:"}, t);
  return QString::fromUtf8(t.out).trimmed();
}

// "srgb(200,50,50)" and the like.
QColor magickColour(const QString& text) {
  const QRegularExpressionMatch m = QRegularExpression("\\((\\d+),(\\d+),(\\d+)").match(text);
  return m.hasMatch() ? QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()) : QColor();
}

}  // namespace

TEST(AirportExport, KmlAndShapefilesReadByOgr) {
  AIRPORT_REQUIRE_TOOL("ogrinfo");
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  std::unique_ptr<Airport> a = openSample(dir);
  ASSERT_TRUE(a->exportKml(dir.filePath("site.final.kml")));
  ASSERT_TRUE(a->exportShapefiles(dir.filePath("site.shp")));
  EXPECT_TRUE(QFile::exists(dir.filePath("site_images.kml")));

  const QVector<Feature> kml = ogrFeatures(gdalCopy(dir.filePath("site.final.kml")));
  // By hand: per runway its contour (style "runway") then its markings;
  // the airplane route ("rout"), the car route, the terminal ("object"),
  // stand A1's region ("parking"; the other stand has none); four end
  // circles.
  std::unique_ptr<Shape> built(a->runways[0]->buildMarkingShape());
  const int marks0 = built->size();
  const int marks1 = a->runways[1]->strip->size();
  const int region = a->parkings[0]->Region->size();
  ASSERT_EQ(kml.size(), 1 + marks0 + 1 + marks1 + 1 + 1 + 1 + region + 4);
  const struct {
    int index;
    const char* style;
    const char* geometry;
  } expected[] = {
      {0, "@runway", "POLYGON Z"},
      {1 + marks0, "@runway", "POLYGON Z"},
      {2 + marks0 + marks1, "@rout", "LINESTRING Z"},
      {3 + marks0 + marks1, "", "LINESTRING Z"},
      {4 + marks0 + marks1, "@object", "POLYGON Z"},
      {5 + marks0 + marks1, "@parking", ""},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(kml[e.index].style, QString(e.style)) << e.index;
    if (*e.geometry) {
      EXPECT_EQ(kml[e.index].geometry, QString(e.geometry)) << e.index;
    }
  }
  int styled = 0;
  for (const Feature& f : kml) styled += !f.style.isEmpty();
  EXPECT_EQ(styled, 4 + region);

  // The circles' centres are the runway ends.
  const RunwayEnd* ends[] = {&a->runways[0]->end0, &a->runways[0]->end1, &a->runways[1]->end0, &a->runways[1]->end1};
  for (int i = 0; i < 4; ++i) {
    const Feature& circle = kml[kml.size() - 4 + i];
    EXPECT_EQ(circle.geometry, "LINESTRING Z");
    const Point3d c = centre(circle.points);
    EXPECT_NEAR(c.x, ends[i]->geoPosition.Longitude, 1e-7) << "end " << i;
    EXPECT_NEAR(c.y, ends[i]->geoPosition.Latitude, 1e-7) << "end " << i;
  }

  // The shapefiles hold the same vertices (KML keeps eight decimals).
  QVector<Feature> shp = ogrFeatures(dir.filePath("site_p.shp"));
  shp += ogrFeatures(dir.filePath("site_l.shp"));
  QVector<Feature> flat = kml.mid(0, kml.size() - 4);
  ASSERT_EQ(shp.size(), flat.size());
  // Matched by their vertices rounded to 1e-5 degrees (about a metre),
  // then compared to the eight decimals KML keeps.
  const auto key = [](const Feature& f) {
    QString k = QString::number(f.points.size());
    for (const Point3d& p : f.points) k += QStringLiteral(" %1,%2,%3").arg(p.x, 0, 'f', 5).arg(p.y, 0, 'f', 5).arg(p.z, 0, 'f', 1);
    return k;
  };
  const auto byKey = [&key](const Feature& f, const Feature& g) { return key(f) < key(g); };
  std::sort(flat.begin(), flat.end(), byKey);
  std::sort(shp.begin(), shp.end(), byKey);
  int polygons = 0;
  for (int i = 0; i < shp.size(); ++i) {
    polygons += shp[i].geometry.contains("POLYGON");
    ASSERT_EQ(shp[i].points.size(), flat[i].points.size()) << i;
    for (int k = 0; k < shp[i].points.size(); ++k)
      EXPECT_TRUE(shp[i].points[k].isEqual(flat[i].points[k], 1e-8))
          << i << " vertex " << k << ": " << shp[i].points[k].x << " " << shp[i].points[k].y << " " << shp[i].points[k].z
          << " / " << flat[i].points[k].x << " " << flat[i].points[k].y << " " << flat[i].points[k].z;
  }
  EXPECT_EQ(polygons, ogrFeatures(dir.filePath("site_p.shp")).size());

  // The style bits stay on the airport's own shapes.
  EXPECT_TRUE(a->airplaneRoute->flags.test(0x20000000) && a->airplaneRoute->first()->flags.test(0x20000000));
  EXPECT_TRUE(a->objects[0]->first()->flags.test(0x40000000));
  EXPECT_TRUE(a->parkings[0]->Region->first()->flags.test(static_cast<int>(0x80000000u)));
  EXPECT_EQ(a->carRoute->flags.value() & 0xF0000000, 0);
}

// The export holds the runway markings whether or not the airport was drawn
// before (drawing keeps the marking shape it builds).
TEST(AirportExport, ResultDoesNotDependOnDrawing) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  std::unique_ptr<Airport> a = openSample(dir);
  ASSERT_TRUE(a->exportKml(dir.filePath("before.kml")));
  ASSERT_EQ(a->runways[0]->strip, nullptr);
  QImage image(100, 100, QImage::Format_ARGB32);
  QPainter p(&image);
  a->draw(&p);
  p.end();
  ASSERT_NE(a->runways[0]->strip, nullptr);
  ASSERT_TRUE(a->exportKml(dir.filePath("after.kml")));
  EXPECT_EQ(readBytes(dir.filePath("before.kml")), readBytes(dir.filePath("after.kml")));

  Airport empty;
  ASSERT_TRUE(empty.exportKml(dir.filePath("empty.kml")));
  EXPECT_FALSE(readBytes(dir.filePath("empty.kml")).contains("<Placemark"));
  EXPECT_FALSE(QFile::exists(dir.filePath("empty_images.kml")));
}

// A point that is no finite number fails both exports, with a reason, and
// leaves no file.
TEST(AirportExport, NonFinitePointsFailTheExports) {
  QTemporaryDir dir;
  std::unique_ptr<Airport> a = openSample(dir);
  a->refPoint.Latitude = std::nan("");
  EXPECT_FALSE(a->exportKml(dir.filePath("nan.kml")));
  EXPECT_FALSE(a->fileError.isEmpty());
  EXPECT_FALSE(QFile::exists(dir.filePath("nan.kml")));
  EXPECT_FALSE(a->exportShapefiles(dir.filePath("nan.shp")));
  EXPECT_FALSE(a->fileError.isEmpty());
  EXPECT_FALSE(QFile::exists(dir.filePath("nan_l.shp")));
}

TEST(AirportExport, ImagesKmlAgainstGdalAndImageMagick) {
  AIRPORT_REQUIRE_TOOL("gdalinfo");
  AIRPORT_REQUIRE_TOOL("convert");
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  std::unique_ptr<Airport> a = openSample(dir);
  ASSERT_TRUE(a->exportKml(dir.filePath("site.kml")));
  QDomDocument doc;
  ASSERT_TRUE(doc.setContent(readBytes(dir.filePath("site_images.kml"))));
  EXPECT_EQ(doc.documentElement().attribute("xmlns"), "http://www.opengis.net/kml/2.2");
  const QDomElement document = doc.documentElement().firstChildElement("Document");
  EXPECT_EQ(document.firstChildElement("name").text(), QString::fromUtf8("ОБРАЗЦОВО_IMAGES"));
  const QDomElement overlay = document.firstChildElement("GroundOverlay");
  EXPECT_EQ(overlay.firstChildElement("name").text(), "apron");
  const QString jpeg = overlay.firstChildElement("Icon").firstChildElement("href").text();
  // Beside the KML files, not beside the picture.
  EXPECT_EQ(jpeg, dir.path() + QDir::separator() + "apron.jpg");
  const QDomElement box = overlay.firstChildElement("LatLonBox");

  // gdalinfo's corners of the picture through its world file.
  ToolRun t;
  ASSERT_TRUE(runTool("gdalinfo", {"-json", dir.filePath("images/apron.png")}, t));
  QJsonDocument info = QJsonDocument::fromJson(t.out);
  const QJsonObject corners = info.object().value("cornerCoordinates").toObject();
  const QJsonArray ul = corners.value("upperLeft").toArray(), lr = corners.value("lowerRight").toArray();
  ASSERT_EQ(ul.size(), 2);
  EXPECT_NEAR(box.firstChildElement("north").text().toDouble(), ul[1].toDouble(), 1e-12);
  EXPECT_NEAR(box.firstChildElement("west").text().toDouble(), ul[0].toDouble(), 1e-12);
  EXPECT_NEAR(box.firstChildElement("south").text().toDouble(), lr[1].toDouble(), 1e-12);
  EXPECT_NEAR(box.firstChildElement("east").text().toDouble(), lr[0].toDouble(), 1e-12);
  for (const char* side : {"north", "south", "east", "west"})
    EXPECT_TRUE(box.firstChildElement(side).text().contains(QRegularExpression("^\\d+\\.\\d{12}$"))) << side;

  // The copy stands the right way up: ImageMagick's pixels of the JPEG
  // copy are those of the picture (within the JPEG's losses).
  const QString png = dir.filePath("images/apron.png");
  for (const QPoint& p : {QPoint(15, 12), QPoint(15, 30), QPoint(50, 5)}) {
    const QColor want = magickColour(pixel(png, p.x(), p.y()));
    const QColor got = magickColour(pixel(jpeg, p.x(), p.y()));
    ASSERT_TRUE(want.isValid() && got.isValid()) << pixel(jpeg, p.x(), p.y()).toStdString();
    EXPECT_NEAR(got.red(), want.red(), 24) << p.x() << "," << p.y();
    EXPECT_NEAR(got.green(), want.green(), 24) << p.x() << "," << p.y();
  }

  // An images file that cannot be written fails the export before any of
  // its files is written.
  QDir().mkpath(dir.filePath("blocked_images.kml"));
  const auto before = snapshot(dir.path());
  EXPECT_FALSE(a->exportKml(dir.filePath("blocked.kml")));
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The export writes over its own files only: a KML, images file or JPEG copy
// counts as its own while it holds the bytes it wrote, recorded beside
// them.  A file of the user's (or one the user changed), a link or a
// write-protected file of a fixed name fails the whole export before any
// file is written; a JPEG copy's name goes to the next free one.
TEST(AirportExport, WritesOverItsOwnFilesOnly) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  std::unique_ptr<Airport> a = openSample(dir);
  const QString out = dir.filePath("export");
  QDir().mkpath(out);
  const QByteArray photo = "the user's own photo";
  ASSERT_TRUE(writeBytes(out + "/apron.jpg", photo));
  ASSERT_TRUE(a->exportKml(out + "/site.kml"));
  EXPECT_EQ(readBytes(out + "/apron.jpg"), photo);
  EXPECT_TRUE(readBytes(out + "/site_images.kml").contains("/apron_2.jpg</href>"));
  const QByteArray copy = readBytes(out + "/apron_2.jpg");
  ASSERT_TRUE(copy.startsWith("\xff\xd8"));
  // Its own copy is taken again; once the user's picture stands there, the
  // next name.
  ASSERT_TRUE(a->exportKml(out + "/site.kml"));
  EXPECT_TRUE(readBytes(out + "/site_images.kml").contains("/apron_2.jpg</href>"));
  ASSERT_TRUE(writeBytes(out + "/apron_2.jpg", photo + " 2"));
  ASSERT_TRUE(a->exportKml(out + "/site.kml"));
  EXPECT_EQ(readBytes(out + "/apron_2.jpg"), photo + " 2");
  EXPECT_TRUE(readBytes(out + "/site_images.kml").contains("/apron_3.jpg</href>"));
  EXPECT_EQ(readBytes(out + "/apron_3.jpg"), copy);

  // Files of fixed names: the user's, a link, a write-protected one.
  a->name = "RENAMED";
  const QString outside = dir.filePath("keep.txt");
  ASSERT_TRUE(writeBytes(outside, "kept"));
  const auto userFile = [&](const QString& p) { return QFile::remove(p) && writeBytes(p, "the user's own"); };
  const auto link = [&](const QString& p) { return QFile::remove(p) && QFile::link(outside, p); };
  const auto protect = [&](const QString& p) {
    return QFile::setPermissions(p, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
  };
  const struct {
    const char* file;
    std::function<bool(const QString&)> make;
  } cases[] = {{"site_images.kml", userFile}, {"site.kml", userFile}, {"site.kml", link},
               {"site_images.kml", link},     {"site.kml", protect},  {"site_images.kml", protect}};
  for (const auto& c : cases) {
    QTemporaryDir caseDir;
    ASSERT_TRUE(copyTree(out, caseDir.path(), true));
    ASSERT_TRUE(c.make(caseDir.filePath(c.file))) << c.file;
    const auto before = snapshot(caseDir.path());
    EXPECT_FALSE(a->exportKml(caseDir.filePath("site.kml"))) << c.file;
    EXPECT_EQ(snapshot(caseDir.path()), before) << c.file;
    EXPECT_EQ(readBytes(outside), "kept");
  }
  // Unchanged, the files are the export's again.
  ASSERT_TRUE(a->exportKml(out + "/site.kml"));
  EXPECT_TRUE(readBytes(out + "/site_images.kml").contains("RENAMED_IMAGES"));
}

// A filled red building from (500, 100) to (right, 300) in the local frame.
static Shape* redBuilding(double right) {
  auto* building = new Shape;
  Spline box;
  for (const Point3d& p : {Point3d(500, 100, 0), Point3d(right, 100, 0), Point3d(right, 300, 0), Point3d(500, 300, 0)})
    box.appendPoint(p);
  box.closed = box.filled = true;
  box.fillColor = box.lineColor = QColor(200, 0, 0);
  box.updateLength();
  building->addSplineCopy(&box);
  return building;
}

// Layers probed by pixels: a light over its runway, the opacity, the
// airport's and an airfield's "not drawn" bit.
TEST(AirportDraw, LayersOpacityAndHiddenItems) {
  ASSERT_TRUE(ensureGuiApp());
  Airport a;
  a.setReferencePoint(GeoPoint(30.0, 60.0, 0.0));
  auto* r = new Runway;
  r->setFrame(Transform());
  a.runways.append(r);
  QDomDocument doc;
  doc.setContent(QStringLiteral("<Light type=\"B\" size=\"30\"><position x=\"1500\" y=\"0\" z=\"0\"/>"
                                "<heading x=\"1\" y=\"0\" z=\"0\"/></Light>"));
  a.addLight(new Light(doc.documentElement()));
  a.lightTypeNamed("B")->front = QColor(Qt::blue);
  a.objects.append(redBuilding(800));
  doc.setContent(QStringLiteral("<Airfield name=\"F\"><Coord Longitude=\"29.9\" Latitude=\"59.95\"/>"
                                "<Coord Longitude=\"30.1\" Latitude=\"59.95\"/><Coord Longitude=\"30.1\" Latitude=\"60.05\"/>"
                                "<Coord Longitude=\"29.9\" Latitude=\"60.05\"/></Airfield>"));
  a.airfields.append(new Airfield(doc.documentElement()));
  a.airfields.first()->point = GeoPoint(30.0, 60.0, 0.0);

  // 0.1 pixel per metre, north up, the origin at (50, 50).
  const auto render = [&a](double opacity) {
    QImage image(400, 100, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setOpacity(0.75);
    p.translate(50, 50);
    p.scale(0.1, -0.1);
    a.opacity = opacity;
    a.draw(&p);
    EXPECT_DOUBLE_EQ(p.opacity(), 0.75);
    return image;
  };
  const QImage full = render(1.0);
  const QColor light = full.pixelColor(200, 50), runway = full.pixelColor(100, 50), ground = full.pixelColor(380, 90);
  EXPECT_GT(light.blue(), light.red() + 60) << "the light is drawn over its runway";
  EXPECT_NE(runway, ground);
  EXPECT_LT(ground.red(), 255) << "the airfield is drawn";
  const QColor object = full.pixelColor(115, 30);
  EXPECT_GT(object.red(), object.green() + 80);

  const QImage half = render(0.5);
  const QColor faded = half.pixelColor(115, 30);
  EXPECT_GT(faded.green(), object.green() + 40) << "half transparent";
  EXPECT_LT(faded.green(), 230);

  a.airfields.first()->flags.set(32);
  EXPECT_EQ(render(1.0).pixelColor(380, 90), QColor(Qt::white));
  a.flags.set(32);
  const QImage none = render(1.0);
  QImage white(400, 100, QImage::Format_ARGB32);
  white.fill(Qt::white);
  EXPECT_EQ(none, white);
}

// Labels are drawn last: a label's text over a filled object shows in the
// label's colour, and a hidden label leaves the object as it was.
TEST(AirportDraw, LabelsOverEverything) {
  ASSERT_TRUE(ensureGuiApp());
  Airport a;
  a.setReferencePoint(GeoPoint(30.0, 60.0, 0.0));
  a.objects.append(redBuilding(900));
  Transform at;
  at.Row3 = Point3d(520, 150, 0);
  a.labels.append(new Label(QStringLiteral("WW"), 100.0, QColor(0, 220, 0), at));

  const auto greenPixels = [&a] {
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.translate(50, 50);
    p.scale(0.1, -0.1);
    a.draw(&p);
    p.end();
    int n = 0;
    for (int y = 20; y <= 40; ++y)
      for (int x = 100; x <= 140; ++x) {
        const QColor c = image.pixelColor(x, y);
        n += c.green() > c.red() + 80;
      }
    return n;
  };
  EXPECT_GT(greenPixels(), 20) << "the label's text shows over the object";
  a.labels.first()->flags.set(32);
  EXPECT_EQ(greenPixels(), 0);
}
