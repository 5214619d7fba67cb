#pragma once
// Copies whether hand tracking is still warming up into the main view, four
// times a second while the view is shown (the first read at once), for the
// warm-up badge. The read must be cheap and must not wait on the tracking
// feed's queue: the feed publishes the flag as an atomic.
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
  TelemetryPoll(platform::MainExecutor& main, std::function<bool()> isPrewarming);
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

private:
  void read();

  platform::MainExecutor& main_;
  const std::function<bool()> isPrewarming_;
  platform::CancelToken token_;
  const std::shared_ptr<TelemetryPoll*> self_;
};

} // namespace lanternfly
