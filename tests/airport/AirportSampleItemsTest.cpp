// The item sections of the shared sample airport (tests/data/airport,
// see its README).  AirportSample.WriteItems writes them afresh with the
// project's own writers into the folder named by WQ_WRITE_SAMPLE_ITEMS
// (never into the source tree): an airport of the sample's frame holding
// one or two items of each kind, and the overlay's picture with its world
// file in images/.  It is how those sections were first made.
#include <QDir>
#include <QDomDocument>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Track.h"
#include "scenery/BPW.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

QDomElement element(QDomDocument& doc, const char* xml) {
  doc.setContent(QString::fromUtf8(xml));
  return doc.documentElement();
}

Spline polyline(const QVector<Point3d>& points, bool closed = false) {
  Spline s;
  for (const Point3d& p : points) s.appendPoint(p);
  s.closed = closed;
  s.updateLength();
  return s;
}

}  // namespace

TEST(AirportSample, WriteItems) {
  const QString out = qEnvironmentVariable("WQ_WRITE_SAMPLE_ITEMS");
  if (out.isEmpty()) GTEST_SKIP() << "set WQ_WRITE_SAMPLE_ITEMS to a folder to write the sample's items into";
  QDir().mkpath(out + "/images");

  Airport a;
  a.name = QString::fromUtf8("ОБРАЗЦОВО");
  a.setReferencePoint(GeoPoint(37.95, 55.41, 180.0));
  a.kta = a.localToGeo(Point3d(600.0, -250.0, 182.0));

  auto* stand = new Parking("A320", 37.6, 35.8);
  stand->Name = "A1";
  stand->Position = Point3d(500, -150, 180);
  stand->Heading = Point3d(0, -1, 0);
  stand->Region = new Shape;
  stand->Region->name = "A1_region";
  Spline region;
  region.makeRectangle(40, 38);
  region.filled = true;
  stand->Region->addSplineCopy(&region);
  a.parkings.append(stand);
  auto* second = new Parking("B737", 39.5, 35.8);
  second->Name = "A2";
  second->Position = Point3d(560, -150, 180);
  second->Heading = Point3d(0, -1, 0);
  a.parkings.append(second);

  a.airplaneRoute = new Shape;
  a.airplaneRoute->name = "taxi";
  Spline route = polyline({{-200, 200, 180}, {0, -100, 180}, {480, -140, 180}});
  a.airplaneRoute->addSplineCopy(&route);
  a.carRoute = new Shape;
  a.carRoute->name = "service";
  Spline road = polyline({{700, -300, 181}, {700, -150, 181}});
  a.carRoute->addSplineCopy(&road);

  for (int i = 0; i < 3; ++i) {
    QDomDocument doc;
    const QByteArray xml = QStringLiteral(
                               "<Light name=\"Т%1\" type=\"TWY_B\" on_off_group=\"taxi\" size=\"0.3\" flags=\"0\">"
                               "<position x=\"%2\" y=\"%3\" z=\"180\"/><heading x=\"0\" y=\"-1\" z=\"0\"/></Light>")
                               .arg(i + 1)
                               .arg(-190 + 10 * i)
                               .arg(150 - 50 * i)
                               .toUtf8();
    a.addLight(new Light(element(doc, xml.constData())));
  }

  auto* track = new Track(polyline({{-200, 190, 180}, {0, -90, 180}, {450, -130, 180}}));
  track->name = "taxi_1";
  track->Type = "taxi";
  track->addTrackPoint(new TrackPoint("hold", track, 0.5, 7.0, QColor(Qt::yellow), 0));
  a.tracks.append(track);

  Transform gate;
  gate.Row3 = Point3d(520, -130, 180);
  a.portPoints.append(new PortPoint(gate, "Gate 1", 6.0, QColor("#ff8000"), 0));
  Transform at;
  at.Row3 = Point3d(530, -200, 180);
  a.labels.append(new Label(QString::fromUtf8("АПРОН"), 14.0, QColor("#000080"), at));

  auto* terminal = new Shape;
  terminal->name = "Terminal";
  Spline building = polyline({{610, -225, 185}, {690, -225, 185}, {690, -195, 185}, {610, -195, 185}}, true);
  building.filled = true;
  terminal->addSplineCopy(&building);
  a.objects.append(terminal);

  {
    QDomDocument doc;
    a.airfields.append(new Airfield(element(
        doc,
        "<Airfield name=\"Field\" Longitude=\"37.95\" Latitude=\"55.405\" Altitude=\"180\">"
        "<Coord Longitude=\"37.92\" Latitude=\"55.415\" Altitude=\"180\"/><Coord Longitude=\"37.98\" Latitude=\"55.415\" Altitude=\"180\"/>"
        "<Coord Longitude=\"37.98\" Latitude=\"55.39\" Altitude=\"180\"/><Coord Longitude=\"37.92\" Latitude=\"55.39\" Altitude=\"180\"/>"
        "</Airfield>")));
  }

  // A picture of 60 x 40 pixels over the apron: grey with a red block.
  QImage picture(60, 40, QImage::Format_RGB32);
  picture.fill(QColor(170, 170, 160));
  {
    QPainter p(&picture);
    p.fillRect(10, 8, 20, 14, QColor(200, 50, 50));
  }
  auto* overlay = new BPW;
  overlay->name = "apron";
  overlay->Longitude = 37.9563;
  overlay->Latitude = 55.4091;
  overlay->dx = 0.00008;
  overlay->dy = -0.00005;
  overlay->px = 60;
  overlay->py = 40;
  overlay->overlap = 1;
  ASSERT_TRUE(overlay->writeWorldFile(out + "/images/apron.pgw", &picture));
  overlay->fileName = "images/apron.png";
  a.images.append(overlay);

  ASSERT_TRUE(a.save(out + "/Airport.xml", false));
}
