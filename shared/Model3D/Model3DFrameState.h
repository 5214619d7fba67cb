#pragma once
// Everything one render of the 3D model depends on: output size, the
// model's placement, the camera, the lights and the image-based light. The
// renderer draws again only when this changes. A plain value.

#include <vector>

#include "shared/Model3D/Model3DMath.h"

namespace lanternfly {

struct Model3DDirectionalLight {
  model3d::Vec3 towardLight{0, 0, 1}; // unit direction from the scene toward the light
  model3d::Vec3 radiance{0, 0, 0};    // linear RGB

  friend bool operator==(const Model3DDirectionalLight&, const Model3DDirectionalLight&) = default;
};

struct Model3DFrameState {
  int width = 1920;
  int height = 1080;
  model3d::Mat4 model = model3d::identity(); // model (scene units) to world
  model3d::Vec3 cameraPosition{0, 0, 1};
  model3d::Vec3 cameraTarget{0, 0, 0};
  float fieldOfViewDegrees = 35;
  std::vector<Model3DDirectionalLight> lights; // at most Model3DShaders::maxLights are used
  float iblIntensity = 0; // 0: no image-based light

  friend bool operator==(const Model3DFrameState&, const Model3DFrameState&) = default;
};

} // namespace lanternfly
