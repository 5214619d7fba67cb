#pragma once
// GLSL ES 3.20 text of the 3D-model renderer: one vertex and one fragment
// stage (metallic-roughness shading of UsdPreviewSurface materials under up
// to eight directional lights and an image-based light). Kept apart from the
// compositor's shader library, which compiles every function it holds at
// start; these are compiled only by a renderer that is made.

#include <string_view>

namespace lanternfly::Model3DShaders {

extern const std::string_view vertex;
extern const std::string_view fragment;

inline constexpr int maxLights = 8;
// Material inputs that may read a texture, in the order of their uniforms.
enum Input { Diffuse, Emissive, Metallic, Roughness, Opacity, Occlusion, Normal, InputCount };

} // namespace lanternfly::Model3DShaders
