/*
 * Turns pinch events into poses of the model. A session stores the pose the model had when the
 * pinch began, and each `changed` computes its target from that stored pose and the whole hand
 * movement since, so small errors do not add up from frame to frame. The target's turn and scale
 * operations are relative, so the adapter passes them the difference or ratio between the target
 * and the model's current pose.
 */
#include "shared/Tracking/Model3DPinchAdapter.h"

#include <algorithm>
#include <cmath>

#include "shared/Tracking/Model3DPinchTarget.h"
#include "shared/Tracking/PinchEvent.h"
#include "shared/Tracking/PinchScale.h"
#include "shared/Tracking/TwoHandPinchEvent.h"

namespace lanternfly {

Model3DPinchAdapter::Model3DPinchAdapter(std::weak_ptr<Model3DPinchTarget> source) : source_(std::move(source)) {}

void Model3DPinchAdapter::reset() {
  session_.reset();
  twoHandSession_.reset();
}

void Model3DPinchAdapter::handle(const PinchEvent& event) {
  std::shared_ptr<Model3DPinchTarget> source = source_.lock();
  if (!source) {
    return;
  }
  // A one-hand `began` that arrives now is lost: after the two-hand session the model follows one
  // hand only from a new `began`.
  if (twoHandSession_) {
    if (event.kind == PinchEvent::Kind::ended) {
      session_.reset();
    }
    return;
  }
  switch (event.kind) {
  case PinchEvent::Kind::began:
    if (!isLocked_) {
      session_ = Session{source->position(), source->scale(), event.at};
    }
    break;
  case PinchEvent::Kind::changed:
    if (session_) {
      applyOneHand(*source, *session_, event.at, event.scaleDelta);
    }
    break;
  case PinchEvent::Kind::ended: session_.reset(); break;
  }
}

void Model3DPinchAdapter::applyOneHand(Model3DPinchTarget& source, const Session& session, Float2 hand,
                                       float scaleDelta) const {
  const Parameters& p = parameters_;
  Float2 delta = hand - session.startHandPosition;
  zeph::Position start = session.startModelPosition;
  // With a gain of 4, a hand 0.1 to the right of its start puts the model 0.4 to the right of its
  // own; depth stays.
  source.setPosition({start.x + static_cast<double>(p.positionGainX * delta.x),
                      start.y + static_cast<double>(p.positionGainY * delta.y), start.z});

  float factor = pinchScaleFactor(scaleDelta, p.scaleGain, p.scaleGainCurve);
  double target = session.startModelScale * static_cast<double>(factor);
  target = std::max(std::min(target, static_cast<double>(p.scaleClamp.upper)), static_cast<double>(p.scaleClamp.lower));
  double current = source.scale();
  // scaleBy() multiplies, so a model at 2.5 with a target of 3 gets 1.2. A scale of zero would
  // divide by zero.
  if (current > 0) {
    source.scaleBy(target / current);
  }
}

void Model3DPinchAdapter::handle(const TwoHandPinchEvent& event) {
  std::shared_ptr<Model3DPinchTarget> source = source_.lock();
  if (!source) {
    return;
  }
  switch (event.kind) {
  case TwoHandPinchEvent::Kind::began:
    // A locked `began` also leaves a running one-hand session alone.
    if (!isLocked_) {
      twoHandSession_ = TwoHandSession{source->rotationYRadians(), source->rotationXRadians(), std::nullopt};
      session_.reset();
    }
    break;
  case TwoHandPinchEvent::Kind::changed:
    if (twoHandSession_) {
      applyTwoHand(*source, *twoHandSession_, event);
    }
    break;
  case TwoHandPinchEvent::Kind::ended: twoHandSession_.reset(); break;
  }
}

void Model3DPinchAdapter::applyTwoHand(Model3DPinchTarget& source, TwoHandSession& session,
                                       const TwoHandPinchEvent& event) const {
  const Parameters& p = parameters_;
  // The first `changed` is the reference, so its own yaw change is zero.
  if (!session.startRecognizerYaw) {
    session.startRecognizerYaw = event.yawStartRadians;
  }
  auto yawChange = static_cast<double>((event.yawRadians - *session.startRecognizerYaw) * p.yawGain);
  float coMotion = (event.leftDeltaY + event.rightDeltaY) * 0.5f;
  // Past the threshold the full change applies, not just the excess. With the defaults, a yaw
  // change of 0.2 and a common travel of 0.05 pass both this test and the pitch test, so both
  // turns happen.
  if (std::fabs(yawChange) > p.yawMinIntentRadians && std::fabs(coMotion) < p.yawCoMotionGuard) {
    source.rotateYBy(session.startModelYaw + yawChange - source.rotationYRadians());
  }
  if (std::fabs(yawChange) < p.pitchYawGuardRadians && std::fabs(event.scaleRatio - 1.0f) < p.pitchSpreadGuardRatio &&
      std::fabs(coMotion) > p.pitchMinCoMotion) {
    double pitch = session.startModelPitch - static_cast<double>(coMotion * p.pitchGain);
    source.rotateXBy(pitch - source.rotationXRadians());
  }
}

} // namespace lanternfly
