/*
 * Composes the failure texts that carry a reason and maps a finished failure text back to advice
 * for the user. Matching is done on the text itself, so the builders and remedy() must share the
 * same constants: a text worded elsewhere gets no remedy.
 */
#include "Lanternfly/Installer/ExtensionFailureTexts.h"

#include "studio_quillmere_Lanternfly_CameraExtension/protocol/V4l2LoopbackProbe.h"

namespace lanternfly::ExtensionFailureTexts {

std::string daemonDidNotStartBecause(std::string_view why) {
  std::string text(daemonDidNotStart);
  if (!why.empty()) {
    text += ": ";
    text += why;
  }
  // A reason that already ends in a full stop gets no second one: "exit 1" and "exit 1." both end
  // the text in "exit 1.", and an empty reason leaves just the constant plus ".".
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

std::string_view notAuthorizedText(std::string_view pkexecOutput) {
  return pkexecOutput.find("No authentication agent") != std::string_view::npos ? noAuthenticationAgent
                                                                                 : notAuthorized;
}

std::string_view remedy(std::string_view text) {
  // Static, because the function returns views into these strings; a local string would be gone
  // before the caller reads it.
  static const std::string loadInATerminal =
      std::string("Or load it in a terminal: ") + V4l2LoopbackProbe::loadHint;
  static const std::string noAgent =
      "Log in to a desktop session that asks for passwords, then click Load Camera Module again. " + loadInATerminal;
  static const std::string refused = "Ask an administrator to load it for you. " + loadInATerminal;
  if (text == noAuthenticationAgent) {
    return noAgent;
  }
  if (text == notAuthorized) {
    return refused;
  }
  if (text == authenticationDismissed) {
    return "Click Load Camera Module again and enter your password.";
  }
  if (text == moduleMissing) {
    return "Install it with \"sudo apt install v4l2loopback-dkms\", then click Load Camera Module again.";
  }
  if (text == secureBootRejected) {
    return "Restart the computer and enroll the module signing key when asked, then open Lanternfly again.";
  }
  // Matched by prefix, since restartFailedBecause() appends a reason and a full stop.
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
