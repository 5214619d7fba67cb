#pragma once
// The hand-tracking settings: smoothing, prediction, confidence floors and
// pinch thresholds of the pinch recogniser, and the spring, pulse and release
// glide of the pinch transform controller. Read back tolerantly: a missing or
// null member keeps its default, but a member that is not a number fails the
// whole record.
//
// A plain value record (copy it freely between threads); `defaults` is the
// factory record, and a default-constructed record equals it. Stored as JSON
// under userDefaultsKey (PersistedTuningStore); TrackingTuning is its holder.

#include <array>
#include <string_view>

#include "shared/Tunings/TuningField.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly {

struct TrackingConfig {
  float positionFilterMinCutoff = 1.5f;     // minimum cutoff of the landmark position filters, Hz
  float positionFilterBeta = 0.05f;         // speed coefficient of those filters
  float sizeFilterMinCutoff = 1.0f;         // minimum cutoff of the hand-size filter, Hz
  float sizeFilterBeta = 0.02f;             // speed coefficient of the hand-size filter
  float predictionMs = 15;                  // how far ahead the pinch point is extrapolated, ms
  float predictionVelocityFloor = 0.2f;     // pinch-point speed at or below which nothing is extrapolated, image units/s
  float springStiffness = 800;              // stiffness of the spring toward the hand's target; 0 follows directly
  float springDamping = 56.57f;             // damping of that spring
  float pulseMagnitude = 0;                 // confirmation-pulse amplitude when a pinch takes hold; 0 means none
  float pulseDecayRate = 15;                // decay rate of that pulse, 1/s
  float releaseEaseSeconds = 0.1f;          // duration of the glide after a pinch lets go, s
  float landmarkFloorThumbTip = 0.4f;       // least confidence of the thumb tip, 0...1
  float landmarkFloorIndexTip = 0.4f;       // least confidence of the index-finger tip, 0...1
  float landmarkFloorWrist = 0.15f;         // least confidence of the wrist, 0...1
  float landmarkFloorMiddleMCP = 0.15f;     // least confidence of the middle finger's base joint, 0...1
  float engagedFloorRelaxation = 0.1f;      // amount every floor is lowered while a pinch is held or releasing
  float pinchEnterRatio = 0.3f;             // finger gap / hand size at or below which the fingers count as closed
  float pinchExitRatio = 0.35f;             // finger gap / hand size above which a held pinch starts to release

  static constexpr std::string_view userDefaultsKey = "lanternfly.defaults.tracking";
  static const TrackingConfig defaults;
  // Every field in declaration order, with its JSON member rule.
  static const std::array<TuningField<TrackingConfig>, 18> fields;

  // The record stored under userDefaultsKey in the application's settings
  // (or in `settings`), or `defaults` when none can be read back. Loaded
  // afresh on every call.
  static TrackingConfig savedOrDefaults();
  static TrackingConfig savedOrDefaults(platform::Settings& settings);

  friend bool operator==(const TrackingConfig&, const TrackingConfig&) = default;
};

inline constexpr TrackingConfig TrackingConfig::defaults{};

inline constexpr std::array<TuningField<TrackingConfig>, 18> TrackingConfig::fields = [] {
  using Field = TuningField<TrackingConfig>;
  return std::array<Field, 18>{
    Field::real("positionFilterMinCutoff", &TrackingConfig::positionFilterMinCutoff, MemberRule::Optional),
    Field::real("positionFilterBeta", &TrackingConfig::positionFilterBeta, MemberRule::Optional),
    Field::real("sizeFilterMinCutoff", &TrackingConfig::sizeFilterMinCutoff, MemberRule::Optional),
    Field::real("sizeFilterBeta", &TrackingConfig::sizeFilterBeta, MemberRule::Optional),
    Field::real("predictionMs", &TrackingConfig::predictionMs, MemberRule::Optional),
    Field::real("predictionVelocityFloor", &TrackingConfig::predictionVelocityFloor, MemberRule::Optional),
    Field::real("springStiffness", &TrackingConfig::springStiffness, MemberRule::Optional),
    Field::real("springDamping", &TrackingConfig::springDamping, MemberRule::Optional),
    Field::real("pulseMagnitude", &TrackingConfig::pulseMagnitude, MemberRule::Optional),
    Field::real("pulseDecayRate", &TrackingConfig::pulseDecayRate, MemberRule::Optional),
    Field::real("releaseEaseSeconds", &TrackingConfig::releaseEaseSeconds, MemberRule::Optional),
    Field::real("landmarkFloorThumbTip", &TrackingConfig::landmarkFloorThumbTip, MemberRule::Optional),
    Field::real("landmarkFloorIndexTip", &TrackingConfig::landmarkFloorIndexTip, MemberRule::Optional),
    Field::real("landmarkFloorWrist", &TrackingConfig::landmarkFloorWrist, MemberRule::Optional),
    Field::real("landmarkFloorMiddleMCP", &TrackingConfig::landmarkFloorMiddleMCP, MemberRule::Optional),
    Field::real("engagedFloorRelaxation", &TrackingConfig::engagedFloorRelaxation, MemberRule::Optional),
    Field::real("pinchEnterRatio", &TrackingConfig::pinchEnterRatio, MemberRule::Optional),
    Field::real("pinchExitRatio", &TrackingConfig::pinchExitRatio, MemberRule::Optional),
  };
}();

} // namespace lanternfly
