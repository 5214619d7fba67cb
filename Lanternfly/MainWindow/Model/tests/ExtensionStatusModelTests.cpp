/*
 * Checks how the extension's status pill is derived from one state value: the installer status,
 * two upgrade flags and the camera routes. Label, dot colour, hover text, failure message and
 * remedy are each computed from that state by free functions, so the tests are tables of states
 * and expected answers. For an installed camera the known routes decide label and colour; for the
 * other statuses tried here they affect the hover text alone. Remedies are found by matching
 * phrases in the failure message.
 */
#include <vector>

#include <gtest/gtest.h>

#include "Lanternfly/Installer/ExtensionFailureTexts.h"
#include "Lanternfly/MainWindow/Model/ExtensionStatusModel.h"

namespace lanternfly::mainwindow {
namespace {

using Status = ExtensionInstallerStatus;

TEST(ExtensionStatus, LabelAndColourOverUpgradeFlagsAndStatus) {
  struct Case {
    Status status;
    bool autoUpgrading, deferred;
    const char* label;
    StatusDotColor colour;
  };
  const Case cases[] = {
      {Status::idle(), false, false, "Not installed", StatusDotColor::secondary},
      {Status::requesting(), false, false, "Requesting\u2026", StatusDotColor::orange},
      {Status::needsApproval(), false, false, "Approval needed", StatusDotColor::yellow},
      {Status::awaitingActivation(), false, false, "Activate in Settings", StatusDotColor::yellow},
      {Status::installed(), false, false, "Ready", StatusDotColor::green},
      {Status::restarting(), false, false, "Restarting\u2026", StatusDotColor::orange},
      {Status::failed(""), false, false, "Failed", StatusDotColor::red},
      // The upgrade flags change the words only; the dot follows the status.
      {Status::requesting(), true, false, "Updating\u2026", StatusDotColor::orange},
      {Status::needsApproval(), true, true, "Updating\u2026", StatusDotColor::yellow},
      {Status::installed(), false, true, "Update queued", StatusDotColor::green},
      {Status::failed("x"), true, false, "Updating\u2026", StatusDotColor::red},
  };
  for (const Case& c : cases) {
    // The routes are left at their default, which counts as not yet known, so an installed camera
    // reads "Ready" here.
    const ExtensionStatusState state{c.status, c.autoUpgrading, c.deferred};
    EXPECT_EQ(extensionStatusLabel(state), c.label);
    EXPECT_EQ(extensionStatusColor(state), c.colour) << c.label;
    EXPECT_EQ(extensionStatusIsActionable(state), c.status.is(Status::Case::failed)) << c.label;
  }
}

// Builds the state after the daemon has answered, with each route on or off. A route that is on
// carries a detail such as "/dev/video3"; one that is off carries the reason instead, and the
// hover text shows whichever there is.
CameraRouteState routes(bool device, bool pipeWire) {
  CameraRouteState s;
  // Without this flag the routes count as not asked for yet and the pill would follow the
  // installer, as the row with a default CameraRouteState shows.
  s.known = true;
  s.routes.daemonAnswered = true;
  s.routes.device = device ? CameraRoute{true, "", "/dev/video3"} : CameraRoute{false, "v4l2loopback is not loaded", ""};
  s.routes.pipeWire = pipeWire ? CameraRoute{true, "", "node lanternfly"} : CameraRoute{false, "PipeWire is not running", ""};
  return s;
}

// A running camera is green only while call applications can see it; the
// hover text says through which route, and why the others are off.
TEST(ExtensionStatus, ARunningCameraIsReadyOnlyWithARouteAndSaysWhichOnHover) {
  // Each row sets the installer status against a pair of routes.
  struct Case {
    Status status;
    CameraRouteState routes;
    const char* label;
    StatusDotColor colour;
    // An empty list means the hover text itself must be empty, not that it goes unchecked.
    std::vector<const char*> hover; // each occurs in the hover text
  };
  const Case cases[] = {
      {Status::installed(), routes(true, true), "Ready", StatusDotColor::green,
       {"can choose Lanternfly", "Camera device: on (/dev/video3)", "PipeWire camera: on (node lanternfly)"}},
      {Status::installed(), routes(true, false), "Ready", StatusDotColor::green,
       {"Camera device: on", "PipeWire camera: off (PipeWire is not running)"}},
      {Status::installed(), routes(false, true), "PipeWire only", StatusDotColor::yellow,
       {"Only applications that read PipeWire cameras", "Camera device: off (v4l2loopback is not loaded)"}},
      {Status::installed(), routes(false, false), "Not visible to apps", StatusDotColor::red,
       {"No call application can see Lanternfly", "Camera device: off (v4l2loopback is not loaded)",
        "PipeWire camera: off (PipeWire is not running)"}},
      // Before the daemon was first asked the pill follows the installer.
      {Status::installed(), CameraRouteState{}, "Ready", StatusDotColor::green, {}},
      // Other states keep their words; the routes still show on hover.
      {Status::needsApproval(), routes(false, true), "Approval needed", StatusDotColor::yellow,
       {"Camera device: off"}},
      {Status::failed("x"), routes(false, false), "Failed", StatusDotColor::red, {"View error details"}},
  };
  for (const Case& c : cases) {
    ExtensionStatusState state{c.status, false, false, c.routes};
    SCOPED_TRACE(c.label);
    EXPECT_EQ(extensionStatusLabel(state), c.label);
    EXPECT_EQ(extensionStatusColor(state), c.colour);
    const std::string hover = extensionStatusHoverText(state);
    // Ties emptiness both ways, so a row without expected parts fails if any hover text appears,
    // and a row with parts fails if there is none.
    EXPECT_EQ(hover.empty(), c.hover.empty()) << hover;
    for (const char* part : c.hover) {
      // Looks for fragments rather than the whole text, so the wording around them may change
      // freely.
      EXPECT_NE(hover.find(part), std::string::npos) << part << " in: " << hover;
    }
  }
}

// Rules are tried in a fixed order and the first whose phrase occurs in the message gives the
// remedy, regardless of letter case. "superseded; authentication was dismissed" holds two phrases
// and gets the dismissal remedy, although "superseded" stands first in the text.
TEST(ExtensionStatus, RemedyIsTheFirstRuleWhosePhraseOccursInAnyCase) {
  namespace texts = ExtensionFailureTexts;
  // The expected remedies are looked up from the same texts the installer's messages come from, so
  // the table checks that each message finds its own remedy, not how the remedy is worded.
  const std::string dismissed(texts::remedy(texts::authenticationDismissed));
  const std::string module(texts::remedy(texts::moduleMissing));
  const std::string secureBoot(texts::remedy(texts::secureBootRejected));
  const std::string daemon(texts::remedy(texts::daemonDidNotStart));
  const std::string silent(texts::remedy(texts::serviceManagerSilent));
  const std::string restart(texts::remedy(texts::restartFailed));
  // Spelled out here, so a change to this remedy's wording has to be made in the test as well.
  const std::string superseded = "Another install request was already in flight. Try again in a moment.";
  struct Case {
    std::string message;
    // No value means that no rule matched, as for "disk full" and for an empty message.
    std::optional<std::string> remedy;
  };
  const Case cases[] = {
      {std::string(texts::authenticationDismissed), dismissed},
      {std::string(texts::moduleMissing), module},
      {std::string(texts::secureBootRejected), secureBoot},
      {texts::daemonDidNotStartBecause("no such file"), daemon},
      {std::string(texts::serviceManagerSilent), silent},
      {texts::restartFailedBecause("the virtual camera did not come back"), restart},
      {"Request SUPERSEDED by a newer one", superseded},
      {"AUTHENTICATION WAS DISMISSED by the user", dismissed}, // mixed case hits
      {"The V4L2LOOPBACK-DKMS package is missing", module},
      // Two phrases: the earlier rule wins whichever comes first in the text.
      {"superseded; authentication was dismissed", dismissed},
      {"Secure Boot rejected it; the service manager did not answer.", secureBoot},
      {"disk full", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Both upgrade flags are off, so the message alone decides.
    EXPECT_EQ(extensionFailureRemedy({Status::failed(c.message), false, false}), c.remedy) << c.message;
  }
  // Only a failure has a message and a remedy.
  EXPECT_EQ(extensionFailureRemedy({Status::installed(), false, false}), std::nullopt);
  // The message is an empty string when there is no failure, whereas the remedy is an absent
  // value.
  EXPECT_EQ(extensionFailureMessage({Status::installed(), false, false}), "");
}

} // namespace
} // namespace lanternfly::mainwindow
