#pragma once
// A two-component 32-bit float vector: points and velocities in normalised
// image or frame coordinates. Plain value type.

#include <cmath>

namespace lanternfly {

struct Float2 {
  float x = 0;
  float y = 0;

  friend constexpr Float2 operator+(Float2 a, Float2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Float2 operator-(Float2 a, Float2 b) { return {a.x - b.x, a.y - b.y}; }
  // Component-wise product (gains per axis).
  friend constexpr Float2 operator*(Float2 a, Float2 b) { return {a.x * b.x, a.y * b.y}; }
  friend constexpr Float2 operator*(Float2 a, float s) { return {a.x * s, a.y * s}; }
  friend constexpr Float2 operator*(float s, Float2 a) { return {a.x * s, a.y * s}; }
  friend constexpr Float2 operator/(Float2 a, float s) { return {a.x / s, a.y / s}; }
  friend constexpr bool operator==(Float2 a, Float2 b) { return a.x == b.x && a.y == b.y; }
};

// Euclidean length, in 32-bit float.
inline float length(Float2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline float distance(Float2 a, Float2 b) { return length(a - b); }

} // namespace lanternfly
