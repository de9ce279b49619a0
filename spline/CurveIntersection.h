#pragma once
// Helpers shared by the crossing, splitting and area operations of splines.
// Not part of the library's public face.
#include "spline/BezierSegment.h"
#include "spline/Spline.h"
#include "spline/Transform.h"

namespace wq_curve {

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
