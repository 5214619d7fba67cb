#pragma once
// Measures a camera picture's tonal envelope from a 64-bin luminance
// histogram of its interior pixels, so the 3D layer's levels can be matched
// to the room's.
//
// Pure functions: each call uses scratch buffers of its own; any thread.

#include <optional>

#include "shared/Compositor/TonalEnvelope.h"

namespace lanternfly::platform {
class PixelBuffer;
}

namespace lanternfly::TonalEnvelopeAnalyzer {

// `picture` is BGRA with premultiplied alpha (camera frames are opaque).
// With `useConservativePercentiles` the 10th and 90th luminance percentiles
// are used, otherwise the 5th and 95th. With `sampleSensitivity` s above 0 a
// pixel whose luminance (0...255) differs from the mean of its 3 x 3
// neighbourhood by more than (1 - s) x 64 + 8 is left out; with s of 0 or
// less every interior pixel counts. Nothing for a picture smaller than 3 x 3
// or when no pixel is left to count.
std::optional<TonalEnvelope> sample(const platform::PixelBuffer& picture, bool useConservativePercentiles,
                                    float sampleSensitivity);

} // namespace lanternfly::TonalEnvelopeAnalyzer
