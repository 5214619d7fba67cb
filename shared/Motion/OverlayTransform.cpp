/*
 * Turns a layer's placement into a pane transform and back, and builds the corner and centre
 * placements. Reading a layer prefers its numeric position; the named anchor and depth count only
 * without one, and each has its own fallback. Width and depth convert through two straight pieces
 * that meet at depth 0.5, width 0.36, so the two conversions and the named widths have to change
 * together.
 */
#include "shared/Motion/OverlayTransform.h"

#include <algorithm>

#include "document-format/Layer.h"

namespace lanternfly {
namespace {
// The width step of the near piece, 0.65f - 0.36f as floats (0x3E947AE0),
// which is not the float nearest 0.29.
constexpr float kNearSpan = 0.65f - 0.36f;

// The pane's centre for an anchor, frame units.
Float2 anchorPoint(zeph::Anchor anchor) {
  switch (anchor) {
  case zeph::Anchor::topLeft: return {-0.5f, 0.5f};
  case zeph::Anchor::topCenter: return {0.0f, 0.5f};
  case zeph::Anchor::topRight: return {0.5f, 0.5f};
  case zeph::Anchor::centerLeft: return {-0.5f, 0.0f};
  case zeph::Anchor::center: return {0.0f, 0.0f};
  case zeph::Anchor::centerRight: return {0.5f, 0.0f};
  case zeph::Anchor::bottomLeft: return {-0.5f, -0.5f};
  case zeph::Anchor::bottomCenter: return {0.0f, -0.5f};
  case zeph::Anchor::bottomRight: return {0.5f, -0.5f};
  }
  return {0.0f, 0.0f};
}

// The pane width of a named depth (scaleForDepth at 1, 0.5 and 0).
float widthForDepth(zeph::Depth depth) {
  switch (depth) {
  case zeph::Depth::near: return 0.65f;
  case zeph::Depth::mid: return 0.36f;
  case zeph::Depth::far: return 0.18f;
  }
  return 0.36f;
}
} // namespace

OverlayTransform OverlayTransform::upperRight(float slideAspect, float canvasAspect, float scale,
                                              float paddingFraction) {
  const float x = -(0.5f - 0.5f * scale - paddingFraction);
  // y is a fraction of the frame's height, so width fractions are multiplied by canvasAspect; the
  // pane's half height is also divided by slideAspect. For 16:9 on 16:9, width 0.36 and padding
  // 0.0125: 0.5 - 0.18 - 0.0222 = 0.2978.
  const float y = 0.5f - canvasAspect * scale / (2.0f * std::max(0.01f, slideAspect)) - canvasAspect * paddingFraction;
  return {{x, y}, scale, 1.0f};
}

OverlayTransform OverlayTransform::centered(float, float, float scale) { return {{0.0f, 0.0f}, scale, 1.0f}; }

float OverlayTransform::scaleForDepth(float z) {
  if (z < 0.5f) {
    return 0.18f + 0.18f * (2.0f * z);
  }
  return 0.36f + kNearSpan * (2.0f * (z - 0.5f));
}

float OverlayTransform::depthForScale(float scale) {
  // Width 0.36 itself takes the upper piece and gives 0.5; width 0.27 gives 0.5 * 0.09 / 0.18 =
  // 0.25.
  if (scale < 0.36f) {
    return 0.5f * (scale - 0.18f) / 0.18f;
  }
  return 0.5f + 0.5f * (scale - 0.36f) / kNearSpan;
}

OverlayTransform::OverlayTransform(const zeph::Layer& layer, float) {
  const zeph::Placement& placement = layer.placement;
  if (const auto& p = placement.position) {
    position = {static_cast<float>(p->x) * 0.5f, static_cast<float>(p->y) * 0.5f};
    scale = scaleForDepth(static_cast<float>(p->z));
  } else {
    position = placement.anchor ? anchorPoint(*placement.anchor) : Float2{0.0f, 0.0f};
    scale = placement.depth ? widthForDepth(*placement.depth) : 0.36f;
  }
  visibility = layer.hidden ? 0.0f : 1.0f;
}

// Visibility is not carried over, so the result alone cannot tell a hidden pane from a shown one.
zeph::Position OverlayTransform::zephPosition() const {
  return {2.0 * double(position.x), 2.0 * double(position.y), double(depthForScale(scale))};
}

} // namespace lanternfly
