// Export of the airport to KML (with the images file of its overlays) and
// to shapefiles, through one shape of polylines.
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QSet>

#include <memory>

#include "airport/Airport.h"
#include "airport/AirportPath.h"
#include "airport/Parking.h"
#include "airport/Runway.h"
#include "scenery/BPW.h"
#include "spline/Kml.h"
#include "spline/RegularFile.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/Text8.h"

namespace {

constexpr int kRunwayStyle = 0x10000000;
constexpr int kRouteStyle = 0x20000000;
constexpr int kObjectStyle = 0x40000000;
constexpr int kParkingStyle = static_cast<int>(0x80000000u);

// A flattened copy of the spline in its parent's frame, added to out.
void addFlattened(Shape& out, const Spline& s) {
  std::unique_ptr<Spline> flat(s.toPolylineSpline(true));
  if (!flat) return;
  const int before = out.size();
  out.addSpline(flat.get());
  if (out.size() > before) flat.release();
}

// A flattened copy of the shape, placed by its own frame and then by
// frame, merged into out.
void mergeFlattened(Shape& out, const Shape& shape, const Transform& frame = Transform()) {
  Shape placed(shape);
  placed.assignTransform(placed.transform() * frame);
  out.merge(std::unique_ptr<Shape>(placed.toPolylineShape(true)));
}

// The file names of the JPEG copies that an images file names beside
// itself: the copies an earlier export made there.
QSet<QString> copiesNamedBy(const QString& imagesPath) {
  QSet<QString> names;
  QByteArray bytes;
  if (wq::readRegularFile(imagesPath, bytes) != wq::FileRead::Ok) return names;
  QDomDocument doc;
  if (!wq::xml::parseDocument(doc, bytes)) return names;
  const QString folder = QDir::cleanPath(QFileInfo(imagesPath).absolutePath());
  const QDomNodeList hrefs = doc.elementsByTagName(QStringLiteral("href"));
  for (int i = 0; i < hrefs.size(); ++i) {
    const QFileInfo copy(QDir::fromNativeSeparators(hrefs.at(i).toElement().text()));
    if (QDir::cleanPath(copy.absolutePath()) == folder && copy.suffix() == QLatin1String("jpg"))
      names.insert(copy.fileName());
  }
  return names;
}

}  // namespace

Shape Airport::toShape() {
  Shape out;
  out.name = name;
  for (Runway* r : runways) {
    std::unique_ptr<Spline> contour(r->profile.shape ? r->profile.contour(r->width) : nullptr);
    if (contour) {
      Transform frame = r->frame();
      frame.Row3.z = 0.0;
      contour->assignTransform(contour->transform() * frame);
    } else {
      contour = std::make_unique<Spline>(r->outline(false, true));
    }
    contour->flags.set(kRunwayStyle);
    contour->setKnotFlags(kRunwayStyle, true);
    addFlattened(out, *contour);

    // The markings are those that drawing shows, built the same way when
    // the runway has not been drawn yet: the export does not depend on it.
    std::unique_ptr<Shape> built(r->strip ? nullptr : r->buildMarkingShape());
    mergeFlattened(out, r->strip ? *r->strip : *built, r->frame());
  }
  if (airplaneRoute) {
    airplaneRoute->setFlags(kRouteStyle, true);
    mergeFlattened(out, *airplaneRoute);
  }
  if (carRoute) mergeFlattened(out, *carRoute);
  for (Shape* s : objects) {
    if (!s) continue;
    s->setFlags(kObjectStyle, true);
    mergeFlattened(out, *s);
  }
  for (Parking* p : parkings) {
    if (!p->Region) continue;
    p->Region->setFlags(kParkingStyle, true);
    mergeFlattened(out, *p->Region, p->frame());
  }
  out.setTransform(true, Transform());
  return out;
}

bool Airport::exportKml(const QString& path) {
  Shape shape = toShape();
  for (Runway* r : runways) {
    for (RunwayEnd* end : {&r->end0, &r->end1}) {
      Spline circle(QStringLiteral("Spline"), false, -1, QColor(Qt::black), false, QColor(Qt::gray));
      circle.makeCircle(1.0);
      circle.transformKnots(end->frame(this));
      circle.updateLength();
      shape.addSplineCopy(&circle);
    }
  }
  shapeLocalToGeo(shape);
  if (!shape.exportKml(path)) return false;
  if (images.isEmpty()) return true;

  const QFileInfo info(path);
  const QString folder = info.path();
  const QString imagesPath = folder + QDir::separator() + info.baseName() + QStringLiteral("_images.kml");
  const QSet<QString> madeBefore = copiesNamedBy(imagesPath);

  QDomDocument doc;
  doc.appendChild(doc.createProcessingInstruction(
      QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"%1\"").arg(QLatin1String(wq::kKmlEncoding))));
  QDomElement kml = doc.createElement(QStringLiteral("kml"));
  kml.setAttribute(QStringLiteral("xmlns"), QStringLiteral("http://www.opengis.net/kml/2.2"));
  doc.appendChild(kml);
  QDomElement document = doc.createElement(QStringLiteral("Document"));
  kml.appendChild(document);
  document.appendChild(createTextElement(doc, QStringLiteral("name"), name + QStringLiteral("_IMAGES")));
  // Each picture's JPEG copy lies beside the KML files, under a name of its
  // own: never over a file that this export or the last one into this
  // folder did not make.
  QSet<QString> taken;
  bool copied = true;
  for (const BPW* b : images) {
    const QString base = wq::airport::safeFileName(b->name);
    QString file;
    for (int n = 1;; ++n) {
      file = (n == 1 ? base : base + QStringLiteral("_%1").arg(n)) + QStringLiteral(".jpg");
      const QFileInfo there(QDir(folder).filePath(file));
      const bool ours = !there.isSymLink() && (!there.exists() || (there.isFile() && madeBefore.contains(file)));
      if (ours && !taken.contains(file.toLower())) break;
    }
    taken.insert(file.toLower());
    bool ok = false;
    document.appendChild(b->writeKml(doc, folder + QDir::separator() + file, &ok));
    copied = copied && ok;
  }
  // Written in the code page the declaration names, as the main KML file.
  return wq::airport::writeContained(folder, imagesPath, wq::toKmlEncoding(doc.toString(4))) && copied;
}

bool Airport::exportShapefiles(const QString& path) {
  Shape shape = toShape();
  shapeLocalToGeo(shape);
  return shape.exportShapefiles(path, true);
}
