#pragma once
// OGR (GEOS inside) as the independent reference of the mesh tests.
#include <ogr_geometry.h>

#include <memory>
#include <utility>
#include <vector>

#include "spline/Point3d.h"

namespace meshogr {

struct GeometryDeleter {
  void operator()(OGRGeometry* g) const { OGRGeometryFactory::destroyGeometry(g); }
};
using Geometry = std::unique_ptr<OGRGeometry, GeometryDeleter>;

inline std::unique_ptr<OGRPolygon> ring(const std::vector<Point3d>& pts) {
  auto* r = new OGRLinearRing;
  for (const Point3d& p : pts) r->addPoint(p.x, p.y);
  r->closeRings();
  auto poly = std::make_unique<OGRPolygon>();
  poly->addRingDirectly(r);
  return poly;
}

inline std::unique_ptr<OGRMultiPoint> multiPoint(const std::vector<Point3d>& pts) {
  auto mp = std::make_unique<OGRMultiPoint>();
  for (const Point3d& p : pts) mp->addGeometryDirectly(new OGRPoint(p.x, p.y));
  return mp;
}

// Straight segments as one multi line string, whose union with a point on
// it is GEOS's noding of the segments.
inline std::unique_ptr<OGRMultiLineString> segments(const std::vector<std::pair<Point3d, Point3d>>& input) {
  auto lines = std::make_unique<OGRMultiLineString>();
  for (const auto& s : input) {
    auto* l = new OGRLineString;
    l->addPoint(s.first.x, s.first.y);
    l->addPoint(s.second.x, s.second.y);
    lines->addGeometryDirectly(l);
  }
  return lines;
}

// The vertices of OGR's convex hull (closing point dropped); empty when OGR
// gives no polygon.
inline std::vector<Point3d> convexHull(const std::vector<Point3d>& pts) {
  std::vector<Point3d> out;
  Geometry hull(multiPoint(pts)->ConvexHull());
  if (!hull || wkbFlatten(hull->getGeometryType()) != wkbPolygon) return out;
  const OGRLinearRing* r = hull->toPolygon()->getExteriorRing();
  for (int i = 0; i + 1 < r->getNumPoints(); ++i) out.emplace_back(r->getX(i), r->getY(i), 0.0);
  return out;
}

inline std::vector<Point3d> lineString(const OGRGeometry* g) {
  std::vector<Point3d> out;
  const OGRLineString* l = g->toLineString();
  for (int i = 0; i < l->getNumPoints(); ++i) out.emplace_back(l->getX(i), l->getY(i), 0.0);
  return out;
}

}  // namespace meshogr
