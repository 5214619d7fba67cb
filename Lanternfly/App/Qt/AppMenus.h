#pragma once
// The application's menu bar: the application menu (About, Quit) and the
// Help menu, built from HelpMenuModel and rebuilt whenever the bridge's
// state changes. Feedback-to-Apple items are pruned and the three
// maintenance items show only while Alt is held: when the menu opens and on
// every press or release of a modifier while it is open.
//
// GUI thread only.

#include <QMenuBar>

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

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void fill(QMenu* menu, std::vector<MenuItem> items);
  void applyAltVisibility();
  void applyAltVisibility(bool hidden);

  const Handler handler_;
  const BridgeState bridge_;
  QMenu* application_ = nullptr;
  QMenu* help_ = nullptr;
};

} // namespace lanternfly::app
