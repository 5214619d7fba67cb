#pragma once
// The main window's size rule: the content is as tall as a 16:9 band as wide
// as the window (the output's proportion) plus a fixed allowance for the
// rows below the preview, at every width from 480 to 1280. The allowance is
// 366 for the whole column; a screen too short for that under a useful
// preview gets the folded column (the keyboard legend folded into the "?"
// button, the rows closer together), whose allowance is 220.
//
// Pure functions; any thread.

#include <optional>
#include <string_view>

#include "Lanternfly/MainWindow/Model/MainColumnLayout.h"

namespace lanternfly::app::WindowSizeRule {

inline constexpr double minimumWidth = 480;
inline constexpr double maximumWidth = 1280;
inline constexpr double aspectDivisor = 16.0 / 9.0;
inline constexpr double heightAllowance = mainwindow::MainColumnLayout::fullHeight;
inline constexpr double foldedHeightAllowance = mainwindow::MainColumnLayout::foldedHeight;
inline constexpr double tolerance = 0.5;
// Where the window's frame is kept in the settings.
inline constexpr std::string_view frameSettingsKey = "LanternflyMainWindow.v5";

// The rows below the preview: whole, or folded for a short screen.
enum class Column { full, folded };

double allowanceFor(Column column);

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The width brought into 480...1280.
double clampedWidth(double width);
// The content height for a content width already clamped, rounded to the
// nearest whole number, halves away from zero.
double heightFor(double width, Column column = Column::full);
// The content size the rule wants for `content`, or nothing when `content`
// is within half a unit of it on both axes (the window is then left alone).
std::optional<Size> correctedContentSize(Size content, Column column = Column::full);
// A live resize: the frame size to use for a proposed frame size, given the
// height the title bar takes (frame height minus content height).
Size resizedFrameSize(Size proposedFrame, double titleBarHeight, Column column = Column::full);

inline Size minimumContentSize(Column column = Column::full) {
  return {minimumWidth, heightFor(minimumWidth, column)};
}
inline Size maximumContentSize(Column column = Column::full) {
  return {maximumWidth, heightFor(maximumWidth, column)};
}

} // namespace lanternfly::app::WindowSizeRule
