/*
 * Checks the fitting of content into a container: the content keeps its aspect, is scaled until
 * one side touches, and is centred along the other. Sizes that cannot be drawn give the default
 * rectangle.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Lanternfly/MainWindow/Model/SlideViewGeometry.h"

namespace lanternfly::mainwindow {
namespace {

TEST(AspectFitRect, LetterboxesPillarboxesAndFills) {
  struct Case {
    double w, h, W, H;
    FitRect expected;
  };
  // The smaller of the two side ratios is the scale. For 1600x900 in 1000x1000 that is 1000 / 1600
  // = 0.625, so the height is 562.5 and the band above is (1000 - 562.5) / 2 = 218.75.
  const Case cases[] = {
      {1600, 900, 1000, 1000, {0, 218.75, 1000, 562.5}},  // wider: bands above and below
      {900, 1600, 1000, 1000, {218.75, 0, 562.5, 1000}},  // taller: bands left and right
      {1920, 1080, 1280, 720, {0, 0, 1280, 720}},         // same aspect fills
      {100, 100, 300, 200, {50, 0, 200, 200}},            // smaller content is scaled up
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aspectFitRect(c.w, c.h, c.W, c.H), c.expected) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
  }
}

TEST(AspectFitRect, AnyEmptyOrNegativeSideDrawsNothing) {
  // NaN compares false with everything, so a test for "zero or less" would let it through; it
  // needs a row of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double sides[][4] = {{0, 900, 1000, 1000}, {1600, 0, 1000, 1000}, {1600, 900, 0, 1000},
                             {1600, 900, 1000, 0}, {-1, 900, 1000, 1000}, {1600, 900, 1000, -5},
                             {nan, 900, 1000, 1000}};
  for (const auto& s : sides) {
    EXPECT_EQ(aspectFitRect(s[0], s[1], s[2], s[3]), FitRect{});
  }
}

} // namespace
} // namespace lanternfly::mainwindow
