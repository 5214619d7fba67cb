// What the main view does when the engine must follow its state: the input
// lock, the setup sheet opening and closing, a pinch ending, the deck losing
// its source or changing, and a 3D lighting edit.

#include "Lanternfly/MainWindow/Model/MainViewController.h"

namespace lanternfly::mainwindow {

void MainViewController::applyModel3DLighting(const Model3DLightingConfig& config) {
  pump_.setModel3DLightingConfig(config);
  if (pump_.hasModel3D()) {
    pump_.refreshModel3DLighting();
  }
}

void MainViewController::applyInputLock(bool locked) { pump_.setPinchLocked(locked); }

void MainViewController::handleSetupModeChange(bool active) {
  inputLocked.set(active);
  if (active && deck_.hasSource()) {
    moveTo(defaultSlidePlacement());
  }
}

// A pinch that moved the slide out of its fill placement gives up the
// full-bleed appearance; the slide stays where the pinch left it.
void MainViewController::handlePinchEnded() {
  if (!preFillOpacityConfig && !preFillCornerRadius) {
    return;
  }
  if (fillState() != FillState::none) {
    return;
  }
  cancelPendingRestore();
  preFillTransform.reset();
  restoreFillAppearance(pinchRestoreDuration, AppearanceDriver::smootherStep);
}

void MainViewController::handleDeckSourceCleared() {
  if (swapSession_ && swapSession_->isSwapped()) {
    swapSession_->toggleSwap();
  }
}

// A new deck starts from the present placement with the tunings' own opacity
// range and corner radius.
void MainViewController::resetFillStateForNewDeck() {
  preFillTransform.reset();
  cancelPendingRestore();
  animator_.cancel();
  if (preFillOpacityConfig) {
    driver_.setOpacityConfig(opacityTuning_.snapshot());
    preFillOpacityConfig.reset();
  }
  if (ffCornerRadiusOverride) {
    ffCornerRadiusOverride.reset();
    pump_.setTuning(devTuning_.snapshot());
  }
  preFillCornerRadius.reset();
}

} // namespace lanternfly::mainwindow
