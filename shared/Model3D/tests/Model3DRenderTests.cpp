// Pixels of the 3D-model renderer on llvmpipe, at small sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <future>
#include <map>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/usd/UsdSceneExtractor.h"
#include "shared/Model3D/Model3DModel.h"
#include "shared/Model3D/Model3DSource.h"
#include "shared/Model3D/tests/Model3DTestSupport.h"

using namespace lanternfly;
using namespace lanternfly::testing;
using model3d::Vec3;

namespace {

const char* kSphere = R"(#usda 1.0
(
    metersPerUnit = 1
)
def Sphere "Ball"
{
    double radius = 1
}
)";

// Every pixel: premultiplied (no channel above alpha).
::testing::AssertionResult premultiplied(const platform::Image& image) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      Pixel p = pixelAt(image, x, y);
      if (p.r > p.a || p.g > p.a || p.b > p.a) {
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " has colour above alpha " << p.a;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Mean luminance of the opaque pixels in the left or right half.
float halfLuminance(const platform::Image& image, bool left) {
  float sum = 0;
  int count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = left ? 0 : image.width / 2; x < (left ? image.width / 2 : image.width); ++x) {
      Pixel p = pixelAt(image, x, y);
      if (p.a == 255) {
        sum += luminance(p);
        ++count;
      }
    }
  }
  return count ? sum / float(count) : 0;
}

// The darkest luminance in the square of side 2 * half + 1 around (x, y).
float darkest(const platform::Image& image, int cx, int cy, int half) {
  float least = 255;
  for (int y = cy - half; y <= cy + half; ++y) {
    for (int x = cx - half; x <= cx + half; ++x) {
      if (x >= 0 && y >= 0 && x < image.width && y < image.height) least = std::min(least, luminance(pixelAt(image, x, y)));
    }
  }
  return least;
}

} // namespace

TEST_F(Model3DSourceTest, TheRenderQueueRunsBehindTheThreadThatMadeIt) {
  // Renders (a first draw compiles shaders for a quarter of a second) must
  // not take the cores from the frame pump, which runs at the weight of the
  // thread that made the renderer.
  auto niceHere = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); };
  errno = 0;
  const int callers = niceHere();
  auto renderer = Model3DRenderer::create(Model3DRenderer::Options{0, nullptr});
  std::promise<int> seen;
  renderer->upload(nullptr, [&](bool) { seen.set_value(niceHere()); });
  std::future<int> queue = seen.get_future();
  ASSERT_EQ(queue.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(queue.get(), std::min(callers + Model3DRenderer::renderPriorityDrop, 19));
  EXPECT_EQ(niceHere(), callers);
}

TEST_F(Model3DSourceTest, SilhouetteIsOpaqueWhereTheModelProjectsAndTransparentElsewhere) {
  TempDir dir;
  for (int samples : {0, 4}) {
    SCOPED_TRACE(samples);
    auto source = makeSource(dir.write("ball.usda", kSphere), {}, 160, 90, samples);
    ASSERT_EQ(loadAndWait(*source), nullptr);
    platform::ImageRef image = render(*source);
    ASSERT_NE(image, nullptr);
    saveForInspection(*image, "sphere-msaa" + std::to_string(samples));
    ASSERT_EQ(image->width, 160);
    ASSERT_EQ(image->height, 90);
    EXPECT_TRUE(image->premultiplied);
    // The sphere (radius 0.5 after normalisation) seen from 3.18 away covers
    // about 18 degrees of the 35: a disc of about 23 pixels' radius.
    const std::array<float, 2> centre = project(source->frameState(), {0, 0, 0});
    EXPECT_NEAR(centre[0], 80, 0.5);
    EXPECT_NEAR(centre[1], 45, 0.5);
    EXPECT_EQ(pixelAt(*image, 80, 45).a, 255);
    EXPECT_GT(luminance(pixelAt(*image, 80, 45)), 20);
    for (auto [x, y] : {std::pair{0, 0}, {159, 89}, {80, 5}, {80, 84}, {40, 45}, {120, 45}}) {
      Pixel p = pixelAt(*image, x, y);
      EXPECT_EQ(p.a + p.r + p.g + p.b, 0) << x << "," << y;
    }
    EXPECT_TRUE(premultiplied(*image));
  }
}

// Renders are drawn into recycled images, only where the model can land:
// whatever an earlier render left elsewhere must be gone.
TEST_F(Model3DSourceTest, AMovedModelLeavesNothingWhereItWasBefore) {
  TempDir dir;
  auto source = makeSource(dir.write("ball.usda", kSphere), {}, 160, 90);
  ASSERT_EQ(loadAndWait(*source), nullptr);
  for (double x : {0.0, -2.0, 2.0, -2.0, 0.0, 2.0, 0.0}) {
    SCOPED_TRACE(x);
    source->setPosition({x, 0, 0.5});
    platform::ImageRef image = render(*source);
    ASSERT_NE(image, nullptr);
    const std::array<float, 2> centre = project(source->frameState(), {0, 0, 0});
    EXPECT_EQ(pixelAt(*image, int(centre[0]), int(centre[1])).a, 255);
    int stray = 0;
    for (int y = 0; y < image->height; ++y) {
      for (int px = 0; px < image->width; ++px) {
        const float dx = float(px) + 0.5f - centre[0], dy = float(y) + 0.5f - centre[1];
        const Pixel p = pixelAt(*image, px, y);
        if (dx * dx + dy * dy > 27.0f * 27.0f && p.a + p.r + p.g + p.b > 0) ++stray;
      }
    }
    EXPECT_EQ(stray, 0) << "pixels drawn away from the ball";
    // It keeps the pixels of the ball's box alone, not a mostly clear frame.
    ASSERT_TRUE(image->held && image->drawnArea);
    EXPECT_EQ(*image->held, *image->drawnArea);
    EXPECT_LE(image->bgra.size(), size_t(4 * 60 * 60));
  }
}

// A model turned frame after frame leaves freed memory in the heap; once
// the renders stop coming quickly it is handed back, once per burst. Renders
// far apart (the room light's pace) are no burst.
TEST_F(Model3DSourceTest, FreedMemoryIsHandedBackOnceAfterABurstOfRenders) {
  std::atomic<int> releases{0};
  rendererOptions_.burstSettle = std::chrono::milliseconds(200);
  rendererOptions_.releaseFreeMemory = [&releases] { ++releases; };
  TempDir dir;
  auto source = makeSource(dir.write("ball.usda", kSphere), {}, 160, 90);
  ASSERT_EQ(loadAndWait(*source), nullptr);
  render(*source);
  for (int turn = 0; turn < 40; ++turn) {
    source->rotateYBy(0.05);
    ASSERT_NE(render(*source), nullptr);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (releases.load() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(releases.load(), 1) << "after the burst";
  for (int turn = 0; turn < 3; ++turn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source->rotateYBy(0.05);
    ASSERT_NE(render(*source), nullptr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(releases.load(), 1) << "after renders far apart";
}

namespace {

// Checks two renders are the same bytes row by row (failing at the first
// row that differs); how many pixels `a` covers, so that a caller can tell
// a comparison of two empty pictures.
size_t expectSameBytes(const platform::Image& a, const platform::Image& b) {
  size_t covered = 0;
  const std::vector<uint8_t> pixelsA = wholePixels(a), pixelsB = wholePixels(b);
  const size_t row = size_t(a.width) * 4;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) covered += pixelAt(a, x, y).a > 0;
    if (std::memcmp(pixelsA.data() + row * size_t(y), pixelsB.data() + row * size_t(y), row) != 0) {
      ADD_FAILURE() << "row " << y << " differs";
      break;
    }
  }
  return covered;
}

} // namespace

// The renderer draws into targets only as large as the part of the picture
// the model can cover, kept while they fit: a pose must come out the same
// whether the targets were made for it or left larger (or made anew smaller)
// by the poses before it. Big and centred, small in a corner, big again and
// cut by the picture's edge.
TEST_F(Model3DSourceTest, APoseDrawsTheSameBytesWhateverTheRendersBeforeIt) {
  TempDir dir;
  const std::string ball = dir.write("ball.usda", kSphere);
  auto used = makeSource(ball, {}, 320, 180);
  ASSERT_EQ(loadAndWait(*used), nullptr);
  struct Pose {
    double x, y, scale;
  };
  for (const Pose pose : {Pose{0, 0, 2.5}, Pose{-2, 0.8, 0.4}, Pose{2.5, -1, 2}, Pose{0.3, 0.2, 1.5}}) {
    SCOPED_TRACE(::testing::Message() << pose.x << ", " << pose.y << " x" << pose.scale);
    auto fresh = makeSource(ball, {}, 320, 180);
    ASSERT_EQ(loadAndWait(*fresh), nullptr);
    for (Model3DSource* source : {used.get(), fresh.get()}) {
      source->setPosition({pose.x, pose.y, 0.5});
      source->scaleBy(pose.scale / source->scale());
    }
    platform::ImageRef a = render(*used);
    platform::ImageRef b = render(*fresh);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(expectSameBytes(*a, *b), 100u) << "too little drawn to compare";
  }
}

TEST_F(Model3DSourceTest, KeyLightSideFollowsTheBrightSideOfThePicture) {
  TempDir dir;
  // The key light alone, at one fixed level, so its side decides.
  lightingConfig_ = {};
  lightingConfig_.iblEnabled = false;
  Model3DLightingConfig config = lightingConfig_;
  config.keyIntensity = 20000, config.sideIntensity = 0, config.bounceIntensity = 0, config.monitorFillIntensity = 0;
  config.masterTargetMin = config.masterTargetMax = 20000;
  config.temporalSmoothingAlpha = 1;
  auto source = makeSource(dir.write("ball.usda", kSphere), {}, 96, 54);
  ASSERT_EQ(loadAndWait(*source), nullptr);
  std::map<bool, float> brighterLeft;
  for (bool lightOnLeft : {true, false}) {
    std::vector<uint8_t> picture(64 * 36 * 4, 0);
    const int x = lightOnLeft ? 2 : 61;
    for (int c = 0; c < 4; ++c) picture[(size_t(10) * 64 + x) * 4 + c] = 255;
    source->updateLighting({picture.data(), 64, 36, 256}, config);
    platform::ImageRef image = render(*source);
    ASSERT_NE(image, nullptr);
    brighterLeft[lightOnLeft] = halfLuminance(*image, true) - halfLuminance(*image, false);
  }
  EXPECT_GT(brighterLeft[true], 10);
  EXPECT_LT(brighterLeft[false], -10);
}

TEST_F(Model3DSourceTest, HiddenOrUnloadedRendersNothing) {
  TempDir dir;
  auto source = makeSource(dir.write("ball.usda", kSphere), {}, 64, 36);
  EXPECT_FALSE(source->renderFrame()); // not loaded
  source->renderer().flush();
  EXPECT_EQ(source->renderer().latestImage(), nullptr);
  ASSERT_EQ(loadAndWait(*source), nullptr);
  platform::ImageRef shown = render(*source);
  ASSERT_NE(shown, nullptr);
  source->setHidden(true);
  source->rotateYBy(1);
  EXPECT_FALSE(source->renderFrame());
  source->renderer().flush();
  EXPECT_EQ(source->renderer().latestImage(), shown);
  EXPECT_EQ(source->renderer().renderCount(), 1u);
}

TEST_F(Model3DSourceTest, IdleTicksChangeThePictureAndHeldImagesNeverChange) {
  TempDir dir;
  const std::filesystem::path box = fixturesDir / "TextureCoordinateTest/TextureCoordinateTest.usda";
  if (!std::filesystem::exists(box)) GTEST_SKIP() << "fixtures absent: " << box;
  auto source = makeSource(box.string(), {"", 0, 0, 1, true}, 96, 54);
  ASSERT_EQ(loadAndWait(*source), nullptr);
  platform::ImageRef first = render(*source);
  ASSERT_NE(first, nullptr);
  const std::vector<uint8_t> firstPixels = wholePixels(*first);

  // An unchanged state is not drawn again.
  EXPECT_EQ(render(*source), first);
  EXPECT_EQ(source->renderer().renderCount(), 1u);

  for (int tick = 0; tick < 3; ++tick) {
    source->tick(0.5);
    platform::ImageRef next = render(*source);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, first);
    EXPECT_EQ(next->identity, first->identity);
    EXPECT_GT(next->generation, first->generation);
    EXPECT_NE(wholePixels(*next), firstPixels) << "tick " << tick;
  }
  EXPECT_EQ(wholePixels(*first), firstPixels); // the held image was never drawn into
}

TEST_F(Model3DSourceTest, TextureCornersLandAtTheMatchingCorners) {
  const std::filesystem::path path = fixturesDir / "TextureCoordinateTest/TextureCoordinateTest.usda";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixtures absent: " << path;
  auto source = makeSource(path.string(), {}, 480, 270);
  ASSERT_EQ(loadAndWait(*source), nullptr);
  platform::ImageRef image = render(*source);
  ASSERT_NE(image, nullptr);
  saveForInspection(*image, "TextureCoordinateTest");
  const Model3DFrameState state = source->frameState();
  // The four quads span 0.2...1.2 from the centre in x and y; each shows its
  // corner of the template, whose checker marks sit at the outer corner
  // (its inner corner holds a cross, its middle is plain).
  struct Quad {
    const char* name;
    float sx, sy; // the quad's outer corner direction
  } quads[] = {{"top left", -1, 1}, {"top right", 1, 1}, {"bottom left", -1, -1}, {"bottom right", 1, -1}};
  for (const Quad& q : quads) {
    SCOPED_TRACE(q.name);
    std::map<std::string, float> corner;
    for (auto [name, fx, fy] : {std::tuple{"outer", 1.12f, 1.12f}, {"middle", 0.7f, 0.7f}, {"outer x", 1.12f, 0.28f},
                                {"outer y", 0.28f, 1.12f}}) {
      const auto px = project(state, {q.sx * fx, q.sy * fy, 0});
      corner[name] = darkest(*image, int(px[0]), int(px[1]), 2);
    }
    EXPECT_LT(corner["outer"], 0.75f * corner["middle"]);
    EXPECT_LT(corner["outer"], 0.75f * corner["outer x"]);
    EXPECT_LT(corner["outer"], 0.75f * corner["outer y"]);
  }
  // And each quad keeps its own material's tint: the top left is yellow, the bottom right green.
  const auto topLeft = project(state, {-0.5f, 0.7f, 0});
  const Pixel yellow = pixelAt(*image, int(topLeft[0]), int(topLeft[1]));
  EXPECT_GT(yellow.r, 3 * yellow.b);
  EXPECT_GT(yellow.g, 3 * yellow.b);
  const auto bottomRight = project(state, {0.7f, -0.5f, 0});
  const Pixel green = pixelAt(*image, int(bottomRight[0]), int(bottomRight[1]));
  EXPECT_GT(green.g, 3 * green.r);
}

namespace {

// A metal sphere lit by one light of its own (no rig, no environment), so
// the picture is the specular lobe alone: rougher, the highlight must be
// dimmer at its peak and spread over more pixels.
std::string metalSphere(float roughness) {
  return R"(#usda 1.0
(
    metersPerUnit = 1
)
def Sphere "Ball"
{
    double radius = 1
    rel material:binding = </Metal>
}
def Material "Metal"
{
    token outputs:surface.connect = </Metal/Surface.outputs:surface>
    def Shader "Surface"
    {
        uniform token info:id = "UsdPreviewSurface"
        color3f inputs:diffuseColor = (1, 1, 1)
        float inputs:metallic = 1
        float inputs:roughness = )" + std::to_string(roughness) + R"(
        token outputs:surface
    }
}
def DistantLight "Sun"
{
    float inputs:intensity = 0.08
}
)";
}

struct Highlight {
  float peak = 0; // brightest luminance
  int area = 0;   // pixels at or above half of it
};

Highlight measureHighlight(const platform::Image& image) {
  Highlight h;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) h.peak = std::max(h.peak, luminance(pixelAt(image, x, y)));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) h.area += luminance(pixelAt(image, x, y)) >= h.peak / 2 ? 1 : 0;
  return h;
}

} // namespace

TEST_F(Model3DSourceTest, RougherMaterialGivesABroaderDimmerHighlight) {
  TempDir dir;
  std::vector<std::pair<float, Highlight>> measured;
  for (float roughness : {0.3f, 0.5f, 0.75f}) {
    auto source = makeSource(dir.write("metal.usda", metalSphere(roughness)), {}, 320, 180);
    ASSERT_EQ(loadAndWait(*source), nullptr);
    platform::ImageRef image = render(*source);
    ASSERT_NE(image, nullptr);
    saveForInspection(*image, "metal-sphere-roughness-" + std::to_string(int(roughness * 100)));
    measured.emplace_back(roughness, measureHighlight(*image));
  }
  for (size_t i = 1; i < measured.size(); ++i) {
    const auto& [smoother, s] = measured[i - 1];
    const auto& [rougher, r] = measured[i];
    SCOPED_TRACE(::testing::Message() << "roughness " << smoother << " -> " << rougher << ": peak " << s.peak << " -> "
                                      << r.peak << ", area " << s.area << " -> " << r.area);
    EXPECT_LT(r.peak, s.peak - 10);
    EXPECT_GT(r.area, s.area * 5 / 4);
  }
  // The smoothest lobe is a real highlight, not a lit disc.
  EXPECT_GT(measured.front().second.peak, 150);
}

// The roughness fixture keeps its roughness map in a TGA file, whose header
// is easily taken for another format: every texture must decode (one that
// does not falls back to a constant without failing the load).
TEST(Model3DModelTest, EveryTextureOfTheRoughnessFixtureDecodes) {
  const std::filesystem::path path = fixturesDir / "RoughnessTest/RoughnessTest.usdz";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixtures absent: " << path;
  platform::UsdScene scene = platform::UsdSceneExtractor::load(path.string());
  std::vector<std::string> names;
  for (const platform::UsdSceneTexture& texture : scene.textures) names.push_back(texture.path);
  const Model3DModel model = Model3DModel::prepare(std::move(scene), 1024);
  ASSERT_EQ(model.textures.size(), names.size());
  ASSERT_FALSE(names.empty());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(model.textures[i].has_value()) << names[i];
  }
}

TEST_F(Model3DSourceTest, ChessPiecesFromBinaryLayersRenderUpright) {
  // Binary meshes of tens of thousands of triangles, whose face sizes are
  // stored as long compressed runs.
  for (const char* piece : {"OpenChessSet/King_geom.usd", "OpenChessSet/Knight_geom.usd"}) {
    SCOPED_TRACE(piece);
    const std::filesystem::path path = fixturesDir / piece;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixtures absent: " << path;
    auto source = makeSource(path.string(), {}, 160, 90);
    ASSERT_EQ(loadAndWait(*source), nullptr);
    platform::ImageRef image = render(*source);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(premultiplied(*image));
    int left = image->width, right = -1, top = image->height, bottom = -1;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        if (pixelAt(*image, x, y).a == 255) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    ASSERT_GE(right, left) << "nothing drawn";
    // A standing piece: taller than wide, around the middle of the picture,
    // lit (not a black cut-out).
    EXPECT_GT(bottom - top, right - left);
    EXPECT_NEAR((left + right) / 2.0, image->width / 2.0, image->width / 8.0);
    EXPECT_GT(luminance(pixelAt(*image, (left + right) / 2, (top + bottom) / 2)), 20);
  }
}

TEST_F(Model3DSourceTest, DrawingTheDepthFirstOrNotGivesTheSameBytes) {
  // The renderer keeps whichever way measures faster, so the two must not
  // differ by a bit: a hollow box (surfaces over one another), a textured
  // plane and a dense chess piece, each turned to several sides.
  using Prepass = Model3DRenderer::Options::DepthPrepass;
  for (const char* fixture : {"USDZ/BoxAnimated/BoxAnimated.usdz", "TextureCoordinateTest/TextureCoordinateTest.usda",
                              "OpenChessSet/Knight_geom.usd"}) {
    SCOPED_TRACE(fixture);
    const std::filesystem::path path = fixturesDir / fixture;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixtures absent: " << path;
    auto withDepth = makeSource(path.string(), {}, 320, 180, 0, Prepass::Always);
    auto without = makeSource(path.string(), {}, 320, 180, 0, Prepass::Never);
    ASSERT_EQ(loadAndWait(*withDepth), nullptr);
    ASSERT_EQ(loadAndWait(*without), nullptr);
    for (int turn = 0; turn < 4; ++turn) {
      SCOPED_TRACE(turn);
      platform::ImageRef a = render(*withDepth);
      platform::ImageRef b = render(*without);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_GT(expectSameBytes(*a, *b), 500u) << "too little drawn to compare";
      withDepth->rotateYBy(1.9);
      without->rotateYBy(1.9);
      withDepth->rotateXBy(turn % 2 ? -0.5 : 0.5);
      without->rotateXBy(turn % 2 ? -0.5 : 0.5);
    }
  }
}

TEST_F(Model3DSourceTest, TheEnvironmentReadByRowGivesThePixelsOfItsMaps) {
  // The neutral environment read as one value a row must light a model as
  // its filtered maps do: a metal ball for each kind of specular read (the
  // smoothest between the first two levels, blends between others, the
  // roughest on the last level alone) and the hollow box with its two
  // materials, each turned to several sides so that normals and
  // reflections sweep the sky and the ground.
  TempDir dir;
  std::vector<std::string> models;
  for (float roughness : {0.03f, 0.3f, 0.5f, 0.8f, 1.0f}) {
    // The metal ball without its own light: the rig and the environment light it.
    std::string ball = metalSphere(roughness);
    ball.erase(ball.find("def DistantLight"));
    models.push_back(dir.write("metal" + std::to_string(int(roughness * 100)) + ".usda", ball));
  }
  // The environment at full strength, so that it is most of what shows.
  lightingConfig_.iblIntensityExponent = 0;
  const std::filesystem::path box = fixturesDir / "USDZ/BoxAnimated/BoxAnimated.usdz";
  if (std::filesystem::exists(box)) {
    models.push_back(box.string());
  } else {
    std::cout << "fixture absent, the box is not compared: " << box << "\n";
  }
  using Prepass = Model3DRenderer::Options::DepthPrepass;
  for (const std::string& model : models) {
    SCOPED_TRACE(model);
    auto byRow = makeSource(model, {}, 320, 180, 0, Prepass::Measured, true);
    auto byMap = makeSource(model, {}, 320, 180, 0, Prepass::Measured, false);
    ASSERT_EQ(loadAndWait(*byRow), nullptr);
    ASSERT_EQ(loadAndWait(*byMap), nullptr);
    for (int turn = 0; turn < 3; ++turn) {
      SCOPED_TRACE(turn);
      platform::ImageRef a = render(*byRow);
      platform::ImageRef b = render(*byMap);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      int worst = 0;
      size_t covered = 0;
      for (int y = 0; y < a->height; ++y) {
        for (int x = 0; x < a->width; ++x) {
          const Pixel p = pixelAt(*a, x, y), q = pixelAt(*b, x, y);
          covered += p.a > 0;
          for (int d : {p.b - q.b, p.g - q.g, p.r - q.r, p.a - q.a}) worst = std::max(worst, std::abs(d));
        }
      }
      EXPECT_GT(covered, 500u) << "too little drawn to compare";
      EXPECT_LE(worst, 1);
      byRow->rotateYBy(2.1);
      byMap->rotateYBy(2.1);
      byRow->rotateXBy(turn % 2 ? -0.6 : 0.6);
      byMap->rotateXBy(turn % 2 ? -0.6 : 0.6);
    }
  }
}
