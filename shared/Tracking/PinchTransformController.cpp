/*
 * Turns each pinch into a session that moves and scales the pane through the appearance driver.
 * `began` stores where the pane and the hand stood; each `changed` computes its target from those
 * stored starts, not from the previous target, so a skipped event leaves no lasting offset;
 * `ended` drops the session and leaves the remaining motion to the driver's eased targets. Without
 * a session, `changed` and `ended` do nothing. The session itself has no lock, while the latency
 * figures have one because other threads read them.
 */
#include "shared/Tracking/PinchTransformController.h"

#include <algorithm>
#include <cmath>

#include "shared/Motion/AppearanceDriver.h"
#include "shared/Tracking/PinchEvent.h"
#include "shared/Tracking/PinchScale.h"
#include "shared/Tunings/TrackingConfig.h"

namespace lanternfly {

namespace {
constexpr double releaseSettleSeconds = 0.28;
constexpr float maxThrow = 0.1f;           // frame units
// After a stall of 0.5 s the spring advances by 0.1 s only and the other 0.4 s are discarded, so a
// late event can't fling the pane.
constexpr double maxSpringInterval = 0.1;  // seconds integrated per event at most
// Short steps keep the explicit integration stable; a 33 ms gap runs as six full steps and one of
// about 3 ms.
constexpr float springSubstep = 0.005f;    // seconds
constexpr double latencySampleWeight = 0.2;
} // namespace

PinchTransformController::PinchTransformController(std::weak_ptr<AppearanceDriver> driver,
                                                   Configuration configuration, const platform::Clock& clock)
    : clock_(clock), driver_(std::move(driver)), configuration_(configuration) {
  // The spring, pulse and release fields have no initialisers, so they must get values here before
  // an event reads them.
  setTrackingConfig(TrackingConfig{});
}

void PinchTransformController::reset() {
  session_.reset();
  setSessionActive(false);
}

void PinchTransformController::setTrackingConfig(const TrackingConfig& config) {
  springStiffness_ = config.springStiffness;
  springDamping_ = config.springDamping;
  pulseMagnitude_ = config.pulseMagnitude;
  pulseDecayRate_ = config.pulseDecayRate;
  releaseEaseSeconds_ = config.releaseEaseSeconds;
}

ClosedRange PinchTransformController::positionLimits() const {
  return {configuration_.positionClamp.lower * frameUnitsPerCanvasUnit,
          configuration_.positionClamp.upper * frameUnitsPerCanvasUnit};
}

// The stretch starts with slope 0.55 at the limit and flattens towards `band`. With limits 0.25 to
// 1.4 and band 0.15, v = 1.7 is 0.3 over: 0.55 * 0.3 / 0.15 = 1.1, 1 - 1 / 2.1 = 0.524, so the
// result is about 1.479.
float PinchTransformController::rubberBand(float v, ClosedRange limits, float band) {
  if (band <= 0) {
    return std::clamp(v, limits.lower, limits.upper);
  }
  if (v < limits.lower) {
    return limits.lower - band * (1.0f - 1.0f / (1.0f + 0.55f * (limits.lower - v) / band));
  }
  if (v > limits.upper) {
    return limits.upper + band * (1.0f - 1.0f / (1.0f + 0.55f * (v - limits.upper) / band));
  }
  return v;
}

void PinchTransformController::handle(const PinchEvent& event) {
  // The strong reference keeps the driver alive until this event, callbacks included, is finished.
  std::shared_ptr<AppearanceDriver> driver = driver_.lock();
  if (!driver) {
    // Nothing to move; a release still ends the session so that nobody
    // waits on a pinch that can no longer finish.
    if (event.kind == PinchEvent::Kind::ended) {
      reset();
    }
    return;
  }
  switch (event.kind) {
  case PinchEvent::Kind::began: began(*driver, event.at); break;
  case PinchEvent::Kind::changed:
    changed(*driver, event.at, event.scaleDelta, event.arrivedAtUptimeNanos);
    break;
  case PinchEvent::Kind::ended: ended(*driver); break;
  }
}

void PinchTransformController::began(AppearanceDriver& driver, Float2 hand) {
  // Returning before `session_` is touched is what lets a running session survive a lock; an
  // unlocked second `began` replaces the session with fresh start values.
  if (isLocked()) {
    return;
  }
  OverlayTransform current = driver.currentTransform();
  bool anchored = configuration_.centerAnchorRadius > 0 &&
                  length(current.position) < configuration_.centerAnchorRadius;
  double now = clock_.nowSeconds();
  // The spring starts at rest at the pane's own position, so the grab itself causes no jump. The
  // session and its flag are set before the callback below, which therefore sees an active
  // session.
  session_ = Session{current.position, current.scale, hand, anchored, current.position, {}, now};
  setSessionActive(true);
  if (pulseMagnitude_ > 0) {
    driver.triggerConfirmationPulse(pulseMagnitude_, pulseDecayRate_);
  }
  if (onSessionStarted) {
    onSessionStarted();
  }
}

Float2 PinchTransformController::positionTarget(Session& session, Float2 hand) const {
  const Configuration& c = configuration_;
  Float2 delta = (hand - session.startHandPosition) * Float2{c.positionGainX, c.positionGainY};
  if (session.positionAnchored) {
    float d = length(delta);
    float b = c.centerAnchorBreakaway;
    // A breakaway of 0 or less takes this branch even for a hand that hasn't moved, so the
    // division below never has a zero divisor.
    if (d >= b) {
      session.positionAnchored = false; // for the rest of the session
    } else if (d > 0) {
      // Eases in quadratically and meets the free path at d = b.
      float t = d / b;
      // With b = 0.06 and d = 0.03, t is 0.5 and the factor 0.75, so the pane's target moves
      // 0.0225. At d = b the factor is 1, which avoids a jump on breaking away.
      delta = delta * (t * (2.0f - t));
    } else {
      return session.startSlidePosition;
    }
  }
  ClosedRange limits = positionLimits();
  Float2 target = session.startSlidePosition + delta;
  return {std::min(std::max(target.x, limits.lower), limits.upper),
          std::min(std::max(target.y, limits.lower), limits.upper)};
}

float PinchTransformController::scaleTarget(const Session& session, float scaleDelta) const {
  const Configuration& c = configuration_;
  // With both gains at 1.5 and a start scale of 1, a scaleDelta of 1.2 gives 1 + 0.2 * (1.5 + 0.3)
  // = 1.36, while 0.8 gives 1 - 0.2 * 1.5 = 0.7.
  float raw = session.startSlideScale * pinchScaleFactor(scaleDelta, c.scaleGain, c.scaleGainCurve);
  return rubberBand(raw, c.scaleClamp, c.scaleRubberBand);
}

void PinchTransformController::stepSpring(Session& session, Float2 target, double now) const {
  double elapsed = now - session.lastIntegratedAt;
  session.lastIntegratedAt = now;
  if (elapsed <= 0) {
    return;
  }
  auto dt = static_cast<float>(std::min(elapsed, maxSpringInterval));
  Float2 x = session.springPosition;
  Float2 v = session.springVelocity;
  while (dt > 0) {
    float h = std::min(dt, springSubstep);
    Float2 a = (target - x) * springStiffness_ - v * springDamping_;
    v = v + a * h;
    x = x + v * h; // the new velocity moves the position
    dt -= h;
  }
  session.springPosition = x;
  session.springVelocity = v;
}

void PinchTransformController::changed(AppearanceDriver& driver, Float2 hand, float scaleDelta,
                                       uint64_t arrivedAtUptimeNanos) {
  if (!session_) {
    return;
  }
  Session& session = *session_;
  Float2 target = positionTarget(session, hand);
  float scale = scaleTarget(session, scaleDelta);
  double now = clock_.nowSeconds();
  // Without stiffness the pane follows the target directly. The zero velocity then rules out a
  // throw on release, and the refreshed time keeps a spring enabled in mid-session from
  // integrating the time before this event.
  if (springStiffness_ > 0) {
    stepSpring(session, target, now);
  } else {
    session.springPosition = target;
    session.springVelocity = {};
    session.lastIntegratedAt = now;
  }
  // Smoothing is already done by the spring, hence the zero duration.
  OverlayTransform next{session.springPosition, scale, driver.currentTransform().visibility};
  driver.setTransformTarget(next, 0.0);
  if (onTargetChanged) {
    onTargetChanged(next);
  }
  // Sampled last, so the figure includes the driver call and the callback.
  recordLatency(arrivedAtUptimeNanos);
}

void PinchTransformController::ended(AppearanceDriver& driver) {
  if (!session_) {
    return;
  }
  // Copied first because reset() destroys the session that holds it.
  Float2 velocity = session_->springVelocity;
  reset();
  if (releaseEaseSeconds_ > 0.001f && length(velocity) > 0.001f) {
    // With an ease of 0.3 s, a velocity of 0.6 throws the pane 0.036; a velocity of 2 would give
    // 0.12 and is shortened to 0.1 with its direction kept.
    Float2 offset = velocity * (releaseEaseSeconds_ / 5.0f);
    float reach = length(offset);
    if (reach > maxThrow) {
      offset = offset * (maxThrow / reach);
    }
    OverlayTransform c = driver.currentTransform();
    driver.setTransformTarget({c.position + offset, c.scale, c.visibility}, static_cast<double>(releaseEaseSeconds_),
                              AppearanceDriver::releaseSpring);
  }
  driver.settleToCenterIfNearby(releaseSettleSeconds, AppearanceDriver::releaseSpring);
  // Back into the hard scale limits from wherever the pane is at this
  // instant; this supersedes a throw or a settle started above.
  float scale = driver.currentTransform().scale;
  const ClosedRange& limits = configuration_.scaleClamp;
  if (scale < limits.lower || scale > limits.upper) {
    float bound = scale < limits.lower ? limits.lower : limits.upper;
    OverlayTransform c = driver.currentTransform();
    driver.setTransformTarget({c.position, bound, c.visibility}, releaseSettleSeconds, AppearanceDriver::releaseSpring);
  }
  // Runs last, so the callback finds the session inactive and the release targets already set.
  if (onSessionEnded) {
    onSessionEnded();
  }
}

// A zero stamp or one later than the clock gives no sample, as the unsigned difference would wrap
// to a huge value. The first sample seeds the average: 40 ms followed by 60 ms reads 0.8 * 40 +
// 0.2 * 60 = 44 ms.
void PinchTransformController::recordLatency(uint64_t arrivedAtUptimeNanos) {
  int64_t now = clock_.nowNanoseconds();
  if (arrivedAtUptimeNanos == 0 || now < 0 || static_cast<uint64_t>(now) < arrivedAtUptimeNanos) {
    return;
  }
  double ms = static_cast<double>(static_cast<uint64_t>(now) - arrivedAtUptimeNanos) / 1e6;
  std::lock_guard guard(latencyLock_);
  lastLatencyMs_ = ms;
  smoothedLatencyMs_ =
      haveLatency_ ? (1.0 - latencySampleWeight) * smoothedLatencyMs_ + latencySampleWeight * ms : ms;
  haveLatency_ = true;
}

std::optional<PinchTransformController::LatencyReadout> PinchTransformController::latencyReadout() const {
  std::lock_guard guard(latencyLock_);
  if (!haveLatency_) {
    return std::nullopt;
  }
  return LatencyReadout{lastLatencyMs_, smoothedLatencyMs_};
}

} // namespace lanternfly
