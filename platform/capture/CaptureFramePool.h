#pragma once
// Recycles the images of one capture. Every frame handed out is a fresh
// generation of the pool's identity; its memory goes back to the pool only
// when the last holder of the frame lets go, so a frame kept for a while
// (a slide on screen, a frame waiting on the pump) never changes under its
// holder, however many newer frames follow.
//
// Thread-safe: frames may be made and released on any thread; the pool may
// be destroyed before its frames (they are then freed normally).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ImageRef.h"

namespace lanternfly::platform {

class CaptureFramePool final {
public:
  // Keeps up to `maxIdle` released images for reuse.
  explicit CaptureFramePool(size_t maxIdle = 3);
  CaptureFramePool(const CaptureFramePool&) = delete;
  CaptureFramePool& operator=(const CaptureFramePool&) = delete;

  // A writable image of the given size (stride = width * 4), contents
  // unspecified, to be filled and then published as an ImageRef.
  std::shared_ptr<Image> make(int width, int height);

  uint64_t identity() const { return identity_; }
  // Released images waiting for reuse.
  size_t idleCount() const;

private:
  struct Shelf {
    std::mutex mutex;
    std::vector<std::unique_ptr<Image>> idle;
    size_t maxIdle = 0;
    void giveBack(Image* image);
  };
  const uint64_t identity_;
  std::shared_ptr<Shelf> shelf_;
  uint64_t generation_ = 0; // under shelf_->mutex
};

} // namespace lanternfly::platform
