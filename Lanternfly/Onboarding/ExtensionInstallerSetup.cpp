/*
 * Translates the installer's state into the status the setup sheet reads, and joins two sources of
 * change, the installer and the optional route monitor, into one callback behind one subscription.
 */
#include "Lanternfly/Onboarding/ExtensionInstallerSetup.h"

namespace lanternfly {

ExtensionStatus ExtensionInstallerSetup::status() const {
  ExtensionInstallerStatus s = installer_.status();
  using Case = ExtensionInstallerStatus::Case;
  using Kind = ExtensionStatus::Kind;
  switch (s.value) {
  case Case::failed:
    return ExtensionStatus::failed(s.failureText);
  case Case::idle:
    return ExtensionStatus::of(Kind::idle);
  case Case::requesting:
    return ExtensionStatus::of(Kind::requesting);
  case Case::needsApproval:
    return ExtensionStatus::of(Kind::needsApproval);
  case Case::awaitingActivation:
    return ExtensionStatus::of(Kind::awaitingActivation);
  case Case::installed:
  // The daemon comes back by itself: setup is not asked for again meanwhile.
  case Case::restarting:
    return ExtensionStatus::of(Kind::installed);
  }
  // Reached only if the value matches none of the cases above.
  return ExtensionStatus::of(Kind::idle);
}

platform::Subscription ExtensionInstallerSetup::observeSetupState(std::function<void()> changed) {
  auto installer = std::make_shared<platform::Subscription>(
      installer_.observe([changed](platform::ObservationPhase phase, std::string_view) {
        // Other phases are dropped, so one change does not call back once per phase.
        if (phase == platform::ObservationPhase::DidChange) {
          changed();
        }
      }));
  // Without a route monitor this stays a default subscription, and the closure below cancels it
  // all the same.
  auto routes = std::make_shared<platform::Subscription>();
  if (routes_) {
    *routes = routes_->observe([changed](const CameraRouteState&) { changed(); });
  }
  return platform::Subscription([installer, routes] {
    installer->cancel();
    routes->cancel();
  });
}

} // namespace lanternfly
