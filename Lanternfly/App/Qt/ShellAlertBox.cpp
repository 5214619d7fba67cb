/*
 * Builds a message box from an alert description, waits for the answer and returns the index of
 * the clicked button. The wait is a nested event loop, so timers and posted work go on running and
 * may change state before runModal returns.
 */
#include "Lanternfly/App/Qt/ShellAlertBox.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include <vector>

#include "Lanternfly/App/Qt/PlainButtonText.h"
#include "platform/Log.h"

namespace lanternfly::app {

QPixmap ShellAlertBox::iconFor(ShellAlert::Style style) {
  constexpr int size = 64;
  const QIcon application = QGuiApplication::windowIcon();
  if (application.isNull()) {
    return {};
  }
  QPixmap pixmap = application.pixmap(size, size);
  if (style == ShellAlert::Style::warning) {
    // The application's icon with a warning sign on its corner.
    const QPixmap badge = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size / 2, size / 2);
    QPainter painter(&pixmap);
    // Painter positions are in device-independent pixels. At a ratio of 2 a full icon is 128
    // pixels wide, so 128 / 2 - 32 = 32 and the badge fills the lower right quarter.
    painter.drawPixmap(pixmap.width() / pixmap.devicePixelRatio() - size / 2,
                       pixmap.height() / pixmap.devicePixelRatio() - size / 2, badge);
  }
  return pixmap;
}

int ShellAlertBox::runModal(const ShellAlert& alert) {
  QMessageBox box;
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(QStringLiteral("Lanternfly"));
  box.setIcon(alert.style == ShellAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  // The application's own icon where it has one, as its windows show.
  if (const QPixmap icon = iconFor(alert.style); !icon.isNull()) {
    box.setIconPixmap(icon);
  }
  // Addresses, paths and reasons in an alert can be copied.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Messages carry text from outside (errors, addresses, file names): never
  // read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.informative));
  // The informative text has a label of its own, made when that text is set, so this search has to
  // come after it.
  for (QLabel* label : box.findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
  }
  platform::Log::get("studio.quillmere.Lanternfly", "Shell").info("alert shown: {}", platform::Log::pub(alert.message));
  // An alert without buttons gets "OK" at index 0, which also keeps buttons.front() below valid.
  const std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  std::vector<QPushButton*> buttons;
  for (const auto& title : titles) {
    const bool cancel = title == "Cancel";
    buttons.push_back(box.addButton(plainButtonText(title),
                                    cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    if (cancel) {
      box.setEscapeButton(buttons.back());
    }
  }
  box.setDefaultButton(buttons.front());
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) {
      return static_cast<int>(i);
    }
  }
  // No button was clicked, as when a quit rejects the open box.
  return -1;
}

} // namespace lanternfly::app
