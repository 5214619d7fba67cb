/*
 * Drives the camera extension from request to installed by turning service answers and sink
 * observations into one status. Requests go out through submit(), their tokens are remembered, and
 * an answer counts only while its token is still held. A finished activation does not mean
 * installed: the status waits in awaitingActivation, polling properties, until a live sink binding
 * is seen. Status changes pass through transition(), which starts and stops the poll and the grace
 * timer. Restart, deactivation, verification and upgrade answers are sorted out here and handed to
 * their own steps.
 */
#include "Lanternfly/Installer/ExtensionInstaller.h"

#include <utility>

#include "analytics/LanternflyAnalytics.h"
#include "platform/settings/Settings.h"

namespace lanternfly {

using Case = ExtensionInstallerStatus::Case;

std::string describe(ExtensionRequestResult result) {
  switch (result) {
  case ExtensionRequestResult::completed:
    return "completed";
  case ExtensionRequestResult::willCompleteAfterReboot:
    return "will complete after reboot";
  }
  return "unknown";
}

ExtensionInstaller::Analytics ExtensionInstaller::Analytics::of(LanternflyAnalytics& analytics) {
  // Both functions keep a reference, so the analytics object must outlive the installer that holds
  // them.
  return {[&analytics] { return analytics.isConfigured(); },
          [&analytics](const AnalyticsEvent& event) { analytics.track(event); }};
}

std::shared_ptr<ExtensionInstaller> ExtensionInstaller::create(Dependencies dependencies) {
  // Ownership by a shared_ptr is needed before any request or timer starts: weak_from_this()
  // yields an empty pointer until then, and answers and ticks would find no installer. The
  // constructor therefore starts nothing.
  return std::shared_ptr<ExtensionInstaller>(new ExtensionInstaller(std::move(dependencies)));
}

ExtensionInstaller::ExtensionInstaller(Dependencies d)
    : logger_(platform::Log::get("studio.quillmere.Lanternfly", "ExtensionInstaller")), service_(d.service),
      executor_(d.executor), settings_(d.settings), analytics_(std::move(d.analytics)),
      bundledVersionFile_(std::move(d.bundledVersionFile)), openSetupHelp_(std::move(d.openSetupHelp)) {}

ExtensionInstaller::~ExtensionInstaller() {
  restartTask_.cancel();
  restartWatch_.cancel();
  pollTimer_.cancel();
  graceTask_.cancel();
  deactivationTimeoutTask_.cancel();
}

// Task handles cannot be compared: writing one notifies unless both the old
// and the new handle are none.
void ExtensionInstaller::setTracked(std::string_view field, platform::CancelToken& member, platform::CancelToken value) {
  // Worked out before the assignment, which overwrites the old handle and empties the new one.
  // Replacing a cancelled handle by an empty one still notifies if the old one counts as valid.
  const bool quiet = !member.isValid() && !value.isValid();
  if (!quiet) {
    registrar_.willChange(field);
  }
  member = std::move(value);
  if (!quiet) {
    registrar_.didChange(field);
  }
}

// The name passed to read() has to be the same string that setTracked() gets for that member, or
// reads and change notices would refer to different fields.
ExtensionInstaller::Status ExtensionInstaller::status() const { return read("status", status_); }
bool ExtensionInstaller::osReportsEnabled() const { return read("osReportsEnabled", osReportsEnabled_); }
bool ExtensionInstaller::awaitingActivationGraceElapsed() const {
  return read("awaitingActivationGraceElapsed", awaitingActivationGraceElapsed_);
}
bool ExtensionInstaller::isAutoUpgrading() const { return read("isAutoUpgrading", isAutoUpgrading_); }
bool ExtensionInstaller::hasDeferredUpgrade() const { return read("hasDeferredUpgrade", hasDeferredUpgrade_); }
void ExtensionInstaller::setHasDeferredUpgrade(bool value) { setTracked("hasDeferredUpgrade", hasDeferredUpgrade_, value); }
bool ExtensionInstaller::hasObservedBinding() const { return read("hasObservedBinding", hasObservedBinding_); }
bool ExtensionInstaller::bootstrapComplete() const { return read("bootstrapComplete", bootstrapComplete_); }
bool ExtensionInstaller::installInFlightFromAutoUpgrade() const {
  return read("installInFlightFromAutoUpgrade", installInFlightFromAutoUpgrade_);
}
bool ExtensionInstaller::upgradeCheckInFlight() const { return read("upgradeCheckInFlight", upgradeCheckInFlight_); }
int64_t ExtensionInstaller::upgradeCheckBundledVersion() const {
  return read("upgradeCheckBundledVersion", upgradeCheckBundledVersion_);
}
bool ExtensionInstaller::deactivationInFlight() const { return read("deactivationInFlight", deactivationInFlight_); }
bool ExtensionInstaller::deactivationVerifying() const { return read("deactivationVerifying", deactivationVerifying_); }
std::string ExtensionInstaller::approvalFailure() const { return read("approvalFailure", approvalFailure_); }

bool ExtensionInstaller::isApprovedAwaitingRestart() const {
  // All three must hold: an extension reported enabled before the grace period is over still
  // counts as starting normally. Leaving awaitingActivation clears both flags, so a later wait
  // begins from false.
  return status().is(Case::awaitingActivation) && osReportsEnabled() && awaitingActivationGraceElapsed();
}

ExtensionRequest ExtensionInstaller::submit(ExtensionRequestKind kind) {
  return service_.submit(kind, extensionIdentifier, weak_from_this());
}

// Activation -----------------------------------------------------------------

void ExtensionInstaller::activate() {
  logger_.info("Submitting activation request for {}", extensionIdentifier);
  transition(Status::requesting());
  // The token is stored only after submit() returns, so the answer must come later and not from
  // inside the call, or it would be dropped as unknown. DaemonExtensionService meets this by
  // posting its answers to the main executor.
  pendingActivations_.insert(submit(ExtensionRequestKind::activation).token);
}

void ExtensionInstaller::openExtensionSettings() {
  // True means the step was started, not that it succeeded: a failure arrives later in
  // approvalStepFailed(), and success shows as the waiting activation finishing.
  if (service_.runApprovalStep()) {
    setTracked("approvalFailure", approvalFailure_, std::string()); // a new try is under way
    return;
  }
  logger_.error("Failed to open the camera setup; falling back to the setup help");
  if (openSetupHelp_) {
    openSetupHelp_();
  }
}

void ExtensionInstaller::transition(Status next) {
  // The old status is kept because the new one is written first; the leave and enter steps below
  // then already run under the new status.
  const Status old = status_;
  setTracked("status", status_, next);
  if (old.is(Case::awaitingActivation)) {
    // A repeated awaitingActivation keeps the running poll and grace timer. Restarting them would
    // push the end of the grace period back each time.
    if (next.is(Case::awaitingActivation)) {
      return;
    }
    leaveAwaitingActivation();
  }
  if (old.is(Case::restarting) && !next.is(Case::restarting)) {
    leaveRestarting();
  }
  // The failure text belongs to the approval wait, so it survives only a move from needsApproval
  // to needsApproval.
  if (!next.is(Case::needsApproval)) {
    setTracked("approvalFailure", approvalFailure_, std::string());
  }
  switch (next.value) {
  case Case::idle:
  case Case::requesting:
  case Case::needsApproval:
  case Case::restarting:
    break;
  case Case::awaitingActivation:
    enterAwaitingActivation();
    break;
  case Case::installed:
    // Drops a binding noted earlier, so that it cannot complete a later activation that has not
    // been bound itself.
    boundDuringActivation_ = false;
    setTracked("isAutoUpgrading", isAutoUpgrading_, false);
    setTracked("hasDeferredUpgrade", hasDeferredUpgrade_, false);
    break;
  case Case::failed:
    // Unlike installed, a failure leaves hasDeferredUpgrade as it was.
    setTracked("isAutoUpgrading", isAutoUpgrading_, false);
    break;
  }
}

void ExtensionInstaller::enterAwaitingActivation() {
  logger_.info("Entering awaitingActivation; starting properties poll");
  // Both flags are reset before the poll and timer start, so answers from an earlier wait do not
  // count towards this one.
  setTracked("osReportsEnabled", osReportsEnabled_, false);
  setTracked("awaitingActivationGraceElapsed", awaitingActivationGraceElapsed_, false);
  startPropertiesPoll();
  startGraceTask();
}

void ExtensionInstaller::leaveAwaitingActivation() {
  logger_.info("Leaving awaitingActivation; stopping properties poll");
  // Cancelled before the handle is cleared, since the handle is what stops the repeating timer.
  pollTimer_.cancel();
  setTracked("propertiesPollTimer", pollTimer_, platform::CancelToken());
  graceTask_.cancel();
  setTracked("graceTask", graceTask_, platform::CancelToken());
  setTracked("osReportsEnabled", osReportsEnabled_, false);
  setTracked("awaitingActivationGraceElapsed", awaitingActivationGraceElapsed_, false);
}

void ExtensionInstaller::startPropertiesPoll() {
  // Ends a previous timer first, so that a second start does not leave two polls running.
  pollTimer_.cancel();
  // Asks once at once; the timer's first tick comes only after a full interval.
  submitPropertiesRequest();
  // The interval is a number of seconds that may have a fraction; the cast turns it into the
  // executor's duration type, cutting off what that type cannot hold.
  const auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(propertiesPollInterval));
  // A weak pointer, so the repeating timer does not keep the installer alive.
  std::weak_ptr<ExtensionInstaller> weak = weak_from_this();
  setTracked("propertiesPollTimer", pollTimer_, executor_.postRepeating(interval, [weak] {
    if (auto self = weak.lock()) {
      self->submitPropertiesRequest();
    }
  }));
}

void ExtensionInstaller::startGraceTask() {
  graceTask_.cancel();
  std::weak_ptr<ExtensionInstaller> weak = weak_from_this();
  setTracked("graceTask", graceTask_, executor_.postAfter(awaitingActivationGrace, [weak] {
    auto self = weak.lock();
    // Checked again when the timer fires, because the status may have moved on since it was set.
    if (self && self->status_.is(Case::awaitingActivation) && !self->awaitingActivationGraceElapsed_) {
      self->setTracked("awaitingActivationGraceElapsed", self->awaitingActivationGraceElapsed_, true);
    }
  }));
}

void ExtensionInstaller::submitPropertiesRequest() {
  pendingProperties_.insert(submit(ExtensionRequestKind::properties).token);
}

void ExtensionInstaller::activationFinished(ExtensionRequestResult result) {
  // The result is only logged: willCompleteAfterReboot takes the same path as completed.
  logger_.info("Extension activation finished: {}", describe(result));
  if (installInFlightFromAutoUpgrade_) {
    releaseBootstrapGate("auto-upgrade activation finished");
  }
  transition(Status::awaitingActivation());
  awaitBindingUnlessBound();
}

void ExtensionInstaller::awaitBindingUnlessBound() {
  // The exchange comes first in the condition, so the note is used up even if the status is no
  // longer awaitingActivation.
  if (std::exchange(boundDuringActivation_, false) && status_.is(Case::awaitingActivation)) {
    logger_.info("The sink was bound while the activation ran; marking extension as installed");
    transition(Status::installed());
  }
}

void ExtensionInstaller::activationFailed(const ExtensionServiceError& error) {
  // This is how a cancel from actionForReplacing() comes back: the version in place is already
  // current, so it is treated like a finished activation and not as a failure.
  if (error.domain == ExtensionServiceError::domainName && error.code == ExtensionServiceError::requestCanceled) {
    logger_.info("Reinstall cancelled (already current); waiting for FramePump to confirm running");
    transition(Status::awaitingActivation());
    awaitBindingUnlessBound();
    return;
  }
  logger_.error("Extension activation failed: {}", error.localizedDescription);
  if (installInFlightFromAutoUpgrade_) {
    releaseBootstrapGate("auto-upgrade activation failed");
  }
  transition(Status::failed(error.localizedDescription));
}

void ExtensionInstaller::propertiesFound(const std::vector<ExtensionProperties>& properties) {
  // One enabled entry is enough; an empty list, as when nothing is installed, gives false.
  bool enabled = false;
  for (const auto& entry : properties) {
    if (entry.isEnabled) {
      enabled = true;
      break;
    }
  }
  if (enabled != osReportsEnabled_) {
    logger_.info("OS extension properties: enabled={}", enabled);
    setTracked("osReportsEnabled", osReportsEnabled_, enabled);
  }
}

// The sink binding -----------------------------------------------------------

void ExtensionInstaller::observedKernelSide(const KernelSetup& kernel) {
  // Only prompts the service; the status stays needsApproval until the service finishes the
  // waiting activation request.
  if (status_.is(Case::needsApproval) && !kernel.needsApproval()) {
    service_.kernelSideMayBeReady();
  }
}

void ExtensionInstaller::observedLiveSinkBinding() {
  if (!hasObservedBinding_) {
    // The setting outlasts the process while hasObservedBinding_ does not: the first run to see a
    // binding reports firstTime as true, and a later run with the same settings reports false.
    const bool firstTime = !settings_.boolValue(authorizedOnceKey).value_or(false);
    if (firstTime) {
      settings_.set(authorizedOnceKey, true);
    }
    // Either function may be unset, and calling an empty std::function throws, so both are tested
    // before use.
    if (analytics_.isConfigured && analytics_.isConfigured() && analytics_.track) {
      analytics_.track(AnalyticsEvents::extensionAuthorized(firstTime));
    }
    setTracked("hasObservedBinding", hasObservedBinding_, true);
  }
  // The activation request is still open here. Going to installed now would be undone when it
  // finishes and moves the status to awaitingActivation, so the binding is noted and
  // awaitBindingUnlessBound() acts on it then.
  if (status_.is(Case::requesting) || status_.is(Case::needsApproval)) {
    boundDuringActivation_ = true;
    return;
  }
  if (!status_.is(Case::installed)) {
    logger_.info("Observed live sink binding; marking extension as installed");
  }
  transition(Status::installed());
}

// Answers of the service -----------------------------------------------------

ExtensionReplacementAction ExtensionInstaller::actionForReplacing(ExtensionRequest, const ExtensionProperties& existing,
                                                                  const ExtensionProperties& replacement) {
  // Any difference replaces, not just a newer version: with 12 in place and 11 supplied, 11 is
  // installed.
  if (existing.bundleVersion != replacement.bundleVersion) {
    logger_.info("Replacing existing extension (v{}) with new (v{})", existing.bundleVersion, replacement.bundleVersion);
    return ExtensionReplacementAction::replace;
  }
  logger_.info("Extension already at v{}; cancelling redundant reinstall", replacement.bundleVersion);
  return ExtensionReplacementAction::cancel;
}

void ExtensionInstaller::requestNeedsUserApproval(ExtensionRequest request) {
  if (request.kind == ExtensionRequestKind::deactivation) {
    if (isCurrentDeactivation(request)) {
      logger_.info("Extension deactivation needs user approval");
    }
    return;
  }
  // The token is looked up but not erased, because the same request finishes or fails later and
  // must still be recognised.
  if (request.kind == ExtensionRequestKind::activation && pendingActivations_.contains(request.token)) {
    logger_.info("Extension activation needs user approval in the camera setup");
    transition(Status::needsApproval());
    // The service asks only once the daemon is installed and answers: any
    // update of it is over, and what is left is the kernel module.
    setTracked("isAutoUpgrading", isAutoUpgrading_, false);
  }
}

void ExtensionInstaller::approvalStepFailed(ExtensionRequest request, const ExtensionServiceError& error) {
  if (!status_.is(Case::needsApproval) || !pendingActivations_.contains(request.token)) {
    return;
  }
  logger_.error("Camera setup step failed: {}", error.localizedDescription);
  // Status and token are left alone, so the request keeps waiting and openExtensionSettings() can
  // try again.
  setTracked("approvalFailure", approvalFailure_, error.localizedDescription);
}

void ExtensionInstaller::requestDidFinish(ExtensionRequest request, ExtensionRequestResult result) {
  if (request.kind == ExtensionRequestKind::deactivation) {
    if (isCurrentDeactivation(request)) {
      deactivationFinished(result);
    }
    return;
  }
  if (routeRestartFinished(request)) {
    return;
  }
  // Erasing doubles as the check: an unknown token or a second answer erases nothing and is
  // ignored. A finished properties request does nothing here, as its answer comes through
  // requestFoundProperties().
  if (request.kind == ExtensionRequestKind::activation && pendingActivations_.erase(request.token) > 0) {
    activationFinished(result);
  }
}

void ExtensionInstaller::requestDidFail(ExtensionRequest request, const ExtensionServiceError& error) {
  // Restart requests are offered first, whatever their kind, so their failures do not reach the
  // ordinary activation handling below.
  if (routeRestartFailed(request, error)) {
    return;
  }
  switch (request.kind) {
  case ExtensionRequestKind::deactivation:
    if (isCurrentDeactivation(request)) {
      deactivationFailed(error);
    }
    return;
  case ExtensionRequestKind::properties:
    // The verification request is tracked by itself and not in pendingProperties_, so it has to be
    // tested before the erase below, which would discard it as unknown.
    if (isCurrentVerification(request)) {
      verificationRequest_.reset();
      verifyFailed(error);
      return;
    }
    if (pendingProperties_.erase(request.token) == 0) {
      return;
    }
    if (upgradeCheckRequest_ == request.token) {
      // The check will not hear back: a later poll must not run its step.
      upgradeCheckRequest_.reset();
      setTracked("upgradeCheckInFlight", upgradeCheckInFlight_, false);
    }
    // A failed poll or upgrade check is handled like a failed activation, so it too ends in failed
    // unless the error is requestCanceled.
    activationFailed(error);
    return;
  case ExtensionRequestKind::activation:
    if (pendingActivations_.erase(request.token) > 0) {
      activationFailed(error);
    }
    return;
  }
}

void ExtensionInstaller::requestFoundProperties(ExtensionRequest request,
                                                const std::vector<ExtensionProperties>& properties) {
  if (request.kind != ExtensionRequestKind::properties) {
    return;
  }
  if (isCurrentVerification(request)) {
    // Cleared before the call, so that a further request recorded during verifyFound() would not
    // be wiped afterwards.
    verificationRequest_.reset();
    verifyFound(properties);
    return;
  }
  if (pendingProperties_.erase(request.token) == 0) {
    return;
  }
  // Runs for polls and the upgrade check alike, so osReportsEnabled_ is current before
  // launchStep() gets the same list.
  propertiesFound(properties);
  if (upgradeCheckRequest_ == request.token) {
    // Cleared first, so the launch step runs once per check and later polls only refresh the
    // enabled flag.
    upgradeCheckRequest_.reset();
    launchStep(properties);
  }
}

} // namespace lanternfly
