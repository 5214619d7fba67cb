// Removal of the camera by ExtensionInstaller: release the sink, deactivate,
// verify that nothing is listed any more, one result within 14 s.

#include "Lanternfly/Installer/ExtensionInstaller.h"

namespace lanternfly {

namespace {
constexpr const char* timedOutText = "The service manager didn't respond to the removal request.";
constexpr const char* stillInstalledText = "The camera is still installed.";
constexpr const char* unconfirmedText = "Couldn't confirm the camera was removed.";

// The code is compared together with the domain, because the same number in another error domain
// could mean something else.
bool isNotFound(const ExtensionServiceError& error) {
  return error.domain == ExtensionServiceError::domainName && error.code == ExtensionServiceError::extensionNotFound;
}
} // namespace

// Marks the removal as running, frees the sink, arms the overall timeout and submits the
// deactivation after 600 ms. The in-flight flag is set before releaseSinkHold runs, so a call made
// from that callback returns at the guard.
void ExtensionInstaller::removeCamera(std::function<void()> releaseSinkHold,
                                      std::function<void(const DeactivationResult&)> completion) {
  if (deactivationInFlight_) {
    return;
  }
  setTracked("deactivationInFlight", deactivationInFlight_, true);
  setTracked("deactivationVerifying", deactivationVerifying_, false);
  deactivationCompletion_ = std::move(completion);
  // Announced by hand because std::function values cannot be compared with each other, which
  // setTracked needs.
  registrar_.willChange("deactivationCompletion");
  registrar_.didChange("deactivationCompletion");
  logger_.info("Remove camera: releasing sink hold before deactivation");
  if (releaseSinkHold) {
    releaseSinkHold();
  }
  // Armed before the delayed submission, so the 14 s cover the 600 ms, the deactivation and the
  // verification together.
  armDeactivationTimeout();
  // Raised here and in finishDeactivation. If a removal takes 1, its end makes it 2 and the next
  // removal takes 3, so a submission still carrying 1 does nothing.
  const uint64_t generation = ++removalGeneration_;
  std::weak_ptr<ExtensionInstaller> weak = weak_from_this();
  executor_.postAfter(deactivationSubmitDelay, [weak, generation] {
    auto self = weak.lock();
    // A removal that already ended (and any later one) submits on its own.
    if (self && self->removalGeneration_ == generation) {
      self->submitDeactivationRequest();
    }
  });
}

void ExtensionInstaller::armDeactivationTimeout() {
  deactivationTimeoutTask_.cancel();
  std::weak_ptr<ExtensionInstaller> weak = weak_from_this();
  setTracked("deactivationTimeoutTask", deactivationTimeoutTask_, executor_.postAfter(deactivationTimeout, [weak] {
    auto self = weak.lock();
    // Only the flag is checked, not the generation; finishDeactivation must therefore cancel this
    // timer, or it could fail a later removal.
    if (self && self->deactivationInFlight_) {
      self->logger_.error("Deactivation timed out with no result from the service manager");
      self->finishDeactivation(DeactivationResult::failed(timedOutText));
    }
  }));
}

void ExtensionInstaller::submitDeactivationRequest() {
  if (!deactivationInFlight_) {
    return;
  }
  logger_.info("Submitting deactivation request for {}", extensionIdentifier);
  deactivationRequest_ = submit(ExtensionRequestKind::deactivation).token;
}

bool ExtensionInstaller::isCurrentDeactivation(ExtensionRequest request) const {
  // An empty optional equals no token, so once the request is reset its late answers no longer
  // match.
  return deactivationInFlight_ && deactivationRequest_ == request.token;
}

bool ExtensionInstaller::isCurrentVerification(ExtensionRequest request) const {
  return deactivationVerifying_ && verificationRequest_ == request.token;
}

// A completed request is not yet reported as success: the properties query decides. Only removal
// after a reboot ends here without that query.
void ExtensionInstaller::deactivationFinished(ExtensionRequestResult result) {
  logger_.info("Extension deactivation finished: {}", describe(result));
  if (result == ExtensionRequestResult::willCompleteAfterReboot) {
    finishDeactivation(DeactivationResult::removedAfterReboot());
    return;
  }
  verifyDeactivation();
}

void ExtensionInstaller::deactivationFailed(const ExtensionServiceError& error) {
  // Not found may mean the camera was already gone, so this goes through the same verification
  // instead of failing.
  if (isNotFound(error)) {
    logger_.info("Deactivation: extension reported not found; verifying");
    verifyDeactivation();
    return;
  }
  logger_.error("Extension deactivation failed: {}", error.localizedDescription);
  finishDeactivation(DeactivationResult::failed(error.localizedDescription));
}

void ExtensionInstaller::verifyDeactivation() {
  logger_.info("Deactivation: verifying the extension is actually gone");
  // The deactivation request has had its final answer.
  deactivationRequest_.reset();
  // deactivationInFlight_ stays true during verification, so the timeout still applies and a
  // further removeCamera is still ignored.
  setTracked("deactivationVerifying", deactivationVerifying_, true);
  verificationRequest_ = submit(ExtensionRequestKind::properties).token;
}

void ExtensionInstaller::verifyFound(const std::vector<ExtensionProperties>& properties) {
  // Any listed copy counts as still installed, even one with isEnabled false.
  if (!properties.empty()) {
    logger_.error("Deactivation verify: extension still present after removal request");
    finishDeactivation(DeactivationResult::failed(stillInstalledText));
    return;
  }
  logger_.info("Deactivation verify: no extension present; removal confirmed");
  finishDeactivation(DeactivationResult::removed());
}

void ExtensionInstaller::verifyFailed(const ExtensionServiceError& error) {
  if (isNotFound(error)) {
    logger_.info("Deactivation verify: extension not found; removal confirmed");
    finishDeactivation(DeactivationResult::removed());
    return;
  }
  logger_.error("Deactivation verify failed: {}", error.localizedDescription);
  // Other errors leave the outcome unknown, so the removal counts as failed; the service's own
  // text goes only to the log.
  finishDeactivation(DeactivationResult::failed(unconfirmedText));
}

// The one exit of a removal, reached from the answers and from the timeout. All removal state is
// cleared before the completion runs, so the completion may start another removal.
void ExtensionInstaller::finishDeactivation(const DeactivationResult& result) {
  deactivationTimeoutTask_.cancel();
  setTracked("deactivationTimeoutTask", deactivationTimeoutTask_, platform::CancelToken());
  setTracked("deactivationVerifying", deactivationVerifying_, false);
  setTracked("deactivationInFlight", deactivationInFlight_, false);
  deactivationRequest_.reset();
  verificationRequest_.reset();
  ++removalGeneration_;
  // Nothing runs any more once the camera is gone, whatever the status said.
  if (result.value != DeactivationResult::Case::failed) {
    transition(Status::idle());
  }
  // Emptied before the call, so the completion runs once and a removal started inside it can store
  // its own.
  auto completion = std::exchange(deactivationCompletion_, nullptr);
  registrar_.willChange("deactivationCompletion");
  registrar_.didChange("deactivationCompletion");
  if (completion) {
    completion(result);
  }
}

} // namespace lanternfly
