#pragma once
// The observable holder of Model3DLightingConfig: one field per record field, in the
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
#include "shared/Tunings/Model3DLightingConfig.h"

namespace lanternfly {

class Model3DLightingTuning final {
public:
  static constexpr std::string_view userDefaultsKey = Model3DLightingConfig::userDefaultsKey;

  // Fields copied from `record`; no notification.
  explicit Model3DLightingTuning(const Model3DLightingConfig& record);
  Model3DLightingTuning(const Model3DLightingConfig& record, platform::Settings& settings);
  Model3DLightingTuning(const Model3DLightingTuning&) = delete;
  Model3DLightingTuning& operator=(const Model3DLightingTuning&) = delete;

  float keyIntensity() const { return state_.get(&Model3DLightingConfig::keyIntensity); }
  void setKeyIntensity(float value) { state_.set(&Model3DLightingConfig::keyIntensity, value); }
  float sideIntensity() const { return state_.get(&Model3DLightingConfig::sideIntensity); }
  void setSideIntensity(float value) { state_.set(&Model3DLightingConfig::sideIntensity, value); }
  float bounceIntensity() const { return state_.get(&Model3DLightingConfig::bounceIntensity); }
  void setBounceIntensity(float value) { state_.set(&Model3DLightingConfig::bounceIntensity, value); }
  float monitorFillIntensity() const { return state_.get(&Model3DLightingConfig::monitorFillIntensity); }
  void setMonitorFillIntensity(float value) { state_.set(&Model3DLightingConfig::monitorFillIntensity, value); }
  float masterTargetMin() const { return state_.get(&Model3DLightingConfig::masterTargetMin); }
  void setMasterTargetMin(float value) { state_.set(&Model3DLightingConfig::masterTargetMin, value); }
  float masterTargetMax() const { return state_.get(&Model3DLightingConfig::masterTargetMax); }
  void setMasterTargetMax(float value) { state_.set(&Model3DLightingConfig::masterTargetMax, value); }
  float refreshIntervalSeconds() const { return state_.get(&Model3DLightingConfig::refreshIntervalSeconds); }
  void setRefreshIntervalSeconds(float value) { state_.set(&Model3DLightingConfig::refreshIntervalSeconds, value); }
  float temporalSmoothingAlpha() const { return state_.get(&Model3DLightingConfig::temporalSmoothingAlpha); }
  void setTemporalSmoothingAlpha(float value) { state_.set(&Model3DLightingConfig::temporalSmoothingAlpha, value); }
  bool iblEnabled() const { return state_.get(&Model3DLightingConfig::iblEnabled); }
  void setIblEnabled(bool value) { state_.set(&Model3DLightingConfig::iblEnabled, value); }
  float iblIntensityExponent() const { return state_.get(&Model3DLightingConfig::iblIntensityExponent); }
  void setIblIntensityExponent(float value) { state_.set(&Model3DLightingConfig::iblIntensityExponent, value); }

  // The fields as a record (every read registered).
  Model3DLightingConfig snapshot() const { return state_.snapshot(); }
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
  TuningHolderState<Model3DLightingConfig> state_;
};

} // namespace lanternfly
