// The main window's size rule and its live-resize form.

#include <gtest/gtest.h>

#include "Lanternfly/App/Model/WindowPlacement.h"
#include "Lanternfly/App/Model/WindowSizeRule.h"

namespace lanternfly::app {
namespace {

namespace Rule = WindowSizeRule;

TEST(WindowSizeRuleTest, ContentSizeFollowsTheWidth) {
  struct Case {
    Rule::Size content;
    std::optional<Rule::Size> expected;
  } cases[] = {
      {{1000, 700}, Rule::Size{1000, 929}}, // 928.5 rounds up
      {{500, 700}, Rule::Size{500, 647}},   // 647.25 rounds down
      {{488, 700}, Rule::Size{488, 641}},   // 640.5 rounds up
      {{720, 771.3}, std::nullopt},         // within half a unit: untouched
      {{2000, 900}, Rule::Size{1280, 1086}},
      {{300, 900}, Rule::Size{480, 636}},
      {{1280, 1086}, std::nullopt},
      {{1280, 1087}, Rule::Size{1280, 1086}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rule::correctedContentSize(c.content), c.expected) << c.content.width << "x" << c.content.height;
  }
  EXPECT_EQ(Rule::minimumContentSize(), (Rule::Size{480, 636}));
  EXPECT_EQ(Rule::maximumContentSize(), (Rule::Size{1280, 1086}));
  // The folded column: the same band over 220.
  EXPECT_EQ(Rule::correctedContentSize({1000, 700}, Rule::Column::folded), (Rule::Size{1000, 783}));
  EXPECT_EQ(Rule::correctedContentSize({796, 668}, Rule::Column::folded), std::nullopt);
  EXPECT_EQ(Rule::minimumContentSize(Rule::Column::folded), (Rule::Size{480, 490}));
  EXPECT_EQ(Rule::maximumContentSize(Rule::Column::folded), (Rule::Size{1280, 940}));
}

TEST(WindowSizeRuleTest, LiveResizeKeepsTheTitleBarAndIgnoresTheProposedHeight) {
  EXPECT_EQ(Rule::resizedFrameSize({2000, 10}, 28), (Rule::Size{1280, 1086 + 28}));
  EXPECT_EQ(Rule::resizedFrameSize({300, 5000}, 28), (Rule::Size{480, 636 + 28}));
  EXPECT_EQ(Rule::resizedFrameSize({1000, 0}, 0), (Rule::Size{1000, 929}));
}

namespace Place = WindowPlacement;

// A 28-unit title bar and a 24-unit menu bar above the content.
constexpr Place::Margins titleBar{0, 28, 0, 0};
constexpr double menuBar = 24;

// The first window takes its size from the screen: as large as the rule
// allows within three quarters of the width and nine tenths of the height,
// centred. A screen too short for the whole column under a preview 640 wide
// gets the folded column and its window the whole height; a screen tall
// enough keeps the whole column.
TEST(WindowPlacementTest, TheFirstWindowFitsTheScreenItOpensOn) {
  constexpr auto full = Rule::Column::full;
  constexpr auto folded = Rule::Column::folded;
  struct Case {
    Place::Rect area;
    Place::Placement expected;
  } cases[] = {
      // 1080 high: content (1080 - 52) - 366 = 662 tall allows 1176 wide.
      {{0, 0, 1920, 1200}, {372, 60, {1176, 1028}, full}},
      {{0, 0, 1920, 1080}, {468, 54, {984, 920}, full}},
      // Just tall enough for the whole column under a preview over 640 wide.
      {{0, 0, 1440, 900}, {372, 45, {696, 758}, full}},
      // Laptops: the whole column would leave 480 or less; folded, the
      // preview is 796, 739, 668, 881, 824 and 938 wide.
      {{0, 0, 1280, 720}, {242, 0, {796, 668}, folded}},
      {{0, 32, 1280, 688}, {270, 32, {739, 636}, folded}},
      {{0, 36, 1280, 648}, {306, 36, {668, 596}, folded}},
      {{0, 0, 1366, 768}, {242, 0, {881, 716}, folded}},
      {{0, 32, 1366, 736}, {271, 32, {824, 684}, folded}},
      {{0, 0, 1280, 800}, {171, 0, {938, 748}, folded}},
      // Smaller than the whole column's minimum: folded, it fits.
      {{0, 0, 800, 600}, {108, 0, {583, 548}, folded}},
      // Wide and tall: the rule's largest.
      {{0, 0, 3840, 2160}, {1280, 511, {1280, 1086}, full}},
  };
  for (const auto& c : cases) {
    const auto placed = Place::first(c.area, titleBar, menuBar);
    EXPECT_EQ(placed, c.expected) << c.area.width << "x" << c.area.height << ": " << placed.x << "," << placed.y << " "
                                  << placed.content.width << "x" << placed.content.height;
    EXPECT_EQ(placed.content.height, Rule::heightFor(placed.content.width, placed.column));
    EXPECT_LE(placed.y + placed.content.height + menuBar + titleBar.top, c.area.y + c.area.height)
        << c.area.width << "x" << c.area.height << ": the whole window is on the screen";
    EXPECT_EQ(Place::columnFor(c.area, titleBar, menuBar), c.expected.column);
  }
}

// A saved frame that fits a screen comes back as it was; one above a
// screen's top or beyond its edge moves just onto it; one larger than the
// screen shrinks under the rule; one on no screen goes to the primary.
TEST(WindowPlacementTest, ASavedFrameIsBroughtBackOntoAScreen) {
  const std::vector<Place::Rect> screens = {{0, 0, 1280, 720}, {1280, 0, 1920, 1200}};
  struct Case {
    Place::Placement saved;
    Place::Placement expected;
  } cases[] = {
      {{100, 30, {480, 636}}, {100, 30, {480, 636}}},
      // Its bottom edge below the screen's: up just enough.
      {{100, 40, {480, 636}}, {100, 32, {480, 636}}},
      // 960 wide at y -93 on the small screen: as large as fits, at its top.
      {{160, -93, {960, 906}}, {160, 0, {536, 668}}},
      {{1500, 100, {960, 906}}, {1500, 100, {960, 906}}},
      {{1500, -40, {960, 906}}, {1500, 0, {960, 906}}},
      {{2900, 300, {960, 906}}, {2240, 242, {960, 906}}},
      {{-5000, -5000, {720, 771}}, {0, 0, {536, 668}}},
  };
  for (const auto& c : cases) {
    const auto placed = Place::ontoScreen(c.saved, screens, titleBar, menuBar);
    EXPECT_EQ(placed, c.expected) << c.saved.x << "," << c.saved.y << ": " << placed.x << "," << placed.y << " "
                                  << placed.content.width << "x" << placed.content.height;
  }
}

// A saved frame's column comes from the screen it comes back on: folded on
// the short one, whole on the tall one.
TEST(WindowPlacementTest, ASavedFrameTakesTheColumnOfItsScreen) {
  const std::vector<Place::Rect> screens = {{0, 0, 1280, 720}, {1280, 0, 1920, 1200}};
  constexpr auto full = Rule::Column::full;
  constexpr auto folded = Rule::Column::folded;
  struct Case {
    double x, y, width;
    Place::Placement expected;
  } cases[] = {
      {100, 30, 480, {100, 30, {480, 490}, folded}},
      {160, -93, 960, {160, 0, {796, 668}, folded}},
      {1500, 100, 960, {1500, 100, {960, 906}, full}},
      {1500, 100, 300, {1500, 100, {480, 636}, full}},
  };
  for (const auto& c : cases) {
    const auto placed = Place::restored(c.x, c.y, c.width, screens, titleBar, menuBar);
    EXPECT_EQ(placed, c.expected) << c.x << "," << c.y << " " << c.width << ": " << placed.x << "," << placed.y << " "
                                  << placed.content.width << "x" << placed.content.height;
  }
}

} // namespace
} // namespace lanternfly::app
