#pragma once
// Shows the shell's alerts as application-modal message boxes: the first
// button is the default (Return), a button named "Cancel" answers Escape.
//
// GUI thread only.

#include "Lanternfly/App/Model/ShellAlerts.h"

namespace lanternfly::app {

class ShellAlertBox final : public ShellAlertPresenter {
public:
  int runModal(const ShellAlert& alert) override;
};

} // namespace lanternfly::app
