#include "shared/Tracking/VisionDownsampler.h"

#include <algorithm>
#include <cmath>

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include "platform/Log.h"
#include "shared/Compositor/BoxHalving.h"

namespace lanternfly {

namespace {
const platform::Logger& downsamplerLog() {
  return platform::Log::get("studio.quillmere.Lanternfly", "HandPoseFeed.Downsampler");
}

// One detection at a time holds a buffer; the second is the frame on its way
// to the next one. A feed that cannot get one skips the frame, as it would
// skip it while busy.
constexpr size_t poolCapacity = 2;

int scaledSide(int side, double scale) {
  auto rounded = static_cast<int>(std::lround(side * scale));
  return rounded < 2 ? 2 : rounded & ~1;
}
} // namespace

VisionDownsampler::VisionDownsampler(int longSide, bool enlarges) : longSide_(longSide), enlarges_(enlarges) {}

VisionDownsampler::Size VisionDownsampler::targetSize(int width, int height, int longSide, bool enlarges) {
  double scale = static_cast<double>(longSide) / static_cast<double>(std::max(width, height));
  if (!enlarges) {
    scale = std::min(scale, 1.0);
  }
  return {scaledSide(width, scale), scaledSide(height, scale)};
}

platform::PixelBufferRef VisionDownsampler::scale(const platform::PixelBuffer& source) {
  return scale(source, nullptr);
}

platform::PixelBufferRef VisionDownsampler::scale(const platform::PixelBuffer& source,
                                                  const platform::PixelBuffer* half) {
  if (source.width() <= 0 || source.height() <= 0) {
    return nullptr;
  }
  if (!pool_ || source.width() != sourceWidth_ || source.height() != sourceHeight_) {
    Size target = targetSize(source.width(), source.height(), longSide_, enlarges_);
    pool_ = std::make_unique<platform::PixelBufferPool>(target.width, target.height, poolCapacity);
    sourceWidth_ = source.width();
    sourceHeight_ = source.height();
    targetWidth_ = target.width;
    targetHeight_ = target.height;
    ++poolBuilds_;
    downsamplerLog().info("VisionDownsampler ready: {}x{} -> {}x{}", sourceWidth_, sourceHeight_,
                          targetWidth_, targetHeight_);
  }
  platform::PixelBufferRef destination = pool_->acquire();
  if (!destination) {
    return nullptr;
  }
  if (half && halvesExactly(source, *half) && half->width() == targetWidth_ && half->height() == targetHeight_) {
    if (libyuv::ARGBCopy(half->data(), static_cast<int>(half->stride()), destination->data(),
                         static_cast<int>(destination->stride()), targetWidth_, targetHeight_) == 0) {
      return destination;
    }
  }
  // The usual camera is exactly twice the analysed size: its 2x2 means, in
  // wide vector steps, and the same bytes as a half made elsewhere, so the
  // detector sees one picture whichever way the frame came.
  if (halveBgra(source, *destination)) {
    return destination;
  }
  int result = libyuv::ARGBScale(source.data(), static_cast<int>(source.stride()), source.width(), source.height(),
                                 destination->data(), static_cast<int>(destination->stride()), targetWidth_,
                                 targetHeight_, libyuv::kFilterBox);
  if (result != 0) {
    downsamplerLog().error("ARGBScale failed: {}", result);
    return nullptr;
  }
  return destination;
}

} // namespace lanternfly
