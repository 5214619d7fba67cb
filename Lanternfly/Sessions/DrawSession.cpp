/*
 * Turns D and ";" key events into draw mode, double taps and a timed erase on top of a
 * DrawController. handleKey filters an event and hands its time to handleKeyDown or handleKeyUp,
 * which keep one tap record per key and switch draw mode. Layer updates go straight to the onLayer
 * binding, and a posted turn then refreshes hasDrawings_ and starts the lifecycle timer if there
 * is work. The fade and lifecycle timers both run on the main executor and cancel themselves once
 * their work is done.
 */
#include "Lanternfly/Sessions/DrawSession.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::sessions {

std::shared_ptr<DrawSession> DrawSession::create(platform::MainExecutor& mainExecutor, const platform::Clock& clock,
                                                 Bindings bindings) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<DrawSession> session(new DrawSession(mainExecutor, clock, std::move(bindings)));
  std::weak_ptr<DrawSession> weak = session;
  platform::MainExecutor* main = &mainExecutor;
  // The callback takes its own copy of onLayer and a weak pointer, so forwarding a layer touches
  // no session state and controller_ does not keep its owner alive.
  auto onLayer = session->bindings_.onLayer;
  session->controller_->setOnLayerUpdate([weak, main, onLayer](const InkLayers& layers) {
    if (onLayer) {
      onLayer(layers);
    }
    main->post([weak] {
      if (auto self = weak.lock()) {
        self->afterLayerUpdate();
      }
    });
  });
  return session;
}

DrawSession::DrawSession(platform::MainExecutor& mainExecutor, const platform::Clock& clock, Bindings bindings)
    : main_(mainExecutor), clock_(clock), bindings_(std::move(bindings)),
      controller_(std::make_unique<DrawController>(zeph::DrawingViewport{1920, 1080}, "lyr_draw_session",
                                                   "#FFFFFFE6", 16.0, clock)) {}

// The weak pointers have expired by now, so a late tick finds no session; cancelling stops the
// timers themselves.
DrawSession::~DrawSession() {
  if (clearFade_) {
    clearFade_->token.cancel();
  }
  lifecycleToken_.cancel();
  controller_->setOnLayerUpdate(nullptr);
}

bool DrawSession::handleKey(const SessionKey& key, bool pressed) {
  if (bindings_.isTypeModeActive && bindings_.isTypeModeActive()) {
    return false;
  }
  if (key.code != SessionKeyCode::d && key.code != SessionKeyCode::semicolon) {
    return false;
  }
  // Shift is not tested, so Shift+D still draws.
  if (key.modifiers.ctrl || key.modifiers.alt || key.modifiers.meta) {
    return false;
  }
  // The window system repeats a held key as release/press pairs; only the
  // real release ends the hold, so a held key never reads as tap + press.
  if (key.autoRepeat) {
    return true;
  }
  // Timed when the key moved, not when it was handed on: a release held back
  // for a moment must not turn a quick tap into a hold.
  const double at = key.occurredAtNs ? static_cast<double>(*key.occurredAtNs) * 1e-9 : clock_.nowSeconds();
  if (pressed) {
    handleKeyDown(key.code, at);
  } else {
    handleKeyUp(key.code, at);
  }
  return true;
}

void DrawSession::handleKeyDown(SessionKeyCode code, double now) {
  // The window runs from the release of a short tap to the next press of the same key. Down at
  // 10.00, up at 10.10 and down at 10.40 gives a hold of 0.10 and a gap of 0.30, below 0.25 and
  // 0.35, so the fade starts.
  const auto it = tapStateByKey_.find(code);
  if (it != tapStateByKey_.end() && it->second.lastPressWasShortTap && it->second.lastUpTime &&
      now - *it->second.lastUpTime < doubleTapWindow) {
    beginClearFade();
  }
  tapStateByKey_[code] = TapState{now, std::nullopt, controller_->committedStrokeCount(), false};
  setDrawModeActive(true);
}

void DrawSession::handleKeyUp(SessionKeyCode code, double now) {
  const auto it = tapStateByKey_.find(code);
  if (it != tapStateByKey_.end()) {
    const double held = now - it->second.lastDownTime;
    // A press that committed a stroke is no tap, however brief. The test is <= because the count
    // can also fall during the press, for instance through completeClearFadeNow.
    it->second.lastUpTime = now;
    it->second.lastPressWasShortTap =
        held < tapHoldThreshold && controller_->committedStrokeCount() <= it->second.strokeCountAtDown;
  }
  setDrawModeActive(false);
}

void DrawSession::setDrawModeActive(bool active) {
  if (active == isDrawModeActive_) {
    return;
  }
  isDrawModeActive_ = active;
  if (active) {
    // Both defaults are set before enterDrawMode so that they hold from the first stroke. The
    // background is asked about once per entry into draw mode.
    controller_->setDefaultAutoUnwriteForNewStrokes(isAutoUnwriteEnabled_);
    controller_->setCameraLockedForNewStrokes(bindings_.isBareCameraBackground && bindings_.isBareCameraBackground());
    controller_->enterDrawMode();
    if (!didPushCursor_) {
      if (bindings_.pushPenCursor) {
        bindings_.pushPenCursor();
      }
      didPushCursor_ = true;
    }
  } else {
    controller_->exitDrawMode();
    if (didPushCursor_) {
      if (bindings_.popCursor) {
        bindings_.popCursor();
      }
      didPushCursor_ = false;
    }
  }
  notifyChanged();
}

void DrawSession::setOpacityAndWidth(float opacity, float widthScale) {
  if (bindings_.onOpacity) {
    bindings_.onOpacity(opacity);
  }
  if (bindings_.onWidthScale) {
    bindings_.onWidthScale(widthScale);
  }
}

void DrawSession::beginClearFade() {
  if (controller_->committedStrokeCount() < 1) {
    controller_->clearAll();
    setOpacityAndWidth(1.0f, 1.0f);
    return;
  }
  // Dropping the old timer first keeps a restarted fade from being ticked twice.
  if (clearFade_) {
    clearFade_->token.cancel();
    clearFade_.reset();
  }
  std::weak_ptr<DrawSession> weak = weak_from_this();
  FadeState fade;
  fade.startedAt = clock_.nowSeconds();
  fade.token = main_.postRepeating(
      clearFadeTickInterval,
      [weak] {
        if (auto self = weak.lock()) {
          self->fadeTick();
        }
      },
      std::chrono::nanoseconds(0));
  clearFade_ = fade;
  setOpacityAndWidth(1.0f, 1.0f);
}

void DrawSession::fadeTick() {
  if (!clearFade_) {
    return;
  }
  // Progress comes from the clock, not from a tick count, so late ticks do not stretch the fade.
  // At 0.13 s t is 0.5 and eased 0.75, which gives opacity 0.25 and width 1 + 0.75 * (0.25 - 1) =
  // 0.4375.
  double t = (clock_.nowSeconds() - clearFade_->startedAt) / clearFadeDuration;
  // std::clamp would let a NaN through, and t >= 1 would then not end the fade.
  if (std::isnan(t)) {
    t = 0;
  }
  t = std::clamp(t, 0.0, 1.0);
  const double eased = 1 - (1 - t) * (1 - t);
  setOpacityAndWidth(static_cast<float>(1 - eased),
                     static_cast<float>(1 + eased * (static_cast<double>(clearFadeEndWidthScale) - 1)));
  if (t >= 1) {
    // The ink is cleared before opacity returns to 1; the other way round the erased strokes would
    // flash up again.
    clearFade_->token.cancel();
    clearFade_.reset();
    controller_->clearAll();
    setOpacityAndWidth(1.0f, 1.0f);
  }
}

// Jumps to the end state of fadeTick. Without a running fade it does nothing, so it cannot erase
// ink by itself.
void DrawSession::completeClearFadeNow() {
  if (!clearFade_) {
    return;
  }
  clearFade_->token.cancel();
  clearFade_.reset();
  controller_->clearAll();
  setOpacityAndWidth(1.0f, 1.0f);
}

void DrawSession::afterLayerUpdate() {
  const bool has = controller_->committedStrokeCount() >= 1;
  if (has != hasDrawings_) {
    hasDrawings_ = has;
    notifyChanged();
  }
  // Called even when hasDrawings_ stays the same, since an update can bring lifecycle work without
  // changing it.
  ensureLifecycleTask();
}

void DrawSession::setAutoUnwriteEnabled(bool enabled) {
  const bool changed = enabled != isAutoUnwriteEnabled_;
  isAutoUnwriteEnabled_ = enabled;
  controller_->setAutoUnwriteEnabled(enabled);
  if (enabled) {
    ensureLifecycleTask();
  }
  if (changed) {
    notifyChanged();
  }
}

void DrawSession::ensureLifecycleTask() {
  if (isLifecycleRunning() || !controller_->hasLifecycleWork()) {
    return;
  }
  // Restarting the time base here keeps the idle stretch out of the first dt.
  lifecycleLastTick_ = clock_.nowSeconds();
  std::weak_ptr<DrawSession> weak = weak_from_this();
  lifecycleToken_ = main_.postRepeating(
      lifecycleTickInterval,
      [weak] {
        if (auto self = weak.lock()) {
          self->lifecycleTick();
        }
      },
      std::chrono::nanoseconds(0));
}

void DrawSession::lifecycleTick() {
  if (!controller_->hasLifecycleWork()) {
    // A cancelled token makes isLifecycleRunning false, which lets ensureLifecycleTask start a new
    // timer later.
    lifecycleToken_.cancel();
    return;
  }
  const double now = clock_.nowSeconds();
  const double dt = now - lifecycleLastTick_;
  lifecycleLastTick_ = now;
  controller_->tick(dt);
}

void DrawSession::notifyChanged() {
  if (onStateChanged) {
    onStateChanged();
  }
}

} // namespace lanternfly::sessions
