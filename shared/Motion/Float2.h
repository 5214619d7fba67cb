#pragma once
// A pair of 32-bit floats: a position or a velocity in frame units.
// A plain value, compared exactly.

namespace lanternfly {

struct Float2 {
  float x = 0;
  float y = 0;

  friend bool operator==(const Float2&, const Float2&) = default;
  friend constexpr Float2 operator+(Float2 a, Float2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Float2 operator-(Float2 a, Float2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Float2 operator*(Float2 a, float k) { return {a.x * k, a.y * k}; }
  friend constexpr Float2 operator/(Float2 a, float k) { return {a.x / k, a.y / k}; }
};

} // namespace lanternfly
