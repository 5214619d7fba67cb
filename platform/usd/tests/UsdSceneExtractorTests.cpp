/*
 * Checks the step from an opened stage to the flat scene of meshes, materials, textures and
 * lights. Most tests write a small text layer, pass it through sceneOf, which opens it from memory
 * and extracts it, and compare the result with values worked out by hand. The texture test builds
 * a package and opens it directly instead. Many expectations index into expanded triangle corners,
 * so they depend on the order in which faces are split as well as on the order of prims in the
 * layer.
 */
#include "platform/usd/UsdSceneExtractor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/usd/UsdError.h"
#include "platform/usd/tests/TestUsdz.h"

using namespace lanternfly::platform;
namespace testusd = lanternfly::testusd;

namespace {

// Adds the text header, so the body must not bring its own. Files in `more` are served under their
// map keys, beside the root layer, by the same memory resolver.
UsdScene sceneOf(const std::string& body, std::map<std::string, std::string> more = {}) {
  std::map<std::string, UsdBytes> files;
  files["root.usda"] = testusd::bytesOf("#usda 1.0\n" + body);
  for (const auto& [name, text] : more) {
    files[name] = testusd::bytesOf(text);
  }
  auto stage = UsdStage::open(UsdAsset{"root.usda", files.at("root.usda")}, std::make_shared<UsdMemoryResolver>(files));
  return UsdSceneExtractor::extract(*stage);
}

// Uses EXPECT and not ASSERT, so one wrong component does not hide the others.
void expectNear(const UsdFloat3& actual, const UsdFloat3& expected, float tolerance = 1e-5f) {
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
  }
}

// A unit quad in the XY plane facing +Z, as a Mesh body.
const char* kQuad = R"(
        int[] faceVertexCounts = [4]
        int[] faceVertexIndices = [0, 1, 2, 3]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
)";

} // namespace

TEST(UsdSceneExtractor, TriangulatesAndComputesOrReadsNormals) {
  UsdScene scene = sceneOf(std::string("def Mesh \"Computed\" {") + kQuad + "}\n" +
                           "def Mesh \"LeftHanded\" {" + kQuad + " uniform token orientation = \"leftHanded\" }\n" +
                           "def Mesh \"Authored\" {" + kQuad +
                           " normal3f[] normals = [(1, 0, 0)] ( interpolation = \"constant\" ) }\n" +
                           "def Mesh \"Indexed\" {" + kQuad +
                           " normal3f[] primvars:normals = [(0, 1, 0), (0, 0, 1)] ( interpolation = \"faceVarying\" )\n"
                           " int[] primvars:normals:indices = [1, 1, 0, 1] }\n" +
                           "def Mesh \"Bad\" { int[] faceVertexCounts = [3] int[] faceVertexIndices = [0, 1, 7] "
                           "point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)] }\n");
  ASSERT_EQ(scene.meshes.size(), 4u); // the one with an index out of range is skipped
  const UsdSceneMesh& computed = scene.meshes[0];
  // The four corners are split as a fan, (0, 1, 2) and (0, 2, 3), and each triangle corner gets
  // its own position. Slot 5 is therefore corner 3, at (0, 1, 0).
  ASSERT_EQ(computed.positions.size(), 6u);
  expectNear(computed.positions[0], {0, 0, 0});
  expectNear(computed.positions[1], {1, 0, 0});
  expectNear(computed.positions[2], {1, 1, 0});
  expectNear(computed.positions[5], {0, 1, 0});
  expectNear(computed.normals[0], {0, 0, 1});
  // Left-handed faces are turned so they stay counter-clockwise from the front.
  const UsdSceneMesh& left = scene.meshes[1];
  // Slot 1 now holds corner 2 instead of corner 1. The edges (1, 1, 0) and (1, 0, 0) give a cross
  // product along -Z, so the computed normal flips with the winding.
  expectNear(left.positions[1], {1, 1, 0});
  expectNear(left.normals[0], {0, 0, -1});
  // A constant normal is a single value shared by all corners; a slot in the second triangle shows
  // that it is spread over the whole mesh.
  expectNear(scene.meshes[2].normals[4], {1, 0, 0});
  // Face-varying normals are looked up by corner and then through the indices [1, 1, 0, 1]. Slot 0
  // is corner 0, index 1, giving (0, 0, 1); slot 4 is corner 2, index 0, giving (0, 1, 0).
  expectNear(scene.meshes[3].normals[0], {0, 0, 1});
  expectNear(scene.meshes[3].normals[4], {0, 1, 0}); // corner 2 of the face
}

TEST(UsdSceneExtractor, TransformsSubsetsColoursAndVisibility) {
  UsdScene scene = sceneOf(std::string(R"(
(
    upAxis = "Z"
)
def Xform "Root" {
    double3 xformOp:translate:offset = (0, 0, 5)
    float xformOp:rotateZ = 90
    uniform token[] xformOpOrder = ["xformOp:translate:offset", "xformOp:rotateZ", "!invert!xformOp:rotateZ", "xformOp:rotateZ"]
    def Mesh "Quad" {)") + kQuad + R"(
        color3f[] primvars:displayColor = [(1, 0, 0), (0, 1, 0)] ( interpolation = "uniform" )
        rel material:binding = </Looks/Plain>
        def GeomSubset "Half" {
            uniform token elementType = "face"
            int[] indices = [0]
            rel material:binding = </Looks/Other>
        }
    }
    def Cube "Guide" { uniform token purpose = "guide" }
    def Cube "Hidden" { token visibility = "invisible" }
    def Xform "Reset" {
        uniform token[] xformOpOrder = ["!resetXformStack!"]
        def Sphere "Ball" { double radius = 2 }
    }
    def DistantLight "Sun" {
        float inputs:intensity = 3
        color3f inputs:color = (1, 0.5, 0.25)
    }
}
def Scope "Looks" {
    def Material "Plain" {}
    def Material "Other" {}
}
)");
  // Only the quad and the ball remain: the guide-purpose cube and the invisible cube produce no
  // mesh.
  ASSERT_EQ(scene.meshes.size(), 2u);
  // The inverted rotation cancels one of the two plain ones, leaving a single quarter turn and the
  // translation. Corner (1, 0, 0) turns to (0, 1, 0), moves to (0, 1, 5) and becomes (0, 5, -1) in
  // the scene.
  const UsdSceneMesh& quad = scene.meshes[0];
  // Z-up turned to Y-up: stage (x, y, z) -> scene (x, z, -y); rotateZ 90 maps (1, 0, 0) to (0, 1, 0).
  expectNear(quad.positions[1], {0, 5, -1});
  expectNear(quad.normals[0], {0, 1, 0});
  ASSERT_EQ(quad.submeshes.size(), 1u); // the only face belongs to the subset
  // The subset's own binding wins over the mesh's binding to /Looks/Plain for the faces it lists.
  EXPECT_EQ(scene.materials[static_cast<size_t>(quad.submeshes[0].material)].path, "/Looks/Other");
  // Uniform colours go by face, so the single face takes the first entry and the green one is
  // unused.
  EXPECT_EQ(quad.colors[0], (UsdFloat3{1, 0, 0}));
  // The reset drops Root's transform, so the ball stays centred on the origin with radius 2. Had
  // it inherited the translation, the upper bound would be (2, 7, 2).
  const UsdSceneMesh& ball = scene.meshes[1];
  EXPECT_EQ(ball.path, "/Root/Reset/Ball");
  const UsdSceneBounds bounds = UsdScene{.meshes = {ball}}.bounds();
  expectNear(bounds.max, {2, 2, 2}, 1e-4f);
  ASSERT_TRUE(scene.hasDistantLight());
  // A distant light shines along its local -Z. Root's turn about Z leaves that direction alone,
  // and the change of up axis maps (0, 0, -1) to (0, -1, 0).
  expectNear(scene.lights[0].direction, {0, -1, 0});
  EXPECT_EQ(scene.lights[0].intensity, 3);
  expectNear(scene.lights[0].color, {1, 0.5f, 0.25f});
}

TEST(UsdSceneExtractor, PackagedTexturesFollowConnectionsAndStayInsideThePackage) {
  const std::string layer = std::string(R"(#usda 1.0
(
    defaultPrim = "M"
)
def Xform "M" {
    def Mesh "Quad" {)") + kQuad + R"(
        texCoord2f[] primvars:uv = [(0, 0), (1, 0), (1, 1), (0, 1)] ( interpolation = "vertex" )
        rel material:binding = </M/Mat>
    }
    def Mesh "Other" {)" + kQuad + R"(
        rel material:binding = </M/Escaping>
    }
    def Material "Mat" {
        token inputs:coords = "uv"
        token outputs:surface.connect = </M/Mat/Surface.outputs:surface>
        def Shader "Surface" {
            uniform token info:id = "UsdPreviewSurface"
            color3f inputs:diffuseColor.connect = </M/Mat/Image.outputs:rgb>
            float inputs:roughness = 0.25
            token outputs:surface
        }
        def Shader "Image" {
            uniform token info:id = "UsdUVTexture"
            asset inputs:file = @textures/wood.png@
            token inputs:wrapS = "mirror"
            float4 inputs:bias = (0.1, 0.2, 0.3, 0)
            float2 inputs:st.connect = </M/Mat/Place.outputs:result>
            float3 outputs:rgb
        }
        def Shader "Place" {
            uniform token info:id = "UsdTransform2d"
            float inputs:rotation = 45
            float2 inputs:scale = (2, 3)
            float2 inputs:in.connect = </M/Mat/Reader.outputs:result>
            float2 outputs:result
        }
        def Shader "Reader" {
            uniform token info:id = "UsdPrimvarReader_float2"
            token inputs:varname.connect = </M/Mat.inputs:coords>
            float2 outputs:result
        }
    }
    def Material "Escaping" {
        token outputs:surface.connect = </M/Escaping/Surface.outputs:surface>
        def Shader "Surface" {
            uniform token info:id = "UsdPreviewSurface"
            color3f inputs:diffuseColor.connect = </M/Escaping/Image.outputs:rgb>
        }
        def Shader "Image" {
            uniform token info:id = "UsdUVTexture"
            asset inputs:file = @../outside.png@
            float3 outputs:rgb
        }
    }
}
)";
  // The layer comes first because a package's first entry is its root layer.
  const std::string package = testusd::makeUsdz({{"model.usda", layer}, {"textures/wood.png", "PNG BYTES"}});
  // The resolver holds no files, so the texture can only come from the package itself.
  auto stage = UsdStage::open(UsdAsset{"model.usdz", testusd::bytesOf(package)},
                              std::make_shared<UsdMemoryResolver>(std::map<std::string, UsdBytes>{}));
  UsdScene scene = UsdSceneExtractor::extract(*stage);
  // Two materials name a texture, but only the one inside the package is kept.
  ASSERT_EQ(scene.textures.size(), 1u);
  EXPECT_EQ(scene.textures[0].path, "textures/wood.png");
  // The bytes are not a real image, so this also shows that extraction hands them on without
  // decoding them.
  EXPECT_EQ(std::string(scene.textures[0].bytes->begin(), scene.textures[0].bytes->end()), "PNG BYTES");
  const UsdSceneMaterial& mat = scene.materials[0];
  // The name is found by following connections: Image's st leads to Place, Place's in leads to
  // Reader, and Reader's varname leads to the material input coords, whose value is "uv".
  EXPECT_EQ(mat.uvPrimvar, "uv");
  EXPECT_FLOAT_EQ(mat.roughness, 0.25f);
  EXPECT_EQ(mat.diffuseTexture.texture, 0);
  EXPECT_EQ(mat.diffuseTexture.wrapS, UsdSceneTextureInput::Wrap::Mirror);
  // Only wrapS is authored, so wrapT shows the value used when the shader leaves it out.
  EXPECT_EQ(mat.diffuseTexture.wrapT, UsdSceneTextureInput::Wrap::UseMetadata);
  EXPECT_FLOAT_EQ(mat.diffuseTexture.bias[2], 0.3f);
  EXPECT_EQ(mat.diffuseTexture.uvScale, (UsdFloat2{2, 3}));
  EXPECT_EQ(mat.diffuseTexture.uvRotationDegrees, 45);
  EXPECT_EQ(scene.meshes[0].uvs[1], (UsdFloat2{1, 0}));
  EXPECT_FALSE(scene.materials[1].diffuseTexture.hasTexture()); // ../outside.png leaves the package
  // This mesh has no texture coordinates, and none are made up for it.
  EXPECT_TRUE(scene.meshes[1].uvs.empty());
}

TEST(UsdSceneExtractor, SkinnedMeshesStayInTheirBindPose) {
  // The samples are written out of time order on purpose: taking the first one listed would give
  // (9, 9, 9) and not the sample at time 1. The matrix keeps its translation in the last row.
  UsdScene scene = sceneOf(std::string("def SkelRoot \"Rig\" { def Mesh \"Skin\" {") + kQuad +
                           "  matrix4d primvars:skel:geomBindTransform = ( (2, 0, 0, 0), (0, 2, 0, 0), (0, 0, 2, 0), "
                           "(0, 0, 1, 1) )\n"
                           "  double3 xformOp:translate.timeSamples = { 5: (9, 9, 9), 1: (1, 0, 0) }\n"
                           "  uniform token[] xformOpOrder = [\"xformOp:translate\"]\n} }\n");
  // Corner 2 is (1, 1, 0). The bind transform takes it to (2, 2, 1) and the mesh's translation to
  // (3, 2, 1). Applying the translation first would give (4, 2, 1), so the expected point also
  // fixes the order.
  ASSERT_EQ(scene.meshes.size(), 1u);
  // Earliest sample (1, 0, 0), then the bind transform (scale 2, z + 1).
  expectNear(scene.meshes[0].positions[2], {3, 2, 1});
}
