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
#include <memory>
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

// The pixels that take some of the underlay, a list per field so that the
// blend reads eight of them at a time: pixel m lays down
//   (blue, green, red)[m] + k[m] * underlay + (255 - alpha[m]) / 255 * frame,
// x[m] being its place in its row. Appending goes straight into the lists
// (a whole vector of eight at a time), so they are kept longer than
// size(): only the first size() entries are the pixels.
class SpatialMixedPixels final {
public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  const int* x() const { return x_.get(); }
  const float* blue() const { return blue_.get(); }
  const float* green() const { return green_.get(); }
  const float* red() const { return red_.get(); }
  const float* k() const { return k_.get(); }
  const uint32_t* alpha() const { return alpha_.get(); }
  void push(int x, float blue, float green, float red, float k, uint32_t alpha) {
    makeRoom(1);
    x_[size_] = x, blue_[size_] = blue, green_[size_] = green, red_[size_] = red, k_[size_] = k;
    alpha_[size_] = alpha;
    ++size_;
  }
  // For appending `count` entries at size() through the pointers below,
  // then counting in those kept with grow().
  void makeRoom(size_t count) {
    if (size_ + count > capacity_) {
      lengthen(count);
    }
  }
  // Room for `count` entries in all, taken without writing it: the pages
  // of a large list cost memory (and the system's work of mapping them)
  // only as entries fill them.
  void reserve(size_t count);
  // Writes the first `count` entries of the room (at most all of it), so
  // that their pages are mapped in now, by this thread, not as entries fill
  // them.
  void touch(size_t count);
  int* xEnd() { return x_.get() + size_; }
  float* blueEnd() { return blue_.get() + size_; }
  float* greenEnd() { return green_.get() + size_; }
  float* redEnd() { return red_.get() + size_; }
  float* kEnd() { return k_.get() + size_; }
  uint32_t* alphaEnd() { return alpha_.get() + size_; }
  void grow(size_t count) { size_ += count; }
  // Empties the lists and hands their memory back.
  void release() { *this = SpatialMixedPixels(); }
  // Cuts the room down to the entries held.
  void shrinkToFit();
  // The bytes the lists have taken (their room, whether filled or not).
  size_t heldBytes() const { return capacity_ * (sizeof(int) + 4 * sizeof(float) + sizeof(uint32_t)); }

private:
  void lengthen(size_t count);
  size_t size_ = 0;
  size_t capacity_ = 0;
  // Not value-initialised (new T[n]), so that taking room writes nothing.
  std::unique_ptr<int[]> x_;
  std::unique_ptr<float[]> blue_, green_, red_, k_;
  std::unique_ptr<uint32_t[]> alpha_;
};

// Finishes `count` premultiplied BGRA pixels whose soft matte is `soft`:
// own[i] is what pixel i lays down as a premultiplied layer (0 when it
// lays down nothing or is mixed); the mixed pixels are appended to `mixed`
// in order. Returns [first, last), the pixels that change the frame at
// all, or {count, 0} when none does.
std::pair<int, int> finishSpatialRow(const SpatialPixelParams& p, const uint8_t* bgra, const float* soft,
                                     int count, uint32_t* own, SpatialMixedPixels& mixed);
// The same without vector instructions, for comparison.
std::pair<int, int> finishSpatialRowPlain(const SpatialPixelParams& p, const uint8_t* bgra, const float* soft,
                                          int count, uint32_t* own, SpatialMixedPixels& mixed);

// The alpha of `count` BGRA pixels as bytes and, unless `alpha` is null, as
// floats (byte / 255), the soft matte's input; with AVX2 where the
// processor has it.
void spatialAlphaRow(const uint8_t* bgra, int count, uint8_t* bytes, float* alpha);
// The same without vector instructions, for comparison.
void spatialAlphaRowPlain(const uint8_t* bgra, int count, uint8_t* bytes, float* alpha);

// `count` alpha bytes as the floats spatialAlphaRow() gives for them.
void spatialAlphaFromBytes(const uint8_t* bytes, int count, float* alpha);
// The same without vector instructions, for comparison.
void spatialAlphaFromBytesPlain(const uint8_t* bytes, int count, float* alpha);

} // namespace lanternfly
