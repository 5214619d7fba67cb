#pragma once
// The camera layer's blur where only a frame of it shows: a pane that fills
// the output hides all of the blurred camera but a ring of edge pixels, and
// blurring the whole camera for that ring cost a quarter of the CPU of a
// frame in that layout. Here the camera is blurred in four strips along the
// output's edges, each as a CameraBlur of that part of the camera, wide
// enough that its own edge lies past the blur's reach from the pixels it
// gives: those pixels are the very bytes the whole blur gives them.
//
// Taken only where that holds: the camera is the output's size (the crop is
// the whole camera) and its sides are whole multiples of the blur's factor,
// so each strip's low-resolution texels are the whole blur's. Elsewhere, or
// when the strips would cover most of the frame anyway, blur() says no and
// the caller blurs the whole camera.
//
// Not thread-safe; one instance per caller (the compositor's thread).

#include <array>
#include <memory>

#include "platform/ImageRef.h"
#include "platform/PixelBuffer.h"
#include "shared/Compositor/CameraBlur.h"

namespace lanternfly {

class CameraBlurAround final {
public:
  // Writes every pixel of `out` outside `hidden` as CameraBlur::blur() of
  // the whole camera would (mirrored when `mirror`); pixels inside `hidden`
  // are left as they were, for the caller to cover. False, with `out`
  // untouched, where the strips do not apply (see above).
  bool blur(const platform::PixelBuffer& camera, bool mirror, float sigma, const platform::PixelRect& hidden,
            platform::PixelBuffer& out);

private:
  struct Strip {
    CameraBlur blur;
    std::unique_ptr<platform::PixelBuffer> pixels;
  };
  // Blurs output columns [x0, x1) x rows [y0, y1) into `strip` and copies
  // its part `shown` (output coordinates) into `out`.
  bool blurStrip(Strip& strip, const platform::PixelBuffer& camera, bool mirror, float sigma,
                 const platform::PixelRect& part, const platform::PixelRect& shown, platform::PixelBuffer& out);

  std::array<Strip, 4> strips_; // top, bottom, left, right: each keeps its buffers between frames
};

} // namespace lanternfly
