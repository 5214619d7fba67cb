#pragma once
// Stand-ins for engines that have no class of their own yet, so the
// application runs end to end: a screen-recording tracker that does nothing,
// no update offers and no presenter sessions. Each is replaced by its engine
// as that lands.
//
// Main thread only.

#include <string>

#include "Lanternfly/App/Model/AppPorts.h"

namespace lanternfly::app {

// Where the real installer cannot run: the gate is open at once and the
// status says why the virtual camera is off.
class OpenGateInstaller final : public ExtensionInstallerPort {
public:
  explicit OpenGateInstaller(std::string reason) : reason_(std::move(reason)) {}
  void checkForUpgrade() override {}
  bool bootstrapComplete() const override { return true; }
  void observedLiveSinkBinding() override { bound_ = true; }
  void lostSinkBinding() override { bound_ = false; }
  std::string statusText() const override;
  std::string statusKey() const override { return bound_ ? "installed" : "idle"; }
  bool hasDeferredUpgrade() const override { return false; }
  bool isApprovedAwaitingRestart() const override { return false; }

private:
  const std::string reason_;
  bool bound_ = false;
};

class IdleScreenRecording final : public ScreenRecordingPort {
public:
  void startMonitoring() override {}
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
