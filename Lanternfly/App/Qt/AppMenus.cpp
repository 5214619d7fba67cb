#include "Lanternfly/App/Qt/AppMenus.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include "Lanternfly/App/Qt/PlainButtonText.h"

namespace lanternfly::app {

AppMenus::AppMenus(Handler handler, BridgeState bridge, QWidget* parent)
    : QMenuBar(parent), handler_(std::move(handler)), bridge_(std::move(bridge)) {
  setAccessibleName(QStringLiteral("Menu bar"));
  application_ = addMenu(QStringLiteral("&Lanternfly"));
  help_ = addMenu(QStringLiteral("&Help"));
  fill(application_, HelpMenuModel::applicationMenu());
  refresh();
  watch(application_);
  watch(help_);
}

void AppMenus::watch(QMenu* menu) {
  connect(menu, &QMenu::aboutToShow, this, [this] {
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && focus != this) {
      focusBeforeMenu_ = focus;
    }
  });
  // Once the menu has gone (after the toolkit has done with the key that
  // closed it).
  connect(menu, &QMenu::aboutToHide, this, [this] { QTimer::singleShot(0, this, [this] { leaveKeyboardNavigation(); }); });
}

void AppMenus::leaveKeyboardNavigation() {
  // Escape closing a menu leaves the bar holding the keys, walking its titles
  // with the arrows, until a second Escape: the presenter's next arrow would
  // page nothing. Unless another of its menus is open (an arrow moved to it),
  // the keys go back to where they were.
  if (!hasFocus()) {
    return;
  }
  for (QAction* action : actions()) {
    if (action->menu() != nullptr && action->menu()->isVisible()) {
      return;
    }
  }
  if (focusBeforeMenu_) {
    focusBeforeMenu_->setFocus(Qt::PopupFocusReason);
  } else {
    clearFocus();
  }
}

void AppMenus::refresh() {
  auto [port, starting] = bridge_ ? bridge_() : std::pair<std::optional<uint16_t>, bool>{};
  auto items = HelpMenuModel::helpMenu(port, starting);
  HelpMenuModel::pruneFeedbackItems(items);
  fill(help_, std::move(items));
}

void AppMenus::fill(QMenu* menu, std::vector<MenuItem> items) {
  menu->clear();
  for (const auto& item : items) {
    QAction* action = item.isSeparator() ? menu->addSeparator() : menu->addAction(plainButtonText(item.title));
    action->setVisible(!item.hidden);
    if (item.isSeparator()) {
      continue;
    }
    action->setEnabled(item.enabled);
    action->setData(static_cast<int>(item.command));
    if (!item.shortcut.empty()) {
      action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
      // The shortcut works with the menu closed, while the item is hidden too.
      action->setShortcutContext(Qt::ApplicationShortcut);
    }
    if (item.command == MenuCommand::quit) {
      action->setMenuRole(QAction::QuitRole);
    }
    const MenuCommand command = item.command;
    connect(action, &QAction::triggered, this, [this, command] {
      if (handler_) {
        handler_(command);
      }
    });
  }
}

} // namespace lanternfly::app
