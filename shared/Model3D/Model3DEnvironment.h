#pragma once
// The image-based light of the 3D-model renderer, prefiltered once on the
// CPU from an equirectangular RGBA image (row 0 the sky): a chain of five
// mip levels for specular reflection, each blurred for a roughness of
// level / 4, and a small irradiance map for diffuse light (already divided
// by pi, so a surface's diffuse colour times it is its outgoing light).
// Values are linear RGB. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <vector>

namespace lanternfly {

struct Model3DEnvironment {
  struct Level {
    int width = 0;
    int height = 0;
    std::vector<float> rgba; // linear, row 0 the top (the sky)
  };
  static constexpr int specularLevels = 5;
  std::vector<Level> specular; // level 0 at the source's size, then halved
  Level irradiance;

  // From sRGB-encoded 8-bit RGBA, `width` x `height` (a power of two at
  // least 16 x 8 for the full chain).
  static Model3DEnvironment prefilter(const std::vector<uint8_t>& rgba, int width, int height);

  // An environment that is grey and changes only with height (as a plain
  // sky does) holds one value per row in every map, so a renderer can look
  // its maps up by a direction's height alone. Those values, top row first:
  // the irradiance map's rows, then the specular levels' rows level after
  // level, each level half as many rows as the one before. Nothing when a
  // map varies along a row, is not grey or its levels are not so halved.
  struct Rows {
    std::vector<float> irradiance;
    std::vector<float> specular;
    int specularRows = 0; // the first level's
    int specularLevels = 0;
  };
  std::optional<Rows> rows() const;
};

} // namespace lanternfly
