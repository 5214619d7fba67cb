#pragma once
// The screen-capture layer: lists what can be shared, takes single
// screenshots and runs live captures of one window or one display. The X11
// backend works over XCB, the Wayland one through the desktop portal;
// FakeScreenCaptureBackend stands in for them in tests of the logic above.
//
// Thread-safe: every member may be called from any thread. The blocking calls
// (shareableContent, screenshot) each use a connection of their own, so a
// slow one never holds up another. A stream delivers its frames on a thread
// of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ImageRef.h"
#include "platform/capture/ShareableContent.h"

namespace lanternfly::platform {

// One running capture. Destroying it stops it.
class CaptureStream {
public:
  CaptureStream() = default;
  virtual ~CaptureStream() = default;
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  // Stops delivery and returns once no frame callback runs any more (bounded:
  // the stream's thread checks for a stop at least every 100 ms). Idempotent.
  // Must not be called from the stream's own callbacks.
  virtual void stop() = 0;
};

class ScreenCaptureBackend {
public:
  // A new frame of the content; called on the stream's thread, one at a time.
  // The image stays intact for as long as the receiver holds it.
  using FrameHandler = std::function<void(ImageRef)>;
  // The stream ended by itself (window closed, connection lost); called once
  // on the stream's thread; no frame follows.
  using StopHandler = std::function<void(const CaptureError&)>;

  ScreenCaptureBackend() = default;
  virtual ~ScreenCaptureBackend() = default;
  ScreenCaptureBackend(const ScreenCaptureBackend&) = delete;
  ScreenCaptureBackend& operator=(const ScreenCaptureBackend&) = delete;

  // Why capture cannot work in this session, or nothing when it can. Cheap.
  virtual std::optional<CaptureError> unavailableReason() const = 0;

  // On-screen windows (top to bottom as stacked), displays and their owners.
  // Blocks until the system answers.
  virtual CaptureResult<ShareableContent> shareableContent() = 0;

  // One picture of the filter's content scaled to fit the configuration's
  // size. Blocks until taken.
  virtual CaptureResult<ImageRef> screenshot(const CaptureFilter& filter, const CaptureConfiguration& config) = 0;

  // The window's own icon, the one best drawn at `size` pixels; NotFound
  // when the window publishes none. Blocks until the system answers.
  virtual CaptureResult<ImageRef> windowIcon(uint32_t windowID, int size) {
    (void)windowID;
    (void)size;
    return CaptureError{CaptureError::Kind::NotFound, "the window has no icon"};
  }

  // Starts a live capture: a first frame at once, then one after each change
  // of the content (no more often than the configuration's interval), nothing
  // while the content stays the same. Fails when the target is gone or
  // capture is unavailable.
  virtual CaptureResult<std::unique_ptr<CaptureStream>> startStream(const CaptureFilter& filter,
                                                                   const CaptureConfiguration& config,
                                                                   FrameHandler onFrame, StopHandler onStop) = 0;

  // The backend for this session: the desktop portal in a Wayland session
  // (XDG_SESSION_TYPE, or WAYLAND_DISPLAY when that is unset); X11 through
  // the DISPLAY variable otherwise; without either, a backend that reports
  // why capture is unavailable and refuses every request with
  // PermissionDenied.
  static std::shared_ptr<ScreenCaptureBackend> makeDefault();
};

} // namespace lanternfly::platform
