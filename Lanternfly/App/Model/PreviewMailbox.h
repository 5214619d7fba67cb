#pragma once
// The mailbox of the newest composited preview frame: the frame pump
// publishes into it at its preview tick, the preview widget reads the newest
// frame when it paints.
//
// Thread-safe: one lock guards the frame and the callback and is held only
// to copy them; the callback runs on the publisher's thread (the pump's
// queue) after the lock is released.

#include <functional>
#include <mutex>

#include "platform/PixelBuffer.h"

namespace lanternfly::app {

class PreviewMailbox final {
public:
  PreviewMailbox() = default;
  PreviewMailbox(const PreviewMailbox&) = delete;
  PreviewMailbox& operator=(const PreviewMailbox&) = delete;

  void publish(platform::PixelBufferRef frame);
  platform::PixelBufferRef latest() const;
  // Replaces the callback run after each publish (empty: none).
  void setOnPublish(std::function<void()> callback);

private:
  mutable std::mutex mutex_;
  platform::PixelBufferRef latest_;
  std::function<void()> onPublish_;
};

} // namespace lanternfly::app
