/*
 * Gives the lighting values typed getters and setters that forward to the shared `state_` by
 * member pointer, so the class keeps no values of its own. No setter checks a range or compares
 * one field with another. A NaN or infinite value therefore passes through here, and while a
 * record holds one, saving it stores nothing and the earlier saved record stays.
 */
#pragma once
// The observable holder of Model3DLightingConfig: one field per record field, in the
// record's order.
//
// Reads, notifications, reset() and saveAsDefault(): see TuningHolder.

#include "shared/Tunings/Model3DLightingConfig.h"
#include "shared/Tunings/TuningHolder.h"

namespace lanternfly {

class Model3DLightingTuning final : public TuningHolder<Model3DLightingConfig> {
public:
  using TuningHolder::TuningHolder;

  float keyIntensity() const { return state_.get(&Model3DLightingConfig::keyIntensity); }
  void setKeyIntensity(float value) { state_.set(&Model3DLightingConfig::keyIntensity, value); }
  float sideIntensity() const { return state_.get(&Model3DLightingConfig::sideIntensity); }
  void setSideIntensity(float value) { state_.set(&Model3DLightingConfig::sideIntensity, value); }
  float bounceIntensity() const { return state_.get(&Model3DLightingConfig::bounceIntensity); }
  void setBounceIntensity(float value) { state_.set(&Model3DLightingConfig::bounceIntensity, value); }
  float monitorFillIntensity() const { return state_.get(&Model3DLightingConfig::monitorFillIntensity); }
  void setMonitorFillIntensity(float value) { state_.set(&Model3DLightingConfig::monitorFillIntensity, value); }
  float masterTargetMin() const { return state_.get(&Model3DLightingConfig::masterTargetMin); }
  // Does not compare with masterTargetMax: a caller moving both targets does so in two calls, and
  // between them the minimum may lie above the maximum.
  void setMasterTargetMin(float value) { state_.set(&Model3DLightingConfig::masterTargetMin, value); }
  float masterTargetMax() const { return state_.get(&Model3DLightingConfig::masterTargetMax); }
  void setMasterTargetMax(float value) { state_.set(&Model3DLightingConfig::masterTargetMax, value); }
  float refreshIntervalSeconds() const { return state_.get(&Model3DLightingConfig::refreshIntervalSeconds); }
  // Zero or less is a meaningful value, asking for a single refresh instead of repeated ones.
  void setRefreshIntervalSeconds(float value) { state_.set(&Model3DLightingConfig::refreshIntervalSeconds, value); }
  float temporalSmoothingAlpha() const { return state_.get(&Model3DLightingConfig::temporalSmoothingAlpha); }
  // Passed on unclamped; the limit of 0...1 is applied where the weight is used.
  void setTemporalSmoothingAlpha(float value) { state_.set(&Model3DLightingConfig::temporalSmoothingAlpha, value); }
  bool iblEnabled() const { return state_.get(&Model3DLightingConfig::iblEnabled); }
  void setIblEnabled(bool value) { state_.set(&Model3DLightingConfig::iblEnabled, value); }
  float iblIntensityExponent() const { return state_.get(&Model3DLightingConfig::iblIntensityExponent); }
  void setIblIntensityExponent(float value) { state_.set(&Model3DLightingConfig::iblIntensityExponent, value); }
};

} // namespace lanternfly
