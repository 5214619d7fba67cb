// The caption on the half-size preview: made at the output's size, it is
// shown at the preview's, where the output shows it, and follows each new
// caption image.
#include "Lanternfly/FramePump/tests/PumpTestSupport.h"

using namespace lanternfly;
using namespace lanternfly::test;
using platform::PixelBuffer;

namespace {

// A caption as the type session hands it over: of the output's size,
// premultiplied, clear but for an opaque white block over `rect`.
platform::ImageRef captionWithBlock(int width, int height, const platform::PixelRect& rect) {
  auto image = platform::makeImage(width, height);
  image->premultiplied = true;
  std::fill(image->bgra.begin(), image->bgra.end(), uint8_t{0});
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    std::fill_n(image->bgra.data() + image->stride * size_t(y) + 4 * size_t(rect.x), 4 * size_t(rect.width),
                uint8_t{255});
  }
  return image;
}

} // namespace

TEST_F(PumpTest, ThePreviewShowsEachCaptionAtItsSizeWhereTheOutputShowsIt) {
  halfSizePreview = true;
  start();
  pump->setMirrorPreview(false);
  auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
  frame->fill(0, 0, 0, 255);
  // Blocks on even pixels: at half size each covers whole preview pixels.
  const platform::PixelRect blocks[] = {{4, 24, 20, 8}, {40, 2, 16, 6}};
  for (const platform::PixelRect& block : blocks) {
    pump->setAnnotationTexture(captionWithBlock(testWidth, testHeight, block), true);
    deliver(frame);
    advance(FramePump::previewTickFirstDelay.count());
    const platform::PixelBufferRef shown = preview->latest();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->width(), testWidth / 2);
    int wrong = 0;
    for (int y = 0; y < shown->height(); ++y) {
      for (int x = 0; x < shown->width(); ++x) {
        const bool inside = x >= block.x / 2 && x < (block.x + block.width) / 2 && y >= block.y / 2 &&
                            y < (block.y + block.height) / 2;
        const uint8_t* p = shown->row(y) + 4 * x;
        wrong += inside ? (p[0] < 250 || p[1] < 250 || p[2] < 250) : (p[0] > 5 || p[1] > 5 || p[2] > 5);
      }
    }
    EXPECT_EQ(wrong, 0) << "block at " << block.x << ", " << block.y;
  }
}
