/*
 * Builds the menus as plain lists of items, computed afresh from the arguments with no state kept
 * between calls. Separators are default items, recognised by their empty command. The bridge
 * entries at the end of the Help menu depend on whether a port is known and whether a start is
 * under way.
 */
#include "Lanternfly/App/Model/HelpMenuModel.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace lanternfly::app::HelpMenuModel {

namespace {

MenuItem separator() { return MenuItem{}; }

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char can give for the UTF-8 bytes of
  // the ellipsis in some titles.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

} // namespace

std::vector<MenuItem> applicationMenu() {
  return {{MenuCommand::about, "About Lanternfly", "", true, false},
          separator(),
          {MenuCommand::quit, "Quit Lanternfly", "Ctrl+Q", true, false}};
}

std::vector<MenuItem> helpMenu(std::optional<uint16_t> bridgePort, bool bridgeStarting) {
  std::vector<MenuItem> items = {
      {MenuCommand::loadGuide, "Load Lanternfly Guide", "", true, false},
      {MenuCommand::compatibility, "Compatibility & FAQ\u2026", "", true, false},
      {MenuCommand::checkForUpdates, "Check for Updates\u2026", "Ctrl+Alt+U", true, false},
      separator(),
      {MenuCommand::removeCamera, "Remove Lanternfly Camera\u2026", "", true, false},
      separator(),
      {MenuCommand::saveDiagnostics, "Save Diagnostics\u2026", "", true, false},
      {MenuCommand::resetFirstRun, "Reset First-Run Walkthrough\u2026", "", true, false},
      {MenuCommand::skipSetup, "Skip Setup (Override)\u2026", "Ctrl+Alt+Shift+S", true, false},
      separator(),
  };
  if (bridgePort) {
    items.push_back({MenuCommand::bridgeRunning,
                     "ZEPH Bridge Running \u00B7 ws://127.0.0.1:" + std::to_string(*bridgePort), "", false, false});
  }
  // With a port, Start is disabled and Stop enabled; while starting without a port both are
  // disabled; otherwise only Start is enabled.
  items.push_back(
      {MenuCommand::startBridge, "Start ZEPH Bridge (Zoom) :8787", "Ctrl+Alt+Shift+B", !bridgePort && !bridgeStarting, false});
  items.push_back({MenuCommand::stopBridge, "Stop ZEPH Bridge", "", bridgePort.has_value(), false});
  return items;
}

void pruneFeedbackItems(std::vector<MenuItem>& items) {
  // Walks backwards so that erasing an item does not shift those still to be visited.
  for (size_t i = items.size(); i-- > 0;) {
    // Needed after two removals in one step: in {A, separator, match}, index 2 takes the separator
    // along, leaving one item, and the next index, 1, is past the end.
    if (i >= items.size()) {
      continue;
    }
    const std::string title = lower(items[i].title);
    if (title.find("feedback") == std::string::npos || title.find("apple") == std::string::npos) {
      continue;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    if (i > 0 && items[i - 1].isSeparator() && i - 1 == items.size() - 1) {
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
  }
}

} // namespace lanternfly::app::HelpMenuModel
