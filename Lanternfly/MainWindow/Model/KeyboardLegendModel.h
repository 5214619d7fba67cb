#pragma once
// The legend of keyboard shortcuts under the preview: two fixed rows of
// entries, each a key (as shown: arrows, ⌫, Ctrl+ and Shift+ chords) and a short
// lower-case description. It lists keys bound elsewhere and never changes.
//
// Pure data; any thread.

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

} // namespace lanternfly::mainwindow
