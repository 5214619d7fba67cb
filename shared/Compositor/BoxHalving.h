#pragma once
// A BGRA picture halved in both directions, each pixel the mean of the 2x2
// block it covers, (a + b + c + d + 2) / 4 per channel: the camera on its way
// to the half-size preview. Where the processor has AVX2, sixteen source
// pixels a step and two output rows at a time (the reads of the four source
// rows overlap, which is what bounds it), the same bytes as the plain loop.
//
// Pure functions; any thread.

#include "platform/PixelBuffer.h"

namespace lanternfly {

// Writes `to` from `from` when `from` is exactly twice its size in both
// directions (both at least a pixel); returns false, writing nothing,
// otherwise.
bool halveBgra(const platform::PixelBuffer& from, platform::PixelBuffer& to);
// The same without vector instructions, for comparison.
bool halveBgraPlain(const platform::PixelBuffer& from, platform::PixelBuffer& to);

} // namespace lanternfly
