/*
 * Animates the overlay's position, scale and visibility toward a target and works out what is
 * drawn: biased transform, opacity, blur, tilt and velocity. Calls that move or toggle the overlay
 * end in retarget(), which starts from the pose at that moment. snapshot() also advances the
 * velocity samples, the tilt spring and the confirmation pulse, so it is the per-frame step, while
 * the other readers change nothing. One mutex guards the shared state, and methods ending in
 * Locked expect the caller to hold it.
 */
#include "shared/Motion/AppearanceDriver.h"

#include <algorithm>
#include <cmath>

#include "shared/Motion/TransformBias.h"

namespace lanternfly {
namespace {

constexpr float kDegreesPerRadian = 57.29578f;
// Exponential decay approaches zero without settling on it, so a pulse below this is ended
// outright.
constexpr float kPulseEnd = 0.0001f;

// 0 below 0, 1 from 1 on and for NaN.
float clampUnit(float t) {
  if (t >= 0.0f && t < 1.0f) return t;
  return t < 0.0f ? 0.0f : 1.0f;
}

// Bounds `v` to lo...hi without assuming lo <= hi (tunings are not validated).
float bound(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

float smoothStep(float u) { return u * u * (3.0f - 2.0f * u); }

OverlayTransform lerp(const OverlayTransform& a, const OverlayTransform& b, float e) {
  return {{a.position.x + (b.position.x - a.position.x) * e, a.position.y + (b.position.y - a.position.y) * e},
          a.scale + (b.scale - a.scale) * e,
          a.visibility + (b.visibility - a.visibility) * e};
}

// Opacity of the pane at drawn width s: full in the middle widths, the
// minimum at the smallest and largest, smooth steps between.
float opacityForScale(float s, const OpacityConfig& c) {
  // Width 0.3 is halfway up the first ramp and 0.85 halfway down the second, so both give the mean
  // of the two limits. NaN fails every comparison and gets the minimum.
  const float lo = c.opacityMin, hi = c.opacityMax;
  if (s <= 0.2f) return lo;
  if (s < 0.4f) return lo + (hi - lo) * smoothStep((s - 0.2f) / 0.2f);
  if (s <= 0.7f) return hi;
  if (s < 1.0f) return hi - (hi - lo) * smoothStep((s - 0.7f) / 0.3f);
  return lo;
}

// Blur behind the pane at drawn width s: none up to 0.6, 12 from 1.0 on.
float blurForScale(float s) {
  constexpr float kRamp = 1.0f - 0.6f; // 0.39999998 in floats
  if (s <= 0.6f) return 0.0f;
  if (s >= 1.0f) return 12.0f;
  return 12.0f * smoothStep((s - 0.6f) / kRamp);
}

} // namespace

float AppearanceDriver::easeInOut(float t) {
  const float c = clampUnit(t);
  return c * c * (3.0f - 2.0f * c);
}

float AppearanceDriver::easeOut(float t) {
  const float u = 1.0f - clampUnit(t);
  return 1.0f - u * u * u;
}

// Half the time covers 1 - 0.5^5 = 0.969 of the way, against 0.875 for easeOut(). Despite the name
// it does not overshoot.
float AppearanceDriver::releaseSpring(float t) {
  const float u = 1.0f - clampUnit(t);
  return 1.0f - u * u * u * u * u;
}

float AppearanceDriver::smootherStep(float t) {
  const float c = clampUnit(t);
  return c * c * c * (c * (6.0f * c - 15.0f) + 10.0f);
}

AppearanceDriver::AppearanceDriver(const OverlayTransform& initial, double defaultDuration,
                                   const platform::Clock& clock)
    : defaultDuration_(defaultDuration), clock_(clock), target_(initial), animationStart_(initial) {}

OverlayTransform AppearanceDriver::animatedLocked(double now) const {
  const double elapsed = now - animationStartTime_;
  // The comparisons are negated so that a NaN duration or time also lands on the target. Returning
  // target_ itself makes the end exact, where lerp() at 1 could be off by rounding.
  if (!isAnimating_ || !(animationDuration_ > 0) || !(elapsed < animationDuration_)) {
    return target_;
  }
  // Callers read the clock before locking, so another thread may have started a newer animation in
  // between; the negative elapsed time then counts as 0.
  const float p = static_cast<float>(std::max(0.0, elapsed) / animationDuration_);
  return lerp(animationStart_, target_, curve_(p));
}

void AppearanceDriver::retarget(double now, const OverlayTransform& target, std::optional<double> duration,
                                Curve curve, std::optional<float> tiltDriveOverride) {
  std::lock_guard lock(mutex_);
  // Has to be read before the fields it depends on are overwritten below. Retargeting halfway from
  // scale 0.2 to 0.6 with easeInOut thus starts at 0.4, without a jump.
  const OverlayTransform current = animatedLocked(now);
  animationStart_ = current;
  target_ = target;
  animationStartTime_ = now;
  animationDuration_ = duration.value_or(defaultDuration_);
  // With a duration that is zero, negative or NaN, or a target already reached, the target applies
  // at once.
  isAnimating_ = animationDuration_ > 0 && current != target;
  curve_ = curve ? curve : easeInOut;
  // Replaced on every call, so a retarget that passes none ends an earlier override.
  tiltDriveOverride_ = tiltDriveOverride;
  if (!isAnimating_) {
    animationStart_ = target;
  }
}

void AppearanceDriver::setTransformTarget(const OverlayTransform& target, std::optional<double> duration, Curve curve,
                                          std::optional<float> tiltDriveOverride) {
  retarget(clock_.nowSeconds(), target, duration, curve, tiltDriveOverride);
}

OverlayTransform AppearanceDriver::currentTarget() const {
  std::lock_guard lock(mutex_);
  return target_;
}

OverlayTransform AppearanceDriver::currentTransform() const {
  const double now = clock_.nowSeconds();
  std::lock_guard lock(mutex_);
  return animatedLocked(now);
}

OverlayTransform AppearanceDriver::currentBiasedTransform() const {
  const double now = clock_.nowSeconds();
  OverlayTransform transform;
  BiasConfig bias;
  float fill = 0;
  {
    std::lock_guard lock(mutex_);
    transform = animatedLocked(now);
    bias = biasConfig_;
    fill = fillScale_;
  }
  return TransformBias::apply(transform, bias, fill);
}

void AppearanceDriver::toggleVisibility(std::optional<double> duration) {
  const double now = clock_.nowSeconds();
  OverlayTransform next = currentTarget();
  // Decides by the target, not the drawn value, so a second toggle during a fade turns it round.
  next.visibility = next.visibility > 0.5f ? 0.0f : 1.0f;
  retarget(now, next, duration, easeInOut, std::nullopt);
}

void AppearanceDriver::placeUpperRight(float slideAspect, float canvasAspect, float scale, float paddingFraction,
                                       double duration) {
  const double now = clock_.nowSeconds();
  OverlayTransform next = OverlayTransform::upperRight(slideAspect, canvasAspect, scale, paddingFraction);
  {
    std::lock_guard lock(mutex_);
    // Takes the visibility drawn now, so a fade in progress stops at that level: caught at 0.3,
    // the pane stays at 0.3.
    next.visibility = animatedLocked(now).visibility;
  }
  retarget(now, next, duration, easeInOut, std::nullopt);
}

void AppearanceDriver::placeCentered(float, float, float scale, double duration, Curve curve) {
  const double now = clock_.nowSeconds();
  OverlayTransform next{{0.0f, 0.0f}, scale, 0.0f};
  {
    std::lock_guard lock(mutex_);
    next.visibility = animatedLocked(now).visibility;
  }
  retarget(now, next, duration, curve, std::nullopt);
}

bool AppearanceDriver::settleToCenterIfNearby(double duration, Curve curve) {
  const double now = clock_.nowSeconds();
  OverlayTransform next;
  float radius = 0;
  {
    std::lock_guard lock(mutex_);
    next = target_;
    radius = biasConfig_.centerRadius;
  }
  const float d = length(next.position);
  // With a radius of 0.1, a target at (0.05, 0) is pulled in, while one at the centre or at (0.3,
  // 0) is left alone, along with any running animation.
  if (!(d > 0.0f && d < radius)) {
    return false;
  }
  next.position = {0.0f, 0.0f};
  retarget(now, next, duration, curve, std::nullopt);
  return true;
}

void AppearanceDriver::triggerConfirmationPulse(float magnitude, float decayRate) {
  if (!(magnitude > 0.0f)) {
    return;
  }
  std::lock_guard lock(mutex_);
  pulseAmplitude_ = magnitude;
  // fmax ignores a NaN, so a NaN, zero or negative rate becomes 0.001 and the pulse still dies
  // away.
  pulseDecayRate_ = std::fmax(decayRate, 0.001f);
  pulseLastTickAt_ = clock_.nowSeconds();
}

void AppearanceDriver::setBiasConfig(const BiasConfig& config) {
  std::lock_guard lock(mutex_);
  biasConfig_ = config;
}

BiasConfig AppearanceDriver::currentBiasConfig() const {
  std::lock_guard lock(mutex_);
  return biasConfig_;
}

void AppearanceDriver::setFillScale(float scale) {
  std::lock_guard lock(mutex_);
  fillScale_ = scale;
}

float AppearanceDriver::fillScale() const {
  std::lock_guard lock(mutex_);
  return fillScale_;
}

void AppearanceDriver::setTiltConfig(const TiltConfig& config) {
  std::lock_guard lock(mutex_);
  tiltConfig_ = config;
}

void AppearanceDriver::setOpacityConfig(const OpacityConfig& config) {
  std::lock_guard lock(mutex_);
  opacityConfig_ = config;
}

// Weighted mean of the velocities between consecutive ring samples, newer
// pairs weighted more (exp(-age / tau)).
Float2 AppearanceDriver::velocityLocked(double now) const {
  if (velocityCount_ < 2) {
    return {};
  }
  Float2 sum;
  float weights = 0;
  for (size_t i = 1; i < velocityCount_; ++i) {
    const TargetSample& a = velocityRing_[i - 1];
    const TargetSample& b = velocityRing_[i];
    const float dt = static_cast<float>(b.time - a.time);
    // Samples taken at the same clock time would divide by zero below.
    if (dt <= 0.0f) continue;
    const float age = static_cast<float>(std::max(0.0, now - b.time));
    // A pair one kVelocityTau old counts 0.37 times as much as a fresh one.
    const float w = std::exp(-age / kVelocityTau);
    sum = sum + (b.position - a.position) / dt * w;
    weights += w;
  }
  return weights > 0.0f ? sum / weights : Float2{};
}

// One step of the tilt spring toward the angle the acceleration asks for;
// returns the tilt in degrees (x about the horizontal axis, y the vertical).
Float2 AppearanceDriver::stepTiltLocked(double now, Float2 velocity) {
  const double dtRaw = lastSnapshotTime_ > 0 ? now - lastSnapshotTime_ : 1.0 / 60.0;
  lastSnapshotTime_ = now;
  // After a pause of 2 s the spring still steps by 0.05 s, since a long step could throw it far
  // past its goal.
  const float dt = static_cast<float>(std::min(std::max(dtRaw, 0.001), 0.05));
  const TiltConfig& c = tiltConfig_;
  const float maxA = c.accelClamp, maxAngle = c.maxAngleRad;
  const Float2 accel = (velocity - lastSnapshotVelocity_) / dt;
  const Float2 a{bound(accel.x, -maxA, maxA), bound(accel.y, -maxA, maxA)};
  lastSnapshotVelocity_ = velocity;
  const float drive = tiltDriveOverride_.value_or(c.drive);
  // Vertical acceleration tips the pane about the horizontal axis and horizontal acceleration
  // about the vertical one, hence the crossed components.
  const Float2 goal{bound(drive * a.y, -maxAngle, maxAngle), bound(-drive * a.x, -maxAngle, maxAngle)};
  const Float2 alpha = (spring_.theta - goal) * -c.stiffness - spring_.omega * c.damping;
  // The angle below uses the speed already updated here; this order is steadier than stepping both
  // from the old values.
  spring_.omega = spring_.omega + alpha * dt;
  const Float2 theta = spring_.theta + spring_.omega * dt;
  spring_.theta = {bound(theta.x, -maxAngle, maxAngle), bound(theta.y, -maxAngle, maxAngle)};
  return spring_.theta * kDegreesPerRadian;
}

float AppearanceDriver::stepPulseLocked(double now) {
  if (!(pulseAmplitude_ > 0.0f)) {
    return 0.0f;
  }
  const float elapsed = static_cast<float>(std::max(0.0, now - pulseLastTickAt_));
  // Decaying by elapsed time makes the result independent of the frame rate: two steps of 8 ms
  // equal one of 16 ms. An amplitude of 0.1 at rate 10 is 0.037 after 0.1 s.
  pulseAmplitude_ *= std::exp(-pulseDecayRate_ * elapsed);
  if (pulseAmplitude_ < kPulseEnd) {
    pulseAmplitude_ = 0.0f;
  }
  pulseLastTickAt_ = now;
  return pulseAmplitude_;
}

OverlaySnapshot AppearanceDriver::snapshot() {
  const double now = clock_.nowSeconds();
  OverlayTransform animated;
  Float2 velocity, tilt;
  float pulse = 0, fill = 0;
  BiasConfig bias;
  OpacityConfig opacity;
  {
    std::lock_guard lock(mutex_);
    animated = animatedLocked(now);
    if (isAnimating_ && now >= animationStartTime_ + animationDuration_) {
      isAnimating_ = false;
      animationStart_ = target_;
    }
    if (velocityCount_ == kVelocityRingCap) {
      // Shifting out the oldest sample keeps the rest in the order they were taken, which
      // velocityLocked() needs for its consecutive pairs.
      std::move(velocityRing_.begin() + 1, velocityRing_.end(), velocityRing_.begin());
      --velocityCount_;
    }
    // Stored before the velocity is computed, so the newest movement counts; the position is the
    // one before bias.
    velocityRing_[velocityCount_++] = {now, animated.position};
    velocity = velocityLocked(now);
    tilt = stepTiltLocked(now, velocity);
    pulse = stepPulseLocked(now);
    bias = biasConfig_;
    fill = fillScale_;
    opacity = opacityConfig_;
  }
  const OverlayTransform biased = TransformBias::apply(animated, bias, fill);
  // Opacity and blur below follow the enlarged width: scale 0.5 with a pulse of 0.1 is treated as
  // 0.55.
  const float s = pulse > 0.0f ? biased.scale * (1.0f + pulse) : biased.scale;
  const float vis = biased.visibility;
  // Blur fades with the square of visibility: at 0.5 the opacity is halved and the blur is down to
  // a quarter.
  return {{biased.position, s, vis},
          {opacityForScale(s, opacity) * vis, blurForScale(s) * vis * vis, tilt.x, tilt.y},
          velocity};
}

} // namespace lanternfly
