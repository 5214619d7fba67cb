/*
 * Turns a picture into a low and a high luminance level. Luma is computed for every pixel first,
 * then interior pixels that pass an optional local contrast test are counted in a histogram, and a
 * running total finds the two percentile bins. Their centres give the returned range, widened when
 * too narrow.
 */
#include "shared/Compositor/TonalEnvelopeAnalyzer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/PixelBuffer.h"

namespace lanternfly::TonalEnvelopeAnalyzer {

namespace {

// The bin scale and the 0.015625 (1/64) below are literals tied to this count and must change with
// it.
constexpr int bins = 64;

// Rec. 709 luma of 8-bit channels, in 32-bit floats, in this order.
float luminance(const uint8_t* bgra) {
  return 0.2126f * static_cast<float>(bgra[2]) + 0.7152f * static_cast<float>(bgra[1]) +
         0.0722f * static_cast<float>(bgra[0]);
}

float clampUnit(float v) { return std::max(std::min(v, 1.0f), 0.0f); }

} // namespace

std::optional<TonalEnvelope> sample(const platform::PixelBuffer& picture, bool useConservativePercentiles,
                                    float sampleSensitivity) {
  const int w = picture.width(), h = picture.height();
  if (w < 3 || h < 3) {
    return std::nullopt;
  }
  std::vector<float> luma(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = picture.row(y);
    for (int x = 0; x < w; ++x) {
      luma[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = luminance(row + 4 * x);
    }
  }
  auto at = [&](int x, int y) { return luma[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; };

  const bool neighbourhoodTest = sampleSensitivity > 0;
  const float threshold = (1 - sampleSensitivity) * 64 + 8;
  std::array<int, bins> histogram{};
  int count = 0;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const float l = at(x, y);
      if (neighbourhoodTest) {
        float sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            sum += at(x + dx, y + dy);
          }
        }
        // At sensitivity 0.5 the threshold is 40: a lone 255 on black (mean 28.3) is dropped,
        // while its black neighbours, 28.3 off their mean, still count.
        if (std::fabs(l - sum / 9) > threshold) {
          continue;
        }
      }
      const int bin = std::min(static_cast<int>(l * 64 * 0.00390625f), bins - 1);
      ++histogram[static_cast<size_t>(bin)];
      ++count;
    }
  }
  if (count == 0) {
    return std::nullopt;
  }

  const float lowP = useConservativePercentiles ? 0.1f : 0.05f;
  const float highP = useConservativePercentiles ? 0.9f : 0.95f;
  const int lowTarget = static_cast<int>(lowP * static_cast<float>(count));
  const int highTarget = static_cast<int>(highP * static_cast<float>(count));
  int lowBin = -1, highBin = -1, running = 0;
  for (int bin = 0; bin < bins && highBin < 0; ++bin) {
    running += histogram[static_cast<size_t>(bin)];
    // Tested before the high target, which is never smaller, so lowBin is set by the time highBin
    // ends the loop; one bin can be both.
    if (lowBin < 0 && running >= lowTarget) {
      lowBin = bin;
    }
    if (running >= highTarget) {
      highBin = bin;
    }
  }
  if (highBin < 0) {
    highBin = bins - 1;
  }
  const float b = (static_cast<float>(lowBin) + 0.5f) * 0.015625f;
  const float t = (static_cast<float>(highBin) + 0.5f) * 0.015625f;
  const float mid = (b + t) * 0.5f;
  // Keeps the levels at least 0.05 apart before clamping: with both in bin 32 (centre 0.508) the
  // result is about 0.483 to 0.533. Clamping near 0 or 1 can narrow that again.
  const float half = std::max(t - b, 0.05f) * 0.5f;
  return TonalEnvelope{clampUnit(mid - half), clampUnit(mid + half)};
}

} // namespace lanternfly::TonalEnvelopeAnalyzer
