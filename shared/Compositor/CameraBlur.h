#pragma once
// The camera layer's Gaussian blur, made on the CPU straight into a frame of
// the output's size: the camera's crop is box-averaged down by a power of two
// that grows with sigma, blurred there with the Gaussian that the box average
// and the bilinear enlargement leave to do (in 16-bit fixed point), and
// enlarged back (mirrored when asked) as a linearly filtered texture would be
// drawn. The three steps run a row at a time (each low-resolution row is
// made as the enlargement reaches it), so only the camera is read from
// memory and only the output written. Its cost falls as sigma grows and
// never rises above that of the factor-2 case, whereas a full-resolution
// blur on a software renderer costs a third of a second.
//
// The camera's frames are opaque, and so is its layer in the output: where
// the enlargement is an exact doubling (factor 2 onto an even size, the
// commonest case) only blue, green and red are blurred and alpha is written
// 255, a quarter less work. Elsewhere alpha is blurred with the colour.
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

  // How far, in output pixels, a pixel of a blur of `outputSigma` output
  // pixels reaches when the crop is the output's size: its value comes from
  // the camera's pixels within this distance alone, and a blur of a part of
  // the camera is exact this far in from the part's own edges.
  static int reachFor(float outputSigma);

  // Fills `out` with the part `crop` (normalised) of `camera`, blurred with
  // `sigma` camera pixels, scaled to fill `out` and mirrored left to right
  // when `mirror`. False when a size is degenerate or a scale fails.
  bool blur(const platform::PixelBuffer& camera, CompositeGeometry::UVRect crop, bool mirror, float sigma,
            platform::PixelBuffer& out);

private:
  // Largest kernel radius in low-resolution texels; factorFor keeps the
  // low-resolution sigma under 4, so 3 sigma stays inside it.
  static constexpr int maxRadius = 12;

  // The Gaussian left to the low-resolution passes, in texels.
  static float lowSigmaFor(float outputSigma, int factor);
  void prepareKernel(float sigma);
  bool averageWhole(int width, int height);
  const uint8_t* lowRow(int index);
  bool blurRowAcross(int index);
  const uint8_t* blurredRow(int index);
  bool lowRowFixed(int index, int16_t* into);
  bool passDown(int index);
  bool finishedRow(int index, int16_t* into);
  bool finishedRowMixed(int index, const int16_t* above, int16_t* into, int16_t* lower, int16_t* upper);
  void emitDoubled(int16_t* mixed, platform::PixelBuffer& out, int y) const;
  bool doubleInto(platform::PixelBuffer& out);

  int lowWidth_ = 0;
  int lowHeight_ = 0;
  // The box-averaged crop, BGRA. When the crop is exactly `factor` times the
  // low-resolution size, each low row depends only on its own `factor`
  // camera rows: it is made a band of rows at a time as they are needed,
  // else whole beforehand.
  std::vector<uint8_t> low_;
  const uint8_t* source_ = nullptr; // the crop's first pixel
  size_t sourceStride_ = 0;
  int factor_ = 1;
  bool banded_ = false;
  int bandStart_ = 0, bandRows_ = 0; // the low rows held while banded
  std::vector<uint8_t> halves_[2];    // steps of a reduction by more than 2 when not banded
  // The low-resolution picture is blurred a row at a time as the
  // enlargement asks for it: rows blurred across wait in a ring of
  // 2 radius + 1 (fixed point) for the pass down, so no intermediate picture
  // leaves the cache.
  int radius_ = 0;                  // 0: the box average is blur enough
  int16_t weights_[maxRadius + 1]{}; // the centre's, then twice each pair's
  int ringRows_ = 1;
  int acrossDone_ = 0;              // rows 0 .. acrossDone_ - 1 have been blurred across
  int channels_ = 4;                // levels a pixel in the fixed-point rows: 3 when alpha is left out
  std::vector<int16_t> ring_;       // 2 maxRadius + 1 rows, fixed point
  std::vector<int16_t> scratch_;    // one padded row, fixed point
  const int16_t* downRows_[2 * maxRadius + 1]{}; // the ring's rows the pass down reads, in order
  std::vector<uint8_t> blurred_;    // the row handed to the enlargement
  // An exact doubling (factor 2 onto an even size) is made from the rows in
  // fixed point (mirrored as the output's bytes are written): two rows
  // blurred down, and the two mixed down between them, each padded with
  // its edge pixels. These rows carry blue, green and red only.
  bool mirror_ = false;
  std::vector<int16_t> finished_;
  std::vector<int16_t> mixed_;
  BilinearScaler enlarge_;
};

} // namespace lanternfly
