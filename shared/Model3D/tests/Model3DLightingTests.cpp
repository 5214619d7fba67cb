/*
 * Checks how a light rig is derived from a picture and a camera position. The small steps are
 * tested first on their own: colour temperature, aiming, the neutral environment, the monitor
 * fill's colour, the level factor and downsampling. The later tests run adapt, which measures a
 * picture, blends the result into a state kept between calls and writes places, colours and
 * intensities to the rig. State and rig therefore belong to one sequence of calls, and each test
 * case starts with new ones.
 */
#include "shared/Model3D/Model3DLighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lanternfly;
using model3d::Vec3;

namespace {

void expectColor(Vec3 actual, Vec3 expected, float tolerance = 1e-4f) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
}

// A BGRA picture filled with one colour.
struct Picture {
  int width, height;
  std::vector<uint8_t> bgra;
  Picture(int w, int h, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0) : width(w), height(h), bgra(size_t(w) * h * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) set(x, y, r, g, b);
  }
  void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = bgra.data() + (size_t(y) * width + x) * 4;
    // Blue comes first in memory, while the arguments come in red, green, blue order.
    p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
  }
  // Borrows the pixels, so the Picture must outlive the view; a temporary is enough for one adapt
  // call, as it lives until the full expression ends.
  Model3DPicture view() const { return {bgra.data(), width, height, size_t(width) * 4}; }
};

// Must not be the origin, which adapt refuses; its length, about 3.18, also tells a normalised
// direction from the raw position.
const Vec3 camera{0, 1.34f, 2.88f};

} // namespace

TEST(Model3DLighting, ColourOfATemperature) {
  struct Case {
    double kelvin;
    Vec3 rgb;
  } cases[] = {
      {4800, {1, 0.8782f, 0.7797f}}, {5200, {1, 0.9095f, 0.8341f}}, {5500, {1, 0.9313f, 0.8716f}},
      {6500, {1, 0.9965f, 0.9806f}}, {10000, {0.7910f, 0.8552f, 1}}, {1500, {1, 0.4245f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kelvin);
    expectColor(Model3DLighting::lightColor(c.kelvin), c.rgb, 2e-4f);
  }
}

TEST(Model3DLighting, DefaultRigAndAimingAtTheCamera) {
  Model3DLightRig rig = Model3DLightRig::defaults();
  EXPECT_EQ(rig.key.intensity, 20000);
  EXPECT_EQ(rig.fill.intensity, 4000);
  EXPECT_EQ(rig.bounce.intensity, 1500);
  EXPECT_EQ(rig.monitorFill.intensity, 3000);
  expectColor(rig.key.from, {-1, 1, 1});
  expectColor(rig.monitorFill.color, Model3DLighting::lightColor(6500));

  // Works on a copy, so that the aim at (0, 0, 2) below starts from the default places.
  Model3DLightRig atOrigin = rig;
  atOrigin.aimAtCamera({0, 0, 0}); // monitor fill keeps its place when the camera is not placed
  expectColor(atOrigin.monitorFill.from, {0, 0.2f, -1});

  // The camera's direction becomes (0, 0, 1): the monitor fill lands 1.2 along it and 0.2 up.
  rig.aimAtCamera({0, 0, 2});
  expectColor(rig.key.from, {0, 0.3f, 0.8f});
  expectColor(rig.fill.from, {0, -0.12f, 0.6f});
  expectColor(rig.bounce.from, {0, -1, 0.4f});
  expectColor(rig.monitorFill.from, {0, 0.2f, 1.2f});
  EXPECT_EQ(rig.key.intensity, 20000); // colours and intensities stay
}

TEST(Model3DLighting, NeutralEnvironmentIsASkyOverGround) {
  const std::vector<uint8_t> image = Model3DLighting::makeNeutralEnvironmentImage();
  ASSERT_EQ(image.size(), 64u * 32 * 4);
  auto at = [&](int x, int y, int c) { return image[(size_t(y) * 64 + x) * 4 + c]; };
  EXPECT_EQ(at(0, 0, 0), 165);
  EXPECT_EQ(at(63, 31, 2), 102);
  EXPECT_EQ(at(10, 31, 3), 255);
  for (int y = 1; y < 32; ++y) EXPECT_LE(at(5, y, 1), at(5, y - 1, 1));
}

TEST(Model3DLighting, MonitorFillColour) {
  struct Case {
    Vec3 bottom, expected;
  } cases[] = {
      {{0, 0, 1}, {1 / 3.0f, 0.99f / 3, 0.98f / 3}},    // pure blue: neutral grey of the same mean
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},          // mid grey stays
      {{0.01f, 0.02f, 0.015f}, {1.0f, 0.99f, 0.98f}},    // darker than 0.02 everywhere
      {{0.9f, 0.6f, 0.3f}, {0.6f, 0.594f, 0.588f}},      // too warm
  };
  // The warm case averages (0.9 + 0.6 + 0.3) / 3 = 0.6, then takes 0.99 and 0.98 of it for green
  // and blue.
  for (const Case& c : cases) {
    expectColor(Model3DLighting::monitorFillColor(c.bottom[0], c.bottom[1], c.bottom[2]), c.expected);
  }
}

TEST(Model3DLighting, LevelFactor) {
  Model3DLightingConfig config; // 100 + 650 + 3850 + 4100 = 8700, targets 15000...16000
  EXPECT_NEAR(Model3DLighting::levelFactor(config, 0), 15000.0f / 8700, 1e-5);
  EXPECT_NEAR(Model3DLighting::levelFactor(config, 1), 16000.0f / 8700, 1e-5);
  EXPECT_NEAR(Model3DLighting::levelFactor(config, 3), 16000.0f / 8700, 1e-5); // brightness limited to 1

  // The four intensities sum to 0.4, so the target is not divided by them: brightness 1 gives 3,
  // which the upper limit cuts to 2.
  Model3DLightingConfig small{0.1f, 0.1f, 0.1f, 0.1f, 1.5f, 3.0f};
  EXPECT_NEAR(Model3DLighting::levelFactor(small, 0), 1.5f, 1e-6); // total below 1: k = target
  EXPECT_EQ(Model3DLighting::levelFactor(small, 1), 2.0f);            // limited to 2
  // 1 / 1000 = 0.001 is raised to the lower limit of 0.05.
  Model3DLightingConfig dim{1000, 0, 0, 0, 1, 1};
  EXPECT_EQ(Model3DLighting::levelFactor(dim, 0.5f), 0.05f);
}

TEST(Model3DLighting, DownsampleAveragesTheAreaEachPixelCovers) {
  // Twice the output size each way, so each output pixel averages a block of two by two: 255 / 4 =
  // 63.75 becomes 64.
  Picture picture(64, 36);
  picture.set(0, 0, 255, 255, 255); // one of the four pixels under output (0, 0)
  picture.set(63, 35, 200, 100, 40);
  picture.set(62, 35, 200, 100, 40);
  picture.set(63, 34, 200, 100, 40);
  picture.set(62, 34, 200, 100, 40);
  const std::vector<uint8_t> small = Model3DLighting::downsample(picture.view());
  ASSERT_EQ(small.size(), 32u * 18 * 4);
  EXPECT_EQ(small[2], 64); // red of (0, 0): 255 / 4, rounded
  const uint8_t* last = small.data() + (17 * 32 + 31) * 4;
  EXPECT_EQ(last[0], 40);
  EXPECT_EQ(last[1], 100);
  EXPECT_EQ(last[2], 200);
  EXPECT_TRUE(Model3DLighting::downsample({nullptr, 0, 0, 0}).empty());
}

TEST(Model3DLighting, OneWhitePixelTopRightPlacesKeyAndFill) {
  Picture picture(32, 18);
  picture.set(31, 0, 255, 255, 255);
  Model3DLightingState state;
  Model3DLightRig rig = Model3DLightRig::defaults();
  ASSERT_TRUE(Model3DLighting::adapt(picture.view(), Model3DLightingConfig{}, camera, state, rig));
  expectColor(rig.key.from, {1, 1, 0.8f});
  expectColor(rig.fill.from, {-1, -0.4f, 0.6f});
  expectColor(rig.key.color, {1, 1, 1});
  expectColor(rig.fill.color, {1, 1, 1});
  expectColor(rig.bounce.from, {0, -1, 0.4f});
  const Vec3 monitor = model3d::normalize(camera) * 1.2f + Vec3{0, 0.2f, 0};
  expectColor(rig.monitorFill.from, monitor);
}

TEST(Model3DLighting, BlackPictureKeepsTheStartingPlaceAndFallsBackToWhite) {
  Picture picture(40, 30);
  Model3DLightingState state;
  Model3DLightRig rig = Model3DLightRig::defaults();
  Model3DLightingConfig config;
  ASSERT_TRUE(Model3DLighting::adapt(picture.view(), config, camera, state, rig));
  // Column 1 and row 9 of the 32 by 18 grid, divided by the last indices, 31 and 17.
  EXPECT_NEAR(*state.smoothedKeyNormX, 1.0f / 31, 1e-6);
  EXPECT_NEAR(*state.smoothedKeyNormY, 9.0f / 17, 1e-6);
  expectColor(rig.key.color, {1, 1, 1});
  expectColor(rig.monitorFill.color, {1, 0.99f, 0.98f}); // (1.0, 0.99, 0.98) scaled so red is 1
  const float k = 15000.0f / 8700;                       // level at masterTargetMin
  // k is about 1.724, so the key's 100 becomes about 172.4 and the monitor fill's 4100 about 7069.
  EXPECT_NEAR(rig.key.intensity, 100 * k, 1e-2);
  EXPECT_NEAR(rig.monitorFill.intensity, 4100 * k, 1e-1);
}

TEST(Model3DLighting, SmoothingFollowsByAlpha) {
  struct Case {
    float alpha;
    int updates;
    float expected; // smoothed brightness after `updates` white pictures following one black
  } cases[] = {
      {0.2f, 1, 0.2f}, {0.2f, 10, 1 - std::pow(0.8f, 10)}, {1.0f, 1, 1}, {3.0f, 1, 1}, {-1.0f, 5, 0},
  };
  // Each white picture closes the share alpha of the gap to 1: with 0.2, ten leave 0.8^10, about
  // 0.107, so 0.893 is expected. Alphas 3 and -1 act as 1 and 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    Model3DLightingConfig config;
    config.temporalSmoothingAlpha = c.alpha;
    Model3DLightingState state;
    Model3DLightRig rig = Model3DLightRig::defaults();
    ASSERT_TRUE(Model3DLighting::adapt(Picture(32, 18).view(), config, camera, state, rig));
    EXPECT_EQ(*state.smoothedSceneBrightness, 0); // the first measurement is taken as is
    for (int i = 0; i < c.updates; ++i) {
      Model3DLighting::adapt(Picture(32, 18, 255, 255, 255).view(), config, camera, state, rig);
    }
    EXPECT_NEAR(*state.smoothedSceneBrightness, c.expected, 1e-5);
  }
}

TEST(Model3DLighting, CameraNotPlacedChangesNothing) {
  Model3DLightingState state;
  Model3DLightRig rig = Model3DLightRig::defaults();
  EXPECT_FALSE(Model3DLighting::adapt(Picture(32, 18, 255, 255, 255).view(), {}, {0, 0, 0}, state, rig));
  // With the state still unset, the next accepted picture counts as the first and is taken without
  // smoothing.
  EXPECT_FALSE(state.smoothedSceneBrightness.has_value());
  EXPECT_EQ(rig, Model3DLightRig::defaults());
}
