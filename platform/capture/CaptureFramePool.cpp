/*
 * Hands out image buffers and takes them back through the deleter of each shared_ptr. The idle
 * list and its mutex live in a separately owned shelf, so a late release can tell whether the pool
 * still exists.
 */
#include "platform/capture/CaptureFramePool.h"

namespace lanternfly::platform {

CaptureFramePool::CaptureFramePool(size_t maxIdle)
    : identity_(newImageIdentity()), shelf_(std::make_shared<Shelf>()) {
  shelf_->maxIdle = maxIdle;
}

void CaptureFramePool::Shelf::giveBack(Image* image) {
  // Declared before the lock, so when the shelf is full the image is freed after the mutex is
  // released.
  std::unique_ptr<Image> owned(image);
  std::lock_guard lock(mutex);
  if (idle.size() < maxIdle) {
    idle.push_back(std::move(owned));
  }
}

std::shared_ptr<Image> CaptureFramePool::make(int width, int height) {
  std::unique_ptr<Image> image;
  uint64_t generation = 0;
  {
    std::lock_guard lock(shelf_->mutex);
    generation = ++generation_;
    if (!shelf_->idle.empty()) {
      image = std::move(shelf_->idle.back());
      shelf_->idle.pop_back();
    }
  }
  if (!image) {
    image = std::make_unique<Image>();
  }
  image->identity = identity_;
  image->generation = generation;
  image->width = width;
  image->height = height;
  image->stride = static_cast<size_t>(width) * 4;
  image->premultiplied = false;
  image->bgra.resize(image->stride * static_cast<size_t>(height));
  // A strong reference here would keep the idle images alive as long as one frame is held.
  std::weak_ptr<Shelf> weak = shelf_;
  return std::shared_ptr<Image>(image.release(), [weak](Image* p) {
    if (auto shelf = weak.lock()) {
      shelf->giveBack(p);
    } else {
      delete p;
    }
  });
}

size_t CaptureFramePool::idleCount() const {
  std::lock_guard lock(shelf_->mutex);
  return shelf_->idle.size();
}

} // namespace lanternfly::platform
