/*
 * Checks when a filtered environment can be reduced to one value per row. An image is prefiltered
 * into an irradiance map and a chain of specular levels, then asked for rows(): the neutral image
 * must yield rows that match its maps, while images that are tinted or uneven along a row must
 * yield none. A chain whose heights do not halve must be refused too.
 */
#include "shared/Model3D/Model3DEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "shared/Model3D/Model3DLighting.h"

using namespace lanternfly;

namespace {

constexpr int kWidth = Model3DLighting::environmentWidth;
constexpr int kHeight = Model3DLighting::environmentHeight;

// Leaves the alpha byte as the image had it, so a case changes colour alone.
void setTexel(std::vector<uint8_t>& rgba, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = rgba.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
  p[0] = r, p[1] = g, p[2] = b;
}

} // namespace

TEST(Model3DEnvironment, TheNeutralSkyIsReadAsOneValueARowOfEveryMap) {
  const Model3DEnvironment env =
      Model3DEnvironment::prefilter(Model3DLighting::makeNeutralEnvironmentImage(), kWidth, kHeight);
  const std::optional<Model3DEnvironment::Rows> rows = env.rows();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->irradiance.size(), static_cast<size_t>(env.irradiance.height));
  ASSERT_EQ(rows->specularRows, kHeight);
  ASSERT_EQ(rows->specularLevels, Model3DEnvironment::specularLevels);
  // Every texel of every map, in every channel, is its row's value: the
  // levels follow one another, each half as tall.
  const auto expectRows = [](const Model3DEnvironment::Level& level, const float* values) {
    for (int y = 0; y < level.height; ++y) {
      for (int x = 0; x < level.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          ASSERT_NEAR(level.rgba[(static_cast<size_t>(y) * level.width + x) * 4 + c], values[y], 1e-5f)
              << "texel " << x << ", " << y << " channel " << c;
        }
      }
    }
  };
  expectRows(env.irradiance, rows->irradiance.data());
  size_t first = 0;
  for (const Model3DEnvironment::Level& level : env.specular) {
    SCOPED_TRACE(level.height);
    // The level's index comes from its address, so the loop must bind by reference; index 2 of a
    // chain starting at 32 rows must have 8.
    ASSERT_EQ(level.height, kHeight >> (&level - env.specular.data()));
    // Keeps the pointer handed to expectRows from reading past the end of the values.
    ASSERT_LE(first + level.height, rows->specular.size());
    expectRows(level, rows->specular.data() + first);
    first += static_cast<size_t>(level.height);
  }
  EXPECT_EQ(first, rows->specular.size());
  // The sky is brighter than the ground in both kinds of map.
  EXPECT_GT(rows->irradiance.front(), rows->irradiance.back());
  // Row kHeight - 1 is the bottom of the first level; back() would belong to the last level
  // instead.
  EXPECT_GT(rows->specular.front(), rows->specular[kHeight - 1]);
}

TEST(Model3DEnvironment, AnEnvironmentThatIsNotGreyOrVariesAlongARowHasNoRows) {
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
  } cases[] = {
      {"one bright texel on the horizon", [](std::vector<uint8_t>& rgba) { setTexel(rgba, 20, kHeight / 2, 255, 255, 255); }},
      {"a tinted sky", [](std::vector<uint8_t>& rgba) {
         for (int y = 0; y < kHeight; ++y)
           for (int x = 0; x < kWidth; ++x) setTexel(rgba, x, y, 90, 120, 200);
       }},
      {"a dark half", [](std::vector<uint8_t>& rgba) {
         for (int y = 0; y < kHeight; ++y)
           for (int x = 0; x < kWidth / 2; ++x) setTexel(rgba, x, y, 10, 10, 10);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rgba = Model3DLighting::makeNeutralEnvironmentImage();
    c.change(rgba);
    EXPECT_FALSE(Model3DEnvironment::prefilter(rgba, kWidth, kHeight).rows());
  }
  // Levels that are not each half the one before cannot be found by row.
  Model3DEnvironment uneven =
      Model3DEnvironment::prefilter(Model3DLighting::makeNeutralEnvironmentImage(), kWidth, kHeight);
  // The copy repeats a height instead of halving it; its texels are still grey and even along each
  // row, so the heights alone must cause the refusal.
  uneven.specular[2] = uneven.specular[1];
  EXPECT_FALSE(uneven.rows());
}
