#include "shared/Compositor/SpatialFinishingPixels.h"

#include <algorithm>
#include <bit>

#include "platform/cpu/VectorPaths.h"

namespace lanternfly {

namespace {

// What depends on a byte alone, worked out once.
struct ByteTables {
  float reciprocal[256];
  float presence[256]; // how much of the colour shows over the underlay
};

const ByteTables& byteTables() {
  static const ByteTables tables = [] {
    ByteTables t{};
    for (int n = 0; n < 256; ++n) {
      t.reciprocal[n] = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;
      // smoothstep(0, 0.04, n / 255)
      const float x =
          std::clamp((static_cast<float>(n) * (1.0f / 255.0f) - 0.0f) / (0.04f - 0.0f), 0.0f, 1.0f);
      t.presence[n] = x * x * (3 - 2 * x);
    }
    return t;
  }();
  return tables;
}

// One pixel; true when it changes the frame.
inline bool finishPixel(const SpatialPixelParams& s, const ByteTables& tables, const uint8_t* p, float soft,
                        int x, uint32_t& own, SpatialMixedPixels& mixed) {
  // Clear, and nothing of the model within the matte's reach (or no
  // finishing that reaches past the model): the frame stays as it is.
  if (p[3] == 0 && (soft == 0 || !s.reachesPast)) {
    own = 0;
    return false;
  }
  const float inverse = tables.reciprocal[p[3]];
  float r = static_cast<float>(p[2]) * inverse, g = static_cast<float>(p[1]) * inverse,
        b = static_cast<float>(p[0]) * inverse;
  if (s.levelStrength > 0.001f) {
    const float luma = r * 0.2126f + g * 0.7152f + b * 0.0722f;
    float mapped = s.blackFloor + luma * s.envelope;
    const float t = std::clamp((mapped - s.kneeFrom) * s.kneeScale, 0.0f, 1.0f);
    mapped = finishMix(mapped, s.whiteCeiling, 0.3f * (t * t * (3 - 2 * t)));
    const float final = finishMix(luma, mapped, s.levelStrength);
    if (luma > 0.0001f) {
      const float gain = final / luma;
      r *= gain, g *= gain, b *= gain;
    }
  }
  const float a = static_cast<float>(p[3]) * (1.0f / 255.0f);
  const float wrap = (1 - soft) * s.wrapStrength; // how much of the underlay the colour takes
  const float layerAlpha = finishMix(a, soft, s.edgeSoftness) * s.opacity;
  const float shown = tables.presence[p[3]] * (1 - wrap);
  const float ownScale = shown * layerAlpha * 255.0f;
  const float k = layerAlpha * (1 - shown);
  const unsigned alpha = finishByte(layerAlpha * 255.0f);
  // Under 1/4096 the underlay moves no byte (inside the model, where the
  // matte is whole up to float error).
  if (k < 1.0f / 4096) {
    own = finishByte(b * ownScale) | finishByte(g * ownScale) << 8 | finishByte(r * ownScale) << 16 |
          alpha << 24;
    return own != 0;
  }
  own = 0; // laid down with the underlay, apart
  mixed.push(x, b * ownScale, g * ownScale, r * ownScale, k, alpha);
  return true;
}

} // namespace

SpatialPixelParams SpatialPixelParams::from(const CompositorInputs::Spatial& s) {
  SpatialPixelParams p;
  p.opacity = s.opacity;
  p.wrapStrength = s.lightWrap.strength;
  p.edgeSoftness = s.edgeSoftnessAmount;
  p.levelStrength = s.levelMatch.strength;
  p.blackFloor = s.levelMatch.blackFloor;
  p.whiteCeiling = s.levelMatch.whiteCeiling;
  p.envelope = std::max(p.whiteCeiling - p.blackFloor, 0.05f);
  p.kneeFrom = p.whiteCeiling - 0.15f * p.envelope;
  p.kneeScale = 1.0f / (p.whiteCeiling - p.kneeFrom);
  p.reachesPast = !(p.wrapStrength < 0.001f && p.edgeSoftness < 0.001f);
  return p;
}

std::pair<int, int> finishSpatialRowPlain(const SpatialPixelParams& p, const uint8_t* bgra, const float* soft,
                                          int count, uint32_t* own, SpatialMixedPixels& mixed) {
  const ByteTables& tables = byteTables();
  int first = count, last = 0;
  for (int x = 0; x < count; ++x) {
    if (finishPixel(p, tables, bgra + 4 * static_cast<ptrdiff_t>(x), soft[x], x, own[x], mixed)) {
      first = std::min(first, x), last = x + 1;
    }
  }
  return {first, last};
}

void SpatialMixedPixels::lengthen(size_t count) { reserve(std::max(2 * capacity_, size_ + std::max<size_t>(count, 64))); }

void SpatialMixedPixels::reserve(size_t count) {
  if (count <= capacity_) {
    return;
  }
  auto moved = [&]<typename T>(std::unique_ptr<T[]>& list) {
    std::unique_ptr<T[]> longer(new T[count]);
    if (size_ > 0) {
      std::copy_n(list.get(), size_, longer.get());
    }
    list = std::move(longer);
  };
  moved(x_), moved(blue_), moved(green_), moved(red_), moved(k_), moved(alpha_);
  capacity_ = count;
}

void SpatialMixedPixels::shrinkToFit() {
  if (size_ == capacity_) {
    return;
  }
  SpatialMixedPixels fitted;
  fitted.reserve(size_);
  auto copied = [this]<typename T>(const std::unique_ptr<T[]>& from, std::unique_ptr<T[]>& to) {
    std::copy_n(from.get(), size_, to.get());
  };
  copied(x_, fitted.x_), copied(blue_, fitted.blue_), copied(green_, fitted.green_), copied(red_, fitted.red_);
  copied(k_, fitted.k_), copied(alpha_, fitted.alpha_);
  fitted.size_ = size_;
  *this = std::move(fitted);
}

void SpatialMixedPixels::touch(size_t count) {
  const size_t n = std::min(count, capacity_);
  auto written = [n]<typename T>(std::unique_ptr<T[]>& list) { std::fill_n(list.get(), n, T{}); };
  written(x_), written(blue_), written(green_), written(red_), written(k_), written(alpha_);
}

#if defined(__x86_64__)
namespace {

// For each mask of eight lanes, the lanes it sets in order (the rest after
// them, unused): the permutation packing those lanes to the front.
struct MixedLaneOrder {
  uint8_t lanes[256][8];
};

const MixedLaneOrder& mixedLaneOrder() {
  static const MixedLaneOrder order = [] {
    MixedLaneOrder o{};
    for (unsigned mask = 0; mask < 256; ++mask) {
      int n = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (mask & (1u << lane)) {
          o.lanes[mask][n++] = static_cast<uint8_t>(lane);
        }
      }
    }
    return o;
  }();
  return order;
}

} // namespace
#endif

#if defined(__x86_64__)
// Eight pixels at a time. Only AVX2, not FMA: a fused multiply-add rounds
// once where the plain loop rounds twice, and the bytes must match. The
// clamps are written max(lo, v) and min(hi, v), which give what
// std::clamp gives for every float (signed zeros included).
static inline __attribute__((target("avx2"), always_inline)) __m256i finishBytesAvx2(__m256 v) {
  return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(255.0f), _mm256_max_ps(_mm256_setzero_ps(), v)));
}

// What a pixel's alpha and matte alone decide, eight lanes: the reciprocal
// of its alpha, the scale of its own colour, how much of the underlay it
// takes (k), the alpha it lays down and whether it is mixed (k not under
// 1/4096, a NaN included, as the plain loop's test reads it; `skip` not
// yet taken out).
struct FinishFactorsAvx2 {
  __m256 inverse, ownScale, k;
  __m256i alpha, mixes;
};

struct FinishConstantsAvx2 {
  __m256 wrapStrength, keepA, edgeSoftness, opacity;
};

static inline __attribute__((target("avx2"), always_inline)) FinishFactorsAvx2
finishFactorsAvx2(const FinishConstantsAvx2& c, __m256i a8, __m256i clear, __m256 softs) {
  const __m256 one = _mm256_set1_ps(1.0f), byteMax = _mm256_set1_ps(255.0f);
  // The byte tables' values worked out again (the same operations):
  // lookups by lane cost more than the arithmetic here.
  const __m256 aF = _mm256_cvtepi32_ps(a8);
  FinishFactorsAvx2 f;
  f.inverse = _mm256_andnot_ps(_mm256_castsi256_ps(clear), _mm256_div_ps(one, aF));
  const __m256 a = _mm256_mul_ps(aF, _mm256_set1_ps(1.0f / 255.0f));
  const __m256 wrap = _mm256_mul_ps(_mm256_sub_ps(one, softs), c.wrapStrength);
  const __m256 layerAlpha =
      _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a, c.keepA), _mm256_mul_ps(softs, c.edgeSoftness)), c.opacity);
  const __m256 p = _mm256_min_ps(one, _mm256_max_ps(_mm256_setzero_ps(), _mm256_div_ps(a, _mm256_set1_ps(0.04f))));
  const __m256 presence = _mm256_mul_ps(
      _mm256_mul_ps(p, p), _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), p)));
  const __m256 shown = _mm256_mul_ps(presence, _mm256_sub_ps(one, wrap));
  f.ownScale = _mm256_mul_ps(_mm256_mul_ps(shown, layerAlpha), byteMax);
  f.k = _mm256_mul_ps(layerAlpha, _mm256_sub_ps(one, shown));
  f.alpha = finishBytesAvx2(_mm256_mul_ps(layerAlpha, byteMax));
  f.mixes = _mm256_castps_si256(_mm256_cmp_ps(f.k, _mm256_set1_ps(1.0f / 4096), _CMP_NLT_UQ));
  return f;
}

static __attribute__((target("avx2"))) std::pair<int, int>
finishSpatialRowAvx2(const SpatialPixelParams& s, const uint8_t* bgra, const float* soft, int count,
                     uint32_t* own, SpatialMixedPixels& mixed) {
  const ByteTables& tables = byteTables();
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256i byteMask = _mm256_set1_epi32(0xff), opaque = _mm256_set1_epi32(255);
  const FinishConstantsAvx2 constants{_mm256_set1_ps(s.wrapStrength), _mm256_set1_ps(1 - s.edgeSoftness),
                                      _mm256_set1_ps(s.edgeSoftness), _mm256_set1_ps(s.opacity)};
  const __m256 levelStrength = _mm256_set1_ps(s.levelStrength),
               keepLuma = _mm256_set1_ps(1 - s.levelStrength);
  const __m256 blackFloor = _mm256_set1_ps(s.blackFloor), whiteCeiling = _mm256_set1_ps(s.whiteCeiling);
  const __m256 envelope = _mm256_set1_ps(s.envelope), kneeFrom = _mm256_set1_ps(s.kneeFrom);
  const __m256 kneeScale = _mm256_set1_ps(s.kneeScale);
  const bool levelMatch = s.levelStrength > 0.001f;
  // The factors of the last run of eight opaque pixels sharing one matte
  // value (the model's inside, where the matte is whole), kept for the
  // next such run with the same value: every lane computes the same there.
  FinishFactorsAvx2 inside{};
  __m256i insideSoft = _mm256_setzero_si256();
  bool haveInside = false;
  int first = count, last = 0;
  int x = 0;
  const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const MixedLaneOrder& laneOrder = mixedLaneOrder();
  for (; x + 8 <= count; x += 8) {
    const __m256i px =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * static_cast<ptrdiff_t>(x)));
    const __m256 softs = _mm256_loadu_ps(soft + x);
    const __m256i a8 = _mm256_srli_epi32(px, 24);
    // Compared as bits: lanes of equal bits compute equal bits.
    const __m256i softBits = _mm256_castps_si256(softs);
    const __m256i firstSoft = _mm256_permutevar8x32_epi32(softBits, _mm256_setzero_si256());
    const bool uniformOpaque =
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi32(a8, opaque), _mm256_cmpeq_epi32(softBits, firstSoft))) ==
        -1;
    __m256i skip = _mm256_setzero_si256();
    FinishFactorsAvx2 f;
    if (uniformOpaque) {
      if (!haveInside || _mm256_movemask_epi8(_mm256_cmpeq_epi32(insideSoft, firstSoft)) != -1) {
        inside = finishFactorsAvx2(constants, a8, skip, softs);
        insideSoft = firstSoft;
        haveInside = true;
      }
      f = inside;
    } else {
      const __m256i clear = _mm256_cmpeq_epi32(a8, _mm256_setzero_si256());
      skip = clear;
      if (s.reachesPast) {
        skip = _mm256_and_si256(clear, _mm256_castps_si256(_mm256_cmp_ps(softs, zero, _CMP_EQ_OQ)));
      }
      if (_mm256_movemask_epi8(skip) == -1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(own + x), _mm256_setzero_si256());
        continue;
      }
      f = finishFactorsAvx2(constants, a8, clear, softs);
    }
    __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(px, byteMask)), f.inverse);
    __m256 g =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), byteMask)), f.inverse);
    __m256 r =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), byteMask)), f.inverse);
    const __m256 luma =
        levelMatch ? _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, _mm256_set1_ps(0.2126f)),
                                                 _mm256_mul_ps(g, _mm256_set1_ps(0.7152f))),
                                   _mm256_mul_ps(b, _mm256_set1_ps(0.0722f)))
                   : zero;
    const __m256 lit = _mm256_cmp_ps(luma, _mm256_set1_ps(0.0001f), _CMP_GT_OQ);
    // No lane lit (clear round the model, or black): the colour stays.
    if (_mm256_movemask_ps(lit) != 0) {
      __m256 mapped = _mm256_add_ps(blackFloor, _mm256_mul_ps(luma, envelope));
      const __m256 t =
          _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_mul_ps(_mm256_sub_ps(mapped, kneeFrom), kneeScale)));
      const __m256 knee = _mm256_mul_ps(
          _mm256_set1_ps(0.3f),
          _mm256_mul_ps(_mm256_mul_ps(t, t),
                        _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), t))));
      mapped =
          _mm256_add_ps(_mm256_mul_ps(mapped, _mm256_sub_ps(one, knee)), _mm256_mul_ps(whiteCeiling, knee));
      const __m256 final = _mm256_add_ps(_mm256_mul_ps(luma, keepLuma), _mm256_mul_ps(mapped, levelStrength));
      const __m256 gain = _mm256_div_ps(final, luma);
      r = _mm256_blendv_ps(r, _mm256_mul_ps(r, gain), lit);
      g = _mm256_blendv_ps(g, _mm256_mul_ps(g, gain), lit);
      b = _mm256_blendv_ps(b, _mm256_mul_ps(b, gain), lit);
    }
    const __m256i mixes = _mm256_andnot_si256(skip, f.mixes);
    b = _mm256_mul_ps(b, f.ownScale), g = _mm256_mul_ps(g, f.ownScale), r = _mm256_mul_ps(r, f.ownScale);
    __m256i result = _mm256_or_si256(
        _mm256_or_si256(finishBytesAvx2(b), _mm256_slli_epi32(finishBytesAvx2(g), 8)),
        _mm256_or_si256(_mm256_slli_epi32(finishBytesAvx2(r), 16), _mm256_slli_epi32(f.alpha, 24)));
    result = _mm256_andnot_si256(_mm256_or_si256(skip, mixes), result);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(own + x), result);
    const unsigned mixedLanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mixes)));
    const unsigned laidLanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
        _mm256_xor_si256(_mm256_cmpeq_epi32(result, _mm256_setzero_si256()), _mm256_set1_epi32(-1)))));
    const unsigned changing = mixedLanes | laidLanes;
    if (changing != 0) {
      first = std::min(first, x + std::countr_zero(changing));
      last = x + 32 - std::countl_zero(changing);
    }
    if (mixedLanes != 0) {
      // The mixed lanes packed to the front of each field and stored whole
      // at the lists' end; only they are counted in.
      const __m256i pack = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(laneOrder.lanes[mixedLanes])));
      mixed.makeRoom(8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(mixed.xEnd()),
                          _mm256_permutevar8x32_epi32(_mm256_add_epi32(_mm256_set1_epi32(x), laneIndex), pack));
      _mm256_storeu_ps(mixed.blueEnd(), _mm256_permutevar8x32_ps(b, pack));
      _mm256_storeu_ps(mixed.greenEnd(), _mm256_permutevar8x32_ps(g, pack));
      _mm256_storeu_ps(mixed.redEnd(), _mm256_permutevar8x32_ps(r, pack));
      _mm256_storeu_ps(mixed.kEnd(), _mm256_permutevar8x32_ps(f.k, pack));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(mixed.alphaEnd()), _mm256_permutevar8x32_epi32(f.alpha, pack));
      mixed.grow(static_cast<size_t>(std::popcount(mixedLanes)));
    }
  }
  for (; x < count; ++x) {
    if (finishPixel(s, tables, bgra + 4 * static_cast<ptrdiff_t>(x), soft[x], x, own[x], mixed)) {
      first = std::min(first, x), last = x + 1;
    }
  }
  return {first, last};
}
#endif

void spatialAlphaRowPlain(const uint8_t* bgra, int count, uint8_t* bytes, float* alpha) {
  for (int x = 0; x < count; ++x) {
    bytes[x] = bgra[4 * static_cast<ptrdiff_t>(x) + 3];
  }
  if (alpha) {
    spatialAlphaFromBytesPlain(bytes, count, alpha);
  }
}

void spatialAlphaFromBytesPlain(const uint8_t* bytes, int count, float* alpha) {
  for (int x = 0; x < count; ++x) {
    alpha[x] = static_cast<float>(bytes[x]) * (1.0f / 255.0f);
  }
}

#if defined(__x86_64__)
// 32 pixels a step: four loads of eight, the alphas shifted down to 32-bit
// lanes for the floats and packed to bytes (the packs interleave the
// 128-bit halves; the permutation puts the four-byte groups back in order).
static __attribute__((target("avx2"))) void spatialAlphaRowAvx2(const uint8_t* bgra, int count, uint8_t* bytes,
                                                                float* alpha) {
  const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= count; x += 32) {
    __m256i a[4];
    for (int q = 0; q < 4; ++q) {
      const __m256i px =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * static_cast<ptrdiff_t>(x + 8 * q)));
      a[q] = _mm256_srli_epi32(px, 24);
      if (alpha) {
        _mm256_storeu_ps(alpha + x + 8 * q, _mm256_mul_ps(_mm256_cvtepi32_ps(a[q]), scale));
      }
    }
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(a[0], a[1]), _mm256_packus_epi32(a[2], a[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + x), _mm256_permutevar8x32_epi32(packed, order));
  }
  spatialAlphaRowPlain(bgra + 4 * static_cast<ptrdiff_t>(x), count - x, bytes + x, alpha ? alpha + x : nullptr);
}

static __attribute__((target("avx2"))) void spatialAlphaFromBytesAvx2(const uint8_t* bytes, int count, float* alpha) {
  const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + x)));
    _mm256_storeu_ps(alpha + x, _mm256_mul_ps(_mm256_cvtepi32_ps(a), scale));
  }
  spatialAlphaFromBytesPlain(bytes + x, count - x, alpha + x);
}
#endif

void spatialAlphaRow(const uint8_t* bgra, int count, uint8_t* bytes, float* alpha) {
#if defined(__x86_64__)
  if (platform::vectorpaths::avx2()) {
    spatialAlphaRowAvx2(bgra, count, bytes, alpha);
    return;
  }
#endif
  spatialAlphaRowPlain(bgra, count, bytes, alpha);
}

void spatialAlphaFromBytes(const uint8_t* bytes, int count, float* alpha) {
#if defined(__x86_64__)
  if (platform::vectorpaths::avx2()) {
    spatialAlphaFromBytesAvx2(bytes, count, alpha);
    return;
  }
#endif
  spatialAlphaFromBytesPlain(bytes, count, alpha);
}

std::pair<int, int> finishSpatialRow(const SpatialPixelParams& p, const uint8_t* bgra, const float* soft,
                                     int count, uint32_t* own, SpatialMixedPixels& mixed) {
#if defined(__x86_64__)
  if (platform::vectorpaths::avx2()) {
    return finishSpatialRowAvx2(p, bgra, soft, count, own, mixed);
  }
#endif
  return finishSpatialRowPlain(p, bgra, soft, count, own, mixed);
}

} // namespace lanternfly
