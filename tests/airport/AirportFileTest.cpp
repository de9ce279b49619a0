// The airport file: opening the shared sample, saving in both modes and
// reading back, the byte form, failures that must leave files and the open
// document alone, and a hostile file that must not reach outside its folder.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "AirportTestUtil.h"
#include "GuiApp.h"
#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

using namespace airporttest;

namespace {

void expectXmllintAccepts(const QString& folder) {
  if (QStandardPaths::findExecutable("xmllint").isEmpty()) return;
  for (const QString& f : filesBelow(folder)) {
    if (!f.endsWith(".xml")) continue;
    ToolRun t;
    ASSERT_TRUE(runTool("xmllint", {"--noout", folder + "/" + f}, t));
    EXPECT_EQ(t.code, 0) << f.toStdString() << ": " << t.err.constData();
  }
}

}  // namespace

TEST(AirportFile, OpensTheSample) {
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.path())));
  EXPECT_TRUE(a.isLoaded());
  EXPECT_EQ(a.name, QString::fromUtf8("ОБРАЗЦОВО"));
  EXPECT_EQ(a.category, "B");
  EXPECT_TRUE(a.referencePoint().locked);
  EXPECT_TRUE(a.ktaLocal.isEqual(Point3d(600, -250, 182), 1e-6));
  ASSERT_EQ(a.runways.size(), 2);
  EXPECT_EQ(a.parkings.size(), 2);
  EXPECT_EQ(a.lights.size(), 3);
  EXPECT_EQ(a.tracks.size(), 1);
  EXPECT_EQ(a.portPoints.size(), 3);
  EXPECT_EQ(a.labels.size(), 1);
  EXPECT_EQ(a.objects.size(), 1);
  EXPECT_EQ(a.airfields.size(), 1);
  EXPECT_EQ(a.images.size(), 1);
  ASSERT_TRUE(a.airplaneRoute && a.carRoute);

  // The east-west runway's frame from its ends.
  const Transform& f = a.runways[0]->frame();
  EXPECT_TRUE(f.Row0.isEqual(Point3d(1, 0, 0), 1e-9));
  EXPECT_TRUE(f.Row1.isEqual(Point3d(0, 1, 0), 1e-9));
  EXPECT_TRUE(f.Row2.isEqual(Point3d(0, 0, 1), 1e-12));
  EXPECT_TRUE(f.Row3.isEqual(Point3d(-1500, 200, 180), 1e-3));
  // The airplane route is open, corners at its ends (knots are stored
  // flat, so both routes lie at height 0).
  for (const Spline* s : *a.airplaneRoute) {
    EXPECT_FALSE(s->closed);
    EXPECT_EQ(s->knots.first()->type, KnotType::BezierCorner);
    for (const Knot* k : s->knots) EXPECT_EQ(k->point.z, 0.0);
  }
  EXPECT_TRUE(a.carRoute->first()->knots.first()->point.isEqual(Point3d(300, 520, 0), 1e-12));
  // Light types from the file, bound everywhere.
  EXPECT_EQ(a.lightTypes.size(), 3);
  EXPECT_EQ(a.lights.first()->typeColor(), QColor(Qt::blue));
  EXPECT_EQ(a.runways[1]->lights.first()->typeColor(), QColor(Qt::white));
  EXPECT_TRUE(a.airfields.first()->localPoint.isEqual(a.geoToLocal(a.airfields.first()->point), 1e-9));
}

// Saving in one file and in side files, then reading either back, gives the
// same document; every file written is well-formed XML.
TEST(AirportFile, SaveBothModesAndReadBack) {
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.filePath("in"))));
  const QString one = dir.filePath("one/Airport.xml");
  const QString sep = dir.filePath("sep/Airport.xml");
  QDir().mkpath(dir.filePath("one"));
  QDir().mkpath(dir.filePath("sep"));
  ASSERT_TRUE(a.save(one, false));
  ASSERT_TRUE(a.save(sep, true));
  EXPECT_EQ(a.filePath, sep);

  EXPECT_EQ(filesBelow(dir.filePath("one")), QStringList({"Airport.xml", "lights"}));
  EXPECT_EQ(filesBelow(dir.filePath("sep")),
            QStringList({"AirData/13R-31L_Lights.xml", "AirData/13R-31L_Strip.xml",
                         "AirData/Airfields.xml", "AirData/Airplane_rout.xml", "AirData/BPWs.xml",
                         "AirData/Car_rout.xml", "AirData/Labels.xml", "AirData/Lights.xml", "AirData/Parkings.xml",
                         "AirData/PortPoints.xml", "AirData/Terminal.xml", "AirData/Tracks.xml", "Airport.xml",
                         "lights"}));
  expectXmllintAccepts(dir.filePath("one"));
  expectXmllintAccepts(dir.filePath("sep"));
  EXPECT_EQ(readBytes(dir.filePath("sep/lights")), readBytes(dir.filePath("in/lights")));

  // Byte form: indentation 1 in the main file, 4 in side files, no
  // declaration, the document type first.
  const QByteArray main = readBytes(sep);
  EXPECT_TRUE(main.startsWith("<!DOCTYPE VESK>\n<Airport "));
  EXPECT_TRUE(main.endsWith("</Airport>\n"));
  EXPECT_TRUE(main.contains("\n <Parkings filename=\"AirData/Parkings.xml\"/>\n"));
  const QByteArray side = readBytes(dir.filePath("sep/AirData/Parkings.xml"));
  EXPECT_TRUE(side.startsWith("<!DOCTYPE VESK>\n<Parkings>\n    <Parking "));

  Airport fromOne, fromSep;
  ASSERT_TRUE(fromOne.open(one));
  ASSERT_TRUE(fromSep.open(sep));
  EXPECT_EQ(fromSep.airfields.size(), 1);
  QDir().mkpath(dir.filePath("again"));
  ASSERT_TRUE(fromOne.save(dir.filePath("again/one.xml"), false));
  ASSERT_TRUE(fromSep.save(dir.filePath("again/sep.xml"), false));
  const QString expected = canonicalFile(one);
  EXPECT_EQ(canonicalFile(dir.filePath("again/one.xml")), expected);
  EXPECT_EQ(canonicalFile(dir.filePath("again/sep.xml")), expected);
}

TEST(AirportFile, ByteFormOfSmallFiles) {
  QTemporaryDir dir;
  Airport empty;
  ASSERT_TRUE(empty.save(dir.filePath("empty.xml"), false));
  const QList<QByteArray> lines = readBytes(dir.filePath("empty.xml")).split('\n');
  ASSERT_EQ(lines.size(), 5);  // four lines and the end of the last
  EXPECT_EQ(lines[0], "<!DOCTYPE VESK>");
  EXPECT_TRUE(lines[1].startsWith("<Airport ") && lines[1].contains("Name=\"NEWAIRPORT\""));
  EXPECT_EQ(lines[1].count('='), 8);
  EXPECT_TRUE(lines[2].startsWith(" <KTA ") && lines[2].endsWith("/>"));
  EXPECT_EQ(lines[3], "</Airport>");
  EXPECT_FALSE(QFile::exists(dir.filePath("lights")));

  Airport named;
  named.name = QString::fromUtf8("Пулково small");
  named.aip = "ulli";
  ASSERT_TRUE(named.save(dir.filePath("named.xml"), false));
  EXPECT_EQ(named.name, QString::fromUtf8("Пулково small"));
  Airport back;
  ASSERT_TRUE(back.load(dir.filePath("named.xml")));
  EXPECT_EQ(back.name, QString::fromUtf8("ПУЛКОВО SMALL"));
  EXPECT_EQ(back.aip, "ULLI");
  // No "KTA": the reference point stands in, locked.
  EXPECT_EQ(back.kta.toPoint(), back.referencePoint().toPoint());
}

// Side files named after items are plain names inside "AirData", one per
// item: objects of one name, an object named like a section, a name that
// climbs out of the folder.
TEST(AirportFile, SideFileNamesAreSafeAndUnique) {
  QTemporaryDir dir;
  Airport a;
  a.setReferencePoint(GeoPoint(30, 60, 0));
  a.objects << boxShape("Hangar", 0) << boxShape("Hangar", 100) << boxShape("HANGAR", 200)
            << boxShape("Parkings", 300) << boxShape("../../up", 400) << boxShape("", 500);
  a.parkings << new Parking("A320", 30, 30);
  ASSERT_TRUE(QDir().mkpath(dir.filePath("air")));
  ASSERT_TRUE(a.save(dir.filePath("air/Airport.xml"), true));
  const QStringList files = filesBelow(dir.path());
  EXPECT_EQ(files, QStringList({"air/AirData/HANGAR_3.xml", "air/AirData/Hangar.xml", "air/AirData/Hangar_2.xml",
                                "air/AirData/Parkings.xml", "air/AirData/Parkings_2.xml", "air/AirData/_._.._up.xml",
                                "air/AirData/_.xml", "air/Airport.xml"}));
  Airport b;
  ASSERT_TRUE(b.load(dir.filePath("air/Airport.xml")));
  ASSERT_EQ(b.objects.size(), 6);
  for (int i = 0; i < 6; ++i) {
    if (!a.objects[i]->name.isEmpty()) {
      EXPECT_EQ(b.objects[i]->name, a.objects[i]->name);
    }
    EXPECT_EQ(b.objects[i]->first()->knots.first()->point.x, 100.0 * i);
  }
  EXPECT_EQ(b.parkings.size(), 1);
}

// A file that is not an airport leaves the open document as it was.
TEST(AirportFile, FailedLoadsKeepTheDocument) {
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.path())));
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"broken.xml", "<Airport Longitude=\"1\" Latitude=\"2\">"},
      {"other.xml", "<!DOCTYPE VESK>\n<Shape Name=\"x\"/>\n"},
      {"nolon.xml", "<Airport Name=\"X\" Latitude=\"2\"><Runways><Runway/></Runways></Airport>"},
      {"empty.xml", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writeBytes(dir.filePath(c.name), c.text));
    EXPECT_FALSE(a.load(dir.filePath(c.name))) << c.name;
    EXPECT_FALSE(a.open(dir.filePath(c.name))) << c.name;
    EXPECT_TRUE(a.isLoaded());
    EXPECT_EQ(a.name, QString::fromUtf8("ОБРАЗЦОВО")) << c.name;
    EXPECT_EQ(a.runways.size(), 2) << c.name;
    EXPECT_EQ(a.filePath, dir.filePath("Airport.xml")) << c.name;
  }
  EXPECT_FALSE(a.load(dir.filePath("missing.xml")));
  EXPECT_EQ(a.parkings.size(), 2);

  // The root is the first "Airport" element anywhere.
  ASSERT_TRUE(writeBytes(dir.filePath("nested.xml"),
                         "<Wrapper><Airport Name=\"inner\" Longitude=\"1\" Latitude=\"2\"/></Wrapper>"));
  EXPECT_TRUE(a.load(dir.filePath("nested.xml")));
  EXPECT_EQ(a.name, "inner");
  EXPECT_TRUE(a.runways.isEmpty());
}

// A save that cannot write every file reports it and keeps the old main
// file.
TEST(AirportFile, FailedSaveLosesNothing) {
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.filePath("in"))));
  QDir().mkpath(dir.filePath("out"));
  const QString target = dir.filePath("out/Airport.xml");
  ASSERT_TRUE(writeBytes(target, "old main file"));
  ASSERT_TRUE(writeBytes(dir.filePath("out/AirData"), "a file where the side folder goes"));
  EXPECT_FALSE(a.save(target, true));
  EXPECT_EQ(readBytes(target), "old main file");
  EXPECT_EQ(filesBelow(dir.filePath("out")), QStringList({"AirData", "Airport.xml"}));

  // A folder, or a missing folder, in place of the main file.
  QDir().mkpath(dir.filePath("out/folder.xml"));
  EXPECT_FALSE(a.save(dir.filePath("out/folder.xml"), false));
  EXPECT_FALSE(a.save(dir.filePath("nowhere/Airport.xml"), false));
  // The one-file save there still works.
  EXPECT_TRUE(a.save(target, false));
  EXPECT_TRUE(readBytes(target).startsWith("<!DOCTYPE VESK>"));
}

TEST(AirportFile, OpenWithDialogAsksTheChooser) {
  QTemporaryDir dir;
  const QString path = copySample(dir.path());
  QStringList asked;
  QString answer;
  Airport::setFileChooser([&](const QString& title, const QString& start, const QString& filter) {
    asked = QStringList{title, start, filter};
    return answer;
  });
  Airport a;
  EXPECT_FALSE(a.openWithDialog(dir.path()));
  EXPECT_EQ(asked, QStringList({"Open Airport file", dir.path(), "Airport file (*.xml)"}));
  EXPECT_EQ(a.name, "newAirport");
  answer = path;
  EXPECT_TRUE(a.openWithDialog(dir.path()));
  EXPECT_EQ(a.runways.size(), 2);
  Airport::setFileChooser(nullptr);
}

// Every "filename" that leads out of the airport's folder, is absolute or
// names no expected kind of file is refused; the file's own content, a
// comment, coincident runway ends and a huge count do no harm.
TEST(AirportFile, HostileFileStaysInItsFolder) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  ASSERT_TRUE(copyTree(QStringLiteral(WQ_TEST_DATA_DIR "/airport/hostile"), dir.filePath("air")));
  QDir().mkpath(dir.filePath("outside"));
  QDir().mkpath(dir.filePath("air/AirData"));
  Airport source;
  source.setReferencePoint(GeoPoint(37.95, 55.41, 180));
  QDomDocument lightsDoc("VESK");
  QDomElement lightsRoot = lightsDoc.createElement("Lights");
  lightsDoc.appendChild(lightsRoot);
  for (const char* tag : {"Lights", "Labels", "Tracks"}) {
    QString text = QStringLiteral("<!DOCTYPE VESK>\n<%1><Light type=\"OUT\"/><Label String=\"OUT\"/>"
                                  "<Track Name=\"OUT\"/></%1>\n").arg(tag);
    ASSERT_TRUE(writeBytes(dir.filePath(QString("outside/%1.xml").arg(tag)), text.toUtf8()));
  }
  std::unique_ptr<Shape> outsideShape(boxShape("OUT", 0));
  ASSERT_TRUE(outsideShape->save(dir.filePath("outside/Route.xml")));
  ASSERT_TRUE(outsideShape->save(dir.filePath("outside/Strip.xml")));
  ASSERT_TRUE(QFile::link(dir.filePath("outside/Route.xml"), dir.filePath("air/AirData/link.xml")));
  ASSERT_TRUE(outsideShape->save(dir.filePath("air/AirData/picture.png")));  // a shape under another suffix

  Airport a;
  ASSERT_TRUE(a.open(dir.filePath("air/Airport.xml")));
  EXPECT_EQ(a.kta.toPoint(), a.referencePoint().toPoint());
  ASSERT_EQ(a.runways.size(), 1);
  const Runway* r = a.runways.first();
  EXPECT_EQ(r->strip, nullptr);
  EXPECT_TRUE(r->lights.isEmpty());
  EXPECT_TRUE(r->frame().Row0.isEqual(Point3d(1, 0, 0), 1e-12));
  EXPECT_EQ(a.airplaneRoute, nullptr);
  EXPECT_EQ(a.carRoute, nullptr);
  EXPECT_TRUE(a.objects.isEmpty());
  EXPECT_TRUE(a.labels.isEmpty());
  EXPECT_TRUE(a.tracks.isEmpty());
  ASSERT_EQ(a.lights.size(), 1);
  EXPECT_EQ(a.lights.first()->name, "no heading");
  ASSERT_EQ(a.parkings.size(), 1);
  EXPECT_EQ(a.parkings.first()->Name, "P1");

  // Drawing, exporting and saving it do no harm either, and write nothing
  // outside the folders they are given.
  QImage image(200, 200, QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.translate(100, 100);
    a.draw(&p);
  }
  EXPECT_TRUE(a.exportKml(dir.filePath("air/out.kml")));
  EXPECT_TRUE(a.save(dir.filePath("air/saved.xml"), true)) << a.fileError.toStdString();
  for (const QString& f : filesBelow(dir.path()))
    EXPECT_TRUE(f.startsWith("air/") || f.startsWith("outside/")) << f.toStdString();
  EXPECT_EQ(filesBelow(dir.filePath("outside")), QStringList({"Labels.xml", "Lights.xml", "Route.xml", "Strip.xml", "Tracks.xml"}));
  Airport back;
  ASSERT_TRUE(back.open(dir.filePath("air/saved.xml")));
  EXPECT_EQ(back.runways.first()->name, "../../escape");
  EXPECT_EQ(back.lights.size(), 1);
}

// Comments and processing instructions in every list of the main file and
// of every side file, the instructions named like the elements around them
// ("<?Coord?>", "<?TrackPoint?>", "<?Knot?>", "<?Row0?>"): none of them is an
// item, a corner, a track point, a knot or a row.  Each form reads as the
// clean sample does, and writes the same main file.
TEST(AirportFile, CommentsAndInstructionsAreNoItems) {
  QTemporaryDir dir;
  Airport sample;
  ASSERT_TRUE(sample.open(copySample(dir.filePath("sample"))));
  QDir().mkpath(dir.filePath("out"));
  ASSERT_TRUE(sample.save(dir.filePath("out/sample.xml"), false));
  const QByteArray expected = readBytes(dir.filePath("out/sample.xml"));
  ASSERT_TRUE(copyTree(QStringLiteral(WQ_TEST_DATA_DIR "/airport/commented"), dir.filePath("commented")));
  // Comments alone (the plain tree reads them), instructions besides
  // (the DOM reads them), and every section in a side file of its own.
  for (const char* form : {"Comments.xml", "Airport.xml", "Separate.xml"}) {
    SCOPED_TRACE(form);
    Airport a;
    ASSERT_TRUE(a.open(dir.filePath("commented/") + form));
    ASSERT_EQ(a.airfields.size(), 1);
    EXPECT_EQ(a.airfields[0]->coordCount(), 4);
    ASSERT_EQ(a.tracks.size(), 1);
    EXPECT_EQ(a.tracks[0]->trackPoints.size(), 4);
    EXPECT_EQ(a.tracks[0]->count(), 5);
    ASSERT_EQ(a.runways.size(), 2);
    EXPECT_EQ(a.runways[0]->profile.pickets.size(), 4);
    EXPECT_EQ(a.runways[0]->runwayProp.LandBrakes.size(), 2);
    EXPECT_EQ(a.runways[1]->lights.size(), 6);
    ASSERT_NE(a.runways[1]->strip, nullptr);
    EXPECT_EQ(a.runways[1]->strip->size(), sample.runways[1]->strip->size());
    EXPECT_EQ(a.portPoints[0]->transform().Row0, Point3d(1, 0, 0));
    const QString out = dir.filePath("out/") + form;
    ASSERT_TRUE(a.save(out, false));
    // The overlay's picture named from the save's folder: the one beside
    // the file read.
    EXPECT_EQ(readBytes(out), QByteArray(expected).replace("\"../sample/images/", "\"../commented/images/"));
  }
}
