/*
 * Arms a painting mode through Ctrl and, while D is held in that mode, turns fingertip samples
 * into strokes on a DrawController. handleKey follows the modifiers and the brush key; a lone Ctrl
 * enters the mode after a delay, or at once when D is pressed. handleSample smooths each fingertip
 * position, scales it to the viewport and begins or extends a stroke. Both paths share the brush,
 * stroke, filter and timestamp state under lock_, and the pointer calls on the controller are made
 * after the lock is released.
 */
#include "Lanternfly/Sessions/FingerpaintSession.h"

#include <cmath>
#include <numbers>

namespace lanternfly::sessions {

namespace {

bool isModifierKey(SessionKeyCode code) {
  return code == SessionKeyCode::control || code == SessionKeyCode::shift || code == SessionKeyCode::alt ||
         code == SessionKeyCode::meta;
}

// The modifiers held after a modifier key's own press or release (toolkits
// differ in whether the event's flags already include the change).
SessionModifiers heldAfter(const SessionKey& key, bool pressed) {
  SessionModifiers held = key.modifiers;
  switch (key.code) {
  case SessionKeyCode::control: held.ctrl = pressed; break;
  case SessionKeyCode::shift: held.shift = pressed; break;
  case SessionKeyCode::alt: held.alt = pressed; break;
  case SessionKeyCode::meta: held.meta = pressed; break;
  default: break;
  }
  return held;
}

} // namespace

// A One Euro filter: a low-pass whose cutoff follows the smoothed speed, so the amount of
// smoothing adapts to the movement. The first sample passes through unchanged because there is
// nothing to blend it with.
double FingerpaintSession::OneEuroFilter::step(double x, double dt) {
  if (!initialized) {
    initialized = true;
    xPrev = x;
    dxPrev = 0;
    return x;
  }
  const double te = dt > 0 ? dt : defaultInterval; // also for a NaN interval
  const double dx = (x - xPrev) / te;
  const double tauD = 1.0 / (2.0 * std::numbers::pi * dCutoff);
  const double aD = 1.0 / (1.0 + tauD / te);
  const double dxHat = aD * dx + (1.0 - aD) * dxPrev;
  const double fc = minCutoff + beta * std::fabs(dxHat);
  const double tau = 1.0 / (2.0 * std::numbers::pi * fc);
  // The weight of the new sample grows with the interval. When te equals tau, a is 0.5 and the
  // result lies halfway between xPrev and x.
  const double a = 1.0 / (1.0 + tau / te);
  const double xHat = a * x + (1.0 - a) * xPrev;
  // The smoothed value is kept, not the raw one, so the next speed is measured from the last
  // output.
  xPrev = xHat;
  dxPrev = dxHat;
  return xHat;
}

std::shared_ptr<FingerpaintSession> FingerpaintSession::create(platform::MainExecutor& mainExecutor,
                                                               const platform::Clock& clock,
                                                               DrawController& controller,
                                                               std::function<bool()> isTypeModeActive) {
  // The session must be owned by a shared_ptr, because scheduleArm and handleSample rely on
  // weak_from_this.
  return std::shared_ptr<FingerpaintSession>(
      new FingerpaintSession(mainExecutor, clock, controller, std::move(isTypeModeActive)));
}

FingerpaintSession::FingerpaintSession(platform::MainExecutor& mainExecutor, const platform::Clock& clock,
                                       DrawController& controller, std::function<bool()> isTypeModeActive)
    : main_(mainExecutor), clock_(clock), controller_(controller), isTypeModeActive_(std::move(isTypeModeActive)) {}

FingerpaintSession::~FingerpaintSession() { pendingArm_.cancel(); }

bool FingerpaintSession::handleKey(const SessionKey& key, bool pressed) {
  // While a caption is typed the session ignores everything, Ctrl's release included.
  if (isTypeModeActive_ && isTypeModeActive_()) {
    return false;
  }
  if (isModifierKey(key.code)) {
    // A held modifier repeats as release/press pairs; only real changes count.
    if (!key.autoRepeat) {
      modifiersChanged(heldAfter(key, pressed));
    }
    // Modifiers are not taken even when they arm or end the mode, so the caller can still use
    // them.
    return false;
  }
  const bool isBrushKey = key.code == SessionKeyCode::d;
  // With Ctrl+D this branch enters the mode and the same press goes on to lower the brush below.
  // With another key, such as C, only the waiting arm is dropped.
  if (pressed && pendingArm_.isValid()) {
    // D under a lone Ctrl arms at once; any other key makes it a shortcut.
    cancelPendingArm();
    if (isBrushKey) {
      enterMode();
    }
  }
  if (!isModeActive_ || !isBrushKey) {
    return false;
  }
  if (key.autoRepeat) {
    return true;
  }
  if (pressed) {
    // The press only lowers the brush. The stroke opens with the next sample, so a press and
    // release without a sample between them leaves nothing to end.
    std::lock_guard hold(lock_);
    brushDown_ = true;
    return true;
  }
  bool wasOpen = false;
  {
    std::lock_guard hold(lock_);
    if (brushDown_) {
      brushDown_ = false;
      wasOpen = strokeOpen_;
      strokeOpen_ = false;
    }
  }
  if (wasOpen) {
    controller_.pointerEnded();
  }
  return true;
}

void FingerpaintSession::modifiersChanged(SessionModifiers held) {
  // Ctrl as the only modifier starts the delay, also when it is reached by letting go of another
  // one, as in Ctrl+Shift followed by the release of Shift. While the mode is active or an arm is
  // waiting, nothing is scheduled again.
  if (held == SessionModifiers{false, true, false, false}) {
    if (!isModeActive_ && !pendingArm_.isValid()) {
      scheduleArm();
    }
    return;
  }
  cancelPendingArm();
  if (held.ctrl) {
    return; // Ctrl with another modifier neither arms nor disarms
  }
  if (isModeActive_) {
    leaveMode();
  }
}

void FingerpaintSession::scheduleArm() {
  std::weak_ptr<FingerpaintSession> weak = weak_from_this();
  pendingArm_ = main_.postAfter(armDelay, [weak] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    // A valid token means an arm is waiting. Left in place, it would block the next scheduleArm
    // and make a later key press look like an interrupted arm.
    self->pendingArm_ = platform::CancelToken();
    // Typing may have started during the delay, so it is checked again here.
    if (!(self->isTypeModeActive_ && self->isTypeModeActive_())) {
      self->enterMode();
    }
  });
}

void FingerpaintSession::cancelPendingArm() {
  pendingArm_.cancel();
  pendingArm_ = platform::CancelToken();
}

void FingerpaintSession::enterMode() {
  if (isModeActive_) {
    return;
  }
  isModeActive_ = true;
  if (onPoseDemandChanged) {
    onPoseDemandChanged(true);
  }
  {
    std::lock_guard hold(lock_);
    armed_ = true;
    // Fresh filters keep the first point from being pulled towards a position from before the
    // mode, and the empty timestamp makes its interval defaultInterval.
    fx_ = OneEuroFilter{};
    fy_ = OneEuroFilter{};
    lastTimestamp_.reset();
  }
  controller_.setDefaultAutoUnwriteForNewStrokes(isAutoUnwriteEnabled_);
  controller_.setCameraLockedForNewStrokes(true);
  controller_.enterDrawMode();
  if (onStateChanged) {
    onStateChanged();
  }
}

void FingerpaintSession::leaveMode() {
  isModeActive_ = false;
  bool wasOpen = false;
  {
    // The flags drop together under the lock, so a sample that takes the lock afterwards finds the
    // brush up. An open stroke is then ended before draw mode is left.
    std::lock_guard hold(lock_);
    armed_ = false;
    brushDown_ = false;
    wasOpen = strokeOpen_;
    strokeOpen_ = false;
  }
  if (wasOpen) {
    controller_.pointerEnded();
  }
  controller_.exitDrawMode();
  if (onPoseDemandChanged) {
    onPoseDemandChanged(false);
  }
  if (onStateChanged) {
    onStateChanged();
  }
}

void FingerpaintSession::setAutoUnwriteEnabled(bool enabled) {
  const bool changed = enabled != isAutoUnwriteEnabled_;
  isAutoUnwriteEnabled_ = enabled;
  controller_.setAutoUnwriteEnabled(enabled);
  if (changed && onStateChanged) {
    onStateChanged();
  }
}

void FingerpaintSession::handleSample(const std::optional<FingerpaintSample>& sample) {
  // A missing sample leaves the filters, the timestamp and an open stroke alone, so the next
  // interval spans the whole gap.
  if (!sample) {
    return;
  }
  enum class Action { none, begin, extend } action = Action::none;
  bool fireHint = false;
  DrawController::PointPX point{};
  {
    std::lock_guard hold(lock_);
    const double now = clock_.nowSeconds();
    const double dt = lastTimestamp_ ? now - *lastTimestamp_ : defaultInterval;
    lastTimestamp_ = now;
    // The filters run with the brush up as well, so a stroke begins at an already smoothed
    // position.
    const double x = fx_.step(sample->fingertip.x, dt);
    const double y = fy_.step(sample->fingertip.y, dt);
    // The fingertip's y grows upward, the authoring space's downward.
    const zeph::DrawingViewport& viewport = controller_.viewport();
    // In a 1920 x 1080 viewport a smoothed fingertip at (0.25, 0.75) becomes (480, 270).
    point = {x * viewport.widthPX, (1.0 - y) * viewport.heightPX};
    // Neither enterMode nor leaveMode clears hintFired_, so arming again does not repeat the hint.
    if (armed_ && sample->isPointing && !hintFired_) {
      hintFired_ = true;
      fireHint = true;
    }
    if (brushDown_) {
      // The first sample after the brush goes down opens the stroke; later ones extend it until
      // handleKey or leaveMode closes it.
      action = strokeOpen_ ? Action::extend : Action::begin;
      strokeOpen_ = true;
    }
  }
  if (action == Action::begin) {
    controller_.pointerBegan(point);
  } else if (action == Action::extend) {
    controller_.pointerMoved(point);
  }
  if (fireHint) {
    std::weak_ptr<FingerpaintSession> weak = weak_from_this();
    // Posting runs the hint on the main executor, and the weak pointer covers a session that is
    // gone by then.
    main_.post([weak] {
      if (auto self = weak.lock(); self && self->onPointingHint) {
        self->onPointingHint();
      }
    });
  }
}

} // namespace lanternfly::sessions
