#pragma once
// How the light rig of a 3D-model slide follows the room seen by the camera:
// the base intensities of the rig's four directional lights, the range of
// total light it aims at, how often and how smoothly it follows the camera
// picture, and the image-based light behind it. Read back member by member:
// a missing, null or mistyped member keeps its default.
//
// A plain value record (copy it freely between threads); `defaults` is the
// factory record, and a default-constructed record equals it. Stored as JSON
// under userDefaultsKey (PersistedTuningStore); Model3DLightingTuning is its holder.

#include <array>
#include <string_view>

#include "shared/Tunings/TuningField.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly {

struct Model3DLightingConfig {
  float keyIntensity = 100;                // base intensity of the key light (light intensity units, >= 0)
  float sideIntensity = 650;               // base intensity of the side light
  float bounceIntensity = 3850;            // base intensity of the bounce light
  float monitorFillIntensity = 4100;       // base intensity of the monitor-fill light
  float masterTargetMin = 15000;           // total intensity aimed at in a dark room
  float masterTargetMax = 16000;           // total intensity aimed at in a bright room
  float refreshIntervalSeconds = 0.1f;     // least seconds between two refreshes from the camera; <= 0 refreshes once
  float temporalSmoothingAlpha = 0.2f;     // weight of the newest camera sample, used clamped to 0...1
  bool iblEnabled = true;                  // whether the image-based light environment is used
  float iblIntensityExponent = -3;         // intensity exponent of the image-based light when used

  static constexpr std::string_view userDefaultsKey = "lanternfly.defaults.model3dLighting";
  static const Model3DLightingConfig defaults;
  // Every field in declaration order, with its JSON member rule.
  static const std::array<TuningField<Model3DLightingConfig>, 10> fields;

  // The record stored under userDefaultsKey in the application's settings
  // (or in `settings`), or `defaults` when none can be read back. Loaded
  // afresh on every call.
  static Model3DLightingConfig savedOrDefaults();
  static Model3DLightingConfig savedOrDefaults(platform::Settings& settings);

  friend bool operator==(const Model3DLightingConfig&, const Model3DLightingConfig&) = default;
};

inline constexpr Model3DLightingConfig Model3DLightingConfig::defaults{};

inline constexpr std::array<TuningField<Model3DLightingConfig>, 10> Model3DLightingConfig::fields = [] {
  using Field = TuningField<Model3DLightingConfig>;
  return std::array<Field, 10>{
    Field::real("keyIntensity", &Model3DLightingConfig::keyIntensity, MemberRule::Lenient),
    Field::real("sideIntensity", &Model3DLightingConfig::sideIntensity, MemberRule::Lenient),
    Field::real("bounceIntensity", &Model3DLightingConfig::bounceIntensity, MemberRule::Lenient),
    Field::real("monitorFillIntensity", &Model3DLightingConfig::monitorFillIntensity, MemberRule::Lenient),
    Field::real("masterTargetMin", &Model3DLightingConfig::masterTargetMin, MemberRule::Lenient),
    Field::real("masterTargetMax", &Model3DLightingConfig::masterTargetMax, MemberRule::Lenient),
    Field::real("refreshIntervalSeconds", &Model3DLightingConfig::refreshIntervalSeconds, MemberRule::Lenient),
    Field::real("temporalSmoothingAlpha", &Model3DLightingConfig::temporalSmoothingAlpha, MemberRule::Lenient),
    Field::boolean("iblEnabled", &Model3DLightingConfig::iblEnabled, MemberRule::Lenient),
    Field::real("iblIntensityExponent", &Model3DLightingConfig::iblIntensityExponent, MemberRule::Lenient),
  };
}();

} // namespace lanternfly
