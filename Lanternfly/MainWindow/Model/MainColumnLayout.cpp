/*
 * Picks the full or folded column from two heights and builds the tooltip to match, keeping no
 * state between calls.
 */
#include "Lanternfly/MainWindow/Model/MainColumnLayout.h"

#include "Lanternfly/MainWindow/Model/KeyboardLegendModel.h"

namespace lanternfly::mainwindow::MainColumnLayout {

Arrangement forRoom(double room, double foldedNeeds) {
  if (room >= fullHeight - 0.5) {
    return {};
  }
  // With 300 of room and 310 needed the top bar hides, since 310 is more than 300.5.
  return {false, foldedNeeds <= room + 0.5, foldedMargin, foldedSpacing};
}

std::string guideToolTip(bool legendFolded) {
  std::string text = "Load Lanternfly Guide";
  if (!legendFolded) {
    return text;
  }
  text += "\n";
  for (const LegendEntry& entry : keyboardLegendEntries()) {
    text += "\n" + entry.key + "  " + entry.label;
  }
  return text;
}

} // namespace lanternfly::mainwindow::MainColumnLayout
