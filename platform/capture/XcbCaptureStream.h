#pragma once
// A live capture on its own thread and its own X connection: a first frame
// at once, then a frame after each DAMAGE report (or resize, or remap) of the
// content, at most one per configured interval; nothing while the content
// stays the same.
//
// Created by XcbScreenCaptureBackend on the caller's thread; its thread owns
// the connection; stop() and the destructor may run on any thread but the
// stream's own.

#include <atomic>
#include <memory>
#include <thread>

#include "platform/capture/CaptureFramePool.h"
#include "platform/capture/ScreenCaptureBackend.h"
#include "platform/capture/XcbConnection.h"
#include "platform/capture/XcbContentGrabber.h"
#include "platform/ipc/ScopedFd.h"

namespace lanternfly::platform {

class XcbCaptureStream final : public CaptureStream {
public:
  // Opens the connection and checks the target; fails when it is gone.
  static CaptureResult<std::unique_ptr<CaptureStream>> start(const std::string& display, const CaptureFilter& filter,
                                                            const CaptureConfiguration& config,
                                                            ScreenCaptureBackend::FrameHandler onFrame,
                                                            ScreenCaptureBackend::StopHandler onStop);
  ~XcbCaptureStream() override;
  void stop() override;

private:
  XcbCaptureStream(std::unique_ptr<XcbConnection> x, const CaptureFilter& filter, const CaptureConfiguration& config,
                   ScreenCaptureBackend::FrameHandler onFrame, ScreenCaptureBackend::StopHandler onStop, ScopedFd wake);
  bool watch();
  void run();
  // Handles queued events; false when the stream must end (with `why`).
  bool drainEvents(bool& dirty, CaptureError& why);
  bool deliverFrame(CaptureError& why);

  const std::unique_ptr<XcbConnection> x_;
  XcbContentGrabber grabber_;
  const CaptureConfiguration config_;
  const ScreenCaptureBackend::FrameHandler onFrame_;
  const ScreenCaptureBackend::StopHandler onStop_;
  const ScopedFd wake_; // eventfd: stop() writes to it
  CaptureFramePool pool_;
  uint32_t damage_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

} // namespace lanternfly::platform
