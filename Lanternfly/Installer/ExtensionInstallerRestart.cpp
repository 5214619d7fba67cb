// The daemon's supervision. A sink lost while the camera ran means the daemon
// went away (a crash, a kill) or dropped the binding; either way the
// installer reads `restarting` (never "not installed": nothing was removed)
// and starts the daemon again itself, through the ordinary activation
// request: a few tries, each waiting for the frame pump to bind the sink
// again, then `failed` with a text that says what happened. A binding ends
// the supervision as `installed`. Under systemd the unit restarts the daemon
// too; the activation then finds it running and only waits.

#include "Lanternfly/Installer/ExtensionFailureTexts.h"
#include "Lanternfly/Installer/ExtensionInstaller.h"

namespace lanternfly {

using Case = ExtensionInstallerStatus::Case;

void ExtensionInstaller::lostSinkBinding() {
  boundDuringActivation_ = false;
  if (!status_.is(Case::installed)) {
    return;
  }
  logger_.info("Lost sink binding; restarting the virtual camera");
  restartAttempts_ = 0;
  transition(Status::restarting());
  scheduleRestart();
}

void ExtensionInstaller::scheduleRestart() {
  std::weak_ptr<ExtensionInstaller> weak = weak_from_this();
  restartTask_ = executor_.postAfter(restartDelays[static_cast<size_t>(restartAttempts_)], [weak] {
    if (auto self = weak.lock()) {
      self->attemptRestart();
    }
  });
}

void ExtensionInstaller::attemptRestart() {
  if (!status_.is(Case::restarting)) {
    return;
  }
  ++restartAttempts_;
  logger_.info("Starting the camera daemon again (try {} of {})", restartAttempts_, maxRestartAttempts);
  restartRequest_ = submit(ExtensionRequestKind::activation).token;
  std::weak_ptr<ExtensionInstaller> weak = weak_from_this();
  restartWatch_ = executor_.postAfter(restartBindWait, [weak] {
    if (auto self = weak.lock()) {
      self->restartAttemptFailed("the virtual camera did not come back");
    }
  });
}

void ExtensionInstaller::restartAttemptFailed(const std::string& reason) {
  if (!status_.is(Case::restarting)) {
    return;
  }
  restartWatch_.cancel();
  restartRequest_.reset();
  logger_.error("Restart {} of the virtual camera failed: {}", restartAttempts_, reason);
  if (restartAttempts_ >= maxRestartAttempts) {
    transition(Status::failed(ExtensionFailureTexts::restartFailedBecause(reason)));
    return;
  }
  scheduleRestart();
}

void ExtensionInstaller::leaveRestarting() {
  restartTask_.cancel();
  restartWatch_.cancel();
  restartRequest_.reset();
}

bool ExtensionInstaller::routeRestartFinished(ExtensionRequest request) {
  if (request.kind != ExtensionRequestKind::activation || restartRequest_ != request.token) {
    return false;
  }
  restartRequest_.reset();
  logger_.info("Camera daemon started again; waiting for the frame pump to bind");
  return true;
}

bool ExtensionInstaller::routeRestartFailed(ExtensionRequest request, const ExtensionServiceError& error) {
  if (request.kind != ExtensionRequestKind::activation || restartRequest_ != request.token) {
    return false;
  }
  restartRequest_.reset();
  if (error.domain == ExtensionServiceError::domainName && error.code == ExtensionServiceError::requestCanceled) {
    // It runs already (the service manager restarted it): wait for the binding.
    logger_.info("Camera daemon runs already; waiting for the frame pump to bind");
    return true;
  }
  restartAttemptFailed(error.localizedDescription);
  return true;
}

} // namespace lanternfly
