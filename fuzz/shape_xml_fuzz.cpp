// Shape file reader on arbitrary bytes: parse, read the first "Shape" element,
// then measure, draw to a path, and write and read back what was read.  The
// two roads of the file loader must give the same shape: a difference ends
// the run as a crash would.
#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QPainterPath>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "spline/Shape.h"
#include "spline/ShapeXmlLoad.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/XmlWrite.h"
#include "tests/spline/ShapeDump.h"

namespace {

// One scratch file per process, removed at exit.
struct ScratchFile {
  QString path = QDir::temp().filePath(QStringLiteral("shape_xml_fuzz_%1.xml").arg(getpid()));
  ~ScratchFile() { QFile::remove(path); }
};

QString scratchFile() {
  static const ScratchFile file;
  return file.path;
}

// The shape one road loads, from an empty id registry.
QString loadBy(const QByteArray& bytes, wq::xml::LoadRoad road) {
  Spline::idRegistry.clear();
  Shape shape;
  const bool ok = wq::xml::loadShapeDocument(shape, bytes, road);
  return QString::number(ok) + shapedump::dump(shape);
}

// The streaming road over a device that hands the bytes out a few at a
// time; empty when it declines.
QString trickle(const QByteArray& bytes) {
  Spline::idRegistry.clear();
  Shape shape;
  shapedump::TrickleDevice device(bytes);
  const wq::xml::StreamResult r = wq::xml::streamShapeDocument(shape, device);
  if (r == wq::xml::StreamResult::Declined) return QString();
  return QString::number(r == wq::xml::StreamResult::Loaded) + shapedump::dump(shape);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

  // The file path: load from disk.
  {
    QFile f(scratchFile());
    if (f.open(QIODevice::WriteOnly)) {
      f.write(bytes);
      f.close();
      Shape loaded;
      loaded.load(scratchFile());
    }
  }

  const QString dom = loadBy(bytes, wq::xml::LoadRoad::Dom);
  const QString any = loadBy(bytes, wq::xml::LoadRoad::Any);
  const QString pieces = trickle(bytes);
  bool whole;
  {
    Spline::idRegistry.clear();
    Shape probe;
    whole = wq::xml::streamShapeDocument(probe, bytes) != wq::xml::StreamResult::Declined;
  }
  Spline::idRegistry.clear();
  // Read in pieces, the streaming road takes on what it takes on whole.
  if (dom != any || pieces.isEmpty() == whole || (!pieces.isEmpty() && pieces != dom)) {
    std::fprintf(stderr, "the roads differ:\n%s\n----\n%s\n----\n%s\n", qPrintable(dom), qPrintable(any),
                 qPrintable(pieces));
    std::abort();
  }

  QDomDocument doc;
  if (!wq::xml::parseDocument(doc, bytes)) return 0;
  const QDomNodeList shapes = doc.elementsByTagName(QStringLiteral("Shape"));
  if (shapes.isEmpty()) return 0;
  Shape shape(shapes.at(0));

  Point3d min, max;
  shape.bounds(min, max, true);
  shape.centre();
  shape.toPainterPath();

  QDomDocument out(QStringLiteral("VESK"));
  shape.writeXml(out, out, QStringLiteral("Shape"));
  const QString text = wq::xml::documentText(out, 4);
  Shape again(out.documentElement());
  (void)text;
  return 0;
}
