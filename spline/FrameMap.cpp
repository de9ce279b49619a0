// One spline's knots read in another's frame, so that what is one point in
// the world is one point there.
//
// The host keeps each shape in a frame of its own, and snapping a knot of
// one shape to another's stores the world point in the second shape's
// frame: each frame rounds it its own way (some 1e-9 at map offsets), and
// mapping it on into the first frame rounds it once more.  Outlines that
// were drawn onto each other would then meet a hair apart, where the
// crossing search and the area work take them for curves that cross or
// run beside each other.  So every point and handle of the other spline
// that lies, in world coordinates, within the rounding of the two frames'
// maps of a point or handle of this spline takes that one's bits in this
// spline's frame; the others are mapped as they stand.
#include <algorithm>
#include <cmath>
#include <vector>

#include "spline/BezierGeometry.h"
#include "spline/CurveIntersection.h"

namespace wq_curve {
namespace {

// Units in the last place of the largest summand that a point stored in
// one frame and mapped into another may stray by: the host's map into
// its frame and back into the world, and ours, each a few operations,
// through inverses of frames that need not be unit (so not 4).
constexpr double kFrameUlps = 64.0;

// The largest summand of m.map(p): what its rounding is measured against.
double mapScale(const Transform& m, const Point3d& p) {
  using wq_bezier::scaleOf;
  return std::fabs(p.x) * scaleOf(m.Row0) + std::fabs(p.y) * scaleOf(m.Row1) + std::fabs(p.z) * scaleOf(m.Row2) +
         scaleOf(m.Row3);
}

template <typename Visit>
void eachPlace(const Spline& s, Visit&& visit) {
  for (const Knot* k : s.knots) {
    visit(k->point);
    visit(k->inVec);
    visit(k->outVec);
  }
}

}  // namespace

double frameScale(const Spline& a, const Spline& b) {
  if (sameFrame(a, b)) return 0.0;
  // Its callers map nothing between frames that do not invert, and use no
  // scale of such frames.
  const Transform invA = a.transform().inverse(), invB = b.transform().inverse();
  double scale = 0.0;
  bool finite = true;
  // Each spline's points as its frame puts them in the world and as the
  // other frame's inverse takes them from there.
  for (const auto& pair : {std::pair<const Spline*, const Transform*>{&a, &invB}, {&b, &invA}}) {
    const Spline* s = pair.first;
    const Transform* invOther = pair.second;
    const Transform& m = s->transform();
    eachPlace(*s, [&](const Point3d& p) {
      const double here = std::max(mapScale(m, p), mapScale(*invOther, m.map(p)));
      finite = finite && std::isfinite(here);
      scale = std::max(scale, here);
    });
  }
  return finite ? scale : 0.0;
}

bool placesInFrameOf(const Spline& b, const Spline& a, std::vector<Point3d>& places) {
  bool okA = false, okB = false;
  const Transform invA = a.transform().inverse(&okA);
  b.transform().inverse(&okB);
  if (!okA || !okB) return false;
  const Transform& fa = a.transform();
  const Transform& fb = b.transform();
  const Transform forward = fb * invA;

  // a's points and handles in the world, by x.
  struct Place {
    Point3d world, local;
  };
  std::vector<Place> own;
  own.reserve(size_t(a.knots.size()) * 3);
  eachPlace(a, [&](const Point3d& p) {
    const Point3d w = fa.map(p);
    if (std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.z)) own.push_back({w, p});
  });
  std::sort(own.begin(), own.end(), [](const Place& x, const Place& y) { return x.world.x < y.world.x; });
  const double slack = wq_bezier::rounding(frameScale(a, b), kFrameUlps);

  places.clear();
  places.reserve(size_t(b.knots.size()) * 3);
  eachPlace(b, [&](const Point3d& p) {
    const Point3d w = fb.map(p);
    const Place* best = nullptr;
    double nearest = HUGE_VAL;
    auto from = std::lower_bound(own.begin(), own.end(), w.x - slack,
                                 [](const Place& x, double v) { return x.world.x < v; });
    for (auto it = from; it != own.end() && it->world.x <= w.x + slack; ++it) {
      const double d = std::max({std::fabs(it->world.x - w.x), std::fabs(it->world.y - w.y),
                                 std::fabs(it->world.z - w.z)});
      if (d <= slack && d < nearest) nearest = d, best = &*it;
    }
    places.push_back(best ? best->local : forward.map(p));
  });
  return true;
}

void takePlaces(Spline& s, const std::vector<Point3d>& places) {
  size_t i = 0;
  for (Knot* k : s.knots) {
    k->point = places[i++];
    k->inVec = places[i++];
    k->outVec = places[i++];
  }
}

}  // namespace wq_curve
