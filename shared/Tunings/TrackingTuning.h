/*
 * Exposes the hand-tracking values held in the inherited state_ under one getter and setter each.
 * A getter registers the access and a setter reports a change, both under the name found for the
 * member pointer in TrackingConfig::fields. Each setter touches one field alone, so related values
 * such as the spring pair or the two pinch ratios are not kept consistent here; the caller has to
 * set both.
 */
#pragma once
// The observable holder of TrackingConfig: one field per record field, in the
// record's order.
//
// Reads, notifications, reset() and saveAsDefault(): see TuningHolder.

#include "shared/Tunings/TrackingConfig.h"
#include "shared/Tunings/TuningHolder.h"

namespace lanternfly {

// The inherited constructors keep their access, so the base's protected one that takes a list of
// held fields is not open to callers.
class TrackingTuning final : public TuningHolder<TrackingConfig> {
public:
  using TuningHolder::TuningHolder;

  float positionFilterMinCutoff() const { return state_.get(&TrackingConfig::positionFilterMinCutoff); }
  void setPositionFilterMinCutoff(float value) { state_.set(&TrackingConfig::positionFilterMinCutoff, value); }
  float positionFilterBeta() const { return state_.get(&TrackingConfig::positionFilterBeta); }
  void setPositionFilterBeta(float value) { state_.set(&TrackingConfig::positionFilterBeta, value); }
  float sizeFilterMinCutoff() const { return state_.get(&TrackingConfig::sizeFilterMinCutoff); }
  void setSizeFilterMinCutoff(float value) { state_.set(&TrackingConfig::sizeFilterMinCutoff, value); }
  float sizeFilterBeta() const { return state_.get(&TrackingConfig::sizeFilterBeta); }
  void setSizeFilterBeta(float value) { state_.set(&TrackingConfig::sizeFilterBeta, value); }
  float predictionMs() const { return state_.get(&TrackingConfig::predictionMs); }
  void setPredictionMs(float value) { state_.set(&TrackingConfig::predictionMs, value); }
  float predictionVelocityFloor() const { return state_.get(&TrackingConfig::predictionVelocityFloor); }
  void setPredictionVelocityFloor(float value) { state_.set(&TrackingConfig::predictionVelocityFloor, value); }
  float springStiffness() const { return state_.get(&TrackingConfig::springStiffness); }
  // springDamping is not recomputed from the new stiffness. Zero is a special value that makes the
  // controller follow the hand directly.
  void setSpringStiffness(float value) { state_.set(&TrackingConfig::springStiffness, value); }
  float springDamping() const { return state_.get(&TrackingConfig::springDamping); }
  // The default 56.57 is about 2 * sqrt(800), which is critical damping for a unit mass at the
  // default stiffness. At a stiffness of 400 the same condition would need 40.
  void setSpringDamping(float value) { state_.set(&TrackingConfig::springDamping, value); }
  float pulseMagnitude() const { return state_.get(&TrackingConfig::pulseMagnitude); }
  // While this is at its default of 0 there is no pulse, so pulseDecayRate has nothing to act on.
  void setPulseMagnitude(float value) { state_.set(&TrackingConfig::pulseMagnitude, value); }
  float pulseDecayRate() const { return state_.get(&TrackingConfig::pulseDecayRate); }
  void setPulseDecayRate(float value) { state_.set(&TrackingConfig::pulseDecayRate, value); }
  float releaseEaseSeconds() const { return state_.get(&TrackingConfig::releaseEaseSeconds); }
  // In seconds, unlike predictionMs: 0.1 here is 100 ms.
  void setReleaseEaseSeconds(float value) { state_.set(&TrackingConfig::releaseEaseSeconds, value); }
  float landmarkFloorThumbTip() const { return state_.get(&TrackingConfig::landmarkFloorThumbTip); }
  void setLandmarkFloorThumbTip(float value) { state_.set(&TrackingConfig::landmarkFloorThumbTip, value); }
  float landmarkFloorIndexTip() const { return state_.get(&TrackingConfig::landmarkFloorIndexTip); }
  void setLandmarkFloorIndexTip(float value) { state_.set(&TrackingConfig::landmarkFloorIndexTip, value); }
  float landmarkFloorWrist() const { return state_.get(&TrackingConfig::landmarkFloorWrist); }
  void setLandmarkFloorWrist(float value) { state_.set(&TrackingConfig::landmarkFloorWrist, value); }
  float landmarkFloorMiddleMCP() const { return state_.get(&TrackingConfig::landmarkFloorMiddleMCP); }
  void setLandmarkFloorMiddleMCP(float value) { state_.set(&TrackingConfig::landmarkFloorMiddleMCP, value); }
  float engagedFloorRelaxation() const { return state_.get(&TrackingConfig::engagedFloorRelaxation); }
  // One amount is taken off all four floors: at the defaults the fingertips go from 0.4 to 0.3 and
  // the wrist from 0.15 to 0.05.
  void setEngagedFloorRelaxation(float value) { state_.set(&TrackingConfig::engagedFloorRelaxation, value); }
  float pinchEnterRatio() const { return state_.get(&TrackingConfig::pinchEnterRatio); }
  void setPinchEnterRatio(float value) { state_.set(&TrackingConfig::pinchEnterRatio, value); }
  float pinchExitRatio() const { return state_.get(&TrackingConfig::pinchExitRatio); }
  // Keep this above pinchEnterRatio. At the defaults a ratio of 0.32 does not close open fingers,
  // yet it does not release a held pinch either; without that gap, small jitter around one
  // threshold could start and end pinches repeatedly.
  void setPinchExitRatio(float value) { state_.set(&TrackingConfig::pinchExitRatio, value); }
};

} // namespace lanternfly
