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
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/AirportFileCommit.h"
#include "airport/AirportPath.h"
#include "airport/AirportXml.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "scenery/BPW.h"
#include "spline/CheckedFolder.h"
#include "spline/ReplaceFiles.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/PlainTree.h"
#include "spline/RegularFile.h"
#include "spline/ShapeXmlLoad.h"
#include "spline/SplineXml.h"
#include "spline/StreamDoc.h"
#include "spline/Text8.h"
#include "spline/XmlChildren.h"
#include "spline/XmlWrite.h"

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
// on a file system that ignores case either).  Everything is written into
// the staging folder; the save puts it in place when all is written.
class SaveContext {
 public:
  SaveContext(const QString& staged, const QString& target, bool separate)
      : m_folder(staged), m_target(target), m_separate(separate) {}

  bool separate() const { return m_separate; }
  // The folder the save is for, which the files' relative paths start from.
  const QString& target() const { return m_target; }
  // The staging folder.
  const QString& folder() const { return m_folder; }
  bool ok() const { return m_ok; }
  // The file that could not be written, with why.
  const QString& failed() const { return m_failed; }
  // The file relative to the folder could not be written, for the reason
  // the system gave (an errno value; 0: none known).
  void fail(const QString& relative, int system) {
    if (m_ok) m_failed = wq::withSystemReason(relative + QStringLiteral(": cannot be written"), system);
    m_ok = false;
  }

  // Keeps a file name of the side folder from being handed out.
  void reserve(const QString& fileName) { m_used.insert(fileName.toLower()); }
  // Keeps the names of the entries of the side folder from being handed
  // out: a new side file never takes the place of an old one, which the
  // old main file may name.
  void avoidEntriesOf(const QString& sideFolder) {
    for (const QString& entry :
         QDir(sideFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      reserve(entry);
  }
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
  // The side file of a section or route: its own name unless that is
  // taken (by a file the last open could not read).
  void claimSection(const QString& tag) {
    m_sections.insert(tag, claim(tag, {QStringLiteral(".xml")}) + QStringLiteral(".xml"));
  }
  QString sectionFile(const QString& tag) const { return m_sections.value(tag); }

  bool write(const QString& relative, const QByteArray& bytes) {
    if (!wq::xml::writeFileAtomically(m_folder + QLatin1Char('/') + relative, bytes))
      fail(relative, wq::xml::takeWriteFailure());
    return m_ok;
  }

 private:
  QString m_folder;
  QString m_target;
  bool m_separate;
  bool m_ok = true;
  QString m_failed;
  QSet<QString> m_used;
  QHash<QString, QString> m_sections;
};

QString sideFile(const QString& fileName) { return kSideFolder + QLatin1Char('/') + fileName; }

using wq::airport::ReadLog;
using wq::airport::SideRead;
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
  QByteArray finish() { return wq::toAscii(wq::xml::documentText(doc, 4)); }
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
  const QString file = sideFile(ctx.sectionFile(tag));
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
  if (!shape.save(ctx.folder() + QLatin1Char('/') + file)) ctx.fail(file, wq::xml::takeWriteFailure());
}

// ---- reading ---------------------------------------------------------------------

const QStringList& xmlSuffix() {
  static const QStringList s{QStringLiteral("xml")};
  return s;
}

// The items of a DOM element or of a node of the plain tree.
template <class Node, class Make>
void readItems(const Node& section, Make& make) {
  wq::xml::forEachChildElement(section, make);
}

// Every element child of the section is one item; comments and text
// between them are no items.  The section is the root's child of that name,
// or, when it names a side file that opens and parses, the first element of
// that name there (none: no items).  A refused, missing or broken side file
// leaves the main file's element; all but a missing one are noted in the
// log.  A side file in the plain form is read through the plain tree when
// the main file is.
template <class Node, class Make>
void readSection(const Node& root, ReadLog& log, const QString& tag, const QString& folder, Make make) {
  const Node e = root.firstChildElement(tag);
  if (e.isNull() || !e.hasAttribute(QStringLiteral("filename"))) {
    readItems(e, make);
    return;
  }
  const SideRead read = wq::airport::readSideFile(
      folder, e.attribute(QStringLiteral("filename")), xmlSuffix(), &log, [&](const QByteArray& bytes) {
        if (std::is_same<Node, PlainNode>::value) {
          PlainTree side;
          if (side.parse(bytes)) {
            readItems(side.firstElementNamed(tag), make);
            return true;
          }
        }
        QDomDocument holder;
        if (!wq::xml::parseDocument(holder, bytes)) return false;
        readItems(holder.elementsByTagName(tag).item(0).toElement(), make);
        return true;
      });
  if (read != SideRead::Read) readItems(e, make);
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
Shape* readShape(const Node& e, const QString& folder, ReadLog& log) {
  Shape* shape = nullptr;
  if (!e.hasAttribute(QStringLiteral("filename"))) {
    shape = newShape(e);
  } else {
    shape = new Shape;
    wq::airport::readShapeFile(*shape, folder, e.attribute(QStringLiteral("filename")), &log);
  }
  if (shape->isEmpty()) {
    delete shape;
    return nullptr;
  }
  return shape;
}

// The element in a document of its own.
QDomDocument detached(const QDomElement& e) {
  QDomDocument holder;
  holder.appendChild(holder.importNode(e, true));
  return holder;
}
QDomDocument detached(const PlainNode& e) {
  QDomDocument holder;
  wq::xml::parseDocument(holder, e.elementBytes());
  return holder;
}

// Keeps the element that names a side file when reading it listed files
// in the log beyond the first before: the save writes it as it stands.
template <class Node>
void keepWhenUnread(Airport& in, const ReadLog& log, int before, const QString& section, const Node& e,
                    const Runway* runway = nullptr) {
  if (e.isNull() || log.files.size() <= before) return;
  in.keptReferences.append(Airport::KeptReference{log.files[before].path, section, runway, detached(e), QString()});
}

// Whether the log's path is the file that relative names in dir (dir
// ends with a separator), compared as written and as real paths.
bool namesFile(const QString& dir, const QString& relative, const QString& listed) {
  QString rel = relative;
  rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString joined = QDir::cleanPath(QFileInfo(dir + rel).absoluteFilePath());
  const QString path = QDir::cleanPath(QFileInfo(listed).absoluteFilePath());
  if (joined == path || QDir::cleanPath(rel) == QDir::cleanPath(listed)) return true;
  const QString real = QFileInfo(joined).canonicalFilePath();
  return !real.isEmpty() && real == QFileInfo(path).canonicalFilePath();
}

// A runway's "Strip" and "Lights" that name files its reading listed.
void keepRunwayParts(Airport& in, const ReadLog& log, int before, const QString& dir, const QDomElement& e,
                     const Runway* runway) {
  const QString name = QStringLiteral("filename");
  const QDomElement strip = e.firstChildElement(QStringLiteral("Strip"));
  const QDomElement lights = e.firstChildElement(QStringLiteral("Lights"));
  const bool stripNamed = strip.hasAttribute(name), lightsNamed = lights.hasAttribute(name);
  QString stripFile, lightsFile;
  for (int i = before; i < log.files.size(); ++i) {
    const QString& listed = log.files[i].path;
    const bool isLights = lightsNamed && (!stripNamed || namesFile(dir, lights.attribute(name), listed));
    QString& file = isLights ? lightsFile : stripFile;
    if (file.isEmpty() && (isLights || stripNamed)) file = listed;
  }
  const QString section = QStringLiteral("Runways");
  if (!stripFile.isEmpty()) in.keptReferences.append(Airport::KeptReference{stripFile, section, runway, detached(strip), QString()});
  if (!lightsFile.isEmpty())
    in.keptReferences.append(Airport::KeptReference{lightsFile, section, runway, detached(lights), QString()});
}

// The reference point's longitude and latitude: numbers within +-180 and
// +-90.  Anything else would place every item somewhere on a guess.
template <class Node>
bool referencePointOnEarth(const Node& root) {
  const auto within = [&](const char* name, double limit) {
    bool ok = false;
    const double v = root.attribute(QLatin1String(name)).trimmed().toDouble(&ok);
    return ok && std::isfinite(v) && std::fabs(v) <= limit;
  };
  return within("Longitude", 180.0) && within("Latitude", 90.0);
}

// Reads the document of the "Airport" element root into in; false when it
// has no reference point.
template <class Node>
bool readAirport(Airport& in, const Node& root, const QString& path, ReadLog& log) {
  in.name = wq::xml::through8Bit(root.attribute(QStringLiteral("Name")));
  in.aip = wq::xml::through8Bit(root.attribute(QStringLiteral("AIP")));
  in.category = wq::xml::through8Bit(root.attribute(QStringLiteral("Category")));
  in.country = wq::xml::through8Bit(root.attribute(QStringLiteral("Country")));
  QDomDocument holder;
  in.refPoint.readXml(attributesOf(root, holder));
  if (!in.refPoint.isValid()) {
    in.fileError = path + QStringLiteral(": the airport has no reference point (\"Longitude\" or \"Latitude\" missing)");
    return false;
  }
  if (!referencePointOnEarth(root)) {
    in.fileError = path + QStringLiteral(": the reference point is no place on the earth");
    return false;
  }
  in.refPoint.setLocked(true);
  throughDom(root.firstChildElement(QStringLiteral("KTA")), [&](const QDomElement& e) { in.kta.readXml(e); });
  if (!in.kta.isValid()) in.kta = in.refPoint;

  const QString folder = folderOf(path);
  const QString dir = folder + QLatin1Char('/');
  const Node runwaySection = root.firstChildElement(QStringLiteral("Runways"));
  wq::xml::forEachChildElement(runwaySection, [&](const Node& e) {
    throughDom(e, [&](const QDomElement& d) {
      const int before = log.files.size();
      in.runways.append(new Runway(d, dir, &log));
      if (log.files.size() > before) keepRunwayParts(in, log, before, dir, d, in.runways.last());
      for (const Runway::RefusedSize& s : in.runways.last()->refusedSizes) log.add(path, s.reason);
    });
  });
  // A section whose side file is listed keeps its element for the save.
  const auto section = [&](const char* tag, auto make) {
    const QString name = QLatin1String(tag);
    const int before = log.files.size();
    readSection(root, log, name, folder, make);
    keepWhenUnread(in, log, before, name, root.firstChildElement(name));
  };
  section("Airfields", [&](const auto& e) {
    throughDom(e, [&](const QDomElement& d) { in.airfields.append(new Airfield(d)); });
  });
  section("Lights", [&](const auto& e) { in.addLight(new Light(e)); });
  section("Parkings", [&](const auto& e) { in.parkings.append(new Parking(e)); });
  for (const char* tag : {"Airplane_rout", "Car_rout"}) {
    const Node e = root.firstChildElement(QLatin1String(tag));
    if (e.isNull()) continue;
    const int before = log.files.size();
    (tag[0] == 'A' ? in.airplaneRoute : in.carRoute) = readShape(e, folder, log);
    keepWhenUnread(in, log, before, QLatin1String(tag), e);
  }
  section("Tracks", [&](const auto& e) { in.tracks.append(new Track(e)); });
  const Node objectSection = root.firstChildElement(QStringLiteral("Objects"));
  wq::xml::forEachChildElement(objectSection, [&](const Node& e) {
    const int before = log.files.size();
    if (Shape* s = readShape(e, folder, log)) in.objects.append(s);
    keepWhenUnread(in, log, before, QStringLiteral("Objects"), e);
  });
  const Node contour = root.firstChildElement(QStringLiteral("Contour"));
  if (!contour.isNull()) in.objects.append(newShape(contour));
  section("PortPoints", [&](const auto& e) {
    throughDom(e, [&](const QDomElement& d) { in.portPoints.append(new PortPoint(d)); });
  });
  section("Labels", [&](const auto& e) {
    throughDom(e, [&](const QDomElement& d) { in.labels.append(new Label(d)); });
  });
  section("BPWs", [&](const auto& e) {
    throughDom(e, [&](const QDomElement& d) {
      auto* b = new BPW;
      b->read(d);
      // A relative picture path is the airport folder's, as the open
      // reached it (whatever the working folder later).
      b->folder = folderOf(path);
      if (QDir::isRelativePath(b->folder)) b->folder = QDir::currentPath() + QLatin1Char('/') + b->folder;
      in.images.append(b);
    });
  });
  return true;
}

// Appends a copy of the element.
void appendCopy(QDomDocument& doc, QDomElement& parent, const QDomElement& e) {
  parent.appendChild(doc.importNode(e, true));
}
void appendCopy(StreamDoc& doc, StreamElement& parent, const QDomElement& e) {
  parent.appendChild(doc.import(e));
  doc.flush(parent);
}

// Appends the kept references of the section (of no runway) as they are;
// whether there was one.
template <class Doc, class Element>
bool writeKept(const Airport& a, Doc& doc, Element& parent, const QString& section) {
  bool any = false;
  for (const Airport::KeptReference& k : a.keptReferences) {
    if (k.runway || k.section != section) continue;
    appendCopy(doc, parent, k.element.documentElement());
    any = true;
  }
  return any;
}

// Puts the runway's kept "Strip" and "Lights" into its element e, the
// strip before the lights as the runway writes them.
void writeKeptRunwayParts(const Airport& a, const Runway* r, QDomDocument& doc, QDomElement& e) {
  for (const Airport::KeptReference& k : a.keptReferences) {
    if (k.runway != r) continue;
    const QDomNode copy = doc.importNode(k.element.documentElement(), true);
    // The runway's own part holds what the kept element holds.
    const QDomElement own = e.firstChildElement(copy.nodeName());
    const QDomElement lights = e.firstChildElement(QStringLiteral("Lights"));
    if (!own.isNull())
      e.replaceChild(copy, own);
    else if (copy.nodeName() == QLatin1String("Strip") && !lights.isNull())
      e.insertBefore(copy, lights);
    else
      e.appendChild(copy);
  }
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
    for (Runway* r : a.runways) {
      // Two runways of one name get side files of their own.
      QString base;
      if (separateFiles && !r->flags.test(4))
        base = ctx.claim(wq::airport::safeFileName(r->name), {QStringLiteral("_Strip.xml"), QStringLiteral("_Lights.xml")});
      // A kept part takes the place of the runway's own, which writes no
      // side file then: a strip that the drawing built yields to the file's.
      Shape* strip = nullptr;
      QList<Light*> lights;
      for (const Airport::KeptReference& k : a.keptReferences) {
        if (k.runway != r) continue;
        if (k.element.documentElement().tagName() == QLatin1String("Strip"))
          std::swap(strip, r->strip);
        else
          std::swap(lights, r->lights);
      }
      throughDom(doc, section, [&](QDomDocument& d, QDomElement& s) {
        const QDomElement previous = s.lastChildElement();
        if (!r->write(d, s, separateFiles, kSideFolder + QLatin1Char('/'), folder + QLatin1Char('/'), base))
          ctx.fail(sideFile(base + QStringLiteral("_Strip.xml")), wq::xml::takeWriteFailure());
        QDomElement written = s.lastChildElement(QStringLiteral("Runway"));
        if (!written.isNull() && written != previous) writeKeptRunwayParts(a, r, d, written);
      });
      if (strip) std::swap(strip, r->strip);
      if (!lights.isEmpty()) std::swap(lights, r->lights);
      flush(doc, section);
    }
  }
  // A section or route kept for its unreadable file stands in the place
  // of the section (the save has made sure it holds what the document
  // holds there).
  if (!writeKept(a, doc, root, QStringLiteral("Parkings")))
    writeSection(doc, root, QStringLiteral("Parkings"), a.parkings, ctx,
                 [](auto& d, auto& p, const Parking* item) { item->write(d, p); });
  for (const bool airplane : {true, false}) {
    const Shape* route = airplane ? a.airplaneRoute : a.carRoute;
    const QString tag = airplane ? QStringLiteral("Airplane_rout") : QStringLiteral("Car_rout");
    if (!writeKept(a, doc, root, tag) && route) writeShape(doc, root, tag, *route, ctx.sectionFile(tag), ctx);
  }
  if (!writeKept(a, doc, root, QStringLiteral("Lights")))
    writeSection(doc, root, QStringLiteral("Lights"), a.lights, ctx,
                 [](auto& d, auto& p, const Light* item) { item->write(d, p); });
  if (!writeKept(a, doc, root, QStringLiteral("Tracks")))
    writeSection(doc, root, QStringLiteral("Tracks"), a.tracks, ctx,
                 [](auto& d, auto& p, Track* item) { item->write(d, p); });
  if (!writeKept(a, doc, root, QStringLiteral("PortPoints")))
    writeSection(doc, root, QStringLiteral("PortPoints"), a.portPoints, ctx, [](auto& d, auto& p, const PortPoint* item) {
      throughDom(d, p, [&](QDomDocument& dd, QDomElement& pp) { item->write(dd, pp); });
    });
  if (!writeKept(a, doc, root, QStringLiteral("Labels")))
    writeSection(doc, root, QStringLiteral("Labels"), a.labels, ctx, [](auto& d, auto& p, const Label* item) {
      throughDom(d, p, [&](QDomDocument& dd, QDomElement& pp) { item->write(dd, pp); });
    });
  bool keptObjects = false;
  for (const Airport::KeptReference& k : a.keptReferences) keptObjects = keptObjects || k.section == QLatin1String("Objects");
  if (!a.objects.isEmpty() || keptObjects) {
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
    writeKept(a, doc, section, QStringLiteral("Objects"));
  }
  if (!writeKept(a, doc, root, QStringLiteral("Airfields")))
    writeSection(doc, root, QStringLiteral("Airfields"), a.airfields, ctx, [](auto& d, auto& p, const Airfield* item) {
      throughDom(d, p, [&](QDomDocument& dd, QDomElement& pp) { item->write(dd, pp); });
    });
  if (!writeKept(a, doc, root, QStringLiteral("BPWs")))
    writeSection(doc, root, QStringLiteral("BPWs"), a.images, ctx, [&ctx](auto& d, auto& p, const BPW* item) {
      if (item->flags.test(4)) return;
      // Its picture named as the new folder finds it.
      BPW saved(*item);
      saved.fileName = item->fileNameIn(ctx.target());
      throughDom(d, p, [&](QDomDocument& dd, QDomElement& pp) { saved.write(dd, pp); });
    });
}

}  // namespace

// ---- saving ----------------------------------------------------------------------

namespace {

// The new main file, written straight to its descriptor: a disk that fills
// up takes part of a write and refuses the rest, and a QFile reports the
// part it wrote without the system's reason for the rest.
class MainFile : public QIODevice {
 public:
  ~MainFile() override { MainFile::close(); }
  bool create(const QString& path) {
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0) {
      m_failure = errno ? errno : EIO;
      return false;
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
  }
  void close() override {
    // The data reaches the disk through the descriptor that wrote it: a
    // sync through another need not report an error the system reported
    // once.
    if (m_fd >= 0 && m_failure == 0 && ::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
      m_failure = errno;
    if (m_fd >= 0 && ::close(m_fd) != 0 && m_failure == 0) m_failure = errno ? errno : EIO;
    m_fd = -1;
    QIODevice::close();
  }
  // The first failure's errno value; 0 when every write went through.
  int failure() const { return m_failure; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    if (wq::writeAll(m_fd, data, size)) return size;
    if (m_failure == 0) m_failure = errno ? errno : EIO;
    return -1;
  }

 private:
  int m_fd = -1;
  int m_failure = 0;
};

using wq::airport::placeOf;

// The text of the elements' children.
QString childrenText(const QDomElement& e) {
  QString text;
  for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) text += wq::xml::nodeText(n, 0);
  return text;
}

// For each kept reference, the items the document holds in its place,
// written as the single-file form writes them; null for an object's (kept
// beside the document's own) and for one of a runway that is gone or not
// saved.
QList<std::optional<QString>> heldAtKeptReferences(Airport& a) {
  QList<Airport::KeptReference> kept;
  std::swap(kept, a.keptReferences);
  QDomDocument doc(kDocType);
  // Pictures named as the file of the last open names them.
  SaveContext ctx(QString(), a.keptFolder, false);
  writeAirport(a, doc, QString(), ctx);
  std::swap(kept, a.keptReferences);
  const QDomElement root = doc.documentElement();
  QList<std::optional<QString>> held;
  for (const Airport::KeptReference& k : a.keptReferences) {
    std::optional<QString> text;
    if (k.runway && k.element.documentElement().tagName() == QLatin1String("Strip")) {
      // The runway's own strip yields to the kept one.
    } else if (k.runway) {
      // The runway's element: runways that are not saved write none.
      QDomElement e = root.firstChildElement(QStringLiteral("Runways")).firstChildElement(QStringLiteral("Runway"));
      for (const Runway* r : a.runways) {
        if (r->flags.test(4)) continue;
        if (r == k.runway) break;
        e = e.nextSiblingElement(QStringLiteral("Runway"));
      }
      if (a.runways.contains(const_cast<Runway*>(k.runway)) && !k.runway->flags.test(4) && !e.isNull())
        text = childrenText(e.firstChildElement(k.element.documentElement().tagName()));
    } else if (k.section != QLatin1String("Objects")) {
      text = childrenText(root.firstChildElement(k.section));
    }
    held << text;
  }
  return held;
}

// Notes what the document holds in the place of each kept reference.
void noteHeldItems(Airport& a) {
  const auto held = heldAtKeptReferences(a);
  for (int i = 0; i < held.size(); ++i) a.keptReferences[i].held = held[i].value_or(QString());
}

// Why the save into the real folder cannot keep a reference of the last
// open to a file it could not read; empty when every one can be kept.
QString keptReferenceRefused(Airport& a, const QString& folderReal) {
  if (a.keptReferences.isEmpty()) return QString();
  for (const Airport::KeptReference& k : a.keptReferences) {
    const QString unread = k.file + QStringLiteral(": could not be read when the airport was opened; ");
    if (k.runway && (!a.runways.contains(const_cast<Runway*>(k.runway)) || k.runway->flags.test(4))) continue;
    if (folderReal != a.keptFolder)
      return unread + QStringLiteral("a save into another folder would leave it out of the airport");
  }
  const auto held = heldAtKeptReferences(a);
  for (int i = 0; i < a.keptReferences.size(); ++i)
    if (held[i] && *held[i] != a.keptReferences[i].held)
      return a.keptReferences[i].file +
             QStringLiteral(": could not be read when the airport was opened; repair it and open the airport again "
                            "before saving other items in its place");
  return QString();
}

}  // namespace

bool Airport::save(const QString& path, bool separateFiles) { return save(path, separateFiles, FileRoad::Any); }

bool Airport::save(const QString& path, bool separateFiles, FileRoad road) {
  fileError.clear();
  const auto fail = [&](const QString& message) {
    fileError = message;
    return false;
  };
  const QFileInfo info(path);
  const QString folder = folderOf(path);
  // The light types and the side folder go beside the main file.
  for (const QString& besides : {QStringLiteral("lights"), kSideFolder})
    if (info.fileName().compare(besides, Qt::CaseInsensitive) == 0)
      return fail(path + QStringLiteral(": the save writes a file of that name beside the airport file"));
  QString why;
  if (wq::airport::writeTarget(folder, path, &why).isNull()) return fail(path + QStringLiteral(": ") + why);
  const QString refused = keptReferenceRefused(*this, QFileInfo(folder).canonicalFilePath());
  if (!refused.isEmpty()) return fail(refused);
  // What goes into the light-type file, decided before anything is
  // written.
  const QString lightsPath = folder + QStringLiteral("/lights");
  QByteArray lightsBytes;
  bool writeLights = false;
  QString lightsNote;
  {
    QString why;
    if (!lightTypeFileOfSave(folder, lightsBytes, writeLights, why, lightsNote)) return fail(why);
  }

  // Every file is written into a staging folder beside the main file and
  // put in place only when all are written: a failed save leaves the
  // folder as it was, a stopped one the old airport or the new one.  The
  // folder stays locked to the end of the save.
  wq::airport::SaveFolder saving;
  QString error;
  if (!saving.begin(folder, info.fileName(), error)) return fail(error);
  const QString staged = saving.staged();
  if (separateFiles && ::mkdir(QFile::encodeName(staged + QLatin1Char('/') + kSideFolder).constData(), 0777) != 0)
    return fail(wq::withSystemReason(folder + QStringLiteral(": cannot write in the folder"), errno));

  SaveContext ctx(staged, folder, separateFiles);
  const QString sideFolder = folder + QLatin1Char('/') + kSideFolder;
  ctx.avoidEntriesOf(sideFolder);
  // Side files that the last open could not read keep their names, the
  // missing ones too.
  const QString sidePlace = placeOf(sideFolder + QStringLiteral("/x"));
  for (const auto& f : unreadableFiles)
    if (QFileInfo(placeOf(f.path)).path() == QFileInfo(sidePlace).path()) ctx.reserve(QFileInfo(f.path).fileName());
  for (const char* section : {"Parkings", "Airplane_rout", "Car_rout", "Lights", "Tracks", "PortPoints", "Labels",
                              "Airfields", "BPWs"})
    ctx.claimSection(QLatin1String(section));

  // The reasons of writes that failed before are not this save's.
  wq::xml::takeWriteFailure();
  MainFile main;
  const auto mainFailed = [&] {
    return fail(wq::withSystemReason(path + QStringLiteral(": cannot be written"), main.failure()));
  };
  if (!main.create(staged + QLatin1Char('/') + info.fileName())) return mainFailed();
  bool written;
  if (road == FileRoad::Dom) {
    QDomDocument doc(kDocType);
    writeAirport(*this, doc, staged, ctx);
    const QByteArray bytes = wq::toAscii(wq::xml::documentText(doc, 1));
    written = ctx.ok() && main.write(bytes) == bytes.size();
  } else {
    // The text goes into the new main file while the items are written.
    StreamDoc doc(kDocType, 1, &main);
    writeAirport(*this, doc, staged, ctx);
    written = doc.finish() && ctx.ok();
  }
  main.close();
  if (!ctx.ok()) return fail(folder + QLatin1Char('/') + ctx.failed());
  if (!written || main.failure() != 0) return mainFailed();
  // In both modes; nothing when there are no light types.
  if (writeLights) {
    QString why;
    if (!wq::airport::writeContained(staged, staged + QStringLiteral("/lights"), lightsBytes, &why))
      return fail(wq::withSystemReason(lightsPath + QStringLiteral(": ") + why, wq::xml::takeWriteFailure()));
  }

  QStringList kept;
  for (const KeptReference& k : keptReferences) kept << k.file;
  for (const auto& f : unreadableFiles) kept << f.path;
  if (!saving.commit(kept, error)) return fail(error);
  filePath = path;
  // A light-type file kept or copied as it stands, and old side files
  // that a file of the folder may still name.
  fileError = lightsNote;
  if (!saving.note().isEmpty()) fileError += (fileError.isEmpty() ? QString() : QStringLiteral("; ")) + saving.note();
  return true;
}

// ---- loading -----------------------------------------------------------------------

bool Airport::load(const QString& path) { return load(path, FileRoad::Any); }

bool Airport::load(const QString& path, FileRoad road) {
  fileError.clear();
  // No save puts its files in place while the airport is read.
  const wq::airport::ReadLock lock(folderOf(path));
  // A folder that a stopped run of wq_airport_run left half emptied or
  // half filled holds no airport whole, whatever its files say.
  fileError = lock.refusal();
  if (!fileError.isEmpty()) return false;
  ReadLog log;
  log.current = path;
  // Read into a document of its own: this one changes only when the file
  // turned out to be an airport.
  Airport in;
  try {
    QByteArray bytes;
    const wq::FileRead read = wq::readRegularFile(path, bytes);
    if (read != wq::FileRead::Ok) {
      fileError = path + QStringLiteral(": ") + wq::fileReadText(read);
      return false;
    }
    PlainTree tree;
    bool found;
    if (road == FileRoad::Any && tree.parse(bytes)) {
      bytes.clear();
      const PlainNode root = tree.firstElementNamed(QStringLiteral("Airport"));
      found = !root.isNull() && readAirport(in, root, path, log);
    } else {
      QDomDocument doc;
      if (!wq::xml::parseDocument(doc, bytes)) {
        fileError = path + QStringLiteral(": not well-formed");
        return false;
      }
      bytes.clear();
      const QDomElement root = doc.elementsByTagName(QStringLiteral("Airport")).item(0).toElement();
      found = !root.isNull() && readAirport(in, root, path, log);
    }
    if (!found) {
      fileError = in.fileError;
      return false;
    }
  } catch (const std::bad_alloc&) {
    fileError = log.current + QStringLiteral(": too large to read in the memory at hand");
    return false;
  }
  in.filePath = path;
  in.loaded = true;
  in.unreadableFiles = log.files;
  in.keptFolder = QFileInfo(folderOf(path)).canonicalFilePath();
  if (!in.keptReferences.isEmpty()) noteHeldItems(in);
  swapContent(in);
  return true;
}

bool Airport::open(const QString& path) {
  // The main file and the light-type file of one save.
  const wq::airport::ReadLock lock(folderOf(path));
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
  readLightTypes(wq::airport::lightTypeFileFor(path), false);
  // The opening has placed the items in the local frame.
  if (!keptReferences.isEmpty()) noteHeldItems(*this);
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
