// The fill and full-bleed machine of the main view: F's transitions, the
// default placement, and the appearance (opacity range, glass corner radius)
// that full bleed takes on and gives back.

#include <cmath>

#include "Lanternfly/MainWindow/Model/MainViewController.h"

namespace lanternfly::mainwindow {

namespace {
// t is not clamped, so a curve value above 1 would overshoot the end.
float lerp(float from, float to, float t) { return from + (to - from) * t; }

OpacityConfig lerp(const OpacityConfig& from, const OpacityConfig& to, float t) {
  // Starting from a copy of the end value means that only the two range limits blend; the other
  // fields take their end values from the first step.
  OpacityConfig result = to;
  result.opacityMax = lerp(from.opacityMax, to.opacityMax, t);
  result.opacityMin = lerp(from.opacityMin, to.opacityMin, t);
  return result;
}

std::chrono::nanoseconds seconds(double s) { return std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9)); }
} // namespace

// Classifies the target, not the slide's current position, so a second F during the move already
// sees the first one's result. With a fill scale of 1, a centred slide scaled 0.96 is 0.02 from
// fill and 0.04 from full bleed, hence fill; 0.98 is full bleed, and 0.85 is neither.
FillState MainViewController::fillState() const {
  const OverlayTransform target = driver_.currentTarget();
  if (length(target.position) >= centreRadius) {
    return FillState::none;
  }
  const float fs = driver_.fillScale();
  const float d1 = std::fabs(target.scale - fillFraction * fs);
  const float d2 = std::fabs(target.scale - fs);
  const float tolerance = 0.04f * fs;
  if (d1 <= d2 && d1 < tolerance) {
    return FillState::fill;
  }
  if (d2 < d1 && d2 < tolerance) {
    return FillState::fullBleed;
  }
  return FillState::none;
}

OverlayTransform MainViewController::defaultSlidePlacement() const {
  const auto texture = deck_.currentTexture();
  if (!texture) {
    return driver_.currentTarget();
  }
  const float height = texture->height < 1 ? 1.0f : static_cast<float>(texture->height);
  const float aspect = static_cast<float>(texture->width) / height;
  // A 16:9 texture gives y = 0.5 - 0.0222 - 0.18, about 0.298. The lower limit on the aspect
  // avoids dividing by zero for a texture of no width.
  return OverlayTransform({-0.3075f, 0.5f - 0.0222222f - 0.32f / std::max(aspect, 0.01f)}, 0.36f, 1.0f);
}

// Presses at 0, 0.2 and 0.4 s from a free placement go to fill, then full bleed, then back, as
// full bleed restores whether or not the press is quick.
void MainViewController::toggleFill() {
  if (!deck_.hasSource()) {
    return;
  }
  const double now = clock_.nowSeconds();
  const bool quick = lastFPressAt_ && now - *lastFPressAt_ < quickPressInterval;
  lastFPressAt_ = now;
  // Must come before the state is acted on: a restore left over from the previous press would
  // otherwise pull the slide out of the full bleed that this press may start.
  cancelPendingRestore();

  const float fs = driver_.fillScale();
  const OverlayTransform target = driver_.currentTarget();
  switch (fillState()) {
  case FillState::none:
    // Saved only when leaving a free placement, so going on from fill to full bleed keeps the
    // original one to return to.
    preFillTransform = target;
    moveTo(OverlayTransform({0, 0}, quick ? fs : fillFraction * fs, target.visibility));
    if (quick) {
      applyFullBleedAppearance(moveDuration, AppearanceDriver::smootherStep);
    }
    break;
  case FillState::fill:
    if (quick) {
      moveTo(OverlayTransform({0, 0}, fs, target.visibility));
      applyFullBleedAppearance(moveDuration, AppearanceDriver::smootherStep);
    } else {
      std::weak_ptr<MainViewController*> weak = self_;
      // A single press on a filled slide waits 0.35 s, because a second press in that time means
      // full bleed instead.
      pendingRestoreTask_ = main_.postAfter(seconds(quickPressInterval), [weak] {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        (*self)->restoreFromFill(moveDuration, AppearanceDriver::smootherStep, moveTiltDriveOverride);
      });
    }
    break;
  case FillState::fullBleed:
    restoreFromFill(moveDuration, AppearanceDriver::smootherStep, moveTiltDriveOverride);
    break;
  }
}

void MainViewController::cancelPendingRestore() {
  pendingRestoreTask_.cancel();
  // The empty token makes hasPendingRestore() answer false.
  pendingRestoreTask_ = platform::CancelToken();
}

void MainViewController::restoreFromFill(double duration, AppearanceDriver::Curve curve, float tiltDriveOverride) {
  // Without a saved placement, as when the slide was filled by other means than F, it goes to the
  // default one.
  const OverlayTransform target = preFillTransform ? *preFillTransform : defaultSlidePlacement();
  driver_.setTransformTarget(target, duration, curve, tiltDriveOverride);
  preFillTransform.reset();
  restoreFillAppearance(duration, curve);
  pendingRestoreTask_ = platform::CancelToken();
}

void MainViewController::applyFullBleedAppearance(double duration, AppearanceDriver::Curve curve) {
  // Saved values are kept if already present, so entering full bleed again before a restore has
  // finished does not replace them.
  if (!preFillOpacityConfig) {
    preFillOpacityConfig = opacityTuning_.snapshot();
  }
  if (!preFillCornerRadius) {
    preFillCornerRadius = devTuning_.snapshot().cornerRadius;
  }
  OpacityConfig full = *preFillOpacityConfig;
  full.opacityMax = 1;
  full.opacityMin = 1;
  // Starts from the radius in force, so a half-finished restore does not make the corners jump.
  const float fromRadius = ffCornerRadiusOverride.value_or(*preFillCornerRadius);
  animateAppearance(duration, curve, *preFillOpacityConfig, full, fromRadius, 0.0f, nullptr);
}

void MainViewController::restoreFillAppearance(double duration, AppearanceDriver::Curve curve) {
  // A plain fill saves no appearance, so there is nothing to give back.
  if (!preFillOpacityConfig && !preFillCornerRadius) {
    return;
  }
  const OpacityConfig toOpacity = preFillOpacityConfig.value_or(opacityTuning_.snapshot());
  const float toRadius = preFillCornerRadius.value_or(devTuning_.snapshot().cornerRadius);
  OpacityConfig fromOpacity = toOpacity;
  if (preFillOpacityConfig) {
    fromOpacity.opacityMax = 1;
    fromOpacity.opacityMin = 1;
  }
  const float fromRadius = ffCornerRadiusOverride.value_or(toRadius);
  animateAppearance(duration, curve, fromOpacity, toOpacity, fromRadius, toRadius, [this] {
    // This runs after the last applyAppearance, which sets the override once more. Clearing it any
    // earlier would leave the corner radius overridden; once it is clear, the pump gets the stored
    // record unchanged.
    ffCornerRadiusOverride.reset();
    preFillOpacityConfig.reset();
    preFillCornerRadius.reset();
    pump_.setTuning(devTuning_.snapshot());
  });
}

void MainViewController::animateAppearance(double duration, AppearanceDriver::Curve curve, OpacityConfig fromOpacity,
                                           OpacityConfig toOpacity, float fromRadius, float toRadius,
                                           std::function<void()> done) {
  // The callbacks run only while the animator, a member, still runs them.
  animator_.start(
      duration, curve,
      [this, fromOpacity, toOpacity, fromRadius, toRadius](float t) {
        applyAppearance(lerp(fromOpacity, toOpacity, t), lerp(fromRadius, toRadius, t));
      },
      [this, toOpacity, toRadius, done = std::move(done)] {
        // Lands on the exact end values whatever the last step's t was.
        applyAppearance(toOpacity, toRadius);
        if (done) {
          done();
        }
      });
}

void MainViewController::applyAppearance(const OpacityConfig& opacity, float radius) {
  driver_.setOpacityConfig(opacity);
  // Set before the push, because glassTuningForPump reads it.
  ffCornerRadiusOverride = radius;
  pump_.setTuning(glassTuningForPump(devTuning_.snapshot()));
}

VisionOSTuning MainViewController::glassTuningForPump(VisionOSTuning record) const {
  if (ffCornerRadiusOverride) {
    record.cornerRadius = *ffCornerRadiusOverride;
  }
  return record;
}

// Lets other glass settings change during full bleed without bringing the rounded corners back.
void MainViewController::pushGlassTuning(const VisionOSTuning& record) { pump_.setTuning(glassTuningForPump(record)); }

} // namespace lanternfly::mainwindow
