#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/gl/ImageTextureCache.h"

using namespace lanternfly::platform;

namespace {

// Every pixel read one at a time: the rectangle round the non-zero alphas
// (within the drawn area when one is named) and whether all are 255.
ImageCoverage coverageOneByOne(const Image& image) {
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  bool opaque = !image.drawnArea || *image.drawnArea == PixelRect{0, 0, image.width, image.height};
  const PixelRect area = image.drawnArea.value_or(PixelRect{0, 0, image.width, image.height});
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t alpha = image.pixel(x, y)[3];
      opaque = opaque && alpha == 255;
      const bool inside = x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
      if (alpha != 0 && inside) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
  }
  ImageCoverage coverage;
  coverage.opaque = opaque;
  if (x1 >= 0) {
    coverage.visible = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
  return coverage;
}

std::shared_ptr<Image> clearImage(int width, int height, size_t padding) {
  auto image = makeImage(width, height);
  image->stride = 4 * static_cast<size_t>(width) + padding;
  // Padding past each row holds alpha that must not count.
  image->bgra.assign(image->stride * static_cast<size_t>(height), 0xFF);
  for (int y = 0; y < height; ++y) {
    std::fill_n(image->bgra.data() + image->stride * static_cast<size_t>(y), 4 * static_cast<size_t>(width), uint8_t{0});
  }
  return image;
}

void setAlpha(Image& image, int x, int y, uint8_t alpha) {
  image.bgra[image.stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(x) + 3] = alpha;
}

} // namespace

// Single pixels and scattered ones at every place the wide reads split a
// row (the first and last sixteen pixels, a row's tail past the last whole
// sixteen, either side of a drawn area's edges), with and without padding.
TEST(ImageCoverage, FindsTheRectangleRoundEveryNonClearPixel) {
  struct Case {
    int width, height;
    size_t padding;
    std::vector<std::pair<int, int>> pixels;
    std::optional<PixelRect> drawn;
  } cases[] = {
      {37, 9, 0, {}, std::nullopt},
      {37, 9, 0, {{0, 0}}, std::nullopt},
      {37, 9, 12, {{36, 8}}, std::nullopt},
      {37, 9, 12, {{15, 4}, {16, 4}}, std::nullopt},
      {37, 9, 0, {{31, 2}, {32, 6}, {5, 5}}, std::nullopt},
      {64, 5, 4, {{20, 0}, {47, 4}, {3, 2}, {60, 3}}, std::nullopt},
      {64, 5, 4, {{20, 1}, {47, 3}, {3, 2}, {60, 2}}, PixelRect{10, 1, 40, 3}},
      {64, 5, 0, {{9, 2}, {50, 2}}, PixelRect{10, 1, 40, 3}},
      {70, 6, 0, {{35, 0}, {35, 5}, {0, 3}, {69, 2}}, PixelRect{0, 0, 70, 6}},
      {1, 1, 0, {{0, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto image = clearImage(c.width, c.height, c.padding);
    for (auto [x, y] : c.pixels) {
      setAlpha(*image, x, y, 1);
    }
    image->drawnArea = c.drawn;
    const ImageCoverage expected = coverageOneByOne(*image);
    const ImageCoverage seen = coverageOf(*image);
    EXPECT_EQ(seen.visible, expected.visible) << c.width << "x" << c.height << " with " << c.pixels.size() << " pixels";
    EXPECT_EQ(seen.opaque, expected.opaque) << c.width << "x" << c.height << " with " << c.pixels.size() << " pixels";
  }
  // Random shapes of random sizes.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const int width = 1 + static_cast<int>(random() % 90), height = 1 + static_cast<int>(random() % 12);
    auto image = clearImage(width, height, 4 * (random() % 3));
    const int count = static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      setAlpha(*image, static_cast<int>(random() % static_cast<unsigned>(width)),
               static_cast<int>(random() % static_cast<unsigned>(height)), static_cast<uint8_t>(1 + random() % 255));
    }
    if (random() % 2) {
      const int x = static_cast<int>(random() % static_cast<unsigned>(width));
      const int y = static_cast<int>(random() % static_cast<unsigned>(height));
      image->drawnArea = PixelRect{x, y, 1 + static_cast<int>(random() % static_cast<unsigned>(width - x)),
                                   1 + static_cast<int>(random() % static_cast<unsigned>(height - y))};
    }
    const ImageCoverage expected = coverageOneByOne(*image);
    EXPECT_EQ(coverageOf(*image).visible, expected.visible) << "round " << round;
  }
}

// Opaque only when every pixel is: one pixel short of 255 anywhere (in a
// row's wide part or its tail) makes it translucent, and then it still
// says where it shows.
TEST(ImageCoverage, OpaqueOnlyWhenEveryPixelIs) {
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-1, -1}, {0, 0}, {40, 3}, {17, 1}, {5, 4}}) {
    auto image = clearImage(41, 5, 8);
    for (int j = 0; j < 5; ++j) {
      for (int i = 0; i < 41; ++i) {
        setAlpha(*image, i, j, 255);
      }
    }
    if (x >= 0) {
      setAlpha(*image, x, y, 254);
    }
    const ImageCoverage coverage = coverageOf(*image);
    EXPECT_EQ(coverage.opaque, x < 0) << x << "," << y;
    EXPECT_EQ(coverage.visible, (PixelRect{0, 0, 41, 5})) << x << "," << y;
  }
}
