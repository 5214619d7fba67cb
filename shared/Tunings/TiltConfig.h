#pragma once
// The spring that tilts the slide overlay into its accelerations (the
// appearance driver's tilt). Read back all or nothing: all five members must
// be numbers.
//
// A plain value record (copy it freely between threads); `defaults` is the
// factory record, and a default-constructed record equals it. Stored as JSON
// under userDefaultsKey (PersistedTuningStore); TiltTuning is its holder.

#include <array>
#include <string_view>

#include "shared/Tunings/TuningField.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly {

struct TiltConfig {
  float stiffness = 180;                // pull of the tilt angle toward its target, 1/s^2
  float damping = 22;                   // damping of the tilt's angular velocity, 1/s
  float drive = 0.003f;                 // radians of target tilt per frame unit/s^2 of acceleration
  float maxAngleRad = 0.043633226f;     // largest tilt about either axis, radians (2.5 degrees)
  float accelClamp = 40;                // largest acceleration component fed to the drive, frame units/s^2

  static constexpr std::string_view userDefaultsKey = "lanternfly.defaults.tilt";
  static const TiltConfig defaults;
  // Every field in declaration order, with its JSON member rule.
  static const std::array<TuningField<TiltConfig>, 5> fields;

  // The record stored under userDefaultsKey in the application's settings
  // (or in `settings`), or `defaults` when none can be read back. Loaded
  // afresh on every call.
  static TiltConfig savedOrDefaults();
  static TiltConfig savedOrDefaults(platform::Settings& settings);

  friend bool operator==(const TiltConfig&, const TiltConfig&) = default;
};

inline constexpr TiltConfig TiltConfig::defaults{};

inline constexpr std::array<TuningField<TiltConfig>, 5> TiltConfig::fields = [] {
  using Field = TuningField<TiltConfig>;
  return std::array<Field, 5>{
    Field::real("stiffness", &TiltConfig::stiffness, MemberRule::Required),
    Field::real("damping", &TiltConfig::damping, MemberRule::Required),
    Field::real("drive", &TiltConfig::drive, MemberRule::Required),
    Field::real("maxAngleRad", &TiltConfig::maxAngleRad, MemberRule::Required),
    Field::real("accelClamp", &TiltConfig::accelClamp, MemberRule::Required),
  };
}();

} // namespace lanternfly
