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

// Whether `to` is exactly half `from` in both directions (and at least a
// pixel): the sizes halveBgra takes.
bool halvesExactly(const platform::PixelBuffer& from, const platform::PixelBuffer& to);

// Writes `to` from `from` when `from` is exactly twice its size in both
// directions (both at least a pixel); returns false, writing nothing,
// otherwise.
bool halveBgra(const platform::PixelBuffer& from, platform::PixelBuffer& to);
// The same without vector instructions, for comparison.
bool halveBgraPlain(const platform::PixelBuffer& from, platform::PixelBuffer& to);

// One output row of halveBgra: `count` pixels from source rows `top` and
// `bottom` (2 * count pixels each), for a caller that has just read those
// rows for something else and halves them while they are in the cache.
void halveBgraRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int count);
// The same without vector instructions, for comparison.
void halveBgraRowPlain(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int count);

} // namespace lanternfly
