#pragma once
// Turns a composed stage into a UsdScene: triangulated meshes (Mesh prims
// and tessellated implicit shapes) with normals, texture coordinates and
// display colours, their UsdPreviewSurface materials and textures, and the
// DistantLights. Values are read at their default, else their earliest
// time sample (a still at time 0; skinned meshes stay in their bind pose).
//
// Skipped: prims that are only `over`s or `class`es, guide and proxy
// purposes, invisible subtrees. Meshes with invalid topology are skipped and
// logged; missing textures leave the input at its constant. The total
// number of triangles is capped (UsdError when exceeded).
//
// Stateless; safe to call from any thread on a stage nobody changes.

#include <cstddef>
#include <string>

#include "platform/usd/UsdScene.h"
#include "platform/usd/UsdStage.h"

namespace lanternfly::platform::UsdSceneExtractor {

// About 140 MB of vertex data; far beyond what the renderer draws at frame rate.
inline constexpr size_t kMaxTriangles = size_t{1} << 20;

// Throws UsdError.
UsdScene extract(const UsdStage& stage, size_t maxTriangles = kMaxTriangles);

// Opens a .usda, .usdc/.usd or .usdz file and extracts its scene; stops
// when `abandon` is set. Throws UsdError (the file's own errors unchanged).
UsdScene load(const std::string& path, UsdAbandonFlag abandon = nullptr);

} // namespace lanternfly::platform::UsdSceneExtractor
