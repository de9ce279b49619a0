// Light-type file reader on arbitrary bytes: read into an airport whose
// lights (its own and a runway's) are grouped, replacing and merging, then
// written and read back.  Whether the reader takes the file or not, it is
// written back byte for byte while its types are unchanged; changed, a
// file it took is changed line by line and one it did not take refuses
// the write; written anew, every type reads back as it was written.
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
// the types as they were.  The writer may refuse a text that would not
// (a file with zero bytes that an edit would make read as UTF-16).
void checkWrittenAndReadBack(const Airport& a, const QString& path, bool mayRefuse) {
  QByteArray bytes;
  QString why;
  if (!a.lightTypeFileText(bytes, &why)) {
    if (!mayRefuse && why != QLatin1String("the file written would not read back as its light types")) std::abort();
    return;
  }
  if (bytes.isEmpty() || !putFile(path, bytes)) return;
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
  const bool isTaken = taken(a, path);
  QByteArray kept;
  if (!a.lightTypeFileText(kept) || kept != QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)))
    std::abort();
  {
    // Every type changed: the kept text's lines are changed (a file not
    // taken refuses them); and the same types written without the file,
    // names in other code pages included.
    const std::unique_ptr<Airport> changed(withLights());
    changed->readLightTypes(path, false);
    for (LightType* t : changed->lightTypes) t->rotation = !t->rotation;
    QByteArray refused;
    if (!isTaken && changed->lightTypeFileText(refused)) std::abort();
    if (isTaken) checkWrittenAndReadBack(*changed, scratchDir() + QStringLiteral("/changed"), false);
    Airport fresh;
    for (const LightType* t : changed->lightTypes) fresh.lightTypes.insert(t->name, new LightType(*t));
    checkWrittenAndReadBack(fresh, scratchDir() + QStringLiteral("/fresh"), false);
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
    if (taken(a, out) != isTaken) std::abort();
  }
  a.clearLights();
  (void)rl->typeColor();
  return 0;
}
