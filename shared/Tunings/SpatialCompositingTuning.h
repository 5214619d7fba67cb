/*
 * Gives named access to the compositing values kept in the inherited state_. Each accessor passes
 * a member pointer, and state_ looks up the matching field name in the record's field table; that
 * name is what the observation registrar receives. Values are stored as given, without a range
 * check.
 */
#pragma once
// The observable holder of SpatialCompositingConfig: one field per record field, in the
// record's order.
//
// Reads, notifications, reset() and saveAsDefault(): see TuningHolder.

#include "shared/Tunings/SpatialCompositingConfig.h"
#include "shared/Tunings/TuningHolder.h"

namespace lanternfly {

// The base destructor is protected and not virtual, so a holder cannot be deleted through a
// TuningHolder pointer.
class SpatialCompositingTuning final : public TuningHolder<SpatialCompositingConfig> {
public:
  using TuningHolder::TuningHolder;

  float levelMatchStrength() const { return state_.get(&SpatialCompositingConfig::levelMatchStrength); }
  void setLevelMatchStrength(float value) { state_.set(&SpatialCompositingConfig::levelMatchStrength, value); }
  bool useConservativePercentiles() const { return state_.get(&SpatialCompositingConfig::useConservativePercentiles); }
  // With a bool member the name lookup compares the table's flag pointers instead of its number
  // pointers.
  void setUseConservativePercentiles(bool value) { state_.set(&SpatialCompositingConfig::useConservativePercentiles, value); }
  float sampleSensitivity() const { return state_.get(&SpatialCompositingConfig::sampleSensitivity); }
  void setSampleSensitivity(float value) { state_.set(&SpatialCompositingConfig::sampleSensitivity, value); }
  float lightWrapWidth() const { return state_.get(&SpatialCompositingConfig::lightWrapWidth); }
  // Setting 0.2 stores and reports 0.2; the compositor's limit of 0.1 does not change the held
  // value.
  void setLightWrapWidth(float value) { state_.set(&SpatialCompositingConfig::lightWrapWidth, value); }
  float lightWrapStrength() const { return state_.get(&SpatialCompositingConfig::lightWrapStrength); }
  void setLightWrapStrength(float value) { state_.set(&SpatialCompositingConfig::lightWrapStrength, value); }
  float underlayBlurSigma() const { return state_.get(&SpatialCompositingConfig::underlayBlurSigma); }
  void setUnderlayBlurSigma(float value) { state_.set(&SpatialCompositingConfig::underlayBlurSigma, value); }
  float modelEdgeSoftness() const { return state_.get(&SpatialCompositingConfig::modelEdgeSoftness); }
  void setModelEdgeSoftness(float value) { state_.set(&SpatialCompositingConfig::modelEdgeSoftness, value); }
};

} // namespace lanternfly
