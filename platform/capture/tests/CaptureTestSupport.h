#pragma once
// Collects a capture stream's frames so a test can wait for them with a bound.
// Header-only so any test folder can use it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/capture/ShareableContent.h"

namespace lanternfly::testing {

class FrameSink final {
public:
  // With `keepLatestOnly`, older frames are let go as new ones arrive (as a
  // consumer that shows only the newest would).
  explicit FrameSink(bool keepLatestOnly = false) : keepLatestOnly_(keepLatestOnly) {}
  void add(platform::ImageRef frame) {
    {
      std::lock_guard lock(mutex_);
      ++count_;
      if (keepLatestOnly_) {
        frames_.clear();
      }
      frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
  }
  void stopped(const platform::CaptureError& error) {
    {
      std::lock_guard lock(mutex_);
      stopError_ = error;
    }
    changed_.notify_all();
  }
  // True when at least `n` frames arrived within `timeout`.
  bool waitForCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }
  bool waitForStop(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stopError_.has_value(); });
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  platform::ImageRef last() const {
    std::lock_guard lock(mutex_);
    return frames_.empty() ? nullptr : frames_.back();
  }
  platform::ImageRef at(size_t i) const {
    std::lock_guard lock(mutex_);
    return frames_.at(i);
  }
  std::optional<platform::CaptureError> stopError() const {
    std::lock_guard lock(mutex_);
    return stopError_;
  }

private:
  const bool keepLatestOnly_;
  mutable std::mutex mutex_;
  size_t count_ = 0;
  std::condition_variable changed_;
  std::vector<platform::ImageRef> frames_;
  std::optional<platform::CaptureError> stopError_;
};

// 0xRRGGBB of a pixel, and its alpha.
inline uint32_t rgbAt(const platform::Image& image, int x, int y) {
  const uint8_t* p = image.pixel(x, y);
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline uint8_t alphaAt(const platform::Image& image, int x, int y) { return image.pixel(x, y)[3]; }

} // namespace lanternfly::testing
