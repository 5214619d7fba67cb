/*
 * Converts between the pane's transform and its stored placement, and limits placements that were
 * restored.
 */
#include "Lanternfly/FramePump/WindowPlacement.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::WindowPlacement {

// The unsnapped position is stored beside the snapped anchor and depth, so snapping loses no
// precision.
zeph::Placement placement(const OverlayTransform& transform) {
  zeph::Position position = transform.zephPosition();
  auto [anchor, depth] = position.snappedToAnchor();
  return zeph::Placement{anchor, depth, position};
}

OverlayTransform transform(const zeph::Placement& placement, bool hidden) {
  zeph::Layer layer;
  layer.placement = placement;
  OverlayTransform out(layer, 16.0f / 9.0f);
  out.visibility = hidden ? 0.0f : 1.0f;
  return out;
}

zeph::Placement sanitised(const zeph::Placement& placement, std::vector<std::string>& notes) {
  zeph::Placement out = placement;
  if (!out.position) {
    return out;
  }
  zeph::Position& p = *out.position;
  // Must come before the clamps: std::clamp returns NaN unchanged, and an infinity would become a
  // limit instead of being refused.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
    notes.push_back("non-finite position refused");
    out.position.reset();
    return out;
  }
  // Changes the copy through the reference: x 2.4 becomes 2.0 with the note "x clamped".
  auto clampInto = [&](double& v, double lo, double hi, const char* name) {
    double c = std::clamp(v, lo, hi);
    if (c != v) {
      notes.push_back(std::string(name) + " clamped");
      v = c;
    }
  };
  clampInto(p.x, -positionLimit, positionLimit, "x");
  clampInto(p.y, -positionLimit, positionLimit, "y");
  clampInto(p.z, depthMin, depthMax, "z");
  return out;
}

} // namespace lanternfly::WindowPlacement
