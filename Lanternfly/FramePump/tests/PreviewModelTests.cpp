// The preview's copy of a 3D render: at the preview's size, the drawn area
// alone scaled (a box average), the rest clear.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "Lanternfly/FramePump/PreviewModel.h"

namespace lanternfly {
namespace {

// A premultiplied render of 16x8 whose pixel (x, y) holds x * 10 + y in each
// byte inside `drawn` (all of it when none) and 0 outside; when `boxOnly`,
// it holds the pixels of `drawn` alone, as the 3D renderer keeps its renders.
std::shared_ptr<platform::Image> render(std::optional<platform::PixelRect> drawn, bool boxOnly = false) {
  platform::PixelRect r = drawn.value_or(platform::PixelRect{0, 0, 16, 8});
  r.width = std::min(r.x + r.width, 16) - r.x, r.height = std::min(r.y + r.height, 8) - r.y;
  auto image = boxOnly ? platform::makeImageHolding(16, 8, r.isEmpty() ? platform::PixelRect{} : r)
                       : platform::makeImage(16, 8);
  image->generation = 5;
  image->premultiplied = true;
  image->drawnArea = drawn;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      uint8_t* p = const_cast<uint8_t*>(image->pixel(x, y));
      p[0] = p[1] = p[2] = p[3] = static_cast<uint8_t>(x * 10 + y);
    }
  }
  return image;
}

// The first byte of pixel (x, y): 0 where the image holds nothing.
int byteAt(const platform::Image& image, int x, int y) {
  const platform::PixelRect h = image.heldArea();
  return x < h.x || x >= h.x + h.width || y < h.y || y >= h.y + h.height ? 0 : image.pixel(x, y)[0];
}

// Every pixel, rows of width * 4 bytes.
std::vector<uint8_t> wholePixels(const platform::Image& image) {
  std::vector<uint8_t> pixels(4 * static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  platform::readPixels(image, {0, 0, image.width, image.height}, pixels.data(), 4 * static_cast<size_t>(image.width));
  return pixels;
}

TEST(PreviewModelTest, AHalfSizeCopyBoxAveragesWhereTheRendererDrewAndSaysWhere) {
  struct Case {
    const char* what;
    std::optional<platform::PixelRect> drawn;
    platform::PixelRect expected; // in the preview's pixels
  } cases[] = {
      {"drawn area on even pixels", platform::PixelRect{4, 2, 6, 4}, {2, 1, 3, 2}},
      {"drawn area on odd pixels: grown to whole preview pixels", platform::PixelRect{3, 1, 5, 4}, {1, 0, 3, 3}},
      {"drawn area past the render's edge", platform::PixelRect{12, 6, 10, 10}, {6, 3, 2, 1}},
      {"nothing said: the whole render", std::nullopt, {0, 0, 8, 4}},
      {"nothing drawn", platform::PixelRect{}, {}},
  };
  for (const bool boxOnly : {false, true}) {
    SCOPED_TRACE(boxOnly ? "a render holding its box alone" : "a whole render");
    for (const Case& c : cases) {
      platform::ImageRef model = render(c.drawn, boxOnly);
      platform::ImageRef copy = previewModelAt(model, 8, 4);
      ASSERT_TRUE(copy) << c.what;
      EXPECT_EQ(copy->width, 8) << c.what;
      EXPECT_EQ(copy->height, 4) << c.what;
      EXPECT_EQ(copy->identity, model->identity) << c.what;
      EXPECT_EQ(copy->generation, 5u) << c.what;
      EXPECT_TRUE(copy->premultiplied) << c.what;
      ASSERT_TRUE(copy->drawnArea) << c.what;
      EXPECT_EQ(copy->drawnArea->isEmpty() ? platform::PixelRect{} : *copy->drawnArea, c.expected) << c.what;
      // The copy keeps the pixels of its drawn area alone.
      EXPECT_EQ(copy->heldArea(), c.expected) << c.what;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
          int sum = 0;
          for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) sum += byteAt(*model, 2 * x + i, 2 * y + j);
          }
          const int expected = (sum + 2) / 4;
          const int got = byteAt(*copy, x, y);
          EXPECT_NEAR(got, expected, 1) << c.what << " at " << x << "," << y;
          const platform::PixelRect& e = c.expected;
          if (x < e.x || x >= e.x + e.width || y < e.y || y >= e.y + e.height) {
            EXPECT_EQ(got, 0) << c.what << " outside at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(PreviewModelTest, ACopyMadeInAnImageKeptForItHoldsNothingOfTheOneBefore) {
  // The kept image last held a copy drawn all over (or one that said
  // nothing of where it drew); every later copy made in it must equal a
  // fresh one, byte for byte.
  const std::optional<platform::PixelRect> befores[] = {std::nullopt, platform::PixelRect{0, 0, 16, 8}};
  const std::optional<platform::PixelRect> afters[] = {platform::PixelRect{4, 2, 6, 4}, platform::PixelRect{3, 1, 5, 4},
                                                       platform::PixelRect{}, std::nullopt};
  for (const auto& before : befores) {
    for (const auto& after : afters) {
      auto kept = std::const_pointer_cast<platform::Image>(previewModelAt(render(before), 8, 4));
      if (!before) kept->drawnArea.reset(); // as a copy that names no area
      const platform::Image* keptAt = kept.get();
      platform::ImageRef model = render(after);
      platform::ImageRef reused = previewModelAt(model, 8, 4, std::move(kept));
      platform::ImageRef fresh = previewModelAt(model, 8, 4);
      ASSERT_TRUE(reused && fresh);
      EXPECT_EQ(reused.get(), keptAt);
      EXPECT_EQ(reused->identity, model->identity);
      EXPECT_EQ(reused->drawnArea, fresh->drawnArea);
      EXPECT_EQ(reused->heldArea(), fresh->heldArea());
      EXPECT_EQ(wholePixels(*reused), wholePixels(*fresh))
          << "after a copy " << (before ? "drawn all over" : "naming no area");
    }
  }
}

TEST(PreviewModelTest, CopiesAreMadeInKeptImagesOnlyOnceNobodyElseHoldsThem) {
  PreviewModelCopies copies;
  platform::ImageRef first = copies.at(render(platform::PixelRect{0, 0, 16, 8}), 8, 4);
  platform::ImageRef second = copies.at(render(platform::PixelRect{2, 2, 4, 4}), 8, 4);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get()); // the first is still held
  const std::vector<uint8_t> firstPixels = first->bgra;
  platform::ImageRef third = copies.at(render(platform::PixelRect{8, 0, 8, 8}), 8, 4);
  platform::ImageRef fourth = copies.at(render(platform::PixelRect{8, 0, 8, 8}), 8, 4);
  EXPECT_EQ(first->bgra, firstPixels); // held images are never written
  const platform::Image* firstAt = first.get();
  first.reset();
  platform::ImageRef fifth = copies.at(render(std::nullopt), 8, 4);
  EXPECT_EQ(fifth.get(), firstAt);
  EXPECT_EQ(wholePixels(*fifth), wholePixels(*previewModelAt(render(std::nullopt), 8, 4)));
}

TEST(PreviewModelTest, ARenderOfThePreviewsSizeOrNoneIsHandedOnAsItIs) {
  platform::ImageRef model = render(std::nullopt);
  EXPECT_EQ(previewModelAt(model, 16, 8), model);
  EXPECT_EQ(previewModelAt(nullptr, 8, 4), nullptr);
}

} // namespace
} // namespace lanternfly
