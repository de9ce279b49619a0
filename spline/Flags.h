#pragma once
// The 32-bit word of marker bits that knots, splines, shapes, polylines, mesh
// polygons and airport items carry.  Each holder gives the bits their meaning.
#include <cstdint>

class Flags {
 public:
  Flags() = default;
  explicit Flags(int v) : m_value(v) {}

  void clear() { m_value = 0; }
  int value() const { return m_value; }
  // The word as stored in files: the unsigned decimal of the 32 bits.
  std::uint32_t word() const { return static_cast<std::uint32_t>(m_value); }
  void assign(int v) { m_value = v; }
  int set(int bits, bool on = true) {
    m_value = on ? (m_value | bits) : (m_value & ~bits);
    return m_value;
  }
  void remove(int bits) { m_value &= ~bits; }
  // True when any of the bits is set.
  bool test(int bits) const { return (m_value & bits) != 0; }

  bool operator==(const Flags& o) const { return m_value == o.m_value; }
  bool operator!=(const Flags& o) const { return m_value != o.m_value; }

 private:
  int m_value = 0;
};
