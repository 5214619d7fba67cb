#pragma once
// How strongly the slide overlay is drawn toward the frame centre and toward
// the fill width when it is already close (TransformBias). Read back with
// centerRadius and centerStrength required; fillRadius and fillStrength may be
// missing or null (then 0.06 and 0.85), but a mistyped member fails the record.
//
// A plain value record (copy it freely between threads); `defaults` is the
// factory record, and a default-constructed record equals it. Stored as JSON
// under userDefaultsKey (PersistedTuningStore); BiasTuning is its holder.

#include <array>
#include <string_view>

#include "shared/Tunings/TuningField.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly {

struct BiasConfig {
  float centerRadius = 0.08f;       // distance from the centre within which the position is pulled, frame units
  float centerStrength = 0.85f;     // fraction of the distance removed at the centre, 0 turns the pull off
  float fillRadius = 0.06f;         // difference from the fill width within which the width is pulled
  float fillStrength = 0.85f;       // fraction of the difference removed at the fill width, 0 turns the pull off

  static constexpr std::string_view userDefaultsKey = "lanternfly.defaults.bias";
  static const BiasConfig defaults;
  // The radii of `defaults` with both strengths 0: TransformBias changes nothing.
  static const BiasConfig disabled;
  // Every field in declaration order, with its JSON member rule.
  static const std::array<TuningField<BiasConfig>, 4> fields;

  // The record stored under userDefaultsKey in the application's settings
  // (or in `settings`), or `defaults` when none can be read back. Loaded
  // afresh on every call.
  static BiasConfig savedOrDefaults();
  static BiasConfig savedOrDefaults(platform::Settings& settings);

  friend bool operator==(const BiasConfig&, const BiasConfig&) = default;
};

inline constexpr BiasConfig BiasConfig::defaults{};
inline constexpr BiasConfig BiasConfig::disabled{0.08f, 0.0f, 0.06f, 0.0f};

inline constexpr std::array<TuningField<BiasConfig>, 4> BiasConfig::fields = [] {
  using Field = TuningField<BiasConfig>;
  return std::array<Field, 4>{
    Field::real("centerRadius", &BiasConfig::centerRadius, MemberRule::Required),
    Field::real("centerStrength", &BiasConfig::centerStrength, MemberRule::Required),
    Field::real("fillRadius", &BiasConfig::fillRadius, MemberRule::Optional),
    Field::real("fillStrength", &BiasConfig::fillStrength, MemberRule::Optional),
  };
}();

} // namespace lanternfly
