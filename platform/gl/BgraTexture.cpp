/*
 * Creates BGRA textures and replaces all or part of their texels from rows in memory. The clipping
 * upload() only works out a rectangle and a start pointer, then hands over to uploadArea().
 * GL_UNPACK_ROW_LENGTH is context state that later uploads would inherit, so it goes back to 0
 * after each transfer. Old GL errors are drained before a transfer, so that the check after it
 * reports only this one's.
 */
#include "platform/gl/BgraTexture.h"

#include <algorithm>

namespace lanternfly::platform {

namespace {

// Sets the unpack row length for `stride`; false when it is not whole pixels.
bool setUnpackStride(int width, size_t stride) {
  // Zero means tightly packed rows.
  if (stride == 0) {
    stride = static_cast<size_t>(width) * 4;
  }
  if (stride % 4 != 0 || stride < static_cast<size_t>(width) * 4) {
    return false;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // GL counts the row length in pixels, not bytes: a stride of 1040 becomes 260, even if the
  // picture is only 250 wide.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
  return true;
}

} // namespace

BgraTexture BgraTexture::create(int width, int height, const uint8_t* pixels, size_t stride) {
  BgraTexture made;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (width <= 0 || height <= 0 || width > maxSize || height > maxSize) {
    return made;
  }
  if (pixels && !setUnpackStride(width, stride)) {
    return made;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  made.texture_ = GlTexture::generate();
  glBindTexture(GL_TEXTURE_2D, made.texture_.get());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // OpenGL ES does not convert between formats here, so the internal format and the data format
  // must agree.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, width, height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (glGetError() != GL_NO_ERROR) {
    // Returning a new empty texture drops `made`, whose handle deletes the GL name.
    return BgraTexture();
  }
  made.width_ = width;
  made.height_ = height;
  return made;
}

bool BgraTexture::upload(const uint8_t* pixels, size_t stride) {
  if (!texture_ || !setUnpackStride(width_, stride)) {
    return false;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindTexture(GL_TEXTURE_2D, texture_.get());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return glGetError() == GL_NO_ERROR;
}

bool BgraTexture::upload(const uint8_t* pixels, size_t stride, int x, int y, int width, int height) {
  // Clips to the texture: x = -3 with width 10 gives x0 = 0 and x1 = 7, so 7 columns go up.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + width, width_), y1 = std::min(y + height, height_);
  if (stride == 0) {
    stride = static_cast<size_t>(width_) * 4;
  }
  if (!texture_ || stride % 4 != 0 || stride < static_cast<size_t>(width_) * 4) {
    return false;
  }
  if (x1 <= x0 || y1 <= y0) {
    return true;
  }
  // The stride stays that of the whole picture, only the start moves. With stride 400, x0 = 10 and
  // y0 = 2 the first byte is 2 * 400 + 4 * 10 = 840.
  return uploadArea(pixels + stride * static_cast<size_t>(y0) + 4 * static_cast<size_t>(x0), stride, x0, y0, x1 - x0,
                    y1 - y0);
}

bool BgraTexture::uploadArea(const uint8_t* areaPixels, size_t stride, int x, int y, int width, int height) {
  if (!texture_ || !setUnpackStride(width, stride)) {
    return false;
  }
  if (width <= 0 || height <= 0) {
    // setUnpackStride() has already changed the row length, so even an empty area must restore it.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return true;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindTexture(GL_TEXTURE_2D, texture_.get());
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, areaPixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return glGetError() == GL_NO_ERROR;
}

} // namespace lanternfly::platform
