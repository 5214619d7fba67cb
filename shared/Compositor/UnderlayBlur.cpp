#include "shared/Compositor/UnderlayBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/cpu/VectorPaths.h"
#include "shared/Compositor/GaussianKernel.h"

namespace lanternfly {

namespace {

int underlayFloorTo(int v, int multiple) { return (v >= 0 ? v : v - (multiple - 1)) / multiple * multiple; }

// The texels of the low-resolution grid (`extent` texels over `frameExtent`
// pixels) that a bilinear read of the frame's pixels [from, to) touches:
// the first and the last, edges clamped as the texture's are.
std::pair<int, int> underlayTexelsRead(int from, int to, int frameExtent, int extent) {
  const auto below = [&](int x) {
    return static_cast<int>(std::floor((static_cast<float>(x) + 0.5f) / static_cast<float>(frameExtent) *
                                           static_cast<float>(extent) -
                                       0.5f));
  };
  return {std::clamp(below(from), 0, extent - 1), std::clamp(below(to - 1) + 1, 0, extent - 1)};
}

#if defined(__x86_64__)
// `count` texels, each the rounded mean of `factor` (a power of two, at
// least 2) columns of `sums` (four 16-bit lanes a column, each the sum of
// `factor` rows) taken in turn.
__attribute__((target("avx2"))) void underlayBoxTexelsAvx2(const uint16_t* sums, int count, int factor,
                                                          uint8_t* texels) {
  int shift = 0;
  while ((1 << shift) < factor * factor) {
    ++shift;
  }
  const __m128i half = _mm_set1_epi32(1 << (shift - 1));
  const __m128i bits = _mm_cvtsi32_si128(shift);
  for (int t = 0; t < count; ++t, sums += 4 * static_cast<size_t>(factor)) {
    // Two columns (eight lanes) widened to 32 bits per step.
    __m256i total = _mm256_setzero_si256();
    for (int x = 0; x < factor; x += 2) {
      total = _mm256_add_epi32(total, _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * x))));
    }
    __m128i lanes = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    lanes = _mm_srl_epi32(_mm_add_epi32(lanes, half), bits);
    const __m128i words = _mm_packus_epi32(lanes, lanes);
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(texels + 4 * static_cast<size_t>(t), &packed, 4);
  }
}

// The sums down `count` rows (rows[r] the r-th) of their bytes [0, lanes),
// written over `sums`, 64 bytes at a time held in registers all the way
// down: each row is read once, a cache line at a time, and the sums are
// stored once. Returns the first byte left undone (a multiple of 64).
__attribute__((target("avx2"))) size_t underlayColumnSumsAvx2(const uint8_t* const* rows, int count, size_t lanes,
                                                              uint16_t* sums) {
  size_t k = 0;
  for (; k + 64 <= lanes; k += 64) {
    __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256(), a2 = _mm256_setzero_si256(),
            a3 = _mm256_setzero_si256();
    for (int r = 0; r < count; ++r) {
      const uint8_t* p = rows[r] + k;
      a0 = _mm256_add_epi16(a0, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
      a1 = _mm256_add_epi16(a1, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))));
      a2 = _mm256_add_epi16(a2, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))));
      a3 = _mm256_add_epi16(a3, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + k), a0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + k + 16), a1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + k + 32), a2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + k + 48), a3);
  }
  return k;
}
#endif

} // namespace

std::optional<SpatialFinishing::Underlay> UnderlayBlur::run(const platform::PixelBuffer& frame,
                                                            const platform::PixelRect& area, float sigma) {
  const int width = frame.width(), height = frame.height();
  if (area.isEmpty() || width < 1 || height < 1 || frame.stride() % 4 != 0) {
    return std::nullopt;
  }
  // The GPU's stage: a box average by the kernel's factor, then a Gaussian
  // of what that factor leaves to do, on a grid of ceil(size / factor).
  const GaussianKernel kernel = GaussianKernel::make(sigma);
  const int factor = kernel.factor;
  const int gridWidth = (width + factor - 1) / factor, gridHeight = (height + factor - 1) / factor;
  // The camera's blur boxes the texels down again by its own factor before
  // it blurs: the held texels come in whole boxes of it, lined up on the
  // grid so that a model moving by a texel does not shift the boxes.
  const int blurFactor = CameraBlur::factorFor(kernel.lowResSigma);
  const int margin = static_cast<int>(std::ceil(3 * kernel.lowResSigma)) + 3 * blurFactor;
  const auto [tx0, tx1] = underlayTexelsRead(area.x, area.x + area.width, width, gridWidth);
  const auto [ty0, ty1] = underlayTexelsRead(area.y, area.y + area.height, height, gridHeight);
  const int wx0 = underlayFloorTo(tx0 - margin, blurFactor), wy0 = underlayFloorTo(ty0 - margin, blurFactor);
  const int wx1 = underlayFloorTo(tx1 + 1 + margin + blurFactor - 1, blurFactor);
  const int wy1 = underlayFloorTo(ty1 + 1 + margin + blurFactor - 1, blurFactor);
  const int heldWidth = wx1 - wx0, heldHeight = wy1 - wy0;
  if (!low_ || low_->width() != heldWidth || low_->height() != heldHeight) {
    low_ = std::make_unique<platform::PixelBuffer>(heldWidth, heldHeight);
    blurred_ = std::make_unique<platform::PixelBuffer>(heldWidth, heldHeight);
  }

  // The texels on the grid: each the mean of its factor x factor pixels,
  // rows and columns past the frame's edge repeating the edge's.
  const int cx0 = std::max(wx0, 0), cx1 = std::min(wx1, gridWidth);
  const int cy0 = std::max(wy0, 0), cy1 = std::min(wy1, gridHeight);
  const int px0 = cx0 * factor, px1 = std::min(cx1 * factor, width);
  const size_t lanes = 4 * static_cast<size_t>(px1 - px0);
  columnSums_.resize(lanes);
  const uint32_t count = static_cast<uint32_t>(factor) * static_cast<uint32_t>(factor);
#if defined(__x86_64__)
  const bool vector = platform::vectorpaths::avx2();
#endif
  sourceRows_.resize(static_cast<size_t>(factor));
  for (int j = cy0; j < cy1; ++j) {
    // Down the box's rows first (a factor of 64 rows of 255 fits 16 bits).
    for (int r = 0; r < factor; ++r) {
      sourceRows_[static_cast<size_t>(r)] = frame.row(std::min(j * factor + r, height - 1)) + 4 * static_cast<size_t>(px0);
    }
    uint16_t* sums = columnSums_.data();
    size_t done = 0;
#if defined(__x86_64__)
    if (vector) {
      done = underlayColumnSumsAvx2(sourceRows_.data(), factor, lanes, sums);
    }
#endif
    std::fill(columnSums_.begin() + static_cast<ptrdiff_t>(done), columnSums_.end(), uint16_t{0});
    for (int r = 0; r < factor; ++r) {
      const uint8_t* source = sourceRows_[static_cast<size_t>(r)];
      for (size_t k = done; k < lanes; ++k) {
        sums[k] = static_cast<uint16_t>(sums[k] + source[k]);
      }
    }
    uint8_t* texel = low_->row(j - wy0) + 4 * static_cast<size_t>(cx0 - wx0);
    int i = cx0;
#if defined(__x86_64__)
    // Texels whose box lies inside the frame, across in vector registers.
    const int whole = std::min(cx1, width / factor);
    if (vector && factor >= 2 && i < whole) {
      underlayBoxTexelsAvx2(sums + 4 * static_cast<size_t>(i * factor - px0), whole - i, factor, texel);
      texel += 4 * static_cast<size_t>(whole - i);
      i = whole;
    }
#endif
    for (; i < cx1; ++i, texel += 4) {
      uint32_t total[4] = {0, 0, 0, 0};
      for (int x = i * factor; x < (i + 1) * factor; ++x) {
        const uint16_t* column = sums + 4 * static_cast<size_t>(std::min(x, width - 1) - px0);
        total[0] += column[0], total[1] += column[1], total[2] += column[2], total[3] += column[3];
      }
      for (int c = 0; c < 4; ++c) {
        texel[c] = static_cast<uint8_t>((total[c] + count / 2) / count);
      }
    }
    // Past the grid's left and right edges: its edge texels, as the
    // texture's clamp reads them.
    uint8_t* row = low_->row(j - wy0);
    for (int i = wx0; i < cx0; ++i) {
      std::memcpy(row + 4 * static_cast<size_t>(i - wx0), row + 4 * static_cast<size_t>(cx0 - wx0), 4);
    }
    for (int i = cx1; i < wx1; ++i) {
      std::memcpy(row + 4 * static_cast<size_t>(i - wx0), row + 4 * static_cast<size_t>(cx1 - 1 - wx0), 4);
    }
  }
  for (int j = wy0; j < wy1; ++j) {
    if (j < cy0 || j >= cy1) {
      std::memcpy(low_->row(j - wy0), low_->row(std::clamp(j, cy0, cy1 - 1) - wy0), 4 * static_cast<size_t>(heldWidth));
    }
  }

  const platform::PixelBuffer* result = low_.get();
  if (kernel.tapCount > 1) {
    if (!blur_.blur(*low_, {0, 0, 1, 1}, false, kernel.lowResSigma, *blurred_)) {
      return std::nullopt;
    }
    result = blurred_.get();
  }
  SpatialFinishing::Underlay underlay;
  underlay.pixels = result->data();
  underlay.stride = result->stride();
  underlay.width = gridWidth;
  underlay.height = gridHeight;
  underlay.x = wx0;
  underlay.y = wy0;
  underlay.heldWidth = heldWidth;
  underlay.heldHeight = heldHeight;
  return underlay;
}

} // namespace lanternfly
