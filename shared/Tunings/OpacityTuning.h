#pragma once
// The observable holder of OpacityConfig: one field per record field, in the
// record's order.
//
// Reads, notifications, reset() and saveAsDefault(): see TuningHolder.

#include "shared/Tunings/OpacityConfig.h"
#include "shared/Tunings/TuningHolder.h"

namespace lanternfly {

class OpacityTuning final : public TuningHolder<OpacityConfig> {
public:
  using TuningHolder::TuningHolder;

  float opacityMax() const { return state_.get(&OpacityConfig::opacityMax); }
  void setOpacityMax(float value) { state_.set(&OpacityConfig::opacityMax, value); }
  float opacityMin() const { return state_.get(&OpacityConfig::opacityMin); }
  void setOpacityMin(float value) { state_.set(&OpacityConfig::opacityMin, value); }
};

} // namespace lanternfly
