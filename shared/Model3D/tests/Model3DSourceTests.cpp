/*
 * Checks a model source through its public calls: pose arithmetic needs no load, while framing,
 * lighting and failures are read once a load has answered. The scenes are short USD texts written
 * to a temporary directory and opened through the fixture's makeSource(). A load answers on the
 * fixture's main executor, so loadAndWait() or runUntil() has to run that executor before results
 * are read. The last test pairs loads with generation numbers to decide which source stays.
 */
#include "shared/Model3D/Model3DSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/usd/UsdError.h"
#include "shared/Model3D/Model3DLoadError.h"
#include "shared/Model3D/tests/Model3DTestSupport.h"

using namespace lanternfly;
using namespace lanternfly::testing;
using model3d::Vec3;

namespace {

constexpr double pi = std::numbers::pi;

// A 2 x 1 x 0.5 box whose centre sits at (3, 0, 0), in metres.
const char* kBox = R"(#usda 1.0
(
    metersPerUnit = 1
    upAxis = "Y"
)
def Cube "Box"
{
    double size = 1
    float3 xformOp:translate = (3, 0, 0)
    float3 xformOp:scale = (2, 1, 0.5)
    uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:scale"]
}
)";

const char* kSphereLayer = R"(#usda 1.0
(
    metersPerUnit = 1
)
def Sphere "Ball"
{
    double radius = 1
}
)";

const char* kLitSphere = R"(#usda 1.0
(
    metersPerUnit = 1
)
def Sphere "Ball"
{
    double radius = 1
}
def DistantLight "Sun"
{
    float inputs:intensity = 3
}
)";

// Readable USD without any geometry, so the failure comes after reading and not from the reader.
const char* kEmpty = R"(#usda 1.0
def Xform "Nothing"
{
}
)";

} // namespace

TEST_F(Model3DSourceTest, PoseOperations) {
  TempDir dir;
  // The content fields after the URL are yaw, pitch, scale and idle rotation; makeSource()
  // overwrites the empty URL with the path.
  auto source = makeSource(dir.write("box.usda", kBox), {"", 0, 0, 1, false});
  struct Case {
    const char* what;
    std::function<void(Model3DSource&)> apply;
    std::function<double(const Model3DSource&)> read;
    // Worked from yaw 0, pitch 0 and scale 1. Scale is held to 0.1...10, so 1 * 100 gives 10 and 1
    // * 0 gives 0.1. Yaw wraps into one turn, so -0.1 becomes 6.183 and 7 becomes 0.717, while
    // pitch stops at a quarter turn either way. Idle rotation adds 10 degrees a second.
    double expected;
  } cases[] = {
      {"scale by 100 from 1", [](auto& s) { s.scaleBy(100); }, [](auto& s) { return s.scale(); }, 10},
      {"scale by 0", [](auto& s) { s.scaleBy(0); }, [](auto& s) { return s.scale(); }, 0.1},
      {"scale by 2", [](auto& s) { s.scaleBy(2); }, [](auto& s) { return s.scale(); }, 2},
      {"yaw -0.1 from 0", [](auto& s) { s.rotateYBy(-0.1); }, [](auto& s) { return s.rotationYRadians(); }, 2 * pi - 0.1},
      {"yaw 7 from 0", [](auto& s) { s.rotateYBy(7); }, [](auto& s) { return s.rotationYRadians(); }, 7 - 2 * pi},
      {"pitch 3 from 0", [](auto& s) { s.rotateXBy(3); }, [](auto& s) { return s.rotationXRadians(); }, pi / 2},
      {"pitch -3 from 0", [](auto& s) { s.rotateXBy(-3); }, [](auto& s) { return s.rotationXRadians(); }, -pi / 2},
      {"idle tick 1 s", [](auto& s) { s.setIdleRotate(true); s.tick(1); }, [](auto& s) { return s.rotationYRadians(); }, pi / 18},
      {"tick without idle", [](auto& s) { s.tick(1); }, [](auto& s) { return s.rotationYRadians(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One source serves every case. Without this reset yaw and scale would add up, and the last
    // case would still have idle rotation on from the one before.
    source->resetTransform();
    c.apply(*source);
    EXPECT_NEAR(c.read(*source), c.expected, 1e-12);
  }
}

TEST_F(Model3DSourceTest, ContentValuesAndReset) {
  TempDir dir;
  const std::string path = dir.write("box.usda", kBox);
  // Rotations are taken unwrapped; a scale that would hide or invert the model reads as 1.
  auto source = makeSource(path, {"", 7.5, -4, 2.5, true});
  EXPECT_EQ(source->rotationYRadians(), 7.5);
  EXPECT_EQ(source->rotationXRadians(), -4);
  EXPECT_EQ(source->scale(), 2.5);
  EXPECT_TRUE(source->idleRotate());
  // No time passes, so the change is the wrap alone: 7.5 - 6.2832 = 1.2168.
  source->tick(0); // the first idle tick wraps
  EXPECT_NEAR(source->rotationYRadians(), 7.5 - 2 * pi, 1e-12);

  // Moves the pose away first so that the reset has something to undo: scale goes 2.5, 5, 2.5, and
  // yaw returns to the unwrapped 7.5, not to 1.2168.
  source->setPosition({0.5, -0.5, 1});
  source->scaleBy(2);
  source->resetTransform();
  EXPECT_EQ(source->position(), (zeph::Position{0, 0, 0.5}));
  EXPECT_EQ(source->scale(), 2.5);
  EXPECT_EQ(source->rotationYRadians(), 7.5);
  EXPECT_FALSE(source->idleRotate()); // even though the content asked for it

  // An authored position replaces (0, 0, 0.5) as the place a reset returns to.
  source->setAuthoredPosition({0.2, 0.1, 0.7});
  source->setPosition({0, 0, 0});
  source->resetTransform();
  EXPECT_EQ(source->position(), (zeph::Position{0.2, 0.1, 0.7}));

  for (double bad : {0.0, -2.0, std::nan(""), double(INFINITY)}) {
    EXPECT_EQ(makeSource(path, {"", 0, 0, bad, false})->scale(), 1.0) << bad;
  }
}

TEST_F(Model3DSourceTest, BoxIsNormalisedAndFramed) {
  TempDir dir;
  auto source = makeSource(dir.write("box.usda", kBox));
  ASSERT_EQ(loadAndWait(*source), nullptr);
  ASSERT_TRUE(source->isLoaded());
  const Model3DFraming& f = source->framing();
  const float diagonal = std::sqrt(4 + 1 + 0.25f); // 2.2913
  // Half the diagonal, 1.1456, is the radius of the sphere around the box; bringing it to 0.5
  // takes a factor of 0.5 / 1.1456 = 0.4364.
  EXPECT_NEAR(f.loadScaleNormalization, 0.5 / (0.5 * diagonal), 1e-5);
  EXPECT_NEAR(f.loadScaleNormalization, 0.4364, 1e-4);
  EXPECT_NEAR(f.boundingSphereRadius, 0.5, 1e-5);
  // The box centre is at x = 3 in the file and at 1.309 after scaling, so the rest position shifts
  // it back by that much.
  EXPECT_NEAR(f.entityRestPosition[0], -3 * f.loadScaleNormalization, 1e-5);
  EXPECT_NEAR(f.entityRestPosition[1], 0, 1e-6);
  EXPECT_NEAR(model3d::length(source->cameraPosition()), 3.179, 1e-3);
  EXPECT_NEAR(std::atan2(source->cameraPosition()[1], source->cameraPosition()[2]), 25 * pi / 180, 1e-5);

  // Position (0, 0, 0.5) centres the model; z = 1 brings it one radius closer.
  Model3DFrameState state = source->frameState();
  // (3, 0, 0) is the box centre in the file's own coordinates, so the result shows where the model
  // matrix puts the centre.
  Vec3 centre = model3d::transformPoint(state.model, {3, 0, 0});
  EXPECT_NEAR(model3d::length(centre), 0, 1e-5);
  source->setPosition({0, 0, 1});
  centre = model3d::transformPoint(source->frameState().model, {3, 0, 0});
  EXPECT_NEAR(centre[2], 0.5, 1e-5);
  source->setPosition({1, -1, 0.5});
  centre = model3d::transformPoint(source->frameState().model, {3, 0, 0});
  EXPECT_NEAR(centre[0], 0.5, 1e-5);
  EXPECT_NEAR(centre[1], -0.5, 1e-5);

  // The default rig, re-aimed at the camera, with the neutral image-based light of the configuration.
  ASSERT_TRUE(source->lightRig().has_value());
  EXPECT_EQ(source->lightRig()->key.from, (Vec3{0, 0.3f, 0.8f}));
  EXPECT_TRUE(source->hasImageBasedLight());
  EXPECT_EQ(source->imageBasedLightIntensityExponent(), -3);
  EXPECT_EQ(source->frameState().lights.size(), 4u);
  // The exponent is a power of two: 2^-3 = 0.125.
  EXPECT_NEAR(source->frameState().iblIntensity, 0.125, 1e-6);
}

TEST_F(Model3DSourceTest, ImageBasedLightFollowsTheConfiguration) {
  TempDir dir;
  // Set before the load, because the source gets this configuration through a callback into the
  // fixture.
  lightingConfig_.iblEnabled = false;
  auto source = makeSource(dir.write("box.usda", kBox));
  ASSERT_EQ(loadAndWait(*source), nullptr);
  EXPECT_FALSE(source->hasImageBasedLight());
  EXPECT_EQ(source->frameState().iblIntensity, 0);
  // Every lighting update applies the configuration it is given.
  Model3DLightingConfig config;
  config.iblIntensityExponent = 1;
  std::vector<uint8_t> grey(32 * 18 * 4, 128);
  // A row is 32 pixels * 4 bytes = 128 bytes. The configuration passed here is the one that
  // counts: exponent 1 gives 2^1 = 2, although the fixture's own still has the light off.
  source->updateLighting({grey.data(), 32, 18, 128}, config);
  EXPECT_TRUE(source->hasReceivedLightingSample());
  EXPECT_NEAR(source->frameState().iblIntensity, 2, 1e-6);
}

TEST_F(Model3DSourceTest, EmptySceneFailsWithItsDescription) {
  TempDir dir;
  auto source = makeSource(dir.write("Hollow.usda", kEmpty));
  std::exception_ptr error = loadAndWait(*source);
  ASSERT_NE(error, nullptr);
  try {
    // An exception_ptr cannot be inspected directly, so it is rethrown to reach the kind and
    // message. An error of another type leaves the test body and fails the test.
    std::rethrow_exception(error);
  } catch (const Model3DLoadError& e) {
    EXPECT_EQ(e.kind(), Model3DLoadError::Kind::emptyScene);
    EXPECT_EQ(std::string(e.what()),
              "Hollow.usda loaded with no geometry. This usually means it's a USD scene file that references "
              "external assets (typically a sibling Models/ folder) that weren't found next to it. Try exporting "
              "as a self-contained USDZ from your modeling tool, or drop the scene file from inside its original "
              "asset folder.");
  }
  EXPECT_FALSE(source->isLoaded());
  EXPECT_FALSE(source->lightRig().has_value()); // nothing is left in the scene
  EXPECT_FALSE(source->renderFrame());
}

TEST_F(Model3DSourceTest, ReaderErrorsPassUnchanged) {
  TempDir dir;
  // The text stops inside an array, so the reader itself fails; its error has to arrive as a
  // UsdError, not wrapped in a Model3DLoadError.
  auto broken = makeSource(dir.write("broken.usda", "#usda 1.0\ndef Mesh \"M\" {\n  int[] faceVertexCounts = [3\n"));
  std::exception_ptr error = loadAndWait(*broken);
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), platform::UsdError);
  EXPECT_FALSE(broken->isLoaded());

  auto missing = makeSource((dir.path() / "absent.usdz").string());
  error = loadAndWait(*missing);
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), platform::UsdError);
}

TEST_F(Model3DSourceTest, ModelLightsReplaceTheRig) {
  TempDir dir;
  auto source = makeSource(dir.write("lit.usda", kLitSphere));
  ASSERT_EQ(loadAndWait(*source), nullptr);
  EXPECT_TRUE(source->hasUSDZLighting());
  EXPECT_FALSE(source->lightRig().has_value());
  EXPECT_FALSE(source->hasImageBasedLight());
  // Kept as a copy, so that the whole state can be compared after the lighting update below.
  const Model3DFrameState state = source->frameState();
  ASSERT_EQ(state.lights.size(), 1u);
  EXPECT_EQ(state.iblIntensity, 0);
  EXPECT_NEAR(state.lights[0].radiance[0], 3, 1e-6);
  EXPECT_NEAR(state.lights[0].towardLight[2], 1, 1e-5); // the light travels along -Z

  std::vector<uint8_t> white(32 * 18 * 4, 255);
  source->updateLighting({white.data(), 32, 18, 128}, {});
  EXPECT_FALSE(source->hasReceivedLightingSample()); // lighting updates do nothing
  EXPECT_EQ(source->frameState(), state);
}

// No load is started here: the source already has the default rig, and a fully white sample leaves
// it as it was.
TEST_F(Model3DSourceTest, LightingBeforeLoadChangesNothing) {
  TempDir dir;
  auto source = makeSource(dir.write("ball.usda", kSphereLayer));
  std::vector<uint8_t> white(32 * 18 * 4, 255);
  source->updateLighting({white.data(), 32, 18, 128}, {});
  EXPECT_FALSE(source->hasReceivedLightingSample());
  EXPECT_EQ(source->lightRig(), Model3DLightRig::defaults());
}

TEST_F(Model3DSourceTest, OnlyTheNewestLoadInstalls) {
  TempDir dir;
  Model3DLoadSequence sequence;
  struct Answer {
    uint64_t generation;
    std::shared_ptr<Model3DSource> source;
    std::exception_ptr error;
  };
  std::vector<Answer> answers;
  std::shared_ptr<Model3DSource> installed;
  // Returns a weak pointer so that the test can later see whether the source was destroyed. The
  // callback holds the strong one that keeps the source alive during the load.
  auto start = [&](std::shared_ptr<Model3DSource> source) {
    const uint64_t generation = sequence.begin();
    std::weak_ptr<Model3DSource> weak = source;
    source->load([&answers, generation, source](std::exception_ptr error) { answers.push_back({generation, source, error}); });
    return weak;
  };
  std::weak_ptr<Model3DSource> first = start(makeSource(dir.write("ball.usda", kSphereLayer)));
  std::weak_ptr<Model3DSource> second = start(makeSource(dir.write("box.usda", kBox)));
  runUntil([&] { return answers.size() == 2; });
  ASSERT_EQ(answers.size(), 2u);
  // The slow first load answers last: it must not replace the second.
  std::sort(answers.begin(), answers.end(), [](const Answer& a, const Answer& b) { return a.generation > b.generation; });
  for (Answer& answer : answers) {
    if (!answer.error && sequence.isCurrent(answer.generation)) installed = answer.source;
  }
  answers.clear(); // a superseded source is dropped with its answer
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(installed, second.lock());
  // The cleared answers held the last expected owner of the older source; a reference left behind
  // in a callback would show here.
  EXPECT_TRUE(first.expired());
}
