// The main window's size rule and its live-resize form.

#include <gtest/gtest.h>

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
}

TEST(WindowSizeRuleTest, LiveResizeKeepsTheTitleBarAndIgnoresTheProposedHeight) {
  EXPECT_EQ(Rule::resizedFrameSize({2000, 10}, 28), (Rule::Size{1280, 1086 + 28}));
  EXPECT_EQ(Rule::resizedFrameSize({300, 5000}, 28), (Rule::Size{480, 636 + 28}));
  EXPECT_EQ(Rule::resizedFrameSize({1000, 0}, 0), (Rule::Size{1000, 929}));
}

} // namespace
} // namespace lanternfly::app
