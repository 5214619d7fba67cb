#pragma once
// Where the main window goes on the screens at hand: its first size and
// place come from the screen it opens on, and a saved frame that no longer
// fits a screen (a smaller screen now, a place above its top) is brought back
// onto one. Sizes always follow the window's size rule; the menu bar above
// the content (`barHeight`) and the window manager's frame come on top.
// The screen also chooses the column under the preview: a screen too short
// for the whole column under a preview 640 wide (a 1280x720 or 1366x768
// laptop) gets the folded one, and its window the screen's whole height.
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
  WindowSizeRule::Column column = WindowSizeRule::Column::full;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Of the share of a screen a first window takes at most, across and down.
inline constexpr double firstWidthShare = 0.75;
inline constexpr double firstHeightShare = 0.9;
// The narrowest preview a screen's first window should have; a screen where
// the whole column leaves less gets the folded one.
inline constexpr double usefulPreviewWidth = 640;

// The largest content the rule for `column` allows (not over `content`'s
// width) whose frame fits `area`; never below the rule's minimum, even when
// that does not.
WindowSizeRule::Size fittedContent(WindowSizeRule::Size content, Rect area, Margins frame, double barHeight,
                                   WindowSizeRule::Column column = WindowSizeRule::Column::full);

// The column for a window on a screen whose free area is `area`: the whole
// one when the first window there, sized with it, has a preview at least
// usefulPreviewWidth wide; the folded one otherwise.
WindowSizeRule::Column columnFor(Rect area, Margins frame, double barHeight);

// The first window on a screen whose free area is `area`, with the column
// columnFor() chooses: as large as the rule allows within three quarters of
// its width and nine tenths of its height (the whole height with the folded
// column), centred in it.
Placement first(Rect area, Margins frame, double barHeight);

// A frame saved `width` wide at (x, y), brought back under the rule: the
// screen holding most of it (the primary when none) chooses the column,
// then it is made to fit that screen as ontoScreen() does.
Placement restored(double x, double y, double width, const std::vector<Rect>& areas, Margins frame,
                   double barHeight);

// `saved` made to fit one of `areas` (the free areas of the screens, the
// primary first): the screen holding most of it, or the primary when it lies
// on none. Its content shrinks (under the rule of its column) when its frame
// is larger than that screen; it moves only as far as it must to lie wholly on it, so
// its title bar is never above the screen's top. A saved frame that fits
// comes back as it was.
Placement ontoScreen(Placement saved, const std::vector<Rect>& areas, Margins frame, double barHeight);

} // namespace lanternfly::app::WindowPlacement
