#pragma once
// The 3D file formats the application loads and those it recognises and
// refuses with an explanation. Extensions are lower case without a dot;
// callers lower-case what they compare. An extension in neither list is not a
// 3D file as far as these lists go.
//
// Constants; any thread.

#include <algorithm>
#include <array>
#include <string_view>

namespace lanternfly {

struct LanternflySpatialFormat final {
  LanternflySpatialFormat() = delete;

  static constexpr std::array<std::string_view, 2> acceptedUTIs = {
      "com.pixar.universal-scene-description-mobile", "com.pixar.universal-scene-description"};
  static constexpr std::array<std::string_view, 4> acceptedExtensions = {"usdz", "usda", "usdc", "usd"};
  static constexpr std::array<std::string_view, 7> rejectedExtensions = {"obj", "fbx", "glb", "gltf",
                                                                         "stl", "dae", "ply"};

  static constexpr bool isAccepted(std::string_view lowerCasedExtension) {
    return std::find(acceptedExtensions.begin(), acceptedExtensions.end(), lowerCasedExtension) !=
           acceptedExtensions.end();
  }
  static constexpr bool isRejected(std::string_view lowerCasedExtension) {
    return std::find(rejectedExtensions.begin(), rejectedExtensions.end(), lowerCasedExtension) !=
           rejectedExtensions.end();
  }
};

} // namespace lanternfly
