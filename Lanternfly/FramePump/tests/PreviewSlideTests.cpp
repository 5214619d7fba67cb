// The preview's copy of the slide: scaled to cover the preview, never up.

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/PreviewSlide.h"

namespace lanternfly {
namespace {

// A slide whose left half is blue and right half red.
platform::ImageRef twoHalves(int width, int height) {
  auto image = platform::makeImage(width, height);
  image->generation = 7;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image->bgra.data() + image->stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
      const bool left = x < width / 2;
      p[0] = left ? 255 : 0;
      p[2] = left ? 0 : 255;
      p[3] = 255;
    }
  }
  return image;
}

TEST(PreviewSlideTest, LargeSlidesAreScaledToCoverThePreviewAndStayTheSamePicture) {
  struct Case {
    int width, height;
    int expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {2048, 1152, 960, 540},  // a 16:9 slide as the deck makes it
      {1152, 2048, 960, 1707}, // portrait: as wide as the preview
      {2048, 512, 2048, 512},  // wider than the preview can show: kept
  };
  for (const Case& c : cases) {
    platform::ImageRef slide = twoHalves(c.width, c.height);
    platform::ImageRef scaled = previewSlideCovering(slide, 960, 540);
    ASSERT_TRUE(scaled);
    if (c.expectedWidth >= c.width) {
      EXPECT_EQ(scaled, slide) << c.width << "x" << c.height;
      continue;
    }
    EXPECT_EQ(scaled->width, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(scaled->height, c.expectedHeight) << c.width << "x" << c.height;
    EXPECT_EQ(scaled->identity, slide->identity);
    EXPECT_EQ(scaled->generation, 7u);
    const uint8_t* left = scaled->pixel(scaled->width / 4, scaled->height / 2);
    const uint8_t* right = scaled->pixel(scaled->width * 3 / 4, scaled->height / 2);
    EXPECT_GE(left[0], 253);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_GE(right[2], 253);
    for (int x = 0; x < scaled->width; x += 7) { // the pane stays opaque everywhere
      ASSERT_EQ(scaled->pixel(x, x % scaled->height)[3], 255) << x;
    }
  }
}

TEST(PreviewSlideTest, ATranslucentSlideKeepsItsAlpha) {
  auto slide = platform::makeImage(2048, 1152); // transparent black
  platform::ImageRef scaled = previewSlideCovering(slide, 960, 540);
  EXPECT_EQ(scaled->pixel(480, 270)[3], 0);
}

TEST(PreviewSlideTest, SmallSlidesAndNoSlideGoOverAsTheyAre) {
  platform::ImageRef small = twoHalves(800, 450);
  EXPECT_EQ(previewSlideCovering(small, 960, 540), small);
  EXPECT_EQ(previewSlideCovering(nullptr, 960, 540), nullptr);
}

} // namespace
} // namespace lanternfly
