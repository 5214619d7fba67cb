#include "Lanternfly/App/Qt/ShellAlertBox.h"

#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace lanternfly::app {

int ShellAlertBox::runModal(const ShellAlert& alert) {
  QMessageBox box;
  box.setWindowModality(Qt::ApplicationModal);
  box.setIcon(alert.style == ShellAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.informative));
  const std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
  std::vector<QPushButton*> buttons;
  for (const auto& title : titles) {
    const bool cancel = title == "Cancel";
    buttons.push_back(box.addButton(QString::fromStdString(title),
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
  return -1;
}

} // namespace lanternfly::app
