#pragma once
// Small single-precision vector and matrix helpers for the 3D-model source
// and its renderer. Matrices are column-major and act on column vectors, as
// GL expects them. Plain values; any thread.

#include <array>
#include <cmath>

namespace lanternfly::model3d {

using Vec3 = std::array<float, 3>;
using Quat = std::array<float, 4>; // x, y, z, w
using Mat4 = std::array<float, 16>;

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(Vec3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a) {
  float l = length(a);
  return l > 0 ? a * (1.0f / l) : Vec3{0, 0, 0};
}

inline Quat axisAngle(Vec3 axis, float radians) {
  float s = std::sin(radians * 0.5f);
  return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(radians * 0.5f)};
}
// a * b: b's rotation first, then a's.
inline Quat multiply(Quat a, Quat b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

inline Mat4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
Mat4 multiply(const Mat4& a, const Mat4& b);
// Translation * rotation * uniform scale.
Mat4 translationRotationScale(Vec3 translation, Quat rotation, float scale);
Mat4 lookAt(Vec3 eye, Vec3 target, Vec3 up);
Mat4 perspective(float fovYRadians, float aspect, float near, float far);
// Rotates a direction by the upper 3x3 of `m`.
Vec3 transformDirection(const Mat4& m, Vec3 v);
Vec3 transformPoint(const Mat4& m, Vec3 v);

} // namespace lanternfly::model3d

namespace lanternfly {
// Vec3 is a std::array, so argument-dependent lookup never finds these.
using model3d::operator+;
using model3d::operator-;
using model3d::operator*;
} // namespace lanternfly
