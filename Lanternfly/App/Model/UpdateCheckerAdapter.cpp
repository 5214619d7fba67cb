/*
 * Translates between the update checker and the shell's port: offers are copied into the port's
 * own type, and a forced check is answered with one outcome read from the checker once it has
 * ended.
 */
#include "Lanternfly/App/Model/UpdateCheckerAdapter.h"

namespace lanternfly::app {

UpdateCheckerAdapter::UpdateCheckerAdapter(UpdateChecker::Environment environment)
    : checker_(std::make_unique<UpdateChecker>(std::move(environment))) {}

void UpdateCheckerAdapter::checkInteractively() {
  // Without a hook the check still runs, but its outcome is not reported from here.
  if (interactiveCheck) {
    interactiveCheck();
  } else {
    checker_->checkNow();
  }
}

std::optional<AvailableUpdate> UpdateCheckerAdapter::toPort(const std::optional<lanternfly::AvailableUpdate>& update) {
  if (!update) {
    return std::nullopt;
  }
  // The fields are matched by position, so their order must follow the port type's declaration.
  return AvailableUpdate{update->latestVersion, update->downloadURL, update->currentVersion, update->releaseNotesURL};
}

std::optional<AvailableUpdate> UpdateCheckerAdapter::availableUpdate() const {
  return toPort(checker_->availableUpdate.get());
}

void UpdateCheckerAdapter::setAvailableUpdate(std::optional<AvailableUpdate> update) {
  // The shell only ever clears the offer (the sheet was answered or closed).
  if (!update) {
    checker_->availableUpdate.set(std::nullopt);
  }
}

void UpdateCheckerAdapter::checkNow(std::function<void(UpdateCheckOutcome)> done) {
  // The callback reads the checker through this adapter, which must therefore still exist when the
  // check ends.
  checker_->checkNow([this, done = std::move(done)] {
    if (done) {
      done(UpdateCheckOutcome{checker_->availableUpdate.get().has_value(), checker_->lastFailure()});
    }
  });
}

} // namespace lanternfly::app
