/*
 * Inverts 4x4 matrices and derives from that the matrix that keeps normals perpendicular to a
 * transformed surface. normalMatrix strips its input to the linear part, passes it to invert and
 * transposes the result. Indices follow m[column * 4 + row].
 */
#include "platform/usd/UsdMath.h"

namespace lanternfly::platform::usdmath {

// `out` is written only on success, after the last read of `m`, so it may be the same matrix as
// `m` and keeps its old content when the result is false.
bool invert(const Mat4& m, Mat4& out) {
  // Cofactor expansion (the classic 4x4 inverse).
  Mat4 inv;
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // `inv` holds the adjugate so far, and its first row times the first column of `m` is the
  // determinant. For a scaling by (2, 4, 5), inv[0] is 20 and det is 40, so out[0] becomes 0.5.
  // Only an exact zero or a non-finite determinant is refused; a nearly singular matrix still gets
  // very large entries.
  const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0 || !std::isfinite(det)) {
    return false;
  }
  for (int i = 0; i < 16; ++i) {
    out[i] = inv[i] / det;
  }
  return true;
}

Mat4 normalMatrix(const Mat4& m) {
  // With translation and the projective row cleared and the corner set to 1, the 4x4 inverse holds
  // exactly the inverse of the 3x3 part.
  Mat4 linear = m;
  linear[12] = linear[13] = linear[14] = 0;
  linear[3] = linear[7] = linear[11] = 0;
  linear[15] = 1;
  Mat4 inverse;
  if (!invert(linear, inverse)) {
    // A flattening scale such as (1, 1, 0) has no inverse, so normals then go through the linear
    // part as it is.
    return linear;
  }
  Mat4 out = identity();
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      // Swapping row and column transposes. Under a scale of (2, 1, 1) the tangent (1, -1, 0)
      // becomes (2, -1, 0) and the normal (1, 1, 0) becomes (0.5, 1, 0), still perpendicular but
      // no longer of its old length, so results need normalising.
      out[c * 4 + r] = inverse[r * 4 + c];
    }
  }
  return out;
}

} // namespace lanternfly::platform::usdmath
