#pragma once
// Checks of a mesh from the Triangle way against exact rational arithmetic,
// and Triangle's own program on the same input as the reference.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ExactPlane.h"
#include "spline/Point3d.h"

namespace trianglecheck {

struct Mesh {
  std::vector<Point3d> points;
  std::vector<std::array<int, 3>> triangles;
};

// What is wrong with the mesh, decided exactly (empty when nothing is): a
// triangle naming a point the mesh lacks, flat or turning clockwise, or two
// points at one place.
inline std::string fault(const Mesh& m) {
  std::ostringstream out;
  std::map<std::pair<double, double>, size_t> seen;
  for (size_t i = 0; i < m.points.size(); ++i) {
    const auto [at, added] = seen.emplace(std::make_pair(m.points[i].x + 0.0, m.points[i].y + 0.0), i);
    if (!added) out << "points " << at->second << " and " << i << " at one place; ";
  }
  for (size_t k = 0; k < m.triangles.size(); ++k) {
    const auto& t = m.triangles[k];
    bool inside = true;
    for (int v : t) inside = inside && v >= 0 && v < int(m.points.size());
    if (!inside) {
      out << "triangle " << k << " names a point the mesh lacks; ";
      continue;
    }
    const int s = exact::sign(exact::cross(m.points[size_t(t[0])], m.points[size_t(t[1])], m.points[size_t(t[2])]));
    if (s <= 0) out << "triangle " << k << (s == 0 ? " is flat; " : " turns clockwise; ");
  }
  return out.str();
}

// Whether every point of the input (after merging, the given points) is a
// corner of some triangle.
inline bool usesAll(const Mesh& m, size_t inputs) {
  std::vector<bool> used(m.points.size(), false);
  for (const auto& t : m.triangles)
    for (int v : t)
      if (v >= 0 && size_t(v) < used.size()) used[size_t(v)] = true;
  for (size_t i = 0; i < std::min(inputs, used.size()); ++i)
    if (!used[i]) return false;
  return true;
}

// Whether the segment from point a to point b of the mesh is a chain of
// triangle edges through points within a few units of the last place of
// its line (pieces split at its crossings), each further along it.
inline bool keepsSegment(const Mesh& m, int a, int b) {
  if (a == b) return true;
  std::map<int, std::set<int>> next;
  for (const auto& t : m.triangles)
    for (int k = 0; k < 3; ++k) {
      next[t[size_t(k)]].insert(t[size_t((k + 1) % 3)]);
      next[t[size_t((k + 1) % 3)]].insert(t[size_t(k)]);
    }
  // Measured at a scale near 1 (sets far from it overflow the products).
  const double largest = std::max({std::fabs(m.points[size_t(a)].x), std::fabs(m.points[size_t(a)].y),
                                   std::fabs(m.points[size_t(b)].x), std::fabs(m.points[size_t(b)].y)});
  const int power = largest > 0.0 ? -std::ilogb(largest) : 0;
  const auto scaledPoint = [&](int i) {
    return Point3d(std::ldexp(m.points[size_t(i)].x, power), std::ldexp(m.points[size_t(i)].y, power), 0.0);
  };
  const Point3d pa = scaledPoint(a), pb = scaledPoint(b);
  const double ux = pb.x - pa.x, uy = pb.y - pa.y, length = std::hypot(ux, uy);
  const double near = 64.0 * DBL_EPSILON * std::ldexp(largest, power);
  const auto along = [&](int i) {
    const Point3d p = scaledPoint(i);
    return ((p.x - pa.x) * ux + (p.y - pa.y) * uy) / length;
  };
  const auto off = [&](int i) {
    const Point3d p = scaledPoint(i);
    return std::fabs((p.x - pa.x) * uy - (p.y - pa.y) * ux) / length;
  };
  // Every path that goes further along at each step, near the line.
  std::set<int> seen{a};
  std::vector<int> open{a};
  while (!open.empty()) {
    const int at = open.back();
    open.pop_back();
    for (int w : next[at]) {
      if (w == b) return true;
      if (seen.count(w) || off(w) > near || !(along(w) > along(at))) continue;
      seen.insert(w);
      open.push_back(w);
    }
  }
  return false;
}

// Triangle's own program with the switches on the points (their heights as
// the one attribute) and the segments (with -p), stopped after 20 s of processor time or
// beyond 2 GB; false when it is not there, fails or is stopped.
inline bool programMesh(const QString& dir, const std::vector<Point3d>& pts, const std::vector<int>& segments,
                        const QString& switches, Mesh& mesh) {
  const QString exe = QStandardPaths::findExecutable("triangle");
  if (exe.isEmpty()) return false;
  const bool pslg = switches.contains('p');
  const QString input = QDir(dir).filePath(pslg ? "in.poly" : "in.node");
  for (const char* old : {"in.1.node", "in.1.ele"}) QFile::remove(QDir(dir).filePath(old));
  {
    QFile f(input);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QTextStream s(&f);
    s.setRealNumberPrecision(17);
    s << pts.size() << " 2 1 0\n";
    for (size_t i = 0; i < pts.size(); ++i) s << i << " " << pts[i].x << " " << pts[i].y << " " << pts[i].z << "\n";
    if (pslg) {
      s << segments.size() / 2 << " 0\n";
      for (size_t j = 0; j < segments.size() / 2; ++j) s << j << " " << segments[2 * j] << " " << segments[2 * j + 1] << "\n";
      s << "0\n";
    }
  }
  QProcess p;
  // Its processor time is limited, not the clock's: a loaded machine
  // that holds it up decides nothing.
  p.start("/bin/sh", {"-c", "ulimit -v 2000000; ulimit -t 20; exec \"$0\" \"$@\"", exe, switches, input});
  if (!p.waitForFinished(-1)) return false;
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
  const auto numbers = [](const QString& path) {
    std::vector<std::vector<double>> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return rows;
    while (!f.atEnd()) {
      const QString line = QString::fromLatin1(f.readLine()).section('#', 0, 0).trimmed();
      if (line.isEmpty()) continue;
      std::vector<double> row;
      for (const QString& w : line.split(' ', Qt::SkipEmptyParts)) row.push_back(w.toDouble());
      rows.push_back(row);
    }
    return rows;
  };
  const auto nodes = numbers(QDir(dir).filePath("in.1.node"));
  const auto eles = numbers(QDir(dir).filePath("in.1.ele"));
  if (nodes.empty() || eles.empty()) return false;
  mesh = Mesh();
  for (size_t i = 1; i < nodes.size(); ++i) mesh.points.emplace_back(nodes[i].at(1), nodes[i].at(2), nodes[i].size() > 3 ? nodes[i][3] : 0.0);
  for (size_t k = 1; k < eles.size(); ++k)
    mesh.triangles.push_back({int(eles[k].at(1)), int(eles[k].at(2)), int(eles[k].at(3))});
  return true;
}

}  // namespace trianglecheck
