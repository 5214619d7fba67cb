#pragma once
// Where a premultiplied BGRA picture is wholly opaque: a rectangle of
// pixels whose alpha is 255, which a layer laid over a frame covers
// outright, so that what lies under it need not be made.

#include "platform/ImageRef.h"
#include "platform/PixelBuffer.h"

namespace lanternfly {

// A large rectangle (in the picture's pixels) whose every pixel is opaque:
// the largest among those spanning the widest opaque run of a row, less
// 0, 1, 2, 4 ... pixels a side (a rounded or tilted shape's corners then
// cost it only a little of its area). Empty when no pixel is opaque.
platform::PixelRect opaqueArea(const platform::PixelBuffer& pixels);

} // namespace lanternfly
