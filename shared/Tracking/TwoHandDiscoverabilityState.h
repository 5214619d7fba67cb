#pragma once
// The two hand dots the compositor draws into mirrored frames: where each
// dot stands and how visible it is. The frame pump builds one per frame from
// its tracking of the palms.
//
// A plain value; copy it between threads freely.

#include "shared/Motion/Float2.h"

namespace lanternfly {

struct TwoHandDiscoverabilityState {
  // 0 hides a dot, 1 shows it fully.
  float leftDotOpacity = 0;
  float rightDotOpacity = 0;
  // Normalised device units of the unmirrored frame: x and y from -1 to +1,
  // origin at the centre, +y up.
  Float2 leftDotPosition;
  Float2 rightDotPosition;

  static constexpr TwoHandDiscoverabilityState inactive() { return {}; }

  // Compares as floats: a NaN field never compares equal.
  bool operator==(const TwoHandDiscoverabilityState&) const = default;
};

} // namespace lanternfly
