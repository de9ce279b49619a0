// Light-type file reader on arbitrary bytes: read into an airport whose
// lights (its own and a runway's) are grouped, replacing and merging, then
// written and read back.  A file the reader takes is text (in the 8-bit
// form unless a byte-order mark names another) and is written back byte
// for byte while its types are unchanged; changed line by line, or written
// anew, every type reads back as it was written.
#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QMap>
#include <QTextStream>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "airport/Airport.h"
#include "airport/Runway.h"
#include "spline/Text8.h"

namespace {

struct ScratchDir {
  QString path = QDir::temp().filePath(QStringLiteral("light_type_fuzz_%1").arg(getpid()));
  ScratchDir() { QDir().mkpath(path); }
  ~ScratchDir() { QDir(path).removeRecursively(); }
};

const QString& scratchDir() {
  static const ScratchDir dir;
  return dir.path;
}

Light* newLight(const char* type, const char* group) {
  QDomDocument doc;
  doc.setContent(QStringLiteral("<Light type=\"%1\" on_off_group=\"%2\"/>").arg(QLatin1String(type), QLatin1String(group)));
  return new Light(doc.documentElement());
}

bool taken(const Airport& a, const QString& path) {
  for (const auto& f : a.unreadableFiles)
    if (f.path == path) return false;
  return true;
}

// Text of the file's 8-bit form: no control character but the tab and a
// line end's CR and LF, and bytes that the 8-bit conversion gives back.
// (A file that starts with a byte-order mark is text of another form.)
bool isText(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (const char* mark : {"\xef\xbb\xbf", "\xff\xfe", "\xfe\xff"})
    if (bytes.startsWith(mark)) return true;
  if (bytes.startsWith(QByteArray("\0\0\xfe\xff", 4))) return true;
  const QString text = wq::fromAscii(bytes.constData(), bytes.size());
  if (wq::toAscii(text) != bytes) return false;
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\r') &&
        c != QLatin1Char('\n'))
      return false;
  return true;
}

// The block the writer writes for each type, by name.
QMap<QString, QString> blocksOf(const Airport& a) {
  QMap<QString, QString> out;
  for (const LightType* t : a.lightTypes) {
    QString text;
    QTextStream stream(&text);
    t->write(stream);
    stream.flush();
    out.insert(t->name, text);
  }
  return out;
}

bool putFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

Airport* withLights() {
  auto* a = new Airport;
  a->addLight(newLight("EDGE_W", "edge"));
  a->addLight(newLight("THR_G", "threshold"));
  return a;
}

// The writer's text, read back by an airport of the same lights, gives
// the types as they were.
void checkWrittenAndReadBack(const Airport& a, const QString& path) {
  QByteArray bytes;
  if (!a.lightTypeFileText(bytes) || bytes.isEmpty() || !putFile(path, bytes)) return;
  const std::unique_ptr<Airport> back(withLights());
  back->readLightTypes(path, false);
  if (!taken(*back, path) || blocksOf(*back) != blocksOf(a)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = scratchDir() + QStringLiteral("/lights");
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  Airport a;
  a.addLight(newLight("EDGE_W", "edge"));
  a.addLight(newLight("THR_G", "threshold"));
  auto* r = new Runway;
  Light* rl = newLight("EDGE_W", "edge");
  r->lights.append(rl);
  r->addLightToGroups(rl);
  a.runways.append(r);

  a.readLightTypes(path, false);
  if (taken(a, path) && !isText(data, size)) std::abort();
  QByteArray kept;
  if (taken(a, path) && (!a.lightTypeFileText(kept) ||
                         kept != QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size))))
    std::abort();
  {
    // Every type changed: the kept text's lines are changed; and the same
    // types written without the file.
    const std::unique_ptr<Airport> changed(withLights());
    changed->readLightTypes(path, false);
    for (LightType* t : changed->lightTypes) t->rotation = !t->rotation;
    checkWrittenAndReadBack(*changed, scratchDir() + QStringLiteral("/changed"));
    Airport fresh;
    for (const LightType* t : changed->lightTypes) fresh.lightTypes.insert(t->name, new LightType(*t));
    checkWrittenAndReadBack(fresh, scratchDir() + QStringLiteral("/fresh"));
  }
  a.readLightTypes(path, true);
  for (const Light* l : a.lights) (void)l->typeColor();
  (void)rl->typeColor();
  // The text the writer writes (without the disk's sync, which would
  // bound the runs).
  const QString out = scratchDir() + QStringLiteral("/written");
  QByteArray written;
  if (a.lightTypeFileText(written) && !written.isEmpty() && putFile(out, written)) {
    a.readLightTypes(out, false);
    if (!taken(a, out)) std::abort();
  }
  a.clearLights();
  (void)rl->typeColor();
  return 0;
}
