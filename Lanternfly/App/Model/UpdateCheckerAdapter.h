#pragma once
// The update checker behind the shell's port. The interactive check (the
// menu's and the checkForUpdateNow notification's) runs the hook the shell
// sets, which answers "You're up to date" when nothing is on offer and says
// so when the check failed.
//
// Main thread only, as the checker.

#include <functional>
#include <memory>

#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/App/Model/ShellCommands.h"
#include "Lanternfly/Update/UpdateChecker.h"

namespace lanternfly::app {

class UpdateCheckerAdapter final : public UpdateCheckerPort {
public:
  explicit UpdateCheckerAdapter(UpdateChecker::Environment environment);

  UpdateChecker& checker() { return *checker_; }
  void checkIfDue() override { checker_->checkIfDue(); }
  void checkInteractively() override;
  std::optional<AvailableUpdate> availableUpdate() const override;
  void setAvailableUpdate(std::optional<AvailableUpdate> update) override;

  // The forced check with its answer; `done` learns whether an update is on
  // offer once it has ended, or why it failed.
  void checkNow(std::function<void(UpdateCheckOutcome)> done);
  std::function<void()> interactiveCheck;

  static std::optional<AvailableUpdate> toPort(const std::optional<lanternfly::AvailableUpdate>& update);

private:
  std::unique_ptr<UpdateChecker> checker_;
};

} // namespace lanternfly::app
