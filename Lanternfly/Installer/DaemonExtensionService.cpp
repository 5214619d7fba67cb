/*
 * Carries out requests to install, replace, query and remove the camera daemon, one at a time on a
 * service queue, and reports to a weakly held delegate on the main executor. An activation gets
 * the daemon answering first and then checks the kernel side. If that needs an administrator, the
 * request is parked in awaitingApproval until the approval command succeeds or a later probe finds
 * the kernel ready. Blocking work such as status requests and commands stays on the queue; only
 * the choice whether to replace a running daemon hops to the main executor and back.
 */
#include "Lanternfly/Installer/DaemonExtensionService.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Lanternfly/Installer/CommandRunner.h"
#include "Lanternfly/Installer/ExtensionFailureTexts.h"
#include "platform/Log.h"
#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly {
namespace {

using Delegate = std::weak_ptr<ExtensionServiceDelegate>;
// Error codes handed to the delegate: this one for activation, removal and the setup step, the
// next for a failed properties lookup.
constexpr int serviceFailure = 1;
constexpr int propertiesFailure = 2;
// Has to leave the user time at the password dialog, because runCommand() kills the command when
// it runs out. The service queue runs nothing else meanwhile.
constexpr std::chrono::minutes approvalTimeout{10};
// pkexec's exit codes: the user dismissed the password dialog (126); no
// authorisation could be had (127: not authorised, no authentication agent
// to ask for the password, or pkexec's own error).
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

const platform::Logger& extensionServiceLog() {
  return platform::Log::get("studio.quillmere.Lanternfly", "ExtensionService");
}

ExtensionServiceError serviceError(int code, std::string text) {
  return {std::string(ExtensionServiceError::domainName), code, std::move(text)};
}

// Whether `program` can be run: a path that is executable, or a name found
// on PATH.
bool canRun(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0;
  }
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    // A missing colon gives npos, which min() turns into the end of the list. For "/usr/bin:/bin"
    // (13 characters) end is 8, then 13; start becomes 14 and the loop stops. Empty entries are
    // skipped, so the current directory is not searched.
    const size_t end = std::min(list.find(':', start), list.size());
    const std::string dir = list.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The last line that is not empty: "a\nb\n\n" gives "b", and text of newlines alone gives "".
std::string lastLine(const std::string& text) {
  std::string last;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > start) {
      last = text.substr(start, end - start);
    }
    start = end + 1;
  }
  return last;
}

} // namespace

// Everything the service queue works on. Work on the queue uses it through a
// plain pointer (the queue is joined before it goes); work posted to the main
// executor holds it weakly.
struct DaemonExtensionService::Core : std::enable_shared_from_this<Core> {
  Core(platform::MainExecutor& m, Options o) : main(m), options(std::move(o)) {}
  // Shut down explicitly because awaitingApproval is declared after the queue and so is destroyed
  // before it; a task still running could otherwise touch a dead member.
  ~Core() { queue.shutdown(); }

  platform::MainExecutor& main;
  Options options;
  platform::SerialQueue queue{"ExtensionService"};
  // Service queue only: the activation waiting for the administrator step.
  std::optional<std::pair<ExtensionRequest, Delegate>> awaitingApproval;

  // Delivery happens later on another thread, so `deliver` must own what it uses; the callers
  // capture by value. If the delegate has gone by then, the answer is dropped.
  template <class F> void answer(const Delegate& delegate, F deliver) {
    main.post([delegate, deliver = std::move(deliver)] {
      if (auto d = delegate.lock()) {
        deliver(*d);
      }
    });
  }
  void finish(ExtensionRequest r, const Delegate& d, ExtensionRequestResult result) {
    answer(d, [r, result](ExtensionServiceDelegate& x) { x.requestDidFinish(r, result); });
  }
  void fail(ExtensionRequest r, const Delegate& d, ExtensionServiceError error) {
    extensionServiceLog().error("Request {} failed: {}", r.token, error.localizedDescription);
    answer(d, [r, error](ExtensionServiceDelegate& x) { x.requestDidFail(r, error); });
  }

  // Keeps three outcomes apart: the version text, an empty string when the daemon answers without
  // a textual version, and none when it does not answer or sends broken JSON. answering() relies
  // on this, as a daemon that reports no version still counts as up. A daemonVersion option
  // replaces the socket request altogether.
  std::optional<std::string> statusVersion() const {
    if (options.daemonVersion) {
      return options.daemonVersion();
    }
    try {
      const auto text = ControlClient::request(options.paths.runtimeDirectory / WireProtocol::controlSocketName,
                                               "STATUS", 500);
      const auto status = nlohmann::json::parse(text);
      if (status.contains("version") && status["version"].is_string()) {
        return status["version"].get<std::string>();
      }
      return std::string();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::string runningVersion() const { return statusVersion().value_or(std::string()); }
  bool answering() const { return statusVersion().has_value(); }

  // Polls until the daemon answers STATUS, and throws ServiceManagerError, which the callers turn
  // into a failed request. The daemon is asked before the deadline is looked at, so even a zero
  // readyTimeout gives it one chance.
  void waitUntilAnswering() {
    const auto deadline = std::chrono::steady_clock::now() + options.readyTimeout;
    while (!answering()) {
      // Asks once more after seeing that the process ended, since a daemon may have begun to
      // answer between the loop's test and this one.
      if (options.manager->startedProcessEnded() && !answering()) {
        throw ServiceManagerError(ExtensionFailureTexts::daemonDidNotStartBecause(options.manager->failureReason()));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        std::string why = options.manager->failureReason();
        throw ServiceManagerError(
            ExtensionFailureTexts::daemonDidNotStartBecause(why.empty() ? "it did not answer in time" : why));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  // A daemon that is not running is installed and started here; a running one is replaced only if
  // the delegate says so, and the request then goes on in replace().
  void activate(ExtensionRequest r, const Delegate& d) {
    try {
      const DaemonServiceState state = options.manager->state();
      if (state.running) {
        // Both versions are gathered before the hop, as the status request and the file read would
        // otherwise block the main thread.
        ExtensionProperties existing{runningVersion(), state.enabled};
        ExtensionProperties replacement{bundledVersionText(options.bundledVersionFile), true};
        // The delegate decides on the main thread; the decision comes back here.
        std::weak_ptr<Core> weak = weak_from_this();
        main.post([weak, r, d, existing, replacement] {
          auto delegate = d.lock();
          auto self = weak.lock();
          // With no delegate left there is nobody to decide or to be told, so the request ends
          // here and the running daemon is left as it is.
          if (!delegate || !self) {
            return;
          }
          const auto action = delegate->actionForReplacing(r, existing, replacement);
          // `self` keeps the Core alive while the task is queued; after that the plain pointer is
          // enough. Should `self` be the last owner, the Core is destroyed here and joins its
          // queue from outside it.
          Core* core = self.get();
          core->queue.async([core, r, d, action, existing] { core->replace(r, d, action, existing); });
        });
        return;
      }
      extensionServiceLog().info("Installing lanternfly-camd through {}", options.manager->name());
      options.manager->installAndStart();
      waitUntilAnswering();
      kernelStep(r, d);
    } catch (const ServiceManagerError& e) {
      fail(r, d, serviceError(serviceFailure, e.what()));
    }
  }

  // Continues activate() on the service queue with the delegate's decision. Each action other than
  // cancel restarts the daemon.
  void replace(ExtensionRequest r, const Delegate& d, ExtensionReplacementAction action,
               const ExtensionProperties& existing) {
    if (action == ExtensionReplacementAction::cancel) {
      // A current daemon still needs the kernel side: without this the
      // administrator step would be offered only on a first install.
      if (options.probeKernel().needsApproval()) {
        kernelStep(r, d);
        return;
      }
      fail(r, d,
           serviceError(ExtensionServiceError::requestCanceled,
                        "The camera is already at version " + existing.bundleVersion + "."));
      return;
    }
    try {
      extensionServiceLog().info("Restarting lanternfly-camd through {}", options.manager->name());
      options.manager->installAndStart(); // refreshes the unit or entry; it runs already
      options.manager->restart();
      waitUntilAnswering();
      kernelStep(r, d);
    } catch (const ServiceManagerError& e) {
      fail(r, d, serviceError(serviceFailure, e.what()));
    }
  }

  // The last stage of an activation, reached only once a daemon is running. It either finishes the
  // request or parks it for approve() or settleIfKernelReady() to complete.
  void kernelStep(ExtensionRequest r, const Delegate& d) {
    const KernelSetup kernel = options.probeKernel();
    if (!kernel.needsApproval()) {
      extensionServiceLog().info("Camera daemon running; kernel side: {}", kernel.reason);
      finish(r, d, ExtensionRequestResult::completed);
      return;
    }
    extensionServiceLog().info("Camera daemon running; the kernel side needs an administrator: {}",
                               kernel.reason);
    awaitingApproval = std::make_pair(r, d);
    answer(d, [r](ExtensionServiceDelegate& x) { x.requestNeedsUserApproval(r); });
  }

  void properties(ExtensionRequest r, const Delegate& d) {
    try {
      const DaemonServiceState state = options.manager->state();
      std::vector<ExtensionProperties> found;
      // No entry at all means not installed. An installed but stopped daemon is listed as {"",
      // false}: it counts as enabled only if it also reports a version while running.
      if (state.installed || state.running) {
        const std::string version = state.running ? runningVersion() : std::string();
        found.push_back({version, state.enabled && !version.empty()});
      }
      answer(d, [r, found](ExtensionServiceDelegate& x) { x.requestFoundProperties(r, found); });
    } catch (const ServiceManagerError& e) {
      fail(r, d, serviceError(propertiesFailure, e.what()));
    }
  }

  void deactivate(ExtensionRequest r, const Delegate& d) {
    try {
      const DaemonServiceState state = options.manager->state();
      // A daemon that runs without being installed is still passed to remove(); only when both are
      // false is there nothing to take away.
      if (!state.installed && !state.running) {
        fail(r, d, serviceError(ExtensionServiceError::extensionNotFound, "The camera is not installed."));
        return;
      }
      extensionServiceLog().info("Removing lanternfly-camd through {}", options.manager->name());
      options.manager->remove();
      finish(r, d, ExtensionRequestResult::completed);
    } catch (const ServiceManagerError& e) {
      fail(r, d, serviceError(serviceFailure, e.what()));
    }
  }

  // The daemon found the new device by itself (it watches /dev): no restart.
  void settleIfKernelReady() {
    // Without a parked activation the kernel is not even probed, so a call at any other time does
    // nothing.
    if (!awaitingApproval) {
      return;
    }
    const KernelSetup kernel = options.probeKernel();
    if (kernel.needsApproval()) {
      return;
    }
    extensionServiceLog().info("The kernel side is ready without the camera setup step: {}", kernel.reason);
    // Empties the slot as it takes the request out, so an approve() queued behind this one cannot
    // finish the same request again.
    const auto [r, d] = *std::exchange(awaitingApproval, std::nullopt);
    finish(r, d, ExtensionRequestResult::completed);
  }

  // Runs the approval command, maps its exit code to an error or an outcome, and only then looks
  // at the parked activation. An error leaves that activation parked; success, or success pending
  // a reboot, takes it out and finishes it.
  void approve() {
    extensionServiceLog().info("Running the camera setup step");
    const CommandResult result = runCommand(options.approvalCommand, approvalTimeout);
    std::optional<ExtensionServiceError> error;
    ExtensionRequestResult outcome = ExtensionRequestResult::completed;
    if (result.exitCode == 0) {
      extensionServiceLog().info("Camera setup finished");
    } else if (result.exitCode == pkexecDismissed) {
      error = serviceError(serviceFailure, std::string(ExtensionFailureTexts::authenticationDismissed));
    } else if (result.exitCode == pkexecNotAuthorized) {
      error = serviceError(serviceFailure, std::string(ExtensionFailureTexts::notAuthorizedText(result.output)));
    } else if (result.exitCode == helperModuleMissing) {
      error = serviceError(serviceFailure, std::string(ExtensionFailureTexts::moduleMissing));
    } else if (result.exitCode == helperSecureBootPending) {
      extensionServiceLog().info("{} The module loads after a restart.",
                                 ExtensionFailureTexts::secureBootRejected);
      // Not an error: the parked request finishes with this outcome, and the restart of the daemon
      // below is skipped.
      outcome = ExtensionRequestResult::willCompleteAfterReboot;
    } else {
      // Also reached when the command timed out or could not be started (exit code -1). Output
      // "cannot start pkexec" gives "The camera setup failed: cannot start pkexec"; no output
      // gives just "The camera setup failed."
      const std::string why = lastLine(result.output);
      error = serviceError(serviceFailure, "The camera setup failed" + (why.empty() ? std::string(".") : ": " + why));
    }
    if (error) {
      extensionServiceLog().error("Camera setup: {}", error->localizedDescription);
    }
    // The activation may have been completed by settleIfKernelReady() in an earlier task; the
    // result of this step is then only logged.
    if (!awaitingApproval) {
      return;
    }
    if (error) {
      // The daemon runs; only the kernel side is still missing, so the
      // activation keeps waiting for it (another try, or the module loaded
      // some other way).
      const ExtensionRequest r = awaitingApproval->first;
      answer(awaitingApproval->second,
             [r, error = *error](ExtensionServiceDelegate& x) { x.approvalStepFailed(r, error); });
      return;
    }
    const auto [r, d] = *std::exchange(awaitingApproval, std::nullopt);
    // The daemon looks for its device when it starts: restart it so that it
    // publishes on the device just made (after a reboot it starts anew).
    if (outcome == ExtensionRequestResult::completed) {
      try {
        // A daemon that is not running is left stopped and the request still finishes. If the
        // restart fails, the request fails for good, since its slot is already empty.
        if (options.manager->state().running) {
          options.manager->restart();
          waitUntilAnswering();
        }
      } catch (const ServiceManagerError& e) {
        fail(r, d, serviceError(serviceFailure, e.what()));
        return;
      }
    }
    finish(r, d, outcome);
  }
};

// Only queues the check, so the caller does not wait for the probe.
void DaemonExtensionService::kernelSideMayBeReady() {
  Core* core = core_.get();
  core->queue.async([core] { core->settleIfKernelReady(); });
}

DaemonExtensionService::DaemonExtensionService(platform::MainExecutor& main, Options options)
    : core_(std::make_shared<Core>(main, std::move(options))) {}

// Releasing the Core joins its queue, so destruction can wait for the task under way.
DaemonExtensionService::~DaemonExtensionService() = default;

// Hands back the text as written, without parsing it as a number, for the delegate to compare with
// the running version. A missing or unreadable file gives "".
std::string DaemonExtensionService::bundledVersionText(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    return {};
  }
  try {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.ends_with("\r\n")) {
      text.resize(text.size() - 2);
    } else if (text.ends_with('\n')) {
      text.pop_back();
    }
    return text;
  } catch (const std::exception&) {
    return {};
  }
}

// Returns before the work is done. The token is counted up without a lock, so calls must come from
// one thread; if that is the main thread, the caller holds the request before its delegate hears
// of it.
ExtensionRequest DaemonExtensionService::submit(ExtensionRequestKind kind, std::string_view,
                                                std::weak_ptr<ExtensionServiceDelegate> delegate) {
  const ExtensionRequest request{++lastToken_, kind};
  Core* core = core_.get();
  core->queue.async([core, request, delegate] {
    switch (request.kind) {
    case ExtensionRequestKind::activation: core->activate(request, delegate); break;
    case ExtensionRequestKind::properties: core->properties(request, delegate); break;
    case ExtensionRequestKind::deactivation: core->deactivate(request, delegate); break;
    }
  });
  return request;
}

// True means only that the step was queued; how it went reaches the delegate later. False means
// the command cannot be run, and nothing was queued.
bool DaemonExtensionService::runApprovalStep() {
  const auto& command = core_->options.approvalCommand;
  if (command.empty() || !canRun(command.front())) {
    return false;
  }
  for (size_t i = 1; i < command.size(); ++i) {
    // An argument with a slash is taken for a program that must be executable. In {"pkexec",
    // "/opt/x/helper", "install"} the first two are checked and "install" is not; the path of a
    // plain data file would make the step unavailable.
    if (command[i].find('/') != std::string::npos && !canRun(command[i])) {
      return false; // the helper itself is missing
    }
  }
  Core* core = core_.get();
  core->queue.async([core] { core->approve(); });
  return true;
}

} // namespace lanternfly
