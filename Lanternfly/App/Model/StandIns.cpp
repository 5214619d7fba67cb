/*
 * Derives the installer's text and status from one flag, whether the sink is bound, and tells
 * observers when that flag changes.
 */
#include "Lanternfly/App/Model/StandIns.h"

namespace lanternfly::app {

std::string OpenGateInstaller::statusText() const {
  return bound_ ? "Virtual camera on" : "Virtual camera off: " + reason_;
}

void OpenGateInstaller::setBound(bool bound) {
  // Repeated reports of the same binding are swallowed, so observers run only on a real change.
  if (bound_ != bound) {
    bound_ = bound;
    observers_.notify();
  }
}

ExtensionStatus OpenGateInstaller::status() const {
  return bound_ ? ExtensionStatus::of(ExtensionStatus::Kind::installed) : ExtensionStatus::failed(reason_);
}

platform::Subscription OpenGateInstaller::observeSetupState(std::function<void()> changed) {
  return observers_.add([changed = std::move(changed)] { changed(); });
}

} // namespace lanternfly::app
