#pragma once
// Helpers shared by the crossing, splitting and area operations of splines.
// Not part of the library's public face.
#include "spline/BezierGeometry.h"
#include "spline/BezierSegment.h"
#include "spline/Spline.h"
#include "spline/Transform.h"

#include <cmath>
#include <limits>
#include <vector>

namespace wq_curve {

// What rounding moves a point there, or a point of a figure of this size
// around it: a few units in the last place of the largest of its
// coordinates and the size (near 1e-9 m at map offsets).
inline double roundingSlack(const Point3d& p, double size = 0.0) {
  return wq_bezier::rounding(std::fmax(size, wq_bezier::scaleOf(p)));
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

// Whether the two splines' frames are the same to the last bit: then each
// reads the other's knots as they stand.
bool sameFrame(const Spline& a, const Spline& b);

// out = b's knots expressed in a's frame (b's transform, then the inverse
// of a's), b's closed state, length updated; b itself is not touched.  The
// maps both ways are returned when asked for.  False, out unchanged, when a
// frame cannot be inverted.
bool mapInto(const Spline& b, const Spline& a, Spline& out, Transform* toA = nullptr, Transform* toB = nullptr);
// The places of b's knots (point, inVec and outVec of each in turn) in
// a's frame: a point or handle that lies, in world coordinates, within the
// rounding of the frames' maps of a point or handle of a's knots takes
// that one's bits, so that what is one point in the world is one point in
// a's frame (knots snapped to each other's, stretches drawn along each
// other); the others are mapped by b's transform, then the inverse of a's.
// False when a frame cannot be inverted.
bool placesInFrameOf(const Spline& b, const Spline& a, std::vector<Point3d>& places);
// Writes places (as placesInFrameOf gives them) into s's knots.
void takePlaces(Spline& s, const std::vector<Point3d>& places);
// The largest summand of the maps that take the points of either spline
// into the world and on into the other's frame: what their rounding is
// measured against.  0 in one frame (nothing is mapped), or where a
// coordinate or a summand is not finite (beyond the largest double, the
// rounding is not measured).  Both frames must invert.
double frameScale(const Spline& a, const Spline& b);

// b itself when the frames are the same or mapping it into a's frame would
// leave every knot as it is, to the last bit (b measured, as mapInto would
// measure the copy); else
// copy, made by mapInto.  Null when a frame cannot be inverted.
Spline* inFrameOf(Spline& b, const Spline& a, Spline& copy);

// The crossings of two segments as BezierSegment::intersect appends them:
// first those of the curves (in order along a), then the ends of either
// that touch the other curve within the tolerance.  Returns the number of
// the former.
int crossSegments(const BezierSegment& a, const BezierSegment& b, IntersectionList& list, double tolerance);

// The pairs of pieces the crossing searches of this thread have looked at
// since the count was last taken: their work, bounded by a count where time
// would depend on the machine.
unsigned long long takeCrossingVisits();

// The points the merged outlines of this thread have asked bands about
// since the count was last taken.
unsigned long long takeBandQuestions();

// The knot that insertKnotAt puts at parameter t of the spline: the segment
// from start to end is split at its own parameter u, start's out handle and
// end's in handle take the outer parts' handles, and the new knot (in no
// list yet) carries the split point and the inner handles.  right is the
// part after it.
Knot* splitAtKnot(Knot& start, Knot& end, const BezierSegment& segment, double u, double t, BezierSegment& right);

}  // namespace wq_curve
