/*
 * Scans the word list once, remembering only where the best icon so far starts, then copies that
 * icon into a new image. Since `best` points into `words`, the caller's data must stay valid until
 * the call returns.
 */
#include "platform/capture/WindowIcon.h"

#include <algorithm>

namespace lanternfly::platform::WindowIcon {

ImageRef pick(std::span<const uint32_t> words, int size) {
  const uint32_t* best = nullptr;
  uint32_t bestWidth = 0, bestHeight = 0;
  auto shorter = [](uint32_t w, uint32_t h) { return std::min(w, h); };
  size_t at = 0;
  while (words.size() - at >= 2) {
    const uint32_t width = words[at], height = words[at + 1];
    // Ends the scan, not the call: a best found earlier is still returned. The limit also keeps
    // width x height at 65536 or less.
    if (width == 0 || height == 0 || width > maxSide || height > maxSide) {
      break; // not an icon list we can trust past this point
    }
    const size_t pixels = size_t(width) * height;
    if (words.size() - at - 2 < pixels) {
      break; // cut short
    }
    const uint32_t* data = words.data() + at + 2;
    // A negative size cast to unsigned would be huge and nothing would fit, so anything below 1
    // counts as 1.
    const bool fits = shorter(width, height) >= uint32_t(std::max(size, 1));
    const bool bestFits = best != nullptr && shorter(bestWidth, bestHeight) >= uint32_t(std::max(size, 1));
    // With size 32 and square icons of 16, 64 and 48, 16 is taken first, 64 replaces it because it
    // fits, and 48 wins as the tighter fit. Ties keep the earlier icon.
    const bool better = best == nullptr ||
                        (fits && (!bestFits || shorter(width, height) < shorter(bestWidth, bestHeight))) ||
                        (!fits && !bestFits && shorter(width, height) > shorter(bestWidth, bestHeight));
    if (better) {
      best = data;
      bestWidth = width;
      bestHeight = height;
    }
    at += 2 + pixels;
  }
  if (best == nullptr) {
    return nullptr;
  }
  auto image = makeImage(static_cast<int>(bestWidth), static_cast<int>(bestHeight));
  for (uint32_t y = 0; y < bestHeight; ++y) {
    uint8_t* row = image->bgra.data() + image->stride * y;
    for (uint32_t x = 0; x < bestWidth; ++x) {
      const uint32_t argb = best[size_t(y) * bestWidth + x];
      row[4 * x + 0] = static_cast<uint8_t>(argb & 0xff);
      row[4 * x + 1] = static_cast<uint8_t>((argb >> 8) & 0xff);
      row[4 * x + 2] = static_cast<uint8_t>((argb >> 16) & 0xff);
      row[4 * x + 3] = static_cast<uint8_t>((argb >> 24) & 0xff);
    }
  }
  return image;
}

} // namespace lanternfly::platform::WindowIcon
