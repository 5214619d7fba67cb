#pragma once
// The mailbox between the frame pump and the main window's preview: the
// most recently composited preview frame, and a callback told after every
// publication. It holds one frame; each publication replaces the previous
// one, which is freed once no reader holds it any more.
//
// Thread-safe: the pump queue publishes, the main thread reads and sets the
// callback. The lock is held only for copies; the callback runs on the
// publishing thread after the lock is released, so it may read latest().

#include <functional>
#include <mutex>

#include "platform/PixelBuffer.h"

namespace lanternfly {

class CompositePreview final {
public:
  using PublishCallback = std::function<void()>;

  CompositePreview() = default;
  CompositePreview(const CompositePreview&) = delete;
  CompositePreview& operator=(const CompositePreview&) = delete;

  // Stores `buffer` as the latest frame, then calls the callback (if any).
  void publish(platform::PixelBufferRef buffer);
  // The latest published frame (left in place), or null before the first.
  platform::PixelBufferRef latest() const;
  // Replaces the callback; null removes it.
  void setOnPublish(PublishCallback callback);

private:
  struct State {
    platform::PixelBufferRef latest;
    std::shared_ptr<const PublishCallback> onPublish;
  };
  mutable std::mutex lock_;
  State state_;
};

} // namespace lanternfly
