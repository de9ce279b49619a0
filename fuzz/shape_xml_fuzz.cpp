// Shape file reader on arbitrary bytes: parse, read the first "Shape" element,
// then measure, draw to a path, and write and read back what was read.
#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QPainterPath>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"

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
  const QString text = out.toString(4);
  Shape again(out.documentElement());
  (void)text;
  return 0;
}
