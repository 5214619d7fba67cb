#include "shared/Compositor/MovingPane.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/cpu/VectorPaths.h"

#include "shared/Compositor/PremultipliedBlend.h"

namespace lanternfly {

namespace {
// Named apart, since a unity build puts other files' helpers in the same unit.
namespace moving {

using Mat3 = std::array<double, 9>; // rows

Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      c[3 * r + k] = a[3 * r] * b[k] + a[3 * r + 1] * b[3 + k] + a[3 * r + 2] * b[6 + k];
    }
  }
  return c;
}

std::optional<Mat3> inverse(const Mat3& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  if (!(std::abs(det) > 1e-300) || !std::isfinite(det)) {
    return std::nullopt;
  }
  const double s = 1 / det;
  return Mat3{A * s, -(b * i - c * h) * s, (b * f - c * e) * s, B * s, (a * i - c * g) * s, -(a * f - c * d) * s,
              C * s, -(a * h - b * g) * s, (a * e - b * d) * s};
}

// The map from the pane's texture coordinates (u, v, 1) to homogeneous
// output pixel coordinates (pixel centres at + 0.5, row 0 on top): the
// drawn quad is axis-aligned in its local space, so local x and y are
// affine in u and v; the placement matrix, the vertex shader's negated clip
// y and the whole target's viewport take them on to the output.
std::optional<Mat3> textureToPixels(const LayerPainter::PaneInside& g, int width, int height) {
  const auto& q = g.quad; // x, y, u, v of bottom-left, bottom-right, top-left, top-right
  const double du = q[6] - q[2], dv = q[11] - q[3];
  if (!(std::abs(du) > 1e-12 && std::abs(dv) > 1e-12)) {
    return std::nullopt;
  }
  const double sx = (q[4] - q[0]) / du, sy = (q[9] - q[1]) / dv;
  const Mat3 local{sx, 0, q[0] - q[2] * sx, 0, sy, q[1] - q[3] * sy, 0, 0, 1};
  const auto& m = g.mvp; // columns
  const double hw = width / 2.0, hh = height / 2.0;
  const Mat3 pixels{hw * (m[0] + m[3]),  hw * (m[4] + m[7]),  hw * (m[12] + m[15]),
                    hh * (-m[1] + m[3]), hh * (-m[5] + m[7]), hh * (-m[13] + m[15]),
                    m[3],                m[7],                m[15]};
  return multiply(pixels, local);
}

struct Point {
  double x = 0, y = 0;
};

// Columns of row `y` whose centres lie inside the convex quad `corners` (in
// order around it) by `margin` pixels or more (outside by -margin when it is
// negative), within [lo, hi).
std::pair<int, int> spanInside(const std::array<Point, 4>& corners, double orientation, double y, double margin,
                               int lo, int hi) {
  double left = lo + 0.5, right = hi - 0.5; // pixel centres
  for (size_t i = 0; i < 4; ++i) {
    const Point& a = corners[i];
    const Point& b = corners[(i + 1) % 4];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double length = std::hypot(ex, ey);
    // Inside: orientation * cross(edge, p - a) >= margin * length, linear in x.
    const double slope = -orientation * ey;
    const double constant = orientation * (ex * (y - a.y) + ey * a.x) - margin * length;
    if (std::abs(slope) < 1e-9) {
      if (constant < 0) {
        return {0, 0};
      }
      continue;
    }
    const double bound = -constant / slope;
    if (slope > 0) {
      left = std::max(left, bound);
    } else {
      right = std::min(right, bound);
    }
  }
  // An edge all but parallel to the row (a tilt left by a settling spring
  // climbs a hundred-thousandth of a pixel across the pane) bounds it
  // billions of pixels off to a side, past what an int holds: such a row has
  // no span, and one that has one lies between lo and hi, where it converts.
  if (!(left <= right)) {
    return {0, 0};
  }
  const int x0 = std::max(lo, static_cast<int>(std::ceil(left - 0.5)));
  const int x1 = std::min(hi, static_cast<int>(std::floor(right - 0.5)) + 1);
  return x1 > x0 ? std::pair{x0, x1} : std::pair{0, 0};
}

inline float saturate(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// GLSL's smoothstep, for edges that differ.
inline float smooth(float e0, float e1, float x) {
  const float t = saturate((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Everything the shading of one draw holds fixed.
struct Shading {
  // The slide, sampled in 1/256ths of a texel.
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  int stridePixels = 0;
  float uScale = 0, vScale = 0;
  // u, v and w at the centre of pixel (x, y): (b0 + b1 x + b2 y) / (b6 + b7 x + b8 y)
  // and so on, scaled so that w is about 1 over the area.
  float b[9] = {};
  // The drawn quad's texture coordinates.
  float uMin = 0, uMax = 0, vMin = 0, vMax = 0;
  // The rounded rectangle, in the space where the shorter side spans -1..1.
  float ex = 1, ey = 1, radius = 0;
  // No pixel's edge blend reaches further from the edge than this.
  float blendReach = 0;
  float rimWidth = 0, rimMin = 0, rimMax = 0;
  float specStart = 0, specInvRange = 0, specLevels = 0, specIntensity = 0;
  float shadowRadius = 0, shadowStrength = 0, opacity = 1;
  // The pane's opacity in 1/32768ths (32767 for 1): the inside of a
  // translucent pane is its opaque pixels scaled by it.
  int fade = 32767;
  // Where u follows x alone and v follows y alone (a pane neither tilted
  // nor turned: the map's other terms exactly 0), each column's left texel
  // and its right one's weight, as sampleLanes8 works them out, from column
  // columnsFrom on; null otherwise.
  const int32_t* columnTexels = nullptr;
  const int32_t* columnWeights = nullptr;
  int columnsFrom = 0;
};

// Whether u follows x alone and v follows y alone: u = (b0 + b1 x + b2 y) /
// (b6 + b7 x + b8 y) and v alike, with b2, b4, b7 and b8 exactly 0, so that
// uvAt's arithmetic gives the same u in every row and the same v in every
// column.
inline bool separable(const Shading& s) {
  return s.b[2] == 0 && s.b[4] == 0 && s.b[7] == 0 && s.b[8] == 0;
}

void uvAt(const Shading& s, int x, int y, float& u, float& v) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const float w = s.b[6] + s.b[7] * fx + s.b[8] * fy;
  u = (s.b[0] + s.b[1] * fx + s.b[2] * fy) / w;
  v = (s.b[3] + s.b[4] * fx + s.b[5] * fy) / w;
}

// The signed distance to the pane's rounded edge (negative inside), as the
// shaders' roundedRect() gives it.
inline float edgeDistance(const Shading& s, float u, float v) {
  const float dx = std::abs((u - 0.5f) * 2 * s.ex) - (s.ex - s.radius);
  const float dy = std::abs((v - 0.5f) * 2 * s.ey) - (s.ey - s.radius);
  const float ox = std::max(dx, 0.0f), oy = std::max(dy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(dx, dy), 0.0f) - s.radius;
}

inline bool inQuad(const Shading& s, float u, float v) {
  return u >= s.uMin && u <= s.uMax && v >= s.vMin && v <= s.vMax;
}

// The shadow's dither for pixel (x, y): within half a level either way, a
// hash of the pixel's place (the GPU's differs; both only break up bands).
inline uint32_t ditherHash(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h;
}

inline float ditherOf(uint32_t h) { return (static_cast<float>(h >> 8) * (1.0f / 16777216.0f) - 0.5f) / 255.0f; }

inline uint8_t unorm(float x) { return static_cast<uint8_t>(saturate(x) * 255.0f + 0.5f); }

// One texel coordinate (u or v, 0..1) as the linear sampler takes it: in
// 1/256ths of a texel, less half a texel; the whole texels either side
// clamped to the edge, and the 8-bit weight of the second.
inline void texelPair(float t, float scale, int size, int& i0, int& i1, int& weight) {
  const int fixed = static_cast<int>(std::nearbyint(t * scale)) - 128;
  const int i = fixed >> 8;
  weight = fixed & 255;
  i0 = std::clamp(i, 0, size - 1);
  i1 = std::clamp(i + 1, 0, size - 1);
}

// (a * (256 - w) + b * w) / 256 rounded: the sampler's 8-bit interpolation.
inline int lerp8(int a, int b, int w) { return ((a << 8) + (b - a) * w + 128) >> 8; }

void sample(const Shading& s, float u, float v, int c[4]) {
  int x0, x1, wx, y0, y1, wy;
  texelPair(saturate(u), s.uScale, s.width, x0, x1, wx);
  texelPair(saturate(v), s.vScale, s.height, y0, y1, wy);
  const uint8_t* r0 = s.pixels + 4 * (static_cast<size_t>(y0) * static_cast<size_t>(s.stridePixels));
  const uint8_t* r1 = s.pixels + 4 * (static_cast<size_t>(y1) * static_cast<size_t>(s.stridePixels));
  for (int k = 0; k < 4; ++k) {
    c[k] = lerp8(lerp8(r0[4 * x0 + k], r0[4 * x1 + k], wx), lerp8(r1[4 * x0 + k], r1[4 * x1 + k], wx), wy);
  }
}

// The glint in whole levels. GL's comes out a little under the rounded
// value (a few hundredths of a level, from its own arithmetic): rounding
// up from 0.55 rather than 0.5 of a level matches it most often.
constexpr float glintRounding = 0.45f;

inline int glintLevels(const Shading& s, float v) {
  const float t = saturate((v - s.specStart) * s.specInvRange);
  return static_cast<int>(std::floor(t * t * (3 - 2 * t) * s.specLevels + glintRounding));
}

// Pixel (x, y) of the pane, premultiplied, as the pane's shader gives it,
// its edge blend included: the blend's width is what the GPU's derivative
// of the distance gives over the 2 x 2 block of pixels the pixel shades in.
void shadePixel(const Shading& s, int x, int y, uint8_t* out) {
  float u, v;
  uvAt(s, x, y, u, v);
  std::memset(out, 0, 4);
  if (!inQuad(s, u, v)) {
    return;
  }
  const float dist = edgeDistance(s, u, v);
  // The blend's width (aa below) never exceeds blendReach, so nearer the
  // middle than -blendReach the blend is whole (smooth() gives exactly 0)
  // and its derivatives need not be taken.
  float mask = 0;
  if (dist <= -s.blendReach) {
    mask = 1;
  } else if (dist < s.blendReach) {
    auto distanceAt = [&](int px, int py) {
      float pu, pv;
      uvAt(s, px, py, pu, pv);
      return edgeDistance(s, pu, pv);
    };
    const int qx = x & ~1, qy = y & ~1;
    const float ddx = distanceAt(qx + 1, y) - distanceAt(qx, y);
    const float ddy = distanceAt(x, qy + 1) - distanceAt(x, qy);
    const float aa = std::max(std::abs(ddx) + std::abs(ddy), 0.00001f);
    mask = 1 - smooth(-aa, aa, dist);
  }
  if (mask < 0.001f && dist > s.shadowRadius) {
    return;
  }
  float colour[3] = {0, 0, 0};
  float insideA = 0;
  if (mask > 0) {
    int c[4];
    sample(s, u, v, c);
    const float rim = smooth(-s.rimWidth, 0, dist) * (s.rimMin + (s.rimMax - s.rimMin) * saturate(v));
    const float glint = s.specInvRange > 0 ? static_cast<float>(glintLevels(s, v)) / 255.0f : 0.0f;
    insideA = static_cast<float>(c[3]) / 255.0f * s.opacity * mask;
    for (int k = 0; k < 3; ++k) {
      colour[k] = (static_cast<float>(c[k]) / 255.0f + rim + glint) * insideA;
    }
  }
  float fall = 1 - smooth(0, s.shadowRadius, std::max(dist, 0.0f));
  fall *= fall;
  const float shadowA = std::max(fall * s.shadowStrength * s.opacity * (1 - mask) +
                                     ditherOf(ditherHash(static_cast<uint32_t>(x), static_cast<uint32_t>(y))),
                                 0.0f);
  out[0] = unorm(colour[0]), out[1] = unorm(colour[1]), out[2] = unorm(colour[2]);
  out[3] = unorm(insideA + shadowA);
}

void shadeAroundScalar(const Shading& s, int y, int from, int to, uint8_t* row) {
  for (int x = from; x < to; ++x) {
    shadePixel(s, x, y, row + 4 * static_cast<size_t>(x - from));
  }
}

// The inside (no rim, no edge, no shadow: the slide and its glint, opaque),
// written straight over the frame's pixels: `row` holds pixel `from`.
void shadeInsideScalar(const Shading& s, int y, int from, int to, uint8_t* row) {
  for (int x = from; x < to; ++x) {
    float u, v;
    uvAt(s, x, y, u, v);
    int c[4];
    sample(s, u, v, c);
    const int glint = s.specInvRange > 0 ? glintLevels(s, v) : 0;
    uint8_t* out = row + 4 * static_cast<size_t>(x - from);
    for (int k = 0; k < 3; ++k) {
      out[k] = static_cast<uint8_t>(std::min(c[k] + glint, 255));
    }
    out[3] = static_cast<uint8_t>(c[3]);
  }
}

// (level * fade) / 32768 rounded, as the processor's rounding high multiply
// gives it; the colour and its glint are scaled before any clamp, as the
// shader scales them.
inline uint8_t faded(int level, int fade) { return static_cast<uint8_t>(std::min((level * fade + 16384) >> 15, 255)); }

// The inside of a translucent pane, premultiplied, into `row` (its first
// pixel being `from`), to be blended over the frame.
void shadeInsideFadedScalar(const Shading& s, int y, int from, int to, uint8_t* row) {
  for (int x = from; x < to; ++x) {
    float u, v;
    uvAt(s, x, y, u, v);
    int c[4];
    sample(s, u, v, c);
    const int glint = s.specInvRange > 0 ? glintLevels(s, v) : 0;
    uint8_t* out = row + 4 * static_cast<size_t>(x - from);
    for (int k = 0; k < 3; ++k) {
      out[k] = faded(c[k] + glint, s.fade);
    }
    out[3] = faded(c[3], s.fade);
  }
}

#if defined(__x86_64__)
// u and v of pixels x .. x + 7 of row y, with uvAt's very operations (in
// its order, divided, not multiplied by an estimated reciprocal), so the
// vector and plain loops sample the same texels with the same weights.
__attribute__((target("avx2,fma"))) inline void uvAt8(const Shading& s, int x, int y, __m256& u, __m256& v) {
  const __m256 fx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
  const float fy = static_cast<float>(y);
  // b[i] + b[i + 1] x + b[i + 2] y, for i = 0, 3, 6.
  __m256 along[3];
  for (int i = 0; i < 3; ++i) {
    along[i] = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(s.b[3 * i]), _mm256_mul_ps(_mm256_set1_ps(s.b[3 * i + 1]), fx)),
                             _mm256_set1_ps(s.b[3 * i + 2] * fy));
  }
  u = _mm256_div_ps(along[0], along[2]);
  v = _mm256_div_ps(along[1], along[2]);
}

// lerp8 on sixteen 16-bit lanes (exact also for a weight of 256, which
// gives b: the sums wrap, the result fits).
__attribute__((target("avx2"))) inline __m256i lerp(__m256i a, __m256i b, __m256i w) {
  const __m256i sum = _mm256_add_epi16(_mm256_slli_epi16(a, 8), _mm256_mullo_epi16(_mm256_sub_epi16(b, a), w));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}

// The first (left) and second (right) 32-bit halves of the 64-bit lanes of
// a and b: lanes 0, 1 of a, 0, 1 of b, then 2, 3 of a, 2, 3 of b.
__attribute__((target("avx2"))) inline __m256i lefts(__m256i a, __m256i b) {
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

__attribute__((target("avx2"))) inline __m256i rights(__m256i a, __m256i b) {
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

// The texel and weight of eight columns' u (sampleLanes8's arithmetic).
__attribute__((target("avx2,fma"))) inline void columnTaps8(const Shading& s, __m256 u, __m256i& x0, __m256i& wx) {
  const __m256i half = _mm256_set1_epi32(128), low8 = _mm256_set1_epi32(255), izero = _mm256_setzero_si256();
  u = _mm256_min_ps(_mm256_max_ps(u, _mm256_setzero_ps()), _mm256_set1_ps(1));
  const __m256i fu = _mm256_sub_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(u, _mm256_set1_ps(s.uScale))), half);
  const __m256i iu = _mm256_srai_epi32(fu, 8);
  const __m256i lastPair = _mm256_set1_epi32(s.width - 2);
  wx = _mm256_and_si256(fu, low8);
  wx = _mm256_andnot_si256(_mm256_cmpgt_epi32(izero, iu), wx);
  wx = _mm256_blendv_epi8(wx, _mm256_set1_epi32(256), _mm256_cmpgt_epi32(iu, lastPair));
  x0 = _mm256_min_epi32(_mm256_max_epi32(iu, izero), lastPair);
}

// The first texel of the rows above (`top`) and below (`bottom`) eight
// pixels' v, in pixels from the slide's start, and the lower row's weight
// (sampleLanes8's arithmetic).
__attribute__((target("avx2,fma"))) inline void rowTexels8(const Shading& s, __m256 v, __m256i& top, __m256i& bottom,
                                                           __m256i& wy) {
  const __m256i half = _mm256_set1_epi32(128), low8 = _mm256_set1_epi32(255), izero = _mm256_setzero_si256();
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1));
  const __m256i fv = _mm256_sub_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(v, _mm256_set1_ps(s.vScale))), half);
  const __m256i iv = _mm256_srai_epi32(fv, 8);
  wy = _mm256_and_si256(fv, low8);
  const __m256i maxY = _mm256_set1_epi32(s.height - 1), stride = _mm256_set1_epi32(s.stridePixels);
  top = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_max_epi32(iv, izero), maxY), stride);
  bottom = _mm256_mullo_epi32(
      _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(iv, _mm256_set1_epi32(1)), izero), maxY), stride);
}

// The slide's texels at eight pixels, from the first texel of each
// pixel's pair in the row above (`top`) and below (`bottom`, both in
// pixels from the slide's start) and the weights of the right texel (`wx`)
// and of the row below (`wy`), lerped as sampleLanes8 says.
__attribute__((target("avx2,fma"))) inline void texelLanes8(const Shading& s, __m256i top8, __m256i bottom8, __m256i wx,
                                                            __m256i wy, __m256i& lo, __m256i& hi) {
  const __m256i izero = _mm256_setzero_si256();
  // Spread one 32-bit lane's low 16 bits over the four 16-bit channels of
  // its pixel, in the order unpacklo/unpackhi leave the pixels.
  const __m256i spreadLo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 4, 5,
                                            4, 5, 4, 5, 4, 5);
  const __m256i spreadHi = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8,
                                            9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
  alignas(32) int top[8], bottom[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(top), top8);
  _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), bottom8);
  const uint8_t* texels = s.pixels;
  auto pair = [&](int at) {
    long long bits;
    std::memcpy(&bits, texels + 4 * static_cast<size_t>(at), 8);
    return bits;
  };
  // Pairs of pixels 0, 1, 4, 5 and 2, 3, 6, 7: their left texels (and right
  // ones) then fall in pixel order under a shuffle.
  const __m256i t0 = _mm256_set_epi64x(pair(top[5]), pair(top[4]), pair(top[1]), pair(top[0]));
  const __m256i t1 = _mm256_set_epi64x(pair(top[7]), pair(top[6]), pair(top[3]), pair(top[2]));
  const __m256i b0 = _mm256_set_epi64x(pair(bottom[5]), pair(bottom[4]), pair(bottom[1]), pair(bottom[0]));
  const __m256i b1 = _mm256_set_epi64x(pair(bottom[7]), pair(bottom[6]), pair(bottom[3]), pair(bottom[2]));
  const __m256i p00 = lefts(t0, t1), p10 = rights(t0, t1), p01 = lefts(b0, b1), p11 = rights(b0, b1);
  const __m256i wxLo = _mm256_shuffle_epi8(wx, spreadLo), wxHi = _mm256_shuffle_epi8(wx, spreadHi);
  const __m256i wyLo = _mm256_shuffle_epi8(wy, spreadLo), wyHi = _mm256_shuffle_epi8(wy, spreadHi);
  lo = lerp(lerp(_mm256_unpacklo_epi8(p00, izero), _mm256_unpacklo_epi8(p10, izero), wxLo),
            lerp(_mm256_unpacklo_epi8(p01, izero), _mm256_unpacklo_epi8(p11, izero), wxLo), wyLo);
  hi = lerp(lerp(_mm256_unpackhi_epi8(p00, izero), _mm256_unpackhi_epi8(p10, izero), wxHi),
            lerp(_mm256_unpackhi_epi8(p01, izero), _mm256_unpackhi_epi8(p11, izero), wxHi), wyHi);
}

// The slide at eight pixels' u and v, in sample()'s arithmetic: 16-bit
// channels of pixels 0, 1 | 4, 5 in `lo` and 2, 3 | 6, 7 in `hi` (the order
// unpacklo/unpackhi leave them; a packus of the two puts them back in
// order). Each pixel's two texel pairs (left and right, in the row above
// and below) are read as one 64-bit load each: the left texel is held to
// width - 2 with the right one's weight made 256 there (and 0 left of the
// first texel), which picks the same texel as the sampler's clamp. Plain
// loads, since the processor's gathers cost more than the rest of the pixel.
__attribute__((target("avx2,fma"))) inline void sampleLanes8(const Shading& s, __m256 u, __m256 v,
                                                             __m256i& lo, __m256i& hi) {
  __m256i x0, wx, top, bottom, wy;
  columnTaps8(s, u, x0, wx);
  rowTexels8(s, v, top, bottom, wy);
  texelLanes8(s, _mm256_add_epi32(top, x0), _mm256_add_epi32(bottom, x0), wx, wy, lo, hi);
}

// Whether any of eight pixels at v has a glint (glintLevels() is 0 at and
// above the crescent's start, where t is 0).
__attribute__((target("avx2,fma"))) inline bool hasGlint8(const Shading& s, __m256 v) {
  return s.specInvRange > 0 &&
         _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_set1_ps(s.specStart), _CMP_GT_OQ)) != 0;
}

// glintLevels() of eight pixels, in its very operations.
__attribute__((target("avx2,fma"))) inline __m256i glintLevels8(const Shading& s, __m256 v) {
  const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_sub_ps(v, _mm256_set1_ps(s.specStart)),
                                                             _mm256_set1_ps(s.specInvRange)),
                                               _mm256_setzero_ps()),
                                 _mm256_set1_ps(1));
  const __m256 shape = _mm256_mul_ps(_mm256_mul_ps(t, t),
                                     _mm256_sub_ps(_mm256_set1_ps(3), _mm256_mul_ps(_mm256_set1_ps(2), t)));
  const __m256 levels =
      _mm256_add_ps(_mm256_mul_ps(shape, _mm256_set1_ps(s.specLevels)), _mm256_set1_ps(glintRounding));
  return _mm256_cvttps_epi32(_mm256_floor_ps(levels));
}

// Fills `texels` and `weights` for `count` columns from `from` (rounded up
// to eight), as Shading::columnTexels and columnWeights hold them.
__attribute__((target("avx2,fma"))) void columnTapsAvx2(const Shading& s, int y, int from, int count, int32_t* texels,
                                                        int32_t* weights) {
  for (int i = 0; i < count; i += 8) {
    __m256 u, v;
    uvAt8(s, from + i, y, u, v);
    __m256i x0, wx;
    columnTaps8(s, u, x0, wx);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(texels + i), x0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights + i), wx);
  }
}

// One row's share of the sampling where the shading is separable: its
// texel rows and their weight (as sampleLanes8 works them out for the row's
// v) and its glint.
struct RowTaps {
  __m256i top, bottom; // the first texel of each texel row
  __m256i wy;
  bool glint = false;
  __m256i glintLevels;
};

__attribute__((target("avx2,fma"))) inline RowTaps rowTaps8(const Shading& s, int x, int y) {
  __m256 u, v;
  uvAt8(s, x, y, u, v);
  RowTaps r;
  rowTexels8(s, v, r.top, r.bottom, r.wy);
  r.glint = hasGlint8(s, v);
  r.glintLevels = r.glint ? glintLevels8(s, v) : _mm256_setzero_si256();
  return r;
}

// The glint added to the colour of eight pixels as sampleLanes8 leaves them
// (not to alpha).
__attribute__((target("avx2,fma"))) inline void addGlint8(__m256i glint, __m256i& lo, __m256i& hi) {
  const __m256i specLo = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, -1, -1, 4, -1, 4, -1, 4, -1, -1, -1, 0, -1, 0,
                                          -1, 0, -1, -1, -1, 4, -1, 4, -1, 4, -1, -1, -1);
  const __m256i specHi = _mm256_setr_epi8(8, -1, 8, -1, 8, -1, -1, -1, 12, -1, 12, -1, 12, -1, -1, -1, 8, -1,
                                          8, -1, 8, -1, -1, -1, 12, -1, 12, -1, 12, -1, -1, -1);
  lo = _mm256_add_epi16(lo, _mm256_shuffle_epi8(glint, specLo));
  hi = _mm256_add_epi16(hi, _mm256_shuffle_epi8(glint, specHi));
}

// Pixels x .. x + 7 of row y of the inside (the slide and its glint,
// opaque), in the arithmetic of sample() and glintLevels(), as sampleLanes8
// leaves them. Where the shading is separable, from the columns' taps and
// the row's (`row`), which give the same texels and weights.
__attribute__((target("avx2,fma"))) inline void insideLanes8(const Shading& s, const RowTaps* row, int x, int y,
                                                             __m256i& lo, __m256i& hi) {
  if (row) {
    const int at = x - s.columnsFrom;
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.columnTexels + at));
    const __m256i wx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.columnWeights + at));
    texelLanes8(s, _mm256_add_epi32(row->top, x0), _mm256_add_epi32(row->bottom, x0), wx, row->wy, lo, hi);
    if (row->glint) {
      addGlint8(row->glintLevels, lo, hi);
    }
    return;
  }
  __m256 u, v;
  uvAt8(s, x, y, u, v);
  sampleLanes8(s, u, v, lo, hi);
  if (hasGlint8(s, v)) {
    addGlint8(glintLevels8(s, v), lo, hi);
  }
}

// The eight pixels opaque: the glint clamped at white.
__attribute__((target("avx2,fma"))) inline __m256i insidePixels8(const Shading& s, int x, int y,
                                                                  const RowTaps* row = nullptr) {
  __m256i lo, hi;
  insideLanes8(s, row, x, y, lo, hi);
  return _mm256_packus_epi16(lo, hi);
}

// The eight pixels of a translucent pane, premultiplied: each channel, the
// glint included, scaled by the opacity (faded()).
__attribute__((target("avx2,fma"))) inline __m256i insidePixelsFaded8(const Shading& s, int x, int y,
                                                                       const RowTaps* row = nullptr) {
  __m256i lo, hi;
  insideLanes8(s, row, x, y, lo, hi);
  const __m256i fade = _mm256_set1_epi16(static_cast<int16_t>(s.fade));
  return _mm256_packus_epi16(_mm256_mulhrs_epi16(lo, fade), _mm256_mulhrs_epi16(hi, fade));
}

// unorm() of eight values, as 32-bit lanes.
__attribute__((target("avx2,fma"))) inline __m256i unorm8(__m256 x) {
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1));
  return _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(255)), _mm256_set1_ps(0.5f)));
}

// Channel k of eight pixels (one in each 32-bit lane), as floats.
__attribute__((target("avx2"))) inline __m256 channel8(__m256i pixels, int k) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(pixels, 8 * k), _mm256_set1_epi32(255)));
}

// shadePixel() of eight pixels inside the quad from where their edge
// blend's `mask` is known on, in its very operations and order: at u, v,
// with the edge distance `dist`, and `shadowA` the shadow's alpha as it
// takes it. A mask of exactly 0 leaves the colour 0, as the plain loop's
// skipped sample does: the texel's levels times an alpha of 0.
__attribute__((target("avx2,fma"))) inline __m256i panePixels8(const Shading& s, __m256 u, __m256 v, __m256 dist,
                                                               __m256 mask, __m256 shadowA) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1), levels = _mm256_set1_ps(255.0f);
  __m256i lo, hi;
  sampleLanes8(s, u, v, lo, hi);
  const __m256i texels = _mm256_packus_epi16(lo, hi); // pixel k in 32-bit lane k
  // smooth(-rimWidth, 0, dist) * (rimMin + (rimMax - rimMin) * saturate(v))
  const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(_mm256_sub_ps(dist, _mm256_set1_ps(-s.rimWidth)),
                                                             _mm256_set1_ps(0.0f - -s.rimWidth)),
                                               zero),
                                 one);
  const __m256 ramp = _mm256_mul_ps(_mm256_mul_ps(t, t),
                                    _mm256_sub_ps(_mm256_set1_ps(3), _mm256_mul_ps(_mm256_set1_ps(2), t)));
  const __m256 along =
      _mm256_add_ps(_mm256_set1_ps(s.rimMin), _mm256_mul_ps(_mm256_set1_ps(s.rimMax - s.rimMin),
                                                            _mm256_min_ps(_mm256_max_ps(v, zero), one)));
  const __m256 rim = _mm256_mul_ps(ramp, along);
  const __m256 glint = hasGlint8(s, v) ? _mm256_div_ps(_mm256_cvtepi32_ps(glintLevels8(s, v)), levels) : zero;
  const __m256 insideA =
      _mm256_mul_ps(_mm256_mul_ps(_mm256_div_ps(channel8(texels, 3), levels), _mm256_set1_ps(s.opacity)), mask);
  __m256i pixels = _mm256_slli_epi32(unorm8(_mm256_add_ps(insideA, shadowA)), 24);
  for (int k = 0; k < 3; ++k) {
    const __m256 colour = _mm256_mul_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_div_ps(channel8(texels, k), levels), rim), glint), insideA);
    pixels = _mm256_or_si256(pixels, _mm256_slli_epi32(unorm8(colour), 8 * k));
  }
  return pixels;
}

// u and v of eight pixels at columns fx and rows fy, in uvAt()'s operations.
__attribute__((target("avx2,fma"))) inline void uvAtLanes(const Shading& s, __m256 fx, __m256 fy, __m256& u,
                                                          __m256& v) {
  __m256 along[3];
  for (int i = 0; i < 3; ++i) {
    along[i] = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(s.b[3 * i]), _mm256_mul_ps(_mm256_set1_ps(s.b[3 * i + 1]), fx)),
                             _mm256_mul_ps(_mm256_set1_ps(s.b[3 * i + 2]), fy));
  }
  u = _mm256_div_ps(along[0], along[2]);
  v = _mm256_div_ps(along[1], along[2]);
}

// edgeDistance() of eight pixels.
__attribute__((target("avx2,fma"))) inline __m256 edgeDistance8(const Shading& s, __m256 u, __m256 v) {
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 dx = _mm256_sub_ps(_mm256_and_ps(_mm256_mul_ps(_mm256_sub_ps(u, half), _mm256_set1_ps(2 * s.ex)), signMask),
                                  _mm256_set1_ps(s.ex - s.radius));
  const __m256 dy = _mm256_sub_ps(_mm256_and_ps(_mm256_mul_ps(_mm256_sub_ps(v, half), _mm256_set1_ps(2 * s.ey)), signMask),
                                  _mm256_set1_ps(s.ey - s.radius));
  const __m256 ox = _mm256_max_ps(dx, zero), oy = _mm256_max_ps(dy, zero);
  return _mm256_sub_ps(_mm256_add_ps(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(ox, ox), _mm256_mul_ps(oy, oy))),
                                     _mm256_min_ps(_mm256_max_ps(dx, dy), zero)),
                       _mm256_set1_ps(s.radius));
}

__attribute__((target("avx2,fma"))) inline __m256 distanceAt8(const Shading& s, __m256i x, __m256i y) {
  __m256 u, v;
  uvAtLanes(s, _mm256_cvtepi32_ps(x), _mm256_cvtepi32_ps(y), u, v);
  return edgeDistance8(s, u, v);
}

// shadePixel() of pixels x .. x + 7 of row y inside the quad and within
// the edge blend's reach (u, v, `dist` and the shadow's `fallShadow`, its
// fall times strength and opacity, and `dither` as it takes them): the
// blend's width is the sum of the distance's steps across and down within
// the 2 x 2 block each pixel is shaded in, taken from the same neighbours.
// Pixels whose blend leaves nothing and that lie past the shadow are 0.
__attribute__((target("avx2,fma"))) inline __m256i edgePixels8(const Shading& s, int x, int y, __m256 u, __m256 v,
                                                               __m256 dist, __m256 fallShadow, __m256 dither) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
  const __m256i columns = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i pairStart = _mm256_and_si256(columns, _mm256_set1_epi32(~1));
  const __m256i row = _mm256_set1_epi32(y);
  const __m256i pairRow = _mm256_set1_epi32(y & ~1);
  const __m256i one32 = _mm256_set1_epi32(1);
  const __m256 ddx = _mm256_sub_ps(distanceAt8(s, _mm256_add_epi32(pairStart, one32), row), distanceAt8(s, pairStart, row));
  const __m256 ddy = _mm256_sub_ps(distanceAt8(s, columns, _mm256_add_epi32(pairRow, one32)), distanceAt8(s, columns, pairRow));
  const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 aa = _mm256_max_ps(_mm256_add_ps(_mm256_and_ps(ddx, signMask), _mm256_and_ps(ddy, signMask)),
                                  _mm256_set1_ps(0.00001f));
  // 1 - smooth(-aa, aa, dist)
  const __m256 t = _mm256_min_ps(
      _mm256_max_ps(_mm256_div_ps(_mm256_sub_ps(dist, _mm256_sub_ps(zero, aa)), _mm256_sub_ps(aa, _mm256_sub_ps(zero, aa))),
                    zero),
      one);
  const __m256 mask = _mm256_sub_ps(
      one, _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3), _mm256_mul_ps(_mm256_set1_ps(2), t))));
  const __m256 shadowA = _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(fallShadow, _mm256_sub_ps(one, mask)), dither), zero);
  const __m256 gone = _mm256_and_ps(_mm256_cmp_ps(mask, _mm256_set1_ps(0.001f), _CMP_LT_OQ),
                                    _mm256_cmp_ps(dist, _mm256_set1_ps(s.shadowRadius), _CMP_GT_OQ));
  return _mm256_andnot_si256(_mm256_castps_si256(gone), panePixels8(s, u, v, dist, mask, shadowA));
}

// Pixels x .. x + 7 of row y around the inside into `out` (see shadeAroundAvx2).
__attribute__((target("avx2,fma"))) inline void shadeAround8(const Shading& s, int x, int y, uint8_t* out) {
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
  const __m256 reach = _mm256_set1_ps(s.blendReach);
  const __m256 wholeReach = _mm256_set1_ps(-s.blendReach);
  const bool opaque = s.opacity >= 1;
  // Nearer the middle than this, no rim and no edge blend: the inside's shading.
  const __m256 innerReach = _mm256_set1_ps(-std::max(s.rimWidth, s.blendReach));
  const __m256 shadowRadius = _mm256_set1_ps(s.shadowRadius);
  const __m256 strength = _mm256_set1_ps(s.shadowStrength), opacity = _mm256_set1_ps(s.opacity);
  const __m256 uMin = _mm256_set1_ps(s.uMin), uMax = _mm256_set1_ps(s.uMax);
  const __m256 vMin = _mm256_set1_ps(s.vMin), vMax = _mm256_set1_ps(s.vMax);
  const __m256 three = _mm256_set1_ps(3), two = _mm256_set1_ps(2);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i yHash = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(y) * 0xd8163841u));
  __m256 u, v;
  uvAt8(s, x, y, u, v);
  const __m256 inside = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(u, uMin, _CMP_GE_OQ), _mm256_cmp_ps(u, uMax, _CMP_LE_OQ)),
                                      _mm256_and_ps(_mm256_cmp_ps(v, vMin, _CMP_GE_OQ), _mm256_cmp_ps(v, vMax, _CMP_LE_OQ)));
  const __m256 dist = edgeDistance8(s, u, v);
  // The shadow: 1 - smoothstep(0, radius, dist), squared.
  const __m256 t =
      _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(_mm256_max_ps(dist, zero), shadowRadius), zero), one);
  __m256 fall =
      _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(three, _mm256_mul_ps(two, t))));
  fall = _mm256_mul_ps(fall, fall);
  __m256i h = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_set1_epi32(x), lane), _mm256_set1_epi32(static_cast<int>(0x8da6b343u)));
  h = _mm256_xor_si256(h, yHash);
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 15));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32(0x2c1b3c6d));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 12));
  const __m256 dither =
      _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(h, 8)),
                                                _mm256_set1_ps(1.0f / 16777216.0f)),
                                  half),
                    _mm256_set1_ps(255.0f));
  const __m256 fallShadow = _mm256_mul_ps(_mm256_mul_ps(fall, strength), opacity);
  // The mask is 0 here: (1 - mask) leaves the product as it is.
  const __m256 shadowA = _mm256_max_ps(_mm256_add_ps(fallShadow, dither), zero);
  const __m256 shows = _mm256_and_ps(inside, _mm256_cmp_ps(dist, shadowRadius, _CMP_LE_OQ));
  __m256i pixels = _mm256_and_si256(_mm256_slli_epi32(unorm8(shadowA), 24), _mm256_castps_si256(shows));
  const __m256 deepLanes =
      opaque ? _mm256_and_ps(inside, _mm256_cmp_ps(dist, innerReach, _CMP_LE_OQ)) : zero;
  if (_mm256_movemask_ps(deepLanes)) {
    pixels = _mm256_blendv_epi8(pixels, insidePixels8(s, x, y), _mm256_castps_si256(deepLanes));
  }
  // The blend whole (its mask 1: the shadow's alpha the dither alone, at least 0).
  const __m256 wholeLanes =
      _mm256_andnot_ps(deepLanes, _mm256_and_ps(inside, _mm256_cmp_ps(dist, wholeReach, _CMP_LE_OQ)));
  if (_mm256_movemask_ps(wholeLanes)) {
    pixels = _mm256_blendv_epi8(pixels, panePixels8(s, u, v, dist, one, _mm256_max_ps(dither, zero)),
                                _mm256_castps_si256(wholeLanes));
  }
  const __m256 nearLanes = _mm256_andnot_ps(
      _mm256_or_ps(deepLanes, wholeLanes), _mm256_and_ps(inside, _mm256_cmp_ps(dist, reach, _CMP_LT_OQ)));
  if (_mm256_movemask_ps(nearLanes)) {
    pixels = _mm256_blendv_epi8(pixels, edgePixels8(s, x, y, u, v, dist, fallShadow, dither),
                                _mm256_castps_si256(nearLanes));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
}

// Around the inside, eight pixels at a time in shadePixel()'s arithmetic:
// the shadow alone (black at a dithered alpha) where a pixel lies beyond any
// edge blend's reach, the rim where it lies within it (the blend whole), an
// opaque pane's inside deeper in (whose integer shading gives the same
// bytes there; a translucent pane's scaled levels would not, so its inside
// is shaded as the rim is), and the pixels of the edge blend itself, whose
// width comes from the neighbours' distances. A span's last few pixels are
// shaded with the eight that end it (the same bytes again for those before).
// The file is built without contracted multiply-adds (module.cmake), so
// each operation rounds where the plain loops' does.
__attribute__((target("avx2,fma"))) void shadeAroundAvx2(const Shading& s, int y, int from, int to, uint8_t* row) {
  if (to - from < 8) {
    shadeAroundScalar(s, y, from, to, row);
    return;
  }
  int x = from;
  for (; x + 8 <= to; x += 8) {
    shadeAround8(s, x, y, row + 4 * static_cast<size_t>(x - from));
  }
  if (x < to) {
    shadeAround8(s, to - 8, y, row + 4 * static_cast<size_t>(to - 8 - from));
  }
}

// The row's taps where the shading is separable (the same for every
// column), else null.
__attribute__((target("avx2,fma"))) inline const RowTaps* rowTapsFor(const Shading& s, int x, int y, RowTaps& taps) {
  if (!s.columnTexels) {
    return nullptr;
  }
  taps = rowTaps8(s, x, y);
  return &taps;
}

__attribute__((target("avx2,fma"))) void shadeInsideAvx2(const Shading& s, int y, int from, int to, uint8_t* row) {
  RowTaps taps;
  const RowTaps* rowTaps = rowTapsFor(s, from, y, taps);
  int x = from;
  for (; x + 8 <= to; x += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * static_cast<size_t>(x - from)),
                        insidePixels8(s, x, y, rowTaps));
  }
  shadeInsideScalar(s, y, x, to, row + 4 * static_cast<size_t>(x - from));
}

__attribute__((target("avx2,fma"))) void shadeInsideFadedAvx2(const Shading& s, int y, int from, int to,
                                                              uint8_t* row) {
  RowTaps taps;
  const RowTaps* rowTaps = rowTapsFor(s, from, y, taps);
  int x = from;
  for (; x + 8 <= to; x += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * static_cast<size_t>(x - from)),
                        insidePixelsFaded8(s, x, y, rowTaps));
  }
  shadeInsideFadedScalar(s, y, x, to, row + 4 * static_cast<size_t>(x - from));
}

// Shading::columnTexels and columnWeights for `count` columns from `from`
// where the shading is separable and the vector loops run, kept in
// `taps`; left null otherwise.
void prepareColumns(Shading& s, int y, int from, int count, std::vector<int32_t>& taps) {
  if (!separable(s) || !platform::vectorpaths::avx2Fma() || count <= 0) {
    return;
  }
  const size_t padded = (static_cast<size_t>(count) + 7) / 8 * 8;
  taps.resize(2 * padded);
  columnTapsAvx2(s, y, from, static_cast<int>(padded), taps.data(), taps.data() + padded);
  s.columnTexels = taps.data();
  s.columnWeights = taps.data() + padded;
  s.columnsFrom = from;
}

bool hasAvx2() {
  return platform::vectorpaths::avx2Fma();
}

// The first and last pixels around the inside of row y that lie in the quad
// nearer its edge than `reach` (see liveSpan), eight at a time.
__attribute__((target("avx2,fma"))) void liveSpanAvx2(const Shading& s, int y, int q0, int q1, int i0, int i1,
                                                      float reach, int& first, int& last) {
  const __m256 near = _mm256_set1_ps(reach);
  const __m256 uMin = _mm256_set1_ps(s.uMin), uMax = _mm256_set1_ps(s.uMax);
  const __m256 vMin = _mm256_set1_ps(s.vMin), vMax = _mm256_set1_ps(s.vMax);
  for (const auto& [from, to] : {std::pair{q0, i0}, std::pair{i1, q1}}) {
    for (int x = from; x < to; x += 8) {
      __m256 u, v;
      uvAt8(s, x, y, u, v);
      const __m256 inside = _mm256_and_ps(
          _mm256_and_ps(_mm256_cmp_ps(u, uMin, _CMP_GE_OQ), _mm256_cmp_ps(u, uMax, _CMP_LE_OQ)),
          _mm256_and_ps(_mm256_cmp_ps(v, vMin, _CMP_GE_OQ), _mm256_cmp_ps(v, vMax, _CMP_LE_OQ)));
      const __m256 live = _mm256_and_ps(inside, _mm256_cmp_ps(edgeDistance8(s, u, v), near, _CMP_LT_OQ));
      const unsigned lanes = static_cast<unsigned>(_mm256_movemask_ps(live)) & ((1u << std::min(8, to - x)) - 1u);
      if (lanes != 0) {
        first = std::min(first, x + __builtin_ctz(lanes));
        last = std::max(last, x + 31 - __builtin_clz(lanes));
      }
    }
  }
}
#endif

// Pixels [from, to) of row y around the inside, premultiplied, into `row` (its first pixel being `from`).
void shadeAround(const Shading& s, int y, int from, int to, uint8_t* row) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    shadeAroundAvx2(s, y, from, to, row);
    return;
  }
#endif
  shadeAroundScalar(s, y, from, to, row);
}

// Pixels [from, to) of the inside, over the frame's row `row`.
void shadeInside(const Shading& s, int y, int from, int to, uint8_t* row) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    shadeInsideAvx2(s, y, from, to, row);
    return;
  }
#endif
  shadeInsideScalar(s, y, from, to, row);
}

// Pixels [from, to) of a translucent pane's inside, premultiplied, into
// `row` (its first pixel being `from`).
void shadeInsideFaded(const Shading& s, int y, int from, int to, uint8_t* row) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    shadeInsideFadedAvx2(s, y, from, to, row);
    return;
  }
#endif
  shadeInsideFadedScalar(s, y, from, to, row);
}

// The pixels of row y around the inside (within [q0, q1), outside [i0, i1))
// whose shading reads the picture, as one span [live0, live1): those in the
// quad nearer its edge than the edge blend reaches (the blend and the rim;
// the inside lies deeper). Beyond, the shadow alone is shaded, from the
// pixel's place. A margin on the distance and a pixel either side keep the
// vector loops' rounding from leaving a live pixel out; empty (live0 ==
// live1) when the row has none.
void liveSpan(const Shading& s, int y, int q0, int q1, int i0, int i1, int& live0, int& live1) {
  const float reach = 1.5f * s.blendReach + 1e-3f;
  int first = q1, last = q0 - 1;
#if defined(__x86_64__)
  if (hasAvx2()) {
    liveSpanAvx2(s, y, q0, q1, i0, i1, reach, first, last);
  } else
#endif
  {
    for (int x = q0; x < q1; ++x) {
      if (x >= i0 && x < i1) {
        continue;
      }
      float u, v;
      uvAt(s, x, y, u, v);
      if (inQuad(s, u, v) && edgeDistance(s, u, v) < reach) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  if (last < first) {
    live0 = live1 = q0;
    return;
  }
  live0 = std::max(q0, first - 1);
  live1 = std::min(q1, last + 2);
}

} // namespace moving
} // namespace

bool MovingPane::handlesTuning(float opacity, const VisionOSTuning& t) {
  return opacity > 0 && opacity <= 1 && t.shadowRadius > 0 && t.rimWidth > 0 && t.cornerRadius >= 0 && t.specularHeight >= 0 &&
         std::isfinite(t.shadowStrength) && std::isfinite(t.rimMin) && std::isfinite(t.rimMax) &&
         std::isfinite(t.specularIntensity);
}

bool MovingPane::handles(const platform::Image& slide, const LayerTexture& texture, float opacity,
                         const VisionOSTuning& t) {
  return texture.opaque && slide.width == texture.width && slide.height == texture.height && slide.width > 1 &&
         slide.height > 0 && slide.stride % 4 == 0 && slide.stride >= static_cast<size_t>(slide.width) * 4 &&
         slide.bgra.size() >= slide.stride * static_cast<size_t>(slide.height) && handlesTuning(opacity, t);
}

bool MovingPane::handlesCamera(const platform::PixelBuffer& camera, float opacity, const VisionOSTuning& t) {
  return camera.width() > 1 && camera.height() > 0 && camera.stride() % 4 == 0 &&
         camera.stride() >= static_cast<size_t>(camera.width()) * 4 && handlesTuning(opacity, t);
}

bool MovingPane::draw(const platform::Image& slide, const LayerPainter::PaneInside& g, const VisionOSTuning& t,
                      float opacity, const platform::PixelRect& area, platform::PixelBuffer& out) {
  return draw(slide.bgra.data(), slide.width, slide.height, slide.stride, g, t, opacity, area,
              {out.width(), out.height(), out.data(), out.stride(), 0, 0});
}

bool MovingPane::drawAlone(const platform::Image& slide, const LayerPainter::PaneInside& g, const VisionOSTuning& t,
                           float opacity, const platform::PixelRect& area, int frameWidth, int frameHeight,
                           platform::PixelBuffer& pane) {
  if (pane.width() != area.width || pane.height() != area.height) {
    return false;
  }
  for (int y = 0; y < pane.height(); ++y) {
    std::memset(pane.row(y), 0, 4 * static_cast<size_t>(pane.width()));
  }
  return draw(slide.bgra.data(), slide.width, slide.height, slide.stride, g, t, opacity, area,
              {frameWidth, frameHeight, pane.data(), pane.stride(), area.x, area.y});
}

bool MovingPane::draw(const platform::PixelBuffer& camera, const LayerPainter::PaneInside& g, const VisionOSTuning& t,
                      float opacity, const platform::PixelRect& area, platform::PixelBuffer& out) {
  return draw(camera.data(), camera.width(), camera.height(), camera.stride(), g, t, opacity, area,
              {out.width(), out.height(), out.data(), out.stride(), 0, 0});
}

bool MovingPane::draw(const uint8_t* pixels, int width, int height, size_t stride, const LayerPainter::PaneInside& g,
                      const VisionOSTuning& t, float opacity, const platform::PixelRect& area, const Target& out) {
  if (area.isEmpty()) {
    return true;
  }
  const std::optional<moving::Mat3> forward = moving::textureToPixels(g, out.frameWidth, out.frameHeight);
  if (!forward) {
    return false;
  }
  const moving::Mat3& f = *forward;
  const auto& q = g.quad;
  const double uA = q[2], uB = q[6], vA = q[3], vB = q[11];
  // Every corner of the quad in front of the eye, so the map holds over it.
  for (double u : {uA, uB}) {
    for (double v : {vA, vB}) {
      if (!(f[6] * u + f[7] * v + f[8] > 1e-6)) {
        return false;
      }
    }
  }
  std::optional<moving::Mat3> backward = moving::inverse(f);
  if (!backward) {
    return false;
  }
  // Pixel centres: coordinates x + 0.5, y + 0.5 folded into the constant
  // terms; scaled so that w is about 1 over the area, where float keeps the
  // most of u and v (their texel positions to well under 1/256th).
  moving::Mat3 b = *backward;
  const double cx = area.x + area.width / 2.0 + 0.5, cy = area.y + area.height / 2.0 + 0.5;
  const double w = b[6] * cx + b[7] * cy + b[8];
  if (!(std::abs(w) > 1e-12)) {
    return false;
  }
  auto project = [&](double u, double v) {
    const double h = f[6] * u + f[7] * v + f[8];
    return moving::Point{(f[0] * u + f[1] * v + f[2]) / h, (f[3] * u + f[4] * v + f[5]) / h};
  };
  moving::Shading s;
  for (int r = 0; r < 3; ++r) {
    const double a = b[3 * r] / w, c = b[3 * r + 1] / w, d = b[3 * r + 2] / w;
    s.b[3 * r] = static_cast<float>(a * 0.5 + c * 0.5 + d); // at pixel (0, 0)'s centre
    s.b[3 * r + 1] = static_cast<float>(a);
    s.b[3 * r + 2] = static_cast<float>(c);
  }
  // A tilt a spring leaves at a hair gives cross and perspective terms of
  // 1e-30 and less, which move no pixel's u, v or w in float: taken as 0,
  // the pane samples as the untilted pane it shows (see separable()).
  for (int k : {2, 4, 7, 8}) {
    if (std::abs(s.b[k]) < 1e-20f) {
      s.b[k] = 0;
    }
  }
  s.pixels = pixels;
  s.width = width;
  s.height = height;
  s.stridePixels = static_cast<int>(stride / 4);
  s.uScale = static_cast<float>(width) * 256.0f;
  s.vScale = static_cast<float>(height) * 256.0f;
  s.uMin = static_cast<float>(std::min(uA, uB)), s.uMax = static_cast<float>(std::max(uA, uB));
  s.vMin = static_cast<float>(std::min(vA, vB)), s.vMax = static_cast<float>(std::max(vA, vB));
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  s.ex = aspect >= 1 ? aspect : 1.0f;
  s.ey = aspect >= 1 ? 1.0f : 1.0f / aspect;
  s.radius = t.cornerRadius;
  s.rimWidth = t.rimWidth, s.rimMin = t.rimMin, s.rimMax = t.rimMax;
  s.specStart = 1.0f - t.specularHeight;
  s.specInvRange = t.specularHeight > 0 ? 1.0f / t.specularHeight : 0.0f;
  s.specLevels = t.specularIntensity * 255.0f;
  s.shadowRadius = t.shadowRadius, s.shadowStrength = t.shadowStrength, s.opacity = opacity;
  s.fade = static_cast<int>(std::min(std::lround(opacity * 32768.0f), 32767L));
  // How far one pixel's step moves the rounded rectangle's space, at most
  // (a projective map stretches most at a corner of the quad): the edge
  // blend's width, the sum of the distance's steps across and down, stays
  // under the sum of those moves, with room to spare.
  double stretch = 0;
  for (double u : {uA, uB}) {
    for (double v : {vA, vB}) {
      const moving::Point c = project(u, v);
      float u0, v0, u1, v1, u2, v2;
      const int px = static_cast<int>(std::floor(c.x)), py = static_cast<int>(std::floor(c.y));
      moving::uvAt(s, px, py, u0, v0);
      moving::uvAt(s, px + 1, py, u1, v1);
      moving::uvAt(s, px, py + 1, u2, v2);
      const double across = std::hypot((u1 - u0) * 2 * s.ex, (v1 - v0) * 2 * s.ey);
      const double down = std::hypot((u2 - u0) * 2 * s.ex, (v2 - v0) * 2 * s.ey);
      stretch = std::max(stretch, across + down);
    }
  }
  if (!std::isfinite(stretch)) {
    return false;
  }
  s.blendReach = static_cast<float>(1.1 * stretch + 1e-4);
#if defined(__x86_64__)
  moving::prepareColumns(s, area.y, area.x, area.width, columnTaps_);
#endif

  const std::array<moving::Point, 4> quadCorners{project(uA, vA), project(uB, vA), project(uB, vB), project(uA, vB)};
  const CompositeGeometry::UVRect& in = g.inside;
  const std::array<moving::Point, 4> insideCorners{project(in.u0, in.v0), project(in.u1, in.v0), project(in.u1, in.v1),
                                           project(in.u0, in.v1)};
  // Which way round each quad's corners run on the screen.
  auto orientationOf = [](const std::array<moving::Point, 4>& corners) {
    double twiceArea = 0;
    for (size_t i = 0; i < 4; ++i) {
      twiceArea += corners[i].x * corners[(i + 1) % 4].y - corners[(i + 1) % 4].x * corners[i].y;
    }
    return twiceArea > 0 ? 1.0 : -1.0;
  };
  const double quadOrientation = orientationOf(quadCorners), insideOrientation = orientationOf(insideCorners);
  const bool hasInside = in.u1 > in.u0 && in.v1 > in.v0;
  row_.resize(4 * static_cast<size_t>(area.width) + 32);
  auto drawInside = [&](int y, int i0, int i1) {
    if (i1 > i0 && opacity < 1) {
      moving::shadeInsideFaded(s, y, i0, i1, row_.data());
      blendPremultipliedRow(row_.data(), out.at(i0, y), i1 - i0);
    } else if (i1 > i0) {
      moving::shadeInside(s, y, i0, i1, out.at(i0, y));
    }
  };

  // The placement as far as the shadow around the pane goes: all of the
  // shading but the picture's own pixels.
  std::vector<double> placement;
  placement.reserve(64);
  auto note = [&placement](auto... values) { (placement.push_back(static_cast<double>(values)), ...); };
  note(s.width, s.height, s.uScale, s.vScale);
  for (float b : s.b) {
    note(b);
  }
  note(s.uMin, s.uMax, s.vMin, s.vMax, s.ex, s.ey, s.radius, s.blendReach, s.rimWidth, s.rimMin, s.rimMax, s.specStart,
       s.specInvRange, s.specLevels, s.shadowRadius, s.shadowStrength, s.opacity, s.fade);
  for (const auto& corners : {quadCorners, insideCorners}) {
    for (const moving::Point& c : corners) {
      note(c.x, c.y);
    }
  }
  note(area.x, area.y, area.width, area.height, out.frameWidth, out.frameHeight, out.originX, out.originY, hasInside);
  const bool resting = placement == placement_;
  if (!resting) {
    placement_ = std::move(placement);
    aroundKept_ = false;
    restingDraws_ = 0;
  } else {
    restingDraws_ = std::min(restingDraws_ + 1, 2);
  }
  if (resting && aroundKept_) {
    for (int y = area.y; y < area.y + area.height; ++y) {
      const AroundRow& row = aroundRows_[static_cast<size_t>(y - area.y)];
      if (row.q1 <= row.q0) {
        continue;
      }
      const uint8_t* kept = keptAround_.data() + row.kept;
      for (const auto& [from, to] : {std::pair{row.q0, row.i0}, std::pair{row.i1, row.q1}}) {
        if (to <= from) {
          continue;
        }
        const int liveFrom = std::clamp(row.live0, from, to);
        const int liveTo = std::clamp(row.live1, liveFrom, to);
        if (liveFrom > from) {
          blendPremultipliedRow(kept, out.at(from, y), liveFrom - from);
        }
        if (liveTo > liveFrom) {
          moving::shadeAround(s, y, liveFrom, liveTo, row_.data());
          blendPremultipliedRow(row_.data(), out.at(liveFrom, y), liveTo - liveFrom);
        }
        if (to > liveTo) {
          blendPremultipliedRow(kept + 4 * static_cast<size_t>(liveTo - from), out.at(liveTo, y), to - liveTo);
        }
        kept += 4 * static_cast<size_t>(to - from);
      }
      drawInside(y, row.i0, row.i1);
    }
    return true;
  }
  // The third draw at a placement keeps what it shades around the inside:
  // a pane a pinch moves may stand for a frame or two between the hands'
  // readings, and keeping costs more than a draw's saving.
  const bool keep = restingDraws_ >= 2;
  if (keep) {
    aroundRows_.assign(static_cast<size_t>(area.height), AroundRow{});
    keptAround_.clear();
  }
  for (int y = area.y; y < area.y + area.height; ++y) {
    // A pixel of slack around the quad: each pixel is then tested itself.
    const auto [q0, q1] = moving::spanInside(quadCorners, quadOrientation, y + 0.5, -1, area.x, area.x + area.width);
    if (q1 <= q0) {
      continue;
    }
    // The inside as the compositor draws it (see LayerPainter::paneInside),
    // a hundredth of a pixel in from its bounds.
    auto [i0, i1] = hasInside ? moving::spanInside(insideCorners, insideOrientation, y + 0.5, 0.01, q0, q1) : std::pair{0, 0};
    if (i1 <= i0) {
      i0 = i1 = q1;
    }
    if (keep) {
      AroundRow& row = aroundRows_[static_cast<size_t>(y - area.y)];
      row = {q0, q1, i0, i1, q0, q0, keptAround_.size()};
      moving::liveSpan(s, y, q0, q1, i0, i1, row.live0, row.live1);
    }
    for (const auto& [from, to] : {std::pair{q0, i0}, std::pair{i1, q1}}) {
      if (to > from) {
        moving::shadeAround(s, y, from, to, row_.data());
        if (keep) {
          keptAround_.insert(keptAround_.end(), row_.data(), row_.data() + 4 * static_cast<size_t>(to - from));
        }
        blendPremultipliedRow(row_.data(), out.at(from, y), to - from);
      }
    }
    drawInside(y, i0, i1);
  }
  aroundKept_ = keep;
  return true;
}

} // namespace lanternfly
