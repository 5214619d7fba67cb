#pragma once
// Scales camera frames to a long side of 480 pixels for hand detection,
// into buffers of a pool that is kept as long as the source size stays.
//
// Not thread-safe: the hand-pose feed uses it on its vision queue only.

#include <cstdint>
#include <memory>

#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"

namespace lanternfly {

class VisionDownsampler final {
public:
  static constexpr int targetLongSide = 480;

  struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };

  // The scaled size of a source of w x h: each side scaled by 480 / long
  // side, rounded half away from zero, then down to an even number, at
  // least 2.
  static Size targetSize(int width, int height);

  // The source scaled into a pooled buffer, or null when it cannot be
  // scaled (empty source, every pool buffer still in use, a failed scale);
  // the caller then analyses the source as it is.
  platform::PixelBufferRef scale(const platform::PixelBuffer& source);

  Size target() const { return {targetWidth_, targetHeight_}; }
  // How often the pool was made (once per change of source size).
  uint64_t poolBuilds() const { return poolBuilds_; }

private:
  std::unique_ptr<platform::PixelBufferPool> pool_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  int targetWidth_ = 0;
  int targetHeight_ = 0;
  uint64_t poolBuilds_ = 0;
};

} // namespace lanternfly
