/*
 * Computes the two pulls independently, each shrinking the offset from its favoured value by a
 * cubic falloff.
 */
#include "shared/Motion/TransformBias.h"

#include <cmath>

namespace lanternfly::TransformBias {

OverlayTransform apply(const OverlayTransform& transform, const BiasConfig& config, float fillScale) {
  return {biasedPosition(transform.position, config), biasedScale(transform.scale, fillScale, config),
          transform.visibility};
}

Float2 biasedPosition(Float2 p, const BiasConfig& config) {
  const float q = p.x * p.x + p.y * p.y;
  // Written as a negated test so that NaN leaves here too, along with the exact centre.
  if (!(q > 0.0f)) {
    return p;
  }
  const float r = std::sqrt(q);
  if (!(config.centerRadius > r) || !(config.centerStrength > 0.0f)) {
    return p;
  }
  const float t = 1.0f - r / config.centerRadius;
  const float k = 1.0f - config.centerStrength * ((t * t) * t);
  return {p.x * k, p.y * k};
}

float biasedScale(float scale, float fillScale, const BiasConfig& config) {
  const float d = scale - fillScale;
  if (d == 0.0f) {
    return scale;
  }
  const float a = std::fabs(d);
  if (!(config.fillRadius > a) || !(config.fillStrength > 0.0f)) {
    return scale;
  }
  const float t = 1.0f - a / config.fillRadius;
  // Scaling the signed offset keeps the width on its own side of fillScale while fillStrength is
  // below 1: offset 0.05, radius 0.1 and strength 0.8 give t = 0.5 and offset 0.045.
  return fillScale + d * (1.0f - config.fillStrength * ((t * t) * t));
}

} // namespace lanternfly::TransformBias
