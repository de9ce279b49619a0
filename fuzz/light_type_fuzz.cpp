// Light-type file reader on arbitrary bytes: read into an airport whose
// lights (its own and a runway's) are grouped, replacing and merging, then
// written and read back.
#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>

#include <cstdint>
#include <unistd.h>

#include "airport/Airport.h"
#include "airport/Runway.h"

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
  a.readLightTypes(path, true);
  for (const Light* l : a.lights) (void)l->typeColor();
  (void)rl->typeColor();
  const QString out = scratchDir() + QStringLiteral("/written");
  if (a.writeLightTypes(out)) a.readLightTypes(out, false);
  a.clearLights();
  (void)rl->typeColor();
  return 0;
}
