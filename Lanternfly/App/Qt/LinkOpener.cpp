/*
 * Hands the address to the desktop's opener. If that reports a failure, a modal alert shows the
 * address, copied into the callback, with the reason.
 */
#include "Lanternfly/App/Qt/LinkOpener.h"

#include <QUrl>

#include "Lanternfly/App/Model/ShellCommands.h"
#include "Lanternfly/App/Qt/ShellAlertBox.h"
#include "Lanternfly/Onboarding/Widgets/DesktopOpener.h"

namespace lanternfly::app::LinkOpener {

void open(const std::string& url) {
  DesktopOpener::open(QUrl(QString::fromStdString(url)), [url](const std::string& reason) {
    ShellAlertBox().runModal(ShellCommands::linkNotOpenedAlert(url, reason));
  });
}

} // namespace lanternfly::app::LinkOpener
