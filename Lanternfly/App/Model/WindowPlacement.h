#pragma once
// Where the main window goes on the screens at hand: its first size and
// place come from the screen it opens on, and a saved frame that no longer
// fits a screen (a smaller screen now, a place above its top) is brought back
// onto one. Sizes always follow the window's size rule; the menu bar above
// the content (`barHeight`) and the window manager's frame come on top.
//
// Pure functions; any thread.

#include <vector>

#include "Lanternfly/App/Model/WindowSizeRule.h"

namespace lanternfly::app::WindowPlacement {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What the window manager draws around the window (a title bar, borders).
struct Margins {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// A window: the top-left of its frame and the size of its content (the
// size rule's content, without the menu bar).
struct Placement {
  double x = 0;
  double y = 0;
  WindowSizeRule::Size content;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Of the share of a screen a first window takes at most, across and down.
inline constexpr double firstWidthShare = 0.75;
inline constexpr double firstHeightShare = 0.9;

// The largest content the rule allows (not over `content`'s width) whose
// frame fits `area`; never below the rule's minimum, even when that does not.
WindowSizeRule::Size fittedContent(WindowSizeRule::Size content, Rect area, Margins frame, double barHeight);

// The first window on a screen whose free area is `area`: as large as the
// rule allows within three quarters of its width and nine tenths of its
// height, centred in it.
Placement first(Rect area, Margins frame, double barHeight);

// `saved` made to fit one of `areas` (the free areas of the screens, the
// primary first): the screen holding most of it, or the primary when it lies
// on none. Its content shrinks (under the rule) when its frame is larger
// than that screen; it moves only as far as it must to lie wholly on it, so
// its title bar is never above the screen's top. A saved frame that fits
// comes back as it was.
Placement ontoScreen(Placement saved, const std::vector<Rect>& areas, Margins frame, double barHeight);

} // namespace lanternfly::app::WindowPlacement
