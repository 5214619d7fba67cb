#include "shared/Compositor/CameraBlur.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace lanternfly {

namespace {

// Largest kernel radius in low-resolution texels; factorFor keeps the
// low-resolution sigma under 4, so 3 sigma stays inside it.
constexpr int maxRadius = 12;

// out[i] = sum over k of weights[k] * in[i + 4k], for `count` floats: one
// tap row of the separable blur over interleaved BGRA floats.
template <class Unused = void> inline void weightedSumBody(const float* in, const float* weights, int taps, float* out,
                                                           int count) {
  for (int i = 0; i < count; ++i) {
    out[i] = weights[0] * in[i];
  }
  for (int k = 1; k < taps; ++k) {
    const float w = weights[k];
    const float* src = in + 4 * k;
    for (int i = 0; i < count; ++i) {
      out[i] += w * src[i];
    }
  }
}

// out[i] = sum over k of weights[k] * rows[k][i]: the vertical pass's taps.
template <class Unused = void> inline void weightedRowsBody(const float* const* rows, const float* weights, int taps,
                                                            float* out, int count) {
  for (int i = 0; i < count; ++i) {
    out[i] = weights[0] * rows[0][i];
  }
  for (int k = 1; k < taps; ++k) {
    const float w = weights[k];
    const float* src = rows[k];
    for (int i = 0; i < count; ++i) {
      out[i] += w * src[i];
    }
  }
}

// The same loops built for AVX2, chosen at run time where the processor has
// it (an explicit check rather than ifunc clones, whose resolvers run before
// a sanitizer's runtime is up).
#if defined(__x86_64__)
__attribute__((target("avx2"))) void weightedSumAvx2(const float* in, const float* weights, int taps, float* out,
                                                     int count) {
  weightedSumBody(in, weights, taps, out, count);
}
__attribute__((target("avx2"))) void weightedRowsAvx2(const float* const* rows, const float* weights, int taps,
                                                      float* out, int count) {
  weightedRowsBody(rows, weights, taps, out, count);
}
bool hasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

void weightedSum(const float* in, const float* weights, int taps, float* out, int count) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    weightedSumAvx2(in, weights, taps, out, count);
    return;
  }
#endif
  weightedSumBody(in, weights, taps, out, count);
}

void weightedRows(const float* const* rows, const float* weights, int taps, float* out, int count) {
#if defined(__x86_64__)
  if (hasAvx2()) {
    weightedRowsAvx2(rows, weights, taps, out, count);
    return;
  }
#endif
  weightedRowsBody(rows, weights, taps, out, count);
}

} // namespace

int CameraBlur::factorFor(float outputSigma) {
  int factor = 2;
  while (factor < 64 && outputSigma >= 4.0f * static_cast<float>(factor)) {
    factor *= 2;
  }
  return factor;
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
  if (lowWidth != lowWidth_ || lowHeight != lowHeight_) {
    lowWidth_ = lowWidth;
    lowHeight_ = lowHeight;
    low_.assign(static_cast<size_t>(lowWidth) * lowHeight * 4, 0);
    planes_.assign(low_.size(), 0);
    scratch_.assign(static_cast<size_t>(lowWidth + 2 * maxRadius) * 4, 0);
  }
  const uint8_t* source = camera.data() + static_cast<size_t>(y0) * camera.stride() + static_cast<size_t>(x0) * 4;
  if (libyuv::ARGBScale(source, static_cast<int>(camera.stride()), x1 - x0, y1 - y0, low_.data(), lowWidth * 4,
                        lowWidth, lowHeight, libyuv::kFilterBox) != 0) {
    return false;
  }
  // What the box average (variance (f^2 - 1) / 12) and the bilinear
  // enlargement (f^2 / 6 on average) blur on their own, in output pixels.
  const double f = factor;
  const double own = (f * f - 1) / 12.0 + f * f / 6.0;
  const double remaining = static_cast<double>(outputSigma) * outputSigma - own;
  if (remaining > 0) {
    blurLowResolution(static_cast<float>(std::sqrt(remaining) / f));
  }
  const BilinearScaler::Geometry geometry{lowWidth, lowHeight, {0, 0, 1, 1}, mirror, out.width(), out.height()};
  return enlarge_.scale(geometry, low_.data(), static_cast<size_t>(lowWidth) * 4, out.data(), out.stride());
}

void CameraBlur::blurLowResolution(float sigma) {
  const int radius = std::min(maxRadius, static_cast<int>(std::ceil(3.0f * sigma)));
  if (radius < 1 || sigma < 0.2f) {
    return; // the kernel's side taps would round to nothing
  }
  const int taps = 2 * radius + 1;
  float weights[2 * maxRadius + 1];
  float total = 0;
  for (int k = 0; k < taps; ++k) {
    const float d = static_cast<float>(k - radius);
    weights[k] = std::exp(-0.5f * d * d / (sigma * sigma));
    total += weights[k];
  }
  for (int k = 0; k < taps; ++k) {
    weights[k] /= total;
  }
  const int w = lowWidth_, h = lowHeight_;
  const size_t rowFloats = static_cast<size_t>(w) * 4;
  for (size_t i = 0; i < low_.size(); ++i) {
    planes_[i] = low_[i];
  }
  // Horizontal: each row padded with copies of its edge pixels, then summed
  // back into place.
  float* padded = scratch_.data();
  for (int y = 0; y < h; ++y) {
    float* row = planes_.data() + static_cast<size_t>(y) * rowFloats;
    for (int k = 0; k < radius; ++k) {
      std::copy_n(row, 4, padded + 4 * k);
      std::copy_n(row + rowFloats - 4, 4, padded + 4 * (radius + w + k));
    }
    std::copy_n(row, rowFloats, padded + 4 * radius);
    weightedSum(padded, weights, taps, row, static_cast<int>(rowFloats));
  }
  // Vertical: rows above and below the edges repeat the edge rows; the sums
  // go to the scratch rows, then back to bytes.
  const float* rows[2 * maxRadius + 1];
  for (int y = 0; y < h; ++y) {
    for (int k = 0; k < taps; ++k) {
      const int r = std::clamp(y + k - radius, 0, h - 1);
      rows[k] = planes_.data() + static_cast<size_t>(r) * rowFloats;
    }
    float* sum = scratch_.data();
    weightedRows(rows, weights, taps, sum, static_cast<int>(rowFloats));
    uint8_t* dst = low_.data() + static_cast<size_t>(y) * rowFloats;
    for (size_t i = 0; i < rowFloats; ++i) {
      dst[i] = static_cast<uint8_t>(std::min(255.0f, sum[i] + 0.5f));
    }
  }
}

} // namespace lanternfly
