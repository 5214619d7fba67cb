/*
 * Derives the setup sheet's steps, texts and buttons from the installer, the camera permission,
 * the screen-recording tracker and the mounted-copies probe. It keeps no state of its own: every
 * getter reads these collaborators afresh, and observe() tells the view when to ask again. Buttons
 * carry closures that call back into the collaborators, whose changes then return through the same
 * subscriptions. isSetupComplete() combines the steps' conditions and gates takeMeThere().
 */
#include "Lanternfly/Onboarding/SetupSheetModel.h"

#include "Lanternfly/Installer/ExtensionFailureTexts.h"

namespace lanternfly {

using platform::CameraAuthorization;
using Kind = ExtensionStatus::Kind;

namespace {

// Texts. Where the step is fixed differently on Linux than the wording
// assumes (group membership, the kernel module), the text says how.
constexpr const char* kCameraOffDetail =
    "Add your account to the **video** group in your system's user settings, then log out and back in. "
    "If you gave access another way, come back here and hit **Restart Lanternfly**.";
constexpr const char* kCameraNewLoginDetail =
    "Your account is in the **video** group, but this login started before it joined. Log out and back in, "
    "then open Lanternfly again.";
constexpr const char* kExtensionIdleDetail =
    "This installs a small helper so Zoom, Meet, and your browser can find Lanternfly in their camera menu.";
constexpr const char* kApprovalDetail =
    "Click **Load Camera Module** and confirm with your password: Lanternfly's camera needs the "
    "**v4l2loopback** kernel module (package **v4l2loopback-dkms**). If asked to restart, come back and hit "
    "**Restart Lanternfly** below.";

constexpr const char* kLoadModuleDetail =
    "Browsers and most call applications find cameras through the **v4l2loopback** kernel module. Click **Load "
    "Camera Module** and confirm with your password.";
constexpr const char* kInstallModuleDetail =
    "Browsers and most call applications find cameras through the **v4l2loopback** kernel module, which is not "
    "installed: install the package **v4l2loopback-dkms**, then click **Load Camera Module** and confirm with your "
    "password.";
constexpr const char* kPipeWireInstead =
    "This system's kernel cannot load the camera module that browsers and most call applications read, so they "
    "will not list Lanternfly. Applications that read PipeWire cameras can: OBS, GStreamer applications, and "
    "browsers with their PipeWire camera turned on.";
constexpr const char* kNothingInstead =
    "This system's kernel cannot load the camera module that browsers and most call applications read, and "
    "PipeWire is not running, so no call application can see Lanternfly. Start PipeWire (most desktops run it) "
    "and Lanternfly shows up in applications that read PipeWire cameras.";

// For the fixed texts above that mark bold with ** pairs. Messages that come from the installer or
// the daemon go through plainStyledText() instead.
std::optional<StyledText> markup(const char* text) { return parseBoldMarkup(text); }

// Both helpers are false until the routes are known, so a negated deviceOn() does not prove the
// device is off; approvalStep() tests `known` as well before saying so.
bool deviceOn(const CameraRouteState& routes) { return routes.known && routes.routes.device.on; }
bool pipeWireOnly(const CameraRouteState& routes) {
  return routes.known && !routes.routes.device.on && routes.routes.pipeWire.on;
}

} // namespace

// Holds references to the four collaborators, which must outlive the model. Nothing is observed or
// rescanned until observe() or appeared() is called.
SetupSheetModel::SetupSheetModel(SetupInstaller& installer, CameraPermission& permission,
                                 SetupScreenRecording& screenRecording, MountedSiblingProbe& mountedSiblings,
                                 std::function<void()> relaunch, std::function<void()> onDismiss)
    : installer_(installer), permission_(permission), screenRecording_(screenRecording),
      mountedSiblings_(mountedSiblings), relaunch_(std::move(relaunch)), onDismiss_(std::move(onDismiss)) {}

// Any single condition is enough to show the sheet, even after setup was once completed: a lost
// camera permission or a stick with another copy brings it back. Camera routes and screen
// recording are left out, so neither of them reopens the sheet by itself.
bool SetupSheetModel::shouldPresent(bool setupCompleted, const SetupInstaller& installer,
                                    const CameraPermission& permission, const MountedSiblingProbe& mountedSiblings) {
  return !setupCompleted || permission.current() != CameraAuthorization::authorized ||
         installer.status().kind != Kind::installed || installer.hasDeferredUpgrade() ||
         !mountedSiblings.siblings().empty();
}

// Covers a deferred upgrade and an approval waiting for a restart. approvalStep() words the two
// differently but offers the same restart button.
bool SetupSheetModel::restartPending() const {
  return installer_.hasDeferredUpgrade() || installer_.isApprovedAwaitingRestart();
}

// Stricter than the negation of shouldPresent(): screen recording must be settled and the daemon
// must have reported a route that is on. Unknown routes count as incomplete. Any route will do, so
// setup can be complete over PipeWire while approvalStep() is still pending for lack of a device.
bool SetupSheetModel::isSetupComplete() const {
  const CameraRouteState routes = installer_.cameraRoutes();
  return permission_.current() == CameraAuthorization::authorized && installer_.status().kind == Kind::installed &&
         !installer_.hasDeferredUpgrade() && mountedSiblings_.siblings().empty() && screenRecordingStep().settled &&
         routes.known && routes.routes.anyOn();
}

SetupStep SetupSheetModel::cameraStep() const {
  SetupStep step;
  switch (permission_.current()) {
  case CameraAuthorization::authorized:
    step.state = SetupStepState::done;
    step.title = "Camera access";
    break;
  case CameraAuthorization::denied:
  case CameraAuthorization::restricted:
    step.title = "Camera access is off";
    if (permission_.denial() == platform::CameraDenial::needsNewLogin) {
      // Only a new login picks up the group: the user settings have nothing
      // left to change, and a relaunch keeps this login's groups. No button
      // would help, so none is offered.
      step.detail = markup(kCameraNewLoginDetail);
      break;
    }
    step.detail = markup(kCameraOffDetail);
    // The button follows the user's progress: first it opens the settings, and once they have been
    // opened it offers the restart that picks up the new access.
    if (!permission_.didOpenPrivacySettings()) {
      // This closure and the others here that capture `this` are valid only while the model lives,
      // so a view must not keep a step longer than that.
      step.actions.push_back({"Open User Settings", true, false, [this] { permission_.openPrivacySettings(); }});
    } else {
      step.actions.push_back({"Restart Lanternfly", true, false, relaunch_});
    }
    break;
  case CameraAuthorization::notDetermined:
    step.title = "Let's start with your camera";
    step.detail = plainStyledText("Lanternfly needs to see you to put you behind your slides.");
    step.actions.push_back({"Allow Camera Access", true, false, [this] { permission_.requestAccess(); }});
    break;
  }
  return step;
}

// Covers only the installation request. It is done as soon as the installer waits for approval,
// since what remains belongs to approvalStep(): with needsApproval this step is done and that one
// pending.
SetupStep SetupSheetModel::extensionStep() const {
  SetupStep step;
  step.title = "Add Lanternfly to your camera list";
  ExtensionStatus status = installer_.status();
  switch (status.kind) {
  case Kind::requesting:
    step.state = SetupStepState::working;
    break;
  case Kind::needsApproval:
  case Kind::awaitingActivation:
  case Kind::installed:
    step.state = SetupStepState::done;
    break;
  case Kind::idle:
  case Kind::failed:
    step.state = SetupStepState::pending;
    break;
  }
  // A failure message takes precedence over the updating text, so the reason for the failure is
  // not hidden. A plain request in progress shows neither detail nor button.
  if (status.kind == Kind::failed) {
    step.detail = plainStyledText(status.message);
  } else if (installer_.isAutoUpgrading()) {
    step.detail = plainStyledText("Updating the camera helper\u2026");
  } else if (status.kind == Kind::idle) {
    step.detail = markup(kExtensionIdleDetail);
  }
  if (status.kind == Kind::idle) {
    step.actions.push_back({"Install", true, false, [this] { installer_.activate(); }});
  } else if (status.kind == Kind::failed) {
    step.actions.push_back({"Try Again", true, false, [this] { installer_.activate(); }});
  }
  return step;
}

// Order decides here: a pending restart comes before a pending approval, and both come before a
// missing device. With needsApproval and a restart pending, the title, text and button all speak
// of the restart.
SetupStep SetupSheetModel::approvalStep() const {
  SetupStep step;
  ExtensionStatus status = installer_.status();
  const CameraRouteState routes = installer_.cameraRoutes();
  bool awaitingApproval = status.kind == Kind::needsApproval || status.kind == Kind::awaitingActivation;
  bool restart = restartPending();
  bool running = status.kind == Kind::installed && !restart;
  // Needs the device route itself; installed with PipeWire alone stays pending.
  step.state = running && deviceOn(routes) ? SetupStepState::done : SetupStepState::pending;
  if (restart) {
    step.title = "Almost there, just a restart";
  } else if (awaitingApproval) {
    step.title = "One last approval";
  } else if (running && routes.known && !deviceOn(routes)) {
    // Reached only when the helper is installed, no restart is pending and the daemon has reported
    // the device off. Before its first report the step keeps the general title, with no detail and
    // no button.
    describeMissingDevice(step, routes);
    return step;
  } else {
    step.title = "Approve the camera module";
  }
  // Tested before `restart`, which is also true for a deferred upgrade and would give the approval
  // wording.
  if (installer_.hasDeferredUpgrade()) {
    step.detail = plainStyledText("A camera helper update is ready. Restart to apply it.");
  } else if (restart) {
    step.detail = plainStyledText("Lanternfly is approved. A quick restart and you're live.");
  } else if (awaitingApproval) {
    // After a failed attempt its reason replaces the general explanation, followed by the known
    // remedy or, when there is none, by the advice to click again.
    const std::string failure = installer_.approvalFailure();
    if (failure.empty()) {
      step.detail = markup(kApprovalDetail);
    } else {
      const std::string_view remedy = ExtensionFailureTexts::remedy(failure);
      step.detail = plainStyledText(failure + " " +
                                    (remedy.empty() ? std::string("Click Load Camera Module to try again.")
                                                    : std::string(remedy)));
    }
  }
  if (restart) {
    step.actions.push_back({"Restart Lanternfly", true, false, relaunch_});
  } else if (awaitingApproval) {
    step.actions.push_back(loadModuleAction());
  }
  return step;
}

// Fills in the title, detail and button for an installed helper without a camera device; the
// caller has already set the state to pending. The kernel's state selects the case.
void SetupSheetModel::describeMissingDevice(SetupStep& step, const CameraRouteState& routes) const {
  using KernelState = KernelSetup::State;
  // No button, because loading a module cannot help on such a kernel. The text depends on whether
  // PipeWire can still carry the camera.
  if (routes.kernel.state == KernelState::noVideo4Linux) {
    step.title = "No camera device on this system";
    step.detail = plainStyledText(routes.routes.pipeWire.on ? kPipeWireInstead : kNothingInstead);
  } else if (routes.kernel.needsApproval()) {
    step.title = "Load the camera module";
    // A missing module keeps the button too: the user installs the package by hand and then loads
    // it from here.
    step.detail = markup(routes.kernel.state == KernelState::moduleMissing ? kInstallModuleDetail : kLoadModuleDetail);
    step.actions.push_back(loadModuleAction());
  } else {
    // The module and its device are there, but the daemon could not publish
    // to it: its reason is the one thing that helps.
    step.title = "The camera device is off";
    step.detail = plainStyledText(routes.routes.device.reason);
  }
}

// Shared by approvalStep(), describeMissingDevice() and completionActions(). Several texts above
// quote this label, so a new wording has to be made there as well.
SetupItemAction SetupSheetModel::loadModuleAction() const {
  return {"Load Camera Module", true, false, [this] { installer_.openExtensionSettings(); }};
}

// No route at all is tested first, then PipeWire alone. Routes not yet known fall through to the
// general wording, as does a device that is on.
std::string SetupSheetModel::nextStepHint() const {
  const CameraRouteState routes = installer_.cameraRoutes();
  if (routes.known && !routes.routes.anyOn()) {
    return "Once call applications can see Lanternfly (step 3), choose it from the camera menu in Zoom, Google "
           "Meet, Jitsi, or your browser.";
  }
  if (pipeWireOnly(routes)) {
    return "Choose Lanternfly in an application that reads PipeWire cameras, such as OBS. Browsers and most call "
           "applications need the camera device of step 3.";
  }
  return "Choose Lanternfly from the camera menu in Zoom, Google Meet, Jitsi, or your browser. That's it. You're on "
         "camera.";
}

std::string SetupSheetModel::completionDetail() const {
  const CameraRouteState routes = installer_.cameraRoutes();
  if (!pipeWireOnly(routes)) {
    return "When you're ready to go on, choose Lanternfly from the camera menu in Zoom, Meet, Jitsi, even your "
           "browser. That's it.";
  }
  std::string text = "When you're ready to go on, choose Lanternfly in an application that reads PipeWire cameras, "
                     "such as OBS. Browsers and most call applications will not list it";
  // The same test as in completionActions(), so the sentence about loading the module appears
  // together with the button that does it.
  if (routes.kernel.needsApproval()) {
    return text + " until the camera module is loaded.";
  }
  return text + ": they need a camera device, which this system's kernel cannot have.";
}

// Offers the module after setup was completed over PipeWire alone. With the device on or the
// routes unknown there is nothing to add.
std::vector<SetupItemAction> SetupSheetModel::completionActions() const {
  const CameraRouteState routes = installer_.cameraRoutes();
  if (pipeWireOnly(routes) && routes.kernel.needsApproval()) {
    return {loadModuleAction()};
  }
  return {};
}

// Two separate chains choose the text and the buttons, and they rank the flags differently: the
// text looks at a deferral before a prompt, the buttons at a prompt before a deferral. With both
// set and the settings not yet opened, the title asks about sharing later and the button is "Open
// Settings".
ScreenRecordingStep SetupSheetModel::screenRecordingStep() const {
  const bool a = screenRecording_.isAuthorized();
  const bool p = screenRecording_.hasBeenPrompted();
  const bool d = screenRecording_.didDeferOnboarding();
  const bool o = screenRecording_.didOpenPrivacySettings();
  ScreenRecordingStep step;
  // The step is optional, so any answer settles it. A user who only skipped has settled true and
  // authorized false, which is enough for isSetupComplete().
  step.settled = a || p || d;
  step.authorized = a;
  if (a) {
    step.title = "Screen Recording is on";
    step.detail = "Lanternfly can share any window from your camera. (Optional, you can also pick a PDF.)";
  } else if (d) {
    step.title = "Want to share app windows later?";
    step.detail = "Allow Screen Recording when you're ready, or we'll ask the first time you pick a window.";
  } else if (p) {
    step.title = "Screen Recording is off";
    step.detail = "Open your desktop's settings and let Lanternfly record the screen. (Optional. PDFs work without it.)";
  } else {
    step.title = "Want to share app windows too?";
    step.detail = "Lanternfly can capture a browser tab, IDE, or any window and put it on your camera. Optional.";
  }
  // The closures capture the tracker rather than `this`, so these buttons depend on the tracker's
  // lifetime and not on the model's.
  SetupScreenRecording& tracker = screenRecording_;
  if (a) {
    // no buttons
  } else if (p && !o) {
    // Once the settings have been opened, the next branch offers "Try Again" instead, and
    // requestAccess() then re-checks the backend at once.
    step.actions.push_back({"Open Settings", true, false, [&tracker] { tracker.openPrivacySettings(); }});
  } else if (p) {
    step.actions.push_back({"Try Again", true, false, [&tracker] { tracker.requestAccess(); }});
  } else if (d) {
    step.actions.push_back({"Allow", false, false, [&tracker] { tracker.requestAccess(); }});
  } else {
    step.actions.push_back({"Allow", true, false, [&tracker] { tracker.requestAccess(); }});
    step.actions.push_back({"Skip", false, false, [&tracker] { tracker.deferOnboarding(); }});
  }
  return step;
}

// No value means there is no warning to show; otherwise the wording follows whether one or several
// volumes are listed.
std::optional<std::string> SetupSheetModel::mountedCopiesMessage() const {
  size_t count = mountedSiblings_.siblings().size();
  if (count == 0) {
    return std::nullopt;
  }
  if (count == 1) {
    return "Another copy of Lanternfly is on a mounted removable volume. Two copies side by side confuse the "
           "camera setup. Eject it before installing.";
  }
  return "Other copies of Lanternfly are on mounted removable volumes. Copies side by side confuse the camera "
         "setup. Eject them before installing.";
}

std::vector<SetupItemAction> SetupSheetModel::ejectActions() const {
  std::vector<SetupItemAction> actions;
  MountedSiblingProbe& probe = mountedSiblings_;
  for (const Sibling& sibling : mountedSiblings_.siblings()) {
    // Each closure keeps its own copy of the sibling, as the list may change before the click. The
    // probe looks the volume up again, so a button for a volume already gone does nothing.
    actions.push_back({"Eject " + sibling.volumeName(), false, false, [&probe, sibling] { probe.eject(sibling); }});
  }
  return actions;
}

// Picks up copies added to or removed from a volume that stayed mounted, which no mount change
// would report.
void SetupSheetModel::appeared() { mountedSiblings_.rescan(); }

void SetupSheetModel::takeMeThere() {
  // Checked again at the click, since the state may have changed after the button was drawn. An
  // empty onDismiss_ is allowed; calling it would throw.
  if (isSetupComplete() && onDismiss_) {
    onDismiss_();
  }
}

// The caller must keep the returned subscriptions for as long as it wants the calls. `changed`
// carries no detail, and one action may trigger it several times, so it should simply read the
// getters again.
std::vector<platform::Subscription> SetupSheetModel::observe(std::function<void()> changed) {
  std::vector<platform::Subscription> subs;
  subs.push_back(installer_.observeSetupState(changed));
  subs.push_back(screenRecording_.observeSetupState(changed));
  subs.push_back(permission_.currentObservable().observe([changed](const auto&) { changed(); }));
  // Observed apart from the authorization, because cameraStep() changes its text and drops its
  // button when only the kind of denial changes.
  subs.push_back(permission_.denialObservable().observe([changed](const auto&) { changed(); }));
  subs.push_back(permission_.didOpenPrivacySettingsObservable().observe([changed](const auto&) { changed(); }));
  subs.push_back(mountedSiblings_.siblingsObservable().observe([changed](const auto&) { changed(); }));
  return subs;
}

} // namespace lanternfly
