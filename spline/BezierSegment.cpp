#include "spline/BezierSegment.h"

#include "spline/BezierGeometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Halving depth at which flattening takes a piece as done whatever its bend.
constexpr int kMaxDepth = 20;

inline bool finite(const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

unsigned long long halvings = 0;

// ---- arc length ---------------------------------------------------------------
//
// A segment's length is the sum of the lengths of the leaves of its halving,
// in curve order, each leaf measured by Gauss-Legendre quadrature of the
// curve's speed with as many points as a bound on its error asks for.
//
// The speed is the square root of |B'(t)|^2, a polynomial of degree four
// whose zeros (complex, in conjugate pairs; real only at a cusp) are found
// once for the whole segment.  The speed is analytic inside the largest
// ellipse about a piece's span, with foci at its ends, that holds none of
// them (its Bernstein ellipse, of parameter rho), and bounded there by the
// piece's control legs; Gauss's rule of n points then errs by no more than
// (64/15) M rho^(2 - 2n) / (rho^2 - 1) of the half span (Trefethen's
// bound).  A piece is a leaf when that bound, for some n up to kMostPoints,
// stays within the piece's share of the tolerance (its share of the
// parameter); a zero on or next to the span (a cusp, the curve nearly
// standing still) allows no such n, and there the piece is halved until it
// is within its share of its chord (its arc lies between its chord and its
// control polygon), or down to the rounding of its coordinates.  The
// tolerance is kTolerance of the curve's extent: 0.001 units on curves of up
// to 1e8 units.
//
// The length up to a parameter runs along the same leaves: those before it
// in full, and the leaf's own rule over the part of the leaf before it,
// which is that leaf's length at its end, stays within the leaf's bound of
// the arc length all along it, and so grows with the parameter; the
// parameter at a length is its inverse, solved in the leaf that holds it.
//
// The curve is measured relative to its start and scaled by powers of two
// (both exact at map offsets): a curve measures alike at any offset and,
// relative to its size, at any size, and no coordinate a double holds
// overflows the measure.
constexpr double kTolerance = 1e-11;

// The copy of a segment that is measured: relative to its start, scaled by
// 2^-exponent.  Lengths of the copy times 2^exponent are the segment's.
struct UnitCurve {
  Point3d q0, q1, q2, q3;
  int exponent = 0;
};

inline double largest(const Point3d& p) { return std::max(std::max(std::fabs(p.x), std::fabs(p.y)), std::fabs(p.z)); }

inline Point3d scaled(const Point3d& p, int e) {
  return Point3d(std::scalbn(p.x, e), std::scalbn(p.y, e), std::scalbn(p.z, e));
}

// The binary exponent of a positive normal number (as ilogb gives it),
// and 2^e for e within the normal range: read off and built in the bits.
inline int exponentOf(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = int((bits >> 52) & 0x7ff);
  return biased == 0 ? std::ilogb(v) : biased - 1023;
}

inline double powerOfTwo(int e) {
  if (e < -1022 || e > 1023) return std::ldexp(1.0, e);
  const std::uint64_t bits = std::uint64_t(e + 1023) << 52;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// False when a control point is not finite.  flat measures the curve as seen
// from above.
bool unitCurve(const BezierSegment& s, bool flat, UnitCurve& u) {
  if (!finite(s.P0) || !finite(s.P1) || !finite(s.P2) || !finite(s.P3)) return false;
  Point3d p[4] = {s.P0, s.P1, s.P2, s.P3};
  if (flat)
    for (Point3d& q : p) q.z = 0.0;
  int exponent = 0;
  // Differences of coordinates beyond 2^500 could overflow: such a curve is
  // brought near 1 first.
  const double m = std::max(std::max(largest(p[0]), largest(p[1])), std::max(largest(p[2]), largest(p[3])));
  if (m > 0x1p500 || (m > 0.0 && m < 0x1p-500)) {
    exponent = std::ilogb(m);
    for (Point3d& q : p) q = scaled(q, -exponent);
  }
  const Point3d o = p[0];
  for (Point3d& q : p) q = q - o;
  const double r = std::max(std::max(largest(p[1]), largest(p[2])), largest(p[3]));
  if (r > 0.0) {
    const int e = exponentOf(r);
    const double f = powerOfTwo(-e);
    for (Point3d& q : p) q = q * f;
    exponent += e;
  }
  u.q0 = p[0], u.q1 = p[1], u.q2 = p[2], u.q3 = p[3];
  u.exponent = exponent;
  return true;
}

inline double norm(const Point3d& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

// The copy's chord, whose squares would underflow where the curve reaches
// far beyond its ends.
inline double chordOf(const UnitCurve& u) {
  const double m = largest(u.q3);
  if (m == 0.0 || m > 0x1p-500) return norm(u.q3);
  return m * norm(u.q3 / m);
}

// A piece of the halving, with the lengths of the first and last legs of
// its control polygon (a half's outer leg is half its parent's, and its
// inner legs meet at the halving point: half the line between the two
// handles that point lies between).
struct Piece {
  Point3d q0, q1, q2, q3;
  double n0 = 0.0, n2 = 0.0;  // |q1 - q0|, |q3 - q2|
};

Piece rootOf(const UnitCurve& u) { return Piece{u.q0, u.q1, u.q2, u.q3, norm(u.q1 - u.q0), norm(u.q3 - u.q2)}; }

inline Point3d half(const Point3d& a, const Point3d& b) {
  return Point3d((a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5);
}

// de Casteljau at 1/2; the halving point is the middle of the line between
// the two handles beside it.
inline void halvePiece(const Piece& p, Piece& left, Piece& right) {
  ++halvings;
  const Point3d m01 = half(p.q0, p.q1), m12 = half(p.q1, p.q2), m23 = half(p.q2, p.q3);
  const Point3d l2 = half(m01, m12), r1 = half(m12, m23), m = half(l2, r1);
  const double inner = 0.5 * norm(r1 - l2);
  left = Piece{p.q0, m01, l2, m, 0.5 * p.n0, inner};
  right = Piece{m, r1, m23, p.q3, inner, 0.5 * p.n2};
}

// Pieces whose control polygon is this short (in the scaled copy, whose
// extent is near 1) lie at the rounding of its coordinates, around a cusp:
// leaves whatever their shape.  The copy's legs are shorter than 4 sqrt 3,
// and a piece's legs are its part of the parameter times points of the
// hull of those: its polygon is under 21 times that part, with less than
// 3 ulps of its coordinates added by each halving.  Every piece is a leaf
// by its 46th halving, while the halving points are still exact.
constexpr double kTiny = 0x1p-40;

// ---- Gauss-Legendre rules on [0, 1] ----

// Rules of 2 to kMostPoints points.
constexpr int kFewestPoints = 2;
constexpr int kMostPoints = 32;
static_assert(kMostPoints < 33, "the steps' search below reaches 31");

struct Rule {
  int n = 0;
  double x[kMostPoints] = {}, w[kMostPoints] = {};
};

// The nodes as roots of the Legendre polynomial by Newton's steps from
// their asymptotic places, the weights from its derivative there.
Rule makeRule(int n) {
  Rule r;
  r.n = n;
  for (int i = 0; i < (n + 1) / 2; ++i) {
    double z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), dp = 0.0;
    for (int step = 0; step < 100; ++step) {
      double p0 = 1.0, p1 = 0.0;
      for (int k = 1; k <= n; ++k) {
        const double p2 = p1;
        p1 = p0;
        p0 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p2) / k;
      }
      dp = n * (z * p0 - p1) / (z * z - 1.0);
      const double next = z - p0 / dp;
      const bool done = std::fabs(next - z) <= 4.0 * DBL_EPSILON;
      z = next;
      if (done) break;
    }
    // 2 / ((1 - z^2) P'(z)^2) on [-1, 1]; half that on [0, 1].
    const double weight = 1.0 / ((1.0 - z * z) * dp * dp);
    r.x[i] = 0.5 - 0.5 * z;
    r.x[n - 1 - i] = 0.5 + 0.5 * z;
    r.w[i] = r.w[n - 1 - i] = weight;
  }
  return r;
}

// The rule of n points.
const Rule& rule(int n) {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> all(kMostPoints + 1);
    for (int k = kFewestPoints; k <= kMostPoints; ++k) all[k] = makeRule(k);
    return all;
  }();
  return rules[n];
}

// The piece's speed over 3 at x as c + x (b + x a): the legs' quadratic in
// powers of x.
struct Speed {
  Point3d a, b, c;
  explicit Speed(const Piece& p) {
    const Point3d d0 = p.q1 - p.q0, d1 = p.q2 - p.q1, d2 = p.q3 - p.q2;
    a = d0 - d1 * 2.0 + d2, b = (d1 - d0) * 2.0, c = d0;
  }
  double at(double x) const {
    const double vx = c.x + x * (b.x + x * a.x), vy = c.y + x * (b.y + x * a.y), vz = c.z + x * (b.z + x * a.z);
    return std::sqrt(vx * vx + vy * vy + vz * vz);
  }
};

// The rule's length of the piece from its start to its own parameter x:
// the same sum at x = 1 as the leaf's length.
inline double gaussUpTo(const Speed& v, const Rule& r, double x) {
  // The squared speeds first (a level piece's without the heights: the
  // same values), their roots two at a time where the processor has such
  // a root (the same correctly rounded values), then the sum in order.
  double f[kMostPoints + 1];
  if (v.a.z == 0.0 && v.b.z == 0.0 && v.c.z == 0.0) {
    for (int i = 0; i < r.n; ++i) {
      const double u = x * r.x[i];
      const double vx = v.c.x + u * (v.b.x + u * v.a.x), vy = v.c.y + u * (v.b.y + u * v.a.y);
      f[i] = vx * vx + vy * vy;
    }
  } else {
    for (int i = 0; i < r.n; ++i) {
      const double u = x * r.x[i];
      const double vx = v.c.x + u * (v.b.x + u * v.a.x), vy = v.c.y + u * (v.b.y + u * v.a.y),
                   vz = v.c.z + u * (v.b.z + u * v.a.z);
      f[i] = vx * vx + vy * vy + vz * vz;
    }
  }
#if defined(__SSE2__)
  f[r.n] = 0.0;
  for (int i = 0; i < r.n; i += 2) _mm_storeu_pd(f + i, _mm_sqrt_pd(_mm_loadu_pd(f + i)));
#else
  for (int i = 0; i < r.n; ++i) f[i] = std::sqrt(f[i]);
#endif
  double sum = 0.0;
  for (int i = 0; i < r.n; ++i) sum += r.w[i] * f[i];
  return 3.0 * x * sum;
}

// ---- zeros of the speed ----

// Where |B'(t)|^2 is zero, in the segment's parameter, with how far each
// may lie from the true zero; the imaginary parts are kept as their sizes
// (the ellipses are symmetric about the real line, so of a conjugate pair
// one will do).
struct Zeros {
  double re[4] = {}, im[4] = {}, slack[4] = {};
  int count = 0;
  bool unknown = false;
  void add(double r, double i, double s) {
    if (!std::isfinite(r) || !std::isfinite(i)) return;
    re[count] = r, im[count] = std::fabs(i), slack[count] = s;
    ++count;
  }
};

struct Complex {
  double re = 0.0, im = 0.0;
};
inline Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
inline Complex operator*(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Complex operator*(double k, Complex a) { return {k * a.re, k * a.im}; }
// (The copy's coefficients are near 1: their squares neither overflow nor
// matter where they underflow.)
inline double abs(Complex a) { return std::sqrt(a.re * a.re + a.im * a.im); }
inline Complex operator/(Complex a, Complex b) {
  // Scaled so that neither the square of b nor the products overflow.
  const double s = std::max(std::fabs(b.re), std::fabs(b.im));
  if (s == 0.0) return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  const Complex c{b.re / s, b.im / s};
  const double d = c.re * c.re + c.im * c.im;
  return {(a.re * c.re + a.im * c.im) / (d * s), (a.im * c.re - a.re * c.im) / (d * s)};
}
inline Complex squareRoot(Complex a) {
  const double r = abs(a);
  if (r == 0.0) return {};
  const double h = std::sqrt(0.5 * (r + std::fabs(a.re)));
  if (a.re >= 0.0) return {h, a.im / (2.0 * h)};
  return {std::fabs(a.im) / (2.0 * h), std::copysign(h, a.im)};
}

// How far the true zero nearest r of the polynomial of the given
// coefficients (lowest first) may lie from r: from its value (with the
// rounding of its evaluation) and its first two derivatives there.  With
// the value v and derivatives d1, d2, the step d to the nearest zero solves
// d1 d + d2 d^2 / 2 = -v (exactly for a quadratic): it is at most 2v/|d1|
// where that is short beside |d1/d2| (a simple zero), and, beside a zero
// that is nearly double, both zeros of the pair lie within 3 sqrt(2v/|d2|).
// Twice that, for the quartic's further terms.
double zeroSlack(const Complex* c, int degree, Complex r) {
  // (Sizes by |re| + |im|, at most 1.5 times the modulus.)
  auto size = [](Complex a) { return std::fabs(a.re) + std::fabs(a.im); };
  Complex v = c[degree], d1{}, d2{};
  const double reach = size(r);
  double rounding = size(c[degree]);
  for (int k = degree - 1; k >= 0; --k) {
    d2 = d2 * r + 2.0 * d1;
    d1 = d1 * r + v;
    v = v * r + c[k];
    rounding = rounding * reach + size(c[k]);
  }
  const double value = abs(v) + 8.0 * DBL_EPSILON * rounding, slope = abs(d1), bend = abs(d2);
  const double simple = 2.0 * value / slope;
  const double d = bend > 0.0 && !(simple <= slope / bend) ? 3.0 * std::sqrt(2.0 * value / bend) : simple;
  return 2.0 * (std::isfinite(d) ? d : std::numeric_limits<double>::infinity()) + 16.0 * DBL_EPSILON * (1.0 + reach);
}

// A curve seen from above, or level: |B'|^2 = w(t) w*(t) with w = x' + i y'
// a quadratic of complex coefficients, whose zeros are the zeros of w and
// their conjugates.  a t^2 + b t + c = 0 solved without cancellation.
void planarZeros(Complex a, Complex b, Complex c, Zeros& z) {
  Complex s = squareRoot(b * b - 4.0 * (a * c));
  if (b.re * s.re + b.im * s.im < 0.0) s = -1.0 * s;
  const Complex q = -0.5 * (b + s);
  const Complex coefficients[3] = {c, b, a};
  if (q.re == 0.0 && q.im == 0.0) {
    // b = 0 and ac = 0: a double zero at 0 when a is not 0, none else.
    if (a.re != 0.0 || a.im != 0.0) z.add(0.0, 0.0, zeroSlack(coefficients, 2, Complex{}));
    return;
  }
  if (a.re != 0.0 || a.im != 0.0) {
    const Complex r = q / a;
    z.add(r.re, r.im, zeroSlack(coefficients, 2, r));
  }
  const Complex r = c / q;
  z.add(r.re, r.im, zeroSlack(coefficients, 2, r));
}

// A curve that climbs: the zeros of the real quartic |B'|^2 by Aberth's
// iteration.  Where what it finds does not make the quartic again, the
// zeros are unknown and each piece is bounded by its legs instead.
void spatialZeros(const Point3d& A, const Point3d& B, const Point3d& C, Zeros& z) {
  const double c4 = A.dot(A);
  if (c4 == 0.0) {
    // |B t + C|^2 = |B|^2 t^2 + 2 B.C t + |C|^2.
    const double bb = B.dot(B);
    if (bb > 0.0) {
      const Complex coefficients[3] = {{C.dot(C), 0.0}, {2.0 * B.dot(C), 0.0}, {bb, 0.0}};
      const Complex r{-B.dot(C) / bb, norm(B.cross(C)) / bb};
      z.add(r.re, r.im, zeroSlack(coefficients, 2, r));
    }
    return;
  }
  const Complex k[5] = {{C.dot(C) / c4, 0.0}, {2.0 * B.dot(C) / c4, 0.0}, {(B.dot(B) + 2.0 * A.dot(C)) / c4, 0.0},
                        {2.0 * A.dot(B) / c4, 0.0}, {1.0, 0.0}};
  auto value = [&](Complex t, Complex& d) {
    Complex p = k[4];
    d = Complex{};
    for (int i = 3; i >= 0; --i) {
      d = d * t + p;
      p = p * t + k[i];
    }
    return p;
  };
  // Start on a circle holding every zero (Fujiwara's bound), off the axes.
  double radius = 0.0;
  for (int i = 0; i < 4; ++i) radius = std::max(radius, std::pow(std::fabs(k[i].re) / (i == 0 ? 2.0 : 1.0), 1.0 / (4 - i)));
  radius *= 2.0;
  Complex t[4];
  for (int i = 0; i < 4; ++i) {
    const double angle = 0.4 + M_PI * 0.5 * i;
    t[i] = {radius * std::cos(angle), radius * std::sin(angle)};
  }
  // Until the steps reach the rounding, or stop shrinking once small
  // (beside zeros close together the values are rounding alone).
  double before = std::numeric_limits<double>::infinity();
  for (int round = 0; round < 100; ++round) {
    double largestStep = 0.0;
    for (int i = 0; i < 4; ++i) {
      Complex d;
      const Complex p = value(t[i], d);
      if (p.re == 0.0 && p.im == 0.0) continue;
      const Complex ratio = p / d;
      Complex others{};
      for (int j = 0; j < 4; ++j)
        if (j != i) others = others + Complex{1.0, 0.0} / (t[i] - t[j]);
      const Complex w = ratio / (Complex{1.0, 0.0} - ratio * others);
      if (!std::isfinite(w.re) || !std::isfinite(w.im)) continue;
      t[i] = t[i] - w;
      largestStep = std::max(largestStep, abs(w) / (1.0 + abs(t[i])));
    }
    if (largestStep <= 4.0 * DBL_EPSILON || (largestStep <= 1e-6 && largestStep >= before)) break;
    before = largestStep;
  }
  // The zeros found must make the quartic again, each coefficient to a
  // small part of its size in the zeros' magnitudes (zeros close together
  // are found to the square root of the rounding): else they are unknown.
  Complex made[5] = {{1.0, 0.0}, {}, {}, {}, {}};
  double size[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j >= 1; --j) {
      made[j] = made[j] + made[j - 1] * (-1.0 * t[i]);
      size[j] += size[j - 1] * abs(t[i]);
    }
  // (The coefficients themselves are rounded to their largest's size.)
  const double rounded = 1e-12 * std::max({1.0, std::fabs(k[0].re), std::fabs(k[1].re), std::fabs(k[2].re),
                                           std::fabs(k[3].re)});
  for (int j = 1; j <= 4; ++j) {
    // made[j] is the coefficient of t^(4 - j).
    if (!(abs(made[j] - k[4 - j]) <= 1e-6 * size[j] + rounded)) {
      z.unknown = true;
      return;
    }
  }
  for (int i = 0; i < 4; ++i) z.add(t[i].re, t[i].im, zeroSlack(k, 4, t[i]));
}

// The zeros of the copy's speed.
Zeros zerosOf(const UnitCurve& u) {
  // B'/3 = C + B t + A t^2 from the legs.
  const Point3d l0 = u.q1 - u.q0, l1 = u.q2 - u.q1, l2 = u.q3 - u.q2;
  const Point3d A = l0 - l1 * 2.0 + l2, B = (l1 - l0) * 2.0, C = l0;
  Zeros z;
  if (u.q1.z == 0.0 && u.q2.z == 0.0 && u.q3.z == 0.0)
    planarZeros({A.x, A.y}, {B.x, B.y}, {C.x, C.y}, z);
  else
    spatialZeros(A, B, C, z);
  return z;
}

// ---- leaves ----

// What measures the copy: the zeros of its speed.
struct Measure {
  Zeros zeros;
};

Measure measureOf(const UnitCurve& u) { return Measure{zerosOf(u)}; }

// How a leaf is measured: by the rule of so many points, or (0) as the
// middle between its chord and its control polygon, its share along the
// chord.
struct Leaf {
  int points = 0;
  double length = 0.0;
};

// The Bernstein parameter of the ellipse about [t0, t1] that reaches the
// nearest zero (less its slack): 1 where a zero lies on the span.
inline double ellipseOf(const Zeros& z, double t0, double t1) {
  // (Spans are powers of two: 2 / w is exact.)
  const double w = t1 - t0, mid = t0 + 0.5 * w, scale = 2.0 / w;
  double a = std::numeric_limits<double>::infinity();
  for (int i = 0; i < z.count; ++i) {
    const double x = (z.re[i] - mid) * scale, y = z.im[i] * scale;
    // Half the sum of the distances to the foci -1 and 1: the semi-axis.
    const double s = 0.5 * (std::sqrt((x - 1.0) * (x - 1.0) + y * y) + std::sqrt((x + 1.0) * (x + 1.0) + y * y));
    a = std::min(a, s - z.slack[i] * scale);
  }
  return a;
}

// Where the zeros are unknown: the ellipse about the piece's own span
// inside which its speed cannot vanish, from its legs alone.  Its speed
// over 3 on the span is at least the distance s of 0 from the legs' hull
// (bounded below along a few directions); a step d off the span at x moves
// it by at most g |d| + h |d|^2 (g the largest of twice the legs'
// differences, h their second difference), and a complex vector within
// (sqrt 2 - 1) of a real one of length s has a square that is not 0.  The
// ellipse of foci 0 and 1 whose semi-minor axis r keeps that move short
// lies within r of the span.
double ellipseFromLegs(const Piece& p) {
  const Point3d l0 = p.q1 - p.q0, l1 = p.q2 - p.q1, l2 = p.q3 - p.q2;
  double s = 0.0;
  for (const Point3d& e : {l0 + l1 + l2, l0, l2}) {
    const double n = norm(e);
    if (n > 0.0) s = std::max(s, std::min({l0.dot(e), l1.dot(e), l2.dot(e)}) / n);
  }
  if (!(s > 0.0)) return 1.0;
  const double g = 2.0 * std::max(norm(l1 - l0), norm(l2 - l1)), h = norm(l0 - l1 * 2.0 + l2);
  const double c = (M_SQRT2 - 1.0) * s;
  const double r = 2.0 * c / (g + std::sqrt(g * g + 4.0 * h * c));
  // In the span's own measure (-1 to 1) the semi-minor axis is 2r.
  return std::sqrt(1.0 + 4.0 * r * r);
}

// Whether the piece [t0, t1] is a leaf, and how it is measured.
bool leafOf(const Measure& m, const Piece& p, double t0, double t1, Leaf& leaf) {
  // (The copy's extent lies between 1 and 2.)
  const double w = t1 - t0, budget = kTolerance * w;
  const double n1 = norm(p.q2 - p.q1);
  const double a = m.zeros.unknown ? ellipseFromLegs(p) : ellipseOf(m.zeros, t0, t1);
  if (a > 1.0) {
    int n = kFewestPoints;
    if (a < std::numeric_limits<double>::infinity()) {
      const double rho = a + std::sqrt(a * a - 1.0), rr = rho * rho;
      // The speed inside the ellipse: the legs' quadratic, each Bernstein
      // weight at most the square of the sum of the distances to the ends.
      const double bound = (64.0 / 15.0) * 0.5 * 3.0 * std::max({p.n0, n1, p.n2}) * a * a / (rr - 1.0);
      // bound rho^(2 - 2n) within the budget: the fewest points that do
      // it.  The most steps s with budget rho^(2s) still short of bound, by
      // its binary digits; n is one more than one more.
      const double p1 = rr, p2 = p1 * p1, p4 = p2 * p2, p8 = p4 * p4, p16 = p8 * p8;
      double reach = budget;
      int steps = 0;
      for (const auto& power : {std::make_pair(16, p16), std::make_pair(8, p8), std::make_pair(4, p4),
                                std::make_pair(2, p2), std::make_pair(1, p1)})
        if (reach * power.second < bound) reach *= power.second, steps += power.first;
      n = steps + 2;
    }
    if (n <= kMostPoints) {
      leaf.points = n;
      leaf.length = gaussUpTo(Speed(p), rule(n), 1.0);
      return true;
    }
  }
  // Beside a zero: a leaf once within its share of its chord (its arc
  // lies between its chord and its control polygon), or at the rounding.
  const double chord = norm(p.q3 - p.q0), gap = std::max(0.0, p.n0 + n1 + p.n2 - chord);
  if (gap <= 0.5 * budget || p.n0 + n1 + p.n2 <= kTiny) {
    leaf.points = 0;
    leaf.length = chord + 0.5 * gap;
    return true;
  }
  return false;
}

// The length of every leaf of the piece added to sum, in curve order.
void sumLeaves(const Measure& m, const Piece& p, double t0, double t1, double& sum) {
  Leaf leaf;
  if (leafOf(m, p, t0, t1, leaf)) {
    sum += leaf.length;
    return;
  }
  Piece l, r;
  halvePiece(p, l, r);
  const double tm = t0 + (t1 - t0) * 0.5;
  sumLeaves(m, l, t0, tm, sum);
  sumLeaves(m, r, tm, t1, sum);
}

// A leaf measured beside a zero: its share up to x is the part of its chord
// its point has run along (a cubic in x whose control values, clamped to the
// chord, rise from 0 to 1: it never falls), and its inverse.
struct AlongChord {
  double a1 = 1.0 / 3.0, a2 = 2.0 / 3.0;

  explicit AlongChord(const Piece& p) {
    const Point3d c = p.q3 - p.q0;
    const double cc = c.dot(c);
    if (cc > 0.0) {
      a1 = std::max(0.0, std::min(1.0, (p.q1 - p.q0).dot(c) / cc));
      a2 = std::max(0.0, std::min(1.0, (p.q2 - p.q0).dot(c) / cc));
    }
  }

  double at(double x) const {
    const double y = 1.0 - x;
    return x * (3.0 * y * y * a1 + x * (3.0 * y * a2 + x));
  }

  // The x at which at (x) reaches goal in [0, 1]: Newton's steps kept within
  // a bracket that halves where they would leave it.
  double inverse(double goal) const {
    double lo = 0.0, hi = 1.0, x = goal;
    for (int step = 0; step < 100; ++step) {
      const double f = at(x) - goal;
      if (f == 0.0) break;
      (f < 0.0 ? lo : hi) = x;
      const double y = 1.0 - x;
      const double slope = 3.0 * (a1 * y * y + 2.0 * (a2 - a1) * x * y + (1.0 - a2) * x * x);
      double next = slope > 0.0 ? x - f / slope : lo + (hi - lo) * 0.5;
      if (!(next > lo && next < hi)) next = lo + (hi - lo) * 0.5;
      if (next == x || !(hi - lo > 0.0)) break;
      x = next;
    }
    return x;
  }
};

// The leaf's length up to its own parameter x in [0, 1]: the leaf's length
// at 1, never beyond it.
double leafUpTo(const Piece& p, const Leaf& leaf, double x) {
  if (!(x > 0.0)) return 0.0;
  if (!(x < 1.0)) return leaf.length;
  if (leaf.points == 0) return leaf.length * AlongChord(p).at(x);
  return std::min(leaf.length, gaussUpTo(Speed(p), rule(leaf.points), x));
}

// The leaf's parameter at the length s in [0, length]: the inverse of
// leafUpTo.  By rule: Newton's steps on the rule's length, whose slope is
// the speed, kept within a bracket that halves where they would leave it.
double leafAt(const Piece& p, const Leaf& leaf, double s) {
  if (!(s > 0.0)) return 0.0;
  if (!(s < leaf.length)) return 1.0;
  if (leaf.points == 0) return AlongChord(p).inverse(s / leaf.length);
  const Rule& r = rule(leaf.points);
  const Speed v(p);
  double lo = 0.0, hi = 1.0, x = s / leaf.length;
  for (int step = 0; step < 100; ++step) {
    const double f = gaussUpTo(v, r, x) - s;
    if (f == 0.0) break;
    (f < 0.0 ? lo : hi) = x;
    const double slope = 3.0 * v.at(x);
    double next = slope > 0.0 ? x - f / slope : lo + (hi - lo) * 0.5;
    if (!(next > lo && next < hi)) next = lo + (hi - lo) * 0.5;
    if (next == x || !(hi - lo > 0.0)) break;
    x = next;
  }
  return x;
}

// The length of the curve up to its parameter t, inside the piece's span
// [t0, t1], added to sum: the leaves before t in full, then the share of
// the leaf that holds it.
void sumTo(const Measure& m, const Piece& p, double t0, double t1, double t, double& sum) {
  Leaf leaf;
  if (leafOf(m, p, t0, t1, leaf)) {
    sum += leafUpTo(p, leaf, (t - t0) / (t1 - t0));
    return;
  }
  Piece l, r;
  halvePiece(p, l, r);
  const double tm = t0 + (t1 - t0) * 0.5;
  if (t <= tm) {
    sumTo(m, l, t0, tm, t, sum);
  } else {
    sumLeaves(m, l, t0, tm, sum);
    sumTo(m, r, tm, t1, t, sum);
  }
}

// Every leaf added to sum, and to upTo (while negative) the sum up to t as
// sumTo gives it, in one walk: the first leaf that reaches t holds it.
void sumWithPart(const Measure& m, const Piece& p, double t0, double t1, double t, double& sum, double& upTo) {
  Leaf leaf;
  if (leafOf(m, p, t0, t1, leaf)) {
    if (upTo < 0.0 && t <= t1) upTo = sum + leafUpTo(p, leaf, (t - t0) / (t1 - t0));
    sum += leaf.length;
    return;
  }
  Piece l, r;
  halvePiece(p, l, r);
  const double tm = t0 + (t1 - t0) * 0.5;
  sumWithPart(m, l, t0, tm, t, sum, upTo);
  sumWithPart(m, r, tm, t1, t, sum, upTo);
}

// The parameter at which the length along the leaves, added to sum in
// curve order, reaches s: false while it lies beyond this piece.
bool findLength(const Measure& m, const Piece& p, double t0, double t1, double s, double& sum, double& t) {
  Leaf leaf;
  if (leafOf(m, p, t0, t1, leaf)) {
    const double end = sum + leaf.length;
    if (end < s) {
      sum = end;
      return false;
    }
    // At the leaf's end exactly (the whole length among them) its end.
    t = end == s ? t1 : t0 + (t1 - t0) * leafAt(p, leaf, s - sum);
    return true;
  }
  Piece l, r;
  halvePiece(p, l, r);
  const double tm = t0 + (t1 - t0) * 0.5;
  return findLength(m, l, t0, tm, s, sum, t) || findLength(m, r, tm, t1, s, sum, t);
}

// params, when given, receives the parameter of each point appended: the
// end of the piece [t0, t1].
void flattenRec(const BezierSegment& s, Polyline& out, double angle, int depth, std::vector<double>* params = nullptr,
                double t0 = 0.0, double t1 = 1.0) {
  if (depth >= kMaxDepth || !s.bendExceeds(angle)) {
    out.append(s.P3);
    if (params) params->push_back(t1);
    return;
  }
  BezierSegment left, right;
  ++halvings;
  s.split(left, right, 0.5);
  const double tm = t0 + (t1 - t0) * 0.5;
  flattenRec(left, out, angle, depth + 1, params, t0, tm);
  flattenRec(right, out, angle, depth + 1, params, tm, t1);
}

// The point nearest p of the curve c (as evaluated), by halving: pieces
// whose chord, less their flatness, lies farther than the best distance so
// far cannot come closer and are dropped, the nearer half is searched
// first, and a piece flat beside its distance from p is settled by
// Newton's steps from its chord's nearest point (one within the rounding of
// its chord by that point).
struct NearestSearch {
  // Visits a search may make: a point on the curve takes some hundreds;
  // coordinates that overflow could otherwise halve for long.
  static constexpr int kVisits = 1 << 12;
  static constexpr int kDeepest = 60;

  const BezierSegment& curve;
  const Point3d& point;
  double slack;
  double best;
  double at;
  int visits = 0;

  void consider(double t) {
    const double d = (wq_bezier::cubicPoint(curve, t) - point).length();
    if (d < best) {
      best = d;
      at = t;
    }
  }

  double bound(const BezierSegment& piece) const {
    return wq_bezier::chordDistance(point, piece.P0, piece.P3, false) - wq_bezier::flatness(piece, false);
  }

  void search(const BezierSegment& piece, double t0, double t1, int depth) {
    if (++visits > kVisits) return;
    const double f = wq_bezier::flatness(piece, false);
    double along = 0.0;
    const double c = wq_bezier::chordDistance(point, piece.P0, piece.P3, false, &along);
    if (!(c - f - slack < best)) return;
    const double t = t0 + (t1 - t0) * along, w = t1 - t0;
    if (depth >= kDeepest || f <= slack) {
      consider(t);
      return;
    }
    // Where Newton's steps settle, the piece is done; they do not (the
    // distance bends the wrong way, as about a centre of the curve's
    // bend) until the piece is small beside its distance.
    double n = t;
    if (f <= 1e-3 * (c - f) &&
        wq_bezier::footParam(curve, point, n, false, std::max(0.0, t0 - w), std::min(1.0, t1 + w))) {
      consider(t);
      consider(n);
      return;
    }
    BezierSegment left, right;
    ++halvings;
    wq_bezier::halve(piece, left, right);
    const double tm = t0 + (t1 - t0) * 0.5;
    if (bound(right) < bound(left)) {
      search(right, tm, t1, depth + 1);
      search(left, t0, tm, depth + 1);
    } else {
      search(left, t0, tm, depth + 1);
      search(right, tm, t1, depth + 1);
    }
  }
};

// The point of s (as pointAt evaluates it: along the chord at an even pace
// for a segment that counts as a line) nearest p, when it lies inside the
// segment strictly closer than limit: its parameter and distance.
bool interiorNearest(const BezierSegment& s, const Point3d& p, double limit, double& at, double& distance) {
  if (!s.isFinite() || !finite(p)) return false;
  // Worked relative to the segment's start, so that map coordinates round
  // no more than the figure's own size.
  const Point3d o = s.P0;
  BezierSegment curve(s.P0 - o, s.P1 - o, s.P2 - o, s.P3 - o);
  if (s.isLine(false)) {
    const Point3d d = s.P3 - s.P0;
    curve = BezierSegment(Point3d(), d / 3.0, d * (2.0 / 3.0), s.P3 - o);
  }
  const Point3d q = p - o;
  double shift = wq_bezier::shiftRounding(p, o);
  for (const Point3d* c : {&s.P1, &s.P2, &s.P3}) shift = std::max(shift, wq_bezier::shiftRounding(*c, o));
  const double slack = wq_bezier::rounding(std::max(wq_bezier::scaleOf(curve), wq_bezier::scaleOf(q)), 64.0) + shift;
  NearestSearch n{curve, q, slack, limit, -1.0};
  n.search(curve, 0.0, 1.0, 0);
  if (!(n.at > 0.0 && n.at < 1.0 && n.best < limit)) return false;
  at = n.at;
  distance = n.best;
  return true;
}

}  // namespace

BezierSegment::BezierSegment(const BezierSegment& first, const BezierSegment& second, double minHandle) {
  const double l1 = first.length(false);
  const double l2 = second.length(false);
  const double l = l1 + l2;
  // Two pieces of no length share the handle length evenly.
  const double f = l > 0.0 ? l1 / l : 0.5;
  P0 = first.P0;
  P3 = second.P3;
  Point3d p = first.P1 - first.P0;
  if (p.length() < minHandle) p = first.P3 - first.P0;
  Point3d q = second.P2 - second.P3;
  if (q.length() < minHandle) q = second.P0 - second.P3;
  P1 = P0 + p.normalized() * (l * f * 0.5517861843);
  P2 = P3 + q.normalized() * (l * (1 - f) * 0.5517861843);
}

bool BezierSegment::isFinite() const { return finite(P0) && finite(P1) && finite(P2) && finite(P3); }

bool BezierSegment::isStraight() const {
  double scale = 0.0;
  for (const Point3d* p : {&P0, &P1, &P2, &P3}) scale = std::max({scale, std::fabs(p->x), std::fabs(p->y), std::fabs(p->z)});
  const double rounding = 1e-12 * scale;
  return wq_bezier::flatness(*this, false) <= rounding;
}

bool BezierSegment::isLine(bool flat) const {
  Point3d a = P1 - P0;
  Point3d b = P2 - P3;
  Point3d c = P3 - P0;
  // Flat: the handles and the chord are measured as seen from above.
  if (flat) a.z = b.z = c.z = 0.0;
  // |v| < .001 from the squares, the root taken only next to the bound: the
  // answer the root would give, at a fraction of the cost (every
  // evaluation asks).
  auto belowMilli = [](const Point3d& v) {
    const double sq = v.x * v.x + v.y * v.y + v.z * v.z;
    if (sq < 0.999999e-6) return true;
    if (sq > 1.000001e-6) return false;
    return std::sqrt(sq) < .001;
  };
  if ((belowMilli(a) && belowMilli(b)) || belowMilli(c)) return true;
  return belowMilli(a.cross(c)) && belowMilli(b.cross(c));
}

Point3d BezierSegment::pointAt(double t) const {
  if (std::fabs(t) < 1e-10) return P0;
  if (std::fabs(1.0 - t) < 1e-10) return P3;
  if (isLine(false)) return P0 + (P3 - P0) * t;
  return wq_bezier::cubicPoint(*this, t);
}

void BezierSegment::split(BezierSegment& left, BezierSegment& right, double t) const {
  const BezierSegment s = *this;  // left or right may be this segment
  left.P0 = s.P0;
  right.P3 = s.P3;
  // Only a straight segment takes the straight road: a short curve, a line
  // to the .001 tests, would be flattened by it by up to millimetres.
  if (s.isLine(false) && s.isStraight()) {
    const Point3d S = s.P0 + (s.P3 - s.P0) * t;
    left.P3 = right.P0 = S;
#if WQ_NEWER_BUILD
    left.P1 = s.P0 + (S - s.P0) * 0.3;
    left.P2 = S + (s.P0 - S) * 0.3;
    right.P1 = S + (s.P3 - S) * 0.3;
    right.P2 = s.P3 + (S - s.P3) * 0.3;
#else
    const Point3d u = (s.P3 - s.P0).normalized();
    const double L = (s.P3 - s.P0).length();
    left.P1 = s.P0 + u * (L * t) / 3;
    left.P2 = S - u * (L * t) / 3;
    right.P1 = S + u * (L * (1 - t)) / 3;
    right.P2 = s.P3 - u * (L * (1 - t)) / 3;
#endif
    return;
  }
  const Point3d m01 = lerp(s.P0, s.P1, t);
  const Point3d m12 = lerp(s.P1, s.P2, t);
  const Point3d m23 = lerp(s.P2, s.P3, t);
  left.P1 = m01;
  right.P2 = m23;
  left.P2 = lerp(m01, m12, t);
  right.P1 = lerp(m12, m23, t);
  const Point3d S = (std::fabs(t) < 1e-10) ? s.P0 : (std::fabs(1.0 - t) < 1e-10) ? s.P3 : wq_bezier::cubicPoint(s, t);
  left.P3 = right.P0 = S;
}

double BezierSegment::length(bool flat) const {
  UnitCurve u;
  if (!unitCurve(*this, flat, u)) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  if (isLine(flat))
    sum = chordOf(u);  // |P3 - P0|, also where that would overflow
  else
    sumLeaves(measureOf(u), rootOf(u), 0.0, 1.0, sum);
  return std::scalbn(sum, u.exponent);
}

double BezierSegment::lengthTo(double t, bool flat) const {
  if (std::fabs(t) < 1e-10) return 0.0;
  if (std::fabs(1.0 - t) < 1e-10) return length(flat);
  UnitCurve u;
  if (!unitCurve(*this, flat, u) || std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
  // Lengths run from the start to the end: none before it, all beyond it.
  if (t < 0.0) return 0.0;
  if (t > 1.0) return length(flat);
  double sum = 0.0;
  if (isLine(flat))
    sum = chordOf(u) * t;
  else
    sumTo(measureOf(u), rootOf(u), 0.0, 1.0, t, sum);
  return std::scalbn(sum, u.exponent);
}

double BezierSegment::sampledLength(int n) const {
  if (n <= 0) return (P3 - P0).length();
  const double s = 1.0 / n;
  double t = 0.0, sum = 0.0;
  for (int i = 0; i < n; ++i) {
    sum += (pointAt(t + s) - pointAt(t)).length();
    t += s;
  }
  return sum;
}

double BezierSegment::paramAtLength(double length, double eps) const {
  if (length < eps) return 0.0;
  return paramAtLengthSearch(length, eps);
}

double BezierSegment::paramAtLengthSearch(double length, double) const {
  UnitCurve u;
  // A segment without a valid length has no parameter for a length: its start.
  if (!unitCurve(*this, false, u)) return 0.0;
  if (std::isnan(length)) return length;
  const double chord = chordOf(u);
  if (chord == 0.0) return 0.0;
  const double s = std::scalbn(length, -u.exponent);
  if (isLine(false)) return clamp01(s / chord);
  if (!(s > 0.0)) return 0.0;
  double sum = 0.0, t = 1.0;
  findLength(measureOf(u), rootOf(u), 0.0, 1.0, s, sum, t);
  return t;
}

Point3d BezierSegment::inHandleAt(double t) const {
  BezierSegment l, r;
  split(l, r, t);
  return l.P2;
}

Point3d BezierSegment::outHandleAt(double t) const {
  BezierSegment l, r;
  split(l, r, t);
  return r.P1;
}

Line3d BezierSegment::tangentAt(double t) const {
  if (isLine(false)) return Line3d(P0 + (P3 - P0) * t, (P3 - P0).normalized());
  if (std::fabs(t) < 1e-10) return Line3d(P0, (P1 - P0).normalized());
  if (std::fabs(1.0 - t) < 1e-10) return Line3d(P3, (P3 - P2).normalized());
  BezierSegment l, r;
  split(l, r, t);
  return Line3d(r.P0, (r.P1 - r.P0).normalized());
}

void BezierSegment::frameAt(double t, Transform& frame) const {
  Point3d z0 = frame.Row2;
  BezierSegment l, r;
  split(l, r, t);
  const Point3d S = l.P3;
  Point3d x;
  if (isLine(false)) {
    x = (P3 - P0).normalized();
  } else if (std::fabs(t) < 1e-10) {
    x = (P1 - P0).normalized();
  } else if (std::fabs(1.0 - t) < 1e-10) {
    x = (P3 - P2).normalized();
  } else {
    x = (r.P1 - S).normalized();
    const Point3d n = (l.P0 - S).normalized().cross((r.P3 - S).normalized()).normalized();
    // Ends and point in one line give no plane: the caller's up stays.
    if (n.x != 0.0 || n.y != 0.0 || n.z != 0.0) z0 = n;
  }
  const Point3d y = z0.cross(x).normalized();
  const Point3d z = x.cross(y).normalized();
  frame = Transform(x, y, z, S);
}

void BezierSegment::transform(const Transform& m) {
  P0 = m.map(P0);
  P1 = m.map(P1);
  P2 = m.map(P2);
  P3 = m.map(P3);
}

bool BezierSegment::bendExceeds(double angle) const {
  Point3d p = P1 - P0;
  Point3d q = P2 - P3;
  const bool pShort = p.length() < .001;
  const bool qShort = q.length() < .001;
  if (pShort && qShort) return false;
  if (pShort) p = P3 - P0;
  if (qShort) q = P0 - P3;
  p = p.normalized();
  q = q.normalized();
  if (p.cross(q).length() < 1e-10) return false;
  return std::acos(std::fabs(p.dot(q))) > angle;
}

void BezierSegment::flatten(Polyline& out, double angle) const {
  if (out.isEmpty()) out.append(P0);
  flattenRec(*this, out, angle, 0);
}

void BezierSegment::flatten(Polyline& out, double angle, std::vector<double>& params) const {
  if (out.isEmpty()) {
    out.append(P0);
    params.push_back(0.0);
  }
  flattenRec(*this, out, angle, 0, &params);
}

bool BezierSegment::closestOnSegment(const Point3d& point, double& distance, Point3d& foot,
                                     double& lengthToFoot) const {
  // The segment's ends are the caller's to weigh (closestParam): only a foot
  // closer than both is one.
  double limit = std::min((point - P0).length(), (point - P3).length());
  if (distance >= 0.0) limit = std::min(limit, distance);
  double at = 0.0, d = 0.0;
  if (!interiorNearest(*this, point, limit, at, d)) return false;
  distance = d;
  foot = pointAt(at);
  lengthToFoot = lengthTo(at);
  return true;
}

unsigned long long wq_bezier::takeHalvings() {
  const unsigned long long n = halvings;
  halvings = 0;
  return n;
}

double BezierSegment::nearestParam(const Point3d& point, double& distance) const {
  const double d0 = (point - P0).length();
  const double d3 = (point - P3).length();
  double at = 0.0, d = 0.0;
  if (interiorNearest(*this, point, std::min(d0, d3), at, d)) {
    distance = d;
    return at;
  }
  distance = std::min(d0, d3);
  return d3 > d0 ? 0.0 : 1.0;
}

double BezierSegment::lengthFraction(double t) const {
  if (t == 0.0 || t == 1.0) return t;
  // lengthTo (t) / length (), both from one walk of the leaves.
  UnitCurve u;
  if (std::fabs(t) < 1e-10 || std::fabs(1.0 - t) < 1e-10 || !(t > 0.0 && t < 1.0) || isLine(false) ||
      !unitCurve(*this, false, u))
    return clamp01(lengthTo(t) / length(false));
  double sum = 0.0, upTo = -1.0;
  sumWithPart(measureOf(u), rootOf(u), 0.0, 1.0, t, sum, upTo);
  return clamp01(upTo / sum);
}

double wq_bezier::closestParam(const BezierSegment& s, const Point3d& point, double& distance, double& at) {
  at = s.nearestParam(point, distance);
  return s.lengthFraction(at);
}

double BezierSegment::closestParam(const Point3d& point, double& distance, Transform* frame) const {
  double at = 0.0;
  const double t = wq_bezier::closestParam(*this, point, distance, at);
  // The frame at the point found (at the cubic's own parameter there).
  if (frame) frameAt(at, *frame);
  return t;
}

bool BezierSegment::isCollapsed() const {
  BezierSegment l, r;
  split(l, r, 0.5);
  const Point3d S = l.P3;
  return (P0 - S).length() < .001 || (S - P3).length() < .001;
}

void BezierSegment::offset(double distance, BezierSegment& out, const Point3d& prevDir, const Point3d& nextDir,
                           const Point3d& up) const {
  BezierSegment L, R;
  split(L, R, 0.5);
  const Point3d s = (L.P1 - L.P0).normalized();
  const Point3d e = (R.P2 - R.P3).normalized();
  const Point3d q0 = offsetCorner(distance, P0, prevDir, s, up);
  const Point3d q3 = offsetCorner(distance, P3, e, nextDir, up);
  const Point3d mBack = (L.P2 - L.P3).normalized();
  const Point3d mFwd = (R.P1 - R.P0).normalized();
  const double rL = L.offsetLength(distance, prevDir, mFwd, up, 6) / L.length(false);
  const double rR = R.offsetLength(distance, mBack, nextDir, up, 6) / R.length(false);
  const BezierSegment self = *this;  // out may be this segment
  out = BezierSegment(q0, q0 + (self.P1 - self.P0) * rL, q3 + (self.P2 - self.P3) * rR, q3);
}

double BezierSegment::offsetLength(double distance, const Point3d& startBack, const Point3d& endForward,
                                   const Point3d& up, int n) const {
  if (n <= 0) return 0.0;
  const double s = 1.0 / n;
  double t = 0.0, sum = 0.0;
  for (int q = 0; q < n; ++q) {
    const Point3d A = pointAt(t);
    const Point3d a = (pointAt(t + .001) - A).normalized();
    const Point3d B = pointAt(t + s);
    const Point3d b = (pointAt(t + s - .001) - B).normalized();
    const Point3d a2 = offsetCorner(distance, A, q == 0 ? startBack : -a, a, up);
    const Point3d b2 = offsetCorner(distance, B, b, q == n - 1 ? endForward : -b, up);
    sum += (b2 - a2).length();
    t += s;
  }
  return sum;
}
