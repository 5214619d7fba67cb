#pragma once
// The camera layer's Gaussian blur, made on the CPU straight into a frame of
// the output's size: the camera's crop is box-averaged down by a power of two
// that grows with sigma, blurred there with the Gaussian that the box average
// and the bilinear enlargement leave to do (in 16-bit fixed point), and
// enlarged back (mirrored when asked) as a linearly filtered texture would be
// drawn. Its cost falls as sigma grows and never rises above that of the
// factor-2 case, whereas a full-resolution blur on a software renderer costs
// a third of a second.
//
// Buffers are kept between calls of the same size. Not thread-safe; one
// instance per caller (the compositor's thread).

#include <cstdint>
#include <vector>

#include "platform/PixelBuffer.h"
#include "shared/Compositor/BilinearScaler.h"
#include "shared/Compositor/CompositeGeometry.h"

namespace lanternfly {

class CameraBlur final {
public:
  // Blurs under this sigma (in output pixels) change no pixel by a level
  // that shows at 1080p: they are not run, and the camera is drawn sharp.
  static constexpr float minimumSigma = 1.0f;

  // The downsample factor for a blur of `outputSigma` output pixels: 2 below
  // about 3.1, 4 below 16, then doubling so the low-resolution sigma stays
  // between about 2 and 4 texels: less would let the box average's aliasing
  // and the enlargement's corners through (moire on fine camera detail,
  // steps in smooth areas). Factor 4 starts lower, at 0.6 texels, because
  // the pass at factor 2 costs more than the whole chain at factor 4 (see
  // the .cpp).
  static int factorFor(float outputSigma);

  // Fills `out` with the part `crop` (normalised) of `camera`, blurred with
  // `sigma` camera pixels, scaled to fill `out` and mirrored left to right
  // when `mirror`. False when a size is degenerate or a scale fails.
  bool blur(const platform::PixelBuffer& camera, CompositeGeometry::UVRect crop, bool mirror, float sigma,
            platform::PixelBuffer& out);

private:
  void blurLowResolution(float sigma);

  int lowWidth_ = 0;
  int lowHeight_ = 0;
  std::vector<uint8_t> low_;       // the box-averaged crop, BGRA, blurred in place
  std::vector<int16_t> middle_;   // the horizontal pass's result, fixed point
  std::vector<int16_t> scratch_;  // one padded row, fixed point
  BilinearScaler enlarge_;
};

} // namespace lanternfly
