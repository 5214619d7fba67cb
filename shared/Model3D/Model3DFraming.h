#pragma once
// How a loaded model is brought to the standard size and where the camera
// stands: every model is scaled to a bounding-sphere radius of 0.5 and
// centred on the origin, so camera distance and lights need no per-model
// tuning. Plain values and free functions; any thread.

#include <optional>

#include "shared/Model3D/Model3DMath.h"

namespace lanternfly {

struct Model3DFraming {
  float loadScaleNormalization = 1; // uniform scale that brings the model to the standard size
  float boundingSphereRadius = 1;   // radius of the normalised model
  model3d::Vec3 boundingSphereCenter{0, 0, 0};
  model3d::Vec3 entityRestPosition{0, 0, 0}; // puts the normalised model's centre at the origin

  // The radius every model is scaled to.
  static constexpr float normalizedBoundingSphereRadius = 0.5f;
  // Vertical field of view of the camera.
  static constexpr float fieldOfViewDegrees = 35;
  // Extents below this on every axis (strictly) mean the scene has no geometry.
  static constexpr float emptyExtent = 0.0005f;

  // The framing of a model whose visual bounds (in metres) run from `min`
  // to `max`; nothing when every extent is below emptyExtent.
  static std::optional<Model3DFraming> fromBounds(model3d::Vec3 min, model3d::Vec3 max);

  // The camera's distance from the centre: radius x 6.358, 25 degrees above
  // the horizontal, on the +Z side.
  float cameraDistance() const;
  model3d::Vec3 cameraPosition() const;
};

} // namespace lanternfly
