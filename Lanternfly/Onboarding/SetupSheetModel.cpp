#include "Lanternfly/Onboarding/SetupSheetModel.h"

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

std::optional<StyledText> markup(const char* text) { return parseBoldMarkup(text); }

} // namespace

SetupSheetModel::SetupSheetModel(SetupInstaller& installer, CameraPermission& permission,
                                 SetupScreenRecording& screenRecording, MountedSiblingProbe& mountedSiblings,
                                 std::function<void()> relaunch, std::function<void()> onDismiss)
    : installer_(installer), permission_(permission), screenRecording_(screenRecording),
      mountedSiblings_(mountedSiblings), relaunch_(std::move(relaunch)), onDismiss_(std::move(onDismiss)) {}

bool SetupSheetModel::shouldPresent(bool setupCompleted, const SetupInstaller& installer,
                                    const CameraPermission& permission, const MountedSiblingProbe& mountedSiblings) {
  return !setupCompleted || permission.current() != CameraAuthorization::authorized ||
         installer.status().kind != Kind::installed || installer.hasDeferredUpgrade() ||
         !mountedSiblings.siblings().empty();
}

bool SetupSheetModel::restartPending() const {
  return installer_.hasDeferredUpgrade() || installer_.isApprovedAwaitingRestart();
}

bool SetupSheetModel::isSetupComplete() const {
  return permission_.current() == CameraAuthorization::authorized && installer_.status().kind == Kind::installed &&
         !installer_.hasDeferredUpgrade() && mountedSiblings_.siblings().empty() && screenRecordingStep().settled;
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
    if (!permission_.didOpenPrivacySettings()) {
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

SetupStep SetupSheetModel::approvalStep() const {
  SetupStep step;
  ExtensionStatus status = installer_.status();
  bool awaitingApproval = status.kind == Kind::needsApproval || status.kind == Kind::awaitingActivation;
  bool restart = restartPending();
  step.state = status.kind == Kind::installed && !restart ? SetupStepState::done : SetupStepState::pending;
  if (restart) {
    step.title = "Almost there, just a restart";
  } else if (awaitingApproval) {
    step.title = "One last approval";
  } else {
    step.title = "Approve the camera module";
  }
  if (installer_.hasDeferredUpgrade()) {
    step.detail = plainStyledText("A camera helper update is ready. Restart to apply it.");
  } else if (restart) {
    step.detail = plainStyledText("Lanternfly is approved. A quick restart and you're live.");
  } else if (awaitingApproval) {
    step.detail = markup(kApprovalDetail);
  }
  if (restart) {
    step.actions.push_back({"Restart Lanternfly", true, false, relaunch_});
  } else if (awaitingApproval) {
    step.actions.push_back({"Load Camera Module", true, false, [this] { installer_.openExtensionSettings(); }});
  }
  return step;
}

ScreenRecordingStep SetupSheetModel::screenRecordingStep() const {
  const bool a = screenRecording_.isAuthorized();
  const bool p = screenRecording_.hasBeenPrompted();
  const bool d = screenRecording_.didDeferOnboarding();
  const bool o = screenRecording_.didOpenPrivacySettings();
  ScreenRecordingStep step;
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
  SetupScreenRecording& tracker = screenRecording_;
  if (a) {
    // no buttons
  } else if (p && !o) {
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
    actions.push_back({"Eject " + sibling.volumeName(), false, false, [&probe, sibling] { probe.eject(sibling); }});
  }
  return actions;
}

void SetupSheetModel::appeared() { mountedSiblings_.rescan(); }

void SetupSheetModel::takeMeThere() {
  if (isSetupComplete() && onDismiss_) {
    onDismiss_();
  }
}

std::vector<platform::Subscription> SetupSheetModel::observe(std::function<void()> changed) {
  std::vector<platform::Subscription> subs;
  subs.push_back(installer_.observeSetupState(changed));
  subs.push_back(screenRecording_.observeSetupState(changed));
  subs.push_back(permission_.currentObservable().observe([changed](const auto&) { changed(); }));
  subs.push_back(permission_.denialObservable().observe([changed](const auto&) { changed(); }));
  subs.push_back(permission_.didOpenPrivacySettingsObservable().observe([changed](const auto&) { changed(); }));
  subs.push_back(mountedSiblings_.siblingsObservable().observe([changed](const auto&) { changed(); }));
  return subs;
}

} // namespace lanternfly
