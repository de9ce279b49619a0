// The Triangle dump reader on arbitrary bytes: a dump it accepts is written
// back and must give the same bytes.
#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <cstdlib>

#include "FuzzScratch.h"
#include "mesh/TriangleMesh.h"
#include "mesh/TriangleApi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
  tri::triangulateio io;
  if (!readTriangleDump(bytes, io)) {
    if (io.pointlist || io.numberofpoints) std::abort();
    return 0;
  }
  if (io.numberofpoints < 0 || io.numberofpointattributes < 0 || io.numberoftriangles < 0 || io.numberofsegments < 0)
    std::abort();
  const QString file = QString::fromStdString(fuzzscratch::path("triangle_dump_fuzz", "dump.bk"));
  if (!writeTriangleDump(file, io)) std::abort();
  releaseTriangleInput(io);
  QFile back(file);
  if (!back.open(QIODevice::ReadOnly) || back.readAll() != bytes) std::abort();
  return 0;
}
