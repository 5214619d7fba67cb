#pragma once
// The main window's size rule: the content is as tall as a 16:9 band as wide
// as the window (the output's proportion) plus a fixed 366 for the rows
// below the preview, at every width from 480 to 1280.
//
// Pure functions; any thread.

#include <optional>
#include <string_view>

namespace lanternfly::app::WindowSizeRule {

inline constexpr double minimumWidth = 480;
inline constexpr double maximumWidth = 1280;
inline constexpr double aspectDivisor = 16.0 / 9.0;
inline constexpr double heightAllowance = 366;
inline constexpr double tolerance = 0.5;
// Where the window's frame is kept in the settings.
inline constexpr std::string_view frameSettingsKey = "LanternflyMainWindow.v5";

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The width brought into 480...1280.
double clampedWidth(double width);
// The content height for a content width already clamped, rounded to the
// nearest whole number, halves away from zero.
double heightFor(double width);
// The content size the rule wants for `content`, or nothing when `content`
// is within half a unit of it on both axes (the window is then left alone).
std::optional<Size> correctedContentSize(Size content);
// A live resize: the frame size to use for a proposed frame size, given the
// height the title bar takes (frame height minus content height).
Size resizedFrameSize(Size proposedFrame, double titleBarHeight);

inline Size minimumContentSize() { return {minimumWidth, heightFor(minimumWidth)}; }
inline Size maximumContentSize() { return {maximumWidth, heightFor(maximumWidth)}; }

} // namespace lanternfly::app::WindowSizeRule
