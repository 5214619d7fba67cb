#pragma once
// The extension service of this system: the camera daemon kept by a
// ServiceManager, the kernel side checked by KernelSetupProbe, and the
// administrator step run through pkexec.
//
// - activation: a running daemon whose version text differs from the
//   application's copy is restarted (the delegate decides: cancel fails the
//   request with requestCanceled); no daemon: install and start it. Then the
//   kernel side: ready (or a kernel without V4L2) finishes the request;
//   anything an administrator can fix asks for approval, and the request
//   waits until runApprovalStep() succeeds or kernelSideMayBeReady() finds
//   the kernel side ready; a failed step leaves it waiting.
// - properties: one entry while the daemon is installed or running (its
//   STATUS version text, enabled while it is enabled and answering); none
//   otherwise.
// - deactivation: stop and forget the daemon; nothing installed fails with
//   extensionNotFound. The kernel module's configuration stays: other
//   programs may use it.
//
// Requests are served in order on a queue of its own ("the service queue");
// answers are posted to the main executor. submit() and runApprovalStep()
// are called on the main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Lanternfly/Installer/ExtensionService.h"
#include "Lanternfly/Installer/KernelSetupProbe.h"
#include "Lanternfly/Installer/ServiceManager.h"
#include "platform/SerialQueue.h"

namespace lanternfly {

class DaemonExtensionService final : public ExtensionService {
public:
  struct Options {
    std::unique_ptr<ServiceManager> manager;
    DaemonPaths paths;
    // The application's copy's version text ("camd-version").
    std::filesystem::path bundledVersionFile;
    std::function<KernelSetup()> probeKernel = [] { return KernelSetupProbe::probe(); };
    // The administrator step, e.g. {"pkexec", "<libexec>/lanternfly-camera-setup", "load"};
    // empty when there is none.
    std::vector<std::string> approvalCommand;
    // The running daemon's version text from its STATUS answer; none while
    // nothing answers. Empty: ask the control socket in paths.runtimeDirectory.
    std::function<std::optional<std::string>()> daemonVersion;
    std::chrono::milliseconds readyTimeout = std::chrono::seconds(10);
  };

  // Helper exit codes the approval step tells apart.
  static constexpr int helperModuleMissing = 3;
  static constexpr int helperSecureBootPending = 4;

  DaemonExtensionService(platform::MainExecutor& main, Options options);
  // Finishes the request being served; answers not yet delivered are dropped.
  ~DaemonExtensionService() override;

  ExtensionRequest submit(ExtensionRequestKind kind, std::string_view identifier,
                          std::weak_ptr<ExtensionServiceDelegate> delegate) override;
  bool runApprovalStep() override;
  void kernelSideMayBeReady() override;

  // The version text of the application's copy ("" when unreadable).
  static std::string bundledVersionText(const std::filesystem::path& file);

private:
  struct Core;
  std::shared_ptr<Core> core_;
  uint64_t lastToken_ = 0;
};

} // namespace lanternfly
