#pragma once
// The opacity range of the slide overlay: the appearance driver shows the pane
// at opacityMax at middle widths and fades it to opacityMin at the smallest
// and largest widths. Read back all or nothing: both members must be numbers.
//
// A plain value record (copy it freely between threads); `defaults` is the
// factory record, and a default-constructed record equals it. Stored as JSON
// under userDefaultsKey (PersistedTuningStore); OpacityTuning is its holder.

#include <array>
#include <string_view>

#include "shared/Tunings/TuningField.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly {

struct OpacityConfig {
  float opacityMax = 1.0f;      // opacity at middle widths (0.4...0.7 of the frame), 0...1
  float opacityMin = 0.85f;     // opacity at widths <= 0.2 and >= 1.0 of the frame, 0...1

  static constexpr std::string_view userDefaultsKey = "lanternfly.defaults.opacity";
  static const OpacityConfig defaults;
  // Every field in declaration order, with its JSON member rule.
  static const std::array<TuningField<OpacityConfig>, 2> fields;

  // The record stored under userDefaultsKey in the application's settings
  // (or in `settings`), or `defaults` when none can be read back. Loaded
  // afresh on every call.
  static OpacityConfig savedOrDefaults();
  static OpacityConfig savedOrDefaults(platform::Settings& settings);

  friend bool operator==(const OpacityConfig&, const OpacityConfig&) = default;
};

inline constexpr OpacityConfig OpacityConfig::defaults{};

inline constexpr std::array<TuningField<OpacityConfig>, 2> OpacityConfig::fields = [] {
  using Field = TuningField<OpacityConfig>;
  return std::array<Field, 2>{
    Field::real("opacityMax", &OpacityConfig::opacityMax, MemberRule::Required),
    Field::real("opacityMin", &OpacityConfig::opacityMin, MemberRule::Required),
  };
}();

} // namespace lanternfly
