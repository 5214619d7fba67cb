/*
 * Drives one tween at a time: start() reports the curve's beginning and arms a repeating timer,
 * and tick() turns elapsed clock time into eased progress until the run completes. Both start()
 * and cancel() advance run_, and code that has just called a handler compares it to learn whether
 * its run still stands. cancel() also drops the handlers, so an ended run has nothing left to
 * call.
 */
#include "Lanternfly/MainWindow/Model/FillTransitionAnimator.h"

#include <algorithm>

namespace lanternfly::mainwindow {

FillTransitionAnimator::FillTransitionAnimator(platform::MainExecutor& main, const platform::Clock& clock)
    : main_(main), clock_(clock), self_(std::make_shared<FillTransitionAnimator*>(this)) {}

FillTransitionAnimator::~FillTransitionAnimator() { timer_.cancel(); }

void FillTransitionAnimator::start(double duration, Curve curve, TickHandler tick, CompletionHandler completion) {
  cancel();
  const uint64_t run = ++run_;
  startTime_ = clock_.nowSeconds();
  duration_ = duration;
  curve_ = curve ? curve : AppearanceDriver::smootherStep;
  tickHandler_ = std::move(tick);
  completionHandler_ = std::move(completion);
  if (tickHandler_) {
    auto first = tickHandler_;
    first(curve_(0.0f));
    if (run_ != run) {
      return; // the first report started or cancelled another run
    }
  }
  std::weak_ptr<FillTransitionAnimator*> weak = self_;
  timer_ = main_.postRepeating(stepInterval, [weak, run] {
    if (auto self = weak.lock(); self && (*self)->run_ == run) {
      (*self)->tick();
    }
  });
}

void FillTransitionAnimator::cancel() {
  ++run_;
  timer_.cancel();
  timer_ = platform::CancelToken();
  tickHandler_ = nullptr;
  completionHandler_ = nullptr;
}

void FillTransitionAnimator::tick() {
  if (!isRunning()) {
    return;
  }
  const uint64_t run = run_;
  const double now = clock_.nowSeconds();
  // A run without length is complete at its first step, which also avoids dividing by zero;
  // otherwise 0.25 s into a 0.5 s run gives 0.5, and late steps stop at 1.
  const float progress =
      duration_ <= 0 ? 1.0f : static_cast<float>(std::min((now - startTime_) / duration_, 1.0));
  const float eased = curve_(progress);
  if (tickHandler_) {
    // A copy: the handler may start or cancel a run, which replaces it.
    auto handler = tickHandler_;
    handler(eased);
    if (run_ != run) {
      return;
    }
  }
  if (progress >= 1.0f) {
    // Moved out first because cancel() clears it, and called last so that it finds the animator
    // idle and may start the next run.
    auto completion = std::move(completionHandler_);
    cancel();
    if (completion) {
      completion();
    }
  }
}

} // namespace lanternfly::mainwindow
