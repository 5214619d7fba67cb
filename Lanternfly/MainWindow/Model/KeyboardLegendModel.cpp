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

} // namespace lanternfly::mainwindow
