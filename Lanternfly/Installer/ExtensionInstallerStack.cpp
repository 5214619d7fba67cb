/*
 * Builds the route monitor, the daemon-backed service and the installer from one install layout,
 * and feeds the monitor's kernel side to the installer. The daemon's paths come first, since the
 * service manager, the control socket and the service depend on them; the installer is connected
 * to the monitor last. That link listens both to the monitor's reports and to the installer's
 * status. Its callbacks hold weak references, so it keeps neither object alive.
 */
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
  // Moves options away, so the monitor above has to take runtimeDirectory from it first.
  stack.service = std::make_unique<DaemonExtensionService>(executor, std::move(options));
  // The installer keeps a reference to the service; the unique_ptr keeps that object's address
  // unchanged when the stack is moved.
  stack.installer = ExtensionInstaller::create({*stack.service, executor, settings, std::move(analytics),
                                                stack.layout.bundledVersionFile, std::move(openSetupHelp)});
  stack.kernelSide = followKernelSide(*stack.routes, stack.installer);
  return stack;
}

platform::Subscription ExtensionInstallerStack::followKernelSide(CameraRouteMonitor& routes,
                                                                 const std::shared_ptr<ExtensionInstaller>& installer) {
  std::weak_ptr<ExtensionInstaller> weak = installer;
  auto fromRoutes = std::make_shared<platform::Subscription>(routes.observe([weak](const CameraRouteState& state) {
    if (auto self = weak.lock(); self && state.known) {
      self->observedKernelSide(state.kernel);
    }
  }));
  std::weak_ptr<CameraRouteMonitor> monitor = routes.shared_from_this();
  auto fromStatus = std::make_shared<platform::Subscription>(
      installer->observe([weak, monitor](platform::ObservationPhase phase, std::string_view field) {
        auto self = weak.lock();
        auto looks = monitor.lock();
        if (phase != platform::ObservationPhase::DidChange || field != "status" || !self || !looks) {
          return;
        }
        // A kernel side seen before the status changed is handed over now rather than at the
        // monitor's next report.
        if (const CameraRouteState state = looks->state(); state.known) {
          self->observedKernelSide(state.kernel);
        }
      }));
  return platform::Subscription([fromRoutes, fromStatus] {
    fromRoutes->cancel();
    fromStatus->cancel();
  });
}

} // namespace lanternfly
