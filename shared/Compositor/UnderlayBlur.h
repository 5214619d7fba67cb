#pragma once
// The blurred frame under the 3D layer, made on the CPU for a frame made on
// the CPU: the texels the GPU's blur stage would leave in its low-resolution
// texture (the frame box-averaged by the kernel's factor, then blurred with
// the sigma that factor leaves to do), made only where the layer's blend
// reads them plus the blur's reach. The blur itself is the camera's
// (CameraBlur), run over those low-resolution texels.
//
// Buffers are kept between calls. Not thread-safe; one instance per caller
// (the compositor's thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/PixelBuffer.h"
#include "shared/Compositor/CameraBlur.h"
#include "shared/Compositor/SpatialFinishing.h"

namespace lanternfly {

class UnderlayBlur final {
public:
  // The underlay of `frame` blurred with `sigma` frame pixels, for a blend
  // that reads it over `area` (frame pixels): valid until the next call.
  // Nothing when the area is empty, the frame's rows are not whole pixels
  // or the blur fails.
  std::optional<SpatialFinishing::Underlay> run(const platform::PixelBuffer& frame, const platform::PixelRect& area,
                                                float sigma);

private:
  std::unique_ptr<platform::PixelBuffer> low_;     // the box-averaged texels, edges repeated past the grid
  std::unique_ptr<platform::PixelBuffer> blurred_; // the same texels blurred
  std::vector<uint16_t> columnSums_;               // one texel row's sums down its source rows
  std::vector<const uint8_t*> sourceRows_;         // and those rows
  CameraBlur blur_;
};

} // namespace lanternfly
