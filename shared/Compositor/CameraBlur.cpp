#include "shared/Compositor/CameraBlur.h"
#include "shared/Compositor/CameraBlurRows.h"

#include <libyuv/scale_argb.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/cpu/VectorPaths.h"

namespace lanternfly {

namespace {

// The blur runs in 16-bit fixed point: levels are kept with 7 fraction bits
// (255 << 7 still fits a signed 16-bit lane) and the weights in 15 bits, so
// each tap is one rounding multiply, _mm256_mulhrs_epi16's (a * w + 2^14) >>
// 15, and the sums stay within a lane. The rounding per tap is 1/256 of a
// level (and as much again where a pair of taps is averaged first); the two
// passes together are within half a level of a float blur.
constexpr int fractionBits = 7;

// The largest kernel radius the passes are made for (CameraBlur's).
constexpr int largestRadius = 12;

inline int16_t roundingProduct(int16_t a, int16_t w) {
  return static_cast<int16_t>((static_cast<int32_t>(a) * w + (1 << 14)) >> 15);
}

// The kernel is symmetric: each pair of taps the same distance either side
// of the centre is averaged first (rounding up, 1/256 of a level at most)
// and multiplied once by twice its weight, which halves the multiplies.
// `weights` holds the centre's weight first, then twice each pair's, nearest
// first; `radius` pairs.
inline int16_t pairAverage(int16_t a, int16_t b) {
  return static_cast<int16_t>((static_cast<int32_t>(a) + b + 1) >> 1);
}

// out[i] = the kernel over in[i + step k], k = 0 .. 2 radius, for lanes `from`
// .. `count` of interleaved pixels of `step` levels: one row of the
// horizontal pass.
void weightedSumTail(const int16_t* in, const int16_t* weights, int radius, int step, int16_t* out, int from,
                     int count) {
  for (int i = from; i < count; ++i) {
    int16_t sum = roundingProduct(in[i + step * radius], weights[0]);
    for (int k = 1; k <= radius; ++k) {
      const int16_t pair = pairAverage(in[i + step * (radius - k)], in[i + step * (radius + k)]);
      sum = static_cast<int16_t>(sum + roundingProduct(pair, weights[k]));
    }
    out[i] = sum;
  }
}

// The kernel over rows[0 .. 2 radius][i], in fixed point.
inline int16_t weightedColumn(const int16_t* const* rows, const int16_t* weights, int radius, int i) {
  int16_t sum = roundingProduct(rows[radius][i], weights[0]);
  for (int k = 1; k <= radius; ++k) {
    const int16_t pair = pairAverage(rows[radius - k][i], rows[radius + k][i]);
    sum = static_cast<int16_t>(sum + roundingProduct(pair, weights[k]));
  }
  return sum;
}

// bytes[i] = the kernel over rows[0 .. 2 radius][i], rounded back to whole levels.
void weightedRowsTail(const int16_t* const* rows, const int16_t* weights, int radius, uint8_t* out, int from,
                      int count) {
  for (int i = from; i < count; ++i) {
    const int16_t sum = weightedColumn(rows, weights, radius, i);
    out[i] = static_cast<uint8_t>(std::clamp((sum + (1 << (fractionBits - 1))) >> fractionBits, 0, 255));
  }
}

// As weightedRowsTail, the sums kept in fixed point.
void weightedRowsFixedTail(const int16_t* const* rows, const int16_t* weights, int radius, int16_t* out, int from,
                           int count) {
  for (int i = from; i < count; ++i) {
    out[i] = weightedColumn(rows, weights, radius, i);
  }
}

// The exact doubling of a linearly filtered enlargement by 2: each output
// pixel is 3/4 of its nearest input pixel and 1/4 of the next nearest,
// which is two rounding averages, avg(avg(near, far), near), so the
// weights need no table and no multiply. Levels stay in fixed point (never
// negative) until the output's bytes.
inline int16_t quarterMix(int16_t near, int16_t far) {
  return pairAverage(pairAverage(near, far), near);
}

inline uint8_t fixedToLevel(int v) {
  return static_cast<uint8_t>(std::min(255, (v + (1 << (fractionBits - 1))) >> fractionBits));
}

// Lanes `from` .. `count` of the rows between two finished rows `above`
// and `below`: below = 3/4 above + 1/4 below (the lower row of the pair
// `above` makes) and above = 3/4 below + 1/4 above (the upper of the pair
// `below` makes).
void mixBothTail(const int16_t* above, const int16_t* below, int16_t* lower, int16_t* upper, int from, int count) {
  for (int i = from; i < count; ++i) {
    lower[i] = quarterMix(above[i], below[i]);
    upper[i] = quarterMix(below[i], above[i]);
  }
}

// Pixels `from` .. `count` of a row of blue, green, red doubled across:
// pixel j of `row` (which has a copy of its edge pixel either side, at
// j = -1 and j = count) makes BGRA output pixels 2j and 2j + 1, as whole
// levels, opaque; 2 count - 1 - 2j and 2 count - 2 - 2j when `mirror`.
void doubleAcrossTail(const int16_t* row, uint8_t* out, bool mirror, int from, int count) {
  for (int j = from; j < count; ++j) {
    uint8_t* left = out + 8 * static_cast<size_t>(mirror ? count - 1 - j : j);
    uint8_t* even = mirror ? left + 4 : left;
    uint8_t* odd = mirror ? left : left + 4;
    for (int c = 0; c < 3; ++c) {
      const int16_t centre = row[3 * j + c];
      even[c] = fixedToLevel(quarterMix(centre, row[3 * (j - 1) + c]));
      odd[c] = fixedToLevel(quarterMix(centre, row[3 * (j + 1) + c]));
    }
    even[3] = odd[3] = 255;
  }
}

// Two camera rows averaged over 2 x 2 pixels into `count` low-resolution
// pixels of fixed point: four levels' sum times 32 is their mean with 7
// fraction bits, exactly. The first `channels` levels of each BGRA pixel
// are kept (3: alpha left out). Pixels `from` .. `count`.
void halveRowsTail(const uint8_t* a, const uint8_t* b, int channels, int16_t* out, int from, int count) {
  for (int j = from; j < count; ++j) {
    for (int c = 0; c < channels; ++c) {
      const int sum = a[8 * j + c] + a[8 * j + 4 + c] + b[8 * j + c] + b[8 * j + 4 + c];
      out[channels * j + c] = static_cast<int16_t>(sum << (fractionBits - 2));
    }
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i loadLanes(const int16_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The passes' radius is a template argument: the taps unroll, and the
// weights (and the pass down's rows) stay in registers across the row.
template <int Radius>
__attribute__((target("avx2"))) void weightedSumAvx2(const int16_t* in, const int16_t* weights, int step,
                                                     int16_t* out, int count) {
  __m256i w[Radius + 1];
  for (int k = 0; k <= Radius; ++k) {
    w[k] = _mm256_set1_epi16(weights[k]);
  }
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const int16_t* centre = in + i + step * Radius;
    __m256i sum = _mm256_mulhrs_epi16(loadLanes(centre), w[0]);
    for (int k = 1; k <= Radius; ++k) {
      sum = _mm256_add_epi16(
          sum, _mm256_mulhrs_epi16(_mm256_avg_epu16(loadLanes(centre - step * k), loadLanes(centre + step * k)), w[k]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sum);
  }
  weightedSumTail(in, weights, Radius, step, out, i, count);
}

__attribute__((target("avx2"))) void weightedRowsAvx2(const int16_t* const* rows, const int16_t* weights, int radius,
                                                      uint8_t* out, int count) {
  int i = 0;
  const __m256i half = _mm256_set1_epi16(1 << (fractionBits - 1));
  for (; i + 32 <= count; i += 32) {
    const __m256i w0 = _mm256_set1_epi16(weights[0]);
    __m256i lo = _mm256_mulhrs_epi16(loadLanes(rows[radius] + i), w0);
    __m256i hi = _mm256_mulhrs_epi16(loadLanes(rows[radius] + i + 16), w0);
    for (int k = 1; k <= radius; ++k) {
      const __m256i w = _mm256_set1_epi16(weights[k]);
      lo = _mm256_add_epi16(lo, _mm256_mulhrs_epi16(_mm256_avg_epu16(loadLanes(rows[radius - k] + i), loadLanes(rows[radius + k] + i)), w));
      hi = _mm256_add_epi16(
          hi, _mm256_mulhrs_epi16(_mm256_avg_epu16(loadLanes(rows[radius - k] + i + 16), loadLanes(rows[radius + k] + i + 16)), w));
    }
    lo = _mm256_srai_epi16(_mm256_add_epi16(lo, half), fractionBits);
    hi = _mm256_srai_epi16(_mm256_add_epi16(hi, half), fractionBits);
    // packus works per 128-bit half: put the quarters back in order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  weightedRowsTail(rows, weights, radius, out, i, count);
}

// As halveRowsAvx2, alpha left out: three levels a pixel. Each row's
// eight pixels are shuffled (within 128-bit halves) so that the two levels a
// horizontal pair adds lie side by side, and multiply-added in pairs: each
// half makes two low-resolution pixels in its first six lanes, stored as
// they are (the next store covers the two lanes past them), so the loop
// stops six pixels before the end.
__attribute__((target("avx2"))) void halveRowsColourAvx2(const uint8_t* a, const uint8_t* b, int16_t* out,
                                                         int count) {
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 8, 12, 9, 13, 10, 14, -1, -1, -1, -1, //
                                         0, 4, 1, 5, 2, 6, 8, 12, 9, 13, 10, 14, -1, -1, -1, -1);
  const __m256i ones = _mm256_set1_epi8(1);
  int j = 0;
  for (; j + 6 <= count; j += 4) {
    const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * j));
    const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8 * j));
    const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairs), ones),
                                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairs), ones));
    const __m256i fixed = _mm256_slli_epi16(sums, fractionBits - 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm256_castsi256_si128(fixed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j + 6), _mm256_extracti128_si256(fixed, 1));
  }
  halveRowsTail(a, b, 3, out, j, count);
}

__attribute__((target("avx2"))) void halveRowsAvx2(const uint8_t* a, const uint8_t* b, int16_t* out, int count) {
  int j = 0;
  for (; j + 4 <= count; j += 4) { // eight camera pixels a row, as 64-bit groups of four levels
    const __m128i* pa = reinterpret_cast<const __m128i*>(a + 8 * j);
    const __m128i* pb = reinterpret_cast<const __m128i*>(b + 8 * j);
    const __m256i first = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(pa)),
                                           _mm256_cvtepu8_epi16(_mm_loadu_si128(pb))); // p0 p1 | p2 p3
    const __m256i second = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(pa + 1)),
                                            _mm256_cvtepu8_epi16(_mm_loadu_si128(pb + 1))); // p4 p5 | p6 p7
    const __m256i pairs = _mm256_add_epi16(_mm256_unpacklo_epi64(first, second),  // p0 p4 | p2 p6
                                           _mm256_unpackhi_epi64(first, second)); // p1 p5 | p3 p7
    const __m256i ordered = _mm256_permute4x64_epi64(pairs, _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j), _mm256_slli_epi16(ordered, fractionBits - 2));
  }
  halveRowsTail(a, b, 4, out, j, count);
}

// The pass down over 2 * Radius + 1 rows: the weights broadcast once and
// the row pointers copied into locals, so the loop keeps both in registers.
template <int Radius> struct DownPassAvx2 {
  __m256i w[Radius + 1];
  const int16_t* taps[2 * Radius + 1];

  __attribute__((target("avx2"))) DownPassAvx2(const int16_t* const* rows, const int16_t* weights) {
    for (int k = 0; k <= Radius; ++k) {
      w[k] = _mm256_set1_epi16(weights[k]);
    }
    for (int k = 0; k <= 2 * Radius; ++k) {
      taps[k] = rows[k];
    }
  }

  // Lanes i .. i + 15: the centre row's tap and each pair of rows either
  // side averaged first, so every tap takes one multiply.
  __attribute__((target("avx2"))) __m256i lanes(int i) const {
    __m256i sum = _mm256_mulhrs_epi16(loadLanes(taps[Radius] + i), w[0]);
    for (int k = 1; k <= Radius; ++k) {
      sum = _mm256_add_epi16(
          sum, _mm256_mulhrs_epi16(_mm256_avg_epu16(loadLanes(taps[Radius - k] + i), loadLanes(taps[Radius + k] + i)),
                                   w[k]));
    }
    return sum;
  }
};

template <int Radius>
__attribute__((target("avx2"))) void weightedRowsFixedAvx2(const int16_t* const* rows, const int16_t* weights,
                                                           int16_t* out, int count) {
  const DownPassAvx2<Radius> pass(rows, weights);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pass.lanes(i));
  }
  weightedRowsFixedTail(rows, weights, Radius, out, i, count);
}

// The passes' instances for radius 1 .. largestRadius, by radius - 1.
using SumPass = void (*)(const int16_t*, const int16_t*, int, int16_t*, int);
using RowsPass = void (*)(const int16_t* const*, const int16_t*, int16_t*, int);
template <int... R> constexpr std::array<SumPass, sizeof...(R)> sumPasses(std::integer_sequence<int, R...>) {
  return {&weightedSumAvx2<R + 1>...};
}
template <int... R> constexpr std::array<RowsPass, sizeof...(R)> rowsPasses(std::integer_sequence<int, R...>) {
  return {&weightedRowsFixedAvx2<R + 1>...};
}
constexpr auto sumPassAvx2 = sumPasses(std::make_integer_sequence<int, largestRadius>{});
constexpr auto rowsPassAvx2 = rowsPasses(std::make_integer_sequence<int, largestRadius>{});

__attribute__((target("avx2"))) inline __m256i quarterMixAvx2(__m256i near, __m256i far) {
  return _mm256_avg_epu16(_mm256_avg_epu16(near, far), near);
}

__attribute__((target("avx2"))) void mixBothAvx2(const int16_t* above, const int16_t* below, int16_t* lower,
                                                 int16_t* upper, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = loadLanes(above + i), b = loadLanes(below + i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower + i), quarterMixAvx2(a, b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(upper + i), quarterMixAvx2(b, a));
  }
  mixBothTail(above, below, lower, upper, i, count);
}

// The pass down (as weightedRowsFixedAvx2) into `below`, mixed with the
// finished row `above` as mixBothTail mixes them, while it is in registers.
template <int Radius>
__attribute__((target("avx2"))) void weightedRowsMixedAvx2(const int16_t* const* rows, const int16_t* weights,
                                                           const int16_t* above, int16_t* below, int16_t* lower,
                                                           int16_t* upper, int count) {
  const DownPassAvx2<Radius> pass(rows, weights);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i sum = pass.lanes(i);
    const __m256i a = loadLanes(above + i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(below + i), sum);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower + i), quarterMixAvx2(a, sum));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(upper + i), quarterMixAvx2(sum, a));
  }
  weightedRowsFixedTail(rows, weights, Radius, below, i, count);
  mixBothTail(above, below, lower, upper, i, count);
}

using MixedPass = void (*)(const int16_t* const*, const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*, int);
template <int... R> constexpr std::array<MixedPass, sizeof...(R)> mixedPasses(std::integer_sequence<int, R...>) {
  return {&weightedRowsMixedAvx2<R + 1>...};
}
constexpr auto mixedPassAvx2 = mixedPasses(std::make_integer_sequence<int, largestRadius>{});

// Two pixels of three levels at `at` in the low 128-bit half's first six
// lanes, the two after them in the high half's.
__attribute__((target("avx2"))) inline __m256i loadPixelPairs(const int16_t* at) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 6)), 1);
}

// Input pixels j .. j + 3 at `at` doubled into eight BGRA output pixels (see doubleAcrossAvx2).
__attribute__((target("avx2"))) inline __m256i doubledStep(const int16_t* at, __m256i half, __m256i interleave,
                                                           __m256i opaque) {
  const __m256i centre = loadPixelPairs(at);
  const __m256i even =
      _mm256_srli_epi16(_mm256_add_epi16(quarterMixAvx2(centre, loadPixelPairs(at - 3)), half), fractionBits);
  const __m256i odd =
      _mm256_srli_epi16(_mm256_add_epi16(quarterMixAvx2(centre, loadPixelPairs(at + 3)), half), fractionBits);
  return _mm256_or_si256(_mm256_shuffle_epi8(_mm256_packus_epi16(even, odd), interleave), opaque);
}

__attribute__((target("avx2"))) void doubleAcrossAvx2(const int16_t* row, uint8_t* out, bool mirror, int count) {
  const __m256i half = _mm256_set1_epi16(1 << (fractionBits - 1));
  // Four input pixels a step, two in each 128-bit half, which packs to
  // e0 e1 . | o0 o1 . bytes, shuffled into e0 o0 e1 o1 with alpha made
  // opaque. The loads reach two lanes past the pixels: the steps stop six
  // pixels before the end.
  const __m256i interleave = _mm256_setr_epi8(0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1, //
                                              0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  // Mirrored, the eight output pixels go in reverse order to the mirrored
  // place, and the steps run from the row's end so that the stores still
  // go forward through memory (the tail, first, takes the row's start).
  const __m256i reversed = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const int steps = count >= 6 ? (count - 6) / 4 + 1 : 0;
  if (mirror) {
    doubleAcrossTail(row, out, true, 4 * steps, count);
    for (int j = 4 * (steps - 1); j >= 0; j -= 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * static_cast<size_t>(count - 4 - j)),
                          _mm256_permutevar8x32_epi32(doubledStep(row + 3 * j, half, interleave, opaque), reversed));
    }
    return;
  }
  for (int j = 0; j < 4 * steps; j += 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * static_cast<size_t>(j)), doubledStep(row + 3 * j, half, interleave, opaque));
  }
  doubleAcrossTail(row, out, false, 4 * steps, count);
}

bool hasAvx2() {
  return platform::vectorpaths::avx2();
}
#endif

void weightedSum(const int16_t* in, const int16_t* weights, int radius, int step, int16_t* out, int count) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    sumPassAvx2[static_cast<size_t>(radius - 1)](in, weights, step, out, count);
    return;
  }
#endif
  weightedSumTail(in, weights, radius, step, out, 0, count);
}

void weightedRows(const int16_t* const* rows, const int16_t* weights, int radius, uint8_t* out, int count) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    weightedRowsAvx2(rows, weights, radius, out, count);
    return;
  }
#endif
  weightedRowsTail(rows, weights, radius, out, 0, count);
}

void weightedRowsFixed(const int16_t* const* rows, const int16_t* weights, int radius, int16_t* out, int count) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    rowsPassAvx2[static_cast<size_t>(radius - 1)](rows, weights, out, count);
    return;
  }
#endif
  weightedRowsFixedTail(rows, weights, radius, out, 0, count);
}

void mixBoth(const int16_t* above, const int16_t* below, int16_t* lower, int16_t* upper, int count) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    mixBothAvx2(above, below, lower, upper, count);
    return;
  }
#endif
  mixBothTail(above, below, lower, upper, 0, count);
}

void weightedRowsMixed(const int16_t* const* rows, const int16_t* weights, int radius, const int16_t* above,
                       int16_t* below, int16_t* lower, int16_t* upper, int count) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    mixedPassAvx2[static_cast<size_t>(radius - 1)](rows, weights, above, below, lower, upper, count);
    return;
  }
#endif
  weightedRowsFixedTail(rows, weights, radius, below, 0, count);
  mixBothTail(above, below, lower, upper, 0, count);
}

void doubleAcross(const int16_t* row, uint8_t* out, bool mirror, int count) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    doubleAcrossAvx2(row, out, mirror, count);
    return;
  }
#endif
  doubleAcrossTail(row, out, mirror, 0, count);
}

// Low-resolution rows box-averaged per call when they are made in bands.
constexpr int bandHeight = 8;

} // namespace

void camerablur::halveRows(const uint8_t* a, const uint8_t* b, int channels, int16_t* out, int count) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    if (channels == 3) {
      halveRowsColourAvx2(a, b, out, count);
    } else {
      halveRowsAvx2(a, b, out, count);
    }
    return;
  }
#endif
  halveRowsTail(a, b, channels, out, 0, count);
}

int CameraBlur::factorFor(float outputSigma) {
  // The factor-2 pass runs over a quarter of the output's pixels, more than
  // the whole chain costs at factor 4: factor 4 is taken as soon as its
  // low-resolution sigma reaches 0.6 texels (from about 3.1 pixels). There
  // the Gaussian still takes the box average's aliasing and the
  // enlargement's unevenness down to about a level on average on a
  // camera's picture (a few levels at most on its sharpest edges).
  const auto lowSigma = [&](double f) {
    const double remaining = static_cast<double>(outputSigma) * outputSigma - ((f * f - 1) / 12.0 + f * f / 6.0);
    return remaining > 0 ? std::sqrt(remaining) / f : 0.0;
  };
  if (!(lowSigma(4) >= 0.6)) {
    return 2;
  }
  int factor = 4;
  while (factor < 64 && outputSigma >= 4.0f * static_cast<float>(factor)) {
    factor *= 2;
  }
  return factor;
}

float CameraBlur::lowSigmaFor(float outputSigma, int factor) {
  // What the box average (variance (f^2 - 1) / 12) and the bilinear
  // enlargement (f^2 / 6 on average) blur on their own, in output pixels.
  const double f = factor;
  const double own = (f * f - 1) / 12.0 + f * f / 6.0;
  const double remaining = static_cast<double>(outputSigma) * outputSigma - own;
  return remaining > 0 ? static_cast<float>(std::sqrt(remaining) / f) : 0.0f;
}

int CameraBlur::reachFor(float outputSigma) {
  // A low-resolution texel averages its own factor x factor camera pixels;
  // the passes reach the kernel's radius of texels either way (prepareKernel
  // only ever takes taps off), and the enlargement the texel either side.
  const int factor = factorFor(outputSigma);
  const int radius = std::min(maxRadius, static_cast<int>(std::ceil(3.0f * lowSigmaFor(outputSigma, factor))));
  return factor * (std::max(radius, 0) + 2);
}

bool CameraBlur::blur(const platform::PixelBuffer& camera, CompositeGeometry::UVRect crop, bool mirror, float sigma,
                      platform::PixelBuffer& out) {
  const int w = camera.width(), h = camera.height();
  const int x0 = std::clamp(static_cast<int>(std::lround(crop.u0 * static_cast<float>(w))), 0, w - 1);
  const int x1 = std::clamp(static_cast<int>(std::lround(crop.u1 * static_cast<float>(w))), x0 + 1, w);
  const int y0 = std::clamp(static_cast<int>(std::lround(crop.v0 * static_cast<float>(h))), 0, h - 1);
  const int y1 = std::clamp(static_cast<int>(std::lround(crop.v1 * static_cast<float>(h))), y0 + 1, h);
  if (w < 2 || h < 2 || out.width() < 2 || out.height() < 2 || camera.stride() % 4 != 0) {
    return false;
  }
  // Sigma in output pixels: the camera's crop is scaled to fill the output.
  const float outputSigma = sigma * static_cast<float>(out.width()) / static_cast<float>(x1 - x0);
  const int factor = factorFor(outputSigma);
  const int lowWidth = std::max(2, (out.width() + factor - 1) / factor);
  const int lowHeight = std::max(2, (out.height() + factor - 1) / factor);
  const bool banded = x1 - x0 == factor * lowWidth && y1 - y0 == factor * lowHeight;
  if (lowWidth != lowWidth_ || lowHeight != lowHeight_ || banded != banded_) {
    lowWidth_ = lowWidth;
    lowHeight_ = lowHeight;
    banded_ = banded;
    low_.assign(static_cast<size_t>(lowWidth) * (banded ? std::min(lowHeight, bandHeight) : lowHeight) * 4, 0);
    ring_.assign(static_cast<size_t>(lowWidth) * 4 * (2 * maxRadius + 1), 0);
    scratch_.assign(static_cast<size_t>(lowWidth + 2 * maxRadius) * 4, 0);
    blurred_.assign(static_cast<size_t>(lowWidth) * 4, 0);
    finished_.assign(static_cast<size_t>(lowWidth) * 3 * 2, 0);
    mixed_.assign(static_cast<size_t>(lowWidth + 2) * 3 * 2, 0);
  }
  source_ = camera.data() + static_cast<size_t>(y0) * camera.stride() + static_cast<size_t>(x0) * 4;
  sourceStride_ = camera.stride();
  factor_ = factor;
  bandStart_ = bandRows_ = 0;
  if (!banded && !averageWhole(x1 - x0, y1 - y0)) {
    return false;
  }
  prepareKernel(lowSigmaFor(outputSigma, factor));
  if (out.width() == 2 * lowWidth && out.height() == 2 * lowHeight) {
    // Factor 2 onto an even size: the enlargement is an exact doubling,
    // made straight from the fixed-point rows, of the colour alone.
    mirror_ = mirror;
    channels_ = 3;
    acrossDone_ = 0;
    return doubleInto(out);
  }
  channels_ = 4; // the enlargement takes BGRA rows
  const size_t rowBytes = static_cast<size_t>(lowWidth) * 4;
  const BilinearScaler::Geometry geometry{lowWidth, lowHeight, {0, 0, 1, 1}, mirror, out.width(), out.height()};
  if (radius_ == 0 && !banded) {
    return enlarge_.scale(geometry, low_.data(), rowBytes, out.data(), out.stride());
  }
  acrossDone_ = 0;
  bool made = true;
  const bool scaled = enlarge_.scale(
      geometry,
      [&](int index) {
        const uint8_t* row = radius_ == 0 ? lowRow(index) : blurredRow(index);
        made = made && row != nullptr;
        return row != nullptr ? row : blurred_.data();
      },
      out.data(), out.stride());
  return scaled && made;
}

bool CameraBlur::averageWhole(int width, int height) {
  // libyuv averages every pixel only for whole ratios; others it samples
  // with two taps a side, which lets fine camera detail alias through a
  // reduction of more than 2. The crop is halved (2 x 2 averages, an odd last
  // row or column left out) until less than twice the low size remains.
  const uint8_t* from = source_;
  size_t stride = sourceStride_;
  for (int step = 0; width >= 2 * lowWidth_ && height >= 2 * lowHeight_; ++step) {
    std::vector<uint8_t>& half = halves_[step % 2];
    half.resize(static_cast<size_t>(width / 2) * (height / 2) * 4);
    if (libyuv::ARGBScale(from, static_cast<int>(stride), width / 2 * 2, height / 2 * 2, half.data(), width / 2 * 4,
                          width / 2, height / 2, libyuv::kFilterBox) != 0) {
      return false;
    }
    from = half.data();
    width /= 2;
    height /= 2;
    stride = static_cast<size_t>(width) * 4;
  }
  return libyuv::ARGBScale(from, static_cast<int>(stride), width, height, low_.data(), lowWidth_ * 4, lowWidth_,
                           lowHeight_, libyuv::kFilterBox) == 0;
}

const uint8_t* CameraBlur::lowRow(int index) {
  const size_t rowBytes = static_cast<size_t>(lowWidth_) * 4;
  if (!banded_) {
    return low_.data() + static_cast<size_t>(index) * rowBytes;
  }
  if (index < bandStart_ || index >= bandStart_ + bandRows_) {
    // Rows are asked for in order: the next band starts at this one.
    const int rows = std::min(bandHeight, lowHeight_ - index);
    if (libyuv::ARGBScale(source_ + static_cast<size_t>(index) * factor_ * sourceStride_,
                          static_cast<int>(sourceStride_), lowWidth_ * factor_, rows * factor_, low_.data(),
                          static_cast<int>(rowBytes), lowWidth_, rows, libyuv::kFilterBox) != 0) {
      bandRows_ = 0;
      return nullptr;
    }
    bandStart_ = index;
    bandRows_ = rows;
  }
  return low_.data() + static_cast<size_t>(index - bandStart_) * rowBytes;
}

void CameraBlur::prepareKernel(float sigma) {
  static_assert(maxRadius == largestRadius, "a pass is instantiated for every radius");
  int radius = std::min(maxRadius, static_cast<int>(std::ceil(3.0f * sigma)));
  if (radius < 1 || sigma < 0.2f) {
    radius_ = 0; // the kernel's side taps would round to nothing
    return;
  }
  // Each pass costs by its taps: an outer pair that weighs under 1/512 of
  // the kernel (half a level at most on the sharpest edge, nothing on a
  // camera's soft ones) is left out.
  float gauss[2 * maxRadius + 1];
  const auto tapWeight = [&](int d) { return std::exp(-0.5f * static_cast<float>(d * d) / (sigma * sigma)); };
  float whole = tapWeight(0);
  for (int d = 1; d <= radius; ++d) {
    whole += 2 * tapWeight(d);
  }
  while (radius > 1 && tapWeight(radius) < whole / 512) {
    --radius;
  }
  const int taps = 2 * radius + 1;
  float total = 0;
  for (int k = 0; k < taps; ++k) {
    gauss[k] = tapWeight(k - radius);
    total += gauss[k];
  }
  // Weights in 1/32768ths that add up to exactly one, the centre taking the
  // rounding (a flat picture stays flat): the centre's, then twice each
  // pair's (a side tap weighs under a third, so twice it fits).
  int sum = 0;
  for (int k = 1; k <= radius; ++k) {
    weights_[k] = static_cast<int16_t>(2 * std::lround(32768.0f * gauss[radius + k] / total));
    sum += weights_[k];
  }
  weights_[0] = static_cast<int16_t>(std::min(32767, 32768 - sum));
  radius_ = radius;
  ringRows_ = taps;
}

bool CameraBlur::lowRowFixed(int index, int16_t* into) {
  if (banded_ && factor_ == 2) {
    // Straight from the camera's two rows, the commonest case: no byte
    // picture is made and read again.
    const uint8_t* top = source_ + static_cast<size_t>(2 * index) * sourceStride_;
    camerablur::halveRows(top, top + sourceStride_, channels_, into, lowWidth_);
    return true;
  }
  const uint8_t* row = lowRow(index);
  if (row == nullptr) {
    return false;
  }
  if (channels_ == 4) {
    for (size_t i = 0; i < static_cast<size_t>(lowWidth_) * 4; ++i) {
      into[i] = static_cast<int16_t>(row[i] << fractionBits);
    }
    return true;
  }
  for (size_t j = 0; j < static_cast<size_t>(lowWidth_); ++j) {
    for (size_t c = 0; c < 3; ++c) {
      into[3 * j + c] = static_cast<int16_t>(row[4 * j + c] << fractionBits);
    }
  }
  return true;
}

bool CameraBlur::blurRowAcross(int index) {
  // The row as fixed point, padded with copies of its edge pixels, summed
  // into its place in the ring.
  const size_t step = static_cast<size_t>(channels_);
  const size_t rowLanes = static_cast<size_t>(lowWidth_) * step;
  int16_t* padded = scratch_.data();
  int16_t* middle = padded + step * static_cast<size_t>(radius_);
  if (!lowRowFixed(index, middle)) {
    return false;
  }
  for (int k = 0; k < radius_; ++k) {
    std::copy_n(middle, step, padded + step * static_cast<size_t>(k));
    std::copy_n(middle + rowLanes - step, step, middle + rowLanes + step * static_cast<size_t>(k));
  }
  weightedSum(padded, weights_, radius_, channels_, ring_.data() + static_cast<size_t>(index % ringRows_) * rowLanes,
              static_cast<int>(rowLanes));
  return true;
}

bool CameraBlur::passDown(int index) {
  // The pass down reads rows index - radius .. index + radius, those past
  // the edges repeating the edge rows: all of them are among the last
  // 2 radius + 1 rows blurred across, which the ring holds.
  const int last = std::min(index + radius_, lowHeight_ - 1);
  for (; acrossDone_ <= last; ++acrossDone_) {
    if (!blurRowAcross(acrossDone_)) {
      return false;
    }
  }
  const size_t rowLanes = static_cast<size_t>(lowWidth_) * static_cast<size_t>(channels_);
  for (int k = 0; k < ringRows_; ++k) {
    const int r = std::clamp(index + k - radius_, 0, lowHeight_ - 1);
    downRows_[k] = ring_.data() + static_cast<size_t>(r % ringRows_) * rowLanes;
  }
  return true;
}

const uint8_t* CameraBlur::blurredRow(int index) {
  if (!passDown(index)) {
    return nullptr;
  }
  weightedRows(downRows_, weights_, radius_, blurred_.data(), lowWidth_ * 4);
  return blurred_.data();
}

bool CameraBlur::finishedRow(int index, int16_t* into) {
  if (radius_ == 0) {
    return lowRowFixed(index, into);
  }
  if (!passDown(index)) {
    return false;
  }
  weightedRowsFixed(downRows_, weights_, radius_, into, lowWidth_ * 3);
  return true;
}

bool CameraBlur::finishedRowMixed(int index, const int16_t* above, int16_t* into, int16_t* lower, int16_t* upper) {
  const int lanes = lowWidth_ * 3;
  if (radius_ == 0) {
    if (!lowRowFixed(index, into)) {
      return false;
    }
    mixBoth(above, into, lower, upper, lanes);
    return true;
  }
  if (!passDown(index)) {
    return false;
  }
  weightedRowsMixed(downRows_, weights_, radius_, above, into, lower, upper, lanes);
  return true;
}

void CameraBlur::emitDoubled(int16_t* mixed, platform::PixelBuffer& out, int y) const {
  const int lanes = lowWidth_ * 3;
  std::copy_n(mixed, 3, mixed - 3);
  std::copy_n(mixed + lanes - 3, 3, mixed + lanes);
  doubleAcross(mixed, out.row(y), mirror_, lowWidth_);
}

bool CameraBlur::doubleInto(platform::PixelBuffer& out) {
  // Output rows 2i and 2i + 1 lie between low rows i - 1, i and i, i + 1
  // (the edge rows repeating): as each finished row is made, the row above
  // it and it make the mixed rows on either side of their boundary, the
  // lower one's output row at once, the upper one's next.
  const size_t lanes = static_cast<size_t>(lowWidth_) * 3; // blue, green, red: the camera is opaque
  int16_t* finished[2] = {finished_.data(), finished_.data() + lanes};
  // The two mixed rows, each with a copy of its edge pixel either side.
  int16_t* upper = mixed_.data() + 3;
  int16_t* lower = upper + lanes + 6;
  if (!finishedRow(0, finished[0])) {
    return false;
  }
  std::copy_n(finished[0], lanes, upper); // the top row mixed with itself
  for (int i = 0; i < lowHeight_; ++i) {
    emitDoubled(upper, out, 2 * i);
    if (i + 1 < lowHeight_) {
      if (!finishedRowMixed(i + 1, finished[i % 2], finished[(i + 1) % 2], lower, upper)) {
        return false;
      }
    } else {
      std::copy_n(finished[i % 2], lanes, lower); // the bottom row mixed with itself
    }
    emitDoubled(lower, out, 2 * i + 1);
  }
  return true;
}

} // namespace lanternfly
