// KML import on arbitrary bytes: every "coordinates" element at any depth
// becomes a spline; the result is exported again as placemarks.
#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/XmlWrite.h"

namespace {

// One scratch file per process, removed at exit.
struct ScratchFile {
  QString path = QDir::temp().filePath(QStringLiteral("kml_import_fuzz_%1.kml").arg(getpid()));
  ~ScratchFile() { QFile::remove(path); }
};

QString scratchFile() {
  static const ScratchFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QFile f(scratchFile());
  if (!f.open(QIODevice::WriteOnly)) return 0;
  f.write(bytes);
  f.close();

  Shape shape;
  if (!shape.importKml(scratchFile())) return 0;
  QDomDocument out;
  QDomElement root = out.createElement(QStringLiteral("Document"));
  out.appendChild(root);
  for (const Spline* s : shape) root.appendChild(s->writeKmlPlacemark(out));
  (void)wq::xml::documentText(out, 4);
  return 0;
}
