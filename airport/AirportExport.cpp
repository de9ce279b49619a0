// Export of the airport to KML (with the images file of its overlays) and
// to shapefiles, through one shape of polylines.
#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QHash>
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

// The name of the images file's data that lists the export's JPEG copies,
// each as "<file name> <SHA-256 of its bytes>".
const QString kCopyData = QStringLiteral("wq_jpeg_copy");

QString contentHash(const QString& path) {
  QByteArray bytes;
  if (wq::readRegularFile(path, bytes) != wq::FileRead::Ok) return QString();
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The JPEG copies an earlier export wrote beside the images file, by file
// name with the hash of the bytes it wrote.  A file counts as such a copy
// only while it holds those very bytes: an images file of the user's own
// that names a picture makes it no copy.
QHash<QString, QString> copiesMadeBefore(const QString& imagesPath) {
  QHash<QString, QString> copies;
  QByteArray bytes;
  if (wq::readRegularFile(imagesPath, bytes) != wq::FileRead::Ok) return copies;
  QDomDocument doc;
  if (!wq::xml::parseDocument(doc, bytes)) return copies;
  const QDomNodeList data = doc.elementsByTagName(QStringLiteral("Data"));
  for (int i = 0; i < data.size(); ++i) {
    const QDomElement d = data.at(i).toElement();
    if (d.attribute(QStringLiteral("name")) != kCopyData) continue;
    const QStringList parts = d.firstChildElement(QStringLiteral("value")).text().split(QLatin1Char(' '));
    // Plain file names only: a copy lies beside the images file.
    if (parts.size() == 2 && !parts[0].contains(QLatin1Char('/')) && parts[0].endsWith(QLatin1String(".jpg")))
      copies.insert(parts[0], parts[1]);
  }
  return copies;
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
  const QHash<QString, QString> madeBefore = copiesMadeBefore(imagesPath);

  QDomDocument doc;
  doc.appendChild(doc.createProcessingInstruction(
      QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"%1\"").arg(QLatin1String(wq::kKmlEncoding))));
  QDomElement kml = doc.createElement(QStringLiteral("kml"));
  kml.setAttribute(QStringLiteral("xmlns"), QStringLiteral("http://www.opengis.net/kml/2.2"));
  doc.appendChild(kml);
  QDomElement document = doc.createElement(QStringLiteral("Document"));
  kml.appendChild(document);
  document.appendChild(createTextElement(doc, QStringLiteral("name"), name + QStringLiteral("_IMAGES")));
  QDomElement copies = doc.createElement(QStringLiteral("ExtendedData"));
  document.appendChild(copies);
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
      const bool ours =
          !there.isSymLink() && (!there.exists() || (there.isFile() && madeBefore.contains(file) &&
                                                     madeBefore.value(file) == contentHash(there.filePath())));
      if (ours && !taken.contains(file.toLower())) break;
    }
    taken.insert(file.toLower());
    bool ok = false;
    const QString jpeg = folder + QDir::separator() + file;
    document.appendChild(b->writeKml(doc, jpeg, &ok));
    const QString hash = ok ? contentHash(jpeg) : QString();
    if (!hash.isEmpty()) {
      QDomElement data = doc.createElement(QStringLiteral("Data"));
      data.setAttribute(QStringLiteral("name"), kCopyData);
      data.appendChild(createTextElement(doc, QStringLiteral("value"), file + QLatin1Char(' ') + hash));
      copies.appendChild(data);
    }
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
