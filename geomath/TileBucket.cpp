#include "geomath/TileBucket.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kNear = 1e-7;
// Far beyond any real position, near enough that no integer part or index
// can overflow.
constexpr double kMaxDegrees = 1000.0;

// Whole degrees: the integer part for positive values and for negative
// values within 1e-7 of it, else the next lower integer.
int wholeDegrees(double v, bool& nearWhole) {
  const int ip = static_cast<int>(v);
  nearWhole = v >= 0.0 || std::fabs(v - ip) < kNear;
  return nearWhole ? ip : ip - 1;
}

int floorDiv10(int v) { return v >= 0 ? v / 10 : -((-v + 9) / 10); }

int iabs(int v) { return v < 0 ? -v : v; }

bool printable(const TileBucket& b) { return b.lon >= -180 && b.lon <= 180 && b.lat >= -90 && b.lat <= 90; }

}  // namespace

double tileSpan(double latitude) {
  const double l = latitude;
  if (l >= 89.0) return 0.0;
  if (l >= 88.0) return 8.0;
  if (l >= 86.0) return 4.0;
  if (l >= 83.0) return 2.0;
  if (l >= 76.0) return 1.0;
  if (l >= 62.0) return 0.5;
  if (l >= 22.0) return 0.25;
  if (l >= -22.0) return 0.125;
  if (l >= -62.0) return 0.25;
  if (l >= -76.0) return 0.5;
  if (l >= -83.0) return 1.0;
  if (l >= -86.0) return 2.0;
  if (l >= -88.0) return 4.0;
  if (l >= -89.0) return 8.0;
  return 0.0;
}

int setTileBucket(double longitude, double latitude, TileBucket& bucket) {
  if (!std::isfinite(longitude) || !std::isfinite(latitude) || std::fabs(longitude) > kMaxDegrees ||
      std::fabs(latitude) > kMaxDegrees)
    return -1;
  const double span = tileSpan(latitude);
  bool nearWhole = false;
  const int L = wholeDegrees(longitude, nearWhole);
  if (span < 1e-7) {
    bucket.lon = 0;
    bucket.x = 0;
  } else if (span <= 1.0) {
    bucket.lon = L;
    bucket.x = static_cast<int>((longitude - L) / span);
  } else {
    bucket.x = 0;
    if (nearWhole) {
      bucket.lon = static_cast<int>(static_cast<int>(L / span) * span);
    } else {
      // Existing tile trees rely on whole negative longitudes snapping
      // towards zero here.
      bucket.lon = static_cast<int>(static_cast<int>((L + 1) / span) * span - span);
      if (bucket.lon < -180) bucket.lon = -180;
    }
  }
  bool latNear = false;
  bucket.lat = wholeDegrees(latitude, latNear);
  bucket.y = static_cast<int>((latitude - bucket.lat) * 8.0);
  return bucket.y;
}

int TileBucket::index() const {
  // In unsigned arithmetic, so that fields far outside their ranges wrap
  // (giving an index that is not unique, as any out-of-range field does)
  // instead of overflowing.
  const unsigned v = static_cast<unsigned>(lon) * 16384u + static_cast<unsigned>(lat) * 64u +
                     static_cast<unsigned>(y) * 8u + static_cast<unsigned>(x) + 2954880u;
  return static_cast<int>(v);
}

// Both name orders print the same fields; latFirst puts the latitude first.
static int printPaths(const TileBucket& b, char* folder, char* tile, bool latFirst) {
  if (folder) folder[0] = '\0';
  if (tile) tile[0] = '\0';
  if (!folder || !tile || !printable(b)) return 0;
  const int lon10 = floorDiv10(b.lon) * 10;
  const int lat10 = floorDiv10(b.lat) * 10;
  const char ew = lon10 < 0 ? 'w' : 'e';
  const char ns = lat10 < 0 ? 's' : 'n';
  if (latFirst) {
    std::snprintf(folder, 8, "%c%02d%c%03d", ns, iabs(lat10), ew, iabs(lon10));
    return std::snprintf(tile, 8, "%c%02d%c%03d", ns, iabs(b.lat), ew, iabs(b.lon));
  }
  std::snprintf(folder, 8, "%c%03d%c%02d", ew, iabs(lon10), ns, iabs(lat10));
  return std::snprintf(tile, 8, "%c%03d%c%02d", ew, iabs(b.lon), ns, iabs(b.lat));
}

int TileBucket::paths(char* folder, char* tile) const { return printPaths(*this, folder, tile, false); }

int TileBucket::pathsLatFirst(char* folder, char* tile) const { return printPaths(*this, folder, tile, true); }

bool TileBucket::paths(std::string& folder, std::string& tile) const {
  char f[8], t[8];
  const bool ok = paths(f, t) > 0;
  folder = f;
  tile = t;
  return ok;
}

TileBucket setTileBucket(double longitude, double latitude) {
  TileBucket b;
  setTileBucket(longitude, latitude, b);
  return b;
}
