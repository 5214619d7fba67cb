#include "Lanternfly/Installer/ExtensionFailureTexts.h"

namespace lanternfly::ExtensionFailureTexts {

std::string daemonDidNotStartBecause(std::string_view why) {
  std::string text(daemonDidNotStart);
  if (!why.empty()) {
    text += ": ";
    text += why;
  }
  if (!text.ends_with('.')) {
    text += '.';
  }
  return text;
}

std::string restartFailedBecause(std::string_view why) {
  std::string text(restartFailed);
  if (!why.empty()) {
    text += ": ";
    text += why;
  }
  if (!text.ends_with('.')) {
    text += '.';
  }
  return text;
}

std::string_view remedy(std::string_view text) {
  if (text == authenticationDismissed) {
    return "Choose Set Up Camera again and enter an administrator's password.";
  }
  if (text == moduleMissing) {
    return "Install it with \"sudo apt install v4l2loopback-dkms\", then choose Set Up Camera again.";
  }
  if (text == secureBootRejected) {
    return "Restart the computer and enroll the module signing key when asked, then open Lanternfly again.";
  }
  if (text.starts_with(restartFailed)) {
    return "Choose Set Up Camera to start it again; if it keeps stopping, save a diagnostics report from the Help menu.";
  }
  if (text.starts_with(daemonDidNotStart)) {
    return "Reinstall Lanternfly so that lanternfly-camd sits beside it, then try again.";
  }
  if (text == serviceManagerSilent) {
    return "Log out and back in so that your session's service manager runs, then try again.";
  }
  return {};
}

} // namespace lanternfly::ExtensionFailureTexts
