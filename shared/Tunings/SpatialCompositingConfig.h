#pragma once
// How the 3D-model layer is blended into the camera picture (tonal level
// matching, light wrap, silhouette feather, the blur under the model) and how
// the camera's tonal range is sampled. Read back member by member: a missing,
// null or mistyped member keeps its default.
//
// A plain value record (copy it freely between threads); `defaults` is the
// factory record, and a default-constructed record equals it. Stored as JSON
// under userDefaultsKey (PersistedTuningStore); SpatialCompositingTuning is its holder.

#include <array>
#include <string_view>

#include "shared/Tunings/TuningField.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly {

struct SpatialCompositingConfig {
  float levelMatchStrength = 0.25f;             // pull of the model's luminance into the camera's range, 0 (none)...1 (full)
  bool useConservativePercentiles = false;      // sample the 10th/90th luminance percentiles instead of the 5th/95th
  float sampleSensitivity = 0;                  // outlier rejection while sampling, 0 (off)...1
  float lightWrapWidth = 0.005f;                // edge blur size, fraction of the 3D layer's long side (compositor clamps to 0...0.1)
  float lightWrapStrength = 0.25f;              // how strongly the blurred background bleeds into the edge, 0...1
  float underlayBlurSigma = 120;                // blur sigma of the frame under the model, pixels (compositor clamps to 0...80)
  float modelEdgeSoftness = 0.3f;               // silhouette feather, 0 (sharp)...1 (fully blurred matte)

  static constexpr std::string_view userDefaultsKey = "lanternfly.defaults.spatialCompositing";
  static const SpatialCompositingConfig defaults;
  // Every field in declaration order, with its JSON member rule.
  static const std::array<TuningField<SpatialCompositingConfig>, 7> fields;

  // The record stored under userDefaultsKey in the application's settings
  // (or in `settings`), or `defaults` when none can be read back. Loaded
  // afresh on every call.
  static SpatialCompositingConfig savedOrDefaults();
  static SpatialCompositingConfig savedOrDefaults(platform::Settings& settings);

  friend bool operator==(const SpatialCompositingConfig&, const SpatialCompositingConfig&) = default;
};

inline constexpr SpatialCompositingConfig SpatialCompositingConfig::defaults{};

inline constexpr std::array<TuningField<SpatialCompositingConfig>, 7> SpatialCompositingConfig::fields = [] {
  using Field = TuningField<SpatialCompositingConfig>;
  return std::array<Field, 7>{
    Field::real("levelMatchStrength", &SpatialCompositingConfig::levelMatchStrength, MemberRule::Lenient),
    Field::boolean("useConservativePercentiles", &SpatialCompositingConfig::useConservativePercentiles, MemberRule::Lenient),
    Field::real("sampleSensitivity", &SpatialCompositingConfig::sampleSensitivity, MemberRule::Lenient),
    Field::real("lightWrapWidth", &SpatialCompositingConfig::lightWrapWidth, MemberRule::Lenient),
    Field::real("lightWrapStrength", &SpatialCompositingConfig::lightWrapStrength, MemberRule::Lenient),
    Field::real("underlayBlurSigma", &SpatialCompositingConfig::underlayBlurSigma, MemberRule::Lenient),
    Field::real("modelEdgeSoftness", &SpatialCompositingConfig::modelEdgeSoftness, MemberRule::Lenient),
  };
}();

} // namespace lanternfly
