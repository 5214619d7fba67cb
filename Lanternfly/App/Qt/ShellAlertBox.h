#pragma once
// Shows the shell's alerts as application-modal message boxes: the first
// button is the default (Return), a button named "Cancel" answers Escape.
// They carry the application's icon (with a warning sign for a warning) and
// their texts can be selected and copied.
//
// GUI thread only.

#include <QPixmap>

#include "Lanternfly/App/Model/ShellAlerts.h"

namespace lanternfly::app {

class ShellAlertBox final : public ShellAlertPresenter {
public:
  int runModal(const ShellAlert& alert) override;
  // The icon an alert of `style` shows (null where the application has none).
  static QPixmap iconFor(ShellAlert::Style style);
};

} // namespace lanternfly::app
