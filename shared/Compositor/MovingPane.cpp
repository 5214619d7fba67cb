#include "shared/Compositor/MovingPane.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>


namespace lanternfly {

namespace {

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

// The pane's texture coordinates as the drawn quad gives them, from its
// local x, y (affine: the quad is axis-aligned in its local space) and on
// to the output's pixels through the placement matrix, with the vertex
// shader's negated clip y and the viewport of the whole target (row 0 on
// top). Returns the map from (u, v, 1) to homogeneous pixel coordinates.
std::optional<Mat3> textureToPixels(const LayerPainter::PaneInside& g, int width, int height) {
  const auto& q = g.quad; // x, y, u, v of bottom-left, bottom-right, top-left, top-right
  const double du = q[6] - q[2], dv = q[11] - q[3];
  if (!(std::abs(du) > 1e-12 && std::abs(dv) > 1e-12)) {
    return std::nullopt;
  }
  // local x = q0 + (u - q2) / du * (q4 - q0), local y likewise in v.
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

// The parts of the slide's sampling and glint that stay the same over a draw.
struct Shading {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  int stridePixels = 0;
  float uScale = 0, vScale = 0;   // texture size times 256: texel coordinates in 1/256ths
  float specStart = 0;            // v where the glint starts
  float specInvRange = 0;         // 1 / (1 - specStart)
  float specLevels = 0;           // the glint's peak in levels
  // u, v and w of a row's first pixel centre and their steps to the next pixel.
  float u0 = 0, v0 = 0, w0 = 0, du = 0, dv = 0, dw = 0;
};

inline float saturate(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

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

// The glint in whole levels. GL's comes out a little under the rounded
// value (a few hundredths of a level, from its own arithmetic): rounding
// up from 0.55 rather than 0.5 of a level matches it most often.
inline float glintRounding() { return 0.45f; }

void shadeScalar(const Shading& s, int from, int to, uint8_t* row) {
  for (int x = from; x < to; ++x) {
    const float fx = static_cast<float>(x);
    const float w = s.w0 + s.dw * fx;
    const float u = saturate((s.u0 + s.du * fx) / w), v = saturate((s.v0 + s.dv * fx) / w);
    int x0, x1, wx, y0, y1, wy;
    texelPair(u, s.uScale, s.width, x0, x1, wx);
    texelPair(v, s.vScale, s.height, y0, y1, wy);
    const uint8_t* r0 = s.pixels + 4 * (static_cast<size_t>(y0) * static_cast<size_t>(s.stridePixels));
    const uint8_t* r1 = s.pixels + 4 * (static_cast<size_t>(y1) * static_cast<size_t>(s.stridePixels));
    const float t = saturate((v - s.specStart) * s.specInvRange);
    const int spec = static_cast<int>(std::floor(t * t * (3 - 2 * t) * s.specLevels + glintRounding()));
    uint8_t* out = row + 4 * static_cast<size_t>(x);
    for (int c = 0; c < 4; ++c) {
      const int top = lerp8(r0[4 * x0 + c], r0[4 * x1 + c], wx);
      const int bottom = lerp8(r1[4 * x0 + c], r1[4 * x1 + c], wx);
      const int level = lerp8(top, bottom, wy) + (c < 3 ? spec : 0);
      out[c] = static_cast<uint8_t>(std::min(level, 255));
    }
  }
}

#if defined(__x86_64__)
// lerp8 on sixteen 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i lerp(__m256i a, __m256i b, __m256i w) {
  const __m256i sum = _mm256_add_epi16(_mm256_slli_epi16(a, 8), _mm256_mullo_epi16(_mm256_sub_epi16(b, a), w));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}

// Eight pixels at a time: the same arithmetic, the four texels of each
// gathered, interpolated in wrapping 16-bit lanes (exact, since the result
// of each interpolation fits them).
__attribute__((target("avx2"))) void shadeAvx2(const Shading& s, int from, int to, uint8_t* row) {
  const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
  const __m256i half = _mm256_set1_epi32(128), low8 = _mm256_set1_epi32(255);
  const __m256i maxX = _mm256_set1_epi32(s.width - 1), maxY = _mm256_set1_epi32(s.height - 1);
  const __m256i izero = _mm256_setzero_si256(), stride = _mm256_set1_epi32(s.stridePixels);
  // Spread one 32-bit lane's low byte over the four 16-bit channels of its
  // pixel, in the order unpacklo/unpackhi leave the pixels (0, 1 | 4, 5 and 2, 3 | 6, 7).
  const __m256i spreadLo = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1, 0, -1, 0, -1, 0,
                                            -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1);
  const __m256i spreadHi = _mm256_setr_epi8(8, -1, 8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1, 8, -1, 8, -1,
                                            8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1);
  // The glint goes to colour, not to alpha.
  const __m256i specLo = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, -1, -1, 4, -1, 4, -1, 4, -1, -1, -1, 0, -1, 0, -1, 0,
                                          -1, -1, -1, 4, -1, 4, -1, 4, -1, -1, -1);
  const __m256i specHi = _mm256_setr_epi8(8, -1, 8, -1, 8, -1, -1, -1, 12, -1, 12, -1, 12, -1, -1, -1, 8, -1, 8, -1,
                                          8, -1, -1, -1, 12, -1, 12, -1, 12, -1, -1, -1);
  const __m256 uScale = _mm256_set1_ps(s.uScale), vScale = _mm256_set1_ps(s.vScale);
  const __m256 specStart = _mm256_set1_ps(s.specStart), specInv = _mm256_set1_ps(s.specInvRange);
  const __m256 specLevels = _mm256_set1_ps(s.specLevels), three = _mm256_set1_ps(3), two = _mm256_set1_ps(2);
  const int* texels = reinterpret_cast<const int*>(s.pixels);
  int x = from;
  for (; x + 8 <= to; x += 8) {
    const __m256 fx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), lane);
    const __m256 w = _mm256_add_ps(_mm256_set1_ps(s.w0), _mm256_mul_ps(_mm256_set1_ps(s.dw), fx));
    // 1 / w to within a float's precision: the estimate and one Newton step
    // cost less than the two divisions.
    __m256 r = _mm256_rcp_ps(w);
    r = _mm256_mul_ps(r, _mm256_sub_ps(two, _mm256_mul_ps(w, r)));
    __m256 u = _mm256_mul_ps(_mm256_add_ps(_mm256_set1_ps(s.u0), _mm256_mul_ps(_mm256_set1_ps(s.du), fx)), r);
    __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_set1_ps(s.v0), _mm256_mul_ps(_mm256_set1_ps(s.dv), fx)), r);
    u = _mm256_min_ps(_mm256_max_ps(u, zero), one);
    v = _mm256_min_ps(_mm256_max_ps(v, zero), one);
    const __m256i fu = _mm256_sub_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(u, uScale)), half);
    const __m256i fv = _mm256_sub_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(v, vScale)), half);
    const __m256i iu = _mm256_srai_epi32(fu, 8), iv = _mm256_srai_epi32(fv, 8);
    const __m256i wx = _mm256_and_si256(fu, low8), wy = _mm256_and_si256(fv, low8);
    const __m256i x0 = _mm256_min_epi32(_mm256_max_epi32(iu, izero), maxX);
    const __m256i x1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(iu, _mm256_set1_epi32(1)), izero), maxX);
    const __m256i y0 = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_max_epi32(iv, izero), maxY), stride);
    const __m256i y1 = _mm256_mullo_epi32(
        _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(iv, _mm256_set1_epi32(1)), izero), maxY), stride);
    const __m256i p00 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y0, x0), 4);
    const __m256i p10 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y0, x1), 4);
    const __m256i p01 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y1, x0), 4);
    const __m256i p11 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(y1, x1), 4);
    const __m256i wxLo = _mm256_shuffle_epi8(wx, spreadLo), wxHi = _mm256_shuffle_epi8(wx, spreadHi);
    const __m256i wyLo = _mm256_shuffle_epi8(wy, spreadLo), wyHi = _mm256_shuffle_epi8(wy, spreadHi);
    __m256i lo = lerp(lerp(_mm256_unpacklo_epi8(p00, izero), _mm256_unpacklo_epi8(p10, izero), wxLo),
                      lerp(_mm256_unpacklo_epi8(p01, izero), _mm256_unpacklo_epi8(p11, izero), wxLo), wyLo);
    __m256i hi = lerp(lerp(_mm256_unpackhi_epi8(p00, izero), _mm256_unpackhi_epi8(p10, izero), wxHi),
                      lerp(_mm256_unpackhi_epi8(p01, izero), _mm256_unpackhi_epi8(p11, izero), wxHi), wyHi);
    if (_mm256_movemask_ps(_mm256_cmp_ps(v, specStart, _CMP_GT_OQ)) != 0) {
      const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_sub_ps(v, specStart), specInv), zero), one);
      const __m256 shape = _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(three, _mm256_mul_ps(two, t)));
      const __m256 glint = _mm256_add_ps(_mm256_mul_ps(shape, specLevels), _mm256_set1_ps(glintRounding()));
      const __m256i spec = _mm256_cvttps_epi32(glint); // not negative: truncation is floor
      lo = _mm256_add_epi16(lo, _mm256_shuffle_epi8(spec, specLo));
      hi = _mm256_add_epi16(hi, _mm256_shuffle_epi8(spec, specHi));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * static_cast<size_t>(x)), _mm256_packus_epi16(lo, hi));
  }
  shadeScalar(s, x, to, row);
}

bool hasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

void shade(const Shading& s, int from, int to, uint8_t* row) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    shadeAvx2(s, from, to, row);
    return;
  }
#endif
  shadeScalar(s, from, to, row);
}

// Columns of row `y` whose centres lie inside the convex quad `corners` (in
// order around it) by `margin` pixels or more, within [lo, hi).
std::pair<int, int> spanInside(const std::array<Point, 4>& corners, double orientation, double y, double margin,
                               int lo, int hi) {
  double left = lo + 0.5, right = hi - 0.5; // pixel centres
  for (int i = 0; i < 4; ++i) {
    const Point& a = corners[static_cast<size_t>(i)];
    const Point& b = corners[static_cast<size_t>((i + 1) % 4)];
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
  const int x0 = std::max(lo, static_cast<int>(std::ceil(left - 0.5)));
  const int x1 = std::min(hi, static_cast<int>(std::floor(right - 0.5)) + 1);
  return x1 > x0 ? std::pair{x0, x1} : std::pair{0, 0};
}

} // namespace

bool MovingPane::handles(const platform::Image& slide, const LayerTexture& texture, float opacity) {
  return texture.opaque && opacity >= 1 && slide.width == texture.width && slide.height == texture.height &&
         slide.width > 0 && slide.height > 0 && slide.stride % 4 == 0 &&
         slide.stride >= static_cast<size_t>(slide.width) * 4 &&
         slide.bgra.size() >= slide.stride * static_cast<size_t>(slide.height);
}

bool MovingPane::draw(const platform::Image& slide, const LayerPainter::PaneInside& geometry,
                      const VisionOSTuning& tuning, const platform::PixelRect& area, platform::RenderTarget& target,
                      const std::function<void(const CompositeGeometry::UVRect& hole)>& drawPaneAround,
                      platform::PixelBuffer& out) {
  if (area.isEmpty()) {
    return true;
  }
  const CompositeGeometry::UVRect& inside = geometry.inside;
  // With nothing left for the CPU, GL draws the whole pane: a hole of no size.
  const float midU = (inside.u0 + inside.u1) / 2, midV = (inside.v0 + inside.v1) / 2;
  CompositeGeometry::UVRect hole{midU, midV, midU, midV};
  spans_.assign(static_cast<size_t>(area.height), Span{});
  int firstRow = area.height, lastRow = -1;
  const std::optional<Mat3> forward = textureToPixels(geometry, out.width(), out.height());
  std::optional<Mat3> backward = forward ? inverse(*forward) : std::nullopt;
  if (backward) {
    // Scaled so that w is about 1 over the area: float keeps the most of
    // u and v then (their texel positions to well under 1/256th).
    const double w = (*backward)[6] * (area.x + area.width / 2.0) + (*backward)[7] * (area.y + area.height / 2.0) +
                     (*backward)[8];
    for (double& e : *backward) {
      e /= w;
    }
    auto project = [&](double u, double v) {
      const Mat3& f = *forward;
      const double h = f[6] * u + f[7] * v + f[8];
      return Point{(f[0] * u + f[1] * v + f[2]) / h, (f[3] * u + f[4] * v + f[5]) / h};
    };
    auto textureAt = [&](double x, double y) {
      const Mat3& b = *backward;
      const double h = b[6] * x + b[7] * y + b[8];
      return Point{(b[0] * x + b[1] * y + b[2]) / h, (b[3] * x + b[4] * y + b[5]) / h};
    };
    // The most of u and of v one pixel spans anywhere on the inside (a
    // projective map stretches most at a corner).
    double uPerPixel = 0, vPerPixel = 0;
    for (const Point& c : {project(inside.u0, inside.v0), project(inside.u1, inside.v0),
                           project(inside.u1, inside.v1), project(inside.u0, inside.v1)}) {
      const Point p = textureAt(c.x, c.y), px = textureAt(c.x + 1, c.y), py = textureAt(c.x, c.y + 1);
      uPerPixel = std::max({uPerPixel, std::abs(px.x - p.x), std::abs(py.x - p.x)});
      vPerPixel = std::max({vPerPixel, std::abs(px.y - p.y), std::abs(py.y - p.y)});
    }
    // The hole stands three pixels (or more) inside the inside; the CPU
    // shades every pixel whose centre is within a pixel of the hole, which
    // holds every pixel GL leaves out, whatever its rasteriser's rules, and
    // no pixel outside the inside. GL may draw some of them as well: the
    // CPU's shade replaces the pixel (see handles()).
    constexpr double holeInset = 3, reach = 1;
    // A step of a pixel in any direction moves u by under 1.5 uPerPixel.
    const double du = 1.5 * holeInset * uPerPixel, dv = 1.5 * holeInset * vPerPixel;
    const CompositeGeometry::UVRect shrunk{static_cast<float>(inside.u0 + du), static_cast<float>(inside.v0 + dv),
                                           static_cast<float>(inside.u1 - du), static_cast<float>(inside.v1 - dv)};
    if (shrunk.u1 > shrunk.u0 && shrunk.v1 > shrunk.v0 && std::isfinite(du)) {
      hole = shrunk;
      const std::array<Point, 4> corners{project(hole.u0, hole.v0), project(hole.u1, hole.v0),
                                         project(hole.u1, hole.v1), project(hole.u0, hole.v1)};
      double twiceArea = 0;
      for (size_t i = 0; i < 4; ++i) {
        twiceArea += corners[i].x * corners[(i + 1) % 4].y - corners[(i + 1) % 4].x * corners[i].y;
      }
      for (int i = 0; i < area.height; ++i) {
        const auto [x0, x1] = spanInside(corners, twiceArea > 0 ? 1.0 : -1.0, area.y + i + 0.5, -reach, area.x,
                                         area.x + area.width);
        spans_[static_cast<size_t>(i)] = {x0, x1};
        if (x1 > x0) {
          firstRow = std::min(firstRow, i);
          lastRow = i;
        }
      }
    }
  }
  if (!drawBands(area, firstRow, lastRow, target, [&] { drawPaneAround(hole); }, out)) {
    return false;
  }
  if (lastRow < 0) {
    return true;
  }
  Shading s;
  s.pixels = slide.bgra.data();
  s.width = slide.width;
  s.height = slide.height;
  s.stridePixels = static_cast<int>(slide.stride / 4);
  s.uScale = static_cast<float>(slide.width) * 256.0f;
  s.vScale = static_cast<float>(slide.height) * 256.0f;
  s.specStart = 1.0f - tuning.specularHeight;
  s.specInvRange = tuning.specularHeight > 0 ? 1.0f / tuning.specularHeight : 0.0f;
  s.specLevels = tuning.specularHeight > 0 ? tuning.specularIntensity * 255.0f : 0.0f;
  const Mat3& b = *backward;
  s.du = static_cast<float>(b[0]);
  s.dv = static_cast<float>(b[3]);
  s.dw = static_cast<float>(b[6]);
  for (int i = firstRow; i <= lastRow; ++i) {
    const int y = area.y + i;
    const Span span = spans_[static_cast<size_t>(i)];
    // The row's texture coordinates at its first pixel centre, homogeneous.
    const double cy = y + 0.5;
    s.u0 = static_cast<float>(b[0] * 0.5 + b[1] * cy + b[2]);
    s.v0 = static_cast<float>(b[3] * 0.5 + b[4] * cy + b[5]);
    s.w0 = static_cast<float>(b[6] * 0.5 + b[7] * cy + b[8]);
    shade(s, span.x0, span.x1, out.row(y));
  }
  return true;
}

bool MovingPane::drawBands(const platform::PixelRect& area, int firstRow, int lastRow, platform::RenderTarget& target,
                           const std::function<void()>& draw, platform::PixelBuffer& out) {
  // Rectangles holding every pixel of the area outside the spans: whole
  // rows above and below them, and beside them runs of rows whose spans
  // start (and end) within a few pixels of each other.
  bands_.clear();
  auto add = [&](int x0, int y0, int x1, int y1) {
    if (x1 > x0 && y1 > y0) {
      bands_.push_back({area.x + x0, area.y + y0, x1 - x0, y1 - y0});
    }
  };
  if (lastRow < 0) {
    add(0, 0, area.width, area.height);
  } else {
    add(0, 0, area.width, firstRow);
    add(0, lastRow + 1, area.width, area.height);
    constexpr int slack = 8;
    for (int i = firstRow; i <= lastRow;) {
      const Span& first = spans_[static_cast<size_t>(i)];
      int minX0 = first.x0, maxX0 = first.x0, minX1 = first.x1, maxX1 = first.x1;
      int end = i + 1;
      for (; end <= lastRow; ++end) {
        const Span& next = spans_[static_cast<size_t>(end)];
        const int a0 = std::min(minX0, next.x0), b0 = std::max(maxX0, next.x0);
        const int a1 = std::min(minX1, next.x1), b1 = std::max(maxX1, next.x1);
        if (b0 - a0 > slack || b1 - a1 > slack) {
          break;
        }
        minX0 = a0, maxX0 = b0, minX1 = a1, maxX1 = b1;
      }
      add(0, i, maxX0 - area.x, end);
      add(minX1 - area.x, i, area.width, end);
      i = end;
    }
  }
  // Drawn over the frame's own pixels in the target, as a pane drawn over
  // the whole frame lands on them (blend and dither alike).
  target.bindForDrawing();
  glBindTexture(GL_TEXTURE_2D, target.texture().name());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(out.stride() / 4));
  auto corner = [&](const platform::PixelRect& r) { return out.row(r.y) + 4 * static_cast<size_t>(r.x); };
  for (const platform::PixelRect& r : bands_) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.width, r.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, corner(r));
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glEnable(GL_SCISSOR_TEST);
  glScissor(area.x, area.y, area.width, area.height);
  draw();
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(out.stride() / 4));
  for (const platform::PixelRect& r : bands_) {
    glReadPixels(r.x, r.y, r.width, r.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, corner(r));
  }
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return glGetError() == GL_NO_ERROR;
}

} // namespace lanternfly
