#pragma once
// What the appearance driver hands the compositor for one frame: the pane's
// drawn transform (after bias and pulse), its appearance, and the velocity of
// the animated pane position. A plain value, compared exactly.

#include "shared/Motion/OverlayAppearance.h"
#include "shared/Motion/OverlayTransform.h"

namespace lanternfly {

struct OverlaySnapshot {
  OverlayTransform transform;
  OverlayAppearance appearance;
  Float2 targetVelocity; // frame units per second

  friend bool operator==(const OverlaySnapshot&, const OverlaySnapshot&) = default;
};

} // namespace lanternfly
