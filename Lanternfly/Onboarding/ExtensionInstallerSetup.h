#pragma once
// The extension installer as the setup sheet reads it.
//
// Main thread only, like the installer.

#include "Lanternfly/Installer/ExtensionInstaller.h"
#include "Lanternfly/Onboarding/SetupCollaborators.h"

namespace lanternfly {

class ExtensionInstallerSetup final : public SetupInstaller {
public:
  explicit ExtensionInstallerSetup(ExtensionInstaller& installer) : installer_(installer) {}

  ExtensionStatus status() const override;
  bool isAutoUpgrading() const override { return installer_.isAutoUpgrading(); }
  bool isApprovedAwaitingRestart() const override { return installer_.isApprovedAwaitingRestart(); }
  bool hasDeferredUpgrade() const override { return installer_.hasDeferredUpgrade(); }
  void activate() override { installer_.activate(); }
  void openExtensionSettings() override { installer_.openExtensionSettings(); }
  // After each change of any of the installer's fields (the sheet gathers
  // several into one redraw).
  platform::Subscription observeSetupState(std::function<void()> changed) override;

private:
  ExtensionInstaller& installer_;
};

} // namespace lanternfly
