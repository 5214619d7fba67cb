#include <gtest/gtest.h>

#include "Lanternfly/MainWindow/Model/FilmstripModel.h"
#include "Lanternfly/MainWindow/Model/KeyboardLegendModel.h"

namespace lanternfly::mainwindow {
namespace {

TEST(KeyboardLegend, TwoFixedRowsInOrder) {
  std::vector<std::string> row1;
  std::vector<std::string> row2;
  for (const LegendEntry& e : keyboardLegendEntries()) {
    (e.row == 1 ? row1 : row2).push_back(e.key + "=" + e.label);
  }
  EXPECT_EQ(row1, (std::vector<std::string>{"\u2190 \u2192=prev / next", "V=hide / show", "3=hide / show 3D",
                                            "F=fill / restore", "FF=full bleed", "C=center", "R=reset"}));
  EXPECT_EQ(row2, (std::vector<std::string>{"G=go live", "D=draw", "Ctrl+D=fingerpaint", "DD=clear ink", "T=type",
                                            "Ctrl+\u232B=clear text", "Ctrl+T=exit type", "S=swap",
                                            "Shift+F=swap fit / fill", "H=hand gestures", "L=lock input",
                                            "M=mirror preview"}));
  EXPECT_EQ(legendAccessibleName(keyboardLegendEntries().front()), "\u2190 \u2192 key: prev / next");
}

// Rows flow onto further lines rather than running past the edge; each
// logical row starts a line.
TEST(KeyboardLegend, RowsFlowIntoTheWidth) {
  using P = LegendPlacement;
  const std::vector<int> widths = {50, 40, 30, 60, 20};
  const std::vector<int> rows = {1, 1, 1, 2, 2};
  struct Case {
    int available;
    std::vector<P> want;
  };
  const Case cases[] = {
      {1000, {{0, 0}, {0, 60}, {0, 110}, {1, 0}, {1, 70}}}, // everything fits; row 2 on a line of its own
      {99, {{0, 0}, {1, 0}, {1, 50}, {2, 0}, {2, 70}}},     // 50 + 10 + 40 > 99: the second entry wraps
      {20, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},       // narrower than every entry: one a line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flowLegend(widths, rows, c.available, 10), c.want) << c.available;
  }
  // Every entry stays inside the width whenever it fits on a line at all.
  for (int available : {960, 600, 480, 200}) {
    const auto placements = flowLegend(widths, rows, available, 10);
    for (size_t i = 0; i < widths.size(); ++i) {
      EXPECT_LE(placements[i].x + widths[i], std::max(available, widths[i])) << available << " entry " << i;
    }
  }
}

TEST(Filmstrip, ShowsForTwoOrMoreSlidesAndCounts) {
  EXPECT_FALSE(filmstripIsShown(0));
  EXPECT_FALSE(filmstripIsShown(1));
  EXPECT_TRUE(filmstripIsShown(2));
  EXPECT_EQ(filmstripCounterText(0, 12), "1 / 12");
  EXPECT_EQ(filmstripCellHelp(2), "Slide 3");
}

TEST(Filmstrip, CentresTheCurrentCellWithinTheContent) {
  // 20 cells: 2 + 20*52 + 19*6 + 2 = 1158 wide, in a 520 viewport.
  EXPECT_EQ(filmstripCentredOffset(0, 20, 520), 0) << "clamped at the start";
  EXPECT_EQ(filmstripCentredOffset(10, 20, 520), 2 + 10 * 58 + 26 - 260);
  EXPECT_EQ(filmstripCentredOffset(19, 20, 520), 1158 - 520) << "clamped at the end";
  EXPECT_EQ(filmstripCentredOffset(1, 3, 520), 0) << "content narrower than the viewport";
}

} // namespace
} // namespace lanternfly::mainwindow
