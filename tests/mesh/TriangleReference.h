#pragma once
// Triangle ("zQ": the Delaunay triangulation of the points) as the
// independent reference of the own triangulation.  Include it last (it
// brings in Triangle's header).
#include <array>
#include <vector>

#include "spline/Point3d.h"
#include "mesh/TriangleApi.h"

namespace reference {

// Triangle's triangles of the points, counter-clockwise, as indices.
inline std::vector<std::array<int, 3>> triangleTriangles(const std::vector<Point3d>& pts) {
  std::vector<double> xy;
  for (const Point3d& p : pts) {
    xy.push_back(p.x);
    xy.push_back(p.y);
  }
  tri::triangulateio in{}, out{};
  in.numberofpoints = int(pts.size());
  in.pointlist = xy.data();
  char switches[] = "zQ";
  tri::triangulate(switches, &in, &out, nullptr);
  std::vector<std::array<int, 3>> tris;
  for (int k = 0; k < out.numberoftriangles; ++k)
    tris.push_back({out.trianglelist[3 * k], out.trianglelist[3 * k + 1], out.trianglelist[3 * k + 2]});
  for (void* a : {(void*)out.pointlist, (void*)out.pointattributelist, (void*)out.pointmarkerlist,
                  (void*)out.trianglelist, (void*)out.triangleattributelist, (void*)out.neighborlist,
                  (void*)out.segmentlist, (void*)out.segmentmarkerlist, (void*)out.edgelist, (void*)out.edgemarkerlist})
    if (a) tri::trifree(a);
  return tris;
}

}  // namespace reference
