// Feeds arbitrary bytes to the elevation grid reader: bytes 0-1 give the
// length of the header (little-endian, cut to what the input holds), the
// header goes to "e.hdr" and the rest to the data file "e.dem".  The grid
// is read header-only, then in full on the same grid; one that reads is
// written as "w.dem", and what the writer writes must read back with the
// same size, no-data value and samples; then it is filled.
#include "scenery/ElevationGrid.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t headerSize = std::min<size_t>(size - 2, size_t(data[0] | (data[1] << 8)));
  const char* name = "elevation_fuzz";
  if (!fuzzscratch::writeFile(fuzzscratch::path(name, "e.hdr"), data + 2, headerSize)) return 0;
  const std::string dem = fuzzscratch::path(name, "e.dem");
  if (!fuzzscratch::writeFile(dem, data + 2 + headerSize, size - 2 - headerSize)) return 0;
  ElevationGrid grid;
  grid.read(QString::fromStdString(dem), true);
  if (!grid.read(QString::fromStdString(dem), false)) return 0;
  const QString written = QString::fromStdString(fuzzscratch::path(name, "w.dem"));
  if (grid.write(written)) {
    ElevationGrid back;
    if (!back.read(written, false) || back.NCOLS != grid.NCOLS || back.NROWS != grid.NROWS ||
        back.NODATA != grid.NODATA || back.samples != grid.samples)
      std::abort();
  }
  grid.fillNoData();
  return 0;
}
