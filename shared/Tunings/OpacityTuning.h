#pragma once
// The observable holder of OpacityConfig: one field per record field, in the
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
#include "shared/Tunings/OpacityConfig.h"

namespace lanternfly {

class OpacityTuning final {
public:
  static constexpr std::string_view userDefaultsKey = OpacityConfig::userDefaultsKey;

  // Fields copied from `record`; no notification.
  explicit OpacityTuning(const OpacityConfig& record);
  OpacityTuning(const OpacityConfig& record, platform::Settings& settings);
  OpacityTuning(const OpacityTuning&) = delete;
  OpacityTuning& operator=(const OpacityTuning&) = delete;

  float opacityMax() const { return state_.get(&OpacityConfig::opacityMax); }
  void setOpacityMax(float value) { state_.set(&OpacityConfig::opacityMax, value); }
  float opacityMin() const { return state_.get(&OpacityConfig::opacityMin); }
  void setOpacityMin(float value) { state_.set(&OpacityConfig::opacityMin, value); }

  // The fields as a record (every read registered).
  OpacityConfig snapshot() const { return state_.snapshot(); }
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
  TuningHolderState<OpacityConfig> state_;
};

} // namespace lanternfly
