/*
 * Bodies of the point type's segment tests and of the shared geometry helpers: projection onto a
 * segment, colour blending, side classification, bounding boxes, line crossing and corner offsets.
 * isNearSegment builds on projectOnSegment, and offsetCorner on intersectLines, which relies on
 * snapToEnds from the header.
 */
#include "spline/Point3d.h"

bool Point3d::projectOnSegment(const Point3d& a, const Point3d& b, double& dist, Point3d& foot) const {
  const Point3d s = b - a;
  const double ls = s.length();
  // Segments shorter than 0.001 give false with dist and foot unwritten.
  if (ls < .001) return false;
  if ((*this - a).length() < .001) {
    dist = 0.0;
    foot = a;
    return true;
  }
  const Point3d e = s.normalized();
  foot = a + e * e.dot(*this - a);
  dist = (foot - *this).length();
  // fa and fb are the foot's distances to a and b in segment lengths; both stay within 1 only
  // between the ends. Example: a=(0,0,0), b=(10,0,0), point (12,3,0) gives foot (12,0,0), dist 3,
  // fa 1.2, so false, with dist and foot still written.
  const double fa = (foot - a).length() / ls;
  const double fb = (foot - b).length() / ls;
  return fa >= 0.0 && fa <= 1.0 && fb >= 0.0 && fb <= 1.0;
}

bool Point3d::isNearSegment(const Point3d& a, const Point3d& b, double& t, double eps) const {
  Point3d foot;
  double dist = 0.0;
  if (!projectOnSegment(a, b, dist, foot)) return false;
  t = (foot - a).length() / (b - a).length();
  return t >= 0.0 && t <= 1.0 && dist < eps;
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  QColor c;
  // Blended channel by channel in floating RGB plus alpha; t=0 gives a, t=1 gives b.
  c.setRedF(lerp(a.redF(), b.redF(), t));
  c.setGreenF(lerp(a.greenF(), b.greenF(), t));
  c.setBlueF(lerp(a.blueF(), b.blueF(), t));
  c.setAlphaF(lerp(a.alphaF(), b.alphaF(), t));
  return c;
}

Point3d moveTowards(const Point3d& a, const Point3d& b, double d) {
  const Point3d n = normalize(b - a);
  // normalize also returns zero for lengths above 1e13, so a is returned in that case too.
  if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0) return a;
  return a + n * d;
}

PointClass classify(const Point3d& p, const Point3d& org, const Point3d& dest, bool flat) {
  Point3d a = dest - org;
  Point3d b = p - org;
  if (flat) a.z = b.z = 0.0;
  const Point3d c = a.cross(b);
  // Off the line, the sign of z gives the side (with flat the cross lies along z); a long cross
  // whose z is exactly 0 falls through to the tests below. Example: org (0,0), dest (2,0), p (1,1)
  // give cross (0,0,2), so LEFT.
  if (c.length() > 1e-10) {
    if (c.z > 0.0) return LEFT;
    if (c.z < 0.0) return RIGHT;
  }
  if (a.dot(b) < 0.0) return BEHIND;
  // Only lengths are compared, since b is already known not to point backward.
  if (b.length() > a.length()) return BEYOND;
  if (p.isEqual(org, 1e-10, flat)) return ORIGIN;
  if (p.isEqual(dest, 1e-10, flat)) return DESTINATION;
  return BETWEEN;
}

void extendBounds(const Point3d& p, Point3d& min, Point3d& max) {
  for (int k = 0; k < 3; ++k) {
    if (min[k] > p[k]) min[k] = p[k];
    if (p[k] > max[k]) max[k] = p[k];
  }
}

bool isInBounds(const Point3d& p, const Point3d& min, const Point3d& max, bool flat) {
  const int n = flat ? 2 : 3;
  // The negated form makes a NaN coordinate count as outside.
  for (int k = 0; k < n; ++k)
    if (!(min[k] <= p[k] && p[k] <= max[k])) return false;
  return true;
}

bool intersectLines(const Point3d& p0, const Point3d& p1, const Point3d& q0, const Point3d& q1, Point3d& hit, double& t,
                    double& u, bool segA, bool segB, double eps, bool flat) {
  Point3d d1 = p1 - p0;
  Point3d d2 = q1 - q0;
  Point3d w = q0 - p0;
  if (flat) d1.z = d2.z = w.z = 0.0;
  const double len1 = d1.length(flat);
  const double len2 = d2.length(flat);
  // Only z of the cross is used, so the test is in XY even without flat; a zero-length line gives
  // det 0 and returns false below.
  const double det = d1.cross(d2).z;
  // |det| / min(len1, len2) is how far the longer line turns away from the
  // shorter one's direction over its own length: a length, compared with eps
  // whatever the lines' sizes (|det| itself is an area).
  if (!(std::fabs(det) > eps * std::fmin(len1, len2))) return false;
  // Solves p0+t·d1 = q0+u·d2 by Cramer's rule. Example: p (0,0)-(2,0), q (1,-1)-(1,1) give det 4,
  // t=u=0.5, hit (1,0).
  t = w.cross(d2).z / det;
  u = w.cross(d1).z / det;
  hit = p0 + d1 * t;
  if (flat) hit.z = p0.z;
  // The length tolerance eps becomes a parameter tolerance for each line.
  const double epsT = eps / len1;
  const double epsU = eps / len2;
  // Lines meeting only at their ends count as no crossing, though t, u and hit are already
  // written.
  if (snapToEnds(t, u, epsT, epsU)) return false;
  if (segA && (t < 0.0 || t > 1.0)) return false;
  if (segB && (u < 0.0 || u > 1.0)) return false;
  return true;
}

Point3d offsetCorner(double d, const Point3d& corner, const Point3d& a, const Point3d& b, const Point3d& up) {
  // For nearly parallel edges the point is just offset along the first edge's normal.
  if (b.cross(a).length() < .001) return corner + normalize(a.cross(up)) * d;
  const Point3d na = normalize(a.cross(up));
  // The cross order is reversed from na because a points back along its edge, so both normals fall
  // on the same side of the path.
  const Point3d nb = normalize(up.cross(b));
  const Point3d s1 = corner + na * d;
  const Point3d s2 = corner + nb * d;
  Point3d hit;
  double t = 0.0, u = 0.0;
  // The shifted edges are crossed as unbounded lines.
  intersectLines(s1, s1 + a, s2, s2 + b, hit, t, u, false, false, .001, false);
  return hit;
}
