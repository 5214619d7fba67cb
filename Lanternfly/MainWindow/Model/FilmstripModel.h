#pragma once
// The slide filmstrip's texts and rules: it shows only for a live source of
// two or more slides, counts "3 / 12", and names each cell "Slide 3".
//
// Pure functions; main thread in the application.

#include <string>

namespace lanternfly::mainwindow {

struct FilmstripLayout {
  static constexpr int cellWidth = 52;
  static constexpr int cellHeight = 30;
  static constexpr int cellSpacing = 6;
  static constexpr int scrollerHeight = 38;
  static constexpr int scrollerMaxWidth = 520;
  // The strip's insets around its row (left and right, top and bottom).
  static constexpr int insetX = 10;
  static constexpr int insetY = 8;
};

bool filmstripIsShown(int slideCount);
std::string filmstripCounterText(int currentIndex, int slideCount);
std::string filmstripCellHelp(int index);
// The horizontal scroll offset that centres cell `index` in a viewport of
// `viewportWidth`, clamped to the content (2 pt inset on each side).
int filmstripCentredOffset(int index, int slideCount, int viewportWidth);

} // namespace lanternfly::mainwindow
