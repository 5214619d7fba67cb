/*
 * Keeps only the newest frame: each publish replaces the previous one, whether or not it was read.
 */
#include "Lanternfly/App/Model/PreviewMailbox.h"

namespace lanternfly::app {

void PreviewMailbox::publish(platform::PixelBufferRef frame) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    latest_ = std::move(frame);
    callback = onPublish_;
  }
  // Running the copy without the lock lets the callback call latest() or setOnPublish() without
  // deadlocking.
  if (callback) {
    callback();
  }
}

platform::PixelBufferRef PreviewMailbox::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

void PreviewMailbox::setOnPublish(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  onPublish_ = std::move(callback);
}

} // namespace lanternfly::app
