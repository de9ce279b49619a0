// The routes, airport lights, objects and image overlay of the shared
// sample airport (tests/data/airport, see its README).
// AirportSample.WriteExtras writes them afresh with the project's own
// writers into the folder named by WQ_WRITE_SAMPLE_EXTRAS (never into the
// source tree), with the overlay's picture and world file in images/.  It
// is how those sections were first made.
#include <QDir>
#include <QDomDocument>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "airport/Airport.h"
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

TEST(AirportSample, WriteExtras) {
  const QString out = qEnvironmentVariable("WQ_WRITE_SAMPLE_EXTRAS");
  if (out.isEmpty()) GTEST_SKIP() << "set WQ_WRITE_SAMPLE_EXTRAS to a folder to write the sample's extra sections into";
  QDir().mkpath(out + "/images");

  Airport a;
  a.name = QString::fromUtf8("ОБРАЗЦОВО");
  a.setReferencePoint(GeoPoint(37.95, 55.41, 180.0));
  a.kta = a.localToGeo(Point3d(600.0, -250.0, 182.0));

  a.airplaneRoute = new Shape;
  a.airplaneRoute->name = "taxi";
  Spline route = polyline({{-100, 200, 180}, {-100, 420, 180}, {60, 420, 180}});
  a.airplaneRoute->addSplineCopy(&route);
  a.carRoute = new Shape;
  a.carRoute->name = "service";
  Spline road = polyline({{300, 520, 181}, {160, 520, 181}});
  a.carRoute->addSplineCopy(&road);

  for (int i = 0; i < 3; ++i) {
    QDomDocument doc;
    const QByteArray xml = QStringLiteral(
                               "<Light name=\"Т%1\" type=\"TWY_B\" on_off_group=\"taxi\" size=\"0.3\" flags=\"0\">"
                               "<position x=\"%2\" y=\"%3\" z=\"180\"/><heading x=\"0\" y=\"1\" z=\"0\"/></Light>")
                               .arg(i + 1)
                               .arg(-8)
                               .arg(250 + 50 * i)
                               .toUtf8();
    a.addLight(new Light(element(doc, xml.constData())));
  }

  auto* terminal = new Shape;
  terminal->name = "Terminal";
  Spline building = polyline({{180, 470, 185}, {260, 470, 185}, {260, 500, 185}, {180, 500, 185}}, true);
  building.filled = true;
  terminal->addSplineCopy(&building);
  a.objects.append(terminal);

  // A picture of 60 x 40 pixels over the apron: grey with a red block.
  QImage picture(60, 40, QImage::Format_RGB32);
  picture.fill(QColor(170, 170, 160));
  {
    QPainter p(&picture);
    p.fillRect(10, 8, 20, 14, QColor(200, 50, 50));
  }
  auto* overlay = new BPW;
  overlay->name = "apron";
  overlay->Longitude = 37.9506;
  overlay->Latitude = 55.4143;
  overlay->dx = 0.00006;
  overlay->dy = -0.00003;
  overlay->px = 60;
  overlay->py = 40;
  overlay->overlap = 1;
  ASSERT_TRUE(overlay->writeWorldFile(out + "/images/apron.pgw", &picture));
  overlay->fileName = "images/apron.png";
  a.images.append(overlay);

  ASSERT_TRUE(a.save(out + "/Airport.xml", false));
}
