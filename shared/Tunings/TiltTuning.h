#pragma once
// The observable holder of TiltConfig: one field per record field, in the
// record's order.
//
// Reads, notifications, reset() and saveAsDefault(): see TuningHolder.

#include "shared/Tunings/TiltConfig.h"
#include "shared/Tunings/TuningHolder.h"

namespace lanternfly {

class TiltTuning final : public TuningHolder<TiltConfig> {
public:
  using TuningHolder::TuningHolder;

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
};

} // namespace lanternfly
