#pragma once
// Angles of the tests' own reckoning, not taken from the code under test.

namespace wqtest {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;  // one degree in radians

}  // namespace wqtest
