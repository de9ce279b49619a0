#pragma once
// Helpers shared by the crossing, splitting and area operations of splines.
// Not part of the library's public face.
#include "spline/BezierSegment.h"
#include "spline/Spline.h"
#include "spline/Transform.h"

#include <cmath>
#include <limits>

namespace wq_curve {

// What rounding moves a point there, or a point of a figure of this size
// around it: a few units in the last place of the largest of its
// coordinates and the size (near 1e-9 m at map offsets).
inline double roundingSlack(const Point3d& p, double size = 0.0) {
  const double m = std::fmax(std::fmax(size, std::fabs(p.x)), std::fmax(std::fabs(p.y), std::fabs(p.z)));
  return 16.0 * std::numeric_limits<double>::epsilon() * m;
}

// The same place up to rounding, and never closer than the 1e-10 that holds
// near the origin.
inline bool isSamePlace(const Point3d& a, const Point3d& b) {
  return a.isEqual(b, 1e-10 + std::fmax(roundingSlack(a), roundingSlack(b)), false);
}

// Replaces target's knots by copies of source's, one for one (appendKnot
// would merge coinciding knots and shift the indices that crossings name),
// takes source's closed state and updates the length.  Other attributes of
// target stay.
void copyKnotsExact(const Spline& source, Spline& target);

// out = b's knots expressed in a's frame (b's transform, then the inverse
// of a's), b's closed state, length updated; b itself is not touched.  The
// maps both ways are returned when asked for.  False, out unchanged, when a
// frame cannot be inverted.
bool mapInto(const Spline& b, const Spline& a, Spline& out, Transform* toA = nullptr, Transform* toB = nullptr);

// The XY boxes (lo x, lo y, hi x, hi y) the crossing search gives a segment:
// first the coarse one, found without the arc through the segment (false
// when there is none and the exact one stands in), then the exact one its
// full test uses.  The coarse box holds the exact one.
bool segmentBoxes(const BezierSegment& s, double tolerance, double coarse[4], double exact[4]);

}  // namespace wq_curve
