/*
 * Turns one snapshot of installer status and camera routes into what the status pill shows: label,
 * dot colour, hover text, and the message and remedy after a failure. Label and colour switch on
 * the status and, for an installed camera, ask reachOf() which routes are on, so the two agree
 * about reach. The remedy is looked up from the failure message, which is empty outside the failed
 * case. Nothing is kept between calls except the constant table of remedy rules.
 */
#include "Lanternfly/MainWindow/Model/ExtensionStatusModel.h"

#include <array>

#include "Lanternfly/Installer/ExtensionFailureTexts.h"
#include "platform/text/TextCompare.h"

namespace lanternfly::mainwindow {

namespace {

using Case = ExtensionInstallerStatus::Case;

// Pairs a phrase to look for with the advice to show; both are views, so the text behind them must
// outlive the static table.
struct RemedyRule {
  std::string_view phrase; // lower case
  std::string_view remedy;
};

std::string_view remedyOf(std::string_view failureText) { return ExtensionFailureTexts::remedy(failureText); }

enum class Reach { unknown, everywhere, pipeWireOnly, nowhere };

// How far the running camera reaches, as far as the daemon says.
Reach reachOf(const ExtensionStatusState& state) {
  const CameraRouteState& r = state.routes;
  // Both flags are checked before any route is read, so silence from the daemon counts as unknown
  // and an installed camera stays green instead of being called invisible.
  if (!r.known || !r.routes.daemonAnswered) {
    return Reach::unknown;
  }
  // The device decides first: with it on, the PipeWire route makes no difference to the result.
  if (r.routes.device.on) {
    return Reach::everywhere;
  }
  return r.routes.pipeWire.on ? Reach::pipeWireOnly : Reach::nowhere;
}

} // namespace

std::string extensionStatusLabel(const ExtensionStatusState& state) {
  // The upgrade flags outrank the status here but not in extensionStatusColor(), so an installed
  // camera being upgraded reads "Updating…" beside a dot that still follows its routes.
  if (state.isAutoUpgrading) {
    return "Updating\u2026";
  }
  if (state.hasDeferredUpgrade) {
    return "Update queued";
  }
  switch (state.status.value) {
  case Case::idle: return "Not installed";
  case Case::requesting: return "Requesting\u2026";
  case Case::needsApproval: return "Approval needed";
  case Case::awaitingActivation: return "Activate in Settings";
  case Case::installed:
    switch (reachOf(state)) {
    case Reach::pipeWireOnly: return "PipeWire only";
    case Reach::nowhere: return "Not visible to apps";
    case Reach::unknown:
    case Reach::everywhere: return "Ready";
    }
    return "Ready";
  case Case::restarting: return "Restarting\u2026";
  case Case::failed: return "Failed";
  }
  return "Failed";
}

StatusDotColor extensionStatusColor(const ExtensionStatusState& state) {
  switch (state.status.value) {
  case Case::idle: return StatusDotColor::secondary;
  case Case::requesting:
  case Case::restarting: return StatusDotColor::orange;
  case Case::needsApproval:
  case Case::awaitingActivation: return StatusDotColor::yellow;
  case Case::installed:
    switch (reachOf(state)) {
    case Reach::pipeWireOnly: return StatusDotColor::yellow;
    case Reach::nowhere: return StatusDotColor::red;
    case Reach::unknown:
    case Reach::everywhere: return StatusDotColor::green;
    }
    return StatusDotColor::green;
  case Case::failed: return StatusDotColor::red;
  }
  return StatusDotColor::red;
}

std::string extensionStatusHoverText(const ExtensionStatusState& state) {
  if (state.status.value == Case::failed) {
    return "View error details";
  }
  const CameraRouteState& r = state.routes;
  // Before the routes are known there is no text at all; the unknown case below is therefore left
  // for a daemon that did not answer.
  if (!r.known) {
    return {};
  }
  std::string summary;
  switch (reachOf(state)) {
  case Reach::everywhere:
    summary = "Call applications and browsers can choose Lanternfly as a camera.";
    break;
  case Reach::pipeWireOnly:
    summary = "Only applications that read PipeWire cameras (OBS, GStreamer, browsers with PipeWire cameras "
              "turned on) can choose Lanternfly; most call applications and browsers need the camera device.";
    break;
  case Reach::nowhere:
    summary = "No call application can see Lanternfly: the camera device and the PipeWire camera are both off.";
    break;
  case Reach::unknown:
    summary = "The camera daemon did not say which applications can see Lanternfly.";
    break;
  }
  return summary + "\n" + r.routes.deviceLine() + "\n" + r.routes.pipeWireLine();
}

std::string extensionFailureMessage(const ExtensionStatusState& state) {
  return state.status.value == Case::failed ? state.status.failureText : std::string();
}

std::optional<std::string> extensionFailureRemedy(const ExtensionStatusState& state) {
  namespace texts = ExtensionFailureTexts;
  // Order matters, since the first phrase found wins: a message with both "could not be restarted"
  // and "secure boot" gets the restart remedy.
  static const std::array<RemedyRule, 7> rules{{
      {"authentication was dismissed", remedyOf(texts::authenticationDismissed)},
      {"could not be restarted", remedyOf(texts::restartFailed)},
      {"v4l2loopback-dkms", remedyOf(texts::moduleMissing)},
      {"secure boot", remedyOf(texts::secureBootRejected)},
      {"camera daemon did not start", remedyOf(texts::daemonDidNotStart)},
      {"service manager did not answer", remedyOf(texts::serviceManagerSilent)},
      {"superseded", "Another install request was already in flight. Try again in a moment."},
  }};
  // Case-folded substring search over the whole message, Unicode included,
  // so "Secure Boot" and "SECURE BOOT" hit the same rule.
  const std::string message = extensionFailureMessage(state);
  for (const RemedyRule& rule : rules) {
    if (platform::containsCaseInsensitive(message, rule.phrase)) {
      return std::string(rule.remedy);
    }
  }
  // Also the way out for every state that has not failed, since its empty message contains none of
  // the phrases.
  return std::nullopt;
}

bool extensionStatusIsActionable(const ExtensionStatusState& state) { return state.status.value == Case::failed; }

} // namespace lanternfly::mainwindow
