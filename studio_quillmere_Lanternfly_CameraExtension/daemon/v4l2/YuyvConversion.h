#pragma once
// BGRA to YUYV (4:2:2, BT.601 limited range), the format every call
// application's V4L2 capture path accepts; none of them reads BGRA.

#include <cstddef>
#include <cstdint>

namespace lanternfly {

// Converts a `width` x `height` frame. `width` must be even. Returns false
// when the converter rejects the arguments.
bool convertBgraToYuyv(const uint8_t* bgra, size_t bgraStride, uint8_t* yuyv, size_t yuyvStride, int width,
                       int height);

} // namespace lanternfly
