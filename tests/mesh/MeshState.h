#pragma once
// What a mesh holds, bit for bit, as a short text: the counts and a hash of
// every vertex and polygon (and of a TriangleMesh's points, triangles and
// edges), so that "exactly as before" can be checked across a child
// process's pipe.
#include <cstdint>
#include <cstdio>
#include <string>

#include "mesh/MeshBuilder.h"
#include "mesh/TriangleMesh.h"

namespace meshstate {

class Hash {
 public:
  void add(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) m_value = (m_value ^ p[i]) * 0x100000001b3ULL;
  }
  template <class T>
  void add(const T& v) {
    add(&v, sizeof v);
  }
  void add(const Point3d& p) {
    for (double v : {p.x, p.y, p.z}) add(v);
  }
  void add(const MeshPolygon& p) {
    add(p.count());
    for (int i : p.indices) add(i);
    add(p.flags.value());
    add(p.boundsMin);
    add(p.boundsMax);
    add(p.closed);
    add(p.width);
  }
  std::string hex() const {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(m_value));
    return text;
  }

 private:
  std::uint64_t m_value = 0xcbf29ce484222325ULL;
};

inline std::string of(const MeshBuilder& m) {
  Hash h;
  for (int i = 0; i < m.vertexCount(); ++i) h.add(m.vertex(i));
  for (int i = 0; i < m.polygonCount(); ++i) h.add(*m.polygon(i));
  h.add(m.boundsMin);
  h.add(m.boundsMax);
  return std::to_string(m.vertexCount()) + " vertices, " + std::to_string(m.polygonCount()) + " polygons, " +
         (m.triangulated ? "triangulated" : "not triangulated") + ", index mode " + std::to_string(m.indexMode) +
         ", " + h.hex();
}

inline std::string of(const TriangleMesh& m) {
  Hash h;
  for (int i = 0; i < m.points.size(); ++i) h.add(m.points.at(i));
  for (const MeshPolygon* t : m.triangles) h.add(*t);
  for (const MeshPolygon* e : m.edges) h.add(*e);
  return std::to_string(m.points.size()) + " points, " + std::to_string(m.triangles.size()) + " triangles, " +
         std::to_string(m.edges.size()) + " edges, " + h.hex();
}

}  // namespace meshstate
