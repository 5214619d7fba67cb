/*
 * Ranks a camera's formats by pixel count under a size cap and turns a format's frame rate ranges
 * into the duration of one frame, using nothing but the arguments, so the two functions can be
 * called in either order.
 */
#include "shared/Camera/CameraFormatChoice.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::CameraFormatChoice {

using platform::CameraFormat;

std::optional<CameraFormat> preferredFormat(const std::vector<CameraFormat>& formats, int maxWidth, int maxHeight) {
  // Pointers into `formats`, so a format is copied only when the winner is returned.
  std::vector<const CameraFormat*> pool;
  for (const CameraFormat& f : formats) {
    if (f.width <= maxWidth && f.height <= maxHeight) {
      pool.push_back(&f);
    }
  }
  if (pool.empty()) {
    for (const CameraFormat& f : formats) {
      pool.push_back(&f);
    }
  }
  if (pool.empty()) {
    return std::nullopt;
  }
  auto score = [](const CameraFormat& f) {
    bool holds30 = std::any_of(f.frameRateRanges.begin(), f.frameRateRanges.end(),
                               [](const platform::FrameRateRange& r) { return r.contains(30); });
    // Widened to 64 bits before the multiplication, so a huge format cannot overflow int. The
    // bonus settles equal areas and cannot beat a larger one: 1920x1080 scores 2073600, or 2073601
    // with 30 fps.
    return static_cast<int64_t>(f.width) * f.height + (holds30 ? 1 : 0);
  };
  const CameraFormat* best = pool.front();
  for (const CameraFormat* f : pool) {
    if (score(*f) > score(*best)) {
      best = f;
    }
  }
  return *best;
}

std::optional<platform::FrameDuration> frameDuration(const CameraFormat& format) {
  const auto& ranges = format.frameRateRanges;
  if (ranges.empty()) {
    return std::nullopt;
  }
  for (const auto& range : ranges) {
    if (range.contains(30)) {
      return platform::FrameDuration{1, 30};
    }
  }
  // Reached only when no range holds 30. Ranges of 5-10 and 12-12 give 1/12, and 50-90 is capped
  // to 1/60.
  const auto* fastest = &ranges.front();
  for (const auto& range : ranges) {
    if (range.maxFrameRate > fastest->maxFrameRate) {
      fastest = &range;
    }
  }
  // std::lround rounds halves away from zero.
  auto rate = static_cast<int32_t>(std::lround(std::min(fastest->maxFrameRate, 60.0)));
  if (rate < 1) {
    return std::nullopt; // a range below half a frame a second names no usable duration
  }
  return platform::FrameDuration{1, rate};
}

} // namespace lanternfly::CameraFormatChoice
