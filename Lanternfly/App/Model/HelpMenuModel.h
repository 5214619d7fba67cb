#pragma once
// What the application's menus hold, derived from the shell's state: the
// application menu's About and Quit, and the Help menu with the guide, the
// compatibility page, the update check, the camera removal, the three
// maintenance items (always shown, grouped between separators: an item that
// only a held modifier reveals cannot be reached with the mouse on Linux,
// where Alt+click moves the window), the first-run reset and the ZEPH bridge
// items that follow the bridge's state. Shortcuts are Qt key sequences (Ctrl
// stands for Command, Alt for Option). Titles are plain text: a widget that
// shows one must not read "&" as a mnemonic.
//
// Pure functions; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternfly::app {

enum class MenuCommand {
  none,
  about,
  quit,
  loadGuide,
  compatibility,
  checkForUpdates,
  removeCamera,
  saveDiagnostics,
  resetFirstRun,
  skipSetup,
  bridgeRunning,
  startBridge,
  stopBridge,
};

struct MenuItem {
  MenuCommand command = MenuCommand::none; // none: a separator
  std::string title;
  std::string shortcut; // empty: none
  bool enabled = true;
  bool hidden = false;
  bool isSeparator() const { return command == MenuCommand::none; }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

namespace HelpMenuModel {

std::vector<MenuItem> applicationMenu();
// The Help menu for the bridge's state (a start under way disables Start).
std::vector<MenuItem> helpMenu(std::optional<uint16_t> bridgePort, bool bridgeStarting = false);

// Removes items whose title mentions both "feedback" and "apple" (any
// case), and a separator left trailing at the end by such a removal.
void pruneFeedbackItems(std::vector<MenuItem>& items);

} // namespace HelpMenuModel

} // namespace lanternfly::app
