#include "Lanternfly/Sessions/CaptionRasterizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Lanternfly/Sessions/tests/OffscreenGui.h"

namespace lanternfly::sessions {
namespace {

constexpr int W = 1920;
constexpr int H = 1080;

class CaptionRasterizerTest : public ::testing::Test {
protected:
  void SetUp() override { testing::offscreenGui(); }
};

// The bounding box of every pixel with any alpha.
struct Ink {
  int left = -1, top = -1, right = -1, bottom = -1;
  bool any() const { return left >= 0; }
};

Ink inkOf(const platform::Image& image) {
  Ink ink;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.pixel(x, y)[3] == 0) {
        continue;
      }
      if (!ink.any()) {
        ink = {x, y, x, y};
      }
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

// Rows [top, bottom] hold ink somewhere.
bool rowsHaveInk(const platform::Image& image, int top, int bottom) {
  for (int y = std::max(0, top); y <= std::min(image.height - 1, bottom); ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.pixel(x, y)[3] != 0) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(CaptionRasterizerTest, NothingForEmptyTextOrNoCanvas) {
  const auto white = annotationTextDefaultColor();
  EXPECT_EQ(renderAnnotationTexture("", W, H, white), nullptr);
  EXPECT_EQ(renderAnnotationTexture("hi", 0, H, white), nullptr);
  EXPECT_EQ(renderAnnotationTexture("hi", W, 0, white), nullptr);
  EXPECT_EQ(renderAnnotationTexture("hi", -5, -5, white), nullptr);
}

TEST_F(CaptionRasterizerTest, ALineFeedAloneGivesATransparentCanvas) {
  const auto image = renderAnnotationTexture("\n", W, H, annotationTextDefaultColor());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, W);
  EXPECT_EQ(image->height, H);
  EXPECT_EQ(image->stride, static_cast<size_t>(W) * 4);
  EXPECT_TRUE(image->premultiplied);
  EXPECT_FALSE(inkOf(*image).any());
}

TEST_F(CaptionRasterizerTest, TextSitsOnTheFirstBaselineAtTheSideMargin) {
  // "H" has a flat foot on the baseline and a straight left stem.
  const auto image = renderAnnotationTexture("HH", W, H, annotationTextDefaultColor());
  ASSERT_NE(image, nullptr);
  const Ink ink = inkOf(*image);
  ASSERT_TRUE(ink.any());
  // Baseline 151.2 px above the bottom edge: the foot's last row is just above it.
  const double baselineFromTop = H - 151.2;
  EXPECT_NEAR(ink.bottom + 1, baselineFromTop, 3.0);
  // Cap height of a ~154 px face: well over 60 px, under the base size 108 px.
  EXPECT_GT(ink.bottom - ink.top, 60);
  EXPECT_LT(ink.bottom - ink.top, 130);
  // The glyph's side bearing moves the stem a little right of the 43.2 px margin.
  EXPECT_GE(ink.left, 43);
  EXPECT_LE(ink.left, 43 + 30);
}

TEST_F(CaptionRasterizerTest, InkIsPremultipliedBgraInTheCallersColour) {
  const auto image = renderAnnotationTexture("HHHH", W, H, SrgbColor{1.0, 0.0, 0.0, 1.0});
  ASSERT_NE(image, nullptr);
  bool sawSolidRed = false;
  for (int y = 0; y < H && !sawSolidRed; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = image->pixel(x, y);
      ASSERT_LE(p[2], p[3]) << "red above alpha is not premultiplied";
      ASSERT_EQ(p[0], 0);
      ASSERT_EQ(p[1], 0);
      if (p[3] == 255 && p[2] == 255) {
        sawSolidRed = true;
        break;
      }
    }
  }
  EXPECT_TRUE(sawSolidRed);
}

TEST_F(CaptionRasterizerTest, ANewLineStacksTheOlderLineOneLineHeightHigher) {
  const auto one = renderAnnotationTexture("HH", W, H, annotationTextDefaultColor());
  const auto two = renderAnnotationTexture("HH\nHH", W, H, annotationTextDefaultColor());
  const auto gap = renderAnnotationTexture("HH\n\nHH", W, H, annotationTextDefaultColor());
  ASSERT_TRUE(one && two && gap);
  const Ink a = inkOf(*one);
  const Ink b = inkOf(*two);
  const Ink c = inkOf(*gap);
  EXPECT_EQ(b.bottom, a.bottom);
  EXPECT_NEAR(a.top - b.top, 129.6, 2.0);
  // The empty middle line still takes a line of height.
  EXPECT_NEAR(a.top - c.top, 2 * 129.6, 2.0);
}

TEST_F(CaptionRasterizerTest, OfALongCaptionOnlyTheNewestNineLinesAreDrawn) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) {
    twenty += "HH\n";
  }
  twenty += "HH";
  const auto image = renderAnnotationTexture(twenty, W, H, annotationTextDefaultColor());
  ASSERT_NE(image, nullptr);
  // Baselines (from the top): 928.8, 799.2, ..., 21.6 for the eighth line,
  // whose foot shows at the top edge; the ninth (-108.0) and older lines lie
  // above the canvas, so eight bands of ink are visible.
  EXPECT_TRUE(rowsHaveInk(*image, 5, 20));
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < H; ++y) {
    const bool ink = rowsHaveInk(*image, y, y);
    if (ink && !inBand) {
      ++bands;
    }
    inBand = ink;
  }
  EXPECT_EQ(bands, 8);
}

TEST_F(CaptionRasterizerTest, AWordWiderThanTheWrapWidthBreaksInside) {
  const std::string word(60, 'M'); // far wider than 1833.6 px at ~93 px a glyph
  const auto image = renderAnnotationTexture(word, W, H, annotationTextDefaultColor());
  ASSERT_NE(image, nullptr);
  const Ink ink = inkOf(*image);
  ASSERT_TRUE(ink.any());
  EXPECT_LE(ink.right, W - 43);
  // More than one line: ink reaches at least one line height above the first.
  EXPECT_TRUE(rowsHaveInk(*image, 0, static_cast<int>(H - 151.2 - 129.6 - 20)));
}

TEST_F(CaptionRasterizerTest, WordsWrapAtTheWrapWidth) {
  std::string words;
  for (int i = 0; i < 12; ++i) {
    words += "HHH ";
  }
  const auto image = renderAnnotationTexture(words, W, H, annotationTextDefaultColor());
  ASSERT_NE(image, nullptr);
  const Ink ink = inkOf(*image);
  EXPECT_LE(ink.right, W - 43);
  EXPECT_TRUE(rowsHaveInk(*image, 0, static_cast<int>(H - 151.2 - 129.6)));
}

} // namespace
} // namespace lanternfly::sessions
