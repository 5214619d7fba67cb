#pragma once
// A 2D texture holding BGRA8 pixels (GL_BGRA_EXT storage), sampled linearly
// with clamp-to-edge addressing and no mipmaps. Row 0 of the uploaded data is
// texture row 0, so top-down buffers are sampled with v = 0 at the top.
//
// Thread contract: the context's thread only (see GpuContext).

#include <cstddef>
#include <cstdint>

#include "platform/gl/GlObject.h"

namespace lanternfly::platform {

class BgraTexture final {
public:
  BgraTexture() = default;
  // Allocates width x height (contents undefined, or `pixels` when given,
  // rows `stride` bytes apart). An empty texture when GL refuses (too large,
  // out of memory) or the stride is not a whole number of pixels.
  static BgraTexture create(int width, int height, const uint8_t* pixels = nullptr, size_t stride = 0);

  // Replaces the whole contents. False when the stride is not a whole
  // number of pixels or GL reports an error.
  bool upload(const uint8_t* pixels, size_t stride);
  // Replaces the texels of `area` alone (clipped to the texture) with those
  // of the same place in `pixels` (the whole picture, rows `stride` bytes
  // apart). False as upload().
  bool upload(const uint8_t* pixels, size_t stride, int x, int y, int width, int height);
  // The same from `areaPixels`, the area's own pixels (its first row first,
  // rows `stride` bytes apart); `area` must lie within the texture.
  bool uploadArea(const uint8_t* areaPixels, size_t stride, int x, int y, int width, int height);

  GLuint name() const { return texture_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }
  explicit operator bool() const { return static_cast<bool>(texture_); }

private:
  GlTexture texture_;
  int width_ = 0;
  int height_ = 0;
};

} // namespace lanternfly::platform
