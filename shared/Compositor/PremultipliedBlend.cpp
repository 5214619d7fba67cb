#include "shared/Compositor/PremultipliedBlend.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "platform/cpu/VectorPaths.h"
#include "shared/Compositor/BoxHalving.h"

namespace lanternfly {

namespace {

#if defined(__x86_64__)
// (d * (255 - a) + 127) / 255 for sixteen 16-bit lanes, `a` being each
// pixel's alpha (every fourth lane of `s`).
__attribute__((target("avx2"))) inline __m256i scaleByInverseAlpha(__m256i s16, __m256i d16) {
  const __m256i a =
      _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(d16, _mm256_sub_epi16(_mm256_set1_epi16(255), a)),
                                     _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

__attribute__((target("avx2"))) int blendPremultipliedAvx2(const uint8_t* src, const uint8_t* under,
                                                           uint8_t* dst, int pixels) {
  // A resting pane is opaque inside and clear around its rounded corners and
  // shadow, so most steps of eight are all opaque (the layer's bytes) or all
  // clear (the bytes under it): both are taken without the arithmetic,
  // which gives exactly those bytes for them anyway.
  const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
    if (_mm256_testc_si256(s, alphaBytes)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), s);
      continue;
    }
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + 4 * i));
    if (_mm256_testz_si256(s, s)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), d);
      continue;
    }
    const __m256i lo = scaleByInverseAlpha(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(s)),
                                           _mm256_cvtepu8_epi16(_mm256_castsi256_si128(d)));
    const __m256i hi = scaleByInverseAlpha(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(s, 1)),
                                           _mm256_cvtepu8_epi16(_mm256_extracti128_si256(d, 1)));
    const __m256i m = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_adds_epu8(s, m));
  }
  return i;
}
#endif

// Pixels [first, pixels).
void blendPremultipliedPlain(const uint8_t* src, const uint8_t* under, uint8_t* dst, int first, int pixels) {
  for (int i = first; i < pixels; ++i) {
    const unsigned inverse = 255u - src[4 * i + 3];
    for (int c = 0; c < 4; ++c) {
      const unsigned t = under[4 * i + c] * inverse + 128u;
      dst[4 * i + c] = static_cast<uint8_t>(std::min(255u, src[4 * i + c] + ((t + (t >> 8)) >> 8)));
    }
  }
}

} // namespace

void blendPremultipliedRow(const uint8_t* src, uint8_t* dst, int pixels) {
  blendPremultipliedRowOnto(src, dst, dst, pixels);
}

void blendPremultipliedRowFaded(const uint8_t* src, uint8_t* dst, int pixels, float opacity) {
  // Only while the ink fades out: a plain loop is enough.
  const float scale = std::clamp(opacity, 0.0f, 1.0f) / 255.0f;
  for (int i = 0; i < pixels; ++i, src += 4, dst += 4) {
    const float keep = 1.0f - static_cast<float>(src[3]) * scale;
    for (int c = 0; c < 4; ++c) {
      const float v = static_cast<float>(src[c]) * scale * 255.0f + static_cast<float>(dst[c]) * keep;
      dst[c] = static_cast<uint8_t>(std::min(v + 0.5f, 255.0f));
    }
  }
}

void blendPremultipliedRowOntoPlain(const uint8_t* src, const uint8_t* under, uint8_t* dst, int pixels) {
  blendPremultipliedPlain(src, under, dst, 0, pixels);
}

void blendPremultipliedRowOnto(const uint8_t* src, const uint8_t* under, uint8_t* dst, int pixels) {
  int i = 0;
#if defined(__x86_64__)
  if (platform::vectorpaths::avx2()) {
    i = blendPremultipliedAvx2(src, under, dst, pixels);
  }
#endif
#if defined(__SSE2__)
  if (!platform::vectorpaths::sse2()) {
    blendPremultipliedPlain(src, under, dst, i, pixels);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i c128 = _mm_set1_epi16(128);
  auto scaled = [&](__m128i s16, __m128i d16) {
    const __m128i a =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(d16, _mm_sub_epi16(c255, a)), c128);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; i + 4 <= pixels; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + 4 * i));
    const __m128i lo = scaled(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i hi = scaled(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_adds_epu8(s, _mm_packus_epi16(lo, hi)));
  }
#endif
  blendPremultipliedPlain(src, under, dst, i, pixels);
}

namespace {

using BlendRowOnto = void (*)(const uint8_t* src, const uint8_t* under, uint8_t* dst, int pixels);
using HalveRow = void (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int count);

// Rows [from, to) of `under` into `out`: one copy when both are packed, which
// a large copy makes without reading the destination first. A 1080p row
// (7.5 KB) is below the size where the C library's copy does that: row by
// row the copy took about twice as long.
void copyRows(const platform::PixelBuffer& under, platform::PixelBuffer& out, int from, int to) {
  const size_t rowBytes = 4 * static_cast<size_t>(under.width());
  if (from >= to) {
    return;
  }
  if (under.stride() == rowBytes && out.stride() == rowBytes) {
    std::memcpy(out.row(from), under.row(from), rowBytes * static_cast<size_t>(to - from));
    return;
  }
  for (int y = from; y < to; ++y) {
    std::memcpy(out.row(y), under.row(y), rowBytes);
  }
}

// Rows [from, to) of `under` into `out` with `layer` laid over the part of
// them under `area`: the rows copied whole, then the layer blended over the
// copy while it is still in the cache. A few rows at a time, so that both
// stay there.
void copyRowsWithLayerOver(const platform::PixelBuffer& under, const platform::PixelBuffer* layer,
                           const platform::PixelRect& area, platform::PixelBuffer& out, int from, int to,
                           BlendRowOnto blendRow) {
  copyRows(under, out, from, to);
  if (!layer || area.isEmpty()) {
    return;
  }
  for (int y = std::max(from, area.y); y < std::min(to, area.y + area.height); ++y) {
    uint8_t* at = out.row(y) + 4 * static_cast<size_t>(area.x);
    blendRow(layer->row(y - area.y), at, at, area.width);
  }
}

// Rows copied and blended over in one step: 60 KB of a 1080p frame, and as
// much again of the output, well inside the second-level cache.
constexpr int rowsPerStep = 8;

} // namespace

void copyWithLayerOver(const platform::PixelBuffer& under, const platform::PixelBuffer& layer,
                       const platform::PixelRect& area, platform::PixelBuffer& out) {
  if (area.isEmpty()) {
    copyRows(under, out, 0, under.height());
    return;
  }
  copyRows(under, out, 0, area.y);
  for (int y = area.y; y < area.y + area.height; y += rowsPerStep) {
    copyRowsWithLayerOver(under, &layer, area, out, y, std::min(y + rowsPerStep, area.y + area.height),
                          blendPremultipliedRowOnto);
  }
  copyRows(under, out, area.y + area.height, under.height());
}

namespace {

bool copyWithLayerOverAndHalveUsing(const platform::PixelBuffer& under, const platform::PixelBuffer* layer,
                                    const platform::PixelRect& area, platform::PixelBuffer& out,
                                    platform::PixelBuffer& half, BlendRowOnto blendRow, HalveRow halveRow) {
  if (!halvesExactly(under, half)) {
    return false;
  }
  // Each pair is halved straight after its copy brought it into the cache:
  // halved after a whole frame's copy, it would come from memory again.
  static_assert(rowsPerStep % 2 == 0);
  for (int pair = 0; pair < half.height(); pair += rowsPerStep / 2) {
    const int pairs = std::min(rowsPerStep / 2, half.height() - pair);
    copyRowsWithLayerOver(under, layer, area, out, 2 * pair, 2 * (pair + pairs), blendRow);
    for (int y = pair; y < pair + pairs; ++y) {
      halveRow(under.row(2 * y), under.row(2 * y + 1), half.row(y), half.width());
    }
  }
  return true;
}

} // namespace

bool copyWithLayerOverAndHalve(const platform::PixelBuffer& under, const platform::PixelBuffer* layer,
                               const platform::PixelRect& area, platform::PixelBuffer& out,
                               platform::PixelBuffer& half) {
  return copyWithLayerOverAndHalveUsing(under, layer, area, out, half, blendPremultipliedRowOnto, halveBgraRow);
}

bool copyWithLayerOverAndHalvePlain(const platform::PixelBuffer& under, const platform::PixelBuffer* layer,
                                    const platform::PixelRect& area, platform::PixelBuffer& out,
                                    platform::PixelBuffer& half) {
  return copyWithLayerOverAndHalveUsing(under, layer, area, out, half, blendPremultipliedRowOntoPlain,
                                        halveBgraRowPlain);
}

} // namespace lanternfly
