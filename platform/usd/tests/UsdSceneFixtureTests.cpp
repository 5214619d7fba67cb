// The fixture models as a user would open them: from disk, through
// UsdSceneExtractor::load.
#include "platform/usd/UsdSceneExtractor.h"

#include <gtest/gtest.h>

#include "platform/usd/UsdError.h"
#include "platform/usd/tests/TestUsdz.h"

using namespace lanternfly::platform;
namespace testusd = lanternfly::testusd;

namespace {

// Paths are relative to the fixtures directory. Errors pass through to the caller, so a fixture
// that will not open ends its test with an uncaught exception.
UsdScene load(const std::string& relative) { return UsdSceneExtractor::load((testusd::fixturesDir() / relative).string()); }

// Keeps the order of scene.meshes and drops nothing, so comparing the result with an expected list
// checks order and duplicates as well as membership.
std::vector<std::string> meshPaths(const UsdScene& scene) {
  std::vector<std::string> paths;
  for (const auto& mesh : scene.meshes) {
    paths.push_back(mesh.path);
  }
  return paths;
}

// Returns a pointer into scene.meshes, or null when no mesh has the path. The scene must outlive
// the pointer, so pass a named scene and not a temporary.
const UsdSceneMesh* meshAt(const UsdScene& scene, const std::string& path) {
  for (const auto& mesh : scene.meshes) {
    if (mesh.path == path) {
      return &mesh;
    }
  }
  return nullptr;
}

} // namespace

TEST(UsdSceneFixtures, OpenWithTheirMeshesMaterialsTexturesAndAxes) {
  LF_REQUIRE_USD_FIXTURES();
  struct Case {
    const char* path;
    size_t meshes, triangles, materials, textures;
    // A missing or unusable up axis is not an error: the upAxis_invalid row expects the scene to
    // load with Y.
    UsdScene::UpAxis up;
    UsdFloat3 min, max;
  } cases[] = {
      {"USDZ/AnimatedTriangle/AnimatedTriangle.usdz", 1, 1, 1, 0, UsdScene::UpAxis::Y, {0, 0, 0}, {1, 1, 0}},
      {"USDZ/BoxAnimated/BoxAnimated.usdz", 2, 254, 2, 0, UsdScene::UpAxis::Y, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
      {"USDZ/RiggedSimple/RiggedSimple.usdz", 1, 188, 1, 0, UsdScene::UpAxis::Y, {-1, -4.57508f, -1}, {1, 4.57508f, 1}},
      // Binary layers whose long runs of equal face sizes compress a
      // thousandfold.
      {"OpenChessSet/King_geom.usd", 1, 40480, 0, 0, UsdScene::UpAxis::Y, {-0.028036f, 0.006083f, -0.028036f}, {0.028036f, 0.157625f, 0.028036f}},
      {"OpenChessSet/Knight_geom.usd", 1, 11184, 0, 0, UsdScene::UpAxis::Y, {-0.028098f, 0.018708f, -0.024993f}, {0.032059f, 0.118827f, 0.024993f}},
      {"RoughnessTest/RoughnessTest.usdz", 6, 504, 6, 2, UsdScene::UpAxis::Z, {-6.72761f, 0.04424f, 0.01195f}, {6.51622f, 5.27269f, 1.90528f}},
      {"TextureCoordinateTest/TextureCoordinateTest.usda", 5, 10, 5, 1, UsdScene::UpAxis::Y, {-1.2f, -1.2f, -0.05259f}, {1.2f, 1.2f, 0}},
      {"schemaTests/usdGeom/primitives/cube.usda", 1, 12, 0, 0, UsdScene::UpAxis::Y, {-1, -1, -1}, {1, 1, 1}},
      {"schemaTests/usdGeom/primitives/all_primitives.usda", 5, 2316, 0, 0, UsdScene::UpAxis::Y, {-0.5f, -1, -1}, {9, 1, 1}},
      {"foundation/stage_configuration/upAxis/upAxis_Z.usda", 0, 0, 0, 0, UsdScene::UpAxis::Z, {0, 0, 0}, {0, 0, 0}},
      {"foundation/stage_configuration/upAxis/upAxis_invalid.usda", 0, 0, 0, 0, UsdScene::UpAxis::Y, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UsdScene scene = load(c.path);
    EXPECT_EQ(scene.meshes.size(), c.meshes);
    EXPECT_EQ(scene.triangleCount(), c.triangles);
    EXPECT_EQ(scene.materials.size(), c.materials);
    EXPECT_EQ(scene.textures.size(), c.textures);
    EXPECT_EQ(scene.upAxis, c.up);
    // Holds for each row of the table. A fixture with a distant light would need a column of its
    // own.
    EXPECT_FALSE(scene.hasDistantLight());
    const UsdSceneBounds bounds = scene.bounds();
    // A scene without meshes must report its bounds as empty and still hold zeros in min and max,
    // since the two upAxis rows go through the loop below with {0, 0, 0}.
    EXPECT_EQ(bounds.empty, c.meshes == 0);
    // The expected bounds are rounded decimals, so they are compared within 1e-4 and not exactly.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(bounds.min[i], c.min[i], 1e-4) << "axis " << i;
      EXPECT_NEAR(bounds.max[i], c.max[i], 1e-4) << "axis " << i;
    }
    for (const auto& mesh : scene.meshes) {
      EXPECT_EQ(mesh.normals.size(), mesh.positions.size());
      // Submeshes have to tile the vertex list in order, without gaps or overlaps. With submeshes
      // of 6 and 30 vertices, for example, firstVertex must be 0 and then 6, and the mesh must
      // hold 36 positions.
      uint32_t covered = 0;
      for (const auto& submesh : mesh.submeshes) {
        EXPECT_EQ(submesh.firstVertex, covered);
        covered += submesh.vertexCount;
      }
      EXPECT_EQ(covered, mesh.positions.size());
    }
  }
}

TEST(UsdSceneFixtures, TexturedMaterialsNameTheirChannelsAndCoordinates) {
  LF_REQUIRE_USD_FIXTURES();
  UsdScene roughness = load("RoughnessTest/RoughnessTest.usdz");
  EXPECT_EQ(roughness.textures[0].path, "0/roughness-spec.png");
  EXPECT_EQ(roughness.textures[1].path, "0/roughness.tga");
  // Comparing the byte count shows that the whole package entry was taken, which the path alone
  // would not.
  EXPECT_EQ(roughness.textures[1].bytes->size(), 196652u);
  const UsdSceneMaterial& tex000 = roughness.materials[0];
  // The coordinate set is named by the material: "UVW" here and "st0" in the second scene. Code
  // that assumed one fixed name would fail one of the two.
  EXPECT_EQ(tex000.uvPrimvar, "UVW");
  // Texture inputs hold indices into scene.textures, so 0 is roughness-spec.png and the roughness
  // input's 1 is roughness.tga, as checked above.
  EXPECT_EQ(tex000.diffuseTexture.texture, 0);
  EXPECT_EQ(tex000.diffuseTexture.colorSpace, UsdSceneTextureInput::ColorSpace::SRGB);
  EXPECT_EQ(tex000.roughnessTexture.texture, 1);
  EXPECT_EQ(tex000.roughnessTexture.channel, UsdSceneTextureInput::Channel::R);
  EXPECT_EQ(tex000.opacityTexture.channel, UsdSceneTextureInput::Channel::A);
  EXPECT_EQ(tex000.opacityTexture.colorSpace, UsdSceneTextureInput::ColorSpace::Raw);
  EXPECT_FLOAT_EQ(tex000.metallic, 0.6f);
  // Material 0 reads roughness from R and this one from G, so a reader that picked a fixed channel
  // could not pass both.
  EXPECT_EQ(roughness.materials[1].roughnessTexture.channel, UsdSceneTextureInput::Channel::G);
  EXPECT_FLOAT_EQ(roughness.materials[4].roughness, 0.33f);
  EXPECT_EQ(roughness.meshes[0].uvs.size(), roughness.meshes[0].positions.size());

  UsdScene quads = load("TextureCoordinateTest/TextureCoordinateTest.usda");
  // Counted because the loop skips untextured materials; without the check after it, a scene whose
  // textures were all lost would pass.
  int textured = 0;
  for (const auto& mesh : quads.meshes) {
    // The way from a mesh to its material is through a submesh, which holds an index into
    // scene.materials. The first submesh is enough for these quads.
    const UsdSceneMaterial& material = quads.materials[static_cast<size_t>(mesh.submeshes[0].material)];
    if (!material.diffuseTexture.hasTexture()) {
      continue;
    }
    ++textured;
    EXPECT_EQ(material.uvPrimvar, "st0");
    // Coordinates are stored per triangle corner, not per authored point: a quad is 2 triangles of
    // 3 corners, so 6 entries. This agrees with the 10 triangles in 5 meshes listed for this file
    // in the first test.
    EXPECT_EQ(mesh.uvs.size(), 6u);
    EXPECT_EQ(material.diffuseTexture.wrapS, UsdSceneTextureInput::Wrap::Repeat);
  }
  EXPECT_EQ(textured, 4);
  EXPECT_FLOAT_EQ(quads.materials[2].diffuseTexture.scale[2], 0.8f); // BottomLeftMat: (0, 0.16, 0.8, 1)
  EXPECT_EQ(quads.textures[0].bytes->size(), 7284u);
}

TEST(UsdSceneFixtures, ComplexTransformMatchesTheHandComputedMatrix) {
  LF_REQUIRE_USD_FIXTURES();
  UsdScene scene = load("schemaTests/usdGeom/transforms/complex_transform.usda");
  // An assertion and not an expectation, because the loop below indexes meshes[0].
  ASSERT_EQ(scene.meshes.size(), 1u);
  // translate * translate(rotatePivotOffset) * translate(rotatePivot) *
  // rotateXYZ(offset) * rotateXYZ * inverse(rotatePivot) * ... * inverse(scalePivot),
  // multiplied out by hand (row-vector form, read row by row).
  const double expected[16] = {-0.045860059, 0.154272723, -0.765896065, 0, -0.798960247, 1.322021890, -0.417037943, 0,
                               2.285824302,  1.429059674, 0.150982483,  0, 2.594324400,  -1.242337597, 24.431153543, 1};
  // Element i is row i / 4, column i % 4. A failure at 12, 13 or 14 is therefore in the
  // translation, which row-vector form keeps in the last row.
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(scene.meshes[0].transform[static_cast<size_t>(i)], expected[i], 1e-5) << i;
  }
}

TEST(UsdSceneFixtures, CompositionLoadsTheCubeOrTheRest) {
  LF_REQUIRE_USD_FIXTURES();
  struct Case {
    const char* path;
    std::vector<std::string> meshes;
    // An arc that cannot be followed costs one warning and not the load. The three invalid rows
    // still give the layer's own "/World/cube", while the child folder row is left with no mesh at
    // all.
    size_t warnings;
  } cases[] = {
      {"foundation/stage_composition/references/reference_same_folder.usda", {"/World/Cube"}, 0},
      {"foundation/stage_composition/references/reference_parent_folder.usda", {"/World/Cube"}, 0},
      {"foundation/stage_composition/payload/payload_same_folder.usda", {"/World/Cube"}, 0},
      {"foundation/stage_composition/payload/payload_parent_folder.usda", {"/World/Cube"}, 0},
      {"foundation/stage_composition/subLayer/sublayer_same_folder.usda", {"/World/Cube"}, 0},
      {"foundation/stage_composition/subLayer/sublayer_parent_folder.usda", {"/World/Cube"}, 0},
      {"foundation/stage_composition/references/reference_invalid.usda", {"/World/cube"}, 1},
      {"foundation/stage_composition/payload/payload_invalid.usda", {"/World/cube"}, 1},
      {"foundation/stage_composition/subLayer/sublayer_invalid.usda", {"/World/cube"}, 1},
      {"foundation/stage_composition/references/reference_child_folder.usda", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Opens the stage directly instead of through load(), because the warnings are read from the
    // stage and load() returns only the scene.
    auto stage = UsdStage::open((testusd::fixturesDir() / c.path).string());
    EXPECT_EQ(meshPaths(UsdSceneExtractor::extract(*stage)), c.meshes);
    EXPECT_EQ(stage->warnings().size(), c.warnings);
  }
}

TEST(UsdSceneFixtures, OversActivePurposeAndClassesPickCubesAndColours) {
  LF_REQUIRE_USD_FIXTURES();
  using Colour = std::optional<UsdFloat3>;
  // Each list is complete, so a prim that must not be drawn is checked by its absence.
  // active.usda, for example, expects one cube, and an extra inactive one would break the size
  // check.
  struct Case {
    const char* path;
    std::vector<std::pair<std::string, Colour>> cubes; // in order; colour of the first vertex
  } cases[] = {
      {"foundation/stage_composition/over.usda", {{"/World/Cube", UsdFloat3{0, 0, 0.8f}}, {"/World/definedCube", std::nullopt}}},
      {"foundation/stage_composition/active.usda", {{"/World/CubeActive", UsdFloat3{0, 0.8f, 0}}}},
      {"foundation/stage_composition/purpose.usda",
       {{"/World/CubeIsRender", UsdFloat3{0, 0.8f, 0}}, {"/World/CubeIsOther", UsdFloat3{0.8f, 0.8f, 0}}}},
      {"foundation/stage_composition/class_inherit.usda",
       {{"/World/cubeWithoutSetColor", UsdFloat3{0, 0.8f, 0}}, {"/World/cubeWithSetColor", UsdFloat3{0.8f, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UsdScene scene = load(c.path);
    // Must stop the test on a mismatch, since the loop indexes scene.meshes by the expected list's
    // length.
    ASSERT_EQ(scene.meshes.size(), c.cubes.size());
    for (size_t i = 0; i < c.cubes.size(); ++i) {
      EXPECT_EQ(scene.meshes[i].path, c.cubes[i].first);
      // No expected colour means that colors must be empty, not filled with a default. When there
      // is a colour, the array has one entry per position.
      if (c.cubes[i].second) {
        ASSERT_EQ(scene.meshes[i].colors.size(), scene.meshes[i].positions.size());
        EXPECT_EQ(scene.meshes[i].colors[0], *c.cubes[i].second);
      } else {
        EXPECT_TRUE(scene.meshes[i].colors.empty());
      }
    }
  }
  // The active cube is moved by its translate op; the inactive one is gone.
  const UsdScene activeScene = load("foundation/stage_composition/active.usda");
  const UsdSceneMesh* active = meshAt(activeScene, "/World/CubeActive");
  ASSERT_NE(active, nullptr);
  // Element 12 is the x translation in the row-vector layout.
  EXPECT_EQ(active->transform[12], 3);
}

TEST(UsdSceneFixtures, TriangleCapIsAnError) {
  LF_REQUIRE_USD_FIXTURES();
  // Opened outside the try block, so a failure to open is not mistaken for the triangle cap.
  auto stage = UsdStage::open((testusd::fixturesDir() / "schemaTests/usdGeom/primitives/all_primitives.usda").string());
  try {
    // The same file has 2316 triangles in the first test's table, so a cap of 1000 has to be
    // exceeded. If the fixture or its tessellation changes, keep the cap below the count.
    UsdSceneExtractor::extract(*stage, 1000);
    ADD_FAILURE() << "extracted";
  } catch (const UsdError& error) {
    EXPECT_NE(error.message().find("more than 1000 triangles"), std::string::npos) << error.what();
  }
}

