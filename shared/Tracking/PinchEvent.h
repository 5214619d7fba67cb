#pragma once
// What the one-hand pinch recogniser reports: began (held for the arming
// time), changed (every following frame), ended (fingers opened or the hand
// lost). Positions are normalised image coordinates (x right, y up, 0...1).
// A plain value type.

#include <cstdint>

#include "platform/media/MediaTime.h"
#include "shared/Motion/Float2.h"

namespace lanternfly {

struct PinchEvent {
  enum class Kind { began, changed, ended };

  Kind kind = Kind::ended;
  Float2 at;              // predicted pinch point (began, changed)
  float scaleDelta = 1;   // smoothed hand size / hand size at began (changed); above 1: hand came closer
  platform::MediaTime sourcePts; // frame that produced the event; invalid when a lost hand ended it
  uint64_t arrivedAtUptimeNanos = 0; // that frame's arrival; 0 when a lost hand ended it

  static PinchEvent began(Float2 at, platform::MediaTime pts, uint64_t arrived) {
    return {Kind::began, at, 1, pts, arrived};
  }
  static PinchEvent changed(Float2 at, float scaleDelta, platform::MediaTime pts, uint64_t arrived) {
    return {Kind::changed, at, scaleDelta, pts, arrived};
  }
  static PinchEvent ended(platform::MediaTime pts, uint64_t arrived) { return {Kind::ended, {}, 1, pts, arrived}; }

  friend bool operator==(const PinchEvent&, const PinchEvent&) = default;
};

} // namespace lanternfly
