/*
 * Holds the filmstrip's small rules: when it shows, how zero-based indexes become texts counted
 * from one, and where to scroll for a cell.
 */
#include "Lanternfly/MainWindow/Model/FilmstripModel.h"

#include <algorithm>

namespace lanternfly::mainwindow {

bool filmstripIsShown(int slideCount) { return slideCount >= 2; }

std::string filmstripCounterText(int currentIndex, int slideCount) {
  return std::to_string(currentIndex + 1) + " / " + std::to_string(slideCount);
}

std::string filmstripCellHelp(int index) { return "Slide " + std::to_string(index + 1); }

int filmstripCentredOffset(int index, int slideCount, int viewportWidth) {
  constexpr int inset = 2;
  const int step = FilmstripLayout::cellWidth + FilmstripLayout::cellSpacing;
  const int contentWidth =
      slideCount <= 0 ? 0 : 2 * inset + slideCount * FilmstripLayout::cellWidth + (slideCount - 1) * FilmstripLayout::cellSpacing;
  const int cellCentre = inset + index * step + FilmstripLayout::cellWidth / 2;
  const int maxOffset = std::max(0, contentWidth - viewportWidth);
  // With 12 slides in a viewport of 520, the content is 694 wide and offsets end at 174: index 5
  // has its centre at 318 and gives 58, index 0 is held at 0 and index 11 at 174.
  return std::clamp(cellCentre - viewportWidth / 2, 0, maxOffset);
}

} // namespace lanternfly::mainwindow
