/*
 * Swaps each new preview frame into a mutex-guarded slot and then notifies a listener, keeping the
 * lock for pointer moves and copies.
 */
#include "Lanternfly/FramePump/CompositePreview.h"

#include <utility>

namespace lanternfly {

void CompositePreview::publish(platform::PixelBufferRef buffer) {
  platform::PixelBufferRef previous;
  std::shared_ptr<const PublishCallback> callback;
  {
    std::lock_guard hold(lock_);
    previous = std::exchange(state_.latest, std::move(buffer));
    // Shared ownership keeps this function object alive through the call below, even if
    // setOnPublish() replaces it meanwhile.
    callback = state_.onPublish;
  }
  previous.reset(); // freed outside the lock (it may return to a pool)
  if (callback && *callback) {
    (*callback)();
  }
}

platform::PixelBufferRef CompositePreview::latest() const {
  std::lock_guard hold(lock_);
  return state_.latest;
}

void CompositePreview::setOnPublish(PublishCallback callback) {
  auto stored = callback ? std::make_shared<const PublishCallback>(std::move(callback)) : nullptr;
  std::lock_guard hold(lock_);
  state_.onPublish = std::move(stored);
}

} // namespace lanternfly
