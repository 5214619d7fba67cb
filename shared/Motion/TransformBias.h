#pragma once
// The gentle pull of the slide pane toward two favoured placements: its
// position toward the frame centre when already near it, and its width toward
// the fill width (at which the slide just fills the frame) when already near
// that. The pull is `strength` at the favoured value and fades with the cube
// of the remaining fraction of the radius, reaching zero (with zero slope) at
// the radius, so biased and unbiased values meet smoothly there.
//
// Pure functions in 32-bit arithmetic, safe from any thread. A NaN input
// fails every comparison and comes back unchanged.

#include "shared/Motion/OverlayTransform.h"
#include "shared/Tunings/BiasConfig.h"

namespace lanternfly::TransformBias {

// Position by biasedPosition, scale by biasedScale; visibility untouched.
OverlayTransform apply(const OverlayTransform& transform, const BiasConfig& config, float fillScale);

// With r the distance from the centre: when 0 < r < centerRadius and
// centerStrength > 0, the position scaled by 1 - centerStrength * (1 - r / centerRadius)^3.
Float2 biasedPosition(Float2 position, const BiasConfig& config);

// With d = scale - fillScale: when d != 0, |d| < fillRadius and fillStrength > 0,
// fillScale + d * (1 - fillStrength * (1 - |d| / fillRadius)^3).
float biasedScale(float scale, float fillScale, const BiasConfig& config);

} // namespace lanternfly::TransformBias
