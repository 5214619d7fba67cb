#pragma once
// A small eased tween for the slide's appearance during fill transitions
// (opacity range and corner radius, which the appearance driver does not
// animate): given a duration, a curve, a per-step callback and a completion,
// it reports the eased progress from curve(0) to curve(1) on a repeating
// 1/120 s step and then calls the completion once. Progress comes from the
// clock, not from counting steps, so a run lasts its duration even when
// steps are late.
//
// Every run has a generation. A step acts only for its own run, so a step
// callback or completion that starts or cancels a run is safe: the old run
// can neither cancel the new one nor call its own completion afterwards.
//
// Main thread only: made, used and destroyed there. Steps run on the main
// executor and hold the animator weakly; destroying it stops its timer.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "shared/Motion/AppearanceDriver.h"

namespace lanternfly::mainwindow {

class FillTransitionAnimator final {
public:
  using Curve = AppearanceDriver::Curve;
  using TickHandler = std::function<void(float progress)>;
  using CompletionHandler = std::function<void()>;

  static constexpr platform::MainExecutor::Duration stepInterval{1'000'000'000 / 120};

  // `main` and `clock` must outlive the animator.
  FillTransitionAnimator(platform::MainExecutor& main, const platform::Clock& clock);
  ~FillTransitionAnimator();
  FillTransitionAnimator(const FillTransitionAnimator&) = delete;
  FillTransitionAnimator& operator=(const FillTransitionAnimator&) = delete;

  // Ends any run without its completion, reports tick(curve(0)) at once and
  // starts stepping. A null curve means AppearanceDriver::smootherStep.
  void start(double duration, Curve curve, TickHandler tick, CompletionHandler completion);
  // Ends the run in progress without its completion; idle: nothing.
  void cancel();
  // One step (the timer's work; public for callers that step by hand).
  void tick();

  bool isRunning() const { return timer_.isValid(); }

private:
  platform::MainExecutor& main_;
  const platform::Clock& clock_;

  platform::CancelToken timer_;
  double startTime_ = 0;
  double duration_ = 0;
  Curve curve_ = AppearanceDriver::smootherStep;
  TickHandler tickHandler_;
  CompletionHandler completionHandler_;
  uint64_t run_ = 0; // changes with every start and cancel
  const std::shared_ptr<FillTransitionAnimator*> self_;
};

} // namespace lanternfly::mainwindow
