#pragma once
// The segment list as the Triangle driver hands it over: split until no two
// segments cross and no point lies inside one, so that Triangle only has to
// keep the segments and adds no point of its own.  Triangle works out the
// crossings it meets in plain floating point and places them off both
// segments: nearly parallel or nearly collinear segments then make it
// double a point, leave flat or inverted triangles, recurse until the stack
// runs out or walk in a circle.  Here every decision is exact and every
// crossing is the nearest point of doubles to the exact one.
#include <vector>

#include "spline/Point3d.h"

// Splits the segments (pairs of indices into points; the points distinct,
// with x and y within the exact predicates' range) in rounds: each segment
// at every point lying within rounding of it (strictly between its ends,
// off its line by at most two units in the last place of the coordinates;
// exactly on it included), and every two segments that cross at a point
// inside both at the nearest point of doubles to their crossing, added to
// points (a point already there at that place is used instead).  An added
// point's height lies on the earlier segment's line, as Triangle would
// give it; its x and y times 2^-power are doubles too, so that it comes
// back exactly in the caller's coordinates.  Segments of zero length are
// dropped, and each pair of ends is kept once (in either direction).
// Rounded crossings lie off their segments by up to half a unit in the
// last place, so the pieces are looked at again, until no two cross; false
// when pieces still cross after the rounds allowed, or keep adding points
// beyond a few for each crossing of the first round (the lists then hold
// the last round's).  Where nothing crosses, the points stay as they are
// and each segment is replaced by its pieces in place.
bool splitTriangleSegments(std::vector<Point3d>& points, std::vector<int>& segments, int power);
