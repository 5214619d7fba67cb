#pragma once
// The application's menu bar: the application menu (About, Quit) and the
// Help menu, built from HelpMenuModel and rebuilt whenever the bridge's
// state changes. Feedback-to-Apple items are pruned. Every shortcut works
// from launch, from any window of the application (a sheet over the main
// window included). A menu closed with Escape hands the keys straight back
// to the window, so the next arrow pages rather than walking the bar.
//
// GUI thread only.

#include <QMenuBar>
#include <QPointer>

#include <functional>
#include <optional>

#include "Lanternfly/App/Model/HelpMenuModel.h"

namespace lanternfly::app {

class AppMenus final : public QMenuBar {
public:
  using Handler = std::function<void(MenuCommand)>;
  // What the Help menu shows for the bridge now.
  using BridgeState = std::function<std::pair<std::optional<uint16_t>, bool>()>;

  AppMenus(Handler handler, BridgeState bridge, QWidget* parent = nullptr);

  // Rebuilds the Help menu from the current bridge state.
  void refresh();
  QMenu* helpMenu() const { return help_; }

private:
  void fill(QMenu* menu, std::vector<MenuItem> items);
  void watch(QMenu* menu);
  void leaveKeyboardNavigation();

  const Handler handler_;
  const BridgeState bridge_;
  QMenu* application_ = nullptr;
  QMenu* help_ = nullptr;
  // The widget that had the keys when a menu opened.
  QPointer<QWidget> focusBeforeMenu_;
};

} // namespace lanternfly::app
