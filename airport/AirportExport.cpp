// Export of the airport to KML (with the images file of its overlays) and
// to shapefiles, through one shape of polylines.
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <memory>

#include "airport/Airport.h"
#include "airport/AirportPath.h"
#include "airport/Parking.h"
#include "airport/Runway.h"
#include "airport/WrittenFiles.h"
#include "scenery/BPW.h"
#include "spline/Kml.h"
#include "spline/Knot.h"
#include "spline/ReplaceFiles.h"
#include "spline/RegularFile.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/Text8.h"
#include "spline/XmlWrite.h"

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

namespace {

// The KML export into the folder of written, whose path (as the images
// file names the JPEG copies) is folder; name is the KML file's name there,
// path names it in messages.
bool exportKmlInto(Airport& a, wq::airport::WrittenFiles& written, const QString& folder, const QString& name,
                   const QString& path) {
  a.fileError.clear();
  const auto fail = [&](const QString& why) {
    a.fileError = why;
    return false;
  };
  const QString imagesName = QFileInfo(name).baseName() + QStringLiteral("_images.kml");
  // The files of fixed names are checked before anything is written: a
  // file there that these exports did not write stays as it is.
  const QString refused = written.refusalToWrite(a.images.isEmpty() ? QStringList{name} : QStringList{name, imagesName});
  if (!refused.isEmpty()) return fail(refused);
  QString error;
  const auto commit = [&] { return written.commit(&error) || fail(error); };

  Shape shape = a.toShape();
  for (Runway* r : a.runways) {
    for (RunwayEnd* end : {&r->end0, &r->end1}) {
      Spline circle(QStringLiteral("Spline"), false, -1, QColor(Qt::black), false, QColor(Qt::gray));
      circle.makeCircle(1.0);
      circle.transformKnots(end->frame(&a));
      circle.updateLength();
      shape.addSplineCopy(&circle);
    }
  }
  a.shapeLocalToGeo(shape);
  const QByteArray kmlBytes = shape.toKml();
  if (kmlBytes.isEmpty()) return fail(path + QStringLiteral(": a point is not a finite number"));
  if (!written.stage(name, kmlBytes)) return fail(written.failure());
  if (a.images.isEmpty()) return commit();

  QDomDocument doc;
  doc.appendChild(doc.createProcessingInstruction(
      QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"%1\"").arg(QLatin1String(wq::kKmlEncoding))));
  QDomElement kml = doc.createElement(QStringLiteral("kml"));
  kml.setAttribute(QStringLiteral("xmlns"), QStringLiteral("http://www.opengis.net/kml/2.2"));
  doc.appendChild(kml);
  QDomElement document = doc.createElement(QStringLiteral("Document"));
  kml.appendChild(document);
  document.appendChild(createTextElement(doc, QStringLiteral("name"), a.name + QStringLiteral("_IMAGES")));
  // Each picture's JPEG copy lies beside the KML files, under a name of its
  // own: a file there that these exports did not write, or the picture
  // itself, keeps its name for itself.
  QSet<QString> taken{name.toLower(), imagesName.toLower()};
  for (const BPW* b : a.images) {
    const QString base = wq::airport::safeFileName(b->name);
    const QString picture = QFileInfo(b->picturePath()).canonicalFilePath();
    QString file;
    for (int n = 1;; ++n) {
      file = (n == 1 ? base : base + QStringLiteral("_%1").arg(n)) + QStringLiteral(".jpg");
      if (!taken.contains(file.toLower()) && written.refusalToWrite(file).isEmpty() &&
          (picture.isEmpty() || QFileInfo(QDir(folder).filePath(file)).canonicalFilePath() != picture))
        break;
    }
    taken.insert(file.toLower());
    QString why;
    const QByteArray jpeg = b->jpegCopy(&why);
    if (jpeg.isEmpty())
      return fail(QStringLiteral("overlay \"%1\": its picture %2cannot be read: %3")
                      .arg(b->name, b->fileName.isEmpty() ? QString() : b->fileName + QLatin1Char(' '), why));
    if (!written.stage(file, jpeg)) return fail(written.failure());
    document.appendChild(b->kmlOverlay(doc, folder + QDir::separator() + file));
  }
  // Written in the code page the declaration names, as the main KML file.
  if (!written.stage(imagesName, wq::toKmlEncoding(wq::xml::documentText(doc, 4)))) return fail(written.failure());
  return commit();
}

// The shapefile export into the folder of written; name gives the files'
// base name, path names them in messages.
bool exportShapefilesInto(Airport& a, wq::airport::WrittenFiles& written, const QString& path, const QString& name) {
  a.fileError.clear();
  Shape shape = a.toShape();
  a.shapeLocalToGeo(shape);
  for (const Spline* s : shape)
    for (const Knot* k : s ? s->knots : QList<Knot*>())
      if (!std::isfinite(k->point.x) || !std::isfinite(k->point.y) || !std::isfinite(k->point.z)) {
        a.fileError = path + QStringLiteral(": a point is not a finite number");
        return false;
      }
  // The set is written in the record's staging folder: an export stopped
  // half way leaves nothing beside the targets.
  const QString staging = written.stagingPath();
  if (staging.isEmpty()) {
    a.fileError = written.failure();
    return false;
  }
  QString error;
  const bool exported = shape.exportShapefiles(staging + QLatin1Char('/') + name, true,
                                               [&](const QList<QPair<QString, QString>>& files) {
                                                 for (const auto& f : files)
                                                   written.stageFile(f.first, QFileInfo(f.second).fileName());
                                                 return written.commit(&error);
                                               });
  // A file of the set that could not be written is named by its place in
  // the folder, not in the staging folder it was written into.
  const wq::WriteFailure failure = wq::takeShapefileWriteFailure();
  if (!exported && error.isEmpty() && !failure.file.isEmpty())
    error = wq::withSystemReason(QFileInfo(path).dir().filePath(QFileInfo(failure.file).fileName()) +
                                     QStringLiteral(": cannot be written"),
                                 failure.error);
  if (!exported) a.fileError = error.isEmpty() ? path + QStringLiteral(": cannot be written") : error;
  return exported;
}

}  // namespace

bool Airport::exportKml(const QString& path) {
  const QFileInfo info(path);
  wq::airport::WrittenFiles written(info.path());
  return exportKmlInto(*this, written, info.path(), info.fileName(), path);
}

bool Airport::exportKml(const wq::CheckedFolder& folder, const QString& name) {
  wq::airport::WrittenFiles written(folder);
  return exportKmlInto(*this, written, folder.path(), name, folder.path() + QLatin1Char('/') + name);
}

bool Airport::exportShapefiles(const QString& path) {
  const QFileInfo info(path);
  wq::airport::WrittenFiles written(info.path());
  return exportShapefilesInto(*this, written, path, info.fileName());
}

bool Airport::exportShapefiles(const wq::CheckedFolder& folder, const QString& name) {
  wq::airport::WrittenFiles written(folder);
  return exportShapefilesInto(*this, written, folder.path() + QLatin1Char('/') + name, name);
}
