#pragma once
// The extension installer behind the shell's port, with the words the
// status pill shows for each of its states.
//
// Main thread only, as the installer.

#include <filesystem>
#include <functional>

#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/Installer/ExtensionInstallerStack.h"
#include "Lanternfly/Onboarding/ExtensionInstallerSetup.h"

namespace lanternfly::app {

class InstallerAdapter final : public ExtensionInstallerPort {
public:
  // The installer for the application at `executable`; every reference must
  // outlive it. Throws platform::IpcError where the daemon cannot run (no
  // XDG_RUNTIME_DIR).
  InstallerAdapter(platform::MainExecutor& main, platform::Settings& settings, LanternflyAnalytics& analytics,
                   const std::filesystem::path& executable);

  ExtensionInstaller& installer() { return *stack_.installer; }
  CameraRouteMonitor* routes() override { return stack_.routes.get(); }

  void checkForUpgrade() override { stack_.installer->checkForUpgrade(); }
  bool bootstrapComplete() const override { return stack_.installer->bootstrapComplete(); }
  void observedLiveSinkBinding() override { stack_.installer->observedLiveSinkBinding(); }
  void lostSinkBinding() override { stack_.installer->lostSinkBinding(); }
  std::string statusText() const override { return statusText(stack_.installer->status()); }
  std::string statusKey() const override;
  bool hasDeferredUpgrade() const override { return stack_.installer->hasDeferredUpgrade(); }
  bool isApprovedAwaitingRestart() const override { return stack_.installer->isApprovedAwaitingRestart(); }
  ExtensionInstaller* realInstaller() override { return stack_.installer.get(); }
  SetupInstaller* setupInstaller() override { return &setup_; }

  static std::string statusText(const ExtensionInstallerStatus& status);

private:
  ExtensionInstallerStack stack_;
  ExtensionInstallerSetup setup_{*stack_.installer, stack_.routes};
};

} // namespace lanternfly::app
