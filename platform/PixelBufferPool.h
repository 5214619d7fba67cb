#pragma once
// A bounded pool of equal-sized BGRA pixel buffers. A buffer taken with
// acquire() goes back to the pool when its last reference is dropped, on
// whatever thread that happens.
//
// Thread-safe: acquire() and buffer release may happen on any thread. The pool
// may be destroyed while buffers are still out; they are then freed instead
// of returned.

#include <cstddef>
#include <memory>

#include "platform/PixelBuffer.h"

namespace lanternfly::platform {

class PixelBufferPool final {
public:
  // At most `capacity` buffers exist at once (out plus idle).
  PixelBufferPool(int width, int height, size_t capacity);
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  size_t capacity() const { return capacity_; }

  // A buffer of the pool's size with unspecified contents, or nullptr when
  // all `capacity` buffers are out (the caller counts that as a drop).
  PixelBufferRef acquire();

  size_t buffersOut() const;
  // Frees the buffers that are back in the pool (those out stay out and
  // return as usual): for a pool that is not used for a while, whose idle
  // frames would otherwise stay resident. acquire() makes new ones again.
  void releaseIdle();
  size_t buffersIdle() const;

private:
  struct Shared;
  const int width_;
  const int height_;
  const size_t capacity_;
  std::shared_ptr<Shared> shared_;
};

} // namespace lanternfly::platform
