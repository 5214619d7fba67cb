#pragma once
// What each pixel of a rendered model lays down once finished (level match,
// light wrap, soft silhouette), worked out a row at a time: the part that
// takes nothing of the underlay as a premultiplied BGRA pixel, and, for the
// pixels that do take some of it, their colour and weight to mix with the
// underlay at blend time. The rows are done eight pixels at a time where the
// processor has AVX2, with the very same float operations in the same order
// as the plain loop, so both give the same bytes.
//
// Pure functions; any thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__SSE__)
#include <immintrin.h>
#endif

#include "shared/Compositor/CompositorInputs.h"

namespace lanternfly {

// x * (1 - a) + y * a, as GLSL's mix().
inline float finishMix(float x, float y, float a) {
  return x * (1 - a) + y * a;
}

// A float in 0...255 to a byte, to nearest as the GPU writes an 8-bit target.
// (Ties to even, as lrint rounds, but without its call.)
inline unsigned finishByte(float v) {
#if defined(__SSE__)
  return static_cast<unsigned>(_mm_cvtss_si32(_mm_set_ss(std::clamp(v, 0.0f, 255.0f))));
#else
  return static_cast<unsigned>(std::lrint(std::clamp(v, 0.0f, 255.0f)));
#endif
}

struct SpatialPixelParams {
  float opacity = 0;
  float wrapStrength = 0;
  float edgeSoftness = 0;
  float levelStrength = 0;
  float blackFloor = 0;
  float whiteCeiling = 1;
  float envelope = 1;
  float kneeFrom = 0;
  float kneeScale = 1;
  // Whether the finishing reaches past the model's own pixels (the soft
  // band and the light wrap round it).
  bool reachesPast = false;

  static SpatialPixelParams from(const CompositorInputs::Spatial& s);
};

// A pixel that takes some of the underlay: out = colour + k * underlay +
// (255 - alpha) / 255 * frame.
struct SpatialMixedPixel {
  int x = 0; // in the row
  float blue = 0, green = 0, red = 0, k = 0;
  uint32_t alpha = 0;
};

// Finishes `count` premultiplied BGRA pixels whose soft matte is `soft`:
// own[i] is what pixel i lays down as a premultiplied layer (0 when it
// lays down nothing or is mixed); the mixed pixels are appended to `mixed`
// in order. Returns [first, last), the pixels that change the frame at
// all, or {count, 0} when none does.
std::pair<int, int> finishSpatialRow(const SpatialPixelParams& p, const uint8_t* bgra, const float* soft,
                                     int count, uint32_t* own, std::vector<SpatialMixedPixel>& mixed);
// The same without vector instructions, for comparison.
std::pair<int, int> finishSpatialRowPlain(const SpatialPixelParams& p, const uint8_t* bgra, const float* soft,
                                          int count, uint32_t* own, std::vector<SpatialMixedPixel>& mixed);

// The alpha of `count` BGRA pixels as bytes and as floats (byte / 255), the
// soft matte's input; with AVX2 where the processor has it.
void spatialAlphaRow(const uint8_t* bgra, int count, uint8_t* bytes, float* alpha);
// The same without vector instructions, for comparison.
void spatialAlphaRowPlain(const uint8_t* bgra, int count, uint8_t* bytes, float* alpha);

} // namespace lanternfly
