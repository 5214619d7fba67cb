#pragma once
// The legend of keyboard shortcuts under the preview: two fixed rows of
// entries, each a key (as shown: arrows, ⌫, Ctrl+ and Shift+ chords) and a short
// lower-case description. It lists keys bound elsewhere and never changes.
// Each row flows onto as many lines as the width needs, so every entry shows
// at every width.
//
// Pure data and functions; any thread.

#include <string>
#include <vector>

namespace lanternfly::mainwindow {

struct LegendEntry {
  int row = 1; // 1 or 2
  std::string key;
  std::string label;
  friend bool operator==(const LegendEntry&, const LegendEntry&) = default;
};

// All entries, row 1 first, in reading order.
const std::vector<LegendEntry>& keyboardLegendEntries();

// What assistive technology reads for an entry: "F key: fill / restore".
std::string legendAccessibleName(const LegendEntry& entry);

// Where an entry goes when the rows flow into `available` width: its line
// (from 0) and its left edge.
struct LegendPlacement {
  int line = 0;
  int x = 0;
  friend bool operator==(const LegendPlacement&, const LegendPlacement&) = default;
};

// Places entries of `widths` (in order, each on the logical row `rows` gives)
// left to right with `spacing` between them; an entry that would cross
// `available` starts a new line, and each logical row starts a line of its
// own. An entry wider than the whole width gets a line to itself.
std::vector<LegendPlacement> flowLegend(const std::vector<int>& widths, const std::vector<int>& rows, int available,
                                        int spacing);

} // namespace lanternfly::mainwindow
