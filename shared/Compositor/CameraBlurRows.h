#pragma once
// Row steps of the camera blur (CameraBlur.h), each a vector loop where the
// processor allows (platform/cpu/VectorPaths.h) with the plain loop for its
// tail; here so tests can run both on rows that end where their memory does.
//
// Pure functions; any thread.

#include <cstdint>

namespace lanternfly::camerablur {

// Two camera rows `a` and `b` (BGRA, 2 count pixels each) averaged over
// 2 x 2 pixels into `count` low-resolution pixels in fixed point (the mean
// with 7 fraction bits), the first `channels` levels of each pixel kept (3:
// alpha left out), `channels` x `count` values in `out`.
void halveRows(const uint8_t* a, const uint8_t* b, int channels, int16_t* out, int count);

} // namespace lanternfly::camerablur
