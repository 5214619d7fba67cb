// The column under the preview: whole where the window gives it its full
// height, folded (legend in the "?" tooltip, rows closer) where it does not.
#include <gtest/gtest.h>

#include "Lanternfly/MainWindow/Model/MainColumnLayout.h"

namespace lanternfly::mainwindow {
namespace {

TEST(MainColumnLayout, FoldsWhereTheWholeColumnDoesNotFit) {
  using Arrangement = MainColumnLayout::Arrangement;
  const Arrangement whole{true, true, 22, 16};
  const Arrangement folded{false, true, 12, 8};
  const Arrangement withoutTopBar{false, false, 12, 8};
  struct Case {
    double room;
    double foldedNeeds;
    Arrangement expected;
  } cases[] = {
      {366, 0, whole},
      {365.5, 0, whole},
      {600, 0, whole},
      {366, 420, whole}, // the whole column has room for the ink row of its own
      {365, 0, folded},
      {214, 214, folded},
      {214, 214.5, folded},
      {214, 252, withoutTopBar}, // drawing: the ink row takes the top bar's place
      {0, 0, folded},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MainColumnLayout::forRoom(c.room, c.foldedNeeds), c.expected) << c.room << " " << c.foldedNeeds;
  }
}

TEST(MainColumnLayout, TheFoldedLegendReadsInTheGuideButtonsTooltip) {
  EXPECT_EQ(MainColumnLayout::guideToolTip(false), "Load Lanternfly Guide");
  const std::string folded = MainColumnLayout::guideToolTip(true);
  EXPECT_EQ(folded.rfind("Load Lanternfly Guide\n\n", 0), 0u);
  for (const char* line : {"\n\u2190 \u2192  prev / next", "\nF  fill / restore", "\nM  mirror preview"}) {
    EXPECT_NE(folded.find(line), std::string::npos) << line;
  }
}

} // namespace
} // namespace lanternfly::mainwindow
