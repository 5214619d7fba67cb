#pragma once
// A timer that fires once, `delayNs` after start(); starting it again moves
// the firing. Used for retries with back-off and for deadlines.
//
// Lives and is destroyed on the loop thread.

#include <cstdint>
#include <functional>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"

namespace lanternfly {

class OneShotTimer final {
public:
  // Throws platform::IpcError.
  OneShotTimer(EventLoop& loop, std::function<void()> onFire);
  void start(int64_t delayNs);
  void cancel();
  bool active() const { return active_; }

private:
  platform::ScopedFd fd_;
  EventLoop::Watch watch_;
  std::function<void()> onFire_;
  bool active_ = false;
};

} // namespace lanternfly
