// The launch-time upgrade check and the bootstrap gate of ExtensionInstaller.

#include <algorithm>

#include "Lanternfly/Installer/BundleVersion.h"
#include "Lanternfly/Installer/ExtensionInstaller.h"

namespace lanternfly {

using Case = ExtensionInstallerStatus::Case;

// Asks the service for the installed version; launchStep compares it when the answer comes. The
// early exits for a running activation or an unreadable version open the gate themselves, because
// the safety timer is armed only after them.
void ExtensionInstaller::checkForUpgrade() {
  if (upgradeCheckInFlight_) {
    return;
  }
  if (status_.is(Case::requesting) || status_.is(Case::needsApproval) || status_.is(Case::awaitingActivation)) {
    releaseBootstrapGate("activation already in flight");
    return;
  }
  const std::optional<int64_t> bundled = readBundledVersion(bundledVersionFile_);
  if (!bundled) {
    logger_.error("Auto-upgrade: could not read bundled CameraExtension CFBundleVersion; skipping");
    releaseBootstrapGate("bundled version unreadable");
    return;
  }
  logger_.info("Auto-upgrade: bundled CameraExtension CFBundleVersion={}; querying installed version", *bundled);
  // Kept in a member because the answer arrives later, in launchStep.
  setTracked("upgradeCheckBundledVersion", upgradeCheckBundledVersion_, *bundled);
  setTracked("upgradeCheckInFlight", upgradeCheckInFlight_, true);
  const ExtensionRequest request = submit(ExtensionRequestKind::properties);
  pendingProperties_.insert(request.token);
  upgradeCheckRequest_ = request.token;

  std::weak_ptr<ExtensionInstaller> weak = weak_from_this();
  // Neither kept nor cancelled: once the gate is open it does nothing.
  executor_.postAfter(upgradeSafetyTimeout, [weak] {
    auto self = weak.lock();
    if (self && !self->bootstrapComplete_) {
      self->logger_.error("Auto-upgrade: 10s safety timeout; releasing FramePump gate");
      self->releaseBootstrapGate("safety timeout");
    }
  });
}

// Clearing the in-flight flag first makes each check act on one answer only.
void ExtensionInstaller::launchStep(const std::vector<ExtensionProperties>& properties) {
  if (!upgradeCheckInFlight_) {
    return;
  }
  setTracked("upgradeCheckInFlight", upgradeCheckInFlight_, false);
  int64_t installed = 0;
  bool any = false;
  // Takes the highest version that parses: 7, an unreadable one and 9 give 9. With none readable,
  // installed stays 0.
  for (const auto& entry : properties) {
    if (auto version = parseBundleVersion(entry.bundleVersion)) {
      installed = any ? std::max(installed, *version) : *version;
      any = true;
    }
  }
  const int64_t bundled = upgradeCheckBundledVersion_;
  logger_.info("Auto-upgrade: installed={} bundled={}", installed, bundled);
  // Equal versions count as up to date, so installed 9 with bundled 9 starts no activation.
  if (installed >= bundled) {
    logger_.info("Auto-upgrade: bundled is not newer; nothing to do");
    releaseBootstrapGate("no upgrade needed");
    return;
  }
  // With installed 7 and bundled 9 the gate is left closed while the copy is swapped. An installed
  // value of 0 is handled below as a first install.
  if (installed != 0) {
    logger_.info("Auto-upgrade: {} -> {}; gating FramePump until swap completes", installed, bundled);
    setTracked("isAutoUpgrading", isAutoUpgrading_, true);
    setTracked("installInFlightFromAutoUpgrade", installInFlightFromAutoUpgrade_, true);
    activate();
    return;
  }
  logger_.info("Auto-upgrade: first install; not gating FramePump on activation");
  setTracked("isAutoUpgrading", isAutoUpgrading_, true);
  // Opened before activate(), so the frame pump does not wait for an activation that may need the
  // user's approval.
  releaseBootstrapGate("first install, no race");
  activate();
}

// May be called repeatedly: the auto-upgrade flag is cleared on every call, while the gate opens,
// and is logged, only the first time.
void ExtensionInstaller::releaseBootstrapGate(std::string_view reason) {
  setTracked("installInFlightFromAutoUpgrade", installInFlightFromAutoUpgrade_, false);
  if (!bootstrapComplete_) {
    logger_.info("Bootstrap gate released: {}", reason);
    setTracked("bootstrapComplete", bootstrapComplete_, true);
  }
}

} // namespace lanternfly
