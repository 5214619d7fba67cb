#include "platform/PixelBufferPool.h"

#include <mutex>
#include <vector>

namespace lanternfly::platform {

// Lives as long as the pool or any buffer taken from it.
struct PixelBufferPool::Shared {
  std::mutex mutex;
  std::vector<std::unique_ptr<PixelBuffer>> idle;
  size_t out = 0;
  bool poolAlive = true;
};

PixelBufferPool::PixelBufferPool(int width, int height, size_t capacity)
    : width_(width), height_(height), capacity_(capacity), shared_(std::make_shared<Shared>()) {}

PixelBufferPool::~PixelBufferPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->poolAlive = false;
  shared_->idle.clear();
}

PixelBufferRef PixelBufferPool::acquire() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->idle.empty()) {
      buffer = std::move(shared_->idle.back());
      shared_->idle.pop_back();
    } else if (shared_->out >= capacity_) {
      return nullptr;
    }
    ++shared_->out;
  }
  if (!buffer) {
    buffer = std::make_unique<PixelBuffer>(width_, height_);
  }
  std::weak_ptr<Shared> weak = shared_;
  return PixelBufferRef(buffer.release(), [weak](PixelBuffer* returned) {
    std::unique_ptr<PixelBuffer> owned(returned);
    if (auto shared = weak.lock()) {
      std::lock_guard lock(shared->mutex);
      --shared->out;
      if (shared->poolAlive) {
        shared->idle.push_back(std::move(owned));
      }
    }
  });
}

size_t PixelBufferPool::buffersOut() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->out;
}

void PixelBufferPool::releaseIdle() {
  std::vector<std::unique_ptr<PixelBuffer>> idle;
  {
    std::lock_guard lock(shared_->mutex);
    idle.swap(shared_->idle);
  }
  // Freed here, outside the lock.
}

size_t PixelBufferPool::buffersIdle() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle.size();
}

} // namespace lanternfly::platform
