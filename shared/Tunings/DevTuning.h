#pragma once
// The observable holder of the slide's glass look (VisionOSTuning). It keeps every
// field but quadPad, which it derives: snapshot() reports quadPad equal to
// shadowRadius, so the drawn quad always reaches exactly the shadow's width
// past the slide. A quadPad given to the constructor or stored is ignored.
//
// Reads, notifications, reset() and saveAsDefault(): see TuningHolder.

#include <span>

#include "shared/Tunings/TuningHolder.h"
#include "shared/Tunings/VisionOSTuning.h"

namespace lanternfly {

class DevTuning final : public TuningHolder<VisionOSTuning> {
public:
  // Fields copied from `record` (but quadPad); no notification.
  explicit DevTuning(const VisionOSTuning& record);
  DevTuning(const VisionOSTuning& record, platform::Settings& settings);

  float cornerRadius() const { return state_.get(&VisionOSTuning::cornerRadius); }
  void setCornerRadius(float value) { state_.set(&VisionOSTuning::cornerRadius, value); }
  float shadowRadius() const { return state_.get(&VisionOSTuning::shadowRadius); }
  void setShadowRadius(float value) { state_.set(&VisionOSTuning::shadowRadius, value); }
  float shadowStrength() const { return state_.get(&VisionOSTuning::shadowStrength); }
  void setShadowStrength(float value) { state_.set(&VisionOSTuning::shadowStrength, value); }
  float rimWidth() const { return state_.get(&VisionOSTuning::rimWidth); }
  void setRimWidth(float value) { state_.set(&VisionOSTuning::rimWidth, value); }
  float rimMin() const { return state_.get(&VisionOSTuning::rimMin); }
  void setRimMin(float value) { state_.set(&VisionOSTuning::rimMin, value); }
  float rimMax() const { return state_.get(&VisionOSTuning::rimMax); }
  void setRimMax(float value) { state_.set(&VisionOSTuning::rimMax, value); }
  float specularHeight() const { return state_.get(&VisionOSTuning::specularHeight); }
  void setSpecularHeight(float value) { state_.set(&VisionOSTuning::specularHeight, value); }
  float specularIntensity() const { return state_.get(&VisionOSTuning::specularIntensity); }
  void setSpecularIntensity(float value) { state_.set(&VisionOSTuning::specularIntensity, value); }
  float backdropBlurSigma() const { return state_.get(&VisionOSTuning::backdropBlurSigma); }
  void setBackdropBlurSigma(float value) { state_.set(&VisionOSTuning::backdropBlurSigma, value); }

private:
  static std::span<const TuningField<VisionOSTuning>> heldFields();
  // snapshot() reports quadPad = shadowRadius.
  static void deriveQuadPad(VisionOSTuning& record) { record.quadPad = record.shadowRadius; }
};

} // namespace lanternfly
