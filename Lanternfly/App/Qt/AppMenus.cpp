#include "Lanternfly/App/Qt/AppMenus.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

namespace lanternfly::app {

namespace {
bool altHeld() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); }
} // namespace

AppMenus::AppMenus(Handler handler, BridgeState bridge, QWidget* parent)
    : QMenuBar(parent), handler_(std::move(handler)), bridge_(std::move(bridge)) {
  setAccessibleName(QStringLiteral("Menu bar"));
  application_ = addMenu(QStringLiteral("&Lanternfly"));
  help_ = addMenu(QStringLiteral("&Help"));
  fill(application_, HelpMenuModel::applicationMenu());
  refresh();
  connect(help_, &QMenu::aboutToShow, this, [this] { applyAltVisibility(); });
  help_->installEventFilter(this);
}

void AppMenus::refresh() {
  auto [port, starting] = bridge_ ? bridge_() : std::pair<std::optional<uint16_t>, bool>{};
  auto items = HelpMenuModel::helpMenu(port, starting);
  HelpMenuModel::pruneFeedbackItems(items);
  HelpMenuModel::applyOptionVisibility(items, !altHeld());
  fill(help_, std::move(items));
}

void AppMenus::fill(QMenu* menu, std::vector<MenuItem> items) {
  menu->clear();
  for (const auto& item : items) {
    QAction* action = item.isSeparator() ? menu->addSeparator() : menu->addAction(QString::fromStdString(item.title));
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

void AppMenus::applyAltVisibility() { applyAltVisibility(!altHeld()); }

void AppMenus::applyAltVisibility(bool hidden) {
  const auto actions = help_->actions();
  std::vector<MenuItem> items;
  for (QAction* action : actions) {
    MenuItem item;
    if (!action->isSeparator()) {
      item.command = static_cast<MenuCommand>(action->data().toInt());
      item.title = action->text().toStdString();
    }
    items.push_back(item);
  }
  HelpMenuModel::applyOptionVisibility(items, hidden);
  for (int i = 0; i < actions.size(); ++i) {
    actions[i]->setVisible(!items[static_cast<size_t>(i)].hidden);
  }
}

bool AppMenus::eventFilter(QObject* watched, QEvent* event) {
  if (watched == help_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Alt || key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control ||
        key->key() == Qt::Key_Meta) {
      // The event's own modifiers: the state after this press or release.
      applyAltVisibility(!key->modifiers().testFlag(Qt::AltModifier));
    }
  }
  return QMenuBar::eventFilter(watched, event);
}

} // namespace lanternfly::app
