#include "shared/Motion/OverlayTransform.h"

#include <algorithm>

namespace lanternfly {
namespace {
// The width step of the near piece, 0.65f - 0.36f as floats (0x3E947AE0),
// which is not the float nearest 0.29.
constexpr float kNearSpan = 0.65f - 0.36f;
} // namespace

OverlayTransform OverlayTransform::upperRight(float slideAspect, float canvasAspect, float scale,
                                              float paddingFraction) {
  const float x = -(0.5f - 0.5f * scale - paddingFraction);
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
  if (scale < 0.36f) {
    return 0.5f * (scale - 0.18f) / 0.18f;
  }
  return 0.5f + 0.5f * (scale - 0.36f) / kNearSpan;
}

} // namespace lanternfly
