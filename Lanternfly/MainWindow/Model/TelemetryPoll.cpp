/*
 * Copies two flags into observables, once at start and then from a repeating main-executor task
 * until stopped.
 */
#include "Lanternfly/MainWindow/Model/TelemetryPoll.h"

namespace lanternfly {

TelemetryPoll::TelemetryPoll(platform::MainExecutor& main, std::function<bool()> isPrewarming,
                             std::function<bool()> isWithoutCamera)
    : main_(main), isPrewarming_(std::move(isPrewarming)), isWithoutCamera_(std::move(isWithoutCamera)),
      self_(std::make_shared<TelemetryPoll*>(this)) {}

TelemetryPoll::~TelemetryPoll() { stop(); }

void TelemetryPoll::start() {
  if (isRunning()) {
    return;
  }
  read();
  // The task holds only a weak handle, so a run after destruction does nothing.
  std::weak_ptr<TelemetryPoll*> weak = self_;
  token_ = main_.postRepeating(interval, [weak] {
    if (auto self = weak.lock()) {
      (*self)->read();
    }
  });
}

void TelemetryPoll::stop() {
  // Cancelled before the token is replaced, since dropping the handle alone might not end the
  // repetition.
  token_.cancel();
  token_ = platform::CancelToken();
}

void TelemetryPoll::read() {
  isTrackingPrewarming.set(isPrewarming_ ? isPrewarming_() : false);
  isWithoutCamera.set(isWithoutCamera_ ? isWithoutCamera_() : false);
}

} // namespace lanternfly
