#pragma once
// How the slide pane's transform is recorded as the window layer's ZEPH
// placement, and read back from a session file. Forward: position doubled,
// the pane width mapped 0.18 / 0.36 / 0.65 onto depth 0 / 0.5 / 1, anchor and
// depth snapped from that position. Inverse: the exact reverse, the anchor's
// grid point and the named depth standing in for a missing position.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <vector>

#include "document-format/Layer.h"
#include "shared/Motion/OverlayTransform.h"

namespace lanternfly::WindowPlacement {

// The placement of a pane at `transform` (its visibility is not used).
zeph::Placement placement(const OverlayTransform& transform);

// The pane of a window layer's placement, shown or hidden as `hidden` says.
OverlayTransform transform(const zeph::Placement& placement, bool hidden);

// What a restored placement may hold: the pane's centre at most one frame
// beyond the edge (x, y -2...2) and a width from 0 to 1.5 frames (z -0.5...2.5;
// the pinch's largest pane, 1.4, is z 2.29).
inline constexpr double positionLimit = 2.0;
inline constexpr double depthMin = -0.5;
inline constexpr double depthMax = 2.5;

// A placement read from a file, made safe to use: a non-finite coordinate
// drops the position (the anchor and depth stand in), and finite ones are
// clamped to the ranges above. `notes` says what was changed, for the log;
// empty when nothing was.
zeph::Placement sanitised(const zeph::Placement& placement, std::vector<std::string>& notes);

} // namespace lanternfly::WindowPlacement
