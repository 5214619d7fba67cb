// The swap between the normal arrangement and the swapped one: the pane's
// placement of each arrangement is remembered, the pane moves to the
// entered one's, and a 0.18 s dip to black hides the change.

#include "Lanternfly/FramePump/FramePump.h"

namespace lanternfly {

// The pane moves on the caller's thread, as a hide does (V changes the
// appearance driver there too): S and V then act in the order they were
// pressed. Were the placement stashed later on the pump queue, a V pressed
// just after S would hide the arrangement being left, and the swap would
// bring back a shown pane while the presenter's hidden flag said otherwise.
void FramePump::setSwapMode(bool swapped) {
  bool hidden = false;
  {
    std::lock_guard hold(swapPlacementLock_);
    if (swapped == requestedSwapMode_) {
      return;
    }
    requestedSwapMode_ = swapped;
    const OverlayTransform current = appearanceDriver_->currentTarget();
    (swapped ? stashedSlideCornerTransform_ : stashedCameraCornerTransform_) = current;
    const OverlayTransform entered =
        swapped ? stashedCameraCornerTransform_.value_or(swapCameraCornerDefault)
                : stashedSlideCornerTransform_.value_or(OverlayTransform::day4Default);
    appearanceDriver_->setTransformTarget(entered, swapFadeTotalSeconds);
    // Each arrangement keeps its own pane shown or hidden; the hidden flag
    // follows the pane now in place, so the next V flips what is seen.
    hidden = entered.visibility <= 0.5f;
    windowLayerHidden_.store(hidden, std::memory_order_release);
  }
  post([swapped, hidden](FramePump& pump) { pump.swapBody(swapped, hidden); });
}

void FramePump::setSwapFillMode(SwapFillMode mode) {
  post([mode](FramePump& pump) {
    pump.swapFillMode_ = mode;
    pump.previewDirty_ = true;
  });
}

void FramePump::swapBody(bool requested, bool paneHidden) {
  if (requested == swapMode_) {
    return;
  }
  const bool previous = swapMode_;
  swapMode_ = requested;
  swapTransition_ = SwapTransition{previous, requested, now()};
  if (currentWindowLayer_.hidden != paneHidden) {
    currentWindowLayer_.hidden = paneHidden;
    scheduleSessionSave();
  }
  previewDirty_ = true;
}

SwapFrameState FramePump::swapTransitionState(int64_t nowNs) {
  return lanternfly::swapTransitionState(swapTransition_, swapMode_, nowNs);
}

} // namespace lanternfly
