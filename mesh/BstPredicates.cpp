// Exact fallbacks of the plane predicates.  An expansion is a sum of doubles
// kept in increasing order of magnitude whose components do not overlap, so
// its sign is that of its largest (last) component.  Sums and products of
// doubles are split into their rounded value and the exact rounding error
// (two-sum, two-product by Dekker's splitting); this file is built without
// contraction into fused multiply-adds, which would change those errors.
#include "mesh/BstPredicates.h"

#include <algorithm>

namespace bst {

namespace {

// Beyond this size a split of a coordinate difference overflows, and squares
// of squares do too.
constexpr double kLargest = 1e75;

inline void twoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

inline void twoDiff(double a, double b, double& x, double& y) {
  x = a - b;
  const double bv = a - x;
  const double av = x + bv;
  y = (a - av) + (bv - b);
}

inline void split(double a, double& hi, double& lo) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double big = c - a;
  hi = c - big;
  lo = a - hi;
}

inline void twoProduct(double a, double b, double& x, double& y) {
  x = a * b;
  double ahi, alo, bhi, blo;
  split(a, ahi, alo);
  split(b, bhi, blo);
  const double err1 = x - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  y = alo * blo - err3;
}

// h = e + f, zero components dropped; h holds at least ne + nf doubles.
int sum(const double* e, int ne, const double* f, int nf, double* h) {
  // Merge by magnitude, then carry the running sum up through every
  // component; the rounding error of each step is a component of h.
  int i = 0, j = 0, n = 0;
  double q;
  auto nextSmallest = [&]() {
    if (j >= nf || (i < ne && std::fabs(e[i]) < std::fabs(f[j]))) return e[i++];
    return f[j++];
  };
  if (ne + nf == 0) {
    h[0] = 0.0;
    return 1;
  }
  q = nextSmallest();
  while (i < ne || j < nf) {
    double s, err;
    twoSum(q, nextSmallest(), s, err);
    if (err != 0.0) h[n++] = err;
    q = s;
  }
  if (q != 0.0 || n == 0) h[n++] = q;
  return n;
}

// h = e * b, zero components dropped; h holds at least 2 ne doubles.
int scale(const double* e, int ne, double b, double* h) {
  int n = 0;
  double q, err;
  twoProduct(e[0], b, q, err);
  if (err != 0.0) h[n++] = err;
  for (int i = 1; i < ne; ++i) {
    double p1, p0, s;
    twoProduct(e[i], b, p1, p0);
    twoSum(q, p0, s, err);
    if (err != 0.0) h[n++] = err;
    twoSum(p1, s, q, err);
    if (err != 0.0) h[n++] = err;
  }
  if (q != 0.0 || n == 0) h[n++] = q;
  return n;
}

// A fixed-size expansion; products of the differences here never need more.
// Copies take the components in use only.
template <int N>
struct Expansion {
  int n = 0;
  double v[N];
  Expansion() = default;
  Expansion(const Expansion& o) : n(o.n) { std::copy(o.v, o.v + o.n, v); }
  Expansion& operator=(const Expansion& o) {
    n = o.n;
    std::copy(o.v, o.v + o.n, v);
    return *this;
  }
  int sign() const { return v[n - 1] > 0.0 ? 1 : (v[n - 1] < 0.0 ? -1 : 0); }
  void negate() {
    for (int i = 0; i < n; ++i) v[i] = -v[i];
  }
};

template <int N, int A, int B>
Expansion<N> add(const Expansion<A>& a, const Expansion<B>& b) {
  static_assert(N >= A + B, "too small for the sum");
  Expansion<N> r;
  r.n = sum(a.v, a.n, b.v, b.n, r.v);
  return r;
}

// The sum of a scaled by each component of b.
template <int N, int A, int B>
Expansion<N> multiply(const Expansion<A>& a, const Expansion<B>& b) {
  static_assert(N >= 2 * A * B, "too small for the product");
  Expansion<N> r;
  double other[N];
  double part[2 * A];
  double* acc = r.v;
  double* next = other;
  int n = 0;
  for (int k = 0; k < b.n; ++k) {
    const int np = scale(a.v, a.n, b.v[k], part);
    n = sum(acc, n, part, np, next);
    std::swap(acc, next);
  }
  if (acc != r.v) std::copy(acc, acc + n, r.v);
  r.n = n;
  return r;
}

Expansion<2> difference(double a, double b) {
  Expansion<2> r;
  double x, y;
  twoDiff(a, b, x, y);
  r.n = 0;
  if (y != 0.0) r.v[r.n++] = y;
  if (x != 0.0 || r.n == 0) r.v[r.n++] = x;
  return r;
}

bool tooLarge(double v) { return !(std::fabs(v) <= kLargest); }

// Whole numbers below 2^51: their differences are exact, and so is every
// product and sum of them that stays below 2^53.
constexpr double kWhole = 2251799813685248.0;  // 2^51
constexpr double kExactInteger = 9007199254740992.0;  // 2^53
bool wholeNumbers(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(v[i]) < kWhole) || v[i] != double(static_cast<long long>(v[i]))) return false;
  return true;
}

// The orientation determinant of a, b, c, exactly.
Expansion<16> orientExpansion(const Point3d& a, const Point3d& b, const Point3d& c) {
  const Expansion<2> acx = difference(a.x, c.x), acy = difference(a.y, c.y);
  const Expansion<2> bcx = difference(b.x, c.x), bcy = difference(b.y, c.y);
  const Expansion<8> left = multiply<8>(acx, bcy);
  Expansion<8> right = multiply<8>(acy, bcx);
  right.negate();
  return add<16>(left, right);
}

// The value of an expansion, rounded: its components summed from the
// smallest, within a few units of the last place.
double estimate(const double* e, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += e[i];
  return s;
}

// The sign of n - (q + h) d for expansions n (at most 64 doubles) and d (at
// most 32) and doubles q, h.
int residualSign(const double* n, int nn, const double* d, int nd, double q, double h) {
  double qd[64], hd[64], partial[128], all[192];
  const int nq = scale(d, nd, -q, qd);
  const int nh = scale(d, nd, -h, hd);
  const int np = sum(n, nn, qd, nq, partial);
  const int na = sum(partial, np, hd, nh, all);
  return all[na - 1] > 0.0 ? 1 : (all[na - 1] < 0.0 ? -1 : 0);
}

// n / d rounded to the nearest double (an exact half-way case to the lower
// one), for expansions n and d with d > 0.  Where the quotient or the
// steps between doubles near it are so small that the products checking it
// would underflow, the quotient of the rounded expansions (a few units of
// the last place off) stands.
double nearestQuotient(const double* n, int nn, const double* d, int nd) {
  if (n[nn - 1] == 0.0) return 0.0;
  double q = estimate(n, nn) / estimate(d, nd);
  if (!std::isfinite(q) || std::fabs(q) < 0x1p-200) return q;
  for (int step = 0; step < 16; ++step) {
    const double up = std::nextafter(q, HUGE_VAL), down = std::nextafter(q, -HUGE_VAL);
    if (residualSign(n, nn, d, nd, q, (up - q) * 0.5) > 0) {
      q = up;  // n / d lies above the half-way point to the next double
    } else if (residualSign(n, nn, d, nd, q, (down - q) * 0.5) <= 0) {
      q = down;  // at or below the half-way point to the one before
    } else {
      break;
    }
  }
  return q;
}

}  // namespace

Point3d crossingPoint(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  // With the signed areas sa = orient(c, d, a) and sb = orient(c, d, b) the
  // crossing is (sa b - sb a) / (sa - sb), a quotient of exact expansions
  // for each coordinate.
  const Expansion<16> sa = orientExpansion(c, d, a), sb = orientExpansion(c, d, b);
  Expansion<16> minusSb = sb;
  minusSb.negate();
  Expansion<32> den = add<32>(sa, minusSb);
  if (den.sign() == 0) return a;  // parallel: no single crossing
  const bool flip = den.sign() < 0;
  if (flip) den.negate();
  double coordinate[2];
  for (int axis = 0; axis < 2; ++axis) {
    const double ak = axis == 0 ? a.x : a.y, bk = axis == 0 ? b.x : b.y;
    double first[32], second[32], num[64];
    const int n1 = scale(sa.v, sa.n, flip ? -bk : bk, first);
    const int n2 = scale(sb.v, sb.n, flip ? ak : -ak, second);
    const int nn = sum(first, n1, second, n2, num);
    coordinate[axis] = nearestQuotient(num, nn, den.v, den.n);
  }
  return Point3d(coordinate[0], coordinate[1], 0.0);
}

namespace detail {

int orientExact(const Point3d& a, const Point3d& b, const Point3d& c) {
  const double values[] = {a.x, a.y, b.x, b.y, c.x, c.y};
  for (double v : values)
    if (tooLarge(v)) return 0;
  // Either product with a factor that is exactly 0 (a difference of doubles
  // rounds to 0 only when they are equal) is exactly 0.
  const double dax = a.x - c.x, day = a.y - c.y, dbx = b.x - c.x, dby = b.y - c.y;
  if ((dax == 0.0 || dby == 0.0) && (day == 0.0 || dbx == 0.0)) return 0;
  // Whole numbers whose products stay below 2^53: the estimate is exact.
  if (wholeNumbers(values, 6) && std::fabs(dax * dby) + std::fabs(day * dbx) < kExactInteger) {
    const double det = dax * dby - day * dbx;
    return det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
  }
  return orientExpansion(a, b, c).sign();
}

int inCircleExact(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  const double values[] = {a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y};
  for (double v : values)
    if (tooLarge(v)) return 0;
  if (wholeNumbers(values, 8)) {
    // Every term of the estimate is bounded by the permanent (a lift of 0
    // multiplies its minor into an exact 0): below 2^53 nothing was rounded.
    const double adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y, cdx = c.x - d.x, cdy = c.y - d.y;
    const double bc1 = bdx * cdy, bc2 = cdx * bdy, ca1 = cdx * ady, ca2 = adx * cdy, ab1 = adx * bdy, ab2 = bdx * ady;
    const double alift = adx * adx + ady * ady, blift = bdx * bdx + bdy * bdy, clift = cdx * cdx + cdy * cdy;
    const double permanent = (std::fabs(bc1) + std::fabs(bc2)) * alift + (std::fabs(ca1) + std::fabs(ca2)) * blift +
                             (std::fabs(ab1) + std::fabs(ab2)) * clift;
    if (permanent < kExactInteger) {
      const double det = alift * (bc1 - bc2) + blift * (ca1 - ca2) + clift * (ab1 - ab2);
      return det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
    }
  }
  const Expansion<2> adx = difference(a.x, d.x), ady = difference(a.y, d.y);
  const Expansion<2> bdx = difference(b.x, d.x), bdy = difference(b.y, d.y);
  const Expansion<2> cdx = difference(c.x, d.x), cdy = difference(c.y, d.y);
  // The three 2 x 2 minors and the three lifts, then the lifts times the
  // minors opposite them.
  auto minor = [](const Expansion<2>& px, const Expansion<2>& py, const Expansion<2>& qx, const Expansion<2>& qy) {
    Expansion<8> second = multiply<8>(qx, py);
    second.negate();
    return add<16>(multiply<8>(px, qy), second);
  };
  auto lift = [](const Expansion<2>& px, const Expansion<2>& py) {
    return add<16>(multiply<8>(px, px), multiply<8>(py, py));
  };
  const Expansion<512> aterm = multiply<512>(lift(adx, ady), minor(bdx, bdy, cdx, cdy));
  const Expansion<512> bterm = multiply<512>(lift(bdx, bdy), minor(cdx, cdy, adx, ady));
  const Expansion<512> cterm = multiply<512>(lift(cdx, cdy), minor(adx, ady, bdx, bdy));
  return add<1536>(add<1024>(aterm, bterm), cterm).sign();
}

}  // namespace detail

namespace detail {

int inCircleTie(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  // Raising a point's lift by e changes the determinant by e times its
  // cofactor: -orient(a, b, c) for d, orient(a, b, d) for c, orient(a, d, c)
  // for b, orient(d, b, c) for a.  The greatest point with a cofactor that
  // is not 0 decides.
  const Point3d* order[4] = {&a, &b, &c, &d};
  for (int i = 1; i < 4; ++i)
    for (int j = i; j > 0 && *order[j - 1] < *order[j]; --j) std::swap(order[j - 1], order[j]);
  for (const Point3d* p : order) {
    int o = 0;
    if (p == &d)
      o = -orient2d(a, b, c);
    else if (p == &c)
      o = orient2d(a, b, d);
    else if (p == &b)
      o = orient2d(a, d, c);
    else
      o = orient2d(d, b, c);
    if (o != 0) return o;
  }
  return 0;
}

}  // namespace detail

PointClass classifyInPlane(const Point3d& p, const Point3d& org, const Point3d& dest) {
  const int o = orient2d(org, dest, p);
  if (o > 0) return LEFT;
  if (o < 0) return RIGHT;
  const bool atOrigin = p.x == org.x && p.y == org.y;
  if (org.x == dest.x && org.y == dest.y) return atOrigin ? ORIGIN : BEYOND;
  // Along a collinear line one coordinate that varies orders the points.
  const bool alongX = org.x != dest.x;
  const double po = alongX ? p.x : p.y, oo = alongX ? org.x : org.y, dd = alongX ? dest.x : dest.y;
  const bool rising = dd > oo;
  if (rising ? po < oo : po > oo) return BEHIND;
  if (rising ? po > dd : po < dd) return BEYOND;
  if (atOrigin) return ORIGIN;
  if (p.x == dest.x && p.y == dest.y) return DESTINATION;
  return BETWEEN;
}

}  // namespace bst
