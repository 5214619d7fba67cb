#pragma once
// How the rows under the preview use the height the window gives them. The
// whole column (the control strip; the top bar, the panels row and the
// keyboard legend with 22 of margin around them and 16 between) takes 366. A
// window on a screen too short for that under a useful preview is given
// foldedHeight instead, and the column folds so that every control stays on
// screen above a larger preview: the keyboard legend moves into the "?"
// button's tooltip, the margins shrink to 12 and the rows sit 8 apart; and
// while something else needs the room (the ink row while drawing or typing,
// a refused drop's line under the deck card) the top bar gives way to it.
//
// Pure functions; any thread.

#include <string>

namespace lanternfly::mainwindow::MainColumnLayout {

inline constexpr double fullHeight = 366;
inline constexpr double foldedHeight = 220;

struct Arrangement {
  bool legendShown = true;
  bool topBarShown = true;
  int margin = 22;  // around the top bar, panels row and legend
  int spacing = 16; // between them
  friend bool operator==(const Arrangement&, const Arrangement&) = default;
};

// The arrangement for `room` below the preview: the whole column where it
// fits (half a unit short still counts), the folded one where it does not.
// `foldedNeeds` is the height the folded column's rows take with the top bar
// (their margins and spacing included); the top bar hides when it is more
// than `room`.
Arrangement forRoom(double room, double foldedNeeds = 0);

// The margin and spacing of the folded column.
inline constexpr int foldedMargin = 12;
inline constexpr int foldedSpacing = 8;

// The "?" button's tooltip: its own title, and below it the keyboard legend
// while the legend is folded into it.
std::string guideToolTip(bool legendFolded);

} // namespace lanternfly::mainwindow::MainColumnLayout
