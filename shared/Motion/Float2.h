#pragma once
// A pair of 32-bit floats: a position or a velocity (in frame units for the
// overlay, in normalised image units for hand tracking).
// A plain value, compared exactly.

#include <cmath>

namespace lanternfly {

struct Float2 {
  float x = 0;
  float y = 0;

  friend bool operator==(const Float2&, const Float2&) = default;
  friend constexpr Float2 operator+(Float2 a, Float2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Float2 operator-(Float2 a, Float2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Float2 operator*(Float2 a, float k) { return {a.x * k, a.y * k}; }
  friend constexpr Float2 operator*(float k, Float2 a) { return {a.x * k, a.y * k}; }
  // Component-wise product (a gain per axis).
  friend constexpr Float2 operator*(Float2 a, Float2 b) { return {a.x * b.x, a.y * b.y}; }
  friend constexpr Float2 operator/(Float2 a, float k) { return {a.x / k, a.y / k}; }
};

// Euclidean length and distance, in 32-bit float.
inline float length(Float2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline float distance(Float2 a, Float2 b) { return length(a - b); }

} // namespace lanternfly
