/*
 * Clears the live slide in two steps: clearLive() starts the fade and posts a delayed check, which
 * calls clearLiveToCamera() if the live source is still the same.
 */
#include "Lanternfly/MainWindow/Model/LiveDeckClearing.h"

#include <chrono>

#include "shared/Motion/AppearanceDriver.h"

namespace lanternfly::mainwindow {

LiveDeckClearing::LiveDeckClearing(AppearanceDriver& driver, platform::MainExecutor& main, Targets targets)
    : driver_(driver), main_(main), targets_(std::move(targets)) {}

// The delayed step holds a plain this, so it must not outlive the object.
LiveDeckClearing::~LiveDeckClearing() { pending_.cancel(); }

void LiveDeckClearing::clearLive() {
  OverlayTransform target = driver_.currentTarget();
  target.visibility = 0;
  driver_.setTransformTarget(target);

  const std::shared_ptr<SlideSource> live = targets_.liveSource ? targets_.liveSource() : nullptr;
  // Held weakly so that the wait does not keep a replaced source alive.
  const std::weak_ptr<SlideSource> weakLive = live;
  const bool wasEmpty = live == nullptr;
  const auto delay = std::chrono::duration_cast<platform::MainExecutor::Duration>(
      std::chrono::duration<double>(driver_.defaultDuration() + settleSeconds));
  // A second call restarts the wait, leaving one delayed step at most.
  pending_.cancel();
  pending_ = main_.postAfter(delay, [this, weakLive, wasEmpty] {
    const std::shared_ptr<SlideSource> now = targets_.liveSource ? targets_.liveSource() : nullptr;
    const std::shared_ptr<SlideSource> then = weakLive.lock();
    // An expired weak pointer also locks to null, so wasEmpty tells a deck that was empty from a
    // source that has since gone.
    const bool unchanged = wasEmpty ? now == nullptr : (then != nullptr && now == then);
    if (unchanged) {
      clearLiveToCamera();
    }
  });
}

void LiveDeckClearing::clearLiveToCamera() {
  // The deck is emptied before visibility returns, so the slide that faded out does not show
  // again.
  if (targets_.clearSource) {
    targets_.clearSource();
  }
  OverlayTransform target = driver_.currentTarget();
  target.visibility = 1;
  driver_.setTransformTarget(target, 0.0);
  if (targets_.setSlideVisible) {
    targets_.setSlideVisible(true);
  }
}

} // namespace lanternfly::mainwindow
