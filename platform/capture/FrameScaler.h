#pragma once
// Draws captured pixels into an output image scaled to fit it: the aspect
// ratio kept, the content centred, the margins transparent black. Alpha is
// 255 wherever content is drawn (X11 leaves the alpha byte of 24-bit
// windows undefined, and a window on screen is opaque).
//
// Pure function; any thread.

#include <cstddef>
#include <cstdint>

#include "platform/ImageRef.h"

namespace lanternfly::platform {

struct PixelSpan {
  const uint8_t* data = nullptr; // BGRX or BGRA rows, top row first
  int width = 0;
  int height = 0;
  size_t stride = 0;
};

// Where content of `srcWidth` x `srcHeight` lands inside `dstWidth` x `dstHeight`.
struct FitRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
FitRect fitRect(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

// Draws `src` into `dst` (whose width, height and stride are set and whose
// pixels are overwritten). Same size is a row copy; otherwise bilinear, with
// a box pre-filter when shrinking by 2 or more.
void drawScaledToFit(const PixelSpan& src, Image& dst);

} // namespace lanternfly::platform
