#pragma once
// BGRA to YUYV (4:2:2, BT.601 limited range), the format every call
// application's V4L2 capture path accepts; none of them reads BGRA.
//
// What the bytes are, which every format that carries them states (the V4L2
// device and the PipeWire node alike), since a reader that guesses takes
// BT.709 for 1080p and shifts every colour: Y'CbCr by the BT.601 matrix in
// limited range (Y' 16-235, Cb and Cr 16-240), of R'G'B' left as the
// application made it, sRGB (BT.709 primaries, sRGB transfer). Each pair's
// chroma is the mean of its two pixels.

#include <cstddef>
#include <cstdint>

namespace lanternfly {

// Converts a `width` x `height` frame. `width` must be even. Returns false
// when the converter rejects the arguments.
bool convertBgraToYuyv(const uint8_t* bgra, size_t bgraStride, uint8_t* yuyv, size_t yuyvStride, int width,
                       int height);

} // namespace lanternfly
