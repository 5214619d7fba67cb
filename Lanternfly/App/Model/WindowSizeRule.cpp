#include "Lanternfly/App/Model/WindowSizeRule.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::app::WindowSizeRule {

double clampedWidth(double width) { return std::max(std::min(width, maximumWidth), minimumWidth); }

double heightFor(double width) { return std::round(width / aspectDivisor + heightAllowance); }

std::optional<Size> correctedContentSize(Size content) {
  const double w = clampedWidth(content.width);
  const double h = heightFor(w);
  if (std::abs(content.width - w) <= tolerance && std::abs(content.height - h) <= tolerance) {
    return std::nullopt;
  }
  return Size{w, h};
}

Size resizedFrameSize(Size proposedFrame, double titleBarHeight) {
  const double w = clampedWidth(proposedFrame.width);
  return {w, heightFor(w) + titleBarHeight};
}

} // namespace lanternfly::app::WindowSizeRule
