/*
 * Runs a state machine over each frame's hands: idle picks a closed hand, arming requires it to
 * stay closed, pinching reports its movement, and releasing waits to see whether an opening lasts.
 * The phases call measure() for the pinch point, the gap between the fingertips and the hand size;
 * the gap is judged against the size, so a hand counts as closed at different distances from the
 * camera. From arming on, the followed hand passes through filters whose history must belong to
 * one pinch. process() advances the phases, while expireIfStale() can end a pinch when no more
 * poses come.
 */
#include "shared/Tracking/PinchRecognizer.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "shared/Tracking/TrackingTelemetry.h"
#include "shared/Tunings/TrackingConfig.h"

namespace lanternfly {

namespace {
constexpr float derivCutoff = 1.0f;
// How far a hand of the wrong handedness may lie from the tracked pinch
// point and still be taken as the pinching hand.
constexpr float followRadius = 0.2f;

Float2 xy(const HandPose::Point& p) { return {p.x, p.y}; }
} // namespace

PinchRecognizer::PinchRecognizer(Parameters parameters, const platform::Clock& clock)
    : clock_(clock), log_(platform::Log::get("studio.quillmere.Lanternfly", "PinchRecognizer")),
      parameters_(parameters),
      thumbTipFilter_(parameters.positionFilterMinCutoff, parameters.positionFilterBeta, derivCutoff),
      indexTipFilter_(parameters.positionFilterMinCutoff, parameters.positionFilterBeta, derivCutoff),
      wristFilter_(parameters.positionFilterMinCutoff, parameters.positionFilterBeta, derivCutoff),
      middleMCPFilter_(parameters.positionFilterMinCutoff, parameters.positionFilterBeta, derivCutoff),
      sizeFilter_(parameters.sizeFilterMinCutoff, parameters.sizeFilterBeta, derivCutoff) {}

PinchRecognizer::PinchRecognizer(Parameters parameters) : PinchRecognizer(parameters, platform::Clock::system()) {}

// Takes effect during a running pinch too: the filters get new coefficients but go on from their
// last output. The hold times and the lost-hand timeout are not changed here.
void PinchRecognizer::setTrackingConfig(const TrackingConfig& config) {
  Parameters& p = parameters_;
  p.pinchEnterRatio = config.pinchEnterRatio;
  p.pinchExitRatio = config.pinchExitRatio;
  p.confidenceFloors = {config.landmarkFloorThumbTip, config.landmarkFloorIndexTip, config.landmarkFloorWrist,
                        config.landmarkFloorMiddleMCP};
  p.engagedFloorRelaxation = config.engagedFloorRelaxation;
  p.positionFilterMinCutoff = config.positionFilterMinCutoff;
  p.positionFilterBeta = config.positionFilterBeta;
  p.sizeFilterMinCutoff = config.sizeFilterMinCutoff;
  p.sizeFilterBeta = config.sizeFilterBeta;
  p.predictionSeconds = static_cast<double>(config.predictionMs) * 0.001;
  p.predictionVelocityFloor = config.predictionVelocityFloor;
  for (OneEuroFilter2D* f : {&thumbTipFilter_, &indexTipFilter_, &wristFilter_, &middleMCPFilter_}) {
    f->setParameters(p.positionFilterMinCutoff, p.positionFilterBeta);
  }
  sizeFilter_.minCutoff = p.sizeFilterMinCutoff;
  sizeFilter_.beta = p.sizeFilterBeta;
}

// Drops a running pinch silently: no `ended` goes out.
void PinchRecognizer::reset() {
  state_ = {};
  resetFilters();
}

void PinchRecognizer::resetFilters() {
  thumbTipFilter_.reset();
  indexTipFilter_.reset();
  wristFilter_.reset();
  middleMCPFilter_.reset();
  sizeFilter_.reset();
  // Left in place, an old midpoint could make engagedHand() follow a hand that merely lies near an
  // earlier pinch.
  lastTrackedMidpoint_.reset();
}

// `filtered` advances the filters, so it is set only for the one followed hand, once per frame.
std::optional<PinchRecognizer::Measurement> PinchRecognizer::measure(const HandPose& pose, bool filtered,
                                                                     double now) {
  const HandPose::Point* thumb = pose.landmarks.find(HandLandmark::thumbTip);
  const HandPose::Point* index = pose.landmarks.find(HandLandmark::indexTip);
  const HandPose::Point* wrist = pose.landmarks.find(HandLandmark::wrist);
  const HandPose::Point* knuckle = pose.landmarks.find(HandLandmark::middleMCP);
  if (!thumb || !index || !wrist || !knuckle) {
    return std::nullopt;
  }
  LandmarkConfidenceFloors floors = parameters_.confidenceFloors;
  // An engaged hand may be less certain than a new one: a floor of 0.5 with a relaxation of 0.2
  // accepts 0.3, so a brief dip does not interrupt the pinch.
  if (state_.phase == Phase::pinching || state_.phase == Phase::releasing) {
    float r = parameters_.engagedFloorRelaxation;
    floors = {std::max(floors.thumbTip - r, 0.0f), std::max(floors.indexTip - r, 0.0f),
              std::max(floors.wrist - r, 0.0f), std::max(floors.middleMCP - r, 0.0f)};
  }
  // Recorded before the floors are applied, so hands rejected below count too.
  if (telemetry_) {
    telemetry_->recordLandmarkConfidence(
        (thumb->confidence + index->confidence + wrist->confidence + knuckle->confidence) / 4.0f);
  }
  if (thumb->confidence < floors.thumbTip || index->confidence < floors.indexTip ||
      wrist->confidence < floors.wrist || knuckle->confidence < floors.middleMCP) {
    return std::nullopt;
  }
  Float2 thumbP = xy(*thumb), indexP = xy(*index), wristP = xy(*wrist), knuckleP = xy(*knuckle);
  // Filters step by the frame's arrival, so varying detection time does not distort the speeds; a
  // stamp of 0 falls back to the current time.
  double t = pose.arrivedAtUptimeNanos != 0 ? static_cast<double>(pose.arrivedAtUptimeNanos) / 1e9 : now;
  if (filtered) {
    thumbP = thumbTipFilter_.filter(thumbP, t);
    indexP = indexTipFilter_.filter(indexP, t);
    wristP = wristFilter_.filter(wristP, t);
    knuckleP = middleMCPFilter_.filter(knuckleP, t);
  }
  float size = distance(wristP, knuckleP);
  // The negated test also rejects a size that is not a number.
  if (!(size > 0.0001f)) {
    return std::nullopt;
  }
  Measurement m{(thumbP + indexP) * 0.5f, distance(thumbP, indexP), size};
  if (filtered) {
    m.size = sizeFilter_.filter(size, t);
  }
  return m;
}

// Tries the tracked handedness first, then a lone hand, then the hand nearest the last pinch
// point. Of two hands that both have the wrong handedness, one 0.05 away wins over one 0.15 away;
// at 0.3 neither is taken.
const HandPose* PinchRecognizer::engagedHand(std::span<const HandPose> poses, HandPose::Chirality chirality) const {
  for (const HandPose& pose : poses) {
    if (pose.chirality == chirality) {
      return &pose;
    }
  }
  // The detector sometimes flips handedness mid-gesture: a lone hand is
  // still the pinching hand.
  if (poses.size() == 1) {
    return &poses[0];
  }
  if (!lastTrackedMidpoint_) {
    return nullptr;
  }
  const HandPose* best = nullptr;
  float bestDistance = 0;
  for (const HandPose& pose : poses) {
    const HandPose::Point* thumb = pose.landmarks.find(HandLandmark::thumbTip);
    const HandPose::Point* index = pose.landmarks.find(HandLandmark::indexTip);
    if (!thumb || !index) {
      continue;
    }
    float d = distance((xy(*thumb) + xy(*index)) * 0.5f, *lastTrackedMidpoint_);
    if (d <= followRadius && (!best || d < bestDistance)) {
      best = &pose;
      bestDistance = d;
    }
  }
  return best;
}

// Fades the prediction in above the velocity floor, so a resting hand does not jitter. With a
// floor of 0.1, a speed of 0.1 adds nothing, 0.15 half the lead and 0.2 or more the full lead.
Float2 PinchRecognizer::predictedPoint(Float2 point, Float2 velocity, const Parameters& parameters) {
  if (parameters.predictionSeconds <= 0) {
    return point;
  }
  float factor = 1;
  float floor = parameters.predictionVelocityFloor;
  if (floor > 0) {
    float speed = length(velocity);
    if (speed <= floor) {
      return point;
    }
    factor = std::min((speed - floor) / floor, 1.0f);
  }
  return point + velocity * (static_cast<float>(parameters.predictionSeconds) * factor);
}

Float2 PinchRecognizer::predict(Float2 point) const {
  Float2 velocity = (thumbTipFilter_.smoothedVelocity() + indexTipFilter_.smoothedVelocity()) * 0.5f;
  return predictedPoint(point, velocity, parameters_);
}

void PinchRecognizer::emit(const PinchEvent& event) {
  if (eventCallback_) {
    eventCallback_(event);
  }
}

void PinchRecognizer::endLostHand() {
  log_.info("pinch released: no pose for {:.3f}s", parameters_.noPoseHardTimeoutSeconds);
  // Cleared before the event goes out, so a callback that calls back in finds the recogniser idle.
  state_ = {};
  resetFilters();
  emit(PinchEvent::ended(platform::MediaTime::invalid(), 0));
}

void PinchRecognizer::process(std::span<const HandPose> poses) {
  double now = clock_.nowSeconds();
  switch (state_.phase) {
  case Phase::idle: processIdle(poses, now); break;
  case Phase::arming: processArming(poses, now); break;
  case Phase::pinching: processPinching(poses, now); break;
  case Phase::releasing: processReleasing(poses, now); break;
  }
}

void PinchRecognizer::processIdle(std::span<const HandPose> poses, double now) {
  const HandPose* winner = nullptr;
  float winnerDistance = 0;
  for (const HandPose& pose : poses) {
    // Measured unfiltered, because several hands would mix in one filter history.
    std::optional<Measurement> m = measure(pose, false, now);
    // With an enter ratio of 0.25, a hand of size 0.2 is closed up to a gap of 0.05; the smallest
    // gap wins.
    if (m && m->distance <= m->size * parameters_.pinchEnterRatio && (!winner || m->distance < winnerDistance)) {
      winner = &pose;
      winnerDistance = m->distance;
    }
  }
  if (winner) {
    resetFilters();
    state_ = {Phase::arming, winner->chirality, now};
  }
}

// A single frame that is open or cannot be measured returns to idle, without an event since no
// `began` has gone out.
void PinchRecognizer::processArming(std::span<const HandPose> poses, double now) {
  const HandPose* hand = engagedHand(poses, state_.chirality);
  std::optional<Measurement> m = hand ? measure(*hand, true, now) : std::nullopt;
  if (!m) {
    state_ = {};
    return;
  }
  lastTrackedMidpoint_ = m->point;
  if (m->distance > m->size * parameters_.pinchEnterRatio) {
    state_ = {};
    return;
  }
  // Tested only in a call after the one that picked the hand, so even a hold of zero takes two
  // frames.
  if (now - state_.since >= parameters_.armingHoldSeconds) {
    // This size is the reference for the whole pinch, also after a resumed release.
    state_ = {Phase::pinching, state_.chirality, 0, m->size, now};
    emit(PinchEvent::began(predict(m->point), hand->pts, hand->arrivedAtUptimeNanos));
  }
}

void PinchRecognizer::processPinching(std::span<const HandPose> poses, double now) {
  const HandPose* hand = engagedHand(poses, state_.chirality);
  std::optional<Measurement> m = hand ? measure(*hand, true, now) : std::nullopt;
  if (!m) {
    // A hand that stays in view but cannot be measured (landmarks under the
    // floors) times out like a vanished one; otherwise the pinch, and with it
    // the grabbed slide, would stay held for as long as the hand is in view.
    if (now - state_.lastSeenAt >= parameters_.noPoseHardTimeoutSeconds) {
      endLostHand();
    }
    return;
  }
  lastTrackedMidpoint_ = m->point;
  // A size of 0.3 after a start of 0.2 reports 1.5.
  float scale = state_.startSize > 0.0001f ? m->size / state_.startSize : 1.0f;
  if (m->distance > m->size * parameters_.pinchExitRatio) {
    state_ = {Phase::releasing, state_.chirality, now, state_.startSize, 0};
  } else {
    state_.lastSeenAt = now;
  }
  // The frame that starts a release still reports `changed`; after it, nothing is emitted until
  // the pinch resumes or ends.
  emit(PinchEvent::changed(predict(m->point), scale, hand->pts, hand->arrivedAtUptimeNanos));
}

void PinchRecognizer::processReleasing(std::span<const HandPose> poses, double now) {
  const HandPose* hand = engagedHand(poses, state_.chirality);
  std::optional<Measurement> m = hand ? measure(*hand, true, now) : std::nullopt;
  // Resuming takes the enter ratio, not the exit ratio: if the exit ratio is the larger, a gap
  // between the two keeps a pinch going but does not bring back a releasing one.
  if (m && m->size * parameters_.pinchEnterRatio >= m->distance) {
    // Closed again in time: the pinch resumes with the size of its `began`.
    state_ = {Phase::pinching, state_.chirality, 0, state_.startSize, now};
    return;
  }
  // A hand that is gone or cannot be measured counts as open here, so the hold runs on.
  if (now - state_.since < parameters_.releaseHoldSeconds) {
    return;
  }
  platform::MediaTime pts = platform::MediaTime::invalid();
  uint64_t arrived = 0;
  // Only a hand of the tracked handedness lends its stamps; without one, `ended` carries an
  // invalid time and 0.
  for (const HandPose& pose : poses) {
    if (pose.chirality == state_.chirality) {
      pts = pose.pts;
      arrived = pose.arrivedAtUptimeNanos;
      break;
    }
  }
  state_ = {};
  resetFilters();
  emit(PinchEvent::ended(pts, arrived));
}

// Needed when process() is no longer called, since the phases check their times only there.
// Releasing counts from the opening, because its lastSeenAt is 0.
void PinchRecognizer::expireIfStale() {
  double now = clock_.nowSeconds();
  double timeout = parameters_.noPoseHardTimeoutSeconds;
  if ((state_.phase == Phase::pinching && now - state_.lastSeenAt >= timeout) ||
      (state_.phase == Phase::releasing && now - state_.since >= timeout)) {
    endLostHand();
  }
}

} // namespace lanternfly
