#pragma once
// What the two-hand pinch recogniser reports while the left and the right
// hand both pinch: began, changed (midpoint, depth yaw, separation ratio,
// each hand's vertical travel), ended. Positions are normalised image
// coordinates (x right, y up, 0...1). The times are those of the left hand's
// pose in the frame that produced the event. A plain value type.

#include <cstdint>

#include "platform/media/MediaTime.h"
#include "shared/Motion/Float2.h"

namespace lanternfly {

struct TwoHandPinchEvent {
  enum class Kind { began, changed, ended };

  Kind kind = Kind::ended;
  Float2 midpoint;            // between the two smoothed pinch points (began, changed)
  float yawRadians = 0;       // ln(right size / left size) now (changed)
  float yawStartRadians = 0;  // the same at began (changed)
  float scaleRatio = 1;       // separation / separation at began (changed)
  float leftDeltaY = 0;       // vertical travel of each hand since began, up positive (changed)
  float rightDeltaY = 0;
  float separation = 0;       // distance between the pinch points (changed)
  platform::MediaTime sourcePts;
  uint64_t arrivedAtUptimeNanos = 0;

  static TwoHandPinchEvent began(Float2 midpoint, platform::MediaTime pts, uint64_t arrived) {
    TwoHandPinchEvent e;
    e.kind = Kind::began;
    e.midpoint = midpoint;
    e.sourcePts = pts;
    e.arrivedAtUptimeNanos = arrived;
    return e;
  }
  static TwoHandPinchEvent ended(platform::MediaTime pts, uint64_t arrived) {
    TwoHandPinchEvent e;
    e.kind = Kind::ended;
    e.sourcePts = pts;
    e.arrivedAtUptimeNanos = arrived;
    return e;
  }

  friend bool operator==(const TwoHandPinchEvent&, const TwoHandPinchEvent&) = default;
};

} // namespace lanternfly
