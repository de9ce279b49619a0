/*
 * Fits a frame to a point cloud. fitPlane sums the scatter matrix of the points about their
 * bounding-box centre and hands it to jacobiEigen, whose eigenvector columns it turns a quarter
 * turn about Z. It then inverts the result and puts the centre in row 3 to form the returned
 * frame. fitPlaneToLocal may then map the points into that frame; sortEigen orders eigenvalues
 * with their vectors but is not called here.
 */
#include "spline/PlaneFit.h"

#include <cmath>
#include <utility>

Transform fitPlane(const Polyline& points, Point3d& min, Point3d& max) {
  if (points.isEmpty()) return Transform(1);
  points.bounds(min, max);
  // The box centre, not the mean, is the reference point; this first bounds call only serves to
  // find it, since min and max are overwritten at the end.
  const Point3d c = (min + max) / 2;
  double sxx = 0, sxy = 0, sxz = 0, syy = 0, syz = 0, szz = 0;
  for (const Point3d& p : points) {
    const Point3d d = p - c;
    sxx += d.x * d.x;
    sxy += d.x * d.y;
    sxz += d.x * d.z;
    syy += d.y * d.y;
    syz += d.y * d.z;
    szz += d.z * d.z;
  }
  // Symmetric 3x3 scatter matrix in the first three rows; the fourth row stays empty.
  Transform a({sxx, sxy, sxz}, {sxy, syy, syz}, {sxz, syz, szz}, {});
  Transform v(0);
  Point3d d;
  int rotations = 0;
  jacobiEigen(a, v, d, rotations);
  // The eigenvalues in d are not used, so the axis order is whatever order jacobiEigen leaves the
  // columns in.
  v.rotateZ(1.5707963267948966, true);
  Transform f = v.inverse();
  // With the centre as row 3 the frame's origin is the box centre; back maps points into the
  // frame, so the second bounds call yields the box in frame coordinates.
  f.Row3 = c;
  const Transform back = f.inverse();
  points.bounds(min, max, &back);
  return f;
}

Transform fitPlaneToLocal(Polyline& points, Point3d& min, Point3d& max, bool mapPoints) {
  const Transform f = fitPlane(points, min, max);
  if (mapPoints) points.transform(f.inverse());
  return f;
}

void jacobiEigen(Transform& a, Transform& v, Point3d& d, int& rotations) {
  constexpr int n = 3;
  v.Row0 = Point3d(1, 0, 0);
  v.Row1 = Point3d(0, 1, 0);
  v.Row2 = Point3d(0, 0, 1);
  double b[n], z[n];
  // d is the running diagonal, b the diagonal as of the last sweep's end, and z this sweep's
  // summed changes, folded into b once per sweep to keep rounding low.
  for (int k = 0; k < n; ++k) {
    b[k] = d[k] = a[k][k];
    z[k] = 0.0;
  }
  rotations = 0;
  auto rotate = [](double& g, double& h, double s, double tau) {
    const double gg = g, hh = h;
    g = gg - s * (hh + gg * tau);
    h = hh + s * (gg - hh * tau);
  };
  for (int sweep = 1; sweep <= 50; ++sweep) {
    double sm = 0.0;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) sm += std::fabs(a[p][q]);
    // A zero off-diagonal sum means a is already diagonal; after 50 sweeps the function returns
    // with whatever it has.
    if (sm == 0.0) return;
    // In the first three sweeps only elements above a fifth of the mean off-diagonal size get
    // rotated.
    const double tresh = sweep < 4 ? 0.2 * sm / (n * n) : 0.0;
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const double g = 100.0 * 1e10 * std::fabs(a[p][q]);
        // From sweep five on, an element too small to change either diagonal value in double
        // precision is zeroed without a rotation.
        if (sweep > 4 && std::fabs(d[p]) > g && std::fabs(d[q]) > g) {
          a[p][q] = 0.0;
          continue;
        }
        if (!(std::fabs(a[p][q]) > tresh)) continue;
        // t is the tangent of the rotation angle, the smaller root of t²+2θt−1=0. Example
        // a=[[2,1,0],[1,2,0],[0,0,1]]: θ=0, t=1, c=s=1/√2, h=1, so d0 becomes 1 and d1 3; the next
        // sweep sums to 0 and returns.
        const double theta = 0.5 * (d[q] - d[p]) / a[p][q];
        double t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
        if (theta < 0.0) t = -t;
        const double c = 1.0 / std::sqrt(1 + t * t);
        const double s = t * c;
        const double tau = s / (1.0 + c);
        const double h = t * a[p][q];
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        a[p][q] = 0.0;
        // The three loops touch only the upper triangle, so a's lower triangle and diagonal keep
        // their input values.
        for (int j = 0; j < p; ++j) rotate(a[j][p], a[j][q], s, tau);
        for (int j = p + 1; j < q; ++j) rotate(a[p][j], a[j][q], s, tau);
        for (int j = q + 1; j < n; ++j) rotate(a[p][j], a[q][j], s, tau);
        for (int j = 0; j < n; ++j) rotate(v[j][p], v[j][q], s, tau);
        ++rotations;
      }
    }
    for (int k = 0; k < n; ++k) {
      b[k] += z[k];
      d[k] = b[k];
      z[k] = 0.0;
    }
  }
}

// Selection sort, largest first; on equal values the later index wins.
void sortEigen(double* d, double** v, int n) {
  for (int i = 0; i < n - 1; ++i) {
    int k = i;
    double best = d[i];
    for (int j = i + 1; j < n; ++j)
      if (d[j] >= best) best = d[k = j];
    if (k != i) {
      std::swap(d[i], d[k]);
      for (int j = 0; j < n; ++j) std::swap(v[j][i], v[j][k]);
    }
  }
}
