#pragma once
// The observable holder of TiltConfig: one field per record field, in the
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
#include "shared/Tunings/TiltConfig.h"

namespace lanternfly {

class TiltTuning final {
public:
  static constexpr std::string_view userDefaultsKey = TiltConfig::userDefaultsKey;

  // Fields copied from `record`; no notification.
  explicit TiltTuning(const TiltConfig& record);
  TiltTuning(const TiltConfig& record, platform::Settings& settings);
  TiltTuning(const TiltTuning&) = delete;
  TiltTuning& operator=(const TiltTuning&) = delete;

  float stiffness() const { return state_.get(&TiltConfig::stiffness); }
  void setStiffness(float value) { state_.set(&TiltConfig::stiffness, value); }
  float damping() const { return state_.get(&TiltConfig::damping); }
  void setDamping(float value) { state_.set(&TiltConfig::damping, value); }
  float drive() const { return state_.get(&TiltConfig::drive); }
  void setDrive(float value) { state_.set(&TiltConfig::drive, value); }
  float maxAngleRad() const { return state_.get(&TiltConfig::maxAngleRad); }
  void setMaxAngleRad(float value) { state_.set(&TiltConfig::maxAngleRad, value); }
  float accelClamp() const { return state_.get(&TiltConfig::accelClamp); }
  void setAccelClamp(float value) { state_.set(&TiltConfig::accelClamp, value); }

  // The fields as a record (every read registered).
  TiltConfig snapshot() const { return state_.snapshot(); }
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
  TuningHolderState<TiltConfig> state_;
};

} // namespace lanternfly
