#pragma once
// The observable holder of BiasConfig: one field per record field, in the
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
#include "shared/Tunings/BiasConfig.h"

namespace lanternfly {

class BiasTuning final {
public:
  static constexpr std::string_view userDefaultsKey = BiasConfig::userDefaultsKey;

  // Fields copied from `record`; no notification.
  explicit BiasTuning(const BiasConfig& record);
  BiasTuning(const BiasConfig& record, platform::Settings& settings);
  BiasTuning(const BiasTuning&) = delete;
  BiasTuning& operator=(const BiasTuning&) = delete;

  float centerRadius() const { return state_.get(&BiasConfig::centerRadius); }
  void setCenterRadius(float value) { state_.set(&BiasConfig::centerRadius, value); }
  float centerStrength() const { return state_.get(&BiasConfig::centerStrength); }
  void setCenterStrength(float value) { state_.set(&BiasConfig::centerStrength, value); }
  float fillRadius() const { return state_.get(&BiasConfig::fillRadius); }
  void setFillRadius(float value) { state_.set(&BiasConfig::fillRadius, value); }
  float fillStrength() const { return state_.get(&BiasConfig::fillStrength); }
  void setFillStrength(float value) { state_.set(&BiasConfig::fillStrength, value); }

  // The fields as a record (every read registered).
  BiasConfig snapshot() const { return state_.snapshot(); }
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
  TuningHolderState<BiasConfig> state_;
};

} // namespace lanternfly
