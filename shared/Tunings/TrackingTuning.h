#pragma once
// The observable holder of TrackingConfig: one field per record field, in the
// record's order.
//
// Reading a field registers an access (for trackObservations()); setting a
// different value sends a will-change and a did-change notification for that
// field; setting an equal value sends none (NaN always differs). No clamping.
//
// Main thread only (not locked). Reads and writes its record in the
// application's settings store, or in the store given to the constructor.

#include <span>
#include <utility>

#include "shared/Tunings/TuningHolderState.h"
#include "shared/Tunings/TrackingConfig.h"

namespace lanternfly {

class TrackingTuning final {
public:
  static constexpr std::string_view userDefaultsKey = TrackingConfig::userDefaultsKey;

  // Fields copied from `record`; no notification.
  explicit TrackingTuning(const TrackingConfig& record);
  TrackingTuning(const TrackingConfig& record, platform::Settings& settings);
  TrackingTuning(const TrackingTuning&) = delete;
  TrackingTuning& operator=(const TrackingTuning&) = delete;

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
  void setSpringStiffness(float value) { state_.set(&TrackingConfig::springStiffness, value); }
  float springDamping() const { return state_.get(&TrackingConfig::springDamping); }
  void setSpringDamping(float value) { state_.set(&TrackingConfig::springDamping, value); }
  float pulseMagnitude() const { return state_.get(&TrackingConfig::pulseMagnitude); }
  void setPulseMagnitude(float value) { state_.set(&TrackingConfig::pulseMagnitude, value); }
  float pulseDecayRate() const { return state_.get(&TrackingConfig::pulseDecayRate); }
  void setPulseDecayRate(float value) { state_.set(&TrackingConfig::pulseDecayRate, value); }
  float releaseEaseSeconds() const { return state_.get(&TrackingConfig::releaseEaseSeconds); }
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
  void setEngagedFloorRelaxation(float value) { state_.set(&TrackingConfig::engagedFloorRelaxation, value); }
  float pinchEnterRatio() const { return state_.get(&TrackingConfig::pinchEnterRatio); }
  void setPinchEnterRatio(float value) { state_.set(&TrackingConfig::pinchEnterRatio, value); }
  float pinchExitRatio() const { return state_.get(&TrackingConfig::pinchExitRatio); }
  void setPinchExitRatio(float value) { state_.set(&TrackingConfig::pinchExitRatio, value); }

  // The fields as a record (every read registered).
  TrackingConfig snapshot() const { return state_.snapshot(); }
  // Reloads the fields from the stored record (or the defaults when none can
  // be read back); only fields that change notify, in field order. Writes
  // nothing.
  void reset();
  // Stores snapshot() under userDefaultsKey; a record with a NaN or infinite
  // field is not stored and the earlier one stays.
  void saveAsDefault();

  // Every will-change and did-change of every field.
  [[nodiscard]] platform::Subscription observe(platform::ObservationRegistrar::Callback callback) const {
    return state_.registrar().observe(std::move(callback));
  }

private:
  platform::Settings& settings_;
  TuningHolderState<TrackingConfig> state_;
};

} // namespace lanternfly
