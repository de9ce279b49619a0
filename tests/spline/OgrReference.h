#pragma once
// Independent reference geometry for the spline tests and benchmarks: splines
// flattened finely (in their own frame, mapped by their transform) and handed
// to GDAL/OGR, whose geometry operations run on GEOS.
#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "spline/BezierSegment.h"
#include "spline/Polyline.h"
#include "spline/Spline.h"

namespace ogrref {

// ---- test splines built directly from knots -----------------------------------

// Corner knots through the points.
inline void makePolyline(Spline& s, const std::vector<Point3d>& pts, bool closed = false) {
  for (const Point3d& p : pts) s.insertKnot(new Knot(p, p, p, KnotType::Corner), -1);
  s.closed = closed;
  s.updateLength();
}

// A closed circle of n smooth knots (cubic arcs with the usual 4/3 tan(a/4)
// handles), starting at angle start.
inline void makeCircle(Spline& s, const Point3d& c, double r, int n = 4, double start = 0.0) {
  const double step = 6.283185307179586 / n;
  const double h = 4.0 / 3.0 * std::tan(step / 4.0) * r;
  for (int i = 0; i < n; ++i) {
    const double a = start + step * i;
    const Point3d p = c + Point3d(std::cos(a), std::sin(a), 0.0) * r;
    const Point3d t(-std::sin(a), std::cos(a), 0.0);
    s.insertKnot(new Knot(p, p - t * h, p + t * h, KnotType::Smooth), -1);
  }
  s.closed = true;
  s.updateLength();
}

// y = amp sin(freq x + phase) + y0 for x in [x0, x1], n smooth knots with
// handles along the derivative.
inline void makeWave(Spline& s, double x0, double x1, int n, double amp, double freq, double phase, double y0) {
  const double dx = (x1 - x0) / (n - 1);
  for (int i = 0; i < n; ++i) {
    const double x = x0 + dx * i;
    const Point3d p(x, amp * std::sin(freq * x + phase) + y0, 0.0);
    const Point3d d = Point3d(1.0, amp * freq * std::cos(freq * x + phase), 0.0) * (dx / 3.0);
    s.insertKnot(new Knot(p, p - d, p + d, KnotType::Smooth), -1);
  }
  s.updateLength();
}

// A closed star of n corner knots alternating between radii outer and
// inner, turned by turn corner steps.
inline void makeStar(Spline& s, int n, double turn, double outer, double inner, const Point3d& centre = Point3d()) {
  for (int i = 0; i < n; ++i) {
    const double a = 6.283185307179586 * (i + turn) / n, r = i % 2 ? inner : outer;
    const Point3d p = centre + Point3d(std::cos(a), std::sin(a), 0.0) * r;
    s.insertKnot(new Knot(p, p, p, KnotType::Corner), -1);
  }
  s.closed = true;
  s.updateLength();
}

// The closed ring r(a) = base + amp sin(waves a + phase) through n smooth
// knots, handles along the curve's derivative.
inline void makeRing(Spline& s, int n, double base, double amp, double waves, double phase,
                     const Point3d& centre = Point3d()) {
  const double step = 6.283185307179586 / n;
  for (int i = 0; i < n; ++i) {
    const double a = step * i, r = base + amp * std::sin(waves * a + phase), dr = amp * waves * std::cos(waves * a + phase);
    const Point3d p = centre + Point3d(std::cos(a), std::sin(a), 0.0) * r;
    const Point3d d = Point3d(dr * std::cos(a) - r * std::sin(a), dr * std::sin(a) + r * std::cos(a), 0.0) * (step / 3.0);
    s.insertKnot(new Knot(p, p - d, p + d, KnotType::Smooth), -1);
  }
  s.closed = true;
  s.updateLength();
}

// A spline of one segment: two corner knots whose handles are the
// segment's.
inline Spline oneSegment(const BezierSegment& s) {
  Spline out;
  out.insertKnot(new Knot(s.P0, s.P0, s.P1, KnotType::BezierCorner), -1);
  out.insertKnot(new Knot(s.P3, s.P2, s.P3, KnotType::BezierCorner), -1);
  out.updateLength();
  return out;
}

// The cubic form at t and its derivative, not the library's evaluation.
inline Point3d cubicAt(const BezierSegment& s, double t) {
  const double u = 1.0 - t;
  return s.P0 * (u * u * u) + s.P1 * (3 * t * u * u) + s.P2 * (3 * t * t * u) + s.P3 * (t * t * t);
}

inline Point3d cubicSlope(const BezierSegment& s, double t) {
  const double u = 1.0 - t;
  return (s.P1 - s.P0) * (3 * u * u) + (s.P2 - s.P1) * (6 * t * u) + (s.P3 - s.P2) * (3 * t * t);
}

struct GeometryDeleter {
  void operator()(OGRGeometry* g) const { OGRGeometryFactory::destroyGeometry(g); }
};
using Geometry = std::unique_ptr<OGRGeometry, GeometryDeleter>;

// World points of the spline, each segment sampled at pieces equal parameter
// steps (a dense sampling, independent of the library's own flattening).
inline std::vector<Point3d> samplePoints(const Spline& s, int pieces = 256, bool world = true) {
  std::vector<Point3d> out;
  const int n = s.count();
  const int segments = s.segmentCount();
  for (int i = 0; i < segments; ++i) {
    const BezierSegment b = s.segment(i, (i + 1) % n, !world);
    for (int q = (i == 0 ? 0 : 1); q <= pieces; ++q) {
      // The cubic itself, not the library's evaluation.
      const double t = double(q) / pieces, u = 1.0 - t;
      out.push_back(b.P0 * (u * u * u) + b.P1 * (3 * t * u * u) + b.P2 * (3 * t * t * u) + b.P3 * (t * t * t));
    }
  }
  if (segments == 0 && n == 1) out.push_back(world ? s.transform().map(s.knots[0]->point) : s.knots[0]->point);
  return out;
}

inline OGRLineString* lineString(const std::vector<Point3d>& pts) {
  auto* l = new OGRLineString();
  // Sized once: point by point, OGR grows its array a point at a time.
  l->setNumPoints(int(pts.size()), FALSE);
  for (size_t i = 0; i < pts.size(); ++i) l->setPoint(int(i), pts[i].x, pts[i].y);
  return l;
}

inline Geometry line(const Spline& s, int pieces = 256) { return Geometry(lineString(samplePoints(s, pieces))); }

// A closed spline as a polygon (first point repeated at the end).
inline Geometry polygon(const Spline& s, int pieces = 256) {
  std::vector<Point3d> pts = samplePoints(s, pieces);
  if (!pts.empty()) pts.push_back(pts.front());
  auto* ring = new OGRLinearRing();
  ring->setNumPoints(int(pts.size()), FALSE);
  for (size_t i = 0; i < pts.size(); ++i) ring->setPoint(int(i), pts[i].x, pts[i].y);
  auto* poly = new OGRPolygon();
  poly->addRingDirectly(ring);
  return Geometry(poly);
}

inline Geometry own(OGRGeometry* g) { return Geometry(g); }

// The points of a geometry (points and multipoints; line pieces of an
// overlap give their end points).
inline std::vector<Point3d> points(const OGRGeometry* g) {
  std::vector<Point3d> out;
  if (!g) return out;
  switch (wkbFlatten(g->getGeometryType())) {
    case wkbPoint: {
      const auto* p = g->toPoint();
      if (!p->IsEmpty()) out.push_back(Point3d(p->getX(), p->getY(), 0.0));
      break;
    }
    case wkbLineString: {
      const auto* l = g->toLineString();
      for (int i = 0; i < l->getNumPoints(); ++i) out.push_back(Point3d(l->getX(i), l->getY(i), 0.0));
      break;
    }
    default:
      if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(g)) {
        for (int i = 0; i < c->getNumGeometries(); ++i) {
          const std::vector<Point3d> sub = points(c->getGeometryRef(i));
          out.insert(out.end(), sub.begin(), sub.end());
        }
      }
      break;
  }
  return out;
}

// Crossing points of two splines according to OGR.
inline std::vector<Point3d> crossings(const Spline& a, const Spline& b, int pieces = 256) {
  Geometry la = line(a, pieces);
  Geometry lb = line(b, pieces);
  Geometry x(la->Intersection(lb.get()));
  return points(x.get());
}

// Self-crossings of one spline: the noded line's vertices met more than once
// (other than the knots of a closed spline's seam).
inline std::vector<Point3d> selfCrossings(const Spline& s, int pieces = 256) {
  Geometry l = line(s, pieces);
  Geometry point(new OGRPoint(l->toLineString()->getX(0), l->toLineString()->getY(0)));
  Geometry noded(l->Union(point.get()));
  std::vector<Point3d> ends;
  if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(noded.get())) {
    for (int i = 0; i < c->getNumGeometries(); ++i) {
      const auto* piece = c->getGeometryRef(i);
      if (wkbFlatten(piece->getGeometryType()) != wkbLineString) continue;
      const auto* ls = piece->toLineString();
      ends.push_back(Point3d(ls->getX(0), ls->getY(0), 0.0));
      ends.push_back(Point3d(ls->getX(ls->getNumPoints() - 1), ls->getY(ls->getNumPoints() - 1), 0.0));
    }
  }
  std::vector<Point3d> out;
  for (size_t i = 0; i < ends.size(); ++i) {
    int count = 0;
    for (const Point3d& e : ends)
      if (e.isEqual(ends[i], 1e-9, true)) ++count;
    // A node where four piece ends meet is a crossing.
    bool known = false;
    for (const Point3d& o : out) known = known || o.isEqual(ends[i], 1e-9, true);
    if (count >= 4 && !known) out.push_back(ends[i]);
  }
  return out;
}

// Distance from p to the spline's curve (local coordinates; XY only when
// flat): the nearest of dense samples of each cubic, every dip of the
// samples refined by golden sections between its neighbours.
inline double curveDistance(const Spline& s, const Point3d& p, bool flat = false) {
  double best = INFINITY;
  const int segments = s.segmentCount();
  for (int i = 0; i < segments; ++i) {
    const BezierSegment b = s.segment(i, (i + 1) % s.count(), true);
    auto at = [&](double t) {
      const double u = 1.0 - t;
      return (b.P0 * (u * u * u) + b.P1 * (3 * t * u * u) + b.P2 * (3 * t * t * u) + b.P3 * (t * t * t) - p)
          .length(flat);
    };
    const int n = 200;
    std::vector<double> v(n + 1);
    for (int j = 0; j <= n; ++j) v[j] = at(double(j) / n);
    for (int j = 0; j <= n; ++j) {
      if ((j > 0 && v[j - 1] < v[j]) || (j < n && v[j + 1] < v[j])) continue;
      double lo = std::max(0, j - 1) / double(n), hi = std::min(n, j + 1) / double(n);
      for (int step = 0; step < 60; ++step) {
        const double a = hi - (hi - lo) * 0.618033988749895, c = lo + (hi - lo) * 0.618033988749895;
        if (at(a) < at(c))
          hi = c;
        else
          lo = a;
      }
      best = std::min({best, v[j], at((lo + hi) / 2)});
    }
  }
  return best;
}

// Distance from p to the nearest point of the list; infinity when empty.
inline double nearest(const Point3d& p, const std::vector<Point3d>& list) {
  double best = INFINITY;
  for (const Point3d& q : list) best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
  return best;
}

// Diagonal of the XY box of the spline's world sampling.
inline double size(const Spline& s) {
  const std::vector<Point3d> pts = samplePoints(s, 16);
  if (pts.empty()) return 0.0;
  double lx = pts[0].x, ly = pts[0].y, hx = lx, hy = ly;
  for (const Point3d& p : pts) {
    lx = std::min(lx, p.x), ly = std::min(ly, p.y);
    hx = std::max(hx, p.x), hy = std::max(hy, p.y);
  }
  return std::hypot(hx - lx, hy - ly);
}

inline double area(const OGRGeometry* g) {
  if (!g) return 0.0;
  if (const auto* s = dynamic_cast<const OGRSurface*>(g)) return s->get_Area();
  if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(g)) return c->get_Area();
  return 0.0;
}

// Symmetric Hausdorff distance of the boundaries, approximated by the largest
// distance of the densified boundary vertices of each to the other.
inline double hausdorff(const OGRGeometry* a, const OGRGeometry* b, double step) {
  Geometry ba(a->Boundary());
  Geometry bb(b->Boundary());
  ba->segmentize(step);
  bb->segmentize(step);
  double worst = 0.0;
  for (const auto& pair : {std::make_pair(ba.get(), bb.get()), std::make_pair(bb.get(), ba.get())}) {
    for (const Point3d& p : points(pair.first)) {
      OGRPoint q(p.x, p.y);
      worst = std::max(worst, q.Distance(pair.second));
    }
  }
  return worst;
}

}  // namespace ogrref
