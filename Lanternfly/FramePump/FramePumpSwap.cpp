// The swap between the normal arrangement and the swapped one: the pane's
// placement of each arrangement is remembered, the pane moves to the
// entered one's, and a 0.18 s dip to black hides the change.

#include "Lanternfly/FramePump/FramePump.h"

namespace lanternfly {

void FramePump::setSwapMode(bool swapped) {
  post([swapped](FramePump& pump) { pump.swapBody(swapped); });
}

void FramePump::setSwapFillMode(SwapFillMode mode) {
  post([mode](FramePump& pump) {
    pump.swapFillMode_ = mode;
    pump.previewDirty_ = true;
  });
}

void FramePump::swapBody(bool requested) {
  if (requested == swapMode_) {
    return;
  }
  const bool previous = swapMode_;
  swapMode_ = requested;
  swapTransition_ = SwapTransition{previous, requested, now()};
  OverlayTransform current = appearanceDriver_->currentTarget();
  (previous ? stashedCameraCornerTransform_ : stashedSlideCornerTransform_) = current;
  OverlayTransform entered = requested ? stashedCameraCornerTransform_.value_or(swapCameraCornerDefault)
                                       : stashedSlideCornerTransform_.value_or(OverlayTransform::day4Default);
  appearanceDriver_->setTransformTarget(entered, swapFadeTotalSeconds);
  previewDirty_ = true;
}

SwapFrameState FramePump::swapTransitionState(int64_t nowNs) {
  return lanternfly::swapTransitionState(swapTransition_, swapMode_, nowNs);
}

} // namespace lanternfly
