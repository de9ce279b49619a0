#pragma once
// GEOS's noding (GEOSNode through the C API) as the independent reference
// of the noding tests: the pieces it splits line work into.
#include <geos_c.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "spline/Point3d.h"

namespace meshgeos {

using Piece = std::pair<Point3d, Point3d>;

// Pieces as unordered point pairs (smaller end first, x then y), sorted,
// each once.
inline std::vector<Piece> normalised(std::vector<Piece> pieces) {
  for (Piece& p : pieces)
    if (p.second < p.first) std::swap(p.first, p.second);
  const auto key = [](const Piece& p) { return std::make_tuple(p.first.x, p.first.y, p.second.x, p.second.y); };
  std::sort(pieces.begin(), pieces.end(), [&](const Piece& a, const Piece& b) { return key(a) < key(b); });
  pieces.erase(std::unique(pieces.begin(), pieces.end(), [&](const Piece& a, const Piece& b) { return key(a) == key(b); }),
               pieces.end());
  return pieces;
}

// GEOS's noding of line strings (each a list of points; a ring repeats its
// first point at the end): the pieces between consecutive points of the
// noded lines, normalised.  ok is false, with GEOS's message in error, when
// GEOS refuses the set.
struct Noded {
  bool ok = false;
  std::string error;
  std::vector<Piece> pieces;
};

inline Noded node(const std::vector<std::vector<Point3d>>& lines) {
  Noded out;
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSContext_setErrorMessageHandler_r(
      h, [](const char* message, void* user) { *static_cast<std::string*>(user) = message; }, &out.error);
  std::vector<GEOSGeometry*> parts;
  for (const std::vector<Point3d>& line : lines) {
    GEOSCoordSequence* s = GEOSCoordSeq_create_r(h, unsigned(line.size()), 2);
    for (size_t i = 0; i < line.size(); ++i) GEOSCoordSeq_setXY_r(h, s, unsigned(i), line[i].x, line[i].y);
    parts.push_back(GEOSGeom_createLineString_r(h, s));
  }
  GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts.data(), unsigned(parts.size()));
  GEOSGeometry* noded = all ? GEOSNode_r(h, all) : nullptr;
  if (noded) {
    out.ok = true;
    for (int g = 0, n = GEOSGetNumGeometries_r(h, noded); g < n; ++g) {
      const GEOSCoordSequence* s = GEOSGeom_getCoordSeq_r(h, GEOSGetGeometryN_r(h, noded, g));
      unsigned size = 0;
      GEOSCoordSeq_getSize_r(h, s, &size);
      Point3d last;
      for (unsigned i = 0; i < size; ++i) {
        double x = 0, y = 0;
        GEOSCoordSeq_getXY_r(h, s, i, &x, &y);
        const Point3d p(x, y, 0.0);
        if (i > 0) out.pieces.push_back({last, p});
        last = p;
      }
    }
    out.pieces = normalised(out.pieces);
    GEOSGeom_destroy_r(h, noded);
  }
  if (all) GEOSGeom_destroy_r(h, all);
  GEOS_finish_r(h);
  return out;
}

}  // namespace meshgeos
