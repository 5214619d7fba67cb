/*
 * Checks how a picture is fitted into a target of another shape: first the rectangle fitRect
 * gives, then the pixels drawScaledToFit writes. The pixel test takes its sample rows from
 * fitRect, so it relies on the numbers the first test pins down.
 */
#include <gtest/gtest.h>

#include "platform/capture/FrameScaler.h"
#include "platform/capture/tests/CaptureTestSupport.h"

namespace lanternfly::platform {
namespace {

using testing::alphaAt;
using testing::rgbAt;

TEST(FrameScaler, FitRectKeepsTheAspectAndCentres) {
  struct Case {
    int sw, sh, dw, dh;
    FitRect want;
  };
  // For 400x300 into 192x120 the height limits: 120/300 is 0.4, so the width becomes 160 and the
  // 32 columns left over split into 16 a side.
  const Case cases[] = {
      {400, 300, 192, 120, {16, 0, 160, 120}},  // narrower: margins left and right
      {1920, 1080, 192, 120, {0, 6, 192, 108}}, // wider: margins top and bottom
      {40, 30, 64, 64, {0, 8, 64, 48}},         // enlarged
      {200, 100, 200, 100, {0, 0, 200, 100}},   // same size
      {0, 100, 200, 100, {}},                   // nothing to draw
  };
  for (const Case& c : cases) {
    const FitRect r = fitRect(c.sw, c.sh, c.dw, c.dh);
    EXPECT_EQ(r.x, c.want.x) << c.sw << "x" << c.sh;
    EXPECT_EQ(r.y, c.want.y) << c.sw << "x" << c.sh;
    EXPECT_EQ(r.width, c.want.width) << c.sw << "x" << c.sh;
    EXPECT_EQ(r.height, c.want.height) << c.sw << "x" << c.sh;
  }
}

// Top half red, bottom half blue, alpha bytes 0 (as a 24-bit X window gives).
std::vector<uint8_t> splitImage(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w * h * 4), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Bytes run B, G, R, A, so p[2] is red and p[0] is blue.
      uint8_t* p = px.data() + (y * w + x) * 4;
      (y < h / 2 ? p[2] : p[0]) = 255;
    }
  }
  return px;
}

TEST(FrameScaler, ShrinksEnlargesAndCopiesUprightAndOpaque) {
  for (auto [sw, sh, dw, dh] : {std::array{40, 30, 64, 64}, std::array{1920, 1080, 192, 120},
                                std::array{200, 100, 200, 100}}) {
    const auto px = splitImage(sw, sh);
    auto dst = makeImage(dw, dh);
    drawScaledToFit({px.data(), sw, sh, static_cast<size_t>(sw) * 4}, *dst);
    const FitRect r = fitRect(sw, sh, dw, dh);
    // Samples lie just inside the drawn area: 1920x1080 fills rows 6 to 113, read at 7 and 112. A
    // flipped picture would swap the colours.
    EXPECT_EQ(rgbAt(*dst, dw / 2, r.y + 1), 0xff0000u) << sw << "x" << sh;
    EXPECT_EQ(rgbAt(*dst, dw / 2, r.y + r.height - 2), 0x0000ffu) << sw << "x" << sh;
    EXPECT_EQ(alphaAt(*dst, dw / 2, r.y + 1), 255) << sw << "x" << sh;
    if (r.y > 0) {
      EXPECT_EQ(alphaAt(*dst, dw / 2, 0), 0) << sw << "x" << sh;
    }
  }
}

} // namespace
} // namespace lanternfly::platform
