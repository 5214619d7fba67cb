#pragma once
// Premultiplied BGRA laid over a frame on the CPU, byte for byte as the GPU's
// blend of 8-bit targets does it, for layers kept as pictures (the resting
// pane, the ink) over a frame made on the CPU.
//
// Pure function; any thread.

#include <cstdint>

namespace lanternfly {

// dst = src + dst * (255 - src alpha) / 255 for each byte of `pixels`
// premultiplied BGRA pixels, the product rounded to nearest.
void blendPremultipliedRow(const uint8_t* src, uint8_t* dst, int pixels);

} // namespace lanternfly
