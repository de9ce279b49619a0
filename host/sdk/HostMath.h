/*
 * Value types for geometry and time: Interval tracks emptiness in a flag beside its bounds, Point3
 * and Matrix3 do single-precision arithmetic on row vectors, and Random is a deterministic linear
 * congruential generator. All methods are inline, with no shared state between types.
 */
#pragma once
// The host's single-precision geometry values: Point3, IPoint2, Matrix3,
// animation time and validity intervals, class identities and its seeded
// random generator.
#include <climits>
#include <cmath>
#include <cstdint>

namespace HostSDK {

using TimeValue = int;
constexpr TimeValue TIME_NegInfinity = INT_MIN;
constexpr TimeValue TIME_PosInfinity = INT_MAX;

class Interval {
 public:
  constexpr Interval() : start_(TIME_NegInfinity), end_(TIME_NegInfinity), empty_(true) {}
  // Empty only when the end precedes the start; (5,5) holds the single time 5.
  constexpr Interval(TimeValue s, TimeValue e) : start_(s), end_(e), empty_(e < s) {}
  void SetEmpty() { start_ = end_ = TIME_NegInfinity; empty_ = true; }
  void SetInfinite() { start_ = TIME_NegInfinity; end_ = TIME_PosInfinity; empty_ = false; }
  bool Empty() const { return empty_; }
  TimeValue Start() const { return start_; }
  TimeValue End() const { return end_; }
  bool InInterval(TimeValue t) const { return !empty_ && t >= start_ && t <= end_; }
  Interval& operator&=(const Interval& o) {
    if (empty_ || o.empty_) { SetEmpty(); return *this; }
    start_ = start_ > o.start_ ? start_ : o.start_;
    end_ = end_ < o.end_ ? end_ : o.end_;
    // Intersection of disjoint intervals: [0,10] & [20,30] gives start 20, end 10, so it becomes
    // empty.
    if (end_ < start_) SetEmpty();
    return *this;
  }
  bool operator==(const Interval& o) const {
    // All empty intervals compare equal whatever their stored bounds.
    return (empty_ && o.empty_) || (!empty_ && !o.empty_ && start_ == o.start_ && end_ == o.end_);
  }

 private:
  TimeValue start_, end_;
  bool empty_;
};
constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
// Default-constructed, so empty.
constexpr Interval NEVER;

struct Point3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  constexpr Point3() = default;
  constexpr Point3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  // Doubles are narrowed to float, losing precision and turning values beyond the float range into
  // infinity.
  constexpr Point3(double x_, double y_, double z_) : x(float(x_)), y(float(y_)), z(float(z_)) {}
  constexpr Point3(int x_, int y_, int z_) : x(float(x_)), y(float(y_)), z(float(z_)) {}
  // Any index but 0 or 1 gives z, so 3 or -1 reads z.
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  Point3 operator+(const Point3& b) const { return {x + b.x, y + b.y, z + b.z}; }
  Point3 operator-(const Point3& b) const { return {x - b.x, y - b.y, z - b.z}; }
  Point3 operator-() const { return {-x, -y, -z}; }
  Point3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Point3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Point3& operator+=(const Point3& b) { x += b.x; y += b.y; z += b.z; return *this; }
  Point3& operator-=(const Point3& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
  bool operator==(const Point3& b) const { return x == b.x && y == b.y && z == b.z; }
  bool operator!=(const Point3& b) const { return !(*this == b); }
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
};
inline Point3 operator*(float s, const Point3& p) { return p * s; }
// Cross product.
inline Point3 operator^(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Dot product.
inline float operator%(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Length(const Point3& p) { return p.Length(); }
// The zero vector stays zero.
inline Point3 Normalize(const Point3& p) {
  float l = p.Length();
  // Avoids dividing by zero, which would fill the result with NaN.
  return l > 0.0f ? p / l : Point3();
}

struct IPoint2 {
  int x = 0, y = 0;
  constexpr IPoint2() = default;
  constexpr IPoint2(int x_, int y_) : x(x_), y(y_) {}
  IPoint2 operator-(const IPoint2& b) const { return {x - b.x, y - b.y}; }
  IPoint2 operator+(const IPoint2& b) const { return {x + b.x, y + b.y}; }
  bool operator==(const IPoint2& b) const { return x == b.x && y == b.y; }
};
// Whole pixels, truncated.
inline int Length(const IPoint2& p) { return int(std::sqrt(double(p.x) * p.x + double(p.y) * p.y)); }

// Four rows: the images of x, y and z, then the translation; points are row
// vectors (p * M).
class Matrix3 {
 public:
  Matrix3() { IdentityMatrix(); }
  Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) : m{r0, r1, r2, r3} {}
  void IdentityMatrix() { m[0] = {1.0f, 0.0f, 0.0f}; m[1] = {0.0f, 1.0f, 0.0f}; m[2] = {0.0f, 0.0f, 1.0f}; m[3] = {}; }
  void SetTrans(const Point3& p) { m[3] = p; }
  Point3 GetTrans() const { return m[3]; }
  // The index is masked to 0..3, so row 4 is row 0 and row -1 is row 3.
  void SetRow(int i, const Point3& p) { m[i & 3] = p; }
  Point3 GetRow(int i) const { return m[i & 3]; }
  bool operator==(const Matrix3& o) const { return m[0] == o.m[0] && m[1] == o.m[1] && m[2] == o.m[2] && m[3] == o.m[3]; }

 private:
  Point3 m[4];
};
inline Point3 operator*(const Point3& p, const Matrix3& a) {
  // Each coordinate weights its row, then the translation is added: identity with translation
  // (1,2,3) maps (1,1,1) to (2,3,4).
  return a.GetRow(0) * p.x + a.GetRow(1) * p.y + a.GetRow(2) * p.z + a.GetRow(3);
}

using SClass_ID = unsigned long;
constexpr SClass_ID SHAPE_CLASS_ID = 0x40;
class Class_ID {
 public:
  constexpr Class_ID() = default;
  constexpr Class_ID(unsigned long a, unsigned long b) : a_(a), b_(b) {}
  unsigned long PartA() const { return a_; }
  unsigned long PartB() const { return b_; }
  bool operator==(const Class_ID& o) const { return a_ == o.a_ && b_ == o.b_; }
  bool operator!=(const Class_ID& o) const { return !(*this == o); }

 private:
  // A default identity has both parts all ones, and two defaults compare equal.
  unsigned long a_ = 0xFFFFFFFF, b_ = 0xFFFFFFFF;
};

// A repeatable stream: the same seed gives the same sequence.
class Random {
 public:
  static constexpr int s_rand_max = 0x7FFF;
  void srand(unsigned int seed) { state_ = seed; }
  int rand() {
    // The multiply and add wrap modulo 2^32; bits 16 to 30 give 0..s_rand_max. From the default
    // state 1 the state becomes 2745024 and the first result is 41.
    state_ = state_ * 214013u + 2531011u;
    return int((state_ >> 16) & 0x7FFFu);
  }

 private:
  // Starting at 1 makes an unseeded stream the same as one after srand(1).
  std::uint32_t state_ = 1;
};

}  // namespace HostSDK
