/*
 * Derives the content height from the width: both size functions clamp the width first, then call
 * heightFor(), which does not clamp for itself.
 */
#include "Lanternfly/App/Model/WindowSizeRule.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::app::WindowSizeRule {

double clampedWidth(double width) { return std::max(std::min(width, maximumWidth), minimumWidth); }

double allowanceFor(Column column) { return column == Column::folded ? foldedHeightAllowance : heightAllowance; }

double heightFor(double width, Column column) { return std::round(width / aspectDivisor + allowanceFor(column)); }

std::optional<Size> correctedContentSize(Size content, Column column) {
  const double w = clampedWidth(content.width);
  const double h = heightFor(w, column);
  // At 640 wide the whole column wants 360 + 366 = 726, so a height of 726.4 is left alone and 727
  // is corrected.
  if (std::abs(content.width - w) <= tolerance && std::abs(content.height - h) <= tolerance) {
    return std::nullopt;
  }
  return Size{w, h};
}

Size resizedFrameSize(Size proposedFrame, double titleBarHeight, Column column) {
  const double w = clampedWidth(proposedFrame.width);
  return {w, heightFor(w, column) + titleBarHeight};
}

} // namespace lanternfly::app::WindowSizeRule
