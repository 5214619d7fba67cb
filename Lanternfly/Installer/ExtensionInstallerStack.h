#pragma once
// The application's installer put together: the daemon-backed service for
// the application's install layout, the installer over it, and the monitor of
// the camera's routes. The application keeps one for the life of the process.
//
// Created and destroyed on the main thread.

#include <filesystem>
#include <functional>
#include <memory>

#include "Lanternfly/Installer/CameraRouteMonitor.h"
#include "Lanternfly/Installer/DaemonExtensionService.h"
#include "Lanternfly/Installer/ExtensionInstaller.h"
#include "Lanternfly/Installer/InstallLayout.h"

namespace lanternfly {

struct ExtensionInstallerStack {
  // `executor` and `settings` must outlive the stack. `openSetupHelp` runs
  // when the administrator step cannot start (no pkexec or helper). Throws
  // platform::IpcError when XDG_RUNTIME_DIR is unset (the daemon needs it).
  static ExtensionInstallerStack make(platform::MainExecutor& executor, platform::Settings& settings,
                                      ExtensionInstaller::Analytics analytics,
                                      const std::filesystem::path& applicationExecutable,
                                      std::function<void()> openSetupHelp);

  // Hands each kernel side the monitor sees to the installer, and the
  // monitor's latest when the installer comes to need approval, so a module
  // loaded outside Lanternfly settles the approval within one look.
  [[nodiscard]] static platform::Subscription followKernelSide(CameraRouteMonitor& routes,
                                                               const std::shared_ptr<ExtensionInstaller>& installer);

  InstallLayout layout;
  std::unique_ptr<DaemonExtensionService> service;
  // Declared after the service, so it goes first.
  std::shared_ptr<ExtensionInstaller> installer;
  std::shared_ptr<CameraRouteMonitor> routes;
  platform::Subscription kernelSide;

  ExtensionInstallerStack() = default;
  ExtensionInstallerStack(ExtensionInstallerStack&&) = default;
  ExtensionInstallerStack& operator=(ExtensionInstallerStack&&) = delete;
  ~ExtensionInstallerStack() {
    kernelSide.cancel();
    installer.reset();
  }
};

} // namespace lanternfly
