/*
 * Turns a geometry into tables of taps, each a source index and a weight, and fills the
 * destination from them row by row. The public calls check the geometry and hand it to run(),
 * which has prepare() rebuild the tables if the geometry changed, filters source rows along x into
 * two buffers and blends those along y. A tap reads its index and the one after it, hence the
 * minimum of two source pixels a side. The AVX2 paths round as the scalar ones do, so both give
 * the same bytes.
 */
#include "shared/Compositor/BilinearScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/cpu/VectorPaths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LF_SCALER_X86 1
#endif

namespace lanternfly {

namespace {

// a + (b - a) * weight / 256, rounded as the vector code rounds it.
inline uint8_t lerp(int a, int b, int weight) {
  // The 128 brings a weight in 256ths to the 15-bit scale of _mm256_mulhrs_epi16, and 16384 is
  // half a step, so exact halves round up. From 10 to 11 at weight 128, (16384 + 16384) >> 15 is 1
  // and gives 11; from 10 to 9 the sum is 0 and gives 10.
  return static_cast<uint8_t>(a + (((b - a) * 128 * weight + 16384) >> 15));
}

void blendRowsScalar(const uint8_t* a, const uint8_t* b, int weight, uint8_t* out, size_t bytes, size_t from) {
  for (size_t i = from; i < bytes; ++i) {
    out[i] = lerp(a[i], b[i], weight);
  }
}

#if LF_SCALER_X86
// a + (b - a) * w / 256 for sixteen bytes widened to 16 bits.
__attribute__((target("avx2"))) inline __m256i lerp16(__m128i a, __m128i b, __m256i w) {
  const __m256i x = _mm256_cvtepu8_epi16(a);
  const __m256i y = _mm256_cvtepu8_epi16(b);
  // The widest difference, 255, becomes 32640 after the shift by 7 and still fits a signed 16-bit
  // lane; a larger shift would overflow it.
  return _mm256_add_epi16(x, _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(y, x), 7), w));
}

__attribute__((target("avx2"))) void blendRowsAvx2(const uint8_t* a, const uint8_t* b, int weight, uint8_t* out,
                                                    size_t bytes) {
  const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(weight));
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i low = lerp16(_mm256_castsi256_si128(x), _mm256_castsi256_si128(y), w);
    const __m256i high = lerp16(_mm256_extracti128_si256(x, 1), _mm256_extracti128_si256(y, 1), w);
    // The pack works within each 128-bit half and leaves the eight-byte groups in the order 0, 2,
    // 1, 3; the permute puts them back in memory order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  blendRowsScalar(a, b, weight, out, bytes, i);
}

// Eight destination pixels from the source pixels at base + offsets and
// the ones after them.
__attribute__((target("avx2"))) inline void filterBlockAvx2(const uint8_t* source, int base, const int32_t* offsets,
                                                             const int16_t* weights, uint8_t* out) {
  // Offsets must be 0 to 7, since the permute looks only at their low three bits. The two loads
  // cover source pixels base to base + 8, and prepare() admits only blocks for which these lie
  // inside the row.
  const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets));
  const __m256i left = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * static_cast<size_t>(base))), index);
  const __m256i right = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * static_cast<size_t>(base + 1))), index);
  const __m256i low = lerp16(_mm256_castsi256_si128(left), _mm256_castsi256_si128(right),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)));
  const __m256i high = lerp16(_mm256_extracti128_si256(left, 1), _mm256_extracti128_si256(right, 1),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16)));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), _MM_SHUFFLE(3, 1, 2, 0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
}
#endif

bool avx2Available() {
#if LF_SCALER_X86
  return platform::vectorpaths::avx2();
#else
  return false;
#endif
}

} // namespace

bool BilinearScaler::handles(const Geometry& g) {
  if (g.sourceWidth < 2 || g.sourceHeight < 2 || g.width < 1 || g.height < 1) {
    return false;
  }
  const double cropWidth = static_cast<double>(g.crop.u1 - g.crop.u0) * g.sourceWidth;
  // The small margin keeps a crop of equal width from failing on float rounding. Only the width is
  // limited; a crop taller than the destination passes.
  return cropWidth > 0 && cropWidth <= g.width + 1e-3 && g.crop.v1 > g.crop.v0;
}

std::vector<BilinearScaler::Tap> BilinearScaler::taps(int sourceSize, float t0, float t1, bool reverse, int size) {
  std::vector<Tap> taps(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) {
    // The half steps map pixel centres to pixel centres. With sourceSize 4, a range of 0 to 1 and
    // size 8, i = 1 gives t = 0.1875 and s = 0.25, so index 0 with weight 64, while i = 0 gives s
    // = -0.25 and is clamped.
    const double t = (i + 0.5) / size;
    const double u = reverse ? t1 - t * (static_cast<double>(t1) - t0) : t0 + t * (static_cast<double>(t1) - t0);
    const double s = u * sourceSize - 0.5; // in source pixel centres
    const double whole = std::floor(s);
    Tap tap{static_cast<int>(whole), static_cast<int16_t>(std::lround((s - whole) * 256))};
    if (tap.index < 0) {
      tap = {0, 0}; // clamped to the first pixel
    } else if (tap.index >= sourceSize - 1) {
      // Index + 1 must stay inside the source, so the last pixel is reached as the full-weight
      // neighbour of sourceSize - 2. In the same example i = 7 gives s = 3.25, which becomes {2,
      // 256}.
      tap = {sourceSize - 2, 256}; // clamped to the last
    }
    taps[static_cast<size_t>(i)] = tap;
  }
  return taps;
}

void BilinearScaler::prepare(const Geometry& g) {
  if (prepared_ && geometry_ == g) {
    return;
  }
  geometry_ = g;
  prepared_ = true;
  columns_ = taps(g.sourceWidth, g.crop.u0, g.crop.u1, g.mirror, g.width);
  rows_ = taps(g.sourceHeight, g.crop.v0, g.crop.v1, false, g.height);
  const size_t blocks = static_cast<size_t>(g.width / 8);
  blockBase_.assign(blocks, -1);
  blockOffsets_.assign(blocks * 8, 0);
  columnWeights_.resize(static_cast<size_t>(g.width) * 4);
  for (size_t x = 0; x < columns_.size(); ++x) {
    std::fill_n(columnWeights_.begin() + static_cast<std::ptrdiff_t>(4 * x), 4, columns_[x].weight);
  }
  for (size_t b = 0; b < blocks; ++b) {
    // A mirrored block has falling indices, so its first column need not be the lowest.
    int lowest = columns_[8 * b].index, highest = lowest;
    for (size_t k = 1; k < 8; ++k) {
      lowest = std::min(lowest, columns_[8 * b + k].index);
      highest = std::max(highest, columns_[8 * b + k].index);
    }
    // Eight pixels from the base and eight from the next are read whole.
    if (highest - lowest <= 7 && lowest + 9 <= g.sourceWidth) {
      blockBase_[b] = lowest;
      for (size_t k = 0; k < 8; ++k) {
        blockOffsets_[8 * b + k] = columns_[8 * b + k].index - lowest;
      }
    }
  }
  rowA_.resize(static_cast<size_t>(g.width) * 4);
  rowB_.resize(static_cast<size_t>(g.width) * 4);
}

namespace {

void filterPixel(const uint8_t* sourceRow, int index, int weight, uint8_t* out) {
  const uint8_t* left = sourceRow + 4 * static_cast<size_t>(index);
  for (size_t c = 0; c < 4; ++c) {
    out[c] = lerp(left[c], left[4 + c], weight);
  }
}

#if LF_SCALER_X86
__attribute__((target("avx2"))) void filterBlocksAvx2(const uint8_t* sourceRow, const std::vector<int>& bases,
                                                       const int32_t* offsets, const int16_t* weights,
                                                       const BilinearScaler::Tap* columns, uint8_t* out) {
  for (size_t b = 0; b < bases.size(); ++b) {
    if (bases[b] >= 0) {
      filterBlockAvx2(sourceRow, bases[b], offsets + 8 * b, weights + 32 * b, out + 32 * b);
    } else {
      for (size_t k = 8 * b; k < 8 * b + 8; ++k) {
        filterPixel(sourceRow, columns[k].index, columns[k].weight, out + 4 * k);
      }
    }
  }
}
#endif

} // namespace

void BilinearScaler::filterColumns(const uint8_t* sourceRow, uint8_t* out) const {
  size_t x = 0;
#if LF_SCALER_X86
  if (avx2_) {
    filterBlocksAvx2(sourceRow, blockBase_, blockOffsets_.data(), columnWeights_.data(), columns_.data(), out);
    x = 8 * blockBase_.size();
  }
#endif
  for (; x < columns_.size(); ++x) {
    filterPixel(sourceRow, columns_[x].index, columns_[x].weight, out + 4 * x);
  }
}

bool BilinearScaler::scale(const Geometry& g, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride) {
  return scale(
      g, [&](int index) { return src + srcStride * static_cast<size_t>(index); }, dst, dstStride);
}

bool BilinearScaler::scale(const Geometry& g, const RowSource& row, uint8_t* dst, size_t dstStride) {
  return handles(g) && run(g, row, dst, dstStride);
}

bool BilinearScaler::scaleAsDrawn(const Geometry& g, const uint8_t* src, size_t srcStride, uint8_t* dst,
                                  size_t dstStride) {
  // The negated comparisons also turn away a NaN crop edge.
  if (g.sourceWidth < 2 || g.sourceHeight < 2 || g.width < 1 || g.height < 1 || !(g.crop.u1 > g.crop.u0) ||
      !(g.crop.v1 > g.crop.v0)) {
    return false;
  }
  return run(
      g, [&](int index) { return src + srcStride * static_cast<size_t>(index); }, dst, dstStride);
}

bool BilinearScaler::run(const Geometry& g, const RowSource& row, uint8_t* dst, size_t dstStride) {
  prepare(g);
  avx2_ = avx2Available();
  const size_t bytes = static_cast<size_t>(g.width) * 4;
  // Starting at -1 would not do: a first tap of index 0 would then count as the next row and swap
  // in a buffer not yet filtered for this picture.
  int rowAIndex = -2; // the source row held column-filtered in rowA_ (rowB_ holds the next)
  for (int y = 0; y < g.height; ++y) {
    const Tap tap = rows_[static_cast<size_t>(y)];
    if (tap.index != rowAIndex) {
      // When the taps advance by one row, the old lower row becomes the upper one and only one new
      // row is filtered. Going from index 0 to 1 asks for row 2 alone; a jump from 0 to 2 asks for
      // rows 2 and 3. Row taps are built unreversed, so the requested indices keep increasing.
      if (tap.index == rowAIndex + 1) {
        std::swap(rowA_, rowB_);
      } else {
        filterColumns(row(tap.index), rowA_.data());
      }
      filterColumns(row(tap.index + 1), rowB_.data());
      rowAIndex = tap.index;
    }
    uint8_t* out = dst + dstStride * static_cast<size_t>(y);
    // At weight 0 or 256 the blend would return one of the two rows unchanged, so a copy gives the
    // same bytes.
    if (tap.weight == 0) {
      std::memcpy(out, rowA_.data(), bytes);
    } else if (tap.weight == 256) {
      std::memcpy(out, rowB_.data(), bytes);
    } else {
#if LF_SCALER_X86
      if (avx2_) {
        blendRowsAvx2(rowA_.data(), rowB_.data(), tap.weight, out, bytes);
        continue;
      }
#endif
      blendRowsScalar(rowA_.data(), rowB_.data(), tap.weight, out, bytes, 0);
    }
  }
  return true;
}

} // namespace lanternfly
