#include "Lanternfly/App/Qt/ShellAlertBox.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "Lanternfly/App/Qt/PlainButtonText.h"
#include "platform/Log.h"

namespace lanternfly::app {

int ShellAlertBox::runModal(const ShellAlert& alert) {
  QMessageBox box;
  box.setWindowModality(Qt::ApplicationModal);
  box.setIcon(alert.style == ShellAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  // Messages carry text from outside (errors, addresses, file names): never
  // read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.informative));
  for (QLabel* label : box.findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
  }
  platform::Log::get("studio.quillmere.Lanternfly", "Shell").info("alert shown: {}", platform::Log::pub(alert.message));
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
  return -1;
}

} // namespace lanternfly::app
