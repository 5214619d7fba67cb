/*
 * Builds and applies the transforms that carry points to clip space. Element (row, column) sits at
 * index column * 4 + row, so a product applies its right-hand matrix first.
 */
#include "shared/Model3D/Model3DMath.h"

namespace lanternfly::model3d {

Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) {
        sum += a[k * 4 + row] * b[c * 4 + k];
      }
      r[c * 4 + row] = sum;
    }
  }
  return r;
}

Mat4 translationRotationScale(Vec3 t, Quat q, float s) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  // Columns of the rotation matrix, each scaled.
  return {(1 - 2 * (y * y + z * z)) * s, (2 * (x * y + z * w)) * s, (2 * (x * z - y * w)) * s, 0,
          (2 * (x * y - z * w)) * s, (1 - 2 * (x * x + z * z)) * s, (2 * (y * z + x * w)) * s, 0,
          (2 * (x * z + y * w)) * s, (2 * (y * z - x * w)) * s, (1 - 2 * (x * x + y * y)) * s, 0,
          t[0], t[1], t[2], 1};
}

// The camera looks down its own -Z, hence the negated f. With `up` parallel to the view direction
// the cross product is zero, normalize returns zero, and the matrix flattens x and y.
Mat4 lookAt(Vec3 eye, Vec3 target, Vec3 up) {
  Vec3 f = normalize(target - eye);
  Vec3 s = normalize(cross(f, up));
  Vec3 u = cross(s, f);
  return {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
          -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
}

// After the divide by w, which is -z, a point at z = -near lands on -1 and one at -far on 1.
Mat4 perspective(float fovY, float aspect, float near, float far) {
  float f = 1.0f / std::tan(fovY * 0.5f);
  return {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1,
          0, 0, 2 * far * near / (near - far), 0};
}

// Leaves out the translation in m[12] to m[14]; a scale in `m` changes the result's length.
Vec3 transformDirection(const Mat4& m, Vec3 v) {
  return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2], m[1] * v[0] + m[5] * v[1] + m[9] * v[2],
          m[2] * v[0] + m[6] * v[1] + m[10] * v[2]};
}

Vec3 transformPoint(const Mat4& m, Vec3 v) { return transformDirection(m, v) + Vec3{m[12], m[13], m[14]}; }

} // namespace lanternfly::model3d
