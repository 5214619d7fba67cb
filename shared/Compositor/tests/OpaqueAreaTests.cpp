// The opaque rectangle found in a layer's pixels, which the compositor
// copies instead of blending and leaves the camera's blur out under.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "shared/Compositor/OpaqueArea.h"

using namespace lanternfly;

namespace {

// A rounded rectangle of `radius` inset by `margin`, opaque inside with a
// soft edge, transparent outside.
std::unique_ptr<platform::PixelBuffer> roundedPane(int w, int h, int margin, float radius) {
  auto pixels = std::make_unique<platform::PixelBuffer>(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The signed distance to the rounded edge, negative inside.
      const float qx = std::max(margin + radius - (x + 0.5f), x + 0.5f - (w - margin - radius));
      const float qy = std::max(margin + radius - (y + 0.5f), y + 0.5f - (h - margin - radius));
      const float outside =
          std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius;
      const float alpha = std::clamp(0.5f - outside, 0.0f, 1.0f);
      uint8_t* p = pixels->row(y) + 4 * x;
      p[0] = p[1] = p[2] = p[3] = uint8_t(std::lround(alpha * 255));
    }
  }
  return pixels;
}

} // namespace

TEST(OpaqueArea, IsWhollyOpaqueAndCoversARoundedPaneButItsCornersAndEdge) {
  struct Case {
    int margin;
    float radius;
  } cases[] = {{0, 0}, {3, 0}, {2, 12}, {20, 40}};
  for (const Case& c : cases) {
    const int w = 400, h = 226;
    const auto pane = roundedPane(w, h, c.margin, c.radius);
    const platform::PixelRect area = opaqueArea(*pane);
    int notOpaque = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
      for (int x = area.x; x < area.x + area.width; ++x) {
        notOpaque += pane->row(y)[4 * x + 3] != 255;
      }
    }
    EXPECT_EQ(notOpaque, 0) << "margin " << c.margin << ", radius " << c.radius;
    // Inside the pane, short of its corners by at most the radius.
    const double paneArea = double(w - 2 * c.margin) * (h - 2 * c.margin);
    EXPECT_GT(double(area.width) * area.height, paneArea * (1 - 4.0 * (c.radius + 2) / (h - 2 * c.margin)))
        << "margin " << c.margin << ", radius " << c.radius;
  }
  EXPECT_TRUE(opaqueArea(platform::PixelBuffer(40, 20)).isEmpty()) << "a clear picture";
}
