// Feeds arbitrary bytes to the SGI reader as a file: the whole-picture load
// (within a budget of 64 MiB and within a small one: no fixed cap holds
// the picture's size, the budget alone), the check of the rows, a
// rectangle of an open file and a part of one row, and the reason of a
// refused open.
#include "scenery/SgiImage.h"

#include <cstdint>
#include <string>

#include "FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzzscratch::path("sgi_load_fuzz", "f.rgb");
  if (!fuzzscratch::writeFile(file, data, size)) return 0;
  const char* path = file.c_str();

  if (SgiImage* image = sgi_load(path, 64LL << 20)) sgi_free(image);
  // A budget below some pictures' size: refused before they are allocated.
  if (SgiImage* image = sgi_load(path, 1 << 16)) sgi_free(image);
  std::string reason;
  if (SgiReader* r = sgi_open(path, &reason)) {
    const int w = sgi_xsize(r), h = sgi_ysize(r);
    sgi_check_rows(r, h / 4, h - h / 4);
    if (SgiImage* part = sgi_load_rect(r, w / 3, h / 2, w - w / 3, h - h / 2, 64LL << 20)) sgi_free(part);
    unsigned char row[8];
    sgi_read_row_part(r, row, h - 1, sgi_zsize(r) - 1, w / 2, w - w / 2 < 8 ? w - w / 2 : 8);
    sgi_close(r);
  }
  return 0;
}
