#pragma once
// The frame that fits a cloud of points: scatter matrix about the centre of the
// bounding box, eigenvectors by the cyclic Jacobi method.
#include "spline/Point3d.h"
#include "spline/Polyline.h"
#include "spline/Transform.h"

// The fitted frame; min and max receive the points' box in that frame.  With
// no points: the identity, min and max not written.
Transform fitPlane(const Polyline& points, Point3d& min, Point3d& max);
// fitPlane; with mapPoints the points are then expressed in the frame.
Transform fitPlaneToLocal(Polyline& points, Point3d& min, Point3d& max, bool mapPoints);
// Eigenvectors of the symmetric a (first three rows) as the columns of v,
// eigenvalues in d (unsorted).  a's upper triangle is used as work space.
void jacobiEigen(Transform& a, Transform& v, Point3d& d, int& rotations);
// Sorts d descending and moves the matching columns of the n rows of v along.
void sortEigen(double* d, double** v, int n);
