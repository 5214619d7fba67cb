#pragma once
// A RepeatingTimer on a timerfd watched by the event loop. Missed firings
// (a busy loop) are folded into one call: a late frame is better than a burst.
// It can also fire just once, after a delay (retries with back-off).
//
// Lives and is destroyed on the loop thread.

#include <functional>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RepeatingTimer.h"

namespace lanternfly {

class PeriodicTimer final : public RepeatingTimer {
public:
  PeriodicTimer(EventLoop& loop, std::function<void()> onFire);
  void start(int64_t periodNs) override;
  // Fires once, `delayNs` from now (instead of any earlier start).
  void startOnce(int64_t delayNs);
  void cancel() override;
  bool active() const override { return active_; }

private:
  platform::ScopedFd fd_;
  EventLoop::Watch watch_;
  std::function<void()> onFire_;
  bool active_ = false;
  bool once_ = false;
};

} // namespace lanternfly
