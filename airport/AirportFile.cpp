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

#include <type_traits>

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
#include "spline/PlainTree.h"
#include "spline/SplineXml.h"
#include "spline/StreamDoc.h"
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

using wq::xml::PlainNode;
using wq::xml::PlainTree;
using wq::xml::StreamDoc;
using wq::xml::StreamElement;

// The two documents a save writes into: the DOM, and the streaming document
// that turns each item into text as soon as it is written.

// Writes the finished items of parent (nothing for the DOM, which is
// written whole at the end).
void flush(QDomDocument&, QDomElement&) {}
void flush(StreamDoc& doc, StreamElement& parent) { doc.flush(parent); }

// Runs the DOM writer f(doc, element) of an item that has no streaming
// writer of its own: the attributes it sets on element and the elements it
// appends are copied, in the DOM's order, from a scratch DOM element.
template <class F>
void throughDom(QDomDocument& doc, QDomElement& element, F f) {
  f(doc, element);
}
template <class F>
void throughDom(StreamDoc& doc, StreamElement& element, F f) {
  QDomDocument scratch;
  QDomElement e = scratch.createElement(QStringLiteral("scratch"));
  f(scratch, e);
  if (e.hasAttributes()) doc.importAttributes(e, element);
  for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
    element.appendChild(doc.import(c));
}

// A side document of the separate-files mode, indented by 4.
template <class Doc>
struct SideDoc;
template <>
struct SideDoc<QDomDocument> {
  QDomDocument doc{kDocType};
  QByteArray finish() { return wq::toAscii(doc.toString(4)); }
};
template <>
struct SideDoc<StreamDoc> {
  StreamDoc doc{kDocType, 4};
  QByteArray finish() {
    doc.finish();
    return doc.bytes();
  }
};

// Appends one item section.  In the separate-files mode the section is an
// empty element naming its side file "AirData/<section>.xml", whose root of
// the section's name holds the items.
template <class Doc, class Element, class List, class Write>
void writeSection(Doc& doc, Element& root, const QString& tag, const List& items, SaveContext& ctx,
                  Write writeItem) {
  if (items.isEmpty()) return;
  auto section = doc.createElement(tag);
  root.appendChild(section);
  if (!ctx.separate()) {
    for (const auto& item : items) {
      writeItem(doc, section, item);
      flush(doc, section);
    }
    return;
  }
  const QString file = sideFile(tag + QStringLiteral(".xml"));
  section.setAttribute(QStringLiteral("filename"), file);
  SideDoc<Doc> side;
  auto sideRoot = side.doc.createElement(tag);
  side.doc.appendChild(sideRoot);
  for (const auto& item : items) {
    writeItem(side.doc, sideRoot, item);
    flush(side.doc, sideRoot);
  }
  ctx.write(file, side.finish());
}

// A route or an object shape: inline, or an empty element naming its
// shape file.  Shapes that would write nothing are left out.
template <class Doc, class Element>
void writeShape(Doc& doc, Element& parent, const QString& tag, const Shape& shape, const QString& fileName,
                SaveContext& ctx) {
  if (shape.isEmpty() || shape.flags.test(4)) return;
  if (!ctx.separate()) {
    shape.writeXml(doc, parent, tag);
    flush(doc, parent);
    return;
  }
  const QString file = sideFile(fileName);
  auto e = doc.createElement(tag);
  e.setAttribute(QStringLiteral("filename"), file);
  parent.appendChild(e);
  flush(doc, parent);
  if (!shape.save(ctx.folder() + QLatin1Char('/') + file)) ctx.fail();
}

// ---- reading ---------------------------------------------------------------------

const QStringList& xmlSuffix() {
  static const QStringList s{QStringLiteral("xml")};
  return s;
}

// The items of a DOM element or of a node of the plain tree.
template <class Node, class Make>
void readItems(const Node& section, Make& make) {
  for (Node e = section.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) make(e);
}

// Every element child of the section is one item; comments and text
// between them are no items.  The section is the root's child of that name,
// or, when it names a side file that opens and parses, the first element of
// that name there (none: no items).  A refused, missing or broken side file
// leaves the main file's element.  A side file in the plain form is read
// through the plain tree when the main file is.
template <class Node, class Make>
void readSection(const Node& root, const QString& tag, const QString& folder, Make make) {
  const Node e = root.firstChildElement(tag);
  if (e.isNull() || !e.hasAttribute(QStringLiteral("filename"))) return readItems(e, make);
  const QString path = wq::airport::sideFilePath(folder, e.attribute(QStringLiteral("filename")), xmlSuffix());
  if (path.isNull()) return readItems(e, make);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return readItems(e, make);
  const QByteArray bytes = file.readAll();
  if (std::is_same<Node, PlainNode>::value) {
    PlainTree side;
    if (side.parse(bytes)) return readItems(side.firstElementNamed(tag), make);
  }
  QDomDocument holder;
  if (!wq::xml::parseDocument(holder, bytes)) return readItems(e, make);
  readItems(holder.elementsByTagName(tag).item(0).toElement(), make);
}

// Runs the DOM reader f(element) of an item that has no reader of the plain
// tree: the element's bytes, a plain document of their own, parsed by the
// DOM give the same subtree.
template <class F>
void throughDom(const QDomElement& e, F f) {
  f(e);
}
template <class F>
void throughDom(const PlainNode& e, F f) {
  QDomDocument holder;
  if (!e.isNull()) wq::xml::parseDocument(holder, e.elementBytes());
  f(holder.documentElement());
}

// The attributes of an element, as a DOM element of a scratch document.
QDomElement attributesOf(const QDomElement& e, QDomDocument&) { return e; }
QDomElement attributesOf(const PlainNode& e, QDomDocument& holder) {
  QDomElement copy = holder.createElement(e.nodeName());
  for (const auto& a : e.attributes()) copy.setAttribute(a.first, a.second);
  return copy;
}

Shape* newShape(const QDomElement& e) { return new Shape(static_cast<const QDomNode&>(e)); }
Shape* newShape(const PlainNode& e) { return new Shape(e); }

// A route or object: the shape of the element itself, or of the shape file
// it names (an XML shape file or a shapefile).  None when it has no spline.
template <class Node>
Shape* readShape(const Node& e, const QString& folder) {
  Shape* shape = nullptr;
  if (!e.hasAttribute(QStringLiteral("filename"))) {
    shape = newShape(e);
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

// Reads the document of the "Airport" element root into in; false when it
// has no reference point.
template <class Node>
bool readAirport(Airport& in, const Node& root, const QString& path) {
  in.name = wq::xml::through8Bit(root.attribute(QStringLiteral("Name")));
  in.aip = wq::xml::through8Bit(root.attribute(QStringLiteral("AIP")));
  in.category = wq::xml::through8Bit(root.attribute(QStringLiteral("Category")));
  in.country = wq::xml::through8Bit(root.attribute(QStringLiteral("Country")));
  QDomDocument holder;
  in.refPoint.readXml(attributesOf(root, holder));
  if (!in.refPoint.isValid()) return false;
  in.refPoint.setLocked(true);
  throughDom(root.firstChildElement(QStringLiteral("KTA")), [&](const QDomElement& e) { in.kta.readXml(e); });
  if (!in.kta.isValid()) in.kta = in.refPoint;

  const QString folder = folderOf(path);
  const QString dir = folder + QLatin1Char('/');
  const Node runwaySection = root.firstChildElement(QStringLiteral("Runways"));
  for (Node e = runwaySection.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    throughDom(e, [&](const QDomElement& d) { in.runways.append(new Runway(d, dir)); });
  readSection(root, QStringLiteral("Airfields"), folder, [&](const auto& e) {
    throughDom(e, [&](const QDomElement& d) { in.airfields.append(new Airfield(d)); });
  });
  readSection(root, QStringLiteral("Lights"), folder, [&](const auto& e) { in.addLight(new Light(e)); });
  readSection(root, QStringLiteral("Parkings"), folder, [&](const auto& e) { in.parkings.append(new Parking(e)); });
  for (const char* tag : {"Airplane_rout", "Car_rout"}) {
    const Node e = root.firstChildElement(QLatin1String(tag));
    if (e.isNull()) continue;
    (tag[0] == 'A' ? in.airplaneRoute : in.carRoute) = readShape(e, folder);
  }
  readSection(root, QStringLiteral("Tracks"), folder, [&](const auto& e) { in.tracks.append(new Track(e)); });
  const Node objectSection = root.firstChildElement(QStringLiteral("Objects"));
  for (Node e = objectSection.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
    if (Shape* s = readShape(e, folder)) in.objects.append(s);
  const Node contour = root.firstChildElement(QStringLiteral("Contour"));
  if (!contour.isNull()) in.objects.append(newShape(contour));
  readSection(root, QStringLiteral("PortPoints"), folder, [&](const auto& e) {
    throughDom(e, [&](const QDomElement& d) { in.portPoints.append(new PortPoint(d)); });
  });
  readSection(root, QStringLiteral("Labels"), folder, [&](const auto& e) {
    throughDom(e, [&](const QDomElement& d) { in.labels.append(new Label(d)); });
  });
  readSection(root, QStringLiteral("BPWs"), folder, [&](const auto& e) {
    throughDom(e, [&](const QDomElement& d) {
      auto* b = new BPW;
      b->read(d);
      in.images.append(b);
    });
  });
  return true;
}

// Writes the document into doc, each item flushed as soon as it is written.
template <class Doc>
void writeAirport(Airport& a, Doc& doc, const QString& folder, SaveContext& ctx) {
  auto root = doc.createElement(QStringLiteral("Airport"));
  throughDom(doc, root, [&](QDomDocument&, QDomElement& e) {
    e.setAttribute(QStringLiteral("Country"), wq::xml::xmlText(a.country.toUpper()));
    e.setAttribute(QStringLiteral("Category"), wq::xml::xmlText(a.category.toUpper()));
    e.setAttribute(QStringLiteral("Name"), wq::xml::xmlText(a.name.toUpper()));
    e.setAttribute(QStringLiteral("AIP"), wq::xml::xmlText(a.aip.toUpper()));
    a.refPoint.writeXml(e);
  });
  doc.appendChild(root);
  auto ktaElement = doc.createElement(QStringLiteral("KTA"));
  throughDom(doc, ktaElement, [&](QDomDocument&, QDomElement& e) { a.kta.writeXml(e); });
  root.appendChild(ktaElement);

  const bool separateFiles = ctx.separate();
  if (!a.runways.isEmpty()) {
    auto section = doc.createElement(QStringLiteral("Runways"));
    root.appendChild(section);
    for (const Runway* r : a.runways) {
      // Two runways of one name get side files of their own.
      QString base;
      if (separateFiles && !r->flags.test(4))
        base = ctx.claim(wq::airport::safeFileName(r->name), {QStringLiteral("_Strip.xml"), QStringLiteral("_Lights.xml")});
      throughDom(doc, section, [&](QDomDocument& d, QDomElement& s) {
        if (!r->write(d, s, separateFiles, kSideFolder + QLatin1Char('/'), folder + QLatin1Char('/'), base))
          ctx.fail();
      });
      flush(doc, section);
    }
  }
  writeSection(doc, root, QStringLiteral("Parkings"), a.parkings, ctx,
               [](auto& d, auto& p, const Parking* item) { item->write(d, p); });
  if (a.airplaneRoute)
    writeShape(doc, root, QStringLiteral("Airplane_rout"), *a.airplaneRoute, QStringLiteral("Airplane_rout.xml"), ctx);
  if (a.carRoute) writeShape(doc, root, QStringLiteral("Car_rout"), *a.carRoute, QStringLiteral("Car_rout.xml"), ctx);
  writeSection(doc, root, QStringLiteral("Lights"), a.lights, ctx,
               [](auto& d, auto& p, const Light* item) { item->write(d, p); });
  writeSection(doc, root, QStringLiteral("Tracks"), a.tracks, ctx,
               [](auto& d, auto& p, Track* item) { item->write(d, p); });
  writeSection(doc, root, QStringLiteral("PortPoints"), a.portPoints, ctx, [](auto& d, auto& p, const PortPoint* item) {
    throughDom(d, p, [&](QDomDocument& dd, QDomElement& pp) { item->write(dd, pp); });
  });
  writeSection(doc, root, QStringLiteral("Labels"), a.labels, ctx, [](auto& d, auto& p, const Label* item) {
    throughDom(d, p, [&](QDomDocument& dd, QDomElement& pp) { item->write(dd, pp); });
  });
  if (!a.objects.isEmpty()) {
    auto section = doc.createElement(QStringLiteral("Objects"));
    root.appendChild(section);
    for (const Shape* s : a.objects) {
      if (!s) continue;
      // Two objects of one name get shape files of their own; the file's
      // real name is the one the element names.
      const QString file =
          ctx.separate() ? ctx.claim(wq::airport::safeFileName(s->name), {QStringLiteral(".xml")}) + QStringLiteral(".xml")
                         : QString();
      writeShape(doc, section, QStringLiteral("Shape"), *s, file, ctx);
    }
  }
  writeSection(doc, root, QStringLiteral("Airfields"), a.airfields, ctx, [](auto& d, auto& p, const Airfield* item) {
    throughDom(d, p, [&](QDomDocument& dd, QDomElement& pp) { item->write(dd, pp); });
  });
  writeSection(doc, root, QStringLiteral("BPWs"), a.images, ctx, [](auto& d, auto& p, const BPW* item) {
    if (!item->flags.test(4)) throughDom(d, p, [&](QDomDocument& dd, QDomElement& pp) { item->write(dd, pp); });
  });
}

}  // namespace

// ---- saving ----------------------------------------------------------------------

bool Airport::save(const QString& path, bool separateFiles) { return save(path, separateFiles, FileRoad::Any); }

bool Airport::save(const QString& path, bool separateFiles, FileRoad road) {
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

  bool written;
  if (road == FileRoad::Dom) {
    QDomDocument doc(kDocType);
    writeAirport(*this, doc, folder, ctx);
    // In both modes; nothing when there are no light types.
    written = ctx.ok() && writeLightTypes(folder + QStringLiteral("/lights"));
    if (written) {
      const QByteArray bytes = wq::toAscii(doc.toString(1));
      written = main.write(bytes) == bytes.size();
    }
  } else {
    // The text goes into the new main file while the items are written.
    StreamDoc doc(kDocType, 1, &main);
    writeAirport(*this, doc, folder, ctx);
    written = ctx.ok() && writeLightTypes(folder + QStringLiteral("/lights")) && doc.finish();
  }
  if (!written) {
    main.cancelWriting();
    return false;
  }
  return main.commit();
}

// ---- loading -----------------------------------------------------------------------

bool Airport::load(const QString& path) { return load(path, FileRoad::Any); }

bool Airport::load(const QString& path, FileRoad road) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  // Read into a document of its own: this one changes only when the file
  // turned out to be an airport.
  Airport in;
  PlainTree tree;
  if (road == FileRoad::Any && tree.parse(bytes)) {
    const PlainNode root = tree.firstElementNamed(QStringLiteral("Airport"));
    if (root.isNull() || !readAirport(in, root, path)) return false;
  } else {
    QDomDocument doc;
    if (!wq::xml::parseDocument(doc, bytes)) return false;
    const QDomElement root = doc.elementsByTagName(QStringLiteral("Airport")).item(0).toElement();
    if (root.isNull() || !readAirport(in, root, path)) return false;
  }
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
