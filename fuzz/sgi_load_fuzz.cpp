// Feeds arbitrary bytes to the SGI reader as a file: the whole-picture load,
// a rectangle of an open file and a part of one row.
#include "scenery/SgiImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Plain arrays, so the clean-up at exit never sees a destroyed object.
char g_dir[] = "/tmp/sgi_load_fuzz_XXXXXX";
char g_file[sizeof(g_dir) + 8];

const char* scratchFile() {
  static const bool made = [] {
    if (!mkdtemp(g_dir)) std::abort();
    std::snprintf(g_file, sizeof(g_file), "%s/f.rgb", g_dir);
    std::atexit([] {
      std::remove(g_file);
      rmdir(g_dir);
    });
    return true;
  }();
  (void)made;
  return g_file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = scratchFile();
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  if (SgiImage* image = sgi_load(path)) sgi_free(image);
  if (SgiReader* r = sgi_open(path)) {
    const int w = sgi_xsize(r), h = sgi_ysize(r);
    if (SgiImage* part = sgi_load_rect(r, w / 3, h / 2, w - w / 3, h - h / 2)) sgi_free(part);
    unsigned char row[8];
    sgi_read_row_part(r, row, h - 1, sgi_zsize(r) - 1, w / 2, w - w / 2 < 8 ? w - w / 2 : 8);
    sgi_close(r);
  }
  return 0;
}
