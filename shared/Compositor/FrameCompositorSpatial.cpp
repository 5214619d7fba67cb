// The compositor's 3D layer finished on the CPU (see FrameCompositor.h).

#include <algorithm>
#include <cmath>

#include "shared/Compositor/FrameCompositor.h"

namespace lanternfly {

std::optional<bool> FrameCompositor::finishSpatialOnCpu(const CompositorInputs::Spatial& spatial, bool mirror,
                                                        platform::PixelBuffer& out) {
  const platform::ImageRef& image = spatial.texture;
  const std::pair<uint64_t, uint64_t> key{image->identity, image->generation};
  if (image->width != width_ || image->height != height_) {
    return std::nullopt;
  }
  if (spatialCoverageKey_ != key) {
    // Read once per rendered image, and only where the renderer drew.
    spatialVisible_ = platform::coverageOf(*image).visible;
    spatialCoverageKey_ = key;
  }
  if (!spatialFinishing_.prepare(image, spatialVisible_, spatial, width_, height_)) {
    return std::nullopt;
  }
  const platform::PixelRect area = spatialFinishing_.area(mirror);
  if (area.isEmpty()) {
    return true;
  }
  if (!(spatial.underlayBlurSigma > CameraBlur::minimumSigma)) {
    spatialFinishing_.blendOver(out, mirror, nullptr);
    return true;
  }
  // The blur is made on the CPU too, from the frame as it stands under the
  // layer: the pump's frame then needs no GL at all, so it never waits
  // behind the 3D renderer's drawing on a software renderer.
  const std::optional<SpatialFinishing::Underlay> underlay = underlayCpuBlur_.run(out, area, spatial.underlayBlurSigma);
  // As the GL pass does without its blur: the sharp frame under it.
  spatialFinishing_.blendOver(out, mirror, underlay ? &*underlay : nullptr);
  return true;
}

} // namespace lanternfly
