// Feeds arbitrary bytes to the scenery material reader: the bytes are the
// material file beside a small model file whose objects are named "wall",
// "roof" and "", and the model is loaded with its materials.
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>

#include "FuzzScratch.h"
#include "scenery/SceneryModel.h"

namespace {

const char* const kName = "scenery_mtl_fuzz";

QString modelPath() {
  static const QString path = [] {
    const QString bin = QString::fromStdString(fuzzscratch::path(kName, "m.bin"));
    SceneryModel m;
    for (const char* name : {"wall", "roof", ""}) {
      SceneryObject o;
      std::strncpy(o.name, name, sizeof o.name);
      m.objects.append(o);
    }
    QFile f(bin);
    if (!f.open(QIODevice::WriteOnly) || !m.writeBinary(f)) std::abort();
    return bin;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString bin = modelPath();
  if (!fuzzscratch::writeFile(fuzzscratch::path(kName, "m.mtl"), data, size)) return 0;
  SceneryModel model;
  model.load(bin, false);
  return 0;
}
