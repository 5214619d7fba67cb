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
