// Feeds arbitrary bytes to the elevation grid reader: bytes 0-1 give the
// length of the header (little-endian, cut to what the input holds), the
// header goes to "e.hdr" and the rest to the data file "e.dem".  A grid
// that reads is filled.
#include "scenery/ElevationGrid.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Plain arrays, so the clean-up at exit never sees a destroyed object.
char g_dir[] = "/tmp/elevation_fuzz_XXXXXX";

const char* scratchDir() {
  static const bool made = [] {
    if (!mkdtemp(g_dir)) std::abort();
    std::atexit([] {
      char file[sizeof(g_dir) + 8];
      for (const char* name : {"e.hdr", "e.dem"}) {
        std::snprintf(file, sizeof(file), "%s/%s", g_dir, name);
        std::remove(file);
      }
      rmdir(g_dir);
    });
    return true;
  }();
  (void)made;
  return g_dir;
}

void writeFile(const char* name, const uint8_t* data, size_t size) {
  char path[sizeof(g_dir) + 8];
  std::snprintf(path, sizeof(path), "%s/%s", scratchDir(), name);
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t headerSize = std::min<size_t>(size - 2, size_t(data[0] | (data[1] << 8)));
  writeFile("e.hdr", data + 2, headerSize);
  writeFile("e.dem", data + 2 + headerSize, size - 2 - headerSize);
  ElevationGrid grid;
  if (grid.read(QString::fromLatin1(scratchDir()) + QStringLiteral("/e.dem"), false)) grid.fillNoData();
  return 0;
}
