#pragma once
// The common area or the union of two closed splines, as one outline.
// Not part of the library's public face.
#include <vector>

#include "spline/Spline.h"

namespace wq_curve {

// A place where two outlines meet: a knot of each, at one point.
struct OutlineNode {
  Knot* a;
  Knot* b;
};

enum class AreaOutcome {
  Outline,  // the result's knots were written into out (a's frame)
  KeepA,    // the outlines do not meet and the result is a as it stands
  TakeB,    // the outlines do not meet and the result is b
  Refused,  // the result is not one outline (several pieces, a hole, no
            // area) or cannot be told apart from one that is not
};

// The outline of the area inside both closed splines (unite false) or
// inside either (unite true).  b is given in a's frame; nodes name the
// knots of a and b at their crossings, the first one starting the result.
// Where a knot of one outline lies on the other, both are given a node
// there (a gains a knot; b is given back as it came, its knots where they
// were).  Inside and outside are decided only at
// points that lie clear of the other outline, and every such point of a
// stretch must agree; a stretch that runs along the other outline is kept
// once when both run the same way round and dropped when they run against
// each other.
// scale is frameScale (a, b) where b came from another frame: the
// rounding of the maps between frames is measured against it too.  A
// result that bounds no area (no more than a square of the tolerance's
// side, or a sliver within the rounding) is refused.
AreaOutcome combineOutlines(Spline& a, Spline& b, std::vector<OutlineNode> nodes, bool unite, Spline& out,
                            double scale = 0.0, double tolerance = 0.0);

// The distance below which the area work takes two places of a and b for
// one: a few thousand units in the last place of their largest coordinate,
// or of scale where that is larger.  0 when a coordinate is not finite or
// all are 0.
double areaThreshold(const Spline& a, const Spline& b, double scale = 0.0);

// Whether the closed outline meets itself anywhere but where its segments
// join end to end: two segments that cross or touch, two neighbours that
// meet again away from their knot, or one segment looping over itself.
// Places within threshold of each other along the outline are one place
// (knots repeated, segments of no length).  s is measured.
bool crossesItself(Spline& s, double threshold);

// What the index of an outline's pieces, which the area work asks where
// many segments surround a point, gives for each point: the side (1 inside
// the closed outline by even-odd, 0 outside, -1 too near to tell), the
// distance to the nearest point within reach (HUGE_VAL beyond it), curves
// measured on chords within a quarter of the reach, and the side where
// that distance exceeds half the reach (-1 else), as one question.
void indexedAnswers(const Spline& s, double reach, const std::vector<Point3d>& points, std::vector<int>& sides,
                    std::vector<double>& distances, std::vector<int>& clearSides);

// Pieces of outlines joined into one keep every handle as the pieces have
// it: nothing is recomputed from neighbours, which would bend the curves of
// free handles.  joinPieces makes end, the last knot of one piece, stand
// for start too, the first knot of the next piece at the same place: end
// keeps its incoming handle and takes start's outgoing one and its speed,
// and becomes a corner of fixed free handles (a plain corner where both lie
// on its point).
void joinPieces(Knot& end, const Knot& start);
// Appends copies of piece's knots to out; where out has knots, piece's
// first knot joins out's last one.  The length is not updated.
void appendPiece(Spline& out, const Spline& piece);
// Closes out; a last knot at its first knot's place joins it and is gone.
// The length is not updated.
void closePieces(Spline& out);

}  // namespace wq_curve
