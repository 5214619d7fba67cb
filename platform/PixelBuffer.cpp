/*
 * Owned and borrowed buffers both reach their pixels through data_; only the allocating
 * constructor sets owned_, so only its memory is freed on destruction.
 */
#include "platform/PixelBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace lanternfly::platform {

namespace {
size_t paddedStride(int width) {
  size_t bytes = static_cast<size_t>(width) * 4;
  // Rounds up to a multiple of 64: width 16 stays at 64 bytes, width 17 needs 68 and gets 128.
  return (bytes + 63) & ~size_t(63);
}
} // namespace

PixelBuffer::PixelBuffer(int width, int height, size_t stride)
    : width_(width), height_(height), stride_(stride ? stride : paddedStride(width)) {
  if (width <= 0 || height <= 0 || stride_ < static_cast<size_t>(width) * 4) {
    throw std::invalid_argument("PixelBuffer: bad dimensions");
  }
  owned_.reset(static_cast<uint8_t*>(std::calloc(byteSize(), 1)));
  if (!owned_) {
    throw std::bad_alloc();
  }
  data_ = owned_.get();
}

std::shared_ptr<PixelBuffer> PixelBuffer::borrowing(int width, int height, size_t stride, uint8_t* memory) {
  // The private constructor checks nothing, so bad input must stop here; a zero stride is refused,
  // not padded.
  if (!memory || width <= 0 || height <= 0 || stride < static_cast<size_t>(width) * 4) {
    throw std::invalid_argument("PixelBuffer: bad dimensions");
  }
  // std::make_shared could not call the private constructor.
  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer(width, height, stride, memory));
  return buffer;
}

// Must stay paired with the calloc in the constructor.
void PixelBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

PixelBuffer::PixelBuffer(int width, int height, size_t stride, uint8_t* memory)
    : width_(width), height_(height), stride_(stride), data_(memory) {}

void PixelBuffer::fill(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  const uint8_t px[4] = {b, g, r, a};
  // Goes row by row, leaving any padding bytes untouched.
  for (int y = 0; y < height_; ++y) {
    uint8_t* p = row(y);
    for (int x = 0; x < width_; ++x) {
      std::memcpy(p + 4 * x, px, 4);
    }
  }
}

} // namespace lanternfly::platform
