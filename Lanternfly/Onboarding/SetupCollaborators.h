#pragma once
// What the setup sheet reads from the camera-extension installer and the
// screen-recording tracker, and the operations its buttons call. Each is
// main-thread state; observeSetupState() reports any change of what it
// exposes here.

#include <functional>
#include <string>

#include "Lanternfly/Installer/CameraRouteMonitor.h"
#include "platform/observation/Subscription.h"

namespace lanternfly {

struct ExtensionStatus {
  enum class Kind { failed, idle, requesting, needsApproval, awaitingActivation, installed };
  Kind kind = Kind::idle;
  std::string message; // failed only

  static ExtensionStatus failed(std::string message) { return {Kind::failed, std::move(message)}; }
  static ExtensionStatus of(Kind kind) { return {kind, {}}; }
  bool operator==(const ExtensionStatus&) const = default;
};

class SetupInstaller {
public:
  virtual ~SetupInstaller() = default;
  virtual ExtensionStatus status() const = 0;
  virtual bool isAutoUpgrading() const = 0;
  virtual bool isApprovedAwaitingRestart() const = 0;
  virtual bool hasDeferredUpgrade() const = 0;
  virtual void activate() = 0;
  // Asks for the approval that loads the kernel side of the camera.
  virtual void openExtensionSettings() = 0;
  // Why the last approval did not load it, while approval is still needed;
  // "" otherwise.
  virtual std::string approvalFailure() const = 0;
  // Which routes call applications can see the camera by, and the kernel
  // side; not known until the daemon was first asked.
  virtual CameraRouteState cameraRoutes() const = 0;
  [[nodiscard]] virtual platform::Subscription observeSetupState(std::function<void()> changed) = 0;
};

class SetupScreenRecording {
public:
  virtual ~SetupScreenRecording() = default;
  virtual bool isAuthorized() const = 0;
  virtual bool hasBeenPrompted() const = 0;
  virtual bool didDeferOnboarding() const = 0;
  virtual bool didOpenPrivacySettings() const = 0;
  virtual void requestAccess() = 0;
  virtual void deferOnboarding() = 0;
  virtual void openPrivacySettings() = 0;
  [[nodiscard]] virtual platform::Subscription observeSetupState(std::function<void()> changed) = 0;
};

} // namespace lanternfly
