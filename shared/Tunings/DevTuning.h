#pragma once
// The observable holder of the slide's glass look (VisionOSTuning). It keeps every
// field but quadPad, which it derives: snapshot() reports quadPad equal to
// shadowRadius, so the drawn quad always reaches exactly the shadow's width
// past the slide. A quadPad given to the constructor or stored is ignored.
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
#include "shared/Tunings/VisionOSTuning.h"

namespace lanternfly {

class DevTuning final {
public:
  static constexpr std::string_view userDefaultsKey = VisionOSTuning::userDefaultsKey;

  // Fields copied from `record`; no notification.
  explicit DevTuning(const VisionOSTuning& record);
  DevTuning(const VisionOSTuning& record, platform::Settings& settings);
  DevTuning(const DevTuning&) = delete;
  DevTuning& operator=(const DevTuning&) = delete;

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

  // The fields as a record, quadPad = shadowRadius (every read registered).
  VisionOSTuning snapshot() const {
    VisionOSTuning record = state_.snapshot();
    record.quadPad = record.shadowRadius;
    return record;
  }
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
  static std::span<const TuningField<VisionOSTuning>> heldFields();
  platform::Settings& settings_;
  TuningHolderState<VisionOSTuning> state_;
};

} // namespace lanternfly
