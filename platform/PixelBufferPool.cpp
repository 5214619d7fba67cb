#include "platform/PixelBufferPool.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace lanternfly::platform {
namespace {

// An idle buffer that stayed in the pool while this many buffers were taken
// is freed (one at a time, never the last idle one): a pool keeps what its
// steady flow uses, not what a burst (a stall, a slow start) once needed. At
// 30 frames a second, about two seconds.
constexpr uint64_t idleAcquisitionsBeforeRelease = 64;

} // namespace

// Lives as long as the pool or any buffer taken from it.
struct PixelBufferPool::Shared {
  struct Idle {
    std::unique_ptr<PixelBuffer> buffer;
    uint64_t returnedAt = 0; // `acquisitions` when it came back
  };
  std::mutex mutex;
  std::vector<Idle> idle; // the most recently returned last
  uint64_t acquisitions = 0;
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
  std::unique_ptr<PixelBuffer> unused; // freed outside the lock
  {
    std::lock_guard lock(shared_->mutex);
    const uint64_t now = ++shared_->acquisitions;
    // Buffers are taken most recently returned first, so the one returned
    // longest ago is one the steady flow has not needed for a while (made
    // for a burst): it goes, and a later burst makes it again.
    if (shared_->idle.size() > 1 && now - shared_->idle.front().returnedAt > idleAcquisitionsBeforeRelease) {
      unused = std::move(shared_->idle.front().buffer);
      shared_->idle.erase(shared_->idle.begin());
    }
    if (!shared_->idle.empty()) {
      buffer = std::move(shared_->idle.back().buffer);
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
        shared->idle.push_back({std::move(owned), shared->acquisitions});
      }
    }
  });
}

size_t PixelBufferPool::buffersOut() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->out;
}

void PixelBufferPool::releaseIdle() {
  std::vector<Shared::Idle> idle;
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
