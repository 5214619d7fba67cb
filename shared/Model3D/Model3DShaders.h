#pragma once
// GLSL ES 3.20 text of the 3D-model renderer: one vertex and one fragment
// stage (metallic-roughness shading of UsdPreviewSurface materials under up
// to eight directional lights and an image-based light). Kept apart from the
// compositor's shader library, which compiles every function it holds at
// start; these are compiled only by a renderer that is made.

#include <cstdint>
#include <string>
#include <string_view>

namespace lanternfly::Model3DShaders {

extern const std::string_view vertex;
extern const std::string_view fragment;
// A fragment stage that shades nothing, for a pass that writes depth alone.
extern const std::string_view depthOnlyFragment;

inline constexpr int maxLights = 8;
// Material inputs that may read a texture, in the order of their uniforms.
enum Input { Diffuse, Emissive, Metallic, Roughness, Opacity, Occlusion, Normal, InputCount };

// The optional parts of one fragment program. A renderer keeps one program
// per variant its materials and lighting use.
struct Variant {
  uint32_t textures = 0;     // bit i: input i reads a texture
  bool vertexColor = false;  // no material: the mesh's colours are the base
  bool cutout = false;       // opacity below the threshold is discarded
  bool imageBasedLight = false;
  int lights = 0;            // directional lights, at most maxLights
  // The image-based light read from per-row uniforms instead of its maps
  // (an environment that is grey and changes only with height: see
  // Model3DEnvironment::rows): the irradiance map's rows, the first
  // specular level's rows and the specular levels. 0: read from the maps.
  int irradianceRows = 0;
  int specularRows = 0;
  int specularLevels = 0;

  friend bool operator==(const Variant&, const Variant&) = default;
  friend auto operator<=>(const Variant&, const Variant&) = default;
};

// The fragment stage's text for `variant`.
std::string fragmentSource(const Variant& variant);

} // namespace lanternfly::Model3DShaders
