#pragma once
// The observable holder of SpatialCompositingConfig: one field per record field, in the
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
#include "shared/Tunings/SpatialCompositingConfig.h"

namespace lanternfly {

class SpatialCompositingTuning final {
public:
  static constexpr std::string_view userDefaultsKey = SpatialCompositingConfig::userDefaultsKey;

  // Fields copied from `record`; no notification.
  explicit SpatialCompositingTuning(const SpatialCompositingConfig& record);
  SpatialCompositingTuning(const SpatialCompositingConfig& record, platform::Settings& settings);
  SpatialCompositingTuning(const SpatialCompositingTuning&) = delete;
  SpatialCompositingTuning& operator=(const SpatialCompositingTuning&) = delete;

  float levelMatchStrength() const { return state_.get(&SpatialCompositingConfig::levelMatchStrength); }
  void setLevelMatchStrength(float value) { state_.set(&SpatialCompositingConfig::levelMatchStrength, value); }
  bool useConservativePercentiles() const { return state_.get(&SpatialCompositingConfig::useConservativePercentiles); }
  void setUseConservativePercentiles(bool value) { state_.set(&SpatialCompositingConfig::useConservativePercentiles, value); }
  float sampleSensitivity() const { return state_.get(&SpatialCompositingConfig::sampleSensitivity); }
  void setSampleSensitivity(float value) { state_.set(&SpatialCompositingConfig::sampleSensitivity, value); }
  float lightWrapWidth() const { return state_.get(&SpatialCompositingConfig::lightWrapWidth); }
  void setLightWrapWidth(float value) { state_.set(&SpatialCompositingConfig::lightWrapWidth, value); }
  float lightWrapStrength() const { return state_.get(&SpatialCompositingConfig::lightWrapStrength); }
  void setLightWrapStrength(float value) { state_.set(&SpatialCompositingConfig::lightWrapStrength, value); }
  float underlayBlurSigma() const { return state_.get(&SpatialCompositingConfig::underlayBlurSigma); }
  void setUnderlayBlurSigma(float value) { state_.set(&SpatialCompositingConfig::underlayBlurSigma, value); }
  float modelEdgeSoftness() const { return state_.get(&SpatialCompositingConfig::modelEdgeSoftness); }
  void setModelEdgeSoftness(float value) { state_.set(&SpatialCompositingConfig::modelEdgeSoftness, value); }

  // The fields as a record (every read registered).
  SpatialCompositingConfig snapshot() const { return state_.snapshot(); }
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
  TuningHolderState<SpatialCompositingConfig> state_;
};

} // namespace lanternfly
