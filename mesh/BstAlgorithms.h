#pragma once
// Algorithms of the bst geometry package: convex hulls (gift wrapping,
// incremental insertion), a star-shaped polygon, the incremental Delaunay
// triangulation, and the sort and merge of coincident points that welding
// uses.  All work in the XY plane; polygons made here run clockwise.
#include <vector>

#include "host/progress/ProgressBar.h"
#include "mesh/BstGeometry.h"

// Convex hull of s[0 .. n-1]; s needs one free slot s[n].  The array is
// reordered.  Null for n = 0.  Both hulls leave out points whose x or y is
// not finite, and give no hull (null, or an empty polygon) for coordinates
// that span more than bst::ExactRange can decide exactly.
bstPolygon* hullByGiftWrapping(bstPoint* s, int n);
// Convex hull by incremental insertion; traces the hull.
bstPolygon* hullByInsertion(RandomizedSearchTree<bstPoint*>& points);
// A polygon through every point, sorted by angle about the point the tree's
// cursor reaches after twelve further steps.
bstPolygon* starPolygon(RandomizedSearchTree<bstPoint*>& points);

bool pointInConvexPolygon(const bstPoint& s, bstPolygon& p);
void supportingLine(const bstPoint& s, bstPolygon* p, int side);
Vertex* leastVertex(bstPolygon& p, int (*cmp)(const bstPoint&, const bstPoint&));
int closerToInsertionPoint(const bstPoint& a, const bstPoint& b);
int polarCmp(const bstPoint& a, const bstPoint& b);

// How delaunayTriangulation finds each edge's mate.  Both give the same
// triangles in the same order; the plain search tests every point for every
// edge, the other reads the mate off a triangulation built beforehand (or,
// for points the predicates cannot all decide exactly, searches a grid).
enum class MateSearch { Indexed, Plain };

// Delaunay triangles of the points (the caller deletes the list and its
// polygons, in any order), in the reverse order of their discovery; traces
// every step.  Each entry point below keeps the mesh builder's rules:
// points whose x or y is not finite are left out, the others are decided
// exactly (brought into the exact range by a power of two where needed,
// the corners handed back in the caller's coordinates), and a set whose
// non-zero coordinates span more than bst::ExactRange can decide is
// refused: an empty list, as for a set of which no triangle can be made.
NodeList<bstPolygon*>* delaunayTriangulation(RandomizedSearchTree<bstPoint*>& points,
                                             MateSearch search = MateSearch::Indexed);
// The same on points as given, with no tree to fill: the triangles are the
// tree's, of the first point given at each x, y.
NodeList<bstPolygon*>* delaunayTriangulation(const std::vector<bstPoint>& points,
                                             MateSearch search = MateSearch::Indexed);
// The same on n points read in place, point i standing for index i (as
// bstPoint(points[i], i) given by value), with no copy of them made: the
// triangles are those of the points given by value.
NodeList<bstPolygon*>* delaunayTriangulation(const Point3d* points, int n, MateSearch search = MateSearch::Indexed);
// First edge of the triangulation: no point lies to its left.  The caller owns it.
bstEdge* hullEdge(RandomizedSearchTree<bstPoint*>& points);
// The third point of the triangle to the right of e, by testing every point.
bool mate(const bstEdge& e, RandomizedSearchTree<bstPoint*>& points, bstPoint& p, RandomizedSearchTree<bstEdge*>& done);
// Removes the edge a-b from the frontier when present, else adds b-a.
void updateFrontier(RandomizedSearchTree<bstEdge*>& frontier, const bstPoint& a, const bstPoint& b);
// The polygon a, b, c; in the pool's storage when one is given.
bstPolygon* triangle(const bstPoint& a, const bstPoint& b, const bstPoint& c, TrianglePool* pool = nullptr);

// The point sort's generator: a linear congruential step on randomSeed.
unsigned randomIndex(unsigned n);
extern unsigned randomSeed;
void sortPoints(bstPoint* a, int n);
// Sorts and merges points that lie within the tolerance of the last kept
// point in x and y.  Returns the map from old index to kept position (the
// caller deletes it; null for n = 0); n becomes the kept count.  Point
// indices must be 0 .. n-1.
int* weldPoints(bstPoint* a, int& n, double tolerance, ProgressWindow window);
