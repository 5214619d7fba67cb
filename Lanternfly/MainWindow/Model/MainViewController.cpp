/*
 * Turns shortcut presses and named commands into calls on the pump, the deck, the on-deck queue,
 * the appearance driver and the 3D model flow. A press is mapped to an action, and the action runs
 * the same operations that are open to other callers, answering whether the key was taken.
 * Visibility and input lock live in observables, while the gesture and mirror flags live in
 * settings and are read back on each use. Slide moves start from the driver's target, not from
 * what is on screen. Going live is the one step here that finishes later, through a weak pointer.
 */
#include "Lanternfly/MainWindow/Model/MainViewController.h"

#include "platform/Log.h"

namespace lanternfly::mainwindow {

namespace {
const platform::Logger& log() { return platform::Log::get("studio.quillmere.Lanternfly", "ContentView"); }
} // namespace

// self_ is a shared box around a plain pointer to this object, so it does not keep the controller
// alive. Delayed work locks a weak copy, which fails once the controller and its box are gone.
MainViewController::MainViewController(Collaborators c)
    : pump_(c.pump), deck_(c.deck), onDeck_(c.onDeck), driver_(c.appearanceDriver),
      devTuning_(c.devTuning), opacityTuning_(c.opacityTuning), swapSession_(c.swapSession),
      settings_(c.settings), main_(c.main), clock_(c.clock), model3DFlow_(c.model3DFlow),
      animator_(c.main, c.clock),
      self_(std::make_shared<MainViewController*>(this)) {
  if (swapSession_) {
    // The session tells the pump before its observers, so the pump's flag
    // is already the entered pane's.
    swapSubscription_ =
        swapSession_->registrar().observe([this](platform::ObservationPhase phase, std::string_view field) {
          // Only the phase after the change counts. The observable is set straight from the pump's
          // flag, and the pump is not called back, because here it is the source of the value.
          if (phase == platform::ObservationPhase::DidChange && field == "isSwapped") {
            isSlideVisible.set(!pump_.isWindowLayerHidden());
          }
        });
  }
}

// The animator's callbacks hold a bare this, so they must be stopped before the members go. A take
// still waiting is not cancelled; it finds its weak pointer expired and does nothing.
MainViewController::~MainViewController() {
  pendingRestoreTask_.cancel();
  animator_.cancel();
}

// --- Persisted flags ---------------------------------------------------------

bool MainViewController::flag(std::string_view key, bool fallback) const {
  return settings_.boolValue(key).value_or(fallback);
}

void MainViewController::setFlag(std::string_view key, bool value) { settings_.set(key, value); }

bool MainViewController::gesturesDisabled() const { return flag(MainViewKeys::gesturesDisabled); }

// With nothing stored the preview counts as mirrored, so the first toggle stores false.
bool MainViewController::mirrorPreview() const { return flag(MainViewKeys::mirrorPreview, true); }

// --- Preview arguments ---------------------------------------------------------

float MainViewController::slideAspect() const {
  const auto texture = deck_.currentTexture();
  if (!texture) {
    return defaultSlideAspect;
  }
  // A texture of 1024 by 768 gives 1.33; raising a height of 0 to 1 keeps the division finite.
  const float height = texture->height < 1 ? 1.0f : static_cast<float>(texture->height);
  return static_cast<float>(texture->width) / height;
}

bool MainViewController::cornerResizeEnabled() const {
  return deck_.currentTexture() != nullptr && !isSetupModeActive.get() && isSlideVisible.get();
}

bool MainViewController::isOrbitEffective() const {
  const Model3DModelState model = model3D();
  return model.isOrbitModeActive && model.isInstalled && !model.isHidden;
}

// --- The 3D model ------------------------------------------------------------------

Model3DModelState MainViewController::model3D() const {
  return model3DFlow_ ? model3DFlow_->modelState().get() : Model3DModelState{};
}

platform::Subscription MainViewController::observeModel3D(std::function<void(const Model3DModelState&)> callback) {
  return model3DFlow_ ? model3DFlow_->observeModelState(std::move(callback)) : platform::Subscription{};
}

// --- Keys ------------------------------------------------------------------------

bool MainViewController::handleKey(const ShortcutKeyPress& press) {
  const auto action = shortcutFor(press);
  // A press without a mapped action is refused here, but a mapped one can still be refused by
  // perform, for example a swap with no deck source.
  return action && perform(*action);
}

// True means the key is consumed, not that something changed: centring with no source loaded does
// nothing and still returns true.
bool MainViewController::perform(ShortcutAction action) {
  switch (action) {
  case ShortcutAction::previousSlide:
    deck_.previousSlide();
    return true;
  case ShortcutAction::nextSlide:
    deck_.nextSlide();
    return true;
  case ShortcutAction::toggleSlideVisibility:
    toggleSlideVisibility();
    return true;
  case ShortcutAction::toggleInputLock:
    toggleInputLock();
    return true;
  case ShortcutAction::toggleGestures:
    toggleGestures();
    return true;
  case ShortcutAction::toggleSwap:
    if (!deck_.hasSource()) {
      return false;
    }
    // Once a source is loaded the key is consumed even without a swap session.
    if (swapSession_) {
      swapSession_->toggleSwap();
    }
    return true;
  case ShortcutAction::toggleSwapFillMode:
    if (swapSession_) {
      swapSession_->toggleFillMode();
    }
    return true;
  case ShortcutAction::toggleFill:
    toggleFill();
    return true;
  case ShortcutAction::centerSlide:
    centerSlide();
    return true;
  case ShortcutAction::goLive:
    goLive();
    return true;
  case ShortcutAction::resetSlide:
    resetSlide();
    return true;
  case ShortcutAction::toggleModel3DHidden:
    if (!model3D().isInstalled) {
      return false;
    }
    toggleModel3DHidden();
    return true;
  case ShortcutAction::toggleOrbitMode: {
    const Model3DModelState model = model3D();
    if (!model.isInstalled || model.isHidden) {
      return false;
    }
    // The flow is used without a null check. This relies on the default state, which model3D()
    // returns when there is no flow, not counting as installed, so that the guard above has
    // already returned.
    model3DFlow_->setOrbitModeActive(!model.isOrbitModeActive);
    return true;
  }
  case ShortcutAction::toggleMirrorPreview:
    toggleMirrorPreview();
    return true;
  // These three actions are not carried out here, so the key passes on.
  case ShortcutAction::draw:
  case ShortcutAction::typeCaption:
  case ShortcutAction::fingerpaint:
    return false;
  }
  // Each case above returns, so only a value outside the listed cases gets here.
  return false;
}

// --- Named operations ------------------------------------------------------------

void MainViewController::toggleSlideVisibility() {
  const bool visible = !isSlideVisible.get();
  isSlideVisible.set(visible);
  // The pump takes the opposite sense: a slide that was visible gives false for the observable and
  // true for the hidden flag.
  pump_.setWindowLayerHidden(!visible);
}

void MainViewController::toggleInputLock() { inputLocked.set(!inputLocked.get()); }

// The shell follows the stored flag and tells the pump.
void MainViewController::toggleGestures() { setFlag(MainViewKeys::gesturesDisabled, !gesturesDisabled()); }

void MainViewController::toggleMirrorPreview() {
  const bool mirrored = !mirrorPreview();
  setFlag(MainViewKeys::mirrorPreview, mirrored);
  pump_.setMirrorPreview(mirrored);
}

// The flow fades the model through the pump's target alpha: showing clears
// the model's own hidden flag, hiding only fades it out (which also drops its
// pinch eligibility).
void MainViewController::toggleModel3DHidden() {
  if (model3DFlow_) {
    model3DFlow_->setModel3DHidden(!model3D().isHidden);
  }
}

void MainViewController::toggleModel3DIdleRotation() {
  if (model3DFlow_) {
    model3DFlow_->setModel3DIdleRotating(!model3D().isIdleRotating);
  }
}

void MainViewController::resetModel3DOrientation() {
  if (model3DFlow_) {
    model3DFlow_->resetModel3DOrientation();
  }
}

void MainViewController::centerSlide() {
  if (!deck_.hasSource()) {
    return;
  }
  OverlayTransform target = driver_.currentTarget();
  // Distance is measured from the target, so a press during a move is judged by where the slide is
  // heading. An offset of (0.003, 0.003), about 0.0042 long, stays put; (0.01, 0) is centred with
  // its scale and visibility kept.
  if (length(target.position) <= centreEpsilon) {
    return;
  }
  target.position = {0, 0};
  moveTo(target);
}

void MainViewController::resetSlide() {
  if (!deck_.hasSource()) {
    return;
  }
  // A source that has no texture yet gets its current target back, so the slide stays where it was
  // heading.
  moveTo(defaultSlidePlacement());
}

void MainViewController::goLive() {
  // The source leaves the queue before any fade starts, so an empty queue causes neither a fade
  // nor a commit.
  auto taken = onDeck_.takeSource();
  if (!taken) {
    return;
  }
  // An atomic of the pump: the main thread never waits for its queue.
  if (!pump_.isWindowLayerHidden()) {
    OverlayTransform faded = driver_.currentTarget();
    // Only the visibility changes; position and scale stay, so the slide fades in place.
    faded.visibility = 0;
    driver_.setTransformTarget(faded, takeFadeDuration);
  }
  std::weak_ptr<MainViewController*> weak = self_;
  // The delay is 160,000,000 ns, the length of the fade, and it applies even when the hidden layer
  // needed no fade. The closure owns the taken source meanwhile and is mutable so that it can move
  // it into the deck.
  main_.postAfter(std::chrono::nanoseconds(static_cast<int64_t>(takeFadeDuration * 1e9)),
                  [weak, taken = std::move(*taken)]() mutable {
                    if (auto self = weak.lock()) {
                      (*self)->deck_.commitTake(std::move(taken));
                    }
                  });
  // Written when the take is scheduled, before the deck has adopted the source.
  log().info("take: on-deck source goes live");
}

void MainViewController::moveTo(const OverlayTransform& target) {
  driver_.setTransformTarget(target, moveDuration, AppearanceDriver::smootherStep, moveTiltDriveOverride);
}

// --- Notifications and the guide ---------------------------------------------------

void MainViewController::handleRestoredVisibility(const std::optional<platform::SettingsValue::Dictionary>& userInfo) {
  if (!userInfo) {
    return;
  }
  const auto found = userInfo->find("isVisible");
  if (found == userInfo->end()) {
    return;
  }
  // A value of another type yields null and leaves the visibility as it was.
  if (const bool* visible = found->second.get<bool>()) {
    isSlideVisible.set(*visible);
  }
}

void MainViewController::handleShowWelcomeDeck() { deck_.loadWelcomeDeck(); }

std::string MainViewController::loadGuideMessage() const {
  return deck_.hasSource() ? "This will replace what you currently have loaded." : "Opens the bundled walkthrough deck.";
}

void MainViewController::loadGuide() { deck_.loadWelcomeDeck(); }

} // namespace lanternfly::mainwindow
