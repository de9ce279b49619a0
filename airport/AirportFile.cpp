// The airport file: the main XML file "VESK"/"Airport", the side files of
// the separate-files mode in "AirData", and the opening that prepares a
// loaded document for work in the local frame.
#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/AirportPath.h"
#include "airport/AirportXml.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "scenery/BPW.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/Text8.h"

namespace {

const QString kSideFolder = QStringLiteral("AirData");
const QString kDocType = QStringLiteral("VESK");

QString folderOf(const QString& path) { return QFileInfo(path).path(); }

// The default chooser: the one file dialog of the toolkit.  Without a
// widget application there is no dialog to show: nothing is chosen.
QString dialogChooser(const QString& title, const QString& start, const QString& filter) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return QString();
  return QFileDialog::getOpenFileName(nullptr, title, start, filter);
}

Airport::FileChooser& fileChooser() {
  static Airport::FileChooser chooser = dialogChooser;
  return chooser;
}

// ---- writing ---------------------------------------------------------------------

// What one save writes besides the main file, and the side-file names it
// has handed out (compared without case, so that no two items share a file
// on a file system that ignores case either).
class SaveContext {
 public:
  SaveContext(const QString& folder, bool separate) : m_folder(folder), m_separate(separate) {}

  bool separate() const { return m_separate; }
  const QString& folder() const { return m_folder; }
  bool ok() const { return m_ok; }
  void fail() { m_ok = false; }

  // Keeps a file name of the side folder from being handed out.
  void reserve(const QString& fileName) { m_used.insert(fileName.toLower()); }
  // A base name for side files (the base followed by each suffix), unique
  // in this save: the base, or the base with "_2", "_3", ... added.
  QString claim(const QString& base, const QStringList& suffixes) {
    for (int n = 1;; ++n) {
      const QString b = n == 1 ? base : base + QStringLiteral("_%1").arg(n);
      bool free = true;
      for (const QString& s : suffixes) free = free && !m_used.contains((b + s).toLower());
      if (!free) continue;
      for (const QString& s : suffixes) reserve(b + s);
      return b;
    }
  }

  bool write(const QString& relative, const QByteArray& bytes) {
    if (!wq::airport::writeFileSafely(m_folder + QLatin1Char('/') + relative, bytes)) m_ok = false;
    return m_ok;
  }

 private:
  QString m_folder;
  bool m_separate;
  bool m_ok = true;
  QSet<QString> m_used;
};

QString sideFile(const QString& fileName) { return kSideFolder + QLatin1Char('/') + fileName; }

// Appends one item section.  In the separate-files mode the section is an
// empty element naming its side file "AirData/<section>.xml", whose root of
// the section's name holds the items.
template <class List, class Write>
void writeSection(QDomDocument& doc, QDomElement& root, const QString& tag, const List& items, SaveContext& ctx,
                  Write writeItem) {
  if (items.isEmpty()) return;
  QDomElement section = doc.createElement(tag);
  root.appendChild(section);
  if (!ctx.separate()) {
    for (const auto& item : items) writeItem(doc, section, item);
    return;
  }
  const QString file = sideFile(tag + QStringLiteral(".xml"));
  section.setAttribute(QStringLiteral("filename"), file);
  QDomDocument side(kDocType);
  QDomElement sideRoot = side.createElement(tag);
  side.appendChild(sideRoot);
  for (const auto& item : items) writeItem(side, sideRoot, item);
  ctx.write(file, wq::toAscii(side.toString(4)));
}

// A route or an object shape: inline, or an empty element naming its
// shape file.  Shapes that would write nothing are left out.
void writeShape(QDomDocument& doc, QDomElement& parent, const QString& tag, const Shape& shape,
                const QString& fileName, SaveContext& ctx) {
  if (shape.isEmpty() || shape.flags.test(4)) return;
  if (!ctx.separate()) {
    shape.writeXml(doc, parent, tag);
    return;
  }
  const QString file = sideFile(fileName);
  QDomElement e = doc.createElement(tag);
  e.setAttribute(QStringLiteral("filename"), file);
  parent.appendChild(e);
  if (!shape.save(ctx.folder() + QLatin1Char('/') + file)) ctx.fail();
}

// ---- reading ---------------------------------------------------------------------

const QStringList& xmlSuffix() {
  static const QStringList s{QStringLiteral("xml")};
  return s;
}

// The section element of that name: the root's child, or, when it names a
// side file that opens and parses, the first element of that name there
// (none: no items).  A refused, missing or broken side file leaves the
// main file's element.
QDomElement findSection(const QDomElement& root, const QString& tag, const QString& folder, QDomDocument& holder) {
  const QDomElement e = root.firstChildElement(tag);
  if (e.isNull() || !e.hasAttribute(QStringLiteral("filename"))) return e;
  const QString path = wq::airport::sideFilePath(folder, e.attribute(QStringLiteral("filename")), xmlSuffix());
  if (path.isNull()) return e;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || !wq::xml::parseDocument(holder, file.readAll())) return e;
  return holder.elementsByTagName(tag).item(0).toElement();
}

// Every element child of the section is one item; comments and text
// between them are no items.
template <class Make>
void readSection(const QDomElement& root, const QString& tag, const QString& folder, Make make) {
  QDomDocument holder;
  const QDomElement section = findSection(root, tag, folder, holder);
  for (QDomElement e = section.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) make(e);
}

// A route or object: the shape of the element itself, or of the shape file
// it names (an XML shape file or a shapefile).  None when it has no spline.
Shape* readShape(const QDomElement& e, const QString& folder) {
  Shape* shape = nullptr;
  if (!e.hasAttribute(QStringLiteral("filename"))) {
    shape = new Shape(static_cast<const QDomNode&>(e));
  } else {
    shape = new Shape;
    static const QStringList suffixes{QStringLiteral("xml"), QStringLiteral("shp")};
    const QString path = wq::airport::sideFilePath(folder, e.attribute(QStringLiteral("filename")), suffixes);
    if (!path.isNull()) {
      if (QFileInfo(path).suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0)
        shape->load(path);
      else
        shape->importShapefile(path, -1);
    }
  }
  if (shape->isEmpty()) {
    delete shape;
    return nullptr;
  }
  return shape;
}

}  // namespace

// ---- saving ----------------------------------------------------------------------

bool Airport::save(const QString& path, bool separateFiles) {
  filePath = path;
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) return false;
  // The main file is opened first and replaced last: a save that fails on
  // the way leaves the old main file as it was.
  QSaveFile main(path);
  if (!main.open(QIODevice::WriteOnly)) return false;

  const QString folder = folderOf(path);
  if (separateFiles) QDir(folder).mkdir(kSideFolder);
  SaveContext ctx(folder, separateFiles);
  for (const char* section : {"Parkings", "Airplane_rout", "Car_rout", "Lights", "Tracks", "PortPoints", "Labels",
                              "Airfields", "BPWs"})
    ctx.reserve(QLatin1String(section) + QStringLiteral(".xml"));

  QDomDocument doc(kDocType);
  QDomElement root = doc.createElement(QStringLiteral("Airport"));
  root.setAttribute(QStringLiteral("Country"), wq::xml::xmlText(country.toUpper()));
  root.setAttribute(QStringLiteral("Category"), wq::xml::xmlText(category.toUpper()));
  root.setAttribute(QStringLiteral("Name"), wq::xml::xmlText(name.toUpper()));
  root.setAttribute(QStringLiteral("AIP"), wq::xml::xmlText(aip.toUpper()));
  refPoint.writeXml(root);
  doc.appendChild(root);
  QDomElement ktaElement = doc.createElement(QStringLiteral("KTA"));
  kta.writeXml(ktaElement);
  root.appendChild(ktaElement);

  if (!runways.isEmpty()) {
    QDomElement section = doc.createElement(QStringLiteral("Runways"));
    root.appendChild(section);
    for (const Runway* r : runways) {
      // Two runways of one name get side files of their own.
      QString base;
      if (separateFiles && !r->flags.test(4))
        base = ctx.claim(wq::airport::safeFileName(r->name), {QStringLiteral("_Strip.xml"), QStringLiteral("_Lights.xml")});
      if (!r->write(doc, section, separateFiles, kSideFolder + QLatin1Char('/'), folder + QLatin1Char('/'), base))
        ctx.fail();
    }
  }
  writeSection(doc, root, QStringLiteral("Parkings"), parkings, ctx,
               [](QDomDocument& d, QDomElement& p, const Parking* item) { item->write(d, p); });
  if (airplaneRoute) writeShape(doc, root, QStringLiteral("Airplane_rout"), *airplaneRoute, QStringLiteral("Airplane_rout.xml"), ctx);
  if (carRoute) writeShape(doc, root, QStringLiteral("Car_rout"), *carRoute, QStringLiteral("Car_rout.xml"), ctx);
  writeSection(doc, root, QStringLiteral("Lights"), lights, ctx,
               [](QDomDocument& d, QDomElement& p, const Light* item) { item->write(d, p); });
  writeSection(doc, root, QStringLiteral("Tracks"), tracks, ctx,
               [](QDomDocument& d, QDomElement& p, Track* item) { item->write(d, p); });
  writeSection(doc, root, QStringLiteral("PortPoints"), portPoints, ctx,
               [](QDomDocument& d, QDomElement& p, const PortPoint* item) { item->write(d, p); });
  writeSection(doc, root, QStringLiteral("Labels"), labels, ctx,
               [](QDomDocument& d, QDomElement& p, const Label* item) { item->write(d, p); });
  if (!objects.isEmpty()) {
    QDomElement section = doc.createElement(QStringLiteral("Objects"));
    root.appendChild(section);
    for (const Shape* s : objects) {
      if (!s) continue;
      // Two objects of one name get shape files of their own; the file's
      // real name is the one the element names.
      const QString file =
          ctx.separate() ? ctx.claim(wq::airport::safeFileName(s->name), {QStringLiteral(".xml")}) + QStringLiteral(".xml")
                         : QString();
      writeShape(doc, section, QStringLiteral("Shape"), *s, file, ctx);
    }
  }
  writeSection(doc, root, QStringLiteral("Airfields"), airfields, ctx,
               [](QDomDocument& d, QDomElement& p, const Airfield* item) { item->write(d, p); });
  writeSection(doc, root, QStringLiteral("BPWs"), images, ctx, [](QDomDocument& d, QDomElement& p, const BPW* item) {
    if (!item->flags.test(4)) item->write(d, p);
  });

  // In both modes; nothing when there are no light types.
  if (!ctx.ok() || !writeLightTypes(folder + QStringLiteral("/lights"))) {
    main.cancelWriting();
    return false;
  }
  const QByteArray bytes = wq::toAscii(doc.toString(1));
  if (main.write(bytes) != bytes.size()) {
    main.cancelWriting();
    return false;
  }
  return main.commit();
}

// ---- loading -----------------------------------------------------------------------

bool Airport::load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QDomDocument doc;
  if (!wq::xml::parseDocument(doc, file.readAll())) return false;
  const QDomElement root = doc.elementsByTagName(QStringLiteral("Airport")).item(0).toElement();
  if (root.isNull()) return false;

  // Read into a document of its own: this one changes only when the file
  // turned out to be an airport.
  Airport in;
  in.name = wq::xml::through8Bit(root.attribute(QStringLiteral("Name")));
  in.aip = wq::xml::through8Bit(root.attribute(QStringLiteral("AIP")));
  in.category = wq::xml::through8Bit(root.attribute(QStringLiteral("Category")));
  in.country = wq::xml::through8Bit(root.attribute(QStringLiteral("Country")));
  in.refPoint.readXml(root);
  if (!in.refPoint.isValid()) return false;
  in.refPoint.setLocked(true);
  in.kta.readXml(root.firstChildElement(QStringLiteral("KTA")));
  if (!in.kta.isValid()) in.kta = in.refPoint;

  const QString folder = folderOf(path);
  const QString dir = folder + QLatin1Char('/');
  const QDomElement runwaySection = root.firstChildElement(QStringLiteral("Runways"));
  for (QDomElement e = runwaySection.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    in.runways.append(new Runway(e, dir));
  readSection(root, QStringLiteral("Airfields"), folder, [&](const QDomElement& e) { in.airfields.append(new Airfield(e)); });
  readSection(root, QStringLiteral("Lights"), folder, [&](const QDomElement& e) { in.addLight(new Light(e)); });
  readSection(root, QStringLiteral("Parkings"), folder, [&](const QDomElement& e) { in.parkings.append(new Parking(e)); });
  for (const char* tag : {"Airplane_rout", "Car_rout"}) {
    const QDomElement e = root.firstChildElement(QLatin1String(tag));
    if (e.isNull()) continue;
    (tag[0] == 'A' ? in.airplaneRoute : in.carRoute) = readShape(e, folder);
  }
  readSection(root, QStringLiteral("Tracks"), folder, [&](const QDomElement& e) { in.tracks.append(new Track(e)); });
  const QDomElement objectSection = root.firstChildElement(QStringLiteral("Objects"));
  for (QDomElement e = objectSection.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    if (Shape* s = readShape(e, folder)) in.objects.append(s);
  const QDomElement contour = root.firstChildElement(QStringLiteral("Contour"));
  if (!contour.isNull()) in.objects.append(new Shape(static_cast<const QDomNode&>(contour)));
  readSection(root, QStringLiteral("PortPoints"), folder, [&](const QDomElement& e) { in.portPoints.append(new PortPoint(e)); });
  readSection(root, QStringLiteral("Labels"), folder, [&](const QDomElement& e) { in.labels.append(new Label(e)); });
  readSection(root, QStringLiteral("BPWs"), folder, [&](const QDomElement& e) {
    auto* b = new BPW;
    b->read(e);
    in.images.append(b);
  });

  in.filePath = path;
  in.loaded = true;
  swapContent(in);
  return true;
}

bool Airport::open(const QString& path) {
  if (!load(path)) return false;
  if (!refPoint.isValid()) return false;
  ktaLocal = geoToLocal(kta);
  for (Runway* r : runways) {
    r->end0.localPosition = geoToLocal(r->end0.geoPosition);
    r->end1.localPosition = geoToLocal(r->end1.geoPosition);
    r->setFrame(r->frameOfEnds());
  }
  // The airplane routes lie on the ground, as open polylines of corners
  // at their ends.
  if (airplaneRoute) {
    for (Spline* s : *airplaneRoute) {
      if (s->knots.isEmpty()) continue;
      s->knots.first()->resetInVec();
      s->knots.last()->resetOutVec();
      s->closed = false;
      s->knots.first()->type = KnotType::BezierCorner;
      s->knots.last()->type = KnotType::BezierCorner;
      for (Knot* k : s->knots) k->point.z = k->inVec.z = k->outVec.z = 0.0;
      s->updateLength();
    }
  }
  for (Airfield* a : airfields) {
    if (!a->point.isValid()) a->point = kta;
    a->localPoint = geoToLocal(a->point);
  }
  readLightTypes(folderOf(path) + QStringLiteral("/lights"), false);
  return true;
}

void Airport::setFileChooser(FileChooser chooser) { fileChooser() = chooser ? std::move(chooser) : dialogChooser; }

bool Airport::openWithDialog(const QString& startFolder) {
  const QString path =
      fileChooser()(QStringLiteral("Open Airport file"), startFolder, QStringLiteral("Airport file (*.xml)"));
  if (path.isEmpty()) return false;
  // open replaces the whole content when it succeeds and leaves the
  // document as it was when it fails: no clearing first.
  return open(path);
}
