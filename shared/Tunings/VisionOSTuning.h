#pragma once
// The slide's glass look: rounded corners, drop shadow, rim light, specular
// crescent and the blurred backdrop. Lengths are in short-side-half units (half
// the slide's shorter side measures 1). Read back all or nothing: all ten
// members must be numbers, quadPad included.
//
// A plain value record (copy it freely between threads); `defaults` is the
// factory record, and a default-constructed record equals it. Stored as JSON
// under userDefaultsKey (PersistedTuningStore); DevTuning is its holder.

#include <array>
#include <string_view>

#include "shared/Tunings/TuningField.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly {

struct VisionOSTuning {
  float cornerRadius = 0.05f;          // corner radius of the rounded rectangle, short-side-half units
  float quadPad = 0.22f;               // margin of the drawn quad past the slide, fraction of the half-extent per axis
  float shadowRadius = 0.22f;          // width of the drop shadow outside the edge, short-side-half units
  float shadowStrength = 0.05f;        // shadow opacity at the edge, 0...1
  float rimWidth = 0.01f;              // width of the rim band inside the edge, short-side-half units
  float rimMin = 0.05f;                // brightness the rim adds at the bottom of the slide
  float rimMax = 0.2f;                 // brightness the rim adds at the top of the slide
  float specularHeight = 0.67f;        // depth of the specular crescent, fraction of the slide's height
  float specularIntensity = 0.03f;     // brightness added at the crescent's peak
  float backdropBlurSigma = 0;         // blur sigma of the camera behind the slide, pixels; below 1 no blur

  static constexpr std::string_view userDefaultsKey = "lanternfly.defaults.glass";
  static const VisionOSTuning defaults;
  // Every field in declaration order, with its JSON member rule.
  static const std::array<TuningField<VisionOSTuning>, 10> fields;

  // The record stored under userDefaultsKey in the application's settings
  // (or in `settings`), or `defaults` when none can be read back. Loaded
  // afresh on every call.
  static VisionOSTuning savedOrDefaults();
  static VisionOSTuning savedOrDefaults(platform::Settings& settings);

  friend bool operator==(const VisionOSTuning&, const VisionOSTuning&) = default;
};

inline constexpr VisionOSTuning VisionOSTuning::defaults{};

inline constexpr std::array<TuningField<VisionOSTuning>, 10> VisionOSTuning::fields = [] {
  using Field = TuningField<VisionOSTuning>;
  return std::array<Field, 10>{
    Field::real("cornerRadius", &VisionOSTuning::cornerRadius, MemberRule::Required),
    Field::real("quadPad", &VisionOSTuning::quadPad, MemberRule::Required),
    Field::real("shadowRadius", &VisionOSTuning::shadowRadius, MemberRule::Required),
    Field::real("shadowStrength", &VisionOSTuning::shadowStrength, MemberRule::Required),
    Field::real("rimWidth", &VisionOSTuning::rimWidth, MemberRule::Required),
    Field::real("rimMin", &VisionOSTuning::rimMin, MemberRule::Required),
    Field::real("rimMax", &VisionOSTuning::rimMax, MemberRule::Required),
    Field::real("specularHeight", &VisionOSTuning::specularHeight, MemberRule::Required),
    Field::real("specularIntensity", &VisionOSTuning::specularIntensity, MemberRule::Required),
    Field::real("backdropBlurSigma", &VisionOSTuning::backdropBlurSigma, MemberRule::Required),
  };
}();

} // namespace lanternfly
