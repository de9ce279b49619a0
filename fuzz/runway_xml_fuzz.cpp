// Runway reader on arbitrary bytes: the first "Runway" element of the bytes,
// whose "Strip" and "Lights" may name a side file holding the same bytes
// (those it cannot read are noted);
// then the frame, bounds, heights, outlines, markings and profile shapes,
// and a write and read back of what was read.
#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>

#include <cstdint>
#include <unistd.h>

#include "airport/AirportPath.h"
#include "airport/Runway.h"
#include "spline/Shape.h"
#include "spline/SplineXml.h"

namespace {

// One scratch folder per process with the side file "side.xml", removed at exit.
struct ScratchDir {
  QString path = QDir::temp().filePath(QStringLiteral("runway_xml_fuzz_%1").arg(getpid()));
  ScratchDir() { QDir().mkpath(path); }
  ~ScratchDir() { QDir(path).removeRecursively(); }
};

const QString& scratchDir() {
  static const ScratchDir dir;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const QString dir = scratchDir() + QLatin1Char('/');
  {
    QFile side(dir + QStringLiteral("side.xml"));
    if (side.open(QIODevice::WriteOnly)) side.write(bytes);
  }

  QDomDocument doc;
  if (!wq::xml::parseDocument(doc, bytes)) return 0;
  const QDomNode node = doc.elementsByTagName(QStringLiteral("Runway")).item(0);
  if (node.isNull()) return 0;
  wq::airport::ReadLog log;
  Runway r(node, dir, &log);

  r.setFrame(r.frameOfEnds());
  Point3d lo, hi;
  r.bounds(lo, hi);
  for (const Point3d& p : {Point3d(0, 0, 0), Point3d(r.length / 2, 1, 5), Point3d(-1, -1, 0)}) {
    Point3d q = r.frame().map(p);
    r.heightAt(q);
  }
  r.outline(true, true);
  r.axisLine(true, true);
  // Markings for every row the bytes give: the work is linear in the rows
  // (at most 48 marks each, each a spline written and read back below).
  r.rebuildShapes(dir);
  delete r.profile.contour(r.width);
  r.profile.buildShape(r.width);

  QDomDocument out(QStringLiteral("VESK"));
  QDomElement root = out.createElement(QStringLiteral("Runways"));
  out.appendChild(root);
  r.write(out, root, false, QString(), QString());
  const QDomElement again = root.firstChildElement(QStringLiteral("Runway"));
  if (!again.isNull()) Runway back(again, dir);
  return 0;
}
