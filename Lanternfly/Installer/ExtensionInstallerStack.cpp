#include "Lanternfly/Installer/ExtensionInstallerStack.h"

#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly {

ExtensionInstallerStack ExtensionInstallerStack::make(platform::MainExecutor& executor, platform::Settings& settings,
                                                      ExtensionInstaller::Analytics analytics,
                                                      const std::filesystem::path& applicationExecutable,
                                                      std::function<void()> openSetupHelp) {
  ExtensionInstallerStack stack;
  stack.layout = InstallLayout::forApplication(applicationExecutable);
  DaemonExtensionService::Options options;
  options.paths = DaemonPaths::forExecutable(stack.layout.daemon);
  options.manager = makeServiceManager(options.paths);
  options.bundledVersionFile = stack.layout.bundledVersionFile;
  options.approvalCommand = stack.layout.approvalCommand();
  stack.routes = CameraRouteMonitor::start(
      executor, CameraRouteMonitor::Looks::ofDaemon(options.paths.runtimeDirectory / WireProtocol::controlSocketName));
  stack.service = std::make_unique<DaemonExtensionService>(executor, std::move(options));
  stack.installer = ExtensionInstaller::create({*stack.service, executor, settings, std::move(analytics),
                                                stack.layout.bundledVersionFile, std::move(openSetupHelp)});
  return stack;
}

} // namespace lanternfly
