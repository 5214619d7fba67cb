#pragma once
// UsdScene: what loading a USD model gives the renderer. A plain value (no
// references into the stage or the file), safe to copy and to hand to
// another thread.
//
// Coordinates: scene space is the stage's world space turned so that +Y is
// up (a Z-up file is rotated by -90 degrees about X: (x, y, z) -> (x, z,
// -y)), in the file's own units (see `metersPerUnit`). Every transform of
// the prim hierarchy is already applied to positions and normals.
//
// Meshes are triangle lists without an index buffer: vertex 3k, 3k+1, 3k+2
// form triangle k, counter-clockwise seen from the front (the side normals
// point to). Per-vertex streams (normals, uvs, colors) have one entry per
// vertex or are empty. Submeshes split a mesh's vertices into ranges that
// share a material (GeomSubsets); together they cover every vertex.
//
// Materials are UsdPreviewSurface parameters; each input has a constant and
// optionally a texture (UsdUVTexture) that replaces it. Textures are the
// encoded image files (PNG, JPEG, TGA, ...) as found in the package or on
// disk; decoding them is the renderer's business. Texture coordinates follow
// USD: (0, 0) is the image's bottom-left corner.
//
// Typical use (on any thread; the result may move to the render thread):
//
//   UsdScene scene = UsdSceneExtractor::load(path); // throws UsdError
//   for (const UsdSceneMesh& mesh : scene.meshes)
//     for (const UsdSceneSubmesh& part : mesh.submeshes)
//       draw(mesh, part.firstVertex, part.vertexCount,
//            part.material >= 0 ? &scene.materials[part.material] : nullptr);

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usd/UsdBytes.h"

namespace lanternfly::platform {

using UsdFloat2 = std::array<float, 2>;
using UsdFloat3 = std::array<float, 3>;
using UsdFloat4 = std::array<float, 4>;

// An image file a material samples.
struct UsdSceneTexture {
  std::string path; // resolved asset path (package entry or file), for messages
  UsdBytes bytes;   // the encoded file, never null
};

// A texture lookup feeding one material input (UsdUVTexture).
struct UsdSceneTextureInput {
  enum class Channel { RGB, RGBA, R, G, B, A };
  enum class Wrap { Repeat, Mirror, Clamp, Black, UseMetadata };
  enum class ColorSpace { Auto, SRGB, Raw };

  int texture = -1;                 // index into UsdScene::textures; -1: no texture
  Channel channel = Channel::RGB;   // the texture output the input reads
  Wrap wrapS = Wrap::UseMetadata;
  Wrap wrapT = Wrap::UseMetadata;
  UsdFloat4 scale{1, 1, 1, 1};      // sample = texel * scale + bias
  UsdFloat4 bias{0, 0, 0, 0};
  UsdFloat4 fallback{0, 0, 0, 1};   // used where the image cannot be read
  ColorSpace colorSpace = ColorSpace::Auto; // Auto: sRGB for 8-bit colour images, else raw
  // UsdTransform2d on the texture coordinates, applied as
  // st' = rotate(st * uvScale, uvRotationDegrees) + uvTranslation.
  UsdFloat2 uvScale{1, 1};
  float uvRotationDegrees = 0;
  UsdFloat2 uvTranslation{0, 0};

  bool hasTexture() const { return texture >= 0; }
};

// UsdPreviewSurface parameters, with the schema's defaults.
struct UsdSceneMaterial {
  std::string path; // the Material prim
  UsdFloat3 diffuseColor{0.18f, 0.18f, 0.18f};
  UsdFloat3 emissiveColor{0, 0, 0};
  UsdFloat3 specularColor{0, 0, 0};
  float metallic = 0;
  float roughness = 0.5f;
  float opacity = 1;
  float opacityThreshold = 0;
  float occlusion = 1;
  float ior = 1.5f;
  float clearcoat = 0;
  float clearcoatRoughness = 0.01f;
  bool useSpecularWorkflow = false;
  UsdSceneTextureInput diffuseTexture;
  UsdSceneTextureInput emissiveTexture;
  UsdSceneTextureInput metallicTexture;
  UsdSceneTextureInput roughnessTexture;
  UsdSceneTextureInput opacityTexture;
  UsdSceneTextureInput occlusionTexture;
  UsdSceneTextureInput normalTexture; // tangent-space normal map
  // The primvar the material's texture coordinates come from ("st" unless
  // its UsdPrimvarReader_float2 names another); meshes bound to it carry
  // that primvar as their uvs (a mesh whose face subsets name different
  // primvars carries the one of its own material, else of its first
  // subset's).
  std::string uvPrimvar = "st";
};

struct UsdSceneSubmesh {
  uint32_t firstVertex = 0;
  uint32_t vertexCount = 0; // a multiple of 3
  int material = -1;        // index into UsdScene::materials; -1: none (use displayColor)
};

struct UsdSceneMesh {
  std::string path;                 // the prim it came from (a Mesh or an implicit shape)
  std::vector<UsdFloat3> positions; // scene space
  std::vector<UsdFloat3> normals;   // scene space, unit length; authored or computed (smooth)
  std::vector<UsdFloat2> uvs;       // empty when the mesh has no such primvar
  std::vector<UsdFloat3> colors;    // primvars:displayColor, linear; empty when not authored
  std::vector<UsdSceneSubmesh> submeshes;
  bool doubleSided = false;
  // The prim's transform to scene space, already applied to positions and
  // normals (kept for inspection): column-major, acting on column vectors.
  std::array<double, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  size_t triangleCount() const { return positions.size() / 3; }
};

// A DistantLight: parallel light from infinitely far away.
struct UsdSceneLight {
  std::string path;
  UsdFloat3 direction{0, 0, -1}; // scene space, the way the light travels (unit length)
  UsdFloat3 color{1, 1, 1};
  float intensity = 1;
};

struct UsdSceneBounds {
  UsdFloat3 min{0, 0, 0};
  UsdFloat3 max{0, 0, 0};
  bool empty = true;
};

struct UsdScene {
  enum class UpAxis { Y, Z };

  std::string defaultPrim;
  UpAxis upAxis = UpAxis::Y; // as the file says ("Y" when missing or invalid); the scene itself is always Y-up
  double metersPerUnit = 0.01;
  std::vector<UsdSceneMesh> meshes;
  std::vector<UsdSceneMaterial> materials;
  std::vector<UsdSceneTexture> textures;
  std::vector<UsdSceneLight> lights;

  bool hasDistantLight() const { return !lights.empty(); }
  size_t triangleCount() const;
  // Axis-aligned box around every mesh vertex.
  UsdSceneBounds bounds() const;
};

} // namespace lanternfly::platform
