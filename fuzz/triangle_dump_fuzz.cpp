// The Triangle dump reader on arbitrary bytes: a dump it accepts is written
// back and must give the same bytes.
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "mesh/TriangleMesh.h"
#include "mesh/TriangleApi.h"

namespace {

struct ScratchFile {
  QString path = QDir::temp().filePath(QStringLiteral("triangle_dump_fuzz_%1.bk").arg(getpid()));
  ~ScratchFile() { QFile::remove(path); }
};

const QString& scratchFile() {
  static const ScratchFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
  tri::triangulateio io;
  if (!readTriangleDump(bytes, io)) {
    if (io.pointlist || io.numberofpoints) std::abort();
    return 0;
  }
  if (io.numberofpoints < 0 || io.numberofpointattributes < 0 || io.numberoftriangles < 0 || io.numberofsegments < 0)
    std::abort();
  if (!writeTriangleDump(scratchFile(), io)) std::abort();
  releaseTriangleInput(io);
  QFile back(scratchFile());
  if (!back.open(QIODevice::ReadOnly) || back.readAll() != bytes) std::abort();
  return 0;
}
