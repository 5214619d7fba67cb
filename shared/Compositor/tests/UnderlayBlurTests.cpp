// The blurred underlay of the 3D layer is the same, texel for texel, with
// the processor's vector instructions as with the plain loops.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

#include "platform/PixelBuffer.h"
#include "platform/cpu/VectorPaths.h"
#include "shared/Compositor/UnderlayBlur.h"

using namespace lanternfly;

TEST(UnderlayBlur, VectorInstructionsGiveTheTexelsOfThePlainLoops) {
  // Frames whose sides are not multiples of the box, areas inside, at the
  // edges and over the whole frame, and sigmas that box by 2 ... 32.
  const struct {
    int width, height;
    platform::PixelRect area;
    float sigma;
  } cases[] = {
      {333, 201, {100, 40, 90, 70}, 5},      {333, 201, {0, 0, 333, 201}, 10},
      {333, 201, {300, 150, 33, 51}, 20},    {333, 201, {0, 120, 60, 81}, 80},
      {640, 360, {200, 80, 240, 200}, 80},   {97, 61, {10, 10, 20, 20}, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " sigma " + std::to_string(c.sigma));
    platform::PixelBuffer frame(c.width, c.height);
    std::mt19937 random(static_cast<uint32_t>(c.width * 7 + c.height));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < 4 * c.width; ++x) {
        frame.row(y)[x] = static_cast<uint8_t>(random());
      }
    }
    UnderlayBlur fast, plain;
    const auto a = fast.run(frame, c.area, c.sigma);
    std::optional<SpatialFinishing::Underlay> b;
    {
      // Its own loops and the camera blur it runs.
      platform::vectorpaths::ScopedPlainLoops plainLoops;
      b = plain.run(frame, c.area, c.sigma);
    }
    ASSERT_TRUE(a && b);
    ASSERT_EQ(std::tie(a->width, a->height, a->x, a->y, a->heldWidth, a->heldHeight),
              std::tie(b->width, b->height, b->x, b->y, b->heldWidth, b->heldHeight));
    int differing = 0;
    for (int y = 0; y < a->heldHeight; ++y) {
      differing += std::memcmp(a->pixels + a->stride * static_cast<size_t>(y), b->pixels + b->stride * static_cast<size_t>(y),
                               4 * static_cast<size_t>(a->heldWidth)) != 0;
    }
    EXPECT_EQ(differing, 0) << "texel rows differing";
  }
}
