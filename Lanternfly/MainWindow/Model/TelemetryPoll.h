#pragma once
// Copies whether hand tracking is still warming up, and whether the pump
// sends frames without a camera picture, into the main view, four times a
// second while the view is shown (the first read at once), for the warm-up
// badge and the no-camera note. The reads must be cheap and must not wait on
// a queue: the feed and the pump publish their flags as atomics.
//
// Main thread only; the repeating work runs on the main executor.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"

namespace lanternfly {

class TelemetryPoll final {
public:
  static constexpr std::chrono::milliseconds interval{250};

  // `isPrewarming` reads the feed's flag; `main` must outlive the poll.
  // `isWithoutCamera` reads the pump's flag (may be empty: never).
  TelemetryPoll(platform::MainExecutor& main, std::function<bool()> isPrewarming,
                std::function<bool()> isWithoutCamera = {});
  ~TelemetryPoll();
  TelemetryPoll(const TelemetryPoll&) = delete;
  TelemetryPoll& operator=(const TelemetryPoll&) = delete;

  // The view came on screen: reads now, then every 250 ms. Idempotent.
  void start();
  // The view went away: no further read.
  void stop();
  bool isRunning() const { return token_.isValid() && !token_.isCancelled(); }

  // True until a read says otherwise (the badge shows from the start).
  platform::Observable<bool> isTrackingPrewarming{true};
  platform::Observable<bool> isWithoutCamera{false};

private:
  void read();

  platform::MainExecutor& main_;
  const std::function<bool()> isPrewarming_;
  const std::function<bool()> isWithoutCamera_;
  platform::CancelToken token_;
  const std::shared_ptr<TelemetryPoll*> self_;
};

} // namespace lanternfly
