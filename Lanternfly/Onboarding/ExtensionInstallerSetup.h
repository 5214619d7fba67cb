#pragma once
// The extension installer as the setup sheet reads it, with the camera's
// routes as the route monitor last saw them.
//
// Main thread only, like the installer.

#include "Lanternfly/Installer/ExtensionInstaller.h"
#include "Lanternfly/Onboarding/SetupCollaborators.h"

namespace lanternfly {

class ExtensionInstallerSetup final : public SetupInstaller {
public:
  // `routes` may be null: the routes then stay unknown.
  ExtensionInstallerSetup(ExtensionInstaller& installer, std::shared_ptr<CameraRouteMonitor> routes)
      : installer_(installer), routes_(std::move(routes)) {}

  ExtensionStatus status() const override;
  bool isAutoUpgrading() const override { return installer_.isAutoUpgrading(); }
  bool isApprovedAwaitingRestart() const override { return installer_.isApprovedAwaitingRestart(); }
  bool hasDeferredUpgrade() const override { return installer_.hasDeferredUpgrade(); }
  void activate() override { installer_.activate(); }
  void openExtensionSettings() override { installer_.openExtensionSettings(); }
  std::string approvalFailure() const override { return installer_.approvalFailure(); }
  CameraRouteState cameraRoutes() const override { return routes_ ? routes_->state() : CameraRouteState{}; }
  // After each change of any of the installer's fields or of the routes (the
  // sheet gathers several into one redraw).
  platform::Subscription observeSetupState(std::function<void()> changed) override;

private:
  ExtensionInstaller& installer_;
  const std::shared_ptr<CameraRouteMonitor> routes_;
};

} // namespace lanternfly
