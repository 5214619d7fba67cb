/*
 * Pairs a texture with a framebuffer so that draws land in the texture and can be copied out to a
 * PixelBuffer.
 */
#include "platform/gl/RenderTarget.h"

namespace lanternfly::platform {

RenderTarget RenderTarget::create(int width, int height) {
  RenderTarget made;
  made.texture_ = BgraTexture::create(width, height);
  if (!made.texture_) {
    return RenderTarget();
  }
  made.framebuffer_ = GlFramebuffer::generate();
  glBindFramebuffer(GL_FRAMEBUFFER, made.framebuffer_.get());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, made.texture_.name(), 0);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // A failed check returns an empty target, and `made` frees its texture and framebuffer as it
  // goes out of scope.
  return complete ? std::move(made) : RenderTarget();
}

void RenderTarget::bindForDrawing() const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.get());
  glViewport(0, 0, width(), height());
}

bool RenderTarget::readInto(PixelBuffer& buffer) const {
  if (!framebuffer_ || buffer.width() != width() || buffer.height() != height() || buffer.stride() % 4 != 0) {
    return false;
  }
  // Errors left by earlier calls are drained first, or the final check would blame this readback
  // for them.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_.get());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Counted in pixels: a stride of 128 bytes gives 32. It is context state, so it goes back to 0
  // below.
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(buffer.stride() / 4));
  glReadPixels(0, 0, width(), height(), GL_BGRA_EXT, GL_UNSIGNED_BYTE, buffer.data());
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return glGetError() == GL_NO_ERROR;
}

} // namespace lanternfly::platform
