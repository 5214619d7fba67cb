#pragma once
// The observable holder of BiasConfig: one field per record field, in the
// record's order.
//
// Reads, notifications, reset() and saveAsDefault(): see TuningHolder.

#include "shared/Tunings/BiasConfig.h"
#include "shared/Tunings/TuningHolder.h"

namespace lanternfly {

class BiasTuning final : public TuningHolder<BiasConfig> {
public:
  using TuningHolder::TuningHolder;

  float centerRadius() const { return state_.get(&BiasConfig::centerRadius); }
  void setCenterRadius(float value) { state_.set(&BiasConfig::centerRadius, value); }
  float centerStrength() const { return state_.get(&BiasConfig::centerStrength); }
  void setCenterStrength(float value) { state_.set(&BiasConfig::centerStrength, value); }
  float fillRadius() const { return state_.get(&BiasConfig::fillRadius); }
  void setFillRadius(float value) { state_.set(&BiasConfig::fillRadius, value); }
  float fillStrength() const { return state_.get(&BiasConfig::fillStrength); }
  void setFillStrength(float value) { state_.set(&BiasConfig::fillStrength, value); }
};

} // namespace lanternfly
