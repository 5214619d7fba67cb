/*
 * Supplies the fixed shortcut list and a flow layout that places entries from widths the caller
 * has measured.
 */
#include "Lanternfly/MainWindow/Model/KeyboardLegendModel.h"

namespace lanternfly::mainwindow {

const std::vector<LegendEntry>& keyboardLegendEntries() {
  // Chords are written as this desktop writes them (Ctrl, Shift); the
  // single keys are the main view's and the sessions' own.
  static const std::vector<LegendEntry> entries{
      {1, "\u2190 \u2192", "prev / next"},
      {1, "V", "hide / show"},
      {1, "3", "hide / show 3D"},
      {1, "F", "fill / restore"},
      {1, "FF", "full bleed"},
      {1, "C", "center"},
      {1, "R", "reset"},
      {2, "G", "go live"},
      {2, "D", "draw"},
      {2, "Ctrl+D", "fingerpaint"},
      {2, "DD", "clear ink"},
      {2, "T", "type"},
      {2, "Ctrl+\u232B", "clear text"},
      {2, "Ctrl+T", "exit type"},
      {2, "S", "swap"},
      {2, "Shift+F", "swap fit / fill"},
      {2, "H", "hand gestures"},
      {2, "L", "lock input"},
      {2, "M", "mirror preview"},
  };
  return entries;
}

std::string legendAccessibleName(const LegendEntry& entry) { return entry.key + " key: " + entry.label; }

std::vector<LegendPlacement> flowLegend(const std::vector<int>& widths, const std::vector<int>& rows, int available,
                                        int spacing) {
  std::vector<LegendPlacement> placements;
  placements.reserve(widths.size());
  // Starts one before the first line, since the first entry opens a line and makes this 0.
  int line = -1;
  int x = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    const bool newRow = i == 0 || (i < rows.size() && rows[i] != rows[i - 1]);
    const bool overflows = x > 0 && x + spacing + widths[i] > available;
    if (newRow || overflows) {
      ++line;
      x = 0;
    } else if (x > 0) {
      x += spacing;
    }
    placements.push_back({line, x});
    x += widths[i];
  }
  return placements;
}

} // namespace lanternfly::mainwindow
