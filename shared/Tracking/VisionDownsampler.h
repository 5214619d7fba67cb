#pragma once
// Scales camera frames down for detection (by default to a long side of 480
// pixels, the hand detector's), into small buffers of a pool that is kept as
// long as the source size stays. The detection feeds scale on the camera's
// delivery thread, so that no full-size camera buffer waits in a tracker's
// queue or is held through a detection.
//
// Not thread-safe: each feed uses its own on its delivery thread only.

#include <cstdint>
#include <memory>

#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"

namespace lanternfly {

class VisionDownsampler final {
public:
  static constexpr int targetLongSide = 480;

  // Frames are scaled to a long side of `longSide`; with `enlarges` false a
  // smaller frame keeps its size (it is copied).
  explicit VisionDownsampler(int longSide = targetLongSide, bool enlarges = true);

  struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };

  // The scaled size of a source of w x h: each side scaled by long side /
  // source's long side (at most 1 unless `enlarges`), rounded half away
  // from zero, then down to an even number, at least 2.
  static Size targetSize(int width, int height, int longSide = targetLongSide, bool enlarges = true);

  // The source scaled into a pooled buffer, or null when it cannot be
  // scaled (empty source, every pool buffer still in use, a failed scale).
  platform::PixelBufferRef scale(const platform::PixelBuffer& source);
  // The same when `half`, if not null, holds the source's 2x2 means at
  // exactly half its size: where that is the scaled size, `half` is copied
  // (the bytes scale() gives) instead of the source read again.
  platform::PixelBufferRef scale(const platform::PixelBuffer& source, const platform::PixelBuffer* half);

  Size target() const { return {targetWidth_, targetHeight_}; }
  // How often the pool was made (once per change of source size).
  uint64_t poolBuilds() const { return poolBuilds_; }

private:
  const int longSide_;
  const bool enlarges_;
  std::unique_ptr<platform::PixelBufferPool> pool_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  int targetWidth_ = 0;
  int targetHeight_ = 0;
  uint64_t poolBuilds_ = 0;
};

} // namespace lanternfly
