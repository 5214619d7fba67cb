#pragma once
// A model ready for the renderer: the scene the USD reader made and its
// textures decoded. A plain value, made on the loading worker and then
// only read (by the render queue).

#include <optional>
#include <vector>

#include "platform/usd/UsdScene.h"

namespace lanternfly {

struct Model3DTexture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba; // straight alpha, row 0 the image's top
};

struct Model3DModel {
  platform::UsdScene scene;
  // One per scene.textures entry; empty where the image could not be
  // decoded (the inputs reading it use their fallback).
  std::vector<std::optional<Model3DTexture>> textures;

  // Decodes every texture of `scene` (any thread). Textures are limited to
  // `maxSide` on their longer side.
  static Model3DModel prepare(platform::UsdScene scene, int maxSide = 4096);
};

} // namespace lanternfly
