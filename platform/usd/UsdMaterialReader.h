#pragma once
// Reads UsdPreviewSurface materials of a stage into UsdScene materials and
// textures, following connections through Material and NodeGraph interface
// inputs and outputs to UsdUVTexture, UsdPrimvarReader_float2 and
// UsdTransform2d shaders. Each material and each texture file is added to
// the scene once.
//
// Used by UsdSceneExtractor during one extraction; not shared.

#include <map>
#include <string>

#include "platform/usd/UsdScene.h"
#include "platform/usd/UsdStage.h"

namespace lanternfly::platform {

class UsdMaterialReader final {
public:
  UsdMaterialReader(const UsdStage& stage, UsdScene& scene) : stage_(stage), scene_(scene) {}

  // Index of the material at that path in the scene, read on first use; -1
  // when the path names no Material.
  int materialFor(const std::string& path);

private:
  struct Source {
    const UsdPrim* prim = nullptr;     // the shader an input is connected to, or null
    std::string output;                // its output's name without "outputs:"
    const UsdProperty* value = nullptr; // the property holding the value otherwise
  };

  Source resolve(const UsdPrim& prim, const std::string& propertyName, int hops);
  void readInput(const UsdPrim& shader, const std::string& input, float* constant, int width,
                 UsdSceneTextureInput* texture, UsdSceneMaterial& material);
  void readTexture(const UsdPrim& shader, const std::string& output, UsdSceneTextureInput& texture,
                   UsdSceneMaterial& material);
  void readCoordinates(const UsdPrim& shader, UsdSceneTextureInput& texture, UsdSceneMaterial& material, int hops);
  int textureFor(const UsdProperty& file);

  const UsdStage& stage_;
  UsdScene& scene_;
  std::map<std::string, int> materials_;
  std::map<std::string, int> textures_;
};

} // namespace lanternfly::platform
