#pragma once
// A BGRA texture with a framebuffer object drawing into it: the compositor's
// output and its intermediate images. Reading it back is a plain copy of
// BGRA rows (no swizzle), top row first when the draws put the picture's top
// at framebuffer row 0.
//
// Thread contract: the context's thread only (see GpuContext).

#include "platform/PixelBuffer.h"
#include "platform/gl/BgraTexture.h"

namespace lanternfly::platform {

class RenderTarget final {
public:
  RenderTarget() = default;
  // An empty target when the texture cannot be made or the framebuffer is
  // incomplete.
  static RenderTarget create(int width, int height);

  // Binds the framebuffer for drawing and sets the viewport to the whole target.
  void bindForDrawing() const;

  // Copies the whole target into `buffer` (same size; its stride must be a
  // whole number of pixels). Waits for the GPU. False when the sizes differ
  // or GL reports an error.
  bool readInto(PixelBuffer& buffer) const;

  const BgraTexture& texture() const { return texture_; }
  // For filling the target by upload rather than by drawing.
  BgraTexture& texture() { return texture_; }
  GLuint framebuffer() const { return framebuffer_.get(); }
  int width() const { return texture_.width(); }
  int height() const { return texture_.height(); }
  explicit operator bool() const { return static_cast<bool>(framebuffer_); }

private:
  BgraTexture texture_;
  GlFramebuffer framebuffer_;
};

} // namespace lanternfly::platform
