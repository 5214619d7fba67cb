#pragma once
// Small double-precision matrix helpers for transforms: 4x4 matrices in
// column-major order acting on column vectors (p' = M p). A matrix as USD
// writes it (row-major, acting on row vectors) has the same 16 numbers in
// the same order, so it is taken over unchanged.

#include <array>
#include <cmath>

namespace lanternfly::platform::usdmath {

using Vec3 = std::array<double, 3>;
using Mat4 = std::array<double, 16>; // m[column * 4 + row]

inline Mat4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

inline Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) {
        sum += a[k * 4 + r] * b[c * 4 + k];
      }
      out[c * 4 + r] = sum;
    }
  }
  return out;
}

inline Mat4 translation(const Vec3& t) {
  Mat4 m = identity();
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  return m;
}

inline Mat4 scaling(const Vec3& s) {
  Mat4 m = identity();
  m[0] = s[0];
  m[5] = s[1];
  m[10] = s[2];
  return m;
}

// Rotation by `degrees` about axis 0 (X), 1 (Y) or 2 (Z).
inline Mat4 rotation(int axis, double degrees) {
  const double radians = degrees * M_PI / 180.0;
  const double c = std::cos(radians), s = std::sin(radians);
  Mat4 m = identity();
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  m[a * 4 + a] = c;
  m[a * 4 + b] = s;
  m[b * 4 + a] = -s;
  m[b * 4 + b] = c;
  return m;
}

// Rotation of a quaternion given as (real, i, j, k); normalised first.
inline Mat4 rotation(double w, double x, double y, double z) {
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  if (n == 0 || !std::isfinite(n)) {
    return identity();
  }
  w /= n;
  x /= n;
  y /= n;
  z /= n;
  Mat4 m = identity();
  m[0] = 1 - 2 * (y * y + z * z);
  m[1] = 2 * (x * y + w * z);
  m[2] = 2 * (x * z - w * y);
  m[4] = 2 * (x * y - w * z);
  m[5] = 1 - 2 * (x * x + z * z);
  m[6] = 2 * (y * z + w * x);
  m[8] = 2 * (x * z + w * y);
  m[9] = 2 * (y * z - w * x);
  m[10] = 1 - 2 * (x * x + y * y);
  return m;
}

inline Vec3 transformPoint(const Mat4& m, const Vec3& p) {
  const double w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
  Vec3 out{m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
           m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
  if (w != 0 && w != 1 && std::isfinite(w)) {
    for (double& v : out) {
      v /= w;
    }
  }
  return out;
}

inline Vec3 transformDirection(const Mat4& m, const Vec3& d) {
  return {m[0] * d[0] + m[4] * d[1] + m[8] * d[2], m[1] * d[0] + m[5] * d[1] + m[9] * d[2],
          m[2] * d[0] + m[6] * d[1] + m[10] * d[2]};
}

inline double determinant3(const Mat4& m) {
  return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
         m[8] * (m[1] * m[6] - m[5] * m[2]);
}

// General inverse; false when the matrix is singular.
bool invert(const Mat4& m, Mat4& out);

// Matrix for transforming normals: inverse transpose of the upper 3x3 (as
// a 4x4 without translation). Falls back to `m` itself when singular.
Mat4 normalMatrix(const Mat4& m);

inline Vec3 normalised(const Vec3& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n == 0 || !std::isfinite(n)) {
    return {0, 0, 0};
  }
  return {v[0] / n, v[1] / n, v[2] / n};
}

inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

} // namespace lanternfly::platform::usdmath
