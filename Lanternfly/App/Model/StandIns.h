#pragma once
// Stand-ins for engines that have no class of their own yet (or cannot run
// here), so the application runs end to end: an installer whose gate is
// open, no update offers and no presenter sessions. Each is replaced by its engine
// as that lands.
//
// Main thread only.

#include <string>

#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/Onboarding/SetupCollaborators.h"
#include "platform/observation/ObserverList.h"

namespace lanternfly::app {

// Where the real installer cannot run: the gate is open at once and the
// status (the pill's, and the setup sheet's failed step) says why the
// virtual camera is off.
class OpenGateInstaller final : public ExtensionInstallerPort, private SetupInstaller {
public:
  explicit OpenGateInstaller(std::string reason) : reason_(std::move(reason)) {}
  void checkForUpgrade() override {}
  bool bootstrapComplete() const override { return true; }
  void observedLiveSinkBinding() override { setBound(true); }
  void lostSinkBinding() override { setBound(false); }
  std::string statusText() const override;
  std::string statusKey() const override { return bound_ ? "installed" : "idle"; }
  bool hasDeferredUpgrade() const override { return false; }
  bool isApprovedAwaitingRestart() const override { return false; }
  SetupInstaller* setupInstaller() override { return this; }

private:
  void setBound(bool bound);
  // What the setup sheet reads: nothing to install or approve here.
  ExtensionStatus status() const override;
  bool isAutoUpgrading() const override { return false; }
  void activate() override {}
  void openExtensionSettings() override {}
  std::string approvalFailure() const override { return {}; }
  // No daemon runs, so no call application can see the camera.
  CameraRouteState cameraRoutes() const override { return {true, CameraRoutes::unanswered(reason_), {}}; }
  platform::Subscription observeSetupState(std::function<void()> changed) override;

  const std::string reason_;
  bool bound_ = false;
  platform::ObserverList<> observers_;
};

class NoUpdates final : public UpdateCheckerPort {
public:
  void checkIfDue() override {}
  void checkInteractively() override {}
  std::optional<AvailableUpdate> availableUpdate() const override { return offer_; }
  void setAvailableUpdate(std::optional<AvailableUpdate> update) override { offer_ = std::move(update); }

private:
  std::optional<AvailableUpdate> offer_;
};

class NoSessions final : public PresenterSessionsPort {
public:
  void handleFingerpaintSample(const std::optional<FingerpaintSample>&) override {}
  void setOnPoseDemandChanged(std::function<void(bool)>) override {}
};

} // namespace lanternfly::app
