// Loose model files on disk: what their asset paths may open.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Log.h"
#include "platform/usd/UsdSceneExtractor.h"
#include "platform/usd/UsdStage.h"

using namespace lanternfly::platform;
namespace fs = std::filesystem;

namespace {

// Gives each test a temporary tree of its own: models go in deep/a/b and textures in deep/maps, so
// asset paths have real folders to climb through.
class UsdLooseFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lf-usd-loose-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    fs::create_directories(top_ / "deep/a/b");
    fs::create_directories(top_ / "deep/maps");
  }
  // remove_all deletes symbolic links without following them, so the links to system files that a
  // test creates leave their targets alone.
  void TearDown() override { fs::remove_all(top_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a stage
  // opens it. An existing file is replaced, but a missing folder is not created.
  void write(const fs::path& relative, const std::string& text) { std::ofstream(top_ / relative) << text; }

  fs::path top_;
};

// A quad whose material's texture is `file`.
std::string texturedQuad(const std::string& file) {
  return R"(#usda 1.0
def Mesh "Quad" (prepend apiSchemas = ["MaterialBindingAPI"]) {
    int[] faceVertexCounts = [4]
    int[] faceVertexIndices = [0, 1, 2, 3]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    rel material:binding = </Mat>
}
def Material "Mat" {
    token outputs:surface.connect = </Mat/Surface.outputs:surface>
    def Shader "Surface" {
        uniform token info:id = "UsdPreviewSurface"
        color3f inputs:diffuseColor.connect = </Mat/Tex.outputs:rgb>
        token outputs:surface
    }
    def Shader "Tex" {
        uniform token info:id = "UsdUVTexture"
        asset inputs:file = @)" + file + R"(@
        float3 outputs:rgb
    }
}
)";
}

} // namespace

TEST_F(UsdLooseFiles, TexturesOfOtherKindsOrThroughLinksOutOfTheirFolderAreRefusedAndLogged) {
  // Just the 8-byte PNG signature with no image behind it, so the accepted cases show that opening
  // an asset does not need a decodable picture.
  const std::string png = "\x89PNG\r\n\x1a\n";
  write("deep/maps/wood.png", png);
  write("secret.png", png);
  // The links carry a .png name, so a check of the extension alone would let them through; the
  // refusal has to come from where they lead.
  fs::create_symlink("/proc/self/environ", top_ / "deep/maps/environ.png");
  fs::create_symlink("/etc/passwd", top_ / "deep/maps/passwd.png");
  fs::create_symlink("wood.png", top_ / "deep/maps/alias.png");
  fs::create_symlink("../../secret.png", top_ / "deep/maps/up.png");
  // Opening a pipe for an ordinary read blocks until a writer appears, so reading it without first
  // checking the kind of file would hang this test.
  ASSERT_EQ(::mkfifo((top_ / "deep/maps/pipe.png").c_str(), 0600), 0);
  // Paths resolve from deep/a/b: "../../maps/wood.png" is deep/maps/wood.png and
  // "../../../secret.png" is the file at the top. That same file is refused through up.png,
  // because there the written path climbs only to deep/ and the link goes further.
  struct Case {
    std::string file;
    bool opened;
    const char* why; // the reason the stage gives, when refused
  } cases[] = {
      {"../../maps/wood.png", true, ""},
      {"../../../secret.png", true, ""}, // relative paths may climb, as asset trees do
      {"/etc/shadow", false, "absolute asset path"},
      {(top_ / "deep/maps/wood.png").string(), false, "absolute asset path"},
      {"../../../../../../../../../../proc/self/environ", false, "not a USD layer or a texture image"},
      // A link may not lead out of the folder the path climbs to (deep/).
      {"../../maps/environ.png", false, "leads out of"},
      {"../../maps/passwd.png", false, "leads out of"},
      {"../../maps/up.png", false, "leads out of"},
      {"../../maps/alias.png", true, ""},
      {"../../maps/pipe.png", false, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write("deep/a/b/model.usda", texturedQuad(c.file));
    const std::string layer = (top_ / "deep/a/b/model.usda").string();
    auto stage = UsdStage::open(layer);
    std::string why;
    // Asks the stage directly first, which gives the reason for a refusal; extraction below then
    // has to reach the same result by following the material.
    EXPECT_EQ(stage->openAsset(layer, c.file, why).has_value(), c.opened) << why;
    if (!c.opened) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      // The log keeps entries from earlier cases, so only those added after this point count as
      // evidence for this one.
      const size_t before = Log::recentEntries().size();
      const UsdScene scene = UsdSceneExtractor::extract(*stage);
      EXPECT_TRUE(scene.textures.empty());
      const auto entries = Log::recentEntries();
      ASSERT_GT(entries.size(), before);
      bool logged = false;
      for (size_t i = before; i < entries.size(); ++i) {
        logged = logged || (entries[i].message.find("texture @") != std::string::npos &&
                            entries[i].message.find("not loaded") != std::string::npos);
      }
      EXPECT_TRUE(logged);
    }
  }
}

TEST_F(UsdLooseFiles, LayersNamedByAbsolutePathOrOfOtherKindsAreSkippedWithAWarning) {
  // The content is a valid layer that defines /X, so the refusal rests on the kind of file and not
  // on a parse error. The check for /X at the end shows that nothing of it was composed.
  write("deep/other.txt", "#usda 1.0\ndef \"X\" {}\n");
  write("deep/a/b/model.usda", R"(#usda 1.0
(subLayers = [@/etc/passwd@, @../../other.txt@])
def "World" {
    def "Ref" (references = @/proc/self/environ@) {}
}
)");
  auto stage = UsdStage::open((top_ / "deep/a/b/model.usda").string());
  // One warning for each refused path, the two sublayers in written order and then the reference.
  // Opening the stage itself still succeeds.
  ASSERT_EQ(stage->warnings().size(), 3u);
  // Each names the path and the layer that named it.
  EXPECT_NE(stage->warnings()[0].find("@/etc/passwd@ named in " + (top_ / "deep/a/b/model.usda").string()),
            std::string::npos);
  EXPECT_NE(stage->warnings()[0].find("absolute asset path"), std::string::npos);
  EXPECT_NE(stage->warnings()[1].find("not a USD layer or a texture image"), std::string::npos);
  EXPECT_NE(stage->warnings()[2].find("absolute asset path"), std::string::npos);
  EXPECT_EQ(stage->primAt("/X"), nullptr);
}
